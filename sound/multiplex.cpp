/*
 * Weaves newly coded sound into a RoQ video in one forward pass. The inputs are checked first,
 * then the signature is copied, a long first sound block is written, and the remaining chunks are
 * copied or dropped one by one, each quad-VQ chunk being followed by a short sound block. All
 * steps share one MuxRun, whose video_pos must follow the position in the video file because every
 * size check depends on it. The output is committed only after the loop and the close have
 * succeeded; otherwise it is discarded.
 */
#include "sound/multiplex.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/files/safe_output.h"
#include "roq/chunk.h"
#include "sound/sound_coders.h"
#include "sound/sound_input.h"

namespace {

constexpr size_t kCopyBufferBytes = 1024;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// kChunk covers a dropped sound chunk as well as a copied one. kEnd means the video stopped
// exactly on a chunk boundary, kTruncated that the remaining bytes cannot hold the next chunk, and
// kFailed that reading, seeking or writing went wrong.
enum class CopyResult { kChunk, kEnd, kTruncated, kFailed };

struct MuxRun {
    SoundInput sound;
    FilePtr video;
    SafeOutput output;  // moved over the output path only when complete
    int64_t video_size = 0;  // bytes
    int64_t video_pos = 0;   // bytes consumed so far
    unsigned output_channels = 2;
    bool adpcm = false;
    bool first_block = true;
    bool read_failed = false;  // the video gave fewer bytes than its size promised
    SoundCoder coder;
    uint8_t copy_buffer[kCopyBufferBytes] = {};
};

// Copies n bytes that are known to be present; false when a read or write fails.
bool copy_bytes(MuxRun* run, uint64_t n) {
    while (n > 0) {
        const size_t piece = n > kCopyBufferBytes ? kCopyBufferBytes : static_cast<size_t>(n);
        const size_t got = std::fread(run->copy_buffer, 1, piece, run->video.get());
        if (got > 0) run->output.write(run->copy_buffer, got);
        run->video_pos += static_cast<int64_t>(got);
        // Callers compare n with the file size beforehand, so a short read is an error here and
        // not an ordinary end of file.
        if (got != piece) {
            run->read_failed = true;
            return false;
        }
        n -= piece;
    }
    // Write errors are collected in the output's failed flag and tested once here. This also
    // catches a failed header write by copy_chunk, even when the payload is empty and the loop
    // never runs.
    return !run->output.failed;
}

// Copies or drops one chunk. Only a chunk that lies wholly inside the video is
// touched, so nothing that was not read can reach the output.
CopyResult copy_chunk(MuxRun* run, uint16_t* id) {
    const int64_t left = run->video_size - run->video_pos;
    if (left == 0) return CopyResult::kEnd;
    // One to seven bytes are left, too few for a chunk header.
    if (left < 8) return CopyResult::kTruncated;
    uint8_t header[8];
    if (std::fread(header, 1, 8, run->video.get()) != 8) {
        run->read_failed = true;
        return CopyResult::kFailed;
    }
    run->video_pos += 8;
    const ChunkHeader chunk = get_chunk_header(header);
    *id = chunk.id;
    const uint32_t size = chunk.size;
    // The header has been read but not yet written, so stopping here leaves the output ending
    // after the previous whole chunk. With 20 bytes left, the header takes 8 and a payload of 13
    // no longer fits in the remaining 12.
    if (!chunk_payload_fits(size, static_cast<uint64_t>(run->video_size - run->video_pos))) {
        return CopyResult::kTruncated;
    }
    // Every sound chunk of the video goes, DPCM and ADPCM alike: the new sound
    // replaces all of the old.
    if (is_sound_chunk(*id)) {
        if (fseeko(run->video.get(), static_cast<off_t>(size), SEEK_CUR) != 0) {
            run->read_failed = true;
            return CopyResult::kFailed;
        }
        run->video_pos += size;
        return CopyResult::kChunk;
    }
    run->output.write(header, 8);
    return copy_bytes(run, size) ? CopyResult::kChunk : CopyResult::kFailed;
}

// Reads one block and writes at most one sound chunk; false when the write failed.
bool encode_sound_block(MuxRun* run) {
    SoundCoder* coder = &run->coder;
    // The first block puts the sound ahead of the picture: 5880 samples are eight frames of 735.
    // After n quad-VQ chunks, up to 5880 + 735 * n samples per channel have been written.
    const uint32_t wanted = run->first_block ? kFirstBlockSamples : kBlockSamples;
    run->first_block = false;
    const uint32_t count = sound_input_read_block(&run->sound, wanted, coder->left_samples, coder->right_samples);
    // Sound that has run out is not a failure; the rest of the video is still copied, without new
    // sound chunks.
    if (count == 0) return true;
    if (run->output_channels == 2) {
        if (run->adpcm) {
            write_adpcm_stereo_chunk(coder, count);
        } else {
            write_dpcm_stereo_chunk(coder, count);
        }
    } else if (run->adpcm) {
        write_adpcm_mono_chunk(coder, count);
    } else {
        write_dpcm_mono_chunk(coder, count);
    }
    // The coder reuses one chunk buffer, so these bytes must go out before the next block is
    // coded.
    return run->output.write(coder->chunk, coder->chunk_length);
}

// Size of a seekable video in bytes, or -1.
int64_t file_size(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(f);
    // Going back to the start matters, because the signature is read next from the current
    // position.
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(size);
}

}  // namespace

int multiplex_sound(const char* sound_path, const char* video_path, const char* output_path, MuxMode mode) {
    return multiplex_sound_named(sound_path, sound_path, video_path, output_path, mode);
}

int multiplex_sound_named(const char* sound_path, const char* sound_name, const char* video_path,
                          const char* output_path, MuxMode mode) {
    // The run holds about 50 kB of coder tables and buffers, so it lives on the heap and not on
    // the stack. Its destructor also closes the video on the early returns.
    auto run = std::make_unique<MuxRun>();
    // An output that would replace one of the inputs is refused before anything is read.
    if (same_existing_file(output_path, sound_path) || same_existing_file(output_path, video_path)) {
        std::printf("Output file %s is the %s file: choose another name for the output\n", output_path,
                    same_existing_file(output_path, sound_path) ? "sound" : "video");
        return 1;
    }

    const SoundOpenResult opened = sound_input_open(&run->sound, sound_path);
    switch (opened) {
        case SoundOpenResult::kCannotOpen:
            std::printf("Could not open sound file %s\n", sound_name);
            return 1;
        case SoundOpenResult::kBadChannels:
            std::printf("Sound file %s has %d channels; only 1 or 2 channels are supported\n", sound_name,
                        run->sound.channels);
            return 1;
        default:
            break;
    }
    // The switch lets other open results through; for sound that needs resampling they end here as
    // an unsupported rate.
    if (run->sound.handling == SoundRateHandling::kResample) {
        if (opened != SoundOpenResult::kOk) {
            std::printf("Only 11025, 22050, and 44100 sampling rates are supported\n");
            std::printf("Could not resample the sound from %d Hz to 22050 Hz\n", run->sound.sample_rate);
            return 1;
        }
        std::printf("Resampling the sound from %d Hz to 22050 Hz\n", run->sound.sample_rate);
    }

    run->video.reset(std::fopen(video_path, "rb"));
    if (run->video) run->video_size = file_size(run->video.get());
    if (!run->video || run->video_size < 0) {
        std::printf("Could not open video file\n");
        return 1;
    }
    // Refused before anything is written: a video that is not a RoQ file at all.
    uint8_t signature[kChunkHeaderSize] = {};
    // The size is tested first, so a video shorter than one header is refused without a read.
    const bool has_signature = run->video_size >= int64_t(kChunkHeaderSize) &&
                               std::fread(signature, 1, kChunkHeaderSize, run->video.get()) == kChunkHeaderSize &&
                               get_chunk_header(signature).id == kChunkSignature &&
                               get_chunk_header(signature).size == kSignatureSizeMarker;
    if (!has_signature) {
        std::printf("Video file %s is not a RoQ video: it does not begin with the RoQ signature chunk\n",
                    video_path);
        return 1;
    }
    // The check above consumed the signature. Copying starts from byte 0 with video_pos still 0,
    // so the file position has to match.
    if (fseeko(run->video.get(), 0, SEEK_SET) != 0) {
        std::printf("Could not read video file\n");
        return 1;
    }
    // The output is created only after both inputs have passed their checks, so the returns above
    // have nothing to discard.
    if (!safe_output_create(&run->output, output_path)) {
        std::printf("Could not open output file\n");
        return 1;
    }

    reset_sound_coder(&run->coder);
    std::printf("Multiplexing... ");
    run->output_channels = (mode & MUX_KEEP_CHANNELS) ? static_cast<unsigned>(run->sound.channels) : 2u;
    run->adpcm = (mode & MUX_ADPCM) != 0;

    bool truncated = false;
    bool failed = false;
    if (run->video_size < 8) {
        truncated = true;
    } else {
        // The signature must come first in the output, and the first sound block goes in before
        // any other chunk of the video.
        failed = !copy_bytes(run.get(), 8) || !encode_sound_block(run.get());
        while (!failed) {
            uint16_t id = 0;
            const CopyResult r = copy_chunk(run.get(), &id);
            if (r == CopyResult::kEnd) break;
            if (r == CopyResult::kTruncated) {
                truncated = true;
                break;
            }
            if (r == CopyResult::kFailed) {
                failed = true;
                break;
            }
            // Only a quad-VQ chunk is followed by sound; other chunks pass without advancing it.
            // Sound left over when the video ends is not written.
            if (id == kChunkQuadVq) failed = !encode_sound_block(run.get());
        }
    }
    sound_input_close(&run->sound);
    run->video.reset();
    // The order matters: closing can still report a write error, and a failure there prevents the
    // commit, so an incomplete file never replaces the output path.
    if (failed || !safe_output_close(&run->output) || !safe_output_commit(&run->output)) {
        safe_output_discard(&run->output);
        std::printf("Failed\n");
        if (run->read_failed) {
            std::printf("Could not read video file\n");
        } else {
            std::printf("Could not write output file %s\n", output_path);
        }
        return 1;
    }
    std::printf("Done\n");
    std::printf("%lld bytes of compressed audio added\n", static_cast<long long>(run->coder.state.sound_bytes));
    // A truncated video still counts as success, since the output was committed with its whole
    // chunks.
    if (truncated) std::printf("The video file is truncated: only its complete chunks were copied\n");
    return 0;
}

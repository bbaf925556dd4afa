/*
 * Codes a sound file as Ogg Vorbis of exactly the movie's length and passes it to a sink without a
 * temporary file. Samples go in blocks to libsndfile, which writes through the virtual file
 * callbacks into OggSerialRewriter; that gathers bytes until a page is whole, patches it and calls
 * the sink. A sink failure travels back as a short write. The encoder has to be closed before the
 * result is judged, because closing can still produce pages.
 */
#include "sound/sound_beside.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "roq/format.h"

namespace {

// libsndfile's virtual file as a stream: what it writes goes on to the page
// rewriter; it never reads, and seeks only to where it already is.
struct StreamFile {
    OggSerialRewriter* pages;
    sf_count_t position = 0;
};

sf_count_t stream_length(void* user) { return static_cast<StreamFile*>(user)->position; }

// The length always equals the position, so SEEK_CUR and SEEK_END can share one formula. At
// position 4096, an offset of 0 from the end gives 4096, while SEEK_SET to 0 gives -1.
sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<StreamFile*>(user);
    const sf_count_t target = whence == SEEK_SET ? offset : file->position + offset;
    return target == file->position ? target : -1;
}

sf_count_t stream_read(void*, sf_count_t, void*) { return 0; }

sf_count_t stream_write(const void* ptr, sf_count_t count, void* user) {
    auto* file = static_cast<StreamFile*>(user);
    if (count <= 0 || !file->pages->add(static_cast<const uint8_t*>(ptr), size_t(count))) return 0;
    file->position += count;
    return count;
}

sf_count_t stream_tell(void* user) { return static_cast<StreamFile*>(user)->position; }

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, starting at 0.
uint32_t ogg_crc(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void put32(uint8_t* at, uint32_t value) {
    // The lowest byte goes first, the order Ogg uses for its page fields.
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

constexpr size_t kPageHeader = 27;  // up to the segment table
constexpr uint32_t kSerial = 0x51524F51;  // the same for every file: "QORQ"

}  // namespace

bool OggSerialRewriter::add(const uint8_t* bytes, size_t length) {
    pending_.insert(pending_.end(), bytes, bytes + length);
    size_t at = 0;
    while (ok_) {
        const size_t left = pending_.size() - at;
        if (left < kPageHeader) break;
        // This pointer stays valid because pending_ is not resized inside the loop; handed-on
        // pages are erased together afterwards.
        uint8_t* page = &pending_[at];
        if (std::memcmp(page, "OggS", 4) != 0) ok_ = false;
        const size_t segments = page[26];
        if (!ok_ || left < kPageHeader + segments) break;
        size_t size = kPageHeader + segments;
        // Byte 26 counts the segments, and one length byte for each follows the header. Two
        // segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294 bytes.
        for (size_t i = 0; i < segments; ++i) size += page[kPageHeader + i];
        if (left < size) break;
        put32(page + 14, serial_);
        // The checksum is defined over the page with its own field zeroed, and it covers the
        // serial number, so both are set before it is computed.
        put32(page + 22, 0);
        put32(page + 22, ogg_crc(page, size));
        ok_ = sink_.write(sink_.context, page, size);
        at += size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
    return ok_;
}

bool encode_sound_beside(const char* source, uint64_t movie_frames, const OggSink& sink, SoundOpenResult* result) {
    SoundInput input;
    *result = sound_input_open(&input, source);
    if (*result != SoundOpenResult::kOk) return false;
    *result = SoundOpenResult::kCannotOpen;
    SF_INFO info{};
    info.samplerate = int(kSoundRate);
    info.channels = input.channels;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    OggSerialRewriter pages(kSerial, sink);
    StreamFile stream{&pages};
    SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, stream_write, stream_tell};
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &stream);
    if (file == nullptr) return false;
    const uint64_t wanted = movie_frames * kSoundFramesPerVideoFrame;
    std::vector<int16_t> left(kMaxBlockSamples), right(kMaxBlockSamples), frames(2 * size_t(kMaxBlockSamples));
    bool ok = true;
    bool ended = false;
    for (uint64_t written = 0; ok && written < wanted;) {
        const auto block = uint32_t(std::min<uint64_t>(kMaxBlockSamples, wanted - written));
        const uint32_t got = ended ? 0 : sound_input_read_block(&input, block, left.data(), right.data());
        // A short block marks the end of the sound, and everything after it is silence. For 20
        // movie frames (14700 samples) and 10000 samples of sound, the blocks are 5880 of sound,
        // 4120 of sound with 1760 zeros, then 2940 zeros.
        if (got < block) ended = true;
        std::fill(left.begin() + got, left.begin() + block, int16_t(0));
        std::fill(right.begin() + got, right.begin() + block, int16_t(0));
        for (uint32_t i = 0; i < block; ++i) {
            if (input.channels == 2) {
                frames[2 * i] = left[i];
                frames[2 * i + 1] = right[i];
            } else {
                frames[i] = left[i];
            }
        }
        ok = sf_writef_short(file, frames.data(), block) == block;
        written += block;
    }
    // sf_close stands first so that it runs even after a failed write.
    ok = sf_close(file) == 0 && ok;
    if (!ok || !pages.finished()) return false;
    *result = SoundOpenResult::kOk;
    return true;
}

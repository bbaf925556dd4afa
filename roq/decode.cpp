/*
 * Takes a RoQ file from bytes to pictures and sound: decode_roq pulls chunks from a ChunkReader,
 * decode_chunk routes each by its id to a video decoder or to decode_sound, and the result enums
 * of the three layers are folded into one RoqError. The state kept between chunks lives in one
 * RoqStreamDecoder, so chunks must be fed in file order. The first error ends the loop, and what
 * was decoded by then is still handed over.
 */
#include "roq/decode.h"

#include <memory>

// The final "?" is reached only by a value outside the enumeration, since every enumerator has its
// case.
const char* roq_error_text(RoqError error) {
    switch (error) {
        case RoqError::kNone: return "no error";
        case RoqError::kTruncatedHeader: return chunk_status_text(ChunkStatus::kTruncatedHeader);
        case RoqError::kTruncatedPayload: return chunk_status_text(ChunkStatus::kTruncatedPayload);
        case RoqError::kReadError: return chunk_status_text(ChunkStatus::kReadError);
        case RoqError::kBadInfo: return video_decode_result_text(VideoDecodeResult::kBadInfo);
        case RoqError::kPictureTooLarge: return video_decode_result_text(VideoDecodeResult::kPictureTooLarge);
        case RoqError::kInfoChanged: return video_decode_result_text(VideoDecodeResult::kInfoChanged);
        case RoqError::kVideoBeforeInfo: return video_decode_result_text(VideoDecodeResult::kVideoBeforeInfo);
        case RoqError::kBadCodebookSize: return video_decode_result_text(VideoDecodeResult::kBadCodebookSize);
        case RoqError::kBadCodebookEntry: return video_decode_result_text(VideoDecodeResult::kBadCodebookEntry);
        case RoqError::kEntryNotLoaded: return video_decode_result_text(VideoDecodeResult::kEntryNotLoaded);
        case RoqError::kQuadVqShort: return video_decode_result_text(VideoDecodeResult::kQuadVqShort);
        case RoqError::kMotionOutside: return video_decode_result_text(VideoDecodeResult::kMotionOutside);
        case RoqError::kBadSoundSize: return "sound payload size does not fit its chunk kind";
        case RoqError::kBadStepIndex: return "ADPCM step index above 88";
    }
    return "?";
}

RoqError roq_error_of(ChunkStatus status) {
    switch (status) {
        case ChunkStatus::kTruncatedHeader: return RoqError::kTruncatedHeader;
        case ChunkStatus::kTruncatedPayload: return RoqError::kTruncatedPayload;
        case ChunkStatus::kReadError: return RoqError::kReadError;
        // kEnd lands here too, which is how decode_roq reports a normal end of the data as no
        // error.
        default: return RoqError::kNone;
    }
}

// The switch has no default, so a compiler can warn when a new VideoDecodeResult value is not
// mapped; unmapped, it would come out as kNone and decoding would go on.
RoqError roq_error_of(VideoDecodeResult result) {
    switch (result) {
        case VideoDecodeResult::kOk: return RoqError::kNone;
        case VideoDecodeResult::kBadInfo: return RoqError::kBadInfo;
        case VideoDecodeResult::kPictureTooLarge: return RoqError::kPictureTooLarge;
        case VideoDecodeResult::kInfoChanged: return RoqError::kInfoChanged;
        case VideoDecodeResult::kVideoBeforeInfo: return RoqError::kVideoBeforeInfo;
        case VideoDecodeResult::kBadCodebookSize: return RoqError::kBadCodebookSize;
        case VideoDecodeResult::kBadCodebookEntry: return RoqError::kBadCodebookEntry;
        case VideoDecodeResult::kEntryNotLoaded: return RoqError::kEntryNotLoaded;
        case VideoDecodeResult::kQuadVqShort: return RoqError::kQuadVqShort;
        case VideoDecodeResult::kMotionOutside: return RoqError::kMotionOutside;
    }
    return RoqError::kNone;
}

RoqError roq_error_of(SoundDecodeResult result) {
    switch (result) {
        case SoundDecodeResult::kBadSize: return RoqError::kBadSoundSize;
        case SoundDecodeResult::kBadStepIndex: return RoqError::kBadStepIndex;
        default: return RoqError::kNone;
    }
}

namespace {

RoqError decode_sound(RoqStreamDecoder* decoder, const RoqChunk& chunk) {
    const uint32_t channels = sound_chunk_channels(chunk.header.id);
    std::vector<int16_t> left, right;
    // Samples go into local vectors first, so a failed chunk leaves the decoder's sound and
    // channel count as they were.
    const SoundDecodeResult result =
        decode_sound_chunk(chunk.header, chunk.payload, chunk.payload_size, &left, &right);
    if (result != SoundDecodeResult::kOk) return roq_error_of(result);
    // The chunk has been decoded in full even when its samples are dropped, so size and step index
    // errors still surface.
    if (!decoder->keep_sound) {
        if (channels > decoder->sound_channels) decoder->sound_channels = channels;
        return RoqError::kNone;
    }
    // First stereo chunk after mono: right catches up with a copy of left. This has to precede
    // both the channel count update, which would hide the case, and the append to left, which
    // would make right too long. With 735 mono samples so far and 735 stereo ones coming, both
    // sides go from 735 to 1470.
    if (channels == 2 && decoder->sound_channels == 1) decoder->right = decoder->left;
    if (channels > decoder->sound_channels) decoder->sound_channels = channels;
    decoder->left.insert(decoder->left.end(), left.begin(), left.end());
    // Tests the stream's count, not the chunk's: a mono chunk after a stereo one goes to both
    // sides and keeps them equally long.
    if (decoder->sound_channels == 2) {
        const std::vector<int16_t>& second = channels == 2 ? right : left;
        decoder->right.insert(decoder->right.end(), second.begin(), second.end());
    }
    return RoqError::kNone;
}

}  // namespace

RoqError decode_chunk(RoqStreamDecoder* decoder, const RoqChunk& chunk, QuadVqStats* vq_stats) {
    const ChunkHeader& h = chunk.header;
    switch (h.id) {
        case kChunkInfo:
            return roq_error_of(decode_info_chunk(&decoder->video, chunk.payload, chunk.payload_size));
        case kChunkCodebook:
            return roq_error_of(decode_codebook_chunk(&decoder->video, h, chunk.payload, chunk.payload_size));
        case kChunkQuadVq:
            return roq_error_of(decode_quad_vq_chunk(&decoder->video, h, chunk.payload, chunk.payload_size, vq_stats));
        default:
            break;
    }
    if (is_sound_chunk(h.id)) return decode_sound(decoder, chunk);
    return RoqError::kNone;
}

RoqDecoded decode_roq(const uint8_t* data, size_t size, uint64_t max_pixels) {
    RoqDecoded out;
    auto decoder = std::make_unique<RoqStreamDecoder>();
    if (max_pixels != 0) decoder->video.max_pixels = max_pixels;
    ChunkReader reader(data, size);
    RoqChunk chunk;
    for (;;) {
        const ChunkStatus status = reader.next(&chunk);
        if (status != ChunkStatus::kChunk) {
            out.error = roq_error_of(status);
            // At a normal end error_offset stays 0, so callers have to look at error first.
            if (out.error != RoqError::kNone) out.error_offset = chunk.offset;
            break;
        }
        const RoqError error = decode_chunk(decoder.get(), chunk, nullptr);
        if (error != RoqError::kNone) {
            out.error = error;
            out.error_offset = chunk.offset;
            break;
        }
        // Copied rather than moved, so the decoder keeps its own picture.
        if (chunk.header.id == kChunkQuadVq) out.pictures.push_back(decoder->video.last);
    }
    out.width = decoder->video.width;
    out.height = decoder->video.height;
    out.sound_channels = decoder->sound_channels;
    out.left = std::move(decoder->left);
    out.right = std::move(decoder->right);
    return out;
}

// A RoQ file decoded chunk by chunk: video pictures and 16-bit sound together,
// with one error code for whatever stops the decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "roq/chunk.h"
#include "roq/sound_decode.h"
#include "roq/video_decode.h"

enum class RoqError {
    kNone,
    // The chunk layer (see ChunkStatus).
    kTruncatedHeader,
    kTruncatedPayload,
    kReadError,
    // Video chunks (see VideoDecodeResult).
    kBadInfo,
    kPictureTooLarge,
    kInfoChanged,
    kVideoBeforeInfo,
    kBadCodebookSize,
    kBadCodebookEntry,
    kEntryNotLoaded,
    kQuadVqShort,
    kMotionOutside,
    // Sound chunks (see SoundDecodeResult).
    kBadSoundSize,
    kBadStepIndex,
};
const char* roq_error_text(RoqError error);
RoqError roq_error_of(ChunkStatus status);  // kNone for kChunk and kEnd
RoqError roq_error_of(VideoDecodeResult result);
RoqError roq_error_of(SoundDecodeResult result);

struct RoqStreamDecoder {
    RoqVideoDecoder video;
    // Sound so far at 22050 Hz; `right` is filled only once a stereo chunk came
    // (mono samples are then given to both channels, before and after).
    bool keep_sound = true;
    uint32_t sound_channels = 0;  // 0 before any sound chunk, then 1 or 2
    std::vector<int16_t> left;
    std::vector<int16_t> right;
};

// Decodes one chunk: video chunks into decoder->video, sound chunks into the
// sound; the signature and chunks of unknown ids are passed over. `vq_stats`
// (may be null) receives what a quad-VQ chunk held. After an error the decoder
// must not be fed further chunks.
RoqError decode_chunk(RoqStreamDecoder* decoder, const RoqChunk& chunk, QuadVqStats* vq_stats);

// A whole file in memory, decoded.
struct RoqDecoded {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> pictures;  // one RGBA picture per quad-VQ chunk
    uint32_t sound_channels = 0;
    std::vector<int16_t> left, right;
    RoqError error = RoqError::kNone;  // why decoding stopped before the end
    uint64_t error_offset = 0;         // offset of the chunk where it stopped
};
// Decodes every chunk of `data`; pictures and sound decoded before an error are kept.
// max_pixels limits the picture size (kRoqDefaultMaxPixels when 0).
RoqDecoded decode_roq(const uint8_t* data, size_t size, uint64_t max_pixels = 0);

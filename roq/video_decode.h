// Decoding of the video chunks of a RoQ file (info, codebook, quad-VQ) into RGBA
// pictures, exactly as the encoder's reconstruction paints them:
//
// - a codebook chunk loads 2x2 cells (four luma values, U, V) and 4x4 cells (four
//   2x2 numbers); its argument holds the 2x2 count in the high byte and the 4x4
//   count in the low byte, 0 standing for 256 (a low byte of 0 means 256 4x4
//   entries when the payload has room for exactly that many, none otherwise);
// - a quad-VQ chunk codes the picture as 8x8 macroblocks in 16x16 groups, each
//   kept from the picture two frames back (skip), copied from the previous picture
//   displaced by a motion byte and the chunk's mean motion (motion), drawn from one
//   4x4 entry at double size (vector), or split into four 4x4 sub-blocks coded the
//   same way, down to four 2x2 entries (subdivide).
//
// Pictures are RGBA, 4 bytes a pixel, rows top to bottom; the fourth byte is 255.
// Before the first frames both pictures are black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "roq/chunk.h"

enum class VideoDecodeResult {
    kOk,
    kBadInfo,           // info payload not 8 bytes, or a side 0 or not a multiple of 16
    kPictureTooLarge,   // more pixels than the decoder's limit
    kInfoChanged,       // a later info chunk gives another picture size
    kVideoBeforeInfo,   // a codebook or quad-VQ chunk before any info chunk
    kBadCodebookSize,   // codebook payload size does not match its argument
    kBadCodebookEntry,  // a 4x4 entry names a 2x2 entry the chunk does not load
    kEntryNotLoaded,    // a quad-VQ argument names an entry the last codebook did not load
    kQuadVqShort,       // the quad-VQ payload ends before the last macroblock
    kMotionOutside,     // a motion source block lies (partly) outside the picture
};
const char* video_decode_result_text(VideoDecodeResult result);


// What one quad-VQ chunk held.
struct QuadVqStats {
    uint32_t codings[2][4] = {};  // [0]: 8x8 macroblocks, [1]: 4x4 sub-blocks; by typecode
    int8_t mean_x = 0;            // the chunk's mean motion (argument high / low byte)
    int8_t mean_y = 0;
    uint64_t unread_bytes = 0;    // payload bytes after the last macroblock's word and arguments
};

// 2^25 pixels (8192 x 4096) at most unless the caller sets another limit.
constexpr uint64_t kRoqDefaultMaxPixels = uint64_t(1) << 25;

struct RoqVideoDecoder {
    uint64_t max_pixels = kRoqDefaultMaxPixels;
    uint32_t width = 0;   // 0 until an info chunk was read
    uint32_t height = 0;
    uint32_t frames = 0;  // quad-VQ chunks decoded
    std::vector<uint8_t> last;   // picture of the last decoded frame (N-1)
    std::vector<uint8_t> older;  // picture of the frame before it (N-2)
    // The codebook loaded by the last codebook chunk.
    uint32_t count2x2 = 0;
    uint32_t count4x4 = 0;
    uint8_t cells2x2[kCodebookEntries][kEntry2x2Bytes] = {};
    uint8_t cells4x4[kCodebookEntries][kEntry4x4Bytes] = {};
    uint8_t rendering2x2[kCodebookEntries][4 * 4] = {};   // 2 x 2 RGBA pixels
    uint8_t rendering4x4[kCodebookEntries][16 * 4] = {};  // 4 x 4 RGBA pixels
};

// Counts the typecodes of a quad-VQ payload of `macroblocks` 8x8 macroblocks
// (width x height / 64) without drawing anything; stats->unread_bytes gets what
// follows the last macroblock. False when the payload ends before the last one.
bool quad_vq_census(const uint8_t* payload, uint64_t payload_size, uint64_t macroblocks, QuadVqStats* stats);

// Each returns kOk or the reason the chunk could not be decoded; on a failure the
// decoder must not be fed further chunks (a quad-VQ chunk may have painted part of
// the picture it was decoding into), but `last` still holds the last complete frame.
VideoDecodeResult decode_info_chunk(RoqVideoDecoder* decoder, const uint8_t* payload, uint64_t payload_size);
VideoDecodeResult decode_codebook_chunk(RoqVideoDecoder* decoder, const ChunkHeader& header, const uint8_t* payload,
                                        uint64_t payload_size);
// On kOk `last` is the new picture and `older` the one before it. `stats` may be null.
VideoDecodeResult decode_quad_vq_chunk(RoqVideoDecoder* decoder, const ChunkHeader& header, const uint8_t* payload,
                                       uint64_t payload_size, QuadVqStats* stats);

// Whether the first two frames of a movie show the same pictures to a player that
// comes to them holding anything (as one looping a movie does, coming from its end)
// as to one that starts afresh. `movie` holds the movie's chunks from its start
// (signature and sound chunks are passed over) at least to its second quad-VQ chunk,
// or to its end when it holds one frame.
// Both players decode the info chunk and the first two frames; the holding one
// starts with both pictures and both codebooks full of a pattern. True when every
// chunk decodes for both and both show the same two pictures; otherwise false,
// with `why` telling which frame differs or which chunk failed.
bool video_start_self_contained(const uint8_t* movie, size_t size, std::string* why);

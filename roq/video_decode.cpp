/*
 * Decodes info, codebook and quad-VQ chunks into the two RGBA pictures of a RoqVideoDecoder. An
 * info chunk has to come first, as it sizes the pictures; a codebook chunk then replaces the cells
 * and renders them as pixels, and a quad-VQ chunk copies those renderings into the picture.
 * PayloadCursor hands out typecodes and argument bytes, Painter turns them into blocks, and both
 * leave a failure in a field that decode_quad_vq_chunk reads afterwards. The census walks the same
 * payload layout without painting. The check at the end runs two decoders side by side to see
 * whether the first two frames depend on earlier state.
 */
#include "roq/video_decode.h"

#include <cstring>

#include "roq/color.h"

namespace {

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Reads the typecodes and argument bytes of one quad-VQ payload in order: a
// 16-bit word of eight typecodes (first in the top bits), then the argument
// bytes of those typecodes.
struct PayloadCursor {
    const uint8_t* data;
    uint64_t size;
    // Never exceeds size, so that size - pos in typecode() cannot wrap around.
    uint64_t pos = 0;
    uint32_t word = 0;
    // Typecodes of `word` not yet handed out; at 0 the next typecode() call loads a new word.
    uint32_t codes_left = 0;
    // Set once the payload runs out and never cleared. The values returned from then on are
    // fillers, so callers test this before they use one.
    bool short_read = false;

    // The next word is loaded only when a code is wanted and none is left, not when the last code
    // is handed out. The argument bytes of the eighth code still lie before that word, so loading
    // it early would take them for typecodes.
    uint32_t typecode() {
        if (codes_left == 0) {
            if (size - pos < 2) {
                short_read = true;
                return kRoqSkip;
            }
            word = le16(data + pos);
            pos += 2;
            codes_left = kTypecodesPerWord;
        }
        --codes_left;
        // Counts down from the top bits: for the word 0xE41B the shifts 14, 12, 10, 8 give the
        // codes 3, 2, 1, 0.
        return (word >> (2 * codes_left)) & 3u;
    }
    uint8_t byte() {
        if (pos >= size) {
            short_read = true;
            return 0;
        }
        return data[pos++];
    }
};

// Paints one quad-VQ chunk into `target`, reading from `last` and the decoder's renderings. It
// owns none of what it points to. `failure` stays kOk when the payload merely ran out, which is
// why the caller looks at the cursor's short_read first.
struct Painter {
    RoqVideoDecoder* decoder;
    uint8_t* target;  // the picture being decoded, holding frame N-2 at the start
    const uint8_t* last;
    int32_t mean_x;
    int32_t mean_y;
    QuadVqStats* stats;
    PayloadCursor* cursor;
    VideoDecodeResult failure = VideoDecodeResult::kOk;

    // Byte offset of pixel (x, y), in size_t so that the product is not limited to 32 bits.
    size_t offset(uint32_t x, uint32_t y) const { return (static_cast<size_t>(y) * decoder->width + x) * 4; }

    // `pixels` is a tightly packed size x size RGBA block, while the target's rows are a whole
    // picture width apart, hence the copy row by row.
    void put_block(uint32_t x, uint32_t y, const uint8_t* pixels, uint32_t size) {
        for (uint32_t row = 0; row < size; ++row) {
            std::memcpy(target + offset(x, y + row), pixels + static_cast<size_t>(row) * size * 4, size * 4);
        }
    }
    // Copies a block from the previous picture. The source is a different buffer from the target,
    // so blocks already painted in this frame cannot leak into it.
    bool motion(uint32_t x, uint32_t y, uint32_t size, uint8_t argument) {
        // Signed 64-bit, because the source may lie left of or above the picture. For example x =
        // 8, a displacement of -3 and a mean of 2 give sx = 3, and a block of 8 then reads columns
        // 3 to 10.
        const int64_t sx = int64_t(x) + motion_dx(argument) - mean_x;
        const int64_t sy = int64_t(y) + motion_dy(argument) - mean_y;
        // The whole source block must lie inside; one that touches the right or bottom edge
        // exactly still passes.
        if (sx < 0 || sy < 0 || sx + size > decoder->width || sy + size > decoder->height) {
            failure = VideoDecodeResult::kMotionOutside;
            return false;
        }
        for (uint32_t row = 0; row < size; ++row) {
            std::memcpy(target + offset(x, y + row), last + offset(uint32_t(sx), uint32_t(sy) + row), size * 4);
        }
        return true;
    }
    bool vector(uint32_t x, uint32_t y, uint32_t size, uint8_t index) {
        // Renderings past the count may be left over from an earlier codebook, so the count and
        // not the array size is the limit.
        if (index >= decoder->count4x4) {
            failure = VideoDecodeResult::kEntryNotLoaded;
            return false;
        }
        const uint8_t* cell = decoder->rendering4x4[index];
        if (size == 4) {
            put_block(x, y, cell, 4);
            return true;
        }
        // An 8x8 block shows the 4x4 entry at double size, each pixel repeated 2 x 2 times: row 5,
        // column 3 takes cell row 2, column 1, which is pixel 9.
        uint8_t large[8 * 8 * 4];
        for (uint32_t row = 0; row < 8; ++row) {
            for (uint32_t col = 0; col < 8; ++col) {
                std::memcpy(large + (row * 8 + col) * 4, cell + ((row / 2) * 4 + col / 2) * 4, 4);
            }
        }
        put_block(x, y, large, 8);
        return true;
    }
    // The last level of subdivision: four bytes, each naming a 2x2 entry, placed left to right and
    // then top to bottom, so k = 2 lands at (x, y + 2).
    bool cells(uint32_t x, uint32_t y) {
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t index = cursor->byte();
            if (cursor->short_read) return false;
            if (index >= decoder->count2x2) {
                failure = VideoDecodeResult::kEntryNotLoaded;
                return false;
            }
            put_block(x + (k & 1u) * 2, y + (k >> 1) * 2, decoder->rendering2x2[index], 2);
        }
        return true;
    }

    // One block of `size` 8 or 4 at (x, y); false stops the frame.
    bool block(uint32_t x, uint32_t y, uint32_t size) {
        const uint32_t level = size == 8 ? 0 : 1;
        const uint32_t code = cursor->typecode();
        // Tested before counting, so that the filler code of a short read does not show up as a
        // skip in the statistics.
        if (cursor->short_read) return false;
        ++stats->codings[level][code];
        switch (code) {
            case kRoqSkip:
                return true;  // the target still holds the picture of frame N-2
            case kRoqMotion: {
                const uint8_t argument = cursor->byte();
                return !cursor->short_read && motion(x, y, size, argument);
            }
            case kRoqVector: {
                const uint8_t index = cursor->byte();
                return !cursor->short_read && vector(x, y, size, index);
            }
            default:
                // A 4x4 block ends in 2x2 entries and does not call block() again, which keeps the
                // recursion at two levels. The sub-blocks take their typecodes from the same
                // running word as the macroblocks.
                if (size == 4) return cells(x, y);
                for (uint32_t k = 0; k < 4; ++k) {
                    if (!block(x + (k & 1u) * 4, y + (k >> 1) * 4, 4)) return false;
                }
                return true;
        }
    }
};

// Reads one block's typecode and arguments, counting them; false when the payload
// ends first.
bool count_block(PayloadCursor* cursor, uint32_t level, QuadVqStats* stats) {
    // Has to consume exactly what Painter::block consumes for the same code and level; otherwise
    // the census and the decoder would disagree on where the payload ends.
    const uint32_t code = cursor->typecode();
    if (cursor->short_read) return false;
    ++stats->codings[level][code];
    if (code == kRoqMotion || code == kRoqVector) {
        cursor->byte();
    } else if (code == kRoqSubdivide && level == 1) {
        for (int k = 0; k < 4; ++k) cursor->byte();
    } else if (code == kRoqSubdivide) {
        for (int k = 0; k < 4; ++k) {
            if (!count_block(cursor, 1, stats)) return false;
        }
    }
    return !cursor->short_read;
}

// Zero bytes alone would leave the pixels transparent, so the fourth byte of each is set to 255
// afterwards.
void fill_black(std::vector<uint8_t>* picture, size_t pixels) {
    picture->assign(pixels * 4, 0);
    for (size_t i = 0; i < pixels; ++i) (*picture)[i * 4 + 3] = 255;
}

}  // namespace

// The switch has no default label, so a compiler can warn when a new result lacks a text; a value
// outside the enumeration falls through to "?".
const char* video_decode_result_text(VideoDecodeResult result) {
    switch (result) {
        case VideoDecodeResult::kOk: return "ok";
        case VideoDecodeResult::kBadInfo: return "info chunk is not 8 bytes of sides that are multiples of 16";
        case VideoDecodeResult::kPictureTooLarge: return "picture larger than the decoder accepts";
        case VideoDecodeResult::kInfoChanged: return "a second info chunk changes the picture size";
        case VideoDecodeResult::kVideoBeforeInfo: return "video chunk before the info chunk";
        case VideoDecodeResult::kBadCodebookSize: return "codebook payload size does not match its entry counts";
        case VideoDecodeResult::kBadCodebookEntry: return "4x4 codebook entry names a 2x2 entry the chunk does not load";
        case VideoDecodeResult::kEntryNotLoaded: return "quad-VQ names a codebook entry that is not loaded";
        case VideoDecodeResult::kQuadVqShort: return "quad-VQ payload ends before the last macroblock";
        case VideoDecodeResult::kMotionOutside: return "motion vector points outside the picture";
    }
    return "?";
}

// Only the length and the typecodes matter here: entry numbers and motion vectors are not checked,
// so a payload that passes may still fail to decode. On false the statistics hold the blocks
// counted up to that point.
bool quad_vq_census(const uint8_t* payload, uint64_t payload_size, uint64_t macroblocks, QuadVqStats* stats) {
    *stats = QuadVqStats{};
    PayloadCursor cursor{payload, payload_size};
    for (uint64_t m = 0; m < macroblocks; ++m) {
        if (!count_block(&cursor, 0, stats)) return false;
    }
    stats->unread_bytes = payload_size - cursor.pos;
    return true;
}

VideoDecodeResult decode_info_chunk(RoqVideoDecoder* decoder, const uint8_t* payload, uint64_t payload_size) {
    // Both sides are read from the first four bytes; the other four must be present but are not
    // used.
    if (payload_size != kInfoPayloadSize) return VideoDecodeResult::kBadInfo;
    const uint32_t width = le16(payload);
    const uint32_t height = le16(payload + 2);
    if (!picture_size_allowed(width, height)) return VideoDecodeResult::kBadInfo;
    // A repeated info chunk of the same size changes nothing: pictures, codebook and frame count
    // stay, so it may occur in mid-movie.
    if (decoder->width != 0) {
        return width == decoder->width && height == decoder->height ? VideoDecodeResult::kOk
                                                                     : VideoDecodeResult::kInfoChanged;
    }
    const uint64_t pixels = uint64_t(width) * height;
    // Checked before the pictures are allocated, so that the limit also bounds the memory a header
    // can ask for.
    if (pixels > decoder->max_pixels) return VideoDecodeResult::kPictureTooLarge;
    decoder->width = width;
    decoder->height = height;
    fill_black(&decoder->last, static_cast<size_t>(pixels));
    fill_black(&decoder->older, static_cast<size_t>(pixels));
    return VideoDecodeResult::kOk;
}

VideoDecodeResult decode_codebook_chunk(RoqVideoDecoder* decoder, const ChunkHeader& header, const uint8_t* payload,
                                        uint64_t payload_size) {
    if (decoder->width == 0) return VideoDecodeResult::kVideoBeforeInfo;
    uint32_t n2 = 0, n4 = 0;
    if (!codebook_counts(header.argument, payload_size, &n2, &n4)) return VideoDecodeResult::kBadCodebookSize;
    // The 4x4 entries follow directly after the n2 2x2 entries.
    const uint8_t* cells4x4 = payload + kEntry2x2Bytes * n2;
    // All 4x4 entries are checked before the decoder is touched, so a refused chunk leaves the
    // previous codebook whole. The check also keeps the rendering loop below from using a 2x2
    // entry that this chunk did not load.
    for (uint32_t i = 0; i < kEntry4x4Bytes * n4; ++i) {
        if (cells4x4[i] >= n2) return VideoDecodeResult::kBadCodebookEntry;
    }
    decoder->count2x2 = n2;
    decoder->count4x4 = n4;
    // The 2x2 entries are rendered first because the 4x4 renderings are put together from them.
    for (uint32_t i = 0; i < n2; ++i) {
        std::memcpy(decoder->cells2x2[i], payload + kEntry2x2Bytes * i, kEntry2x2Bytes);
        const uint8_t* c = decoder->cells2x2[i];
        for (uint32_t k = 0; k < 4; ++k) {
            // The four pixels have their own luma but share one U and one V.
            const Rgb rgb = yuv_to_rgb(c[k], c[4], c[5]);
            uint8_t* p = decoder->rendering2x2[i] + k * 4;
            p[0] = rgb.r;
            p[1] = rgb.g;
            p[2] = rgb.b;
            p[3] = 255;
        }
    }
    for (uint32_t i = 0; i < n4; ++i) {
        std::memcpy(decoder->cells4x4[i], cells4x4 + kEntry4x4Bytes * i, kEntry4x4Bytes);
        for (uint32_t q = 0; q < 4; ++q) {
            const uint8_t* quadrant = decoder->rendering2x2[decoder->cells4x4[i][q]];
            // Top left pixel of quadrant q in the 4x4 rendering: q = 3 gives (8 + 2) * 4 = 40, the
            // byte offset of row 2, column 2.
            uint8_t* at = decoder->rendering4x4[i] + ((q >> 1) * 2 * 4 + (q & 1u) * 2) * 4;
            std::memcpy(at, quadrant, 8);          // top row of the 2x2 cell
            std::memcpy(at + 4 * 4, quadrant + 8, 8);  // bottom row
        }
    }
    return VideoDecodeResult::kOk;
}

VideoDecodeResult decode_quad_vq_chunk(RoqVideoDecoder* decoder, const ChunkHeader& header, const uint8_t* payload,
                                       uint64_t payload_size, QuadVqStats* stats) {
    if (decoder->width == 0) return VideoDecodeResult::kVideoBeforeInfo;
    QuadVqStats local;
    // Painter counts without testing for null, so a caller that wants no statistics gets a local
    // one.
    if (stats == nullptr) stats = &local;
    *stats = QuadVqStats{};
    stats->mean_x = mean_motion_x(header.argument);
    stats->mean_y = mean_motion_y(header.argument);

    // Players keep two pictures and decode each frame into the one that holds
    // frame N-2, so that skipped blocks keep its pixels.
    PayloadCursor cursor{payload, payload_size};
    Painter painter{decoder, decoder->older.data(), decoder->last.data(), stats->mean_x, stats->mean_y, stats, &cursor};
    // Macroblocks come in 16x16 groups, four to a group, not in plain rows of 8x8 blocks. As both
    // sides are multiples of 16, no group reaches past the picture; a 32 x 16 picture has two
    // groups and eight macroblocks.
    for (uint32_t gy = 0; gy < decoder->height; gy += 16) {
        for (uint32_t gx = 0; gx < decoder->width; gx += 16) {
            for (uint32_t k = 0; k < 4; ++k) {
                if (!painter.block(gx + (k & 1u) * 8, gy + (k >> 1) * 8, 8)) {
                    // Returning before the swap keeps `last` on the previous complete frame; only
                    // `older` has been painted over.
                    return cursor.short_read ? VideoDecodeResult::kQuadVqShort : painter.failure;
                }
            }
        }
    }
    stats->unread_bytes = payload_size - cursor.pos;
    // The swap makes the new picture `last` and the previous one `older`, which is frame N-2 for
    // the next chunk. At frame 1 `older` is still the black picture from the info chunk, so a
    // block skipped there shows black and not frame 0.
    decoder->last.swap(decoder->older);
    ++decoder->frames;
    return VideoDecodeResult::kOk;
}

namespace {

// A player in the middle of some movie: both pictures and both codebooks full.
void hold_pattern(RoqVideoDecoder* decoder) {
    // Neighbouring bytes differ (5, 42, 79 and so on), and each buffer below starts at its own
    // shift or stride, so pixels taken from held state stand out against black.
    const auto pattern = [](size_t i) { return uint8_t(i * 37 + (i >> 7) * 11 + 5); };
    for (size_t i = 0; i < decoder->last.size(); ++i) decoder->last[i] = pattern(i);
    for (size_t i = 0; i < decoder->older.size(); ++i) decoder->older[i] = pattern(i + 3);
    // With full counts the holding decoder accepts any entry number, so a movie that uses an entry
    // before loading it is caught by the fresh decoder, whose counts are 0.
    decoder->count2x2 = decoder->count4x4 = kCodebookEntries;
    for (uint32_t e = 0; e < kCodebookEntries; ++e) {
        for (uint32_t b = 0; b < kEntry2x2Bytes; ++b) decoder->cells2x2[e][b] = pattern(e * 8 + b);
        for (uint32_t b = 0; b < kEntry4x4Bytes; ++b) decoder->cells4x4[e][b] = uint8_t(pattern(e * 5 + b));
        // The renderings are filled on their own and do not match the cells, which is enough
        // because quad-VQ decoding reads only the renderings.
        for (uint32_t b = 0; b < 4 * 4; ++b) decoder->rendering2x2[e][b] = pattern(e * 16 + b + 1);
        for (uint32_t b = 0; b < 16 * 4; ++b) decoder->rendering4x4[e][b] = pattern(e * 64 + b + 2);
    }
}

VideoDecodeResult decode_video_chunk(RoqVideoDecoder* decoder, const RoqChunk& chunk) {
    switch (chunk.header.id) {
        case kChunkInfo: return decode_info_chunk(decoder, chunk.payload, chunk.payload_size);
        case kChunkCodebook: return decode_codebook_chunk(decoder, chunk.header, chunk.payload, chunk.payload_size);
        case kChunkQuadVq: return decode_quad_vq_chunk(decoder, chunk.header, chunk.payload, chunk.payload_size, nullptr);
        default: return VideoDecodeResult::kOk;
    }
}

}  // namespace

// Stops after two frames, since by then both of the decoder's pictures have been replaced by ones
// from the movie.
bool video_start_self_contained(const uint8_t* movie, size_t size, std::string* why) {
    RoqVideoDecoder fresh;
    RoqVideoDecoder holding;
    ChunkReader reader(movie, size);
    RoqChunk chunk;
    uint32_t frames = 0;
    while (frames < 2) {
        if (reader.next(&chunk) != ChunkStatus::kChunk) {
            // A movie of one frame loops on it.
            if (frames == 1) return true;
            *why = "the movie holds no frame";
            return false;
        }
        const uint16_t id = chunk.header.id;
        if (id != kChunkInfo && id != kChunkCodebook && id != kChunkQuadVq) continue;
        const VideoDecodeResult a = decode_video_chunk(&fresh, chunk);
        const VideoDecodeResult b = decode_video_chunk(&holding, chunk);
        // The pattern goes in after the info chunk, because the pictures have no size before it
        // and decoding it paints them black.
        if (id == kChunkInfo && b == VideoDecodeResult::kOk) hold_pattern(&holding);
        if (a != VideoDecodeResult::kOk || b != VideoDecodeResult::kOk) {
            *why = "frame " + std::to_string(frames) + ": " +
                   video_decode_result_text(a != VideoDecodeResult::kOk ? a : b);
            return false;
        }
        if (id != kChunkQuadVq) continue;
        // A skip in either frame, or a motion block in frame 0, brings up black in one decoder and
        // the pattern in the other. Motion in frame 1 copies from frame 0, which has already been
        // found equal.
        if (fresh.last != holding.last) {
            *why = "frame " + std::to_string(frames) + " shows what the player held before it";
            return false;
        }
        ++frames;
    }
    return true;
}

// Test support shared by the frame-level core tests: pictures, a deterministic
// random source, moving textured content, hand-made codebooks, and a strict
// player over the project's decoder whose pictures must equal the encoder's
// reconstructions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/cell_vectors.h"
#include "core/color.h"
#include "core/types.h"
#include "roq/chunk.h"
#include "roq/video_decode.h"
#include "tests/support/roq_file.h"

namespace cqtest {

// xorshift32: the same sequence on every platform.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed == 0 ? 0x9E3779B9u : seed) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    Picture() = default;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* at(uint32_t x, uint32_t y) const {
        return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    void fill(uint8_t r, uint8_t g, uint8_t b) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) set(x, y, r, g, b);
    }
    RgbaFrame frame() { return RgbaFrame{pixels.data(), width, height}; }
};

// True when the R, G, B bytes of the two pictures agree (the fourth byte is unread).
inline bool same_rgb(const uint8_t* a, const uint8_t* b, size_t pixel_count, size_t* first_difference) {
    for (size_t i = 0; i < pixel_count; ++i) {
        if (a[i * 4] != b[i * 4] || a[i * 4 + 1] != b[i * 4 + 1] || a[i * 4 + 2] != b[i * 4 + 2]) {
            if (first_difference != nullptr) *first_difference = i;
            return false;
        }
    }
    return true;
}

// Moving, textured content: a drifting two-tone pattern with fine noise and a
// square that travels across it, different for every frame index.
inline Picture moving_picture(uint32_t width, uint32_t height, uint32_t index) {
    Picture p(width, height);
    Random noise(1234567u);
    const uint32_t shift = index * 3;
    const uint32_t box_x = (index * 5) % (width > 24 ? width - 24 : 1);
    const uint32_t box_y = (index * 2 + height / 4) % (height > 24 ? height - 24 : 1);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t u = x + shift;
            const uint32_t v = y + index;
            const uint32_t n = noise.below(24);
            uint8_t r = static_cast<uint8_t>(((u / 6 + v / 9) % 2 ? 180 : 60) + n);
            uint8_t g = static_cast<uint8_t>((u * 3 + v * 2) % 160 + 40);
            uint8_t b = static_cast<uint8_t>(((u ^ v) & 31) * 5 + 40);
            if (x >= box_x && x < box_x + 24 && y >= box_y && y < box_y + 24) {
                r = static_cast<uint8_t>(240 - n);
                g = static_cast<uint8_t>(30 + ((x - box_x) * 7) % 90);
                b = static_cast<uint8_t>(20 + n);
            }
            p.set(x, y, r, g, b);
        }
    }
    return p;
}

// Codebooks with random cells and renderings made from them, as a player draws them.
inline void random_codebooks(Codebooks* books, Random& random) {
    std::memset(books, 0, sizeof(Codebooks));
    books->count2x2 = kCodebookSize;
    books->count4x4 = kCodebookSize;
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        Cell2x2& c = books->entries2x2[i].cell;
        for (int k = 0; k < 4; ++k) c.y[k] = static_cast<uint8_t>(random.below(256));
        c.u = static_cast<uint8_t>(random.below(256));
        c.v = static_cast<uint8_t>(random.below(256));
        for (int q = 0; q < 4; ++q) books->entries4x4[i].cell.index[q] = static_cast<uint8_t>(random.below(256));
    }
    render_codebook2x2(books->entries2x2, kCodebookSize);
    render_codebook4x4(books->entries4x4, books->entries2x2, kCodebookSize);
}

// Plays codebook and quad-VQ chunks with the project's decoder (two picture
// buffers, each frame decoded into the one that holds frame N-2 so that skip keeps
// its pixels, motion copied from frame N-1, codebook entries kept until the next
// codebook chunk), and reports as test failures whatever a strict player would
// not accept: chunks that run past the data or leave bytes behind, codebook
// arguments that do not say their entry counts exactly, entries that are not
// loaded, motion that leaves the picture.
class TestPlayer {
public:
    TestPlayer(uint32_t width, uint32_t height) : decoder_(std::make_unique<RoqVideoDecoder>()) {
        const uint8_t info[8] = {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 8, 0, 4, 0};
        EXPECT_EQ(decode_info_chunk(decoder_.get(), info, sizeof info), VideoDecodeResult::kOk);
    }

    void set_references(const Picture& last, const Picture& older) {
        decoder_->last = last.pixels;
        decoder_->older = older.pixels;
    }
    Picture last() const {
        Picture p(decoder_->width, decoder_->height);
        p.pixels = decoder_->last;
        return p;
    }

    // Plays every chunk in [bytes, bytes + length); returns the pictures completed
    // (one per quad-VQ chunk). Format faults are reported as test failures.
    std::vector<Picture> play(const uint8_t* bytes, size_t length) {
        std::vector<Picture> shown;
        ChunkReader reader(bytes, length);
        RoqChunk chunk;
        ChunkStatus status;
        while ((status = reader.next(&chunk)) == ChunkStatus::kChunk) {
            const ChunkHeader& h = chunk.header;
            if (h.id == kChunkCodebook) {
                uint32_t n2 = 0, n4 = 0;
                EXPECT_TRUE(codebook_counts(h.argument, chunk.payload_size, &n2, &n4))
                    << "codebook chunk size " << chunk.payload_size << " does not fit its argument";
                // A low byte of 0 with entries present is only understood when the
                // whole argument is 0.
                if (n4 == 256) {
                    EXPECT_EQ(h.argument, 0u) << "256 4x4 entries need argument 0";
                }
                const VideoDecodeResult r = decode_codebook_chunk(decoder_.get(), h, chunk.payload, chunk.payload_size);
                EXPECT_EQ(r, VideoDecodeResult::kOk) << video_decode_result_text(r);
                for (uint32_t i = 0; i < decoder_->count2x2; ++i) std::memcpy(&cells2x2_[i], decoder_->cells2x2[i], 6);
                for (uint32_t i = 0; i < decoder_->count4x4; ++i) std::memcpy(&cells4x4_[i], decoder_->cells4x4[i], 4);
            }
            if (h.id == kChunkQuadVq) {
                EXPECT_EQ(h.argument, 0u);
                QuadVqStats stats;
                const VideoDecodeResult r =
                    decode_quad_vq_chunk(decoder_.get(), h, chunk.payload, chunk.payload_size, &stats);
                EXPECT_EQ(r, VideoDecodeResult::kOk) << video_decode_result_text(r);
                // Whatever follows the last macroblock is padding of the last word.
                EXPECT_EQ(stats.unread_bytes, 0u) << "quad-VQ payload has unread bytes";
                shown.push_back(last());
            }
        }
        EXPECT_NE(status, ChunkStatus::kTruncatedPayload) << "a chunk runs past the data";
        EXPECT_EQ(status, ChunkStatus::kEnd) << "trailing bytes after the last chunk";
        return shown;
    }

    uint32_t count2x2() const { return decoder_->count2x2; }
    uint32_t count4x4() const { return decoder_->count4x4; }
    const Cell2x2& cell2x2(uint32_t i) const { return cells2x2_[i]; }
    const Cell4x4& cell4x4(uint32_t i) const { return cells4x4_[i]; }

private:
    std::unique_ptr<RoqVideoDecoder> decoder_;
    Cell2x2 cells2x2_[256] = {};
    Cell4x4 cells4x4_[256] = {};
};

}  // namespace cqtest

namespace cqtest {

// Counts the typecodes of one quad-VQ payload by level: [0] for 8x8 macroblocks,
// [1] for 4x4 sub-blocks; indices are the typecode values.
struct TypecodeCensus {
    uint32_t counts[2][4] = {};
};

inline TypecodeCensus census(const uint8_t* payload, size_t size, uint32_t width, uint32_t height) {
    TypecodeCensus out;
    QuadVqStats stats;
    EXPECT_TRUE(quad_vq_census(payload, size, uint64_t(width) * height / 64, &stats)) << "quad-VQ payload ends early";
    std::memcpy(out.counts, stats.codings, sizeof out.counts);
    return out;
}

}  // namespace cqtest

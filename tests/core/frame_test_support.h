// Test support shared by the frame-level core tests: pictures, a deterministic
// random source, moving textured content, hand-made codebooks, and a small player
// written from the bitstream format whose pictures must equal the encoder's
// reconstructions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/color.h"
#include "core/stages.h"
#include "core/types.h"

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

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Plays codebook and quad-VQ chunks the way a player does: two picture buffers,
// each frame decoded into the one that holds frame N-2 (skip keeps its pixels),
// motion copied from frame N-1, codebook entries kept until the next codebook chunk.
class TestPlayer {
public:
    TestPlayer(uint32_t width, uint32_t height) : width_(width), height_(height), last_(width, height), older_(width, height) {}

    void set_references(const Picture& last, const Picture& older) {
        last_ = last;
        older_ = older;
    }
    const Picture& last() const { return last_; }

    // Plays every chunk in [bytes, bytes + length); returns the pictures completed
    // (one per quad-VQ chunk). Format faults are reported as test failures.
    std::vector<Picture> play(const uint8_t* bytes, size_t length) {
        std::vector<Picture> shown;
        size_t at = 0;
        while (at + 8 <= length) {
            const uint32_t id = le16(bytes + at);
            const uint32_t size = le32(bytes + at + 2);
            const uint32_t argument = le16(bytes + at + 6);
            at += 8;
            if (id == 0x1084) continue;  // signature: its size field is a marker
            if (at + size > length) {
                ADD_FAILURE() << "chunk 0x" << std::hex << id << " runs past the data";
                break;
            }
            if (id == 0x1002) load_codebooks(bytes + at, size, argument);
            if (id == 0x1011) {
                EXPECT_EQ(argument, 0u);
                decode(bytes + at, size);
                shown.push_back(last_);
            }
            at += size;
        }
        EXPECT_EQ(at, length) << "trailing bytes after the last chunk";
        return shown;
    }

    uint32_t count2x2() const { return count2x2_; }
    uint32_t count4x4() const { return count4x4_; }
    const Cell2x2& cell2x2(uint32_t i) const { return cells2x2_[i]; }
    const Cell4x4& cell4x4(uint32_t i) const { return cells4x4_[i]; }

private:
    void load_codebooks(const uint8_t* payload, uint32_t size, uint32_t argument) {
        const uint32_t high = argument >> 8;
        const uint32_t low = argument & 0xFF;
        count2x2_ = high == 0 ? 256 : high;
        ASSERT_GE(size, count2x2_ * 6) << "codebook chunk too short for its 2x2 entries";
        ASSERT_EQ((size - count2x2_ * 6) % 4, 0u);
        count4x4_ = (size - count2x2_ * 6) / 4;
        ASSERT_LE(count4x4_, 256u);
        // A low byte of 0 with entries present is only understood when the whole
        // argument is 0.
        if (count4x4_ == 256) {
            EXPECT_EQ(argument, 0u) << "256 4x4 entries need argument 0";
        } else {
            EXPECT_EQ(low, count4x4_) << "argument low byte";
        }
        for (uint32_t i = 0; i < count2x2_; ++i) std::memcpy(&cells2x2_[i], payload + 6 * i, 6);
        for (uint32_t i = 0; i < count4x4_; ++i) {
            std::memcpy(&cells4x4_[i], payload + 6 * count2x2_ + 4 * i, 4);
            for (int q = 0; q < 4; ++q) EXPECT_LT(cells4x4_[i].index[q], count2x2_) << "4x4 entry " << i;
        }
    }

    uint32_t next_typecode() {
        if (codes_left_ == 0) {
            if (!take(2)) return 0;
            word_ = le16(data_ + pos_ - 2);
            codes_left_ = 8;
        }
        --codes_left_;
        return (word_ >> (2 * codes_left_)) & 3;
    }
    bool take(size_t n) {
        if (pos_ + n > size_) {
            if (!overrun_) ADD_FAILURE() << "quad-VQ payload ends early";
            overrun_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }
    uint8_t next_byte() { return take(1) ? data_[pos_ - 1] : 0; }

    void paint_2x2(Picture& out, uint32_t x, uint32_t y, uint8_t index) {
        if (index >= count2x2_) ADD_FAILURE() << "2x2 number " << int(index) << " not loaded";
        const Cell2x2& c = cells2x2_[index];
        for (uint32_t k = 0; k < 4; ++k) {
            const Rgb rgb = yuv_to_rgb(c.y[k], c.u, c.v);
            out.set(x + (k & 1), y + (k >> 1), rgb.r, rgb.g, rgb.b);
        }
    }
    // Draws 4x4 entry `index` at (x, y), each entry pixel as a scale x scale square.
    void paint_4x4(Picture& out, uint32_t x, uint32_t y, uint8_t index, uint32_t scale) {
        if (index >= count4x4_) ADD_FAILURE() << "4x4 number " << int(index) << " not loaded";
        Picture cell(4, 4);
        for (uint32_t q = 0; q < 4; ++q) paint_2x2(cell, (q & 1) * 2, (q >> 1) * 2, cells4x4_[index].index[q]);
        for (uint32_t r = 0; r < 4 * scale; ++r)
            for (uint32_t c = 0; c < 4 * scale; ++c) std::memcpy(out.at(x + c, y + r), cell.at(c / scale, r / scale), 4);
    }
    void copy_motion(Picture& out, uint32_t x, uint32_t y, uint32_t size, uint8_t arg) {
        const int32_t dx = 8 - int32_t(arg >> 4);
        const int32_t dy = 8 - int32_t(arg & 15);
        const int32_t sx = int32_t(x) + dx;
        const int32_t sy = int32_t(y) + dy;
        if (sx < 0 || sy < 0 || sx + int32_t(size) > int32_t(width_) || sy + int32_t(size) > int32_t(height_)) {
            ADD_FAILURE() << "motion vector leaves the picture at (" << x << ", " << y << ")";
            return;
        }
        for (uint32_t r = 0; r < size; ++r)
            std::memcpy(out.at(x, y + r), last_.at(uint32_t(sx), uint32_t(sy) + r), size * 4);
    }

    void decode_block(Picture& out, uint32_t x, uint32_t y, uint32_t size) {
        const uint32_t t = next_typecode();
        switch (t) {
            case 0:
                break;  // keeps the pixels of frame N-2, already in `out`
            case 1:
                copy_motion(out, x, y, size, next_byte());
                break;
            case 2:
                paint_4x4(out, x, y, next_byte(), size / 4);
                break;
            default:
                if (size == 8) {
                    for (uint32_t k = 0; k < 4; ++k) decode_block(out, x + (k & 1) * 4, y + (k >> 1) * 4, 4);
                } else {
                    for (uint32_t k = 0; k < 4; ++k) paint_2x2(out, x + (k & 1) * 2, y + (k >> 1) * 2, next_byte());
                }
                break;
        }
    }

    void decode(const uint8_t* payload, uint32_t size) {
        data_ = payload;
        size_ = size;
        pos_ = 0;
        codes_left_ = 0;
        overrun_ = false;
        Picture out = older_;
        for (uint32_t gy = 0; gy < height_; gy += 16)
            for (uint32_t gx = 0; gx < width_; gx += 16)
                for (uint32_t k = 0; k < 4; ++k) decode_block(out, gx + (k & 1) * 8, gy + (k >> 1) * 8, 8);
        // Whatever follows the last macroblock is padding of the last word.
        EXPECT_EQ(pos_, size_) << "quad-VQ payload has unread bytes";
        older_ = last_;
        last_ = out;
    }

    uint32_t width_;
    uint32_t height_;
    Picture last_;
    Picture older_;
    Cell2x2 cells2x2_[256] = {};
    Cell4x4 cells4x4_[256] = {};
    uint32_t count2x2_ = 0;
    uint32_t count4x4_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    uint32_t word_ = 0;
    uint32_t codes_left_ = 0;
    bool overrun_ = false;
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
    size_t pos = 0;
    uint32_t word = 0, left = 0;
    auto next = [&]() -> uint32_t {
        if (left == 0) {
            if (pos + 2 > size) return 0;
            word = le16(payload + pos);
            pos += 2;
            left = 8;
        }
        --left;
        return (word >> (2 * left)) & 3;
    };
    const uint32_t arg_bytes[4] = {0, 1, 1, 4};
    for (uint32_t m = 0; m < width * height / 64; ++m) {
        const uint32_t t = next();
        ++out.counts[0][t];
        if (t == 1 || t == 2) pos += 1;
        if (t == 3) {
            for (int k = 0; k < 4; ++k) {
                const uint32_t s = next();
                ++out.counts[1][s];
                pos += arg_bytes[s];
            }
        }
    }
    return out;
}

// The chunks of a byte run: (id, argument, payload offset, payload size).
struct Chunk {
    uint32_t id, argument;
    size_t offset;
    uint32_t size;
};

inline std::vector<Chunk> split_chunks(const uint8_t* bytes, size_t length) {
    std::vector<Chunk> out;
    size_t at = 0;
    while (at + 8 <= length) {
        Chunk c{le16(bytes + at), le16(bytes + at + 6), at + 8, le32(bytes + at + 2)};
        out.push_back(c);
        at += 8;
        if (c.id == 0x1084) continue;
        at += c.size;
    }
    return out;
}

}  // namespace cqtest

/*
 * Checks the conversions at both ends of codebook coding: frame_to_cell_vectors, which turns RGBA
 * pixels into luma and chroma vectors, and the render functions, which turn codebook entries back
 * into pixels. The conversion tests paint a small Picture, convert it and compare the vectors with
 * rgb_to_yuv results; the render tests fill entries directly and read their rendering bytes.
 * Inputs are mostly built so that a value reveals the pixel or entry it came from. Marker bytes
 * and entries past the count show what the functions must leave alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/cell_vectors.h"
#include "core/color.h"

namespace {

// A zeroed buffer with four bytes a pixel and rows packed without padding.
struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> pixels;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {}
    uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t(y) * width + x) * 4]; }
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t fourth = 0) {
        uint8_t* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = fourth;
    }
    // The frame is built on the pointer to pixels, so the Picture must stay alive while the frame
    // is in use.
    RgbaFrame frame() { return RgbaFrame{pixels.data(), width, height}; }
};

// Deterministic pseudo-random bytes.
uint8_t noise(uint32_t& state) {
    // A linear congruential step modulo 2^32. The top byte is returned because the low bits of
    // such a generator repeat after short periods. The state advances in place, so equal starting
    // states give equal sequences.
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
}

TEST(FrameToCellVectors, BlocksInRasterOrderQuadrantsInCellOrder) {
    // Every pixel gets a grey level that names its position, so each luma byte tells
    // which pixel it came from (grey keeps Y equal to the level).
    Picture picture(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            // The 256 pixels match the 256 values of a byte, so levels run from 0 to 255 without
            // repeats. The fourth byte, 0xAB, must leave no trace in the vectors.
            const uint8_t level = static_cast<uint8_t>(y * 16 + x);
            picture.set(x, y, level, level, level, 0xAB);
        }
    std::vector<CellVector4x4> vectors(16);
    frame_to_cell_vectors(picture.frame(), 16, 16, vectors.data());
    // Positions are rebuilt from block, quadrant and pixel number. Block 6, quadrant 3, k = 2
    // gives block origin (8, 4), quadrant origin (10, 6) and pixel (10, 7), so the level is 7 * 16
    // + 10 = 122.
    for (uint32_t block = 0; block < 16; ++block) {
        const uint32_t bx = (block % 4) * 4, by = (block / 4) * 4;
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t qx = bx + (q % 2) * 2, qy = by + (q / 2) * 2;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t x = qx + k % 2, y = qy + k / 2;
                const uint8_t level = static_cast<uint8_t>(y * 16 + x);
                EXPECT_EQ(vectors[block].quad[q].y[k], rgb_to_yuv(level, level, level).y)
                    << "block " << block << " quadrant " << q << " pixel " << k;
            }
            // Grey has neutral chroma, so the mean over the quadrant is 128 too.
            EXPECT_EQ(vectors[block].quad[q].u, 128);
            EXPECT_EQ(vectors[block].quad[q].v, 128);
        }
    }
    // The block at pixel (4, 0) is the second vector, the one at (0, 4) the fifth.
    EXPECT_EQ(vectors[1].quad[0].y[0], rgb_to_yuv(4, 4, 4).y);
    EXPECT_EQ(vectors[4].quad[0].y[0], rgb_to_yuv(64, 64, 64).y);
}

TEST(FrameToCellVectors, ChromaIsRoundedMeanOfClampedValues) {
    // Find pixel colours by their U value, then build quadrants with known U sets.
    std::vector<std::array<uint8_t, 3>> by_u(256);
    std::vector<bool> found(256, false);
    // Blue goes in steps of 15, which still reaches 255 and cuts the search to 256 * 256 * 18
    // colours. The first colour found for a U value is kept.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; b += 15) {
                const Yuv yuv = rgb_to_yuv(uint8_t(r), uint8_t(g), uint8_t(b));
                if (!found[yuv.u]) {
                    found[yuv.u] = true;
                    by_u[yuv.u] = {uint8_t(r), uint8_t(g), uint8_t(b)};
                }
            }
    // These are the U values the cases below use. One that was not found would leave black in
    // by_u, and its case would test a different mean.
    ASSERT_TRUE(found[10] && found[11] && found[255]);
    struct Case {
        uint8_t u[4];
        uint8_t expected;
    };
    // The expected value is (sum + 2) / 4: 10, 10, 10, 11 gives 43 / 4 = 10, and 10, 10, 11, 11
    // gives 44 / 4 = 11. Four times 255 sums to 1020, so the sum must not be held in a byte.
    const Case cases[] = {
        {{10, 10, 10, 11}, 10},
        {{10, 10, 11, 11}, 11},  // ties of the mean round up
        {{10, 11, 11, 11}, 11},
        {{255, 255, 255, 255}, 255},
    };
    for (const Case& c : cases) {
        Picture picture(16, 16);
        for (uint32_t k = 0; k < 4; ++k) {
            const auto& rgb = by_u[c.u[k]];
            ASSERT_TRUE(found[c.u[k]]);
            // The four colours fill the top left 2x2 pixels, which become quadrant 0 of vector 0.
            // The rest of the picture stays black and is not checked.
            picture.set(k % 2, k / 2, rgb[0], rgb[1], rgb[2]);
        }
        std::vector<CellVector4x4> vectors(16);
        frame_to_cell_vectors(picture.frame(), 16, 16, vectors.data());
        // The int casts make a failure print numbers; a uint8_t would be printed as a character.
        EXPECT_EQ(vectors[0].quad[0].u, c.expected) << int(c.u[0]) << int(c.u[1]) << int(c.u[2]) << int(c.u[3]);
        // The search picked colours by U alone, so their V values are not known in advance. The
        // expected mean is worked out here with the same rounding.
        uint32_t v_sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const auto& rgb = by_u[c.u[k]];
            v_sum += rgb_to_yuv(rgb[0], rgb[1], rgb[2]).v;
        }
        EXPECT_EQ(vectors[0].quad[0].v, (v_sum + 2) / 4);
    }
}

TEST(FrameToCellVectors, SpareBytesUntouchedAndFourthByteIgnored) {
    // Both pictures get the same colours and differ in the fourth byte, 0 against 255.
    Picture a(32, 16), b(32, 16);
    uint32_t state = 7;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const uint8_t r = noise(state), g = noise(state), bl = noise(state);
            a.set(x, y, r, g, bl, 0);
            b.set(x, y, r, g, bl, 255);
        }
    std::vector<CellVector4x4> va(32), vb(32);
    // Both arrays start from the same fill, so comparing whole structs also works for bytes that
    // the conversion does not write. The fill then shows whether the spare bytes were touched.
    std::memset(va.data(), 0x5A, va.size() * sizeof(CellVector4x4));
    std::memset(vb.data(), 0x5A, vb.size() * sizeof(CellVector4x4));
    frame_to_cell_vectors(a.frame(), 32, 16, va.data());
    frame_to_cell_vectors(b.frame(), 32, 16, vb.data());
    EXPECT_EQ(std::memcmp(va.data(), vb.data(), va.size() * sizeof(CellVector4x4)), 0);
    for (const CellVector4x4& v : va)
        for (const CellVector2x2& q : v.quad) {
            EXPECT_EQ(q.spare[0], 0x5A);
            EXPECT_EQ(q.spare[1], 0x5A);
        }
}

TEST(RenderCodebook2x2, EachPixelFromItsLumaAndSharedChroma) {
    std::vector<CodebookEntry2x2> entries(4);
    std::memset(entries.data(), 0, entries.size() * sizeof(CodebookEntry2x2));
    entries[0].cell = Cell2x2{{0, 0, 0, 0}, 0, 0};
    entries[1].cell = Cell2x2{{76, 76, 29, 149}, 84, 255};
    entries[2].cell = Cell2x2{{0, 85, 170, 255}, 128, 128};
    entries[3].cell = Cell2x2{{9, 9, 9, 9}, 9, 9};  // beyond count: stays unrendered
    // Marks the fourth byte of the first pixel in the four entries, including the one beyond
    // count.
    for (auto& entry : entries) entry.rendering[3] = 0x77;
    render_codebook2x2(entries.data(), 3);
    // U and V of 0 lie 128 below neutral: red and blue fall under 0 and are clamped, while green
    // rises to 135.
    EXPECT_EQ(entries[0].rendering[0], 0);
    EXPECT_EQ(entries[0].rendering[1], 135);
    EXPECT_EQ(entries[0].rendering[2], 0);
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t k = 0; k < 4; ++k) {
            const Rgb rgb = yuv_to_rgb(entries[i].cell.y[k], entries[i].cell.u, entries[i].cell.v);
            EXPECT_EQ(entries[i].rendering[k * 4 + 0], rgb.r) << i << "," << k;
            EXPECT_EQ(entries[i].rendering[k * 4 + 1], rgb.g) << i << "," << k;
            EXPECT_EQ(entries[i].rendering[k * 4 + 2], rgb.b) << i << "," << k;
        }
        EXPECT_EQ(entries[i].rendering[3], 0x77) << "fourth byte must be left alone";
    }
    // Red gains about 1.402 * (255 - 128) = 178 on top of the luma 76.
    EXPECT_EQ(entries[1].rendering[0], 254);  // (76, 84, 255) is nearly pure red
    // Chroma of 128 adds nothing, so the red of pixel 3, at byte 12, equals its luma.
    EXPECT_EQ(entries[2].rendering[4 * 3], 255);
    // Both 0 and the marker 0x77 pass here. A rendered entry would be noticed, because luma 9 with
    // U and V at 9 gives a green of about 135.
    for (uint8_t byte : entries[3].rendering) EXPECT_EQ(byte, byte == 0x77 ? 0x77 : 0);
}

TEST(RenderCodebook4x4, QuadrantsDrawnFromIndexedEntries) {
    // The 2x2 renderings are written by hand and the cells stay zero, so the test shows that the
    // 4x4 rendering is copied from finished 2x2 renderings, not converted again from the cells.
    // Real 2x2 entries therefore have to be rendered first.
    std::vector<CodebookEntry2x2> book2(kCodebookSize);
    std::memset(book2.data(), 0, book2.size() * sizeof(CodebookEntry2x2));
    // Rendering byte 0 of pixel k of entry e is e, byte 1 is k: every 4x4 pixel then
    // shows which 2x2 entry and which of its pixels it came from.
    for (uint32_t e = 0; e < kCodebookSize; ++e)
        for (uint32_t k = 0; k < 4; ++k) {
            book2[e].rendering[k * 4 + 0] = uint8_t(e);
            book2[e].rendering[k * 4 + 1] = uint8_t(k);
            book2[e].rendering[k * 4 + 2] = uint8_t(255 - e);
        }
    std::vector<CodebookEntry4x4> book4(3);
    std::memset(book4.data(), 0, book4.size() * sizeof(CodebookEntry4x4));
    book4[0].cell = Cell4x4{{1, 2, 3, 4}};
    // Uses both ends of the index range and repeats entry 0 in two quadrants.
    book4[1].cell = Cell4x4{{255, 0, 0, 200}};
    book4[2].cell = Cell4x4{{9, 9, 9, 9}};  // beyond count
    render_codebook4x4(book4.data(), book2.data(), 2);
    for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t row = 0; row < 4; ++row)
            for (uint32_t col = 0; col < 4; ++col) {
                // Row 3, column 2 falls in quadrant 3, pixel 2. In book4[1] that quadrant holds
                // index 200, so the three bytes must be 200, 2 and 55.
                const uint32_t quadrant = (row / 2) * 2 + col / 2;
                const uint32_t pixel = (row % 2) * 2 + col % 2;
                const uint8_t* p = &book4[i].rendering[(row * 4 + col) * 4];
                EXPECT_EQ(p[0], book4[i].cell.index[quadrant]) << i << " at " << row << "," << col;
                EXPECT_EQ(p[1], pixel) << i << " at " << row << "," << col;
                EXPECT_EQ(p[2], 255 - book4[i].cell.index[quadrant]);
            }
    }
    // Entry 9 has the nonzero bytes 9 and 246 in its rendering, so book4[2] could not stay zero if
    // it had been drawn.
    for (uint8_t byte : book4[2].rendering) EXPECT_EQ(byte, 0);
}

}  // namespace

/*
 * Checks the colour-distance and codebook-search kernels against expectations worked out by hand
 * in small case tables. The block error and nearest-cell tests run the same cases through the
 * kernel tables collected by tables(), so the implementations are held to identical numbers. The
 * remaining tests call free functions directly: cell distances, the 2x2 entry search and the
 * scalar vector and cell searches. Two rules recur throughout: spare or fourth bytes must not
 * affect a result, and a tie must go to the lowest index. Tests share no mutable state, and each
 * builds its own books and blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/color.h"
#include "core/kernels.h"
#include "core/types.h"
#include "tests/core/reference/reference.h"

namespace {

// Every body of a kernel must give the scalar results: each table this machine can
// run is checked against the same expectations.
std::vector<const KernelTable*> tables() {
    std::vector<const KernelTable*> result = {&scalar_kernels(), &fastest_kernels()};
    // The SSE2 and AVX2 getters return null when there is no such table to run, so they are tested
    // before being added. Duplicates are not removed; a table listed twice is merely checked
    // twice.
    if (sse2_kernels() != nullptr) result.push_back(sse2_kernels());
    if (avx2_kernels() != nullptr) result.push_back(avx2_kernels());
    return result;
}

// Returns a tightly packed block, four bytes per pixel, so its stride in pixels equals its width.
std::vector<uint8_t> filled_pixels(uint32_t count, uint8_t r, uint8_t g, uint8_t b, uint8_t fourth) {
    std::vector<uint8_t> pixels(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        pixels[i * 4 + 0] = r;
        pixels[i * 4 + 1] = g;
        pixels[i * 4 + 2] = b;
        pixels[i * 4 + 3] = fourth;
    }
    return pixels;
}

struct BlockErrorCase {
    const char* name;
    uint8_t a[4];  // r, g, b, fourth of every pixel of block a
    uint8_t b[4];
    // Size in pixels. The blocks are packed, so w is also passed as both strides.
    uint32_t w, h;
    uint32_t expected;
};

// The error is the sum of squared differences over r, g and b of every pixel. Black against white
// at 8x8 gives 64 * 3 * 255 * 255 = 12484800, and the swapped case must give the same although its
// differences have the opposite sign. In the 2x2 case the differences are 5 and -10, so a kernel
// that loses the sign or saturates at zero would miss 4 * (25 + 100) = 500.
TEST(BlockError, UniformBlocksTable) {
    const BlockErrorCase cases[] = {
        {"identical, fourth bytes differ", {10, 20, 30, 0}, {10, 20, 30, 255}, 8, 8, 0},
        {"black against white 8x8 is the largest", {0, 0, 0, 0}, {255, 255, 255, 0}, 8, 8, 12484800},
        {"white against black 8x8", {255, 255, 255, 7}, {0, 0, 0, 9}, 8, 8, 12484800},
        {"only fourth byte differs maximally", {1, 2, 3, 0}, {1, 2, 3, 255}, 4, 4, 0},
        {"one channel each 4x4", {10, 0, 0, 0}, {13, 4, 0, 0}, 4, 4, 16 * (9 + 16)},
        {"2x2 signed differences", {0, 200, 100, 0}, {5, 190, 100, 0}, 2, 2, 4 * (25 + 100)},
    };
    for (const KernelTable* table : tables()) {
        for (const BlockErrorCase& c : cases) {
            const auto a = filled_pixels(c.w * c.h, c.a[0], c.a[1], c.a[2], c.a[3]);
            const auto b = filled_pixels(c.w * c.h, c.b[0], c.b[1], c.b[2], c.b[3]);
            EXPECT_EQ(table->block_error(a.data(), c.w, b.data(), c.w, c.w, c.h), c.expected)
                << table->name << ": " << c.name;
        }
    }
}

TEST(BlockError, StridesAreInPixelsAndOutsideIsIgnored) {
    // Block a is the 4x4 window at (2, 1) of a 10-pixel-wide picture whose other
    // pixels are 255; block b is a packed 4x4 block of zeros.
    std::vector<uint8_t> picture = filled_pixels(10 * 6, 255, 255, 255, 255);
    for (uint32_t y = 1; y < 5; ++y) {
        for (uint32_t x = 2; x < 6; ++x) {
            // Each window pixel gets a value that depends on its position, so reading from a wrong
            // row or column changes the sum. The fourth byte of 200 faces 0 in the other block and
            // must add nothing.
            uint8_t* p = &picture[(y * 10 + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0;
            p[3] = 200;
        }
    }
    // Against zeros each pixel contributes x * x + y * y: 4 * (4 + 9 + 16 + 25) + 4 * (1 + 4 + 9 +
    // 16) = 216 + 120 = 336.
    uint32_t expected = 0;
    for (uint32_t y = 1; y < 5; ++y)
        for (uint32_t x = 2; x < 6; ++x) expected += x * x + y * y;
    const auto zeros = filled_pixels(16, 0, 0, 0, 0);
    for (const KernelTable* table : tables()) {
        EXPECT_EQ(table->block_error(&picture[(1 * 10 + 2) * 4], 10, zeros.data(), 4, 4, 4), expected)
            << table->name;
        // Swapping the arguments also swaps the strides 10 and 4, which catches a kernel that
        // applies one stride to both blocks.
        EXPECT_EQ(table->block_error(zeros.data(), 4, &picture[(1 * 10 + 2) * 4], 10, 4, 4), expected)
            << table->name;
    }
}

struct DistanceCase {
    const char* name;
    CellVector2x2 a, b;
    uint32_t expected;
};

// The distance is the sum of the four squared luma differences plus four times each squared chroma
// difference. The largest case is therefore 4 * 65025 + 4 * 2 * 65025 = 780300. In the chroma
// case, differences of 3 and 2 give 4 * 9 + 4 * 4 = 52.
TEST(CellDistance, TwoByTwoTable) {
    const DistanceCase cases[] = {
        {"equal, spare bytes differ", {{1, 2, 3, 4}, 5, 6, {0, 0}}, {{1, 2, 3, 4}, 5, 6, {255, 255}}, 0},
        {"largest", {{0, 0, 0, 0}, 0, 0, {0, 0}}, {{255, 255, 255, 255}, 255, 255, {0, 0}}, 780300},
        {"luma only", {{10, 0, 0, 0}, 0, 0, {0, 0}}, {{0, 3, 0, 0}, 0, 0, {0, 0}}, 109},
        {"chroma counts four times", {{0, 0, 0, 0}, 10, 0, {0, 0}}, {{0, 0, 0, 0}, 7, 2, {0, 0}}, 36 + 16},
    };
    for (const DistanceCase& c : cases) {
        EXPECT_EQ(cell_distance2x2(c.a, c.b), c.expected) << c.name;
        // Distance must be symmetric, so every case is also run with its cells exchanged.
        EXPECT_EQ(cell_distance2x2(c.b, c.a), c.expected) << c.name;
    }
}

TEST(CellDistance, FourByFourSumsQuadrants) {
    CellVector4x4 zero{};
    CellVector4x4 full{};
    CellVector4x4 mixed{};
    for (int q = 0; q < 4; ++q) {
        full.quad[q] = CellVector2x2{{255, 255, 255, 255}, 255, 255, {0, 0}};
        // One luma value differs per quadrant, by 1, 2, 3 and 4, so a quadrant skipped or counted
        // twice changes the total of 30. The spare bytes of 77 must not count.
        mixed.quad[q] = CellVector2x2{{uint8_t(q + 1), 0, 0, 0}, 0, 0, {77, 77}};
    }
    // Four quadrants at the largest 2x2 distance: 4 * 780300 = 3121200, with no extra weighting or
    // averaging.
    EXPECT_EQ(cell_distance4x4(zero, full), 3121200u);
    EXPECT_EQ(cell_distance4x4(zero, mixed), 1u + 4u + 9u + 16u);
}

// Takes the vector by value, so it appends to its own copy; this lets a case in the table be
// written as one expression.
std::vector<uint8_t> with_last(std::vector<uint8_t> values, uint8_t last) {
    values.push_back(last);
    return values;
}

// Entries are flat with matching chroma, so the distance is 4 * (entry - value)^2. For value 40 in
// {90, 10, 30, 50, 30}, entries 30 and 50 are both 400 away and index 2 must win as the first of
// them. Lengths 1, 3, 4, 5, 17, 32 and 33 include odd sizes, where a kernel working on several
// entries at once has leftovers to handle.
TEST(NearestCell, FirstEntryAtLeastDistanceTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> entries;  // luma of flat entries with U = V = 128
        uint8_t value;
        uint32_t index;
        uint32_t distance;
    };
    const Case cases[] = {
        {"single entry", {50}, 60, 0, 400},
        {"exact match at entry 0", {7, 7, 7}, 7, 0, 0},
        {"equal distance either side", {90, 10, 30, 50, 30}, 40, 2, 400},
        {"exact match beats earlier near ones", {41, 39, 40, 40}, 40, 2, 0},
        {"last entry of 33", with_last(std::vector<uint8_t>(32, 0), 250), 255, 32, 4 * 5 * 5},
        {"first of 32 zeros", std::vector<uint8_t>(32, 0), 255, 0, 4 * 255 * 255},
        {"all equally far", std::vector<uint8_t>(17, 100), 0, 0, 4 * 100 * 100},
    };
    for (const KernelTable* table : tables()) {
        for (const Case& c : cases) {
            std::vector<CellVector2x2> book2;
            std::vector<CellVector4x4> book4;
            for (uint8_t luma : c.entries) {
                book2.push_back(CellVector2x2{{luma, luma, luma, luma}, 128, 128, {0, 0}});
                CellVector4x4 block{};
                // All four quadrants repeat the 2x2 entry, so the 4x4 search must choose the same
                // index at exactly four times the distance.
                for (auto& quad : block.quad) quad = book2.back();
                book4.push_back(block);
            }
            // The spare bytes are 9 here and 0 in the book, so counting them would spoil the
            // expected distances, including the exact matches at 0.
            const CellVector2x2 vector{{c.value, c.value, c.value, c.value}, 128, 128, {9, 9}};
            CellVector4x4 block{};
            for (auto& quad : block.quad) quad = vector;
            uint32_t distance = 0xDEAD;
            EXPECT_EQ(table->nearest_cell2x2(vector, book2.data(), uint32_t(book2.size()), &distance), c.index)
                << table->name << ": " << c.name;
            EXPECT_EQ(distance, c.distance) << table->name << ": " << c.name;
            // Reset between the calls so that a 4x4 search that never writes the distance cannot
            // pass on the 2x2 result; with an exact match both expected values are 0.
            distance = 0xDEAD;
            EXPECT_EQ(table->nearest_cell4x4(block, book4.data(), uint32_t(book4.size()), &distance), c.index)
                << table->name << ": " << c.name;
            EXPECT_EQ(distance, 4 * c.distance) << table->name << ": " << c.name;
        }
    }
}

// A codebook whose entry renderings are all one colour except those listed.
struct Entries2x2 {
    CodebookEntry2x2 entries[kCodebookSize];
    explicit Entries2x2(uint8_t grey) {
        // Clears the whole array first because set() writes only r, g and b; the fourth bytes
        // would otherwise be indeterminate.
        std::memset(entries, 0, sizeof(entries));
        for (auto& entry : entries) set(entry, grey, grey, grey);
    }
    static void set(CodebookEntry2x2& entry, uint8_t r, uint8_t g, uint8_t b) {
        for (int k = 0; k < 4; ++k) {
            entry.rendering[k * 4 + 0] = r;
            entry.rendering[k * 4 + 1] = g;
            entry.rendering[k * 4 + 2] = b;
        }
    }
};

// The overrides stand out from a book of black entries. Levels 127 and 129 are both one step from
// 128, so index 40 must beat 90 even though 90 is listed first. The search takes no count, so an
// override at 255 proves it reaches the end of the book.
TEST(NearestEntry2x2, TiesAndWinnersTable) {
    // The cell Y=128, U=V=128 renders as (128, 128, 128) in all four pixels.
    const CellVector2x2 grey_cell{{128, 128, 128, 128}, 128, 128, {0, 0}};
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint8_t>> overrides;  // entry index, grey level
        uint8_t expected;
    };
    const Case cases[] = {
        {"all entries equally far", {}, 0},
        {"exact match late", {{200, 128}}, 200},
        {"two exact matches: lowest wins", {{37, 128}, {12, 128}, {250, 128}}, 12},
        {"equal distance either side: lowest wins", {{90, 129}, {40, 127}}, 40},
        {"last entry is searched", {{255, 128}}, 255},
    };
    for (const Case& c : cases) {
        Entries2x2 book(0);
        for (const auto& [index, level] : c.overrides) Entries2x2::set(book.entries[index], level, level, level);
        EXPECT_EQ(nearest_entry2x2(grey_cell, book.entries), c.expected) << c.name;
    }
}

TEST(NearestEntry2x2, MatchesRenderedColourNotYuvBytes) {
    // Saturated blue comes back as (0, 0, 247): an entry rendered (0, 0, 247) must win
    // over one rendered (0, 0, 255).
    const Yuv blue = rgb_to_yuv(0, 0, 255);
    const CellVector2x2 cell{{blue.y, blue.y, blue.y, blue.y}, blue.u, blue.v, {0, 0}};
    // The grey filler is far from blue, leaving entries 3 and 9 as the only contenders. Comparing
    // with the original colour (0, 0, 255) would choose 3, so only a search that converts the cell
    // back to RGB returns 9.
    Entries2x2 book(128);
    Entries2x2::set(book.entries[3], 0, 0, 255);
    Entries2x2::set(book.entries[9], 0, 0, 247);
    EXPECT_EQ(nearest_entry2x2(cell, book.entries), 9);
}

TEST(Search, VectorAndCellSearchesTieToLowest) {
    // Entries 5 and 9 match exactly, entries 2 and 3 are equally far; count limits the search.
    std::vector<CodebookEntry4x4> book4(kCodebookSize);
    std::vector<CodebookEntry2x2> book2(kCodebookSize);
    auto paint4 = [&](int e, uint8_t level) {
        // A length of 3 sets r, g and b and leaves the fourth byte of the pixel untouched.
        for (int p = 0; p < 16; ++p) std::memset(&book4[e].rendering[p * 4], level, 3);
    };
    auto paint2 = [&](int e, uint8_t level) {
        for (int p = 0; p < 4; ++p) std::memset(&book2[e].rendering[p * 4], level, 3);
    };
    for (int e = 0; e < int(kCodebookSize); ++e) {
        paint4(e, 0);
        paint2(e, 0);
    }
    for (int e : {5, 9}) {
        paint4(e, 100);
        paint2(e, 100);
    }
    for (auto [e, level] : {std::pair{2, 99}, std::pair{3, 101}}) {
        paint4(e, uint8_t(level));
        paint2(e, uint8_t(level));
    }
    // One 8x8 block serves all three searches. The 4x4 and 2x2 searches read its top left corner,
    // which is why they too are given a stride of 8.
    const auto block = filled_pixels(64, 100, 100, 100, 0);
    struct Case {
        uint32_t count;
        uint8_t index;
        uint32_t error_per_pixel;
    };
    // A count of 6 just includes entry 5, while 5 stops before it and leaves 2 and 3 tied at 3 * 1
    // * 1 = 3 per pixel, so 2 wins. With a count of 2 only the black entries 0 and 1 remain, at 3
    // * 100 * 100 per pixel. Each search returns the total, so this figure is multiplied by 64, 16
    // or 4 pixels.
    const Case cases[] = {{256, 5, 0}, {6, 5, 0}, {5, 2, 3}, {3, 2, 3}, {2, 0, 3 * 10000}};
    for (const Case& c : cases) {
        // 0xEE is not the answer to any case, so a search that leaves the index unwritten fails.
        uint8_t index = 0xEE;
        EXPECT_EQ(scalar_search_vector8(block.data(), 8, book4.data(), c.count, &index), 64 * c.error_per_pixel)
            << "count " << c.count;
        EXPECT_EQ(index, c.index) << "count " << c.count;
        index = 0xEE;
        EXPECT_EQ(scalar_search_vector4(block.data(), 8, book4.data(), c.count, &index), 16 * c.error_per_pixel)
            << "count " << c.count;
        EXPECT_EQ(index, c.index) << "count " << c.count;
        index = 0xEE;
        EXPECT_EQ(scalar_search_cell2(block.data(), 8, book2.data(), c.count, &index), 4 * c.error_per_pixel)
            << "count " << c.count;
        EXPECT_EQ(index, c.index) << "count " << c.count;
    }
}

TEST(Search, Vector8ComparesAtDoubleSize) {
    // A 4x4 rendering with 16 distinct pixels; the 8x8 block is its exact double-size
    // drawing, so that entry must win with error 0 over an entry with the same
    // pixels transposed.
    std::vector<CodebookEntry4x4> book4(kCodebookSize);
    for (int p = 0; p < 16; ++p) {
        std::memset(&book4[0].rendering[p * 4], 0, 4);
        // Swaps row and column: pixel 1 (row 0, column 1) goes to position 4 (row 1, column 0).
        // Entry 1 thus holds the same values as entry 2, and a search that mixed up rows and
        // columns would choose it.
        const int transposed = (p % 4) * 4 + p / 4;
        book4[1].rendering[transposed * 4] = uint8_t(p * 10);
        book4[2].rendering[p * 4] = uint8_t(p * 10);
    }
    uint8_t block[64 * 4];
    upscale_cell4x4(book4[2].rendering, block);
    // Confirms the block really is the doubled drawing before the search relies on it: each source
    // pixel must fill a 2x2 square, so row 5, column 2 comes from pixel 2 * 4 + 1 = 9 and holds
    // 90.
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            ASSERT_EQ(block[(row * 8 + col) * 4], uint8_t(((row / 2) * 4 + col / 2) * 10));
    uint8_t index = 0;
    EXPECT_EQ(scalar_search_vector8(block, 8, book4.data(), 3, &index), 0u);
    EXPECT_EQ(index, 2);
}

}  // namespace

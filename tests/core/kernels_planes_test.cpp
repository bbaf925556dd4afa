// The plane-based searches of every kernel table against the plain searches
// they replace: the same error or distance and the same (lowest) index, on random
// codebooks of every length class and on edge cases: all entries equal, the best
// entry first or last with twins, the largest errors, cells at the picture's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "frame_test_support.h"

namespace {

using cqtest::Random;

std::vector<const KernelTable*> tables() {
    std::vector<const KernelTable*> out = {&scalar_kernels()};
    if (const KernelTable* t = sse2_kernels()) out.push_back(t);
    if (const KernelTable* t = avx2_kernels()) out.push_back(t);
    return out;
}

// kGraded: entries spread evenly from dark to light with a little noise, as trained
// codebooks are, so that the fast searches skip most blocks of slots.
enum class Fill { kRandom, kAllEqual, kBestFirst, kBestLast, kExtremes, kFewValues, kGraded };

struct PlaneCase {
    const char* name;
    uint32_t count;
    Fill fill;
};

class PlaneSearches : public ::testing::TestWithParam<PlaneCase> {};

void fill_entries(std::vector<CodebookEntry2x2>& entries, std::vector<CellVector2x2>& vectors, Fill fill,
                  Random& random) {
    const uint32_t count = static_cast<uint32_t>(entries.size());
    for (uint32_t e = 0; e < count; ++e) {
        uint8_t* r = entries[e].rendering;
        auto* v = reinterpret_cast<uint8_t*>(&vectors[e]);
        for (int i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(random.below(256));
        for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(random.below(256));
        switch (fill) {
            case Fill::kRandom: break;
            case Fill::kAllEqual:
                std::memset(r, 77, 16);
                std::memset(v, 77, 8);
                break;
            case Fill::kExtremes:
                std::memset(r, (e % 2) != 0 ? 255 : 0, 16);
                std::memset(v, (e % 2) != 0 ? 255 : 0, 8);
                break;
            case Fill::kFewValues:
                for (int i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(random.below(2) * 3);
                for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(random.below(2) * 3);
                break;
            case Fill::kGraded: {
                const uint32_t level = e * 255 / (count > 1 ? count - 1 : 1);
                for (int i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(std::min<uint32_t>(255, level + random.below(9)));
                for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(std::min<uint32_t>(255, level + random.below(9)));
                break;
            }
            case Fill::kBestFirst:
            case Fill::kBestLast: break;
        }
    }
}

TEST_P(PlaneSearches, SameResultAsThePlainSearch) {
    const PlaneCase c = GetParam();
    Random random(c.count * 131u + static_cast<uint32_t>(c.fill));
    for (uint32_t round = 0; round < 40; ++round) {
        std::vector<CodebookEntry2x2> entries(c.count);
        std::vector<CellVector2x2> vectors(c.count);
        fill_entries(entries, vectors, c.fill, random);

        // A picture 6 pixels wide whose cell sits at its right edge (x = 4), so a
        // read past the cell's two columns would leave the row.
        std::vector<uint8_t> picture(6 * 2 * 4);
        for (uint8_t& b : picture) b = static_cast<uint8_t>(random.below(256));
        if (c.fill == Fill::kExtremes) {
            for (size_t i = 0; i < picture.size(); ++i) picture[i] = (round % 2) != 0 ? 0 : 255;
        }
        uint8_t* cell = picture.data() + 4 * 4;
        CellVector2x2 query;
        auto* q = reinterpret_cast<uint8_t*>(&query);
        for (int i = 0; i < 8; ++i) q[i] = static_cast<uint8_t>(random.below(256));

        if (c.fill == Fill::kBestFirst || c.fill == Fill::kBestLast) {
            // Twins of the exact match at both ends and in the middle: the first wins.
            const uint32_t at = c.fill == Fill::kBestFirst ? 0 : c.count - 1;
            for (uint32_t e : {at, c.count / 2, c.count - 1}) {
                for (int k = 0; k < 4; ++k) std::memcpy(entries[e].rendering + k * 4, cell + (k >> 1) * 6 * 4 + (k & 1) * 4, 4);
                vectors[e] = query;
            }
        }
        // 4x4 entries made of the 2x2 vectors, rotated by one per quadrant, and a
        // query built the same way from the 2x2 query (twins included).
        std::vector<CellVector4x4> blocks(c.count);
        for (uint32_t e = 0; e < c.count; ++e) {
            for (uint32_t k = 0; k < 4; ++k) blocks[e].quad[k] = vectors[(e + k) % c.count];
        }
        CellVector4x4 block_query;
        for (uint32_t k = 0; k < 4; ++k) block_query.quad[k] = k == 0 ? query : blocks[c.count / 3].quad[k];
        // 4x4 renderings made of four 2x2 renderings each, and a 4x4 block at the
        // right edge of a picture 8 pixels wide; the twins cases copy the block in.
        std::vector<CodebookEntry4x4> large(c.count);
        for (uint32_t e = 0; e < c.count; ++e) {
            for (uint32_t k = 0; k < 16; ++k) {
                const CodebookEntry2x2& from = entries[(e + k / 4) % c.count];
                std::memcpy(large[e].rendering + k * 4, from.rendering + (k % 4) * 4, 4);
            }
        }
        std::vector<uint8_t> wide(8 * 4 * 4);
        for (uint8_t& b : wide) b = static_cast<uint8_t>(random.below(256));
        if (c.fill == Fill::kExtremes) {
            for (uint8_t& b : wide) b = (round % 2) != 0 ? 0 : 255;
        }
        const uint8_t* block = wide.data() + 4 * 4;
        if (c.fill == Fill::kBestFirst || c.fill == Fill::kBestLast) {
            const uint32_t at = c.fill == Fill::kBestFirst ? 0 : c.count - 1;
            for (uint32_t e : {at, c.count / 2, c.count - 1}) {
                for (uint32_t row = 0; row < 4; ++row) std::memcpy(large[e].rendering + row * 16, block + row * 8 * 4, 16);
            }
        }
        // An 8x8 block at the right edge of a picture 12 pixels wide; in the twins
        // cases it is the first twin's rendering drawn at double size.
        std::vector<uint8_t> wide8(12 * 8 * 4);
        for (uint8_t& b : wide8) b = static_cast<uint8_t>(random.below(256));
        if (c.fill == Fill::kExtremes) {
            for (uint8_t& b : wide8) b = (round % 2) != 0 ? 0 : 255;
        }
        uint8_t* block8 = wide8.data() + 4 * 4;
        if (c.fill == Fill::kBestFirst || c.fill == Fill::kBestLast) {
            uint8_t drawn[64 * 4];
            upscale_cell4x4(large[c.fill == Fill::kBestFirst ? 0 : c.count - 1].rendering, drawn);
            for (uint32_t row = 0; row < 8; ++row) std::memcpy(block8 + row * 12 * 4, drawn + row * 8 * 4, 32);
        }
        uint8_t expected_index8 = 0;
        const uint32_t expected_error8 = scalar_search_vector8(block8, 12, large.data(), c.count, &expected_index8);
        BlockPlanes large_planes;
        make_block_planes(large.data(), c.count, &large_planes);
        uint8_t expected_large_index = 0;
        const uint32_t expected_large_error =
            scalar_search_vector4(block, 8, large.data(), c.count, &expected_large_index);
        CellPlanes cell_planes;
        make_cell_planes(entries.data(), c.count, &cell_planes);
        VectorPlanes4x4 block_planes;
        make_vector_planes4x4(blocks.data(), c.count, &block_planes);
        uint32_t expected_block_distance = 0;
        const uint32_t expected_block =
            scalar_kernels().nearest_cell4x4(block_query, blocks.data(), c.count, &expected_block_distance);
        VectorPlanes2x2 vector_planes;
        make_vector_planes2x2(vectors.data(), c.count, &vector_planes);

        uint8_t expected_index = 0;
        const uint32_t expected_error =
            scalar_search_cell2(cell, 6, entries.data(), c.count, &expected_index);
        uint32_t expected_distance = 0;
        const uint32_t expected_entry =
            scalar_kernels().nearest_cell2x2(query, vectors.data(), c.count, &expected_distance);
        for (const KernelTable* table : tables()) {
            const std::string where = std::string(table->name) + " " + c.name + " round " + std::to_string(round);
            uint8_t index = 0xEE;
            EXPECT_EQ(table->search_cell2_planes(cell, 6, cell_planes, &index), expected_error) << where;
            EXPECT_EQ(index, expected_index) << where;
            uint32_t distance = 0xEEEEEEEEu;
            EXPECT_EQ(table->nearest_planes2x2(query, vector_planes, &distance), expected_entry) << where;
            EXPECT_EQ(distance, expected_distance) << where;
            uint32_t block_distance = 0xEEEEEEEEu;
            EXPECT_EQ(table->nearest_planes4x4(block_query, block_planes, &block_distance), expected_block) << where;
            EXPECT_EQ(block_distance, expected_block_distance) << where;
            uint8_t large_index = 0xEE;
            EXPECT_EQ(table->search_vector4_planes(block, 8, large_planes, &large_index), expected_large_error) << where;
            EXPECT_EQ(large_index, expected_large_index) << where;
            uint8_t index8 = 0xEE;
            EXPECT_EQ(table->search_vector8_planes(block8, 12, large_planes, &index8), expected_error8) << where;
            EXPECT_EQ(index8, expected_index8) << where;
        }
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codebooks, PlaneSearches,
    ::testing::Values(PlaneCase{"one", 1, Fill::kRandom}, PlaneCase{"seven", 7, Fill::kRandom},
                      PlaneCase{"eight", 8, Fill::kRandom}, PlaneCase{"thirteen", 13, Fill::kRandom},
                      PlaneCase{"full", 256, Fill::kRandom}, PlaneCase{"equal", 256, Fill::kAllEqual},
                      PlaneCase{"equal_odd", 37, Fill::kAllEqual}, PlaneCase{"first", 256, Fill::kBestFirst},
                      PlaneCase{"last", 256, Fill::kBestLast}, PlaneCase{"last_tail", 61, Fill::kBestLast},
                      PlaneCase{"extremes", 256, Fill::kExtremes}, PlaneCase{"few_values", 256, Fill::kFewValues},
                      PlaneCase{"few_values_tail", 203, Fill::kFewValues}, PlaneCase{"graded", 256, Fill::kGraded},
                      PlaneCase{"graded_tail", 77, Fill::kGraded}),
    [](const ::testing::TestParamInfo<PlaneCase>& param_info) { return std::string(param_info.param.name); });

CellVector2x2 flat_vector(uint8_t y, uint8_t chroma) { return CellVector2x2{{y, y, y, y}, chroma, chroma, {0, 0}}; }

// A tie between the entry found first and a lower entry in the next block whose
// key gap meets the skipping bound exactly. A trainer key sums the four luma
// values; with every luma value 10 away and equal chroma the distance is 400, the
// gap 40, and 40^2 == 4 * 400. The lower entry must still win, on either side.
TEST(PlaneSearchBound, TieExactlyAtTheBoundStillGoesToTheLowerEntry) {
    const CellVector2x2 query = flat_vector(100, 50);  // key 400
    for (bool lower_side : {true, false}) {
        std::vector<CellVector2x2> entries(16, flat_vector(10, 5));  // key 40, far below
        for (uint32_t e = 8; e < 15; ++e) entries[e] = flat_vector(250, 125);  // key 1000, far above
        if (lower_side) {
            // Blocks by key: [40 x7, 360 (entry 0)] [440 (entry 15), 1000 x7]; the
            // search starts in the upper block and finds entry 15 first.
            entries[0] = flat_vector(90, 50);
            entries[15] = flat_vector(110, 50);
        } else {
            // Blocks: [40 x6, 360 (entry 15), 400 (entry 7)] [440 (entry 0), 1000 x7];
            // it starts in the lower block. Entry 7 has the query's key but is far.
            entries[15] = flat_vector(90, 50);
            entries[0] = flat_vector(110, 50);
            entries[7] = CellVector2x2{{0, 0, 200, 200}, 50, 50, {0, 0}};
        }
        VectorPlanes2x2 planes;
        make_vector_planes2x2(entries.data(), 16, &planes);
        for (const KernelTable* table : tables()) {
            uint32_t distance = 0;
            EXPECT_EQ(table->nearest_planes2x2(query, planes, &distance), 0u) << table->name << " " << lower_side;
            EXPECT_EQ(distance, 400u) << table->name;
        }
    }
}

// The trainer planes order their slots by luma alone: chroma moves no entry.
TEST(PlaneLayout, TrainerKeysSumTheLumaValues) {
    std::vector<CellVector2x2> entries = {CellVector2x2{{10, 20, 30, 40}, 255, 255, {0, 0}},
                                          CellVector2x2{{50, 0, 0, 60}, 0, 0, {0, 0}}};
    VectorPlanes2x2 planes2;
    make_vector_planes2x2(entries.data(), 2, &planes2);
    EXPECT_EQ(planes2.order.entry[0], 0);
    EXPECT_EQ(planes2.order.key[0], 100);
    EXPECT_EQ(planes2.order.entry[1], 1);
    EXPECT_EQ(planes2.order.key[1], 110);
    CellVector4x4 block{};
    for (uint32_t q = 0; q < 4; ++q) block.quad[q] = CellVector2x2{{uint8_t(q), 1, 1, 1}, 200, uint8_t(100 + q), {7, 7}};
    VectorPlanes4x4 planes4;
    make_vector_planes4x4(&block, 1, &planes4);
    EXPECT_EQ(planes4.order.key[0], 0 + 1 + 2 + 3 + 4 * 3);
}

TEST(PlaneLayout, SlotsAreOrderedByKeyAndPaddedWithTheLastSlot) {
    std::vector<CellVector2x2> entries;
    for (int y : {200, 10, 90, 10, 250, 30, 120, 5, 60, 180, 0}) entries.push_back(flat_vector(uint8_t(y), 0));
    VectorPlanes2x2 planes;
    make_vector_planes2x2(entries.data(), static_cast<uint32_t>(entries.size()), &planes);
    EXPECT_EQ(planes.count, 11u);
    ASSERT_EQ(planes.order.slots, 16u);
    const uint8_t expected[16] = {10, 7, 1, 3, 5, 8, 2, 6, 9, 0, 4, 4, 4, 4, 4, 4};
    for (uint32_t s = 0; s < 16; ++s) {
        EXPECT_EQ(planes.order.entry[s], expected[s]) << s;
        EXPECT_EQ(planes.order.key[s], 4 * int32_t(entries[expected[s]].y[0])) << s;
        EXPECT_EQ(planes.pair[0][s], uint32_t(entries[expected[s]].y[0]) * 0x10001u) << s;
    }
    EXPECT_EQ(planes.order.key_low[0], 0);
    EXPECT_EQ(planes.order.key_high[0], 4 * 120);
    EXPECT_EQ(planes.order.key_low[1], 4 * 180);
    EXPECT_EQ(planes.order.key_high[1], 4 * 250);
    // Where a search for a key starts: the first block whose greatest key reaches it.
    for (const auto& [key, block] : std::vector<std::pair<int32_t, uint8_t>>{{0, 0}, {480, 0}, {481, 1}, {1000, 1}}) {
        EXPECT_EQ(planes.order.start_block[key], block) << "key " << key;
    }
}

TEST(PlaneLayout, PairsHoldTheRenderingAndTheDoubledChroma) {
    CodebookEntry2x2 entry{};
    for (int i = 0; i < 16; ++i) entry.rendering[i] = static_cast<uint8_t>(10 + i);
    CellPlanes planes;
    make_cell_planes(&entry, 1, &planes);
    EXPECT_EQ(planes.count, 1u);
    // R, G, B of the four pixels, the fourth bytes (13, 17, 21, 25) left out.
    const uint32_t values[12] = {10, 11, 12, 14, 15, 16, 18, 19, 20, 22, 23, 24};
    for (int p = 0; p < 6; ++p) EXPECT_EQ(planes.pair[p][0], values[2 * p] | (values[2 * p + 1] << 16)) << p;

    const CellVector2x2 v{{1, 2, 3, 4}, 200, 255, {9, 9}};
    VectorPlanes2x2 vp;
    make_vector_planes2x2(&v, 1, &vp);
    EXPECT_EQ(vp.pair[0][0], 1u | (2u << 16));
    EXPECT_EQ(vp.pair[1][0], 3u | (4u << 16));
    EXPECT_EQ(vp.pair[2][0], 400u | (510u << 16));

    CellVector4x4 block{};
    for (uint32_t q = 0; q < 4; ++q) block.quad[q] = CellVector2x2{{uint8_t(q), 2, 3, 4}, uint8_t(10 + q), 7, {1, 1}};
    VectorPlanes4x4 bp;
    make_vector_planes4x4(&block, 1, &bp);
    for (uint32_t q = 0; q < 4; ++q) {
        EXPECT_EQ(bp.pair[3 * q][0], q | (2u << 16)) << q;
        EXPECT_EQ(bp.pair[3 * q + 1][0], 3u | (4u << 16)) << q;
        EXPECT_EQ(bp.pair[3 * q + 2][0], (2 * (10u + q)) | (14u << 16)) << q;
    }
}

}  // namespace

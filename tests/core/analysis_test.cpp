#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/analysis.h"
#include "core/frontier.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/workspace.h"
#include "frame_test_support.h"
#include "tests/core/reference/reference.h"

namespace {

using cqtest::Picture;

// ---- macroblock positions ----

TEST(LocateMacroblocks, GroupsOfFourInRasterOrderOfSixteenBySixteenGroups) {
    RoqEncoder encoder;
    encoder.width = 32;
    encoder.height = 32;
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(locate_macroblocks(encoder, ws));
    const uint32_t expected[16][2] = {{0, 0},  {8, 0},  {0, 8},  {8, 8},  {16, 0},  {24, 0},  {16, 8},  {24, 8},
                                      {0, 16}, {8, 16}, {0, 24}, {8, 24}, {16, 16}, {24, 16}, {16, 24}, {24, 24}};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ws->macroblocks[i].x, expected[i][0]) << "macroblock " << i;
        EXPECT_EQ(ws->macroblocks[i].y, expected[i][1]) << "macroblock " << i;
    }
    workspace_release(ws);
}

// ---- candidate tables ----

struct TableCase {
    uint32_t counter;
    uint32_t enabled;
    uint32_t lowest_sub;  // lowest sub-typecode offered
};

class CandidateTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(CandidateTables, EnabledSetAndLexicographicSubdivisions) {
    const TableCase c = GetParam();
    RoqEncoder encoder;
    encoder.width = 16;
    encoder.height = 16;
    encoder.frames_since_key = c.counter;
    const std::vector<CandidateTable> tables = make_candidate_tables(encoder);
    ASSERT_EQ(tables.size(), 4u);
    for (const CandidateTable& t : tables) {
        uint32_t enabled = 0;
        for (const BlockCandidate& cand : t.candidates) enabled += cand.enabled != 0;
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(t.candidates[0].typecode, kRoqMotion);
        EXPECT_EQ(t.candidates[0].enabled != 0, c.counter >= 1);
        EXPECT_EQ(t.candidates[1].typecode, kRoqSkip);
        EXPECT_EQ(t.candidates[1].enabled != 0, c.counter >= 2);
        EXPECT_EQ(t.candidates[2].typecode, kRoqVector);
        EXPECT_NE(t.candidates[2].enabled, 0u);
        // Subdivisions: an odometer over lowest_sub..3, last sub-block fastest.
        uint32_t digits[4] = {c.lowest_sub, c.lowest_sub, c.lowest_sub, c.lowest_sub};
        const uint32_t subdivisions = c.enabled - 1 - (c.counter >= 1) - (c.counter >= 2);
        for (uint32_t i = 0; i < subdivisions; ++i) {
            const BlockCandidate& cand = t.candidates[3 + i];
            ASSERT_EQ(cand.typecode, kRoqSubdivide) << "entry " << 3 + i;
            ASSERT_NE(cand.enabled, 0u);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(cand.sub_typecode[k], digits[k]) << "entry " << 3 + i;
            for (int k = 3; k >= 0; --k) {
                if (++digits[k] <= 3) break;
                digits[k] = c.lowest_sub;
            }
        }
        for (uint32_t i = 3 + subdivisions; i < kCandidateCount; ++i) EXPECT_EQ(t.candidates[i].enabled, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(ByFrameCounter, CandidateTables,
                         ::testing::Values(TableCase{0, 17, 2}, TableCase{1, 83, 1}, TableCase{2, 259, 0},
                                           TableCase{37, 259, 0}));

// ---- motion search ----

// Records every reference block the motion search measures.
struct Probe {
    static inline std::vector<std::pair<int64_t, int64_t>> tried;
    static inline const uint8_t* reference = nullptr;
    static inline uint32_t width = 0;
    static uint32_t block_error(const uint8_t* a, uint32_t sa, const uint8_t* b, uint32_t sb, uint32_t w,
                                uint32_t h) {
        const int64_t offset = (b - reference) / 4;
        tried.emplace_back(offset % width, offset / width);
        // Never 0, which would end the search at once; on a flat picture every
        // position then ties with the start and none is taken.
        return 1 + scalar_kernels().block_error(a, sa, b, sb, w, h);
    }
    // Records the position and returns the true error.
    static uint32_t exact_block_error(const uint8_t* a, uint32_t sa, const uint8_t* b, uint32_t sb, uint32_t w,
                                      uint32_t h) {
        const int64_t offset = (b - reference) / 4;
        tried.emplace_back(offset % width, offset / width);
        return scalar_kernels().block_error(a, sa, b, sb, w, h);
    }
};

class MotionSearch : public ::testing::Test {
protected:
    void SetUp() override {
        probe_table_ = scalar_kernels();
        probe_table_.block_error = &Probe::block_error;
    }

    RoqEncoder encoder_for(Picture& previous) {
        RoqEncoder e;
        e.width = previous.width;
        e.height = previous.height;
        e.frames_since_key = 1;
        e.previous_reconstruction = previous.frame();
        return e;
    }
    KernelTable probe_table_{};
};

struct ProbeCase {
    uint32_t x, y, size;
    std::vector<std::pair<int64_t, int64_t>> expected;  // start, then step 4, 2, 1
};

// On a flat picture nothing beats the start, so every step probes around (x, y):
// the list shows the order of the directions and which ones lie inside the picture.
TEST_F(MotionSearch, ProbesOnlyInsideThePictureInDirectionOrder) {
    const std::vector<ProbeCase> cases = {
        {0, 0, 8, {{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {24, 24, 8, {{24, 24}, {24, 20}, {20, 20}, {20, 24}, {24, 22}, {22, 22}, {22, 24}, {24, 23}, {23, 23}, {23, 24}}},
        {28, 0, 4, {{28, 0}, {24, 0}, {24, 4}, {28, 4}, {26, 0}, {26, 2}, {28, 2}, {27, 0}, {27, 1}, {28, 1}}},
        {0, 28, 4, {{0, 28}, {0, 24}, {4, 28}, {4, 24}, {0, 26}, {2, 28}, {2, 26}, {0, 27}, {1, 28}, {1, 27}}},
        {16, 2, 8, {{16, 2}, {12, 2}, {12, 6}, {16, 6}, {20, 6}, {20, 2}, {16, 0}, {14, 0}, {14, 2}, {14, 4},
                    {16, 4}, {18, 4}, {18, 2}, {18, 0}, {16, 1}, {15, 1}, {15, 2}, {15, 3}, {16, 3}, {17, 3},
                    {17, 2}, {17, 1}}},
    };
    Picture flat(32, 32);
    flat.fill(90, 90, 90);
    RoqEncoder encoder = encoder_for(flat);
    Probe::reference = flat.pixels.data();
    Probe::width = 32;
    encoder.kernels = &probe_table_;
    for (const ProbeCase& c : cases) {
        Probe::tried.clear();
        int8_t dx = 99, dy = 99;
        const uint32_t error = search_motion(encoder, flat.frame(), c.x, c.y, c.size, &dx, &dy);
        EXPECT_EQ(error, 1u);
        EXPECT_EQ(dx, 0);
        EXPECT_EQ(dy, 0);
        EXPECT_EQ(Probe::tried, c.expected) << "block at (" << c.x << ", " << c.y << ") size " << c.size;
    }
}

// Fills a size x size block at (x, y) with a fixed texture.
void paint_pattern(Picture& p, uint32_t x, uint32_t y, uint32_t size, uint8_t bias) {
    for (uint32_t r = 0; r < size; ++r)
        for (uint32_t c = 0; c < size; ++c)
            p.set(x + c, y + r, static_cast<uint8_t>(20 + 29 * c + 7 * r + bias), static_cast<uint8_t>(200 - 17 * r),
                  static_cast<uint8_t>(40 + 13 * (r ^ c)));
}

// An exact match at the start ends the search: nothing can be strictly better.
// After a move to an exact match, the later steps probe nothing either.
TEST_F(MotionSearch, StopsAtTheFirstExactMatch) {
    Picture flat(32, 32);
    flat.fill(90, 90, 90);
    RoqEncoder encoder = encoder_for(flat);
    Probe::reference = flat.pixels.data();
    Probe::width = 32;
    probe_table_.block_error = &Probe::exact_block_error;
    encoder.kernels = &probe_table_;
    Probe::tried.clear();
    int8_t dx = 5, dy = 5;
    EXPECT_EQ(search_motion(encoder, flat.frame(), 8, 8, 8, &dx, &dy), 0u);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(Probe::tried, (std::vector<std::pair<int64_t, int64_t>>{{8, 8}}));

    // The block's copy lies 4 pixels up: the first direction of the first step.
    Picture current(32, 32), previous(32, 32);
    paint_pattern(current, 12, 12, 4, 0);
    paint_pattern(previous, 12, 8, 4, 0);
    encoder = encoder_for(previous);
    encoder.kernels = &probe_table_;
    Probe::reference = previous.pixels.data();
    Probe::tried.clear();
    EXPECT_EQ(search_motion(encoder, current.frame(), 12, 12, 4, &dx, &dy), 0u);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, -4);
    // The start and the eight step-4 positions, then nothing.
    EXPECT_EQ(Probe::tried.size(), 9u);
}

// Block at the left edge: the position 4 to its left, if it were measured, would
// read the end of the rows above, where an exact copy of the block sits.
TEST_F(MotionSearch, LeftEdgeNeverTriesAnOutsidePositionEvenIfItWouldMatch) {
    Picture current(32, 32), previous(32, 32);
    paint_pattern(current, 0, 8, 4, 0);
    // Rows 7..10, columns 28..31 followed by the next row's start: what a read of
    // (-4, 8) with stride 32 would see.
    paint_pattern(previous, 28, 7, 4, 0);
    // A true copy four pixels to the right: direction (+1, 0), later in the list.
    paint_pattern(previous, 4, 8, 4, 0);
    RoqEncoder encoder = encoder_for(previous);
    int8_t dx = 0, dy = 0;
    EXPECT_EQ(search_motion(encoder, current.frame(), 0, 8, 4, &dx, &dy), 0u);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, 0);
}

// Two exact copies at step-4 positions of directions i < j: the earlier direction wins.
TEST_F(MotionSearch, EqualErrorsGoToTheEarlierDirection) {
    const int32_t dirs[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) {
            Picture current(32, 32), previous(32, 32);
            paint_pattern(current, 12, 12, 4, 0);
            paint_pattern(previous, uint32_t(12 + 4 * dirs[i][0]), uint32_t(12 + 4 * dirs[i][1]), 4, 0);
            paint_pattern(previous, uint32_t(12 + 4 * dirs[j][0]), uint32_t(12 + 4 * dirs[j][1]), 4, 0);
            RoqEncoder encoder = encoder_for(previous);
            int8_t dx = 0, dy = 0;
            EXPECT_EQ(search_motion(encoder, current.frame(), 12, 12, 4, &dx, &dy), 0u);
            EXPECT_EQ(dx, 4 * dirs[i][0]) << "directions " << i << " and " << j;
            EXPECT_EQ(dy, 4 * dirs[i][1]) << "directions " << i << " and " << j;
        }
    }
}

// A nearly equal match somewhere else does not move the search off an exact start.
TEST_F(MotionSearch, StaticTexturedPictureStaysAtZero) {
    Picture p = cqtest::moving_picture(48, 48, 3);
    RoqEncoder encoder = encoder_for(p);
    for (uint32_t y = 0; y < 48; y += 4) {
        for (uint32_t x = 0; x < 48; x += 4) {
            for (uint32_t size : {4u, 8u}) {
                if (x + size > 48 || y + size > 48) continue;
                int8_t dx = 1, dy = 1;
                EXPECT_EQ(search_motion(encoder, p.frame(), x, y, size, &dx, &dy), 0u);
                EXPECT_EQ(dx, 0);
                EXPECT_EQ(dy, 0);
            }
        }
    }
}

// On a linear ramp the error grows with the distance from the true displacement, and
// only the true displacement has error 0; the three steps must reach it.
TEST_F(MotionSearch, FindsTheDisplacementOfAShiftedRamp) {
    const int32_t targets[][2] = {{3, -2}, {-5, 6}, {7, 7}, {-7, -7}, {0, 0}, {1, 0}, {-2, 5}, {6, -1}};
    Picture ramp(64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) ramp.set(x, y, uint8_t(3 * x), uint8_t(3 * y), 7);
    RoqEncoder encoder = encoder_for(ramp);
    for (const auto& t : targets) {
        for (uint32_t size : {4u, 8u}) {
            Picture current(64, 64);
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 64; ++x)
                    current.set(x, y, uint8_t(3 * (int32_t(x) + t[0])), uint8_t(3 * (int32_t(y) + t[1])), 7);
            int8_t dx = 0, dy = 0;
            EXPECT_EQ(search_motion(encoder, current.frame(), 24, 24, size, &dx, &dy), 0u);
            EXPECT_EQ(dx, t[0]) << "target (" << t[0] << ", " << t[1] << ") size " << size;
            EXPECT_EQ(dy, t[1]) << "target (" << t[0] << ", " << t[1] << ") size " << size;
        }
    }
}

// The macroblock search shares the 8x8 search's measurements with the sub-blocks;
// every block must still get what its own search finds. Pictures: the clip's
// moving picture against its previous frame (motion everywhere), noise against
// noise (paths that part), and a small picture where most offsets leave it.
TEST(MacroblockMotion, EqualsTheSearchOfEachBlock) {
    struct Pair {
        const char* name;
        Picture current, previous;
    };
    auto noise = [](uint32_t w, uint32_t h, uint32_t seed) {
        Picture p(w, h);
        cqtest::Random random(seed);
        for (uint8_t& byte : p.pixels) byte = static_cast<uint8_t>(random.below(256));
        return p;
    };
    std::vector<Pair> pairs;
    pairs.push_back({"moving 64x48", cqtest::moving_picture(64, 48, 5), cqtest::moving_picture(64, 48, 4)});
    pairs.push_back({"noise 48x32", noise(48, 32, 11), noise(48, 32, 12)});
    pairs.push_back({"noise 16x16", noise(16, 16, 13), noise(16, 16, 14)});
    for (const KernelTable* table : {&scalar_kernels(), sse2_kernels(), avx2_kernels()}) {
        if (table == nullptr) continue;
        for (Pair& pair : pairs) {
            RoqEncoder encoder;
            encoder.kernels = table;
            encoder.width = pair.current.width;
            encoder.height = pair.current.height;
            encoder.frames_since_key = 1;
            encoder.previous_reconstruction = pair.previous.frame();
            for (uint32_t y = 0; y < encoder.height; y += 8) {
                for (uint32_t x = 0; x < encoder.width; x += 8) {
                    MacroblockInfo info{};
                    info.x = x;
                    info.y = y;
                    search_macroblock_motion(encoder, pair.current.frame(), &info);
                    int8_t dx = 0, dy = 0;
                    const uint32_t error = search_motion(encoder, pair.current.frame(), x, y, 8, &dx, &dy);
                    const std::string where = std::string(pair.name) + " " + table->name + " at (" +
                                              std::to_string(x) + ", " + std::to_string(y) + ")";
                    EXPECT_EQ(info.motion_error, error) << where;
                    EXPECT_EQ(info.motion_dx, dx) << where;
                    EXPECT_EQ(info.motion_dy, dy) << where;
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint32_t sub_error = search_motion(encoder, pair.current.frame(), x + (k & 1u) * 4,
                                                                 y + (k >> 1) * 4, 4, &dx, &dy);
                        EXPECT_EQ(info.sub[k].motion_error, sub_error) << where << " sub-block " << k;
                        EXPECT_EQ(info.sub[k].motion_dx, dx) << where << " sub-block " << k;
                        EXPECT_EQ(info.sub[k].motion_dy, dy) << where << " sub-block " << k;
                    }
                }
            }
        }
    }
}

// ---- whole-frame measurements ----

void solid_rendering(uint8_t* rendering, uint32_t pixels, uint8_t r, uint8_t g, uint8_t b) {
    for (uint32_t i = 0; i < pixels; ++i) {
        rendering[i * 4] = r;
        rendering[i * 4 + 1] = g;
        rendering[i * 4 + 2] = b;
    }
}

// An encoder of the pictures' size at frames-since-key count 2, so that every coding is
// measured, with the two reconstructions it refers to.
RoqEncoder encoder_at_counter_two(Picture& previous, Picture& older) {
    RoqEncoder encoder;
    encoder.width = previous.width;
    encoder.height = previous.height;
    encoder.frames_since_key = 2;
    encoder.previous_reconstruction = previous.frame();
    encoder.older_reconstruction = older.frame();
    return encoder;
}

// Solid pictures make every error a known multiple of the per-pixel error.
TEST(AnalyseMacroblocks, MeasuresEveryCodingAgainstItsReference) {
    Picture current(16, 16), previous(16, 16), older(16, 16);
    current.fill(10, 20, 30);
    previous.fill(10, 22, 30);  // 4 per pixel
    older.fill(13, 20, 30);     // 9 per pixel
    const RoqEncoder encoder = encoder_at_counter_two(previous, older);
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    Codebooks& books = ws->codebooks;
    // 4x4: entry 1 is off by 1 per pixel, entry 2 would be exact but lies past the count.
    books.count4x4 = 2;
    solid_rendering(books.entries4x4[0].rendering, 16, 0, 0, 0);
    solid_rendering(books.entries4x4[1].rendering, 16, 10, 20, 31);
    solid_rendering(books.entries4x4[2].rendering, 16, 10, 20, 30);
    // 2x2: entries 1 and 2 are equally off by 2 per pixel (4): the lower index wins.
    books.count2x2 = 3;
    solid_rendering(books.entries2x2[0].rendering, 4, 200, 20, 30);
    solid_rendering(books.entries2x2[1].rendering, 4, 12, 20, 30);
    solid_rendering(books.entries2x2[2].rendering, 4, 10, 18, 30);
    ASSERT_TRUE(locate_macroblocks(encoder, ws));
    ASSERT_TRUE(analyse_macroblocks(encoder, current.frame(), ws));
    for (int m = 0; m < 4; ++m) {
        const MacroblockInfo& info = ws->macroblocks[m];
        EXPECT_EQ(info.skip_error, 9u * 64);
        EXPECT_EQ(info.motion_error, 4u * 64);
        EXPECT_EQ(info.motion_dx, 0);
        EXPECT_EQ(info.motion_dy, 0);
        EXPECT_EQ(info.vector_error, 64u);
        EXPECT_EQ(info.vector_index, 1);
        for (const SubblockInfo& sub : info.sub) {
            EXPECT_EQ(sub.skip_error, 9u * 16);
            EXPECT_EQ(sub.motion_error, 4u * 16);
            EXPECT_EQ(sub.vector_error, 16u);
            EXPECT_EQ(sub.vector_index, 1);
            EXPECT_EQ(sub.subdivide_error, 4u * 16);
            for (uint8_t c : sub.cell_index) EXPECT_EQ(c, 1);
        }
    }
    workspace_release(ws);
}

// Each quadrant and each 2x2 cell is measured at its own position.
TEST(AnalyseMacroblocks, SubblocksAndCellsInQuadrantOrder) {
    Picture current(16, 16);
    // Colour of pixel (x, y): its 2x2 cell's number within its 4x4 sub-block picks
    // the red value, the sub-block's number within the macroblock the green value.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t cell = ((y / 2) % 2) * 2 + (x / 2) % 2;
            const uint32_t quad = ((y / 4) % 2) * 2 + (x / 4) % 2;
            current.set(x, y, uint8_t(50 * cell), uint8_t(60 * quad), 0);
        }
    RoqEncoder encoder;
    encoder.width = 16;
    encoder.height = 16;
    encoder.frames_since_key = 0;
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    Codebooks& books = ws->codebooks;
    books.count2x2 = 4;
    for (uint8_t i = 0; i < 4; ++i) solid_rendering(books.entries2x2[i].rendering, 4, uint8_t(50 * i), 0, 0);
    books.count4x4 = 4;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t p = 0; p < 16; ++p) {
            const uint32_t cell = ((p / 4) / 2) * 2 + (p % 4) / 2;
            books.entries4x4[i].rendering[p * 4] = uint8_t(50 * cell);
            books.entries4x4[i].rendering[p * 4 + 1] = uint8_t(60 * i);
        }
    ASSERT_TRUE(locate_macroblocks(encoder, ws));
    ASSERT_TRUE(analyse_macroblocks(encoder, current.frame(), ws));
    for (int m = 0; m < 4; ++m) {
        for (int q = 0; q < 4; ++q) {
            const SubblockInfo& sub = ws->macroblocks[m].sub[q];
            EXPECT_EQ(sub.vector_index, q) << "macroblock " << m << " quadrant " << q;
            EXPECT_EQ(sub.vector_error, 0u);
            // Green differs from every 2x2 rendering by 60 * q.
            EXPECT_EQ(sub.subdivide_error, 16u * 3600 * q * q);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(sub.cell_index[c], c) << "quadrant " << q << " cell " << c;
        }
    }
    workspace_release(ws);
}

// A block with the same colours as the block measured before it takes that
// block's codebook matches; motion and skip are still measured at its own place.
uint32_t g_vector8_searches = 0;
uint32_t counting_vector8_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes, uint8_t* index) {
    ++g_vector8_searches;
    return scalar_kernels().search_vector8_planes(block, stride, planes, index);
}

// The measurements a macroblock and a sub-block both have.
template <class Info>
void expect_same_codings(const Info& a, const Info& b, const std::string& where) {
    EXPECT_EQ(a.skip_error, b.skip_error) << where;
    EXPECT_EQ(a.motion_error, b.motion_error) << where;
    EXPECT_EQ(a.motion_dx, b.motion_dx) << where;
    EXPECT_EQ(a.motion_dy, b.motion_dy) << where;
    EXPECT_EQ(a.vector_error, b.vector_error) << where;
    EXPECT_EQ(a.vector_index, b.vector_index) << where;
}

void expect_same_measurements(const MacroblockInfo& a, const MacroblockInfo& b, const std::string& where) {
    expect_same_codings(a, b, where);
    for (uint32_t k = 0; k < 4; ++k) {
        const SubblockInfo& p = a.sub[k];
        const SubblockInfo& q = b.sub[k];
        const std::string at = where + " sub-block " + std::to_string(k);
        expect_same_codings(p, q, at);
        EXPECT_EQ(p.subdivide_error, q.subdivide_error) << at;
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(p.cell_index[c], q.cell_index[c]) << at << " cell " << c;
    }
}

TEST(AnalyseFrame, BlocksWithTheColoursOfThePreviousOneTakeItsMatches) {
    cqtest::Random random(2024);
    // One random 8x8 tile everywhere; macroblock 1 (at 8, 0) differs from it in
    // fourth bytes only, macroblock 2 (at 0, 8) in one blue byte of its last pixel.
    Picture current(32, 32), previous(32, 32), older(32, 32);
    uint8_t tile[8][8][3];
    for (auto& row : tile)
        for (auto& pixel : row)
            for (uint8_t& channel : pixel) channel = static_cast<uint8_t>(random.below(256));
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) current.set(x, y, tile[y % 8][x % 8][0], tile[y % 8][x % 8][1], tile[y % 8][x % 8][2]);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 8; x < 16; ++x) current.at(x, y)[3] = static_cast<uint8_t>(1 + random.below(255));
    current.at(7, 15)[2] = static_cast<uint8_t>(current.at(7, 15)[2] ^ 1);
    for (Picture* p : {&previous, &older})
        for (uint8_t& byte : p->pixels) byte = static_cast<uint8_t>(random.below(256));

    RoqEncoder encoder = encoder_at_counter_two(previous, older);
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    Codebooks& books = ws->codebooks;
    books.count2x2 = 256;
    books.count4x4 = 256;
    for (auto& entry : books.entries2x2)
        for (uint8_t& byte : entry.rendering) byte = static_cast<uint8_t>(random.below(256));
    for (auto& entry : books.entries4x4)
        for (uint8_t& byte : entry.rendering) byte = static_cast<uint8_t>(random.below(256));

    KernelTable counting = scalar_kernels();
    counting.search_vector8_planes = counting_vector8_planes;
    encoder.kernels = &counting;
    g_vector8_searches = 0;
    ASSERT_TRUE(locate_macroblocks(encoder, ws));
    ASSERT_TRUE(analyse_frame(encoder, current.frame(), ws));
    // Searched: macroblock 0, macroblock 2 (one byte off) and macroblock 3 (which
    // follows it); the other 13 repeat the block before them.
    EXPECT_EQ(g_vector8_searches, 3u);
    for (uint32_t m = 0; m < 16; ++m) {
        MacroblockInfo alone{};
        alone.x = ws->macroblocks[m].x;
        alone.y = ws->macroblocks[m].y;
        ASSERT_TRUE(analyse_macroblock(&alone, encoder, current.frame(), *ws));
        expect_same_measurements(ws->macroblocks[m], alone, "macroblock " + std::to_string(m));
    }
    workspace_release(ws);
}

// ---- pricing ----

MacroblockInfo distinct_measurements() {
    MacroblockInfo info{};
    info.skip_error = 11;
    info.motion_error = 22;
    info.vector_error = 33;
    for (uint32_t k = 0; k < 4; ++k) {
        info.sub[k].skip_error = 1000 * (k + 1) + 1;
        info.sub[k].motion_error = 1000 * (k + 1) + 2;
        info.sub[k].vector_error = 1000 * (k + 1) + 3;
        info.sub[k].subdivide_error = 1000 * (k + 1) + 4;
    }
    return info;
}

struct PriceCase {
    uint32_t typecode;
    uint32_t sub[4];
    uint32_t typecodes, arg_bytes, bits, error;
};

class Pricing : public ::testing::TestWithParam<PriceCase> {};

TEST_P(Pricing, TypecodesBytesBitsAndError) {
    const PriceCase c = GetParam();
    CandidateTable table{};
    BlockCandidate& cand = table.candidates[5];
    cand.typecode = c.typecode;
    for (int k = 0; k < 4; ++k) cand.sub_typecode[k] = c.sub[k];
    cand.enabled = 1;
    // A disabled candidate keeps whatever it holds.
    table.candidates[6].typecode = kRoqVector;
    table.candidates[6].bits = 777;
    price_candidates(&table, distinct_measurements());
    EXPECT_EQ(cand.typecodes, c.typecodes);
    EXPECT_EQ(cand.arg_bytes, c.arg_bytes);
    EXPECT_EQ(cand.bits, c.bits);
    EXPECT_EQ(cand.error, c.error);
    EXPECT_EQ(table.candidates[6].bits, 777u);
    EXPECT_EQ(table.candidates[6].error, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Codings, Pricing,
    ::testing::Values(PriceCase{kRoqSkip, {}, 1, 0, 2, 11}, PriceCase{kRoqMotion, {}, 1, 1, 10, 22},
                      PriceCase{kRoqVector, {}, 1, 1, 10, 33},
                      PriceCase{kRoqSubdivide, {3, 1, 2, 0}, 5, 6, 58, 1004 + 2002 + 3003 + 4001},
                      PriceCase{kRoqSubdivide, {0, 0, 0, 0}, 5, 0, 10, 1001 + 2001 + 3001 + 4001},
                      PriceCase{kRoqSubdivide, {3, 3, 3, 3}, 5, 16, 138, 1004 + 2004 + 3004 + 4004},
                      PriceCase{kRoqSubdivide, {2, 0, 1, 3}, 5, 6, 58, 1003 + 2001 + 3002 + 4004},
                      PriceCase{kRoqSubdivide, {1, 2, 2, 1}, 5, 4, 42, 1002 + 2003 + 3003 + 4002}));

}  // namespace

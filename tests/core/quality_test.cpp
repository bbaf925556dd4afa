// The pieces of the quality levels: the search over every motion offset (or a
// window of them), the choice of the blocks to train on (and to train on again),
// the trainer with a plan (further passes, rounded centroids), the refits in RGB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis.h"
#include "core/codebooks.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/quality_policy.h"
#include "core/rgb_refit.h"
#include "core/roq_encoder.h"
#include "core/trainer.h"
#include "core/training_blocks.h"
#include "frame_test_support.h"
#include "roq/targets.h"
#include "tests/core/reference/reference.h"

namespace {

using cqtest::Picture;
using cqtest::Random;

// ---- motion over every offset ----

// The definition: (0, 0) and every offset in -7..7 within `radius` of the centre
// on each axis that keeps the block inside, measured with block_error; the least
// error wins, among equals (0, 0), then row by row.
uint32_t brute_force_motion(const Picture& frame, const Picture& previous, uint32_t x, uint32_t y, uint32_t size,
                            int32_t centre_x, int32_t centre_y, int32_t radius, int8_t* dx, int8_t* dy) {
    const KernelTable& kernels = scalar_kernels();
    uint32_t best = kernels.block_error(frame.at(x, y), frame.width, previous.at(x, y), frame.width, size, size);
    *dx = 0;
    *dy = 0;
    for (int32_t oy = -7; oy <= 7; ++oy) {
        for (int32_t ox = -7; ox <= 7; ++ox) {
            const int32_t px = int32_t(x) + ox;
            const int32_t py = int32_t(y) + oy;
            if (px < 0 || py < 0 || px + int32_t(size) > int32_t(frame.width) ||
                py + int32_t(size) > int32_t(frame.height)) {
                continue;
            }
            if (ox - centre_x < -radius || ox - centre_x > radius || oy - centre_y < -radius ||
                oy - centre_y > radius) {
                continue;
            }
            const uint32_t error =
                kernels.block_error(frame.at(x, y), frame.width, previous.at(uint32_t(px), uint32_t(py)), frame.width,
                                    size, size);
            if (error < best) {
                best = error;
                *dx = static_cast<int8_t>(ox);
                *dy = static_cast<int8_t>(oy);
            }
        }
    }
    return best;
}

struct MotionCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t values;  // pixel values drawn from 0 .. values - 1: few values make many ties
    int32_t centre_x = 0;
    int32_t centre_y = 0;
    int32_t radius = 7;
};

class FullMotionSearch : public ::testing::TestWithParam<MotionCase> {};

TEST_P(FullMotionSearch, FindsTheLeastErrorOfEveryOffsetWithTheTieRule) {
    const MotionCase c = GetParam();
    Picture frame(c.width, c.height), previous(c.width, c.height);
    Random random(c.width * 7919u + c.values);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        frame.pixels[i] = static_cast<uint8_t>(random.below(c.values) * (255 / (c.values > 1 ? c.values - 1 : 1)));
        previous.pixels[i] = static_cast<uint8_t>(random.below(c.values) * (255 / (c.values > 1 ? c.values - 1 : 1)));
    }
    // A patch of the previous picture moved into the current one, so that some
    // blocks have an exact match away from (0, 0).
    for (uint32_t y = 0; y + 3 < c.height && y < 20; ++y) {
        for (uint32_t x = 0; x + 5 < c.width && x < 20; ++x) std::memcpy(frame.at(x, y), previous.at(x + 5, y + 3), 4);
    }
    RoqEncoder encoder;
    ASSERT_TRUE(encoder_init(&encoder, EncoderParams{c.width, c.height, 1}));
    std::memcpy(encoder.previous_reconstruction.pixels, previous.pixels.data(), previous.pixels.size());
    const KernelTable* tables[] = {&scalar_kernels(), &fastest_kernels()};
    for (const KernelTable* table : tables) {
        encoder.kernels = table;
        for (uint32_t y = 0; y < c.height; y += 8) {
            for (uint32_t x = 0; x < c.width; x += 8) {
                MacroblockInfo info{};
                info.x = x;
                info.y = y;
                search_macroblock_motion_full(encoder, frame.frame(), &info, c.centre_x, c.centre_y, c.radius);
                const std::string where = std::string(table->name) + " block (" + std::to_string(x) + ", " +
                                          std::to_string(y) + ")";
                int8_t dx = 0, dy = 0;
                EXPECT_EQ(info.motion_error,
                          brute_force_motion(frame, previous, x, y, 8, c.centre_x, c.centre_y, c.radius, &dx, &dy))
                    << where;
                EXPECT_EQ(info.motion_dx, dx) << where;
                EXPECT_EQ(info.motion_dy, dy) << where;
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint32_t sx = x + (k & 1u) * 4, sy = y + (k >> 1) * 4;
                    EXPECT_EQ(info.sub[k].motion_error,
                              brute_force_motion(frame, previous, sx, sy, 4, c.centre_x, c.centre_y, c.radius, &dx, &dy))
                        << where << " sub-block " << k;
                    EXPECT_EQ(info.sub[k].motion_dx, dx) << where << " sub-block " << k;
                    EXPECT_EQ(info.sub[k].motion_dy, dy) << where << " sub-block " << k;
                }
            }
        }
    }
    encoder_release(&encoder);
}

INSTANTIATE_TEST_SUITE_P(Pictures, FullMotionSearch,
                         ::testing::Values(MotionCase{"smallest", 16, 16, 256}, MotionCase{"wide", 48, 32, 256},
                                           MotionCase{"two_values", 32, 32, 2}, MotionCase{"flat", 32, 16, 1},
                                           MotionCase{"window_near_no_motion", 48, 32, 256, 0, 0, 4},
                                           MotionCase{"window_away_from_no_motion", 48, 32, 256, 5, -3, 2},
                                           MotionCase{"window_of_one_offset", 32, 32, 4, -7, 7, 0}),
                         [](const ::testing::TestParamInfo<MotionCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// ---- the blocks to train on ----

// A 32x16 picture: two 16x16 groups, 8 macroblocks, 32 4x4 blocks (8 across).
struct ChoiceFixture {
    static constexpr uint32_t kWidth = 32, kHeight = 16;
    MacroblockInfo macroblocks[8]{};
    // The 4x4 block at (bx, by) of the picture, as the macroblock table holds it.
    SubblockInfo& block(uint32_t bx, uint32_t by) {
        const uint32_t group = bx / 4;
        return macroblocks[group * 4 + ((by / 2) & 1u) * 2 + ((bx / 2) & 1u)].sub[(by & 1u) * 2 + (bx & 1u)];
    }
    void set_all(uint32_t motion, uint32_t skip) {
        for (MacroblockInfo& m : macroblocks) {
            for (SubblockInfo& s : m.sub) {
                s.motion_error = motion;
                s.skip_error = skip;
            }
        }
    }
    // The blocks choose_training_blocks picks, in its order.
    std::vector<uint32_t> training_blocks(uint32_t frames_since_key, uint32_t limit, uint32_t minimum) const {
        std::vector<uint32_t> chosen(kWidth * kHeight / 16, 0xFFFF);
        chosen.resize(choose_training_blocks(macroblocks, kWidth, kHeight, frames_since_key, limit, minimum, chosen.data()));
        return chosen;
    }
};

TEST(TrainingBlocks, BlocksWhoseBestCopyErrsAboveTheLimitInRasterOrder) {
    struct Case {
        const char* name;
        uint32_t frames_since_key;
        std::vector<uint32_t> expected;  // raster indices (8 blocks a row)
    };
    // Errors set per block: (1, 0) motion 500 skip 10; (6, 0) motion 101 skip 300; (3, 2)
    // motion 100 (not above the limit); (7, 3) motion 900 skip 800; (0, 3) motion
    // 40 skip 700. Every other block 0.
    const Case cases[] = {
        {"key_frame_trains_on_every_block", 0, {}},
        {"first_after_a_key_frame_knows_only_motion", 1, {1, 6, 31}},
        {"later_frames_take_the_better_copy", 2, {6, 31}},
    };
    for (const Case& c : cases) {
        ChoiceFixture f;
        f.set_all(0, 0);
        f.block(1, 0) = SubblockInfo{10, 500, 0, 0, {}, 0, 0, 0};
        f.block(6, 0) = SubblockInfo{300, 101, 0, 0, {}, 0, 0, 0};
        f.block(3, 2).motion_error = 100;
        f.block(7, 3) = SubblockInfo{800, 900, 0, 0, {}, 0, 0, 0};
        f.block(0, 3) = SubblockInfo{700, 40, 0, 0, {}, 0, 0, 0};
        std::vector<uint32_t> expected = c.expected;
        if (expected.empty()) {
            for (uint32_t b = 0; b < 32; ++b) expected.push_back(b);
        }
        EXPECT_EQ(f.training_blocks(c.frames_since_key, 100, 0), expected) << c.name;
    }
}

TEST(TrainingBlocks, EveryBlockWhenNoneIsBadOrWithoutALimit) {
    ChoiceFixture f;
    f.set_all(50, 50);
    std::vector<uint32_t> chosen(32, 0xFFFF);
    for (const uint32_t limit : {100u, 0u}) {
        ASSERT_EQ(choose_training_blocks(f.macroblocks, 32, 16, 5, limit, 0, chosen.data()), 32u) << limit;
        for (uint32_t b = 0; b < 32; ++b) EXPECT_EQ(chosen[b], b) << limit;
    }
}

TEST(TrainingBlocks, AMinimumLowersTheLimitToTheWorstBlocksTiesIncluded) {
    struct Case {
        const char* name;
        uint32_t minimum;
        std::vector<uint32_t> expected;  // raster indices (8 blocks a row)
    };
    // Best copy errors (skip worse than motion): block 2 errs by 500, 9 by 101 (the
    // two above the limit of 100), 12 and 20 by 80, 25 by 60, 30 by 5; the others by 0.
    const Case cases[] = {
        {"no_minimum", 0, {2, 9}},
        {"minimum_met_above_the_limit", 2, {2, 9}},
        {"ties_at_the_lowered_limit_come_together", 3, {2, 9, 12, 20}},
        {"exactly_the_minimum", 5, {2, 9, 12, 20, 25}},
        {"fewer_err_at_all_than_the_minimum", 20, {2, 9, 12, 20, 25, 30}},
    };
    for (const Case& c : cases) {
        ChoiceFixture f;
        f.set_all(0, 1000);
        for (const auto& [block, error] : {std::pair{2u, 500u}, {9u, 101u}, {12u, 80u}, {20u, 80u}, {25u, 60u}, {30u, 5u}}) {
            f.block(block % 8, block / 8).motion_error = error;
        }
        EXPECT_EQ(f.training_blocks(4, 100, c.minimum), c.expected) << c.name;
    }
}

// ---- the trainer with a plan ----

TEST(PlannedTraining, RoundedCentroidsAndTheirHalvesGoUp) {
    RoqEncoder encoder;
    ASSERT_TRUE(encoder_init(&encoder, EncoderParams{16, 16, 1}));
    // One entry: the mean of two vectors, whose values differ by 1 or 3, so that
    // every mean ends in a half: rounded it goes up, truncated down.
    std::vector<CellVector2x2> vectors(2);
    const uint8_t values[2][6] = {{0, 10, 200, 7, 128, 3}, {1, 11, 201, 8, 129, 6}};
    for (uint32_t i = 0; i < 2; ++i) {
        std::memcpy(vectors[i].y, values[i], 4);
        vectors[i].u = values[i][4];
        vectors[i].v = values[i][5];
    }
    struct Case {
        TrainingPlan plan;
        uint8_t expected[6];
    };
    const Case cases[] = {{TrainingPlan{1, 0, false}, {0, 10, 200, 7, 128, 4}},
                          {TrainingPlan{1, 0, true}, {1, 11, 201, 8, 129, 5}},
                          {TrainingPlan{1, 3, true}, {1, 11, 201, 8, 129, 5}}};
    for (const Case& c : cases) {
        CellVector2x2* trained = nullptr;
        ASSERT_TRUE(train_codebook_planned(encoder, vectors.data(), 2, 1, c.plan, &trained));
        const uint8_t got[6] = {trained[0].y[0], trained[0].y[1], trained[0].y[2],
                                trained[0].y[3], trained[0].u,    trained[0].v};
        EXPECT_EQ(std::memcmp(got, c.expected, 6), 0)
            << "rounded " << c.plan.rounded << ", final passes " << c.plan.final_passes << ": " << int(got[0]) << " "
            << int(got[5]);
        core_free(trained);
    }
    encoder_release(&encoder);
}

// Final passes over the whole codebook never leave it worse than the split levels
// did, and a plan of one pass per level without them is the plain trainer.
TEST(PlannedTraining, FinalPassesLowerTheDistortionAndNoPlanIsThePlainTrainer) {
    RoqEncoder encoder;
    ASSERT_TRUE(encoder_init(&encoder, EncoderParams{64, 64, 1}));
    Random random(99);
    std::vector<CellVector2x2> vectors(3000);
    for (CellVector2x2& v : vectors) {
        const uint8_t base = static_cast<uint8_t>(random.below(200));
        for (uint8_t& y : v.y) y = static_cast<uint8_t>(base + random.below(50));
        v.u = static_cast<uint8_t>(100 + random.below(60));
        v.v = static_cast<uint8_t>(90 + random.below(80));
    }
    auto distortion = [&](const CellVector2x2* book) {
        uint64_t sum = 0;
        for (const CellVector2x2& v : vectors) {
            uint32_t d = 0;
            scalar_kernels().nearest_cell2x2(v, book, 64, &d);
            sum += d;
        }
        return sum;
    };
    CellVector2x2* plain = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(train_codebook(encoder, vectors.data(), 3000, 64, &plain, &size));
    CellVector2x2* same = nullptr;
    ASSERT_TRUE(train_codebook_planned(encoder, vectors.data(), 3000, 64, TrainingPlan{1, 0, false}, &same));
    CellVector2x2* refined = nullptr;
    ASSERT_TRUE(train_codebook_planned(encoder, vectors.data(), 3000, 64, TrainingPlan{1, 6, true}, &refined));
    for (uint32_t e = 0; e < 64; ++e) {
        EXPECT_EQ(std::memcmp(plain[e].y, same[e].y, 6), 0) << "entry " << e;
    }
    EXPECT_LT(distortion(refined), distortion(plain));
    core_free(plain);
    core_free(same);
    core_free(refined);
    encoder_release(&encoder);
}

}  // namespace

// ---- the players' payload limit ----

// A 512x512 key frame of noise with a budget far above the limit: level 0 writes a
// quad-VQ payload beyond 65528 bytes, a level above 0 stays within it; a picture
// wider than 512 keeps its budget.
TEST(PlayerLimit, LevelsKeepTheQuadVqPayloadWithinTheLimitOnPicturesPlayersShow) {
    // Every budget loses budget / 2048 bytes (rounded down), then the limit applies.
    EXPECT_EQ(quality_byte_budget(512, 512, 200000), 65536u);
    EXPECT_EQ(quality_byte_budget(512, 512, 30000), 29986u);
    EXPECT_EQ(quality_byte_budget(512, 512, 2047), 2047u);
    EXPECT_EQ(quality_byte_budget(512, 512, 2048), 2047u);
    EXPECT_EQ(quality_byte_budget(528, 256, 200000), 199903u);
    EXPECT_EQ(quality_byte_budget(256, 528, 200000), 199903u);
    // A target's own limit applies at every size instead: 131,064 lets a 512x512
    // frame take more than 65,536 bytes, 65,528 caps a 528x256 one.
    EXPECT_EQ(quality_byte_budget(512, 512, 200000, 131064), 131072u);
    EXPECT_EQ(quality_byte_budget(512, 512, 100000, 131064), 99952u);
    EXPECT_EQ(quality_byte_budget(528, 256, 200000, 65528), 65536u);

    constexpr uint32_t side = 512;
    Picture noise(side, side);
    Random random(5);
    for (uint8_t& byte : noise.pixels) byte = static_cast<uint8_t>(random.next() >> 24);
    struct Stream {
        std::vector<uint8_t> bytes;
        static int write(void* context, const uint8_t* data, size_t length) {
            auto* s = static_cast<Stream*>(context);
            s->bytes.assign(data, data + length);
            return 1;
        }
    };
    EncoderCallbacks callbacks;
    callbacks.write_stream = &Stream::write;
    uint32_t payload[2] = {0, 0};
    for (uint32_t quality : {0u, 1u}) {
        RoqEncoder encoder;
        EncoderParams params{side, side, 1};
        params.quality = quality;
        params.threads = 0;
        ASSERT_TRUE(encoder_init(&encoder, params));
        encoder.byte_budget = 200000;
        Stream stream;
        ASSERT_TRUE(encode_frame(&encoder, noise.frame(), callbacks, &stream));
        encoder_release(&encoder);
        const std::vector<testsupport::Chunk> chunks =
            testsupport::walk_chunk_run(stream.bytes.data(), stream.bytes.size()).chunks;
        ASSERT_FALSE(chunks.empty());
        ASSERT_EQ(chunks.back().id, kChunkQuadVq);
        payload[quality] = uint32_t(chunks.back().payload.size());
    }
    EXPECT_GT(payload[0], target_rules(Target::q3).payload_limit);
    EXPECT_LE(payload[1], target_rules(Target::q3).payload_limit);
}

// ---- 2x2 entries refitted in RGB ----

// Saturated blue comes back darker from its own YUV values (the blue factor): the
// refit moves the entry to values that render nearer to the pixels. A grey entry
// that renders its cells exactly stays, and entries without cells keep their
// values.
TEST(RefitInRgb, MovesEntriesTowardsTheirCellsPixels) {
    Picture picture(16, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            if (x < 4) {
                picture.set(x, y, 0, 0, 255);
            } else {
                picture.set(x, y, 128, 128, 128);
            }
        }
    }
    std::vector<CellVector2x2> book(kCodebookSize);
    for (uint32_t e = 0; e < kCodebookSize; ++e) {
        book[e] = CellVector2x2{{uint8_t(e), uint8_t(e), uint8_t(e), uint8_t(e)}, 250, 10, {0, 0}};
    }
    const Yuv blue = rgb_to_yuv(0, 0, 255);
    book[0] = CellVector2x2{{blue.y, blue.y, blue.y, blue.y}, blue.u, blue.v, {0, 0}};
    book[1] = CellVector2x2{{128, 128, 128, 128}, 128, 128, {0, 0}};
    const std::vector<CellVector2x2> before = book;
    auto error_of = [](const CellVector2x2& entry, uint8_t r, uint8_t g, uint8_t b) {
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const Rgb rgb = yuv_to_rgb(entry.y[k], entry.u, entry.v);
            sum += uint32_t((rgb.r - r) * (rgb.r - r) + (rgb.g - g) * (rgb.g - g) + (rgb.b - b) * (rgb.b - b));
        }
        return sum;
    };
    const uint32_t blocks[] = {0, 1, 2, 3};  // every block of the 16x4 picture
    ASSERT_TRUE(refit_cells_in_rgb(scalar_kernels(), picture.frame(), blocks, 4, book.data()));
    EXPECT_GT(error_of(before[0], 0, 0, 255), 0u);
    EXPECT_LT(error_of(book[0], 0, 0, 255), error_of(before[0], 0, 0, 255));
    EXPECT_EQ(std::memcmp(&book[1], &before[1], 6), 0);
    for (uint32_t e = 2; e < kCodebookSize; ++e) EXPECT_EQ(std::memcmp(&book[e], &before[e], 6), 0) << "entry " << e;
}

// Level 1's motion: every offset within 4 of no motion, or the three-step search's
// result where that is strictly better; level 2's: every offset.
TEST(LevelMotion, WindowNearNoMotionOrTheThreeStepResult) {
    constexpr uint32_t w = 64, h = 48;
    Picture previous(w, h), frame(w, h);
    Random random(77);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t base = static_cast<uint8_t>((x * 7 + y * 3) % 200);
            previous.set(x, y, base, static_cast<uint8_t>(base / 2 + random.below(30)), static_cast<uint8_t>(255 - base));
        }
    }
    // The picture moved by (-6, 5): beyond the window, within the three-step search's reach.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t sx = x >= 6 ? x - 6 : x;
            const uint32_t sy = y + 5 < h ? y + 5 : y;
            std::memcpy(frame.at(x, y), previous.at(sx, sy), 4);
        }
    }
    for (const uint32_t level : {1u, 2u}) {
        RoqEncoder encoder;
        EncoderParams params{w, h, 1};
        params.quality = level;
        ASSERT_TRUE(encoder_init(&encoder, params));
        std::memcpy(encoder.previous_reconstruction.pixels, previous.pixels.data(), previous.pixels.size());
        encoder.frames_since_key = 1;
        uint32_t stepped_better = 0;
        for (uint32_t y = 0; y < h; y += 8) {
            for (uint32_t x = 0; x < w; x += 8) {
                MacroblockInfo info{};
                info.x = x;
                info.y = y;
                measure_copies(&info, encoder, frame.frame());
                int8_t dx = 0, dy = 0;
                const uint32_t radius = level == 1 ? 4 : 7;
                uint32_t expected = brute_force_motion(frame, previous, x, y, 8, 0, 0, int32_t(radius), &dx, &dy);
                if (level == 1) {
                    int8_t sdx = 0, sdy = 0;
                    const uint32_t stepped = search_motion(encoder, frame.frame(), x, y, 8, &sdx, &sdy);
                    if (stepped < expected) {
                        expected = stepped;
                        dx = sdx;
                        dy = sdy;
                        ++stepped_better;
                    }
                }
                const std::string where = "level " + std::to_string(level) + " block (" + std::to_string(x) + ", " +
                                          std::to_string(y) + ")";
                EXPECT_EQ(info.motion_error, expected) << where;
                EXPECT_EQ(info.motion_dx, dx) << where;
                EXPECT_EQ(info.motion_dy, dy) << where;
            }
        }
        if (level == 1) {
            EXPECT_GT(stepped_better, 0u) << "the fixture must move some blocks beyond the window";
        }
        encoder_release(&encoder);
    }
}

// ---- the second training and the 4x4 refit ----

namespace {

// A record whose 2x2 entry e is grey e, tinted by the entry's parity, and whose
// 4x4 entry e draws 2x2 entries e, e + 1, e + 2, e + 3 (wrapping).
CodebookRecord grey_record() {
    CodebookRecord record{};
    for (uint32_t e = 0; e < kCodebookSize; ++e) {
        uint8_t* cell = record.bytes + 6 * size_t(e);
        for (uint32_t k = 0; k < 4; ++k) cell[k] = uint8_t(e);
        cell[4] = uint8_t(e % 2 == 0 ? 120 : 136);
        cell[5] = 128;
        for (uint32_t q = 0; q < 4; ++q) record.bytes[kRecord4x4Offset + 4 * size_t(e) + q] = uint8_t(e + q);
    }
    return record;
}

// The RGB error of a 4x4 block against its nearest rendered 4x4 entry, by definition.
uint32_t nearest_entry_error(const Picture& picture, uint32_t block, const Codebooks& books) {
    const uint32_t across = picture.width / 4;
    const uint8_t* pixels = picture.at(block % across * 4, block / across * 4);
    uint32_t best = UINT32_MAX;
    for (uint32_t e = 0; e < kCodebookSize; ++e) {
        const uint32_t error = scalar_kernels().block_error(pixels, picture.width, books.entries4x4[e].rendering, 4, 4, 4);
        if (error < best) best = error;
    }
    return best;
}

// A picture of noise with flat grey blocks and blocks of four grey quadrants in it,
// which some 4x4 entries draw well.
Picture mixed_picture(uint32_t width, uint32_t height, uint32_t seed) {
    Picture picture(width, height);
    Random random(seed);
    for (uint8_t& byte : picture.pixels) byte = static_cast<uint8_t>(random.next() >> 24);
    for (uint32_t by = 0; by < height / 4; ++by) {
        for (uint32_t bx = 0; bx < width / 4; ++bx) {
            const uint32_t kind = random.below(3);
            if (kind == 0) continue;
            const uint32_t base = random.below(250);
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t q = (y / 2) * 2 + x / 2;
                    const auto v = static_cast<uint8_t>(kind == 1 ? base : base + q);
                    picture.set(bx * 4 + x, by * 4 + y, v, v, v);
                }
            }
        }
    }
    return picture;
}

}  // namespace

// The definition: a block is chosen when its best copy errs by more than percent /
// 100 times its nearest 4x4 entry; a key frame takes every block. The same
// choice with one thread and with three, with the scalar and the fastest kernels.
TEST(RetrainingBlocks, BlocksWhoseCopyErrsMoreThanTheirNearestEntryScaled) {
    constexpr uint32_t w = 64, h = 32;
    const Picture picture = mixed_picture(w, h, 41);
    Codebooks books{};
    load_codebook_record(grey_record(), &books);
    // Copy errors spread over the range of the entries' errors.
    std::vector<MacroblockInfo> macroblocks(w / 8 * (h / 8));
    Random random(17);
    for (MacroblockInfo& m : macroblocks) {
        for (SubblockInfo& sub : m.sub) {
            sub.motion_error = random.below(400000);
            sub.skip_error = random.below(400000);
        }
    }
    const uint32_t block_count = w * h / 16;
    Picture copy = picture;
    for (const uint32_t frames_since_key : {0u, 1u, 5u}) {
        for (const uint32_t percent : {70u, 100u, 300u}) {
            std::vector<uint32_t> expected;
            for (uint32_t b = 0; b < block_count; ++b) {
                const uint64_t copy_error = best_copy_error(macroblocks.data(), w, frames_since_key, b);
                if (frames_since_key == 0 || copy_error * 100 > uint64_t(nearest_entry_error(picture, b, books)) * percent) {
                    expected.push_back(b);
                }
            }
            if (frames_since_key != 0) {
                ASSERT_GT(expected.size(), 0u) << "the fixture must choose some blocks";
                ASSERT_LT(expected.size(), block_count) << "the fixture must leave some blocks";
            }
            for (const KernelLevel level : {KernelLevel::scalar, KernelLevel::best}) {
                const KernelTable* table = &kernels_for(level);
                for (const uint32_t threads : {1u, 3u}) {
                    RoqEncoder encoder;
                    EncoderParams params{w, h, 1};
                    params.threads = threads;
                    params.quality = 2;
                    params.kernels = level;
                    ASSERT_TRUE(encoder_init(&encoder, params));
                    encoder.frames_since_key = frames_since_key;
                    std::vector<uint32_t> chosen(block_count, 0xFFFFFFFFu);
                    uint32_t count = 0;
                    ASSERT_TRUE(choose_retraining_blocks(encoder, macroblocks.data(), copy.frame(), books, percent,
                                                         chosen.data(), &count));
                    chosen.resize(count);
                    EXPECT_EQ(chosen, expected) << table->name << ", " << threads << " threads, frame "
                                                << frames_since_key << ", " << percent << "%";
                    encoder_release(&encoder);
                }
            }
        }
    }
}

// Two blocks whose quadrants are the renderings of 2x2 entries 10, 20, 30 and 40,
// and a book whose 4x4 entries all draw 2x2 entry 200: entry 0 takes both blocks
// and its quadrants move to 10, 20, 30, 40; entries without members stay.
TEST(RefitBlocksInRgb, QuadrantsTakeTheEntriesThatDrawTheirMembers) {
    CodebookRecord record = grey_record();
    for (uint32_t i = 0; i < 4 * kCodebookSize; ++i) record.bytes[kRecord4x4Offset + i] = 200;
    Codebooks books{};
    load_codebook_record(record, &books);
    Picture picture(8, 4);
    const uint8_t quadrant_entries[4] = {10, 20, 30, 40};
    for (uint32_t block = 0; block < 2; ++block) {
        for (uint32_t q = 0; q < 4; ++q) {
            const uint8_t* rendering = books.entries2x2[quadrant_entries[q]].rendering;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t x = block * 4 + (q & 1u) * 2 + (k & 1u);
                const uint32_t y = (q >> 1) * 2 + (k >> 1);
                picture.set(x, y, rendering[k * 4], rendering[k * 4 + 1], rendering[k * 4 + 2]);
            }
        }
    }
    RoqEncoder encoder;
    ASSERT_TRUE(encoder_init(&encoder, EncoderParams{16, 16, 1}));
    const uint32_t blocks[] = {0, 1};
    const CodebookRecord before = record;
    ASSERT_TRUE(refit_blocks_in_rgb(encoder, picture.frame(), blocks, 2, &record));
    for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(record.bytes[kRecord4x4Offset + q], quadrant_entries[q]) << q;
    EXPECT_EQ(std::memcmp(record.bytes, before.bytes, kRecord4x4Offset), 0) << "the 2x2 entries stay";
    EXPECT_EQ(std::memcmp(record.bytes + kRecord4x4Offset + 4, before.bytes + kRecord4x4Offset + 4,
                          4 * (kCodebookSize - 1)),
              0)
        << "entries without members stay";
    encoder_release(&encoder);
}

// On noise with flat parts, the refit never raises the blocks' error against their
// nearest 4x4 entries, and here lowers it; one thread and three agree.
TEST(RefitBlocksInRgb, LowersTheBlocksErrorTheSameOnEveryThreadCount) {
    constexpr uint32_t w = 64, h = 64;
    const Picture picture = mixed_picture(w, h, 7);
    Picture copy = picture;
    const CodebookRecord start = grey_record();
    std::vector<uint32_t> blocks;
    for (uint32_t b = 0; b < w * h / 16; b += 2) blocks.push_back(b);  // every other block
    auto total_error = [&](const CodebookRecord& record) {
        Codebooks books{};
        load_codebook_record(record, &books);
        uint64_t sum = 0;
        for (const uint32_t b : blocks) sum += nearest_entry_error(picture, b, books);
        return sum;
    };
    std::vector<CodebookRecord> results;
    for (const uint32_t threads : {1u, 3u}) {
        RoqEncoder encoder;
        EncoderParams params{w, h, 1};
        params.threads = threads;
        ASSERT_TRUE(encoder_init(&encoder, params));
        CodebookRecord record = start;
        ASSERT_TRUE(refit_blocks_in_rgb(encoder, copy.frame(), blocks.data(), uint32_t(blocks.size()), &record));
        results.push_back(record);
        encoder_release(&encoder);
    }
    EXPECT_LT(total_error(results[0]), total_error(start));
    EXPECT_EQ(std::memcmp(results[0].bytes, results[1].bytes, sizeof(results[0].bytes)), 0);
}

// What level 2 is for: a textured, grainy picture panning by 3 pixels a frame, coded to a
// budget that binds, comes out nearer to the pictures than level 0 codes it, in
// no more bytes.
TEST(LevelTwo, NearerPicturesInNoMoreBytesThanLevelZero) {
    constexpr uint32_t w = 96, h = 64, frames = 6;
    Picture scene(w + 3 * frames, h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < scene.width; ++x) {
            const auto r = static_cast<uint8_t>(128 + 100 * ((x * 13 + y * 7) % 37) / 37 - 50);
            const auto g = static_cast<uint8_t>((x * x / 7 + y * 3) % 256);
            const auto b = static_cast<uint8_t>(((x / 6 + y / 5) % 2) * 140 + 40);
            scene.set(x, y, r, g, b);
        }
    }
    struct Stream {
        size_t bytes = 0;
        static int write(void* context, const uint8_t*, size_t length) {
            static_cast<Stream*>(context)->bytes += length;
            return 1;
        }
    };
    EncoderCallbacks callbacks;
    callbacks.write_stream = &Stream::write;
    size_t bytes[3] = {};
    uint64_t error[3] = {};
    for (const uint32_t level : {0u, 2u}) {
        RoqEncoder encoder;
        EncoderParams params{w, h, 1};
        params.quality = level;
        ASSERT_TRUE(encoder_init(&encoder, params));
        Stream stream;
        size_t budgets = 0;
        for (uint32_t f = 0; f < frames; ++f) {
            Picture picture(w, h);
            for (uint32_t y = 0; y < h; ++y) std::memcpy(picture.at(0, y), scene.at(3 * f, y), size_t(w) * 4);
            // Grain of its own on every picture, so that no copy is exact.
            Random grain(f + 1);
            for (uint8_t& byte : picture.pixels) {
                byte = static_cast<uint8_t>(std::min(255u, std::max(8u, uint32_t(byte)) - 8 + grain.below(17)));
            }
            encoder.byte_budget = f == 0 ? 2500 : 500;
            const size_t before = stream.bytes;
            ASSERT_TRUE(encode_frame(&encoder, picture.frame(), callbacks, &stream)) << level << " " << f;
            EXPECT_LE(stream.bytes - before, size_t(encoder.byte_budget)) << "level " << level << " frame " << f;
            budgets += encoder.byte_budget;
            error[level] += scalar_kernels().block_error(picture.pixels.data(), w, encoder.previous_reconstruction.pixels, w, w, h);
        }
        bytes[level] = stream.bytes;
        encoder_release(&encoder);
        // The budgets bind: level 0 leaves less than 5% of them.
        if (level == 0) {
            EXPECT_GT(stream.bytes * 20, budgets * 19);
        }
    }
    EXPECT_LE(bytes[2], bytes[0]);
    EXPECT_LT(error[2], error[0]);
}

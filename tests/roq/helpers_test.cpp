// Pacing of a source clip onto 30 frames a second, and PSNR.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "roq/pacing.h"
#include "roq/psnr.h"

namespace {

TEST(Pacing, SourcePictureOfEachOutputFrame) {
    struct Case {
        uint32_t num, den;
        std::vector<uint64_t> first_sources;  // for output frames 0, 1, 2, ...
    };
    const Case cases[] = {
        {30, 1, {0, 1, 2, 3, 4, 5, 6}},
        {60, 2, {0, 1, 2, 3, 4, 5, 6}},           // 30 a second, written another way
        {15, 1, {0, 0, 1, 1, 2, 2, 3}},           // each picture twice
        {60, 1, {0, 2, 4, 6, 8, 10, 12}},         // every second picture
        {25, 1, {0, 0, 1, 2, 3, 4, 5}},           // 25/30: picture 1 starts at 0.04 s, after frame 1 (0.033 s)
        {24000, 1001, {0, 0, 1, 2, 3, 3, 4}},     // 23.976: pictures start every 41.7 ms
        {30000, 1001, {0, 0, 1, 2, 3, 4, 5}},     // 29.97: picture 1 starts at 33.37 ms, after frame 1
    };
    for (const Case& c : cases) {
        for (size_t k = 0; k < c.first_sources.size(); ++k) {
            EXPECT_EQ(paced_source_frame(k, c.num, c.den), c.first_sources[k]) << c.num << "/" << c.den << " frame " << k;
        }
    }
    // Exact at the boundary: at 25 a second picture 5 starts at 0.2 s, exactly frame 6.
    EXPECT_EQ(paced_source_frame(6, 25, 1), 5u);
    // No overflow with the largest terms.
    EXPECT_EQ(paced_source_frame(0xFFFFFFFFull, 0xFFFFFFFFu, 1), 0xFFFFFFFFull * 0xFFFFFFFFull / 30);
    EXPECT_EQ(paced_source_frame(5, 0, 1), 0u);
    EXPECT_EQ(paced_source_frame(5, 30, 0), 0u);
}

TEST(Pacing, FrameCountCoversTheSource) {
    EXPECT_EQ(paced_frame_count(90, 30, 1), 90u);
    EXPECT_EQ(paced_frame_count(90, 60, 2), 90u);
    EXPECT_EQ(paced_frame_count(10, 15, 1), 20u);
    EXPECT_EQ(paced_frame_count(11, 60, 1), 6u);      // 5.5 rounded up
    EXPECT_EQ(paced_frame_count(25, 25, 1), 30u);
    EXPECT_EQ(paced_frame_count(26, 25, 1), 32u);     // 31.2 rounded up
    EXPECT_EQ(paced_frame_count(24, 24000, 1001), 31u);  // 30.03 rounded up
    EXPECT_EQ(paced_frame_count(0, 25, 1), 0u);
    EXPECT_EQ(paced_frame_count(0xFFFFFFFFull, 1, 1), 0xFFFFFFFFull * 30);
    EXPECT_EQ(paced_frame_count(0xFFFFFFFFull, 1, 0xFFFFFFFFu), UINT64_MAX);
    // Every output frame's source lies in the clip, and the last one is shown.
    for (const auto& [num, den] : std::vector<std::pair<uint32_t, uint32_t>>{{25, 1}, {24000, 1001}, {60, 1}, {7, 3}}) {
        for (uint64_t frames : {1ull, 2ull, 17ull, 250ull}) {
            const uint64_t count = paced_frame_count(frames, num, den);
            ASSERT_GT(count, 0u);
            EXPECT_LT(paced_source_frame(count - 1, num, den), frames) << num << "/" << den << " " << frames;
            if (num <= 30 * den) {
                EXPECT_EQ(paced_source_frame(count - 1, num, den), frames - 1);
            }
        }
    }
}

TEST(Psnr, SumOfSquaresOverRedGreenBlueOnly) {
    const std::vector<uint8_t> a = {10, 20, 30, 0, 255, 255, 255, 17};
    const std::vector<uint8_t> b = {13, 16, 30, 99, 250, 255, 255, 200};
    EXPECT_EQ(rgba_sse(a.data(), b.data(), 2), 9u + 16u + 25u);
    EXPECT_EQ(rgba_sse(a.data(), a.data(), 2), 0u);
}

TEST(Psnr, DecibelsOfKnownErrors) {
    // One pixel, one channel off by 255: mse 255^2 / 3, PSNR 10 log10(3).
    EXPECT_NEAR(psnr_db(255u * 255u, 1), 10.0 * std::log10(3.0), 1e-9);
    // Every channel of every pixel off by 1: mse 1, PSNR 48.13 dB.
    EXPECT_NEAR(psnr_db(3 * 100, 100), 20.0 * std::log10(255.0), 1e-9);
    EXPECT_EQ(psnr_db(0, 100), kPsnrIdentical);
    EXPECT_EQ(psnr_db(5, 0), kPsnrIdentical);
    // Tiny errors over huge pictures stay at the cap.
    EXPECT_EQ(psnr_db(1, 1ull << 40), kPsnrIdentical);
}

}  // namespace

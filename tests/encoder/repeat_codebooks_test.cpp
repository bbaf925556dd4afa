// A picture shown twice to keep the clip's pace costs no training: the frame that
// repeats it takes the codebooks of the frame before, also after a key frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/roq_encoder.h"
#include "core/trainer_detail.h"
#include "encoder/encode_clip.h"
#include "encoder/paced_pictures.h"
#include "encoder/run_outputs.h"

namespace {

constexpr uint32_t kW = 32;
constexpr uint32_t kH = 32;
constexpr uint32_t kPictures = 72;  // 3 s at 24 a second: 90 frames at 30

// Pictures of their own each (a gradient moved by the picture's index), at 24 a second.
struct ClipAt24 {
    uint32_t next = 0;
};

StreamRead next_picture(void* context, uint8_t* rgba, int64_t* pts, PictureError* /*error*/) {
    auto* clip = static_cast<ClipAt24*>(context);
    if (clip->next == kPictures) return StreamRead::end;
    const uint32_t p = clip->next;
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* px = rgba + (size_t(y) * kW + x) * 4;
            px[0] = uint8_t(x * 7 + p * 3);
            px[1] = uint8_t(y * 5 + p * 11);
            px[2] = uint8_t((x ^ y) * 4 + p);
            px[3] = 0;
        }
    }
    *pts = clip->next++;
    return StreamRead::picture;
}

uint32_t g_passes = 0;  // the trainer's assignment passes so far
void count_pass(uint32_t /*k*/) { ++g_passes; }

// Passes of the trainer spent on each frame.
struct FrameLog {
    std::vector<uint32_t> passes;
    uint32_t passes_before = 0;
};

bool note_frame(void* context, const RoqEncoder& /*encoder*/, const uint8_t* /*picture*/, uint32_t /*done*/,
                uint32_t /*total*/) {
    auto* log = static_cast<FrameLog*>(context);
    log->passes.push_back(g_passes - log->passes_before);
    log->passes_before = g_passes;
    return false;
}

class RepeatCodebooks : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        g_passes = 0;
        set_assign_pass_observer(count_pass);
    }
    void TearDown() override { set_assign_pass_observer(nullptr); }
};

TEST_P(RepeatCodebooks, EveryRepeatedFrameTakesTheCodebooksBeforeIt) {
    ClipAt24 clip;
    PacingRule rule;
    rule.mode = PacingMode::constant_rate;
    rule.rate_num = 24;
    PacedPictures paced;
    ASSERT_TRUE(paced_pictures_init(&paced, PictureStream{&clip, next_picture}, rule, kW, kH));

    RoqEncoder encoder;
    EncoderParams params;
    params.width = kW;
    params.height = kH;
    params.quality = GetParam();
    ASSERT_TRUE(encoder_init(&encoder, params));

    RunFiles files;
    const std::string roq = ::testing::TempDir() + "repeat_codebooks_" + std::to_string(::getpid()) + ".RoQ";
    ASSERT_TRUE(safe_output_create(&files.roq, roq));
    files.cache.regenerate = true;
    files.cache.do_not_store = true;
    files.encoder = &encoder;
    files.is_repeat = paced_is_repeat;
    files.repeat_context = &paced;

    ClipPlan plan;
    plan.width = kW;
    plan.height = kH;
    plan.frame_count = 90;
    plan.key_budget = 4000;
    plan.motion_budget = 2000;
    plan.key_frame_interval = 30;
    FrameLog log;
    ClipLoopHooks hooks;
    hooks.context = &log;
    hooks.after_frame = note_frame;
    std::vector<uint8_t> picture(size_t(kW) * kH * 4);
    const ClipResult result = encode_clip(&encoder, ClipPictures{&paced, paced_read, paced_is_repeat}, plan,
                                          picture.data(), run_file_callbacks(), &files, hooks);
    encoder_release(&encoder);
    safe_output_discard(&files.roq);
    ASSERT_EQ(result.status, ClipStatus::complete);
    ASSERT_EQ(log.passes.size(), 90u);

    // Frame k shows picture floor(k * 24 / 30): frames 1, 6, 11, ... repeat the one
    // before them, and every key frame (0, 30, 60) is followed by one such.
    uint32_t repeats = 0;
    for (uint32_t k = 0; k < 90; ++k) {
        const bool repeat = k != 0 && k * 4 / 5 == (k - 1) * 4 / 5;
        repeats += repeat;
        if (repeat) {
            EXPECT_EQ(log.passes[k], 0u) << "frame " << k << " repeats the picture before it but trained";
        } else {
            EXPECT_GT(log.passes[k], 0u) << "frame " << k << " shows a new picture without training";
        }
    }
    EXPECT_EQ(repeats, 18u);
}

INSTANTIATE_TEST_SUITE_P(Levels, RepeatCodebooks, ::testing::Values(0u, 1u, 2u));

}  // namespace

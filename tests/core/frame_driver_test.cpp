#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "core/analysis.h"
#include "core/bitstream.h"
#include "core/codebooks.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/workspace.h"
#include "frame_test_support.h"
#include "tests/core/reference/reference.h"

namespace {

using cqtest::Picture;
using Bytes = std::vector<uint8_t>;

struct Sink {
    std::vector<Bytes> calls;
    static int write(void* context, const uint8_t* bytes, size_t length) {
        static_cast<Sink*>(context)->calls.emplace_back(bytes, bytes + length);
        return 1;
    }
};

EncoderCallbacks callbacks_for_sink() {
    EncoderCallbacks callbacks;
    callbacks.write_stream = &Sink::write;
    return callbacks;
}

std::vector<Picture> clip(uint32_t width, uint32_t height, uint32_t frames) {
    std::vector<Picture> out;
    for (uint32_t i = 0; i < frames; ++i) out.push_back(cqtest::moving_picture(width, height, i));
    return out;
}

// A second encoder in the same state, with reconstructions of its own.
RoqEncoder clone(const RoqEncoder& e) {
    RoqEncoder c = e;
    const size_t bytes = size_t(e.width) * e.height * 4;
    c.previous_reconstruction.pixels = static_cast<uint8_t*>(core_alloc(bytes));
    c.older_reconstruction.pixels = static_cast<uint8_t*>(core_alloc(bytes));
    std::memcpy(c.previous_reconstruction.pixels, e.previous_reconstruction.pixels, bytes);
    std::memcpy(c.older_reconstruction.pixels, e.older_reconstruction.pixels, bytes);
    return c;
}

// ---- allocation failures ----

int g_countdown = 0;
bool g_triggered = false;
bool fail_nth_allocation(size_t) {
    if (g_countdown > 0 && --g_countdown == 0) {
        g_triggered = true;
        return true;
    }
    return false;
}

// (frame index, quality level)
class FailedFrame : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

// The frame at the index fails at its first, second, third ... allocation in turn,
// at each quality level: nothing is written, the encoder keeps its counter and
// both pictures, and the stream that follows is the one written when no failure
// happened.
TEST_P(FailedFrame, LeavesTheEncoderAsItWas) {
    const uint32_t failing = std::get<0>(GetParam());
    EncoderParams params{32, 32, 1};
    params.quality = std::get<1>(GetParam());
    const uint32_t w = 32, h = 32;
    std::vector<Picture> frames = clip(w, h, failing + 2);
    const EncoderCallbacks callbacks = callbacks_for_sink();
    const uint32_t budget = 700;

    Sink reference;
    RoqEncoder ref;
    ASSERT_TRUE(encoder_init(&ref, params));
    for (Picture& f : frames) {
        ref.byte_budget = budget;
        ASSERT_TRUE(encode_frame(&ref, f.frame(), callbacks, &reference));
    }
    encoder_release(&ref);

    uint32_t failures = 0;
    for (int k = 1;; ++k) {
        Sink sink;
        RoqEncoder e;
        ASSERT_TRUE(encoder_init(&e, params));
        for (uint32_t i = 0; i < failing; ++i) {
            e.byte_budget = budget;
            ASSERT_TRUE(encode_frame(&e, frames[i].frame(), callbacks, &sink));
        }
        const RgbaFrame previous = e.previous_reconstruction;
        const RgbaFrame older = e.older_reconstruction;
        const Bytes previous_pixels(previous.pixels, previous.pixels + size_t(w) * h * 4);
        const Bytes older_pixels(older.pixels, older.pixels + size_t(w) * h * 4);
        const size_t writes = sink.calls.size();

        g_countdown = k;
        g_triggered = false;
        set_core_alloc_failure_hook(&fail_nth_allocation);
        e.byte_budget = budget;
        const bool ok = encode_frame(&e, frames[failing].frame(), callbacks, &sink);
        set_core_alloc_failure_hook(nullptr);
        if (!g_triggered) {
            // Past the last allocation of the frame: the call went through.
            EXPECT_TRUE(ok);
            encoder_release(&e);
            break;
        }
        ++failures;
        EXPECT_FALSE(ok) << "allocation " << k;
        EXPECT_EQ(sink.calls.size(), writes) << "allocation " << k;
        EXPECT_EQ(e.frames_since_key, failing) << "allocation " << k;
        EXPECT_EQ(e.previous_reconstruction.pixels, previous.pixels);
        EXPECT_EQ(e.older_reconstruction.pixels, older.pixels);
        EXPECT_EQ(std::memcmp(previous.pixels, previous_pixels.data(), previous_pixels.size()), 0);
        EXPECT_EQ(std::memcmp(older.pixels, older_pixels.data(), older_pixels.size()), 0);

        for (uint32_t i = failing; i < failing + 2; ++i) {
            e.byte_budget = budget;
            ASSERT_TRUE(encode_frame(&e, frames[i].frame(), callbacks, &sink));
            ASSERT_EQ(sink.calls.size(), size_t(i) + 1);
            EXPECT_EQ(sink.calls[i], reference.calls[i]) << "frame " << i << " after failing allocation " << k;
        }
        encoder_release(&e);
    }
    // workspace, macroblocks, frontiers, cell vectors, training, choices,
    // order, output and reconstruction: every one of them can fail.
    EXPECT_GE(failures, 9u);
}

INSTANTIATE_TEST_SUITE_P(FrameIndex, FailedFrame,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u), ::testing::Values(0u, 1u, 2u)));

TEST(EncodeFrame, RefusesAPictureOfAnotherSize) {
    RoqEncoder e;
    ASSERT_TRUE(encoder_init(&e, EncoderParams{32, 32, 1}));
    Sink sink;
    Picture small(16, 32);
    Picture none(32, 32);
    RgbaFrame missing = none.frame();
    missing.pixels = nullptr;
    EXPECT_FALSE(encode_frame(&e, small.frame(), callbacks_for_sink(), &sink));
    EXPECT_FALSE(encode_frame(&e, missing, callbacks_for_sink(), &sink));
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(e.frames_since_key, 0u);
    encoder_release(&e);
}

// ---- whole clips ----

struct ClipCase {
    const char* name;
    uint32_t key_budget;
    uint32_t budget;
};

class Clip : public ::testing::TestWithParam<ClipCase> {};

// For every frame of a clip with a key frame in the middle:
// - the driver writes exactly what the stages produce when run one after another,
//   and as many bytes as the selection measured;
// - the frame fits its budget whenever its cheapest codings do, and is otherwise
//   as small as they make it;
// - the pictures are handed on without copying;
// - a player shown the stream draws every reconstruction, and the frames-since-key count
//   rules which codings appear.
TEST_P(Clip, EveryFrameIsExactAndPlayable) {
    const ClipCase c = GetParam();
    const uint32_t w = 64, h = 48, n = 8, key = 4;
    std::vector<Picture> frames = clip(w, h, n);
    const EncoderCallbacks callbacks = callbacks_for_sink();
    RoqEncoder e;
    ASSERT_TRUE(encoder_init(&e, EncoderParams{w, h, 1}));
    Sink sink;
    cqtest::TestPlayer player(w, h);
    for (uint32_t i = 0; i < n; ++i) {
        if (i == key) encoder_start_key_frame(&e);
        const uint32_t counter = e.frames_since_key;
        e.byte_budget = counter == 0 ? c.key_budget : c.budget;

        // The stages by hand on a copy of the encoder.
        RoqEncoder staged = clone(e);
        FrameWorkspace* ws = workspace_create();
        ASSERT_NE(ws, nullptr);
        Sink staged_sink;
        const uint32_t count = w * h / 64;
        std::vector<CandidateTable> tables = make_candidate_tables(staged);
        ASSERT_TRUE(locate_macroblocks(staged, ws));
        ASSERT_TRUE(fetch_codebooks(staged, ws, frames[i].frame(), callbacks, &staged_sink));
        ASSERT_TRUE(analyse_macroblocks(staged, frames[i].frame(), ws));
        for (uint32_t m = 0; m < count; ++m) {
            price_candidates(&tables[m], ws->macroblocks[m]);
            ASSERT_TRUE(prune_candidates(&tables[m]));
        }
        ASSERT_TRUE(select_codings(tables.data(), ws->macroblocks, ws->codebooks, ws, count, e.byte_budget));
        ASSERT_TRUE(write_frame(staged, ws, w, h, count, callbacks, &staged_sink));
        const uint32_t predicted = ws->output_size;
        workspace_release(ws);
        encoder_release(&staged);

        // The cheapest the frame can be, from the same state.
        RoqEncoder cheap = clone(e);
        cheap.byte_budget = 0;
        Sink cheap_sink;
        ASSERT_TRUE(encode_frame(&cheap, frames[i].frame(), callbacks, &cheap_sink));
        const size_t cheapest = cheap_sink.calls.at(0).size();
        encoder_release(&cheap);

        const RgbaFrame previous_before = e.previous_reconstruction;
        ASSERT_TRUE(encode_frame(&e, frames[i].frame(), callbacks, &sink));
        ASSERT_EQ(sink.calls.size(), size_t(i) + 1);
        const Bytes& out = sink.calls[i];
        EXPECT_EQ(out, staged_sink.calls.at(0)) << "frame " << i;
        EXPECT_EQ(out.size(), predicted) << "frame " << i;
        if (cheapest <= e.byte_budget) {
            EXPECT_LE(out.size(), e.byte_budget) << "frame " << i;
        } else {
            EXPECT_EQ(out.size(), cheapest) << "frame " << i;
        }
        EXPECT_EQ(e.older_reconstruction.pixels, previous_before.pixels) << "frame " << i;
        EXPECT_EQ(e.frames_since_key, counter + 1);

        const std::vector<Picture> shown = player.play(out.data(), out.size());
        ASSERT_EQ(shown.size(), 1u);
        size_t at = 0;
        EXPECT_TRUE(cqtest::same_rgb(shown[0].pixels.data(), e.previous_reconstruction.pixels, size_t(w) * h, &at))
            << "frame " << i << ": first difference at pixel " << at;

        const std::vector<testsupport::Chunk> chunks = testsupport::walk_chunk_run(out.data(), out.size()).chunks;
        ASSERT_FALSE(chunks.empty());
        const testsupport::Chunk& vq = chunks.back();
        ASSERT_EQ(vq.id, kChunkQuadVq);
        const cqtest::TypecodeCensus census = cqtest::census(vq.payload.data(), vq.payload.size(), w, h);
        for (int level = 0; level < 2; ++level) {
            if (counter < 2) {
                EXPECT_EQ(census.counts[level][kRoqSkip], 0u) << "frame " << i;
            }
            if (counter < 1) {
                EXPECT_EQ(census.counts[level][kRoqMotion], 0u) << "frame " << i;
            }
        }
    }
    encoder_release(&e);
}

INSTANTIATE_TEST_SUITE_P(Budgets, Clip,
                         ::testing::Values(ClipCase{"Ample", 1000000, 1000000}, ClipCase{"Zero", 0, 0},
                                           ClipCase{"Tight", 2500, 500}, ClipCase{"Moderate", 5000, 1500}),
                         [](const ::testing::TestParamInfo<ClipCase>& param) { return std::string(param.param.name); });

}  // namespace

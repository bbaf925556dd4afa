// Speed of the encoder core per frame, on moving, textured pictures of 320x240 and
// 640x480, one thread, the fastest kernels: codebook generation alone; the
// analysis, selection and writing encode_frame runs once the codebooks are
// trained; and the whole encode_frame for a key frame and a motion frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/analysis.h"
#include "core/bitstream.h"
#include "core/codebooks.h"
#include "core/frontier.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/selection.h"
#include "core/workspace.h"
#include "tools/test_picture.h"

namespace {

int discard(void*, const uint8_t*, size_t) { return 1; }

EncoderCallbacks discarding_callbacks() {
    EncoderCallbacks callbacks;
    callbacks.write_stream = &discard;
    return callbacks;
}

// An encoder that has coded frames 0 and 1 of the clip, so the next frame may use
// every coding.
struct Primed {
    RoqEncoder encoder{};
    std::vector<std::vector<uint8_t>> frames;
    bool ok = false;

    Primed(uint32_t width, uint32_t height, uint32_t budget) {
        for (uint32_t i = 0; i < 3; ++i) frames.push_back(moving_test_picture(width, height, i));
        if (!encoder_init(&encoder, EncoderParams{width, height, 1})) return;
        const EncoderCallbacks callbacks = discarding_callbacks();
        encoder.byte_budget = budget * 4;
        ok = encode_frame(&encoder, frame(0), callbacks, nullptr);
        encoder.byte_budget = budget;
        ok = ok && encode_frame(&encoder, frame(1), callbacks, nullptr);
    }
    ~Primed() { encoder_release(&encoder); }
    RgbaFrame frame(uint32_t i) { return RgbaFrame{frames[i].data(), encoder.width, encoder.height}; }
};

// Byte budget of a frame between key frames: two thirds of a bit per pixel (key
// frames get four times as much).
uint32_t motion_budget(uint32_t width, uint32_t height) { return width * height / 12; }

void BM_GenerateCodebooks(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    std::vector<uint8_t> pixels = moving_test_picture(width, height, 0);
    RoqEncoder encoder{};
    encoder.width = width;
    encoder.height = height;
    encoder.refine_passes = 1;
    const RgbaFrame frame{pixels.data(), width, height};
    CodebookRecord record{};
    for (auto _ : state) {
        FrameWorkspace* ws = workspace_create();
        if (ws == nullptr || !generate_codebooks(encoder, ws, frame, &record)) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(record.bytes[0]);
        workspace_release(ws);
    }
    state.SetLabel(kernels_of(encoder).name);
}

// Everything encode_frame does after training the codebooks: the analysis of every
// macroblock down to its frontier, the greedy selection over the frontiers and the
// writer, for a frame that may use every coding.
void BM_AnalyseSelectWrite(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    Primed primed(width, height, motion_budget(width, height));
    if (!primed.ok) {
        state.SkipWithError("priming failed");
        return;
    }
    RoqEncoder& encoder = primed.encoder;
    encoder.byte_budget = motion_budget(width, height);
    const RgbaFrame frame = primed.frame(2);
    const EncoderCallbacks callbacks = discarding_callbacks();
    FrameWorkspace* books = workspace_create();
    if (books == nullptr || !fetch_codebooks(encoder, books, frame, callbacks, nullptr)) {
        state.SkipWithError("codebooks failed");
        workspace_release(books);
        return;
    }
    const uint32_t count = width * height / 64;
    for (auto _ : state) {
        FrameWorkspace* ws = workspace_create();
        if (ws == nullptr) {
            state.SkipWithError("out of memory");
            break;
        }
        // What training leaves in the workspace: the codebooks and their 2x2 planes.
        std::memcpy(&ws->codebooks, &books->codebooks, sizeof(Codebooks));
        std::memcpy(&ws->cell_planes, &books->cell_planes, sizeof(CellPlanes));
        ws->cell_planes_made = books->cell_planes_made;
        bool ok = locate_macroblocks(encoder, ws) && analyse_frame(encoder, frame, ws) &&
                  select_frontiers(ws->frontiers, ws->macroblocks, ws->codebooks, ws, count, encoder.byte_budget);
        ok = ok && write_frame(encoder, ws, width, height, count, callbacks, nullptr);
        if (!ok) state.SkipWithError("frame failed");
        benchmark::DoNotOptimize(ws->output_size);
        workspace_release(ws);
    }
    workspace_release(books);
    state.SetLabel(kernels_of(encoder).name);
}

// encode_frame over frame 2 of the clip again and again, as a key frame (four times
// the motion budget) or as a motion frame that may use every coding.
void encode_frame_repeatedly(benchmark::State& state, bool key) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    Primed primed(width, height, motion_budget(width, height));
    if (!primed.ok) {
        state.SkipWithError("priming failed");
        return;
    }
    const EncoderCallbacks callbacks = discarding_callbacks();
    for (auto _ : state) {
        if (key) {
            encoder_start_key_frame(&primed.encoder);
        } else {
            primed.encoder.frames_since_key = 2;
        }
        primed.encoder.byte_budget = motion_budget(width, height) * (key ? 4 : 1);
        if (!encode_frame(&primed.encoder, primed.frame(2), callbacks, nullptr)) state.SkipWithError("frame failed");
    }
    state.SetLabel(kernels_of(primed.encoder).name);
}

void BM_EncodeKeyFrame(benchmark::State& state) { encode_frame_repeatedly(state, true); }
void BM_EncodeMotionFrame(benchmark::State& state) { encode_frame_repeatedly(state, false); }

#define CQ_FRAME_SIZES ->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond)

BENCHMARK(BM_GenerateCodebooks) CQ_FRAME_SIZES;
BENCHMARK(BM_AnalyseSelectWrite) CQ_FRAME_SIZES;
BENCHMARK(BM_EncodeKeyFrame) CQ_FRAME_SIZES;
BENCHMARK(BM_EncodeMotionFrame) CQ_FRAME_SIZES;

}  // namespace

BENCHMARK_MAIN();

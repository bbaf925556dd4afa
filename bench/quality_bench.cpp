// Frames per second of the whole encoder at each quality level, with a cold cache
// (every frame's codebooks trained), as the program codes a clip: a key frame
// every 120 frames, the default budgets (6% and 2% of the raw 24-bit frame), each
// picture announced a frame ahead. At 512x256 and 640x480, on one thread and on
// two (the level 1 target: 30 frames per second at 640x480 on two cores).
//
// Wall-clock rates and the CPU time per frame of the whole process (all
// threads) are both reported, since the machine may be shared. On a shared
// machine run it as
//   quality_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// and read the fastest run of each configuration.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <vector>

#include "core/roq_encoder.h"
#include "tools/test_picture.h"

namespace {

int discard(void*, const uint8_t*, size_t) { return 1; }

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

constexpr uint32_t kClipFrames = 16;
constexpr uint32_t kKeyInterval = 120;

void BM_QualityLevel(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0));
    const uint32_t height = uint32_t(state.range(1));
    const uint32_t level = uint32_t(state.range(2));
    const uint32_t threads = uint32_t(state.range(3));
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < kClipFrames; ++i) frames.push_back(moving_test_picture(width, height, i));
    auto picture = [&](uint32_t i) { return RgbaFrame{frames[i % kClipFrames].data(), width, height}; };

    RoqEncoder encoder;
    EncoderParams params{width, height, 1};
    params.threads = threads;
    params.quality = level;
    if (!encoder_init(&encoder, params)) {
        state.SkipWithError("encoder_init failed");
        return;
    }
    EncoderCallbacks callbacks;
    callbacks.write_stream = &discard;
    const uint32_t key_budget = width * height * 3 * 600 / 10000;
    const uint32_t motion_budget = width * height * 3 * 200 / 10000;
    uint32_t index = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        if (index % kKeyInterval == 0) encoder_start_key_frame(&encoder);
        encoder.byte_budget = encoder.frames_since_key == 0 ? key_budget : motion_budget;
        // Refused above level 0, whose codebooks follow from the frame before.
        encoder_look_ahead(&encoder, picture(index + 1));
        if (!encode_frame(&encoder, picture(index), callbacks, nullptr)) {
            state.SkipWithError("encode_frame failed");
            break;
        }
        ++index;
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    encoder_release(&encoder);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = state.iterations() == 0 ? 0.0 : cpu * 1000.0 / double(state.iterations());
}

void Levels(benchmark::internal::Benchmark* b) {
    for (const int64_t level : {0, 1, 2}) {
        for (const int64_t threads : {1, 2}) {
            b->Args({512, 256, level, threads});
            b->Args({640, 480, level, threads});
        }
    }
}

BENCHMARK(BM_QualityLevel)
    ->Apply(Levels)
    ->ArgNames({"width", "height", "quality", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

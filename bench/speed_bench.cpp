// Frames per second of the whole encoder (encode_frame, codebooks trained every
// frame as with a cold cache) at 320x240 and 640x480, for key frames and for motion
// frames, three ways in one run: the plain scalar kernels on one thread, the fastest
// kernels the CPU offers on one thread, and those kernels on every core. The
// summary at the end prints the ratios, of the separate runs and of paired ones.
//
// Wall-clock rates (fps) and CPU time per frame of the whole process (all threads)
// are both reported, since the machine may be shared. On a shared machine run it as
//   speed_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// so that the summary, which keeps the fastest run of each configuration, is not
// one busy moment.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/kernels.h"
#include "core/roq_encoder.h"
#include "core/worker_pool.h"
#include "tools/test_picture.h"

namespace {

enum Mode : int64_t { kScalarOne = 0, kFastOne = 1, kFastAll = 2 };
enum Kind : int64_t { kKey = 0, kMotion = 1 };
const char* const kModeNames[] = {"scalar, 1 thread", "fast, 1 thread", "fast, every core"};
const char* const kKindNames[] = {"key", "motion"};

int discard(void*, const uint8_t*, size_t) { return 1; }

double cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

struct Measured {
    double fps = 0;
    double cpu_ms_per_frame = 0;
    double calling_thread_ms_per_frame = 0;  // CPU time of the thread that called encode_frame
    uint32_t threads = 0;
    std::string kernels;
};
// (width, kind, mode) -> the last run's figures.
std::map<std::tuple<uint32_t, int64_t, int64_t>, Measured>& results() {
    static std::map<std::tuple<uint32_t, int64_t, int64_t>, Measured> table;
    return table;
}

constexpr uint32_t kClipFrames = 8;
// Runs shorter than this (seconds) stay out of the summary.
constexpr double kLeastSummaryWall = 0.5;
// Rounds of each paired run.
constexpr uint32_t kPairedRounds = 5;

// One encoder of the benchmark clip, primed with two frames so that motion frames
// may use every coding; encode_next() codes the clip's next frame, each frame
// announced one frame ahead, as the program does.
class ClipEncoder {
public:
    ClipEncoder(uint32_t width, uint32_t height, int64_t kind, int64_t mode)
        : width_(width), height_(height), kind_(kind), mode_(mode) {
        for (uint32_t i = 0; i < kClipFrames; ++i) frames_.push_back(moving_test_picture(width, height, i));
        EncoderParams params{width, height, 1};
        params.threads = mode == kFastAll ? 0 : 1;
        callbacks_.write_stream = &discard;
        // Budgets of the program's defaults: 6% and 2% of the raw 24-bit frame.
        key_budget_ = width * height * 3 * 600 / 10000;
        motion_budget_ = width * height * 3 * 200 / 10000;
        if (!encoder_init(&encoder_, params)) return;
        ready_ = true;
        use_kernels();
        for (uint32_t i = 0; i < 2 && ready_; ++i) {
            encoder_.byte_budget = i == 0 ? key_budget_ : motion_budget_;
            encoder_look_ahead(&encoder_, picture(i + 1));
            ready_ = encode_frame(&encoder_, picture(i), callbacks_, nullptr);
        }
        next_ = 2;
    }
    ~ClipEncoder() { encoder_release(&encoder_); }
    ClipEncoder(const ClipEncoder&) = delete;
    ClipEncoder& operator=(const ClipEncoder&) = delete;

    bool ready() const { return ready_; }
    uint32_t threads() const { return encoder_.threads; }
    void use_kernels() const { set_active_kernels(mode_ == kScalarOne ? scalar_kernels() : fastest_kernels()); }
    bool encode_next() {
        if (kind_ == kKey) encoder_start_key_frame(&encoder_);
        encoder_.byte_budget = kind_ == kKey ? key_budget_ : motion_budget_;
        const RgbaFrame frame = picture(next_);
        next_ = next_ + 1 < kClipFrames ? next_ + 1 : 0;
        encoder_look_ahead(&encoder_, picture(next_));
        return encode_frame(&encoder_, frame, callbacks_, nullptr);
    }

private:
    RgbaFrame picture(uint32_t i) { return RgbaFrame{frames_[i].data(), width_, height_}; }

    uint32_t width_;
    uint32_t height_;
    int64_t kind_;
    int64_t mode_;
    std::vector<std::vector<uint8_t>> frames_;
    RoqEncoder encoder_;
    EncoderCallbacks callbacks_;
    uint32_t key_budget_ = 0;
    uint32_t motion_budget_ = 0;
    uint32_t next_ = 0;
    bool ready_ = false;
};

void BM_EncodeFrames(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0));
    const uint32_t height = uint32_t(state.range(1));
    const int64_t kind = state.range(2);
    const int64_t mode = state.range(3);
    ClipEncoder clip(width, height, kind, mode);
    if (!clip.ready()) {
        state.SkipWithError("encoder_init or priming failed");
        set_active_kernels(fastest_kernels());
        return;
    }
    uint64_t coded = 0;
    const double cpu_start = process_cpu_seconds();
    const double thread_start = thread_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!clip.encode_next()) {
            state.SkipWithError("encode_frame failed");
            break;
        }
        ++coded;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    const double calling = thread_cpu_seconds() - thread_start;
    state.counters["fps"] = benchmark::Counter(double(coded), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = coded > 0 ? cpu * 1000.0 / double(coded) : 0.0;
    state.counters["threads"] = clip.threads();
    state.SetLabel(std::string(active_kernels().name) + ", " + kKindNames[kind] + ", " + kModeNames[mode]);
    // With repetitions, the summary keeps each configuration's fastest run: on a
    // shared machine the others mostly measure the neighbours. The library's short
    // runs that only estimate the number of iterations (one frame, a few) are left
    // out: a single frame's time is mostly noise, and the fastest of many such
    // samples overstates the rate.
    Measured run;
    run.fps = wall > 0 ? double(coded) / wall : 0;
    run.cpu_ms_per_frame = coded > 0 ? cpu * 1000.0 / double(coded) : 0;
    run.calling_thread_ms_per_frame = coded > 0 ? calling * 1000.0 / double(coded) : 0;
    run.threads = clip.threads();
    run.kernels = active_kernels().name;
    Measured& m = results()[{width, kind, mode}];
    if (wall >= kLeastSummaryWall && run.fps > m.fps) m = run;
    set_active_kernels(fastest_kernels());
}

// Two configurations measured in pairs, for their ratio: each round codes a clip's
// worth of frames on one encoder and then on the other (the order alternates), so
// both halves of a round see much the same machine. On a shared machine the load
// moves over seconds, while separate runs of each configuration lie minutes apart;
// the summary reports the median of the rounds' ratios.
enum Pair : int64_t { kFastOverScalar = 0, kAllOverOne = 1 };
constexpr int64_t kPairModes[2][2] = {{kScalarOne, kFastOne}, {kFastOne, kFastAll}};
const char* const kPairNames[] = {"fast/sc", "all/one"};

// Milliseconds per frame of each configuration in one round.
struct Round {
    double base_ms = 0;
    double other_ms = 0;
    double ratio() const { return base_ms / other_ms; }  // the second's rate over the first's
};
// (width, height, kind, pair) -> the rounds of all repetitions.
std::map<std::tuple<uint32_t, uint32_t, int64_t, int64_t>, std::vector<Round>>& paired_results() {
    static std::map<std::tuple<uint32_t, uint32_t, int64_t, int64_t>, std::vector<Round>> table;
    return table;
}

template <class Key>
double median_of(std::vector<Round> rounds, Key key) {
    std::sort(rounds.begin(), rounds.end(), [&](const Round& a, const Round& b) { return key(a) < key(b); });
    return rounds.empty() ? 0 : key(rounds[rounds.size() / 2]);
}

// Seconds to code a clip's worth of frames, with the clip's kernels; negative if a frame failed.
double time_clip(ClipEncoder& clip) {
    clip.use_kernels();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kClipFrames; ++i) {
        if (!clip.encode_next()) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Paired(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0));
    const uint32_t height = uint32_t(state.range(1));
    const int64_t kind = state.range(2);
    const int64_t pair = state.range(3);
    ClipEncoder base(width, height, kind, kPairModes[pair][0]);
    ClipEncoder other(width, height, kind, kPairModes[pair][1]);
    set_active_kernels(fastest_kernels());
    if (!base.ready() || !other.ready()) {
        state.SkipWithError("encoder_init or priming failed");
        return;
    }
    std::vector<Round> rounds;
    for (auto _ : state) {
        const bool base_first = rounds.size() % 2 == 0;
        const double first = time_clip(base_first ? base : other);
        const double second = time_clip(base_first ? other : base);
        if (first <= 0 || second <= 0) {
            state.SkipWithError("encode_frame failed");
            break;
        }
        const double base_seconds = base_first ? first : second;
        const double other_seconds = base_first ? second : first;
        rounds.push_back(Round{base_seconds * 1000 / kClipFrames, other_seconds * 1000 / kClipFrames});
    }
    set_active_kernels(fastest_kernels());
    state.counters["median_ratio"] = median_of(rounds, [](const Round& r) { return r.ratio(); });
    state.SetLabel(std::string(kKindNames[kind]) + ", " + kPairNames[pair]);
    // Repetitions pool their rounds.
    std::vector<Round>& kept = paired_results()[{width, height, kind, pair}];
    kept.insert(kept.end(), rounds.begin(), rounds.end());
}

void paired_arguments(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair<int64_t, int64_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kMotion}) {
            for (int64_t pair : {kFastOverScalar, kAllOverOne}) b->Args({size.first, size.second, kind, pair});
        }
    }
}

// A fixed number of rounds, so that no round is spent on estimating how many to run.
BENCHMARK(BM_Paired)
    ->Apply(paired_arguments)
    ->ArgNames({"width", "height", "key0_motion1", "fastsc0_allone1"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairedRounds);

void frame_arguments(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair<int64_t, int64_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kMotion}) {
            for (int64_t mode : {kScalarOne, kFastOne, kFastAll}) b->Args({size.first, size.second, kind, mode});
        }
    }
}

BENCHMARK(BM_EncodeFrames)
    ->Apply(frame_arguments)
    ->ArgNames({"width", "height", "key0_motion1", "scalar0_fast1_all2"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void print_paired_summary() {
    if (paired_results().empty()) return;
    std::printf("\nRatios of rates measured in pairs: rounds of %u frames, one configuration after the other\n",
                kClipFrames);
    std::printf("(ms per frame: the median of the rounds, first and second configuration of the ratio)\n");
    std::printf("%-9s %-6s %-8s | %6s | %7s %7s %7s | %9s %9s\n", "size", "frames", "ratio", "rounds", "median",
                "lowest", "highest", "ms first", "ms second");
    for (const auto& [key, rounds] : paired_results()) {
        if (rounds.empty()) continue;
        auto ratio = [](const Round& r) { return r.ratio(); };
        const auto [lowest, highest] = std::minmax_element(
            rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
        std::printf("%4ux%-4u %-6s %-8s | %6zu | %6.2fx %6.2fx %6.2fx | %9.2f %9.2f\n", std::get<0>(key),
                    std::get<1>(key), kKindNames[std::get<2>(key)], kPairNames[std::get<3>(key)], rounds.size(),
                    median_of(rounds, ratio), lowest->ratio(), highest->ratio(),
                    median_of(rounds, [](const Round& r) { return r.base_ms; }),
                    median_of(rounds, [](const Round& r) { return r.other_ms; }));
    }
}

void print_summary() {
    if (results().empty()) return;
    std::printf("\nSummary (wall-clock frames per second; CPU ms per frame over all threads)\n");
    std::printf("(fast/sc and all/one are ratios of the wall-clock rates)\n");
    std::printf("%-9s %-6s | %-22s | %-22s | %-22s | %8s %8s %12s\n", "size", "frames", kModeNames[0],
                kModeNames[1], kModeNames[2], "fast/sc", "all/one", "cpu sc/fast");
    for (const auto& size : {std::pair<uint32_t, uint32_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kMotion}) {
            const Measured* m[3] = {};
            for (int64_t mode : {kScalarOne, kFastOne, kFastAll}) {
                const auto found = results().find({size.first, kind, mode});
                if (found != results().end()) m[mode] = &found->second;
            }
            std::printf("%4ux%-4u %-6s", size.first, size.second, kKindNames[kind]);
            for (const Measured* r : m) {
                if (r == nullptr) {
                    std::printf(" | %-22s", "-");
                } else {
                    char cell[64];
                    std::snprintf(cell, sizeof(cell), "%6.2f fps %7.1f ms", r->fps, r->cpu_ms_per_frame);
                    std::printf(" | %-22s", cell);
                }
            }
            const double fast_over_scalar = m[0] && m[1] && m[0]->fps > 0 ? m[1]->fps / m[0]->fps : 0;
            const double all_over_one = m[1] && m[2] && m[1]->fps > 0 ? m[2]->fps / m[1]->fps : 0;
            const double cpu_ratio =
                m[0] && m[1] && m[1]->cpu_ms_per_frame > 0 ? m[0]->cpu_ms_per_frame / m[1]->cpu_ms_per_frame : 0;
            std::printf(" | %7.2fx %7.2fx %11.2fx\n", fast_over_scalar, all_over_one, cpu_ratio);
        }
    }
    // Where the machine is shared, wall-clock rates show the load as much as the
    // encoder. The split of the work is independent of it: CPU time of all threads
    // over CPU time of the calling thread bounds what every core can gain.
    std::printf("\nWork split on every core (CPU ms per frame): all threads / calling thread = bound on the gain\n");
    for (const auto& size : {std::pair<uint32_t, uint32_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kMotion}) {
            const auto found = results().find({size.first, kind, kFastAll});
            if (found == results().end() || found->second.calling_thread_ms_per_frame <= 0) continue;
            const Measured& r = found->second;
            std::printf("%4ux%-4u %-6s  %7.1f / %7.1f = %5.2fx\n", size.first, size.second, kKindNames[kind],
                        r.cpu_ms_per_frame, r.calling_thread_ms_per_frame,
                        r.cpu_ms_per_frame / r.calling_thread_ms_per_frame);
        }
    }
    const auto any = results().find({640, kMotion, kFastAll});
    std::printf("every core = %u threads (hardware_concurrency %u); fast kernels: %s\n",
                any != results().end() ? any->second.threads : effective_thread_count(0),
                std::thread::hardware_concurrency(), fastest_kernels().name);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    print_paired_summary();
    return 0;
}

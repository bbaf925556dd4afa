// Frames per second of the whole encoder (encode_frame, codebooks trained every
// frame as with a cold cache) at 320x240 and 640x480, for key frames and for motion
// frames, three ways in one run: the plain scalar kernels on one thread, the fastest
// kernels the CPU offers on one thread, and those kernels on every core. The
// summary at the end prints the ratios, of the separate runs and of paired ones,
// and every core against one thread pinned to each core in turn.
//
// Wall-clock rates (fps) and CPU time per frame of the whole process (all threads)
// are both reported, since the machine may be shared. On a shared machine run it as
//   speed_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// so that the summary, which keeps the fastest run of each configuration, is not
// one busy moment.
#include <benchmark/benchmark.h>

#include <time.h>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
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
enum Kind : int64_t { kKey = 0, kRoqMotion = 1 };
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
        params.kernels = mode == kScalarOne ? KernelLevel::scalar : KernelLevel::best;
        callbacks_.write_stream = &discard;
        // Budgets of the program's defaults: 6% and 2% of the raw 24-bit frame.
        key_budget_ = width * height * 3 * 600 / 10000;
        motion_budget_ = width * height * 3 * 200 / 10000;
        if (!encoder_init(&encoder_, params)) return;
        ready_ = true;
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
    const char* kernels_name() const { return kernels_of(encoder_).name; }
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
    state.SetLabel(std::string(clip.kernels_name()) + ", " + kKindNames[kind] + ", " + kModeNames[mode]);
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
    run.kernels = clip.kernels_name();
    Measured& m = results()[{width, kind, mode}];
    if (wall >= kLeastSummaryWall && run.fps > m.fps) m = run;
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

template <class R, class Key>
double median_of(std::vector<R> rounds, Key key) {
    std::sort(rounds.begin(), rounds.end(), [&](const R& a, const R& b) { return key(a) < key(b); });
    return rounds.empty() ? 0 : key(rounds[rounds.size() / 2]);
}

// Seconds to code a clip's worth of frames, with the clip's kernels; negative if a frame failed.
double time_clip(ClipEncoder& clip) {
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
    state.counters["median_ratio"] = median_of(rounds, [](const Round& r) { return r.ratio(); });
    state.SetLabel(std::string(kKindNames[kind]) + ", " + kPairNames[pair]);
    // Repetitions pool their rounds.
    std::vector<Round>& kept = paired_results()[{width, height, kind, pair}];
    kept.insert(kept.end(), rounds.begin(), rounds.end());
}

// One thread on each core in turn against every core. On a virtual machine the
// cores need not be equal: one may run a third slower than the other, which one
// changes over minutes, and each may slow down while the other works. A
// one-thread run measures only the core it lands on, so the ratio above swings
// with it. Here each round codes the clip
//  - on one thread pinned to each core in turn (alone),
//  - on one such encoder per core, pinned, all at once (side by side): work that
//    shares nothing, so their summed rate is what the machine's cores give
//    together,
//  - and on every core,
// and relates the rates: every core over the mean one-thread rate (the gain a
// thread spread evenly over the cores would see) is the machine's own gain (side
// by side over alone) times the encoder's efficiency (every core over side by side).
struct CoreRound {
    std::vector<double> alone_ms;  // ms per frame of one thread pinned to each core
    std::vector<double> side_ms;   // the same, every core's encoder running at once
    double all_ms = 0;             // ms per frame on every core
    static double rate_sum(const std::vector<double>& ms) {
        double sum = 0;
        for (double m : ms) sum += 1 / m;
        return sum;
    }
    double mean_alone_rate() const { return rate_sum(alone_ms) / double(alone_ms.size()); }
    double over_mean() const { return (1 / all_ms) / mean_alone_rate(); }
    double over_fastest() const { return *std::min_element(alone_ms.begin(), alone_ms.end()) / all_ms; }
    double machine_gain() const { return rate_sum(side_ms) / mean_alone_rate(); }
    double efficiency() const { return (1 / all_ms) / rate_sum(side_ms); }
    double spread() const {  // the slowest core's time alone over the fastest's
        const auto [low, high] = std::minmax_element(alone_ms.begin(), alone_ms.end());
        return *high / *low;
    }
};
// (width, height, kind) -> the rounds of all repetitions.
std::map<std::tuple<uint32_t, uint32_t, int64_t>, std::vector<CoreRound>>& core_results() {
    static std::map<std::tuple<uint32_t, uint32_t, int64_t>, std::vector<CoreRound>> table;
    return table;
}

#if defined(__linux__)
// The cores this process may run on.
std::vector<int> allowed_cores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    }
    return cores;
}

// Keeps the calling thread on `core` while it lives.
class Pinned {
public:
    explicit Pinned(int core) {
        CPU_ZERO(&saved_);
        if (pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_) != 0) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        ok_ = pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
    }
    ~Pinned() {
        if (ok_) pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

// Codes frames on every encoder at once, each on its own thread pinned to its
// core, until each has coded a clip's worth; then the others stop after their
// current frame, so no encoder runs alone for more than a frame. Fills the ms per
// frame of each; false if a frame failed or a core refused its thread.
bool side_by_side(std::vector<std::unique_ptr<ClipEncoder>>& encoders, const std::vector<int>& cores,
                  std::vector<double>* ms) {
    const size_t n = encoders.size();
    std::atomic<size_t> waiting{n};
    std::atomic<size_t> unfinished{n};
    std::atomic<bool> failed{false};
    ms->assign(n, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            const Pinned pinned(cores[i]);
            if (!pinned.ok()) failed = true;
            waiting.fetch_sub(1);
            while (waiting.load() != 0) std::this_thread::yield();
            const auto start = std::chrono::steady_clock::now();
            uint32_t frames = 0;
            while (!failed.load() && (frames < kClipFrames || unfinished.load() != 0)) {
                if (!encoders[i]->encode_next()) failed = true;
                if (++frames == kClipFrames) unfinished.fetch_sub(1);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (*ms)[i] = seconds * 1000 / frames;
        });
    }
    for (std::thread& thread : threads) thread.join();
    return !failed.load();
}

void BM_PerCore(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0));
    const uint32_t height = uint32_t(state.range(1));
    const int64_t kind = state.range(2);
    const std::vector<int> cores = allowed_cores();
    if (cores.size() < 2) {
        state.SkipWithError("fewer than two cores to compare");
        return;
    }
    // The encoders start unpinned, so the workers of the last one may use every core.
    std::vector<std::unique_ptr<ClipEncoder>> ones;
    for (size_t i = 0; i < cores.size(); ++i) ones.push_back(std::make_unique<ClipEncoder>(width, height, kind, kFastOne));
    ClipEncoder all(width, height, kind, kFastAll);
    bool ready = all.ready();
    for (const auto& one : ones) ready = ready && one->ready();
    if (!ready) {
        state.SkipWithError("encoder_init or priming failed");
        return;
    }
    std::vector<CoreRound> rounds;
    for (auto _ : state) {
        CoreRound round;
        round.alone_ms.assign(cores.size(), 0);
        // The core that goes first turns from round to round, and the run on every
        // core comes first in one round and last in the next.
        const bool all_first = rounds.size() % 2 == 0;
        bool failed = false;
        auto time_all = [&] {
            const double seconds = time_clip(all);
            failed |= seconds <= 0;
            round.all_ms = seconds * 1000 / kClipFrames;
        };
        if (all_first) time_all();
        for (size_t i = 0; i < cores.size() && !failed; ++i) {
            const size_t at = (i + rounds.size()) % cores.size();
            const Pinned pinned(cores[at]);
            const double seconds = pinned.ok() ? time_clip(*ones[at]) : -1;
            failed |= seconds <= 0;
            round.alone_ms[at] = seconds * 1000 / kClipFrames;
        }
        if (!failed) failed = !side_by_side(ones, cores, &round.side_ms);
        if (!all_first && !failed) time_all();
        if (failed) {
            state.SkipWithError("encode_frame failed or a core refused the thread");
            break;
        }
        rounds.push_back(round);
    }
    state.counters["median_over_mean"] =
        rounds.empty() ? 0 : median_of(rounds, [](const CoreRound& r) { return r.over_mean(); });
    state.SetLabel(std::string(kKindNames[kind]) + ", every core / one thread on each core");
    std::vector<CoreRound>& kept = core_results()[{width, height, kind}];
    kept.insert(kept.end(), rounds.begin(), rounds.end());
}

void per_core_arguments(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair<int64_t, int64_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kRoqMotion}) b->Args({size.first, size.second, kind});
    }
}

BENCHMARK(BM_PerCore)
    ->Apply(per_core_arguments)
    ->ArgNames({"width", "height", "key0_motion1"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairedRounds);
#endif

void paired_arguments(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair<int64_t, int64_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kRoqMotion}) {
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
        for (int64_t kind : {kKey, kRoqMotion}) {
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

void print_core_summary() {
    if (core_results().empty()) return;
    std::printf("\nEvery core against one thread pinned to each core: rounds of %u frames, medians of the rounds\n",
                kClipFrames);
    std::printf("(over mean: every core's rate over the mean one-thread rate, alone; over fastest: over the\n"
                " fastest core's alone; machine: the summed rate of one encoder per core side by side over the\n"
                " mean alone; efficiency: every core's rate over that sum; spread: slowest over fastest, alone)\n");
    std::printf("%-9s %-6s | %6s | %9s %12s | %7s %10s | %6s | %s\n", "size", "frames", "rounds", "over mean",
                "over fastest", "machine", "efficiency", "spread", "ms per frame: alone, side by side, every core");
    for (const auto& [key, rounds] : core_results()) {
        if (rounds.empty()) continue;
        std::printf("%4ux%-4u %-6s | %6zu | %8.2fx %11.2fx | %6.2fx %9.1f%% | %5.2fx |", std::get<0>(key),
                    std::get<1>(key), kKindNames[std::get<2>(key)], rounds.size(),
                    median_of(rounds, [](const CoreRound& r) { return r.over_mean(); }),
                    median_of(rounds, [](const CoreRound& r) { return r.over_fastest(); }),
                    median_of(rounds, [](const CoreRound& r) { return r.machine_gain(); }),
                    100 * median_of(rounds, [](const CoreRound& r) { return r.efficiency(); }),
                    median_of(rounds, [](const CoreRound& r) { return r.spread(); }));
        const size_t cores = rounds.front().alone_ms.size();
        for (size_t c = 0; c < cores; ++c) {
            std::printf(" %.2f", median_of(rounds, [c](const CoreRound& r) { return r.alone_ms[c]; }));
        }
        std::printf(",");
        for (size_t c = 0; c < cores; ++c) {
            std::printf(" %.2f", median_of(rounds, [c](const CoreRound& r) { return r.side_ms[c]; }));
        }
        std::printf(", %.2f\n", median_of(rounds, [](const CoreRound& r) { return r.all_ms; }));
    }
}

void print_summary() {
    if (results().empty()) return;
    std::printf("\nSummary (wall-clock frames per second; CPU ms per frame over all threads)\n");
    std::printf("(fast/sc and all/one are ratios of the wall-clock rates)\n");
    std::printf("%-9s %-6s | %-22s | %-22s | %-22s | %8s %8s %12s\n", "size", "frames", kModeNames[0],
                kModeNames[1], kModeNames[2], "fast/sc", "all/one", "cpu sc/fast");
    for (const auto& size : {std::pair<uint32_t, uint32_t>{320, 240}, {640, 480}}) {
        for (int64_t kind : {kKey, kRoqMotion}) {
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
        for (int64_t kind : {kKey, kRoqMotion}) {
            const auto found = results().find({size.first, kind, kFastAll});
            if (found == results().end() || found->second.calling_thread_ms_per_frame <= 0) continue;
            const Measured& r = found->second;
            std::printf("%4ux%-4u %-6s  %7.1f / %7.1f = %5.2fx\n", size.first, size.second, kKindNames[kind],
                        r.cpu_ms_per_frame, r.calling_thread_ms_per_frame,
                        r.cpu_ms_per_frame / r.calling_thread_ms_per_frame);
        }
    }
    const auto any = results().find({640, kRoqMotion, kFastAll});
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
    print_core_summary();
    return 0;
}

// The encoder gives the same bytes whatever its thread count and kernels: the
// compact frontier path against the full candidate table, the split assignment
// pass against the single one, and whole clips (stream and cache records) encoded
// with 1, 2 and 3 threads against a plain one-thread, scalar, table-by-table run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "core/frontier.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/selection.h"
#include "core/trainer.h"
#include "core/trainer_detail.h"
#include "core/worker_pool.h"
#include "core/workspace.h"
#include "frame_test_support.h"
#include "tests/core/reference/reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cqtest::Picture;
using cqtest::Random;

// ---- worker pool ----

struct PoolCase {
    uint32_t threads;
    uint32_t count;
    uint32_t grain;
};

class PoolCoverage : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolCoverage, EveryItemRunsExactlyOnce) {
    const PoolCase c = GetParam();
    WorkerPool pool;
    pool.start(c.threads);
    std::vector<std::atomic<uint32_t>> hits(c.count + 1);
    auto body = [&](uint32_t begin, uint32_t end) {
        ASSERT_LT(begin, end);
        ASSERT_LE(end, c.count);
        ASSERT_LE(end - begin, c.grain == 0 ? 1u : c.grain);
        for (uint32_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    };
    for (int round = 0; round < 3; ++round) pool.for_each(c.count, c.grain, body);
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(hits[i].load(), 3u) << "item " << i;
    EXPECT_EQ(hits[c.count].load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PoolCoverage,
                         ::testing::Values(PoolCase{1, 10, 3}, PoolCase{2, 0, 4}, PoolCase{2, 1, 1},
                                           PoolCase{2, 4, 4}, PoolCase{2, 1000, 7}, PoolCase{3, 999, 1},
                                           PoolCase{3, 5, 0}, PoolCase{4, 64, 16}));

// Tapering chunks: each is half of what is left per thread, never under the grain
// but for the last; every item still runs once, and each thread takes its chunks
// in ascending order (the trainer's merge of per-slot results relies on it).
class PoolTapering : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolTapering, ChunksShrinkToTheGrainAndCoverEveryItemOnce) {
    const PoolCase c = GetParam();
    WorkerPool pool;
    const uint32_t threads = pool.start(c.threads);
    std::vector<std::atomic<uint32_t>> hits(c.count + 1);
    std::vector<uint32_t> last_begin(threads, 0);
    std::vector<uint32_t> chunks(threads, 0);
    std::atomic<uint32_t> first_length{0};
    auto body = [&](uint32_t slot, uint32_t begin, uint32_t end) {
        ASSERT_LT(slot, threads);
        ASSERT_LT(begin, end);
        ASSERT_LE(end, c.count);
        if (end != c.count) {
            EXPECT_GE(end - begin, c.grain);
        }
        if (chunks[slot]++ != 0) {
            EXPECT_GT(begin, last_begin[slot]) << "slot " << slot;
        }
        last_begin[slot] = begin;
        if (begin == 0) first_length.store(end - begin);
        for (uint32_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    };
    pool.for_each_slot(c.count, c.grain, body, true);
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1u) << "item " << i;
    EXPECT_EQ(hits[c.count].load(), 0u);
    // A job no longer than its grain runs as one chunk; a longer one starts with
    // half of the items per thread, or the grain if that is more.
    const uint32_t half_share = c.count / (2 * threads);
    const uint32_t expected_first =
        c.count <= c.grain ? c.count : std::min(c.count, std::max(c.grain, half_share));
    if (c.count > 0) {
        EXPECT_EQ(first_length.load(), expected_first);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PoolTapering,
                         ::testing::Values(PoolCase{2, 0, 4}, PoolCase{2, 3, 4}, PoolCase{2, 10, 64},
                                           PoolCase{2, 19200, 64}, PoolCase{3, 1000, 1}, PoolCase{2, 257, 64},
                                           PoolCase{1, 500, 16}));

// A background task runs its own jobs while the owner runs others. Every item of
// both runs exactly once, no slot is ever used by two threads at the same time
// (the trainer's per-slot partial results rely on it), and finish_background
// returns only after the task has returned, whether a worker or the caller ran it.
class PoolBackground : public ::testing::TestWithParam<uint32_t> {};

struct SlotGuard {
    std::vector<std::atomic<uint32_t>> in_use;
    std::atomic<uint32_t> clashes{0};
    explicit SlotGuard(uint32_t slots) : in_use(slots) {}
    void enter(uint32_t slot) {
        if (slot >= in_use.size() || in_use[slot].fetch_add(1) != 0) clashes.fetch_add(1);
    }
    void leave(uint32_t slot) {
        if (slot < in_use.size()) in_use[slot].fetch_sub(1);
    }
};

struct BackgroundWork {
    WorkerPool* pool = nullptr;
    SlotGuard* guard = nullptr;
    std::vector<std::atomic<uint32_t>>* hits = nullptr;
    uint32_t jobs = 0;
    std::atomic<bool> gate{false};  // the task starts its jobs once the test opens it
    std::atomic<bool> returned{false};
};

void count_items(std::vector<std::atomic<uint32_t>>& hits, SlotGuard& guard, uint32_t slot, uint32_t begin,
                 uint32_t end) {
    guard.enter(slot);
    for (uint32_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    // A little work per item, so that chunks of both lanes overlap in time.
    volatile uint32_t spin = 0;
    for (uint32_t i = 0; i < 200 * (end - begin); ++i) spin = spin + 1;
    guard.leave(slot);
}

void background_jobs(void* context) {
    auto& work = *static_cast<BackgroundWork*>(context);
    auto body = [&](uint32_t slot, uint32_t begin, uint32_t end) {
        count_items(*work.hits, *work.guard, slot, begin, end);
    };
    while (!work.gate.load()) std::this_thread::yield();
    for (uint32_t j = 0; j < work.jobs; ++j) work.pool->for_each_slot(static_cast<uint32_t>(work.hits->size()), 5, body);
    work.returned.store(true);
}

TEST_P(PoolBackground, RunsBesideTheOwnersJobsAndFinishesBeforeFinishReturns) {
    const uint32_t threads = GetParam();
    WorkerPool pool;
    ASSERT_EQ(pool.start(threads), threads);
    SlotGuard guard(threads);
    std::vector<std::atomic<uint32_t>> task_hits(300);
    std::vector<std::atomic<uint32_t>> own_hits(400);
    auto own = [&](uint32_t slot, uint32_t begin, uint32_t end) { count_items(own_hits, guard, slot, begin, end); };
    constexpr uint32_t kRounds = 60;
    for (uint32_t round = 0; round < kRounds; ++round) {
        BackgroundWork work;
        work.pool = &pool;
        work.guard = &guard;
        work.hits = &task_hits;
        work.jobs = 3;
        ASSERT_TRUE(pool.start_background(&background_jobs, &work));
        // A second task is refused while the first is unfinished.
        EXPECT_FALSE(pool.start_background(&background_jobs, &work));
        work.gate.store(true);
        // Every other round the caller waits at once, often before a worker took the task.
        if (round % 2 == 0) pool.for_each_slot(static_cast<uint32_t>(own_hits.size()), 7, own);
        pool.finish_background();
        ASSERT_TRUE(work.returned.load()) << "round " << round;
    }
    for (size_t i = 0; i < task_hits.size(); ++i) ASSERT_EQ(task_hits[i].load(), 3 * kRounds) << "task item " << i;
    for (size_t i = 0; i < own_hits.size(); ++i) ASSERT_EQ(own_hits[i].load(), kRounds / 2) << "own item " << i;
    EXPECT_EQ(guard.clashes.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Threads, PoolBackground, ::testing::Values(2u, 3u, 4u));

// While the background task runs, its thread works on the task's own jobs only
// (once the task has returned, it is an idle worker like any other). The task's
// chunks wait until the owner's job has started, and the owner's first chunk
// waits until the task's thread has taken one of the owner's chunks or the task
// has returned, so the owner's job is open whenever the task's thread looks for work.
TEST(PoolBackgroundKeepsToItsOwnJobs, WithOrWithoutPerSlotState) {
    for (const bool slotted : {false, true}) {
        WorkerPool pool;
        ASSERT_EQ(pool.start(2), 2u);
        struct Shared {
            WorkerPool* pool = nullptr;
            std::atomic<bool> owner_started{false};
            std::atomic<bool> served{false};
            std::atomic<std::thread::id> task_thread{};
            std::atomic<uint32_t> task_items{0};
            std::atomic<bool> task_returned{false};
        } shared;
        shared.pool = &pool;
        auto task = [](void* context) {
            auto& s = *static_cast<Shared*>(context);
            s.task_thread.store(std::this_thread::get_id());
            auto body = [&](uint32_t, uint32_t begin, uint32_t end) {
                while (!s.owner_started.load()) std::this_thread::yield();
                s.task_items.fetch_add(end - begin);
            };
            s.pool->for_each_slot(100, 5, body);
            s.task_returned.store(true);
        };
        std::atomic<uint32_t> owner_items{0};
        std::atomic<uint32_t> chunks_on_task_thread{0};  // while the task runs
        auto owner_chunk = [&](uint32_t begin, uint32_t end) {
            if (begin == 0) {
                shared.owner_started.store(true);
                while (!shared.served.load() && !shared.task_returned.load()) std::this_thread::yield();
            }
            if (std::this_thread::get_id() == shared.task_thread.load() && !shared.task_returned.load()) {
                chunks_on_task_thread.fetch_add(1);
                shared.served.store(true);
            }
            owner_items.fetch_add(end - begin);
        };
        auto owner_slot_chunk = [&](uint32_t, uint32_t begin, uint32_t end) { owner_chunk(begin, end); };
        ASSERT_TRUE(pool.start_background(task, &shared));
        if (slotted) {
            pool.for_each_slot(200, 5, owner_slot_chunk);
        } else {
            pool.for_each(200, 5, owner_chunk);
        }
        pool.finish_background();
        const std::string what = slotted ? "slotted" : "without slots";
        EXPECT_EQ(owner_items.load(), 200u) << what;
        EXPECT_EQ(shared.task_items.load(), 100u) << what;
        EXPECT_EQ(chunks_on_task_thread.load(), 0u) << what;
    }
}

TEST(PoolBackgroundRefused, WithoutAWorkerNothingStarts) {
    WorkerPool pool;
    ASSERT_EQ(pool.start(1), 1u);
    bool ran = false;
    EXPECT_FALSE(pool.start_background([](void* c) { *static_cast<bool*>(c) = true; }, &ran));
    pool.finish_background();
    EXPECT_FALSE(ran);
}

TEST(ThreadCount, ZeroMeansEveryCoreAndLargeCountsAreBounded) {
    EXPECT_GE(effective_thread_count(0), 1u);
    EXPECT_EQ(effective_thread_count(1), 1u);
    EXPECT_EQ(effective_thread_count(3), 3u);
    EXPECT_LE(effective_thread_count(1000000), 64u);
    RoqEncoder encoder;
    EncoderParams params{32, 32, 1};
    params.threads = 3;
    ASSERT_TRUE(encoder_init(&encoder, params));
    EXPECT_EQ(encoder.threads, 3u);
    EXPECT_NE(encoder.engine, nullptr);
    encoder_release(&encoder);
    EXPECT_EQ(encoder.engine, nullptr);
}

// ---- compact frontier against the full table ----

struct FrontierCase {
    const char* name;
    uint32_t frames_since_key;
    uint32_t error_range;  // errors drawn below this: small ranges make many ties
    uint32_t seeds;
};

class FrontierPath : public ::testing::TestWithParam<FrontierCase> {};

MacroblockInfo random_info(Random& random, uint32_t range) {
    MacroblockInfo info{};
    auto draw = [&] { return range == 0 ? 0u : random.below(range); };
    info.skip_error = draw();
    info.motion_error = draw();
    info.vector_error = draw();
    info.vector_index = static_cast<uint8_t>(random.below(256));
    info.motion_dx = static_cast<int8_t>(random.below(15)) - 7;
    for (SubblockInfo& sub : info.sub) {
        sub.skip_error = draw();
        sub.motion_error = draw();
        sub.vector_error = draw();
        sub.subdivide_error = draw();
        sub.vector_index = static_cast<uint8_t>(random.below(256));
        for (uint8_t& cell : sub.cell_index) cell = static_cast<uint8_t>(random.below(256));
    }
    return info;
}

void expect_same_frontier(const MacroblockInfo& info, uint32_t frames_since_key, const std::string& where) {
    RoqEncoder encoder{};
    encoder.width = 8;
    encoder.height = 8;
    encoder.frames_since_key = frames_since_key;
    std::vector<CandidateTable> tables = make_candidate_tables(encoder);
    ASSERT_EQ(tables.size(), 1u);
    CandidateTable& table = tables[0];
    price_candidates(&table, info);
    ASSERT_TRUE(prune_candidates(&table));
    FrontierTable frontier{};
    build_frontier(info, frames_since_key, &frontier);
    uint32_t length = 0;
    while (length < kCandidateCount && table.ordering[length]->enabled != 0) ++length;
    ASSERT_EQ(frontier.length, length) << where;
    for (uint32_t i = 0; i < length; ++i) {
        const BlockCandidate& a = *table.ordering[i];
        const BlockCandidate& b = frontier.candidates[i];
        EXPECT_EQ(b.typecode, a.typecode) << where << " entry " << i;
        EXPECT_EQ(b.bits, a.bits) << where << " entry " << i;
        EXPECT_EQ(b.error, a.error) << where << " entry " << i;
        EXPECT_EQ(b.arg_bytes, a.arg_bytes) << where << " entry " << i;
        EXPECT_EQ(b.typecodes, a.typecodes) << where << " entry " << i;
        EXPECT_NE(b.enabled, 0u) << where << " entry " << i;
        if (a.typecode == kRoqSubdivide) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(b.sub_typecode[k], a.sub_typecode[k]) << where << " entry " << i;
        }
    }
}

TEST_P(FrontierPath, EqualsPricedAndPrunedTable) {
    const FrontierCase c = GetParam();
    for (uint32_t seed = 1; seed <= c.seeds; ++seed) {
        Random random(seed * 7919u + c.frames_since_key);
        const MacroblockInfo info = random_info(random, c.error_range);
        expect_same_frontier(info, c.frames_since_key, std::string(c.name) + " seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counters, FrontierPath,
    ::testing::Values(FrontierCase{"key_all_equal", 0, 0, 1}, FrontierCase{"key_ties", 0, 3, 60},
                      FrontierCase{"key_wide", 0, 3121201, 60}, FrontierCase{"first_all_equal", 1, 0, 1},
                      FrontierCase{"first_ties", 1, 4, 60}, FrontierCase{"first_wide", 1, 3121201, 60},
                      FrontierCase{"later_all_equal", 2, 0, 1}, FrontierCase{"later_ties", 2, 5, 80},
                      FrontierCase{"later_wide", 2, 3121201, 80}, FrontierCase{"later_large_counter", 9, 50, 40}),
    [](const ::testing::TestParamInfo<FrontierCase>& param_info) { return std::string(param_info.param.name); });

TEST(FrontierPathEdges, MaximumErrorsAndTwinsAtTheEnds) {
    // Largest measurements everywhere: the sums reach 4 x 3121200 without wrapping
    // and every subdivision is dearer with no less error.
    MacroblockInfo worst{};
    worst.skip_error = worst.motion_error = worst.vector_error = 12484800u;
    for (SubblockInfo& sub : worst.sub) {
        sub.skip_error = sub.motion_error = sub.vector_error = sub.subdivide_error = 3121200u;
    }
    for (uint32_t c : {0u, 1u, 2u}) expect_same_frontier(worst, c, "maximum, counter " + std::to_string(c));

    // Twins: whole-block motion and vector cost the same and have the same error;
    // a subdivision of four skips costs the same as well.
    MacroblockInfo twins{};
    twins.motion_error = twins.vector_error = 40;
    for (SubblockInfo& sub : twins.sub) {
        sub.skip_error = 10;
        sub.motion_error = sub.vector_error = 3;
        sub.subdivide_error = 0;
    }
    for (uint32_t c : {0u, 1u, 2u}) expect_same_frontier(twins, c, "twins, counter " + std::to_string(c));
}

// ---- selection over frontiers against selection over full tables ----

struct SelectCase {
    const char* name;
    uint32_t frames_since_key;
    uint32_t error_range;  // small ranges give many records with equal error per bit
    uint32_t macroblocks;
};

class FrontierSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(FrontierSelection, SameChoicesOrderAndSizesForEveryBudget) {
    const SelectCase c = GetParam();
    Random random(c.macroblocks * 31u + c.error_range);
    std::vector<MacroblockInfo> infos(c.macroblocks);
    for (MacroblockInfo& info : infos) info = random_info(random, c.error_range);
    // Few distinct entries, so that codebook use changes the frame size too.
    for (MacroblockInfo& info : infos) {
        info.vector_index = static_cast<uint8_t>(info.vector_index % 5);
        for (SubblockInfo& sub : info.sub) {
            sub.vector_index = static_cast<uint8_t>(sub.vector_index % 7);
            for (uint8_t& cell : sub.cell_index) cell = static_cast<uint8_t>(cell % 9);
        }
    }
    Codebooks books{};
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        for (int q = 0; q < 4; ++q) books.entries4x4[i].cell.index[q] = static_cast<uint8_t>((i * 3 + q) % 11);
    }
    books.count2x2 = books.count4x4 = kCodebookSize;

    RoqEncoder encoder{};
    encoder.width = 8;
    encoder.height = 8 * c.macroblocks;
    encoder.frames_since_key = c.frames_since_key;
    std::vector<CandidateTable> tables = make_candidate_tables(encoder);
    ASSERT_EQ(tables.size(), c.macroblocks);
    for (uint32_t m = 0; m < c.macroblocks; ++m) {
        price_candidates(&tables[m], infos[m]);
        ASSERT_TRUE(prune_candidates(&tables[m]));
    }
    std::vector<FrontierTable> frontiers(c.macroblocks);
    for (uint32_t m = 0; m < c.macroblocks; ++m) build_frontier(infos[m], c.frames_since_key, &frontiers[m]);

    // The largest frame first, then budgets down to nothing; spending up to the
    // budget, and stepping on where a step saves more than 2 bits per unit of error.
    uint32_t steps_seen = 0;
    for (uint32_t budget = c.macroblocks * 20 + 3000;; budget = budget * 7 / 8) {
        for (const uint32_t bits_per_error : {0u, 2u}) {
            FrameWorkspace* full = workspace_create();
            FrameWorkspace* compact = workspace_create();
            ASSERT_TRUE(full != nullptr && compact != nullptr);
            ASSERT_TRUE(select_codings(tables.data(), infos.data(), books, full, c.macroblocks, budget, bits_per_error));
            ASSERT_TRUE(
                select_frontiers(frontiers.data(), infos.data(), books, compact, c.macroblocks, budget, bits_per_error));
            const std::string where = std::string(c.name) + " budget " + std::to_string(budget) + " bits per error " +
                                      std::to_string(bits_per_error);
            for (uint32_t m = 0; m < c.macroblocks; ++m) {
                ASSERT_EQ(compact->choices[m].position, full->choices[m].position) << where << " macroblock " << m;
                steps_seen += full->choices[m].position;
                const BlockCandidate& a = *choice_candidate(full->choices[m], full->choices[m].position);
                const BlockCandidate& b = *choice_candidate(compact->choices[m], compact->choices[m].position);
                EXPECT_EQ(b.typecode, a.typecode) << where << " macroblock " << m;
                EXPECT_EQ(std::memcmp(b.sub_typecode, a.sub_typecode, sizeof(a.sub_typecode)), 0) << where;
            }
            for (uint32_t i = 0; i < c.macroblocks; ++i) {
                EXPECT_EQ(compact->choice_order[i] - compact->choices, full->choice_order[i] - full->choices)
                    << where << " place " << i;
            }
            EXPECT_EQ(compact->output_size, full->output_size) << where;
            EXPECT_EQ(compact->used_count2x2, full->used_count2x2) << where;
            EXPECT_EQ(compact->used_count4x4, full->used_count4x4) << where;
            workspace_release(full);
            workspace_release(compact);
        }
        if (budget == 0) break;
    }
    EXPECT_GT(steps_seen, 0u) << "the budgets must make macroblocks step";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrontierSelection,
    ::testing::Values(SelectCase{"key_ties", 0, 4, 300}, SelectCase{"key_wide", 0, 100000, 200},
                      SelectCase{"first_ties", 1, 6, 300}, SelectCase{"later_ties", 2, 3, 400},
                      SelectCase{"later_zero_one", 2, 2, 100}, SelectCase{"later_wide", 2, 3121201, 200}),
    [](const ::testing::TestParamInfo<SelectCase>& param_info) { return std::string(param_info.param.name); });

// ---- assignment passes split over threads ----

struct TrainCase {
    const char* name;
    uint32_t vectors;
    uint32_t value_range;  // bytes drawn below this; 1 makes every vector equal
    uint32_t threads;
};

class SplitTraining : public ::testing::TestWithParam<TrainCase> {};

template <class V>
std::vector<V> random_vectors(uint32_t n, uint32_t range, uint32_t seed) {
    std::vector<V> out(n);
    Random random(seed);
    for (V& v : out) {
        auto* bytes = reinterpret_cast<uint8_t*>(&v);
        for (size_t i = 0; i < sizeof(V); ++i) bytes[i] = static_cast<uint8_t>(random.below(range));
    }
    return out;
}

template <class V>
void expect_same_training(const TrainCase& c) {
    const std::vector<V> vectors = random_vectors<V>(c.vectors, c.value_range, c.vectors + c.threads);
    RoqEncoder alone{};
    alone.refine_passes = 2;
    RoqEncoder shared = alone;
    shared.engine = engine_create(c.threads);
    ASSERT_NE(shared.engine, nullptr);
    V* expected = nullptr;
    V* actual = nullptr;
    uint32_t expected_size = 0;
    uint32_t actual_size = 0;
    ASSERT_TRUE(train_codebook(alone, vectors.data(), c.vectors, kCodebookSize, &expected, &expected_size));
    ASSERT_TRUE(train_codebook(shared, vectors.data(), c.vectors, kCodebookSize, &actual, &actual_size));
    EXPECT_EQ(actual_size, expected_size);
    for (uint32_t e = 0; e < expected_size; ++e) {
        // Only the six meaningful bytes of every 2x2 part are compared.
        const auto* a = reinterpret_cast<const CellVector2x2*>(&expected[e]);
        const auto* b = reinterpret_cast<const CellVector2x2*>(&actual[e]);
        for (size_t q = 0; q < sizeof(V) / sizeof(CellVector2x2); ++q) {
            EXPECT_EQ(std::memcmp(a[q].y, b[q].y, 6), 0) << c.name << " entry " << e << " part " << q;
        }
    }
    core_free(expected);
    core_free(actual);
    engine_release(shared.engine);
}

TEST_P(SplitTraining, EqualsOneThreadFor2x2And4x4) {
    expect_same_training<CellVector2x2>(GetParam());
    expect_same_training<CellVector4x4>(GetParam());
}

TEST(SplitTraining, PassStatisticsMatchIncludingFirstWorstVector) {
    // Many vectors at the same largest distance from their entry: worst must be the
    // first of them however the vectors are split.
    const uint32_t n = 997;
    std::vector<CellVector2x2> vectors(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t value = static_cast<uint8_t>(i % 3 == 0 ? 200 : 10);
        vectors[i] = CellVector2x2{{value, value, value, value}, 128, 128, {0, 0}};
    }
    std::vector<CellVector2x2> book_a(4, CellVector2x2{{100, 100, 100, 100}, 128, 128, {0, 0}});
    book_a[1] = CellVector2x2{{10, 10, 10, 10}, 128, 128, {0, 0}};
    std::vector<CellVector2x2> book_b = book_a;
    std::vector<uint32_t> assign_a(n), assign_b(n), count_a(4), count_b(4), max_a(4), max_b(4), worst_a(4),
        worst_b(4);
    std::vector<uint64_t> scratch(centroid_scratch_length(4, kCentroidLanes2x2));
    assign_vectors(scalar_kernels(), vectors.data(), n, book_a.data(), 4, assign_a.data(), count_a.data(), max_a.data(),
                   worst_a.data(), scratch.data());

    RoqEncoder shared{};
    shared.refine_passes = 1;
    shared.engine = engine_create(3);
    ASSERT_NE(shared.engine, nullptr);
    // Through the trainer with k = 2 the split pass runs; compare a whole training too.
    CellVector2x2* trained_a = nullptr;
    CellVector2x2* trained_b = nullptr;
    uint32_t size = 0;
    RoqEncoder alone{};
    alone.refine_passes = 1;
    ASSERT_TRUE(train_codebook(alone, vectors.data(), n, 2, &trained_a, &size));
    ASSERT_TRUE(train_codebook(shared, vectors.data(), n, 2, &trained_b, &size));
    for (uint32_t e = 0; e < 2; ++e) EXPECT_EQ(std::memcmp(trained_a[e].y, trained_b[e].y, 6), 0) << "entry " << e;
    core_free(trained_a);
    core_free(trained_b);
    engine_release(shared.engine);
    // The single pass itself: 200-valued vectors all sit at the same distance from
    // entry 0, so the first of them (vector 0) is its worst.
    EXPECT_EQ(worst_a[0], 0u);
    EXPECT_EQ(count_a[0] + count_a[1], n);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SplitTraining,
    ::testing::Values(TrainCase{"one_vector", 1, 256, 2}, TrainCase{"fewer_than_ranges", 5, 256, 3},
                      TrainCase{"all_equal", 300, 1, 2}, TrainCase{"few_values", 1001, 4, 3},
                      TrainCase{"wide", 3000, 256, 2}, TrainCase{"wide_three", 2999, 256, 3}),
    [](const ::testing::TestParamInfo<TrainCase>& param_info) { return std::string(param_info.param.name); });

// ---- whole clips ----

struct Recording {
    std::vector<Bytes> stream;
    std::vector<Bytes> stored;  // records offered to write_codebooks
    std::vector<Bytes> served;  // records handed out by read_codebooks, in order
    size_t next_served = 0;

    static int write(void* context, const uint8_t* bytes, size_t length) {
        static_cast<Recording*>(context)->stream.emplace_back(bytes, bytes + length);
        return 1;
    }
    static int read(void* context, CodebookRecord* record) {
        auto* self = static_cast<Recording*>(context);
        if (self->next_served >= self->served.size()) return 0;
        std::memcpy(record->bytes, self->served[self->next_served++].data(), kCodebookRecordSize);
        return 1;
    }
    static int store(void* context, const CodebookRecord* record) {
        static_cast<Recording*>(context)->stored.emplace_back(record->bytes, record->bytes + kCodebookRecordSize);
        return 1;
    }
};

EncoderCallbacks recording_callbacks() {
    EncoderCallbacks callbacks;
    callbacks.write_stream = &Recording::write;
    callbacks.read_codebooks = &Recording::read;
    callbacks.write_codebooks = &Recording::store;
    return callbacks;
}

struct ClipCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t frames;
    uint32_t key_every;
    uint32_t key_budget;
    uint32_t budget;
};

using FrameEncoder = bool (*)(RoqEncoder*, const RgbaFrame&, const EncoderCallbacks&, void*);

// What the clip's encoder is told of the picture after each frame.
enum class Announce {
    kNothing,
    kNext,   // the next picture itself
    kDecoy,  // a copy of it with one value changed: its codebooks must not be taken
};

// Encodes the clip; *trained_ahead counts the frames after which codebooks trained
// ahead were waiting for the next picture.
bool encode_clip(const ClipCase& c, std::vector<Picture>& pictures, uint32_t threads, FrameEncoder encode,
                 Recording* recording, Announce announce = Announce::kNothing, uint32_t* trained_ahead = nullptr,
                 uint32_t quality = 0, KernelLevel kernels = KernelLevel::best) {
    RoqEncoder encoder;
    EncoderParams params{c.width, c.height, 1};
    params.threads = threads;
    params.quality = quality;
    params.kernels = kernels;
    if (!encoder_init(&encoder, params)) return false;
    const EncoderCallbacks callbacks = recording_callbacks();
    bool ok = write_signature_chunk(&encoder, callbacks, recording) && write_info_chunk(&encoder, callbacks, recording);
    Picture decoy;
    for (uint32_t i = 0; ok && i < c.frames; ++i) {
        if (i % c.key_every == 0) encoder_start_key_frame(&encoder);
        encoder.byte_budget = encoder.frames_since_key == 0 ? c.key_budget : c.budget;
        if (i + 1 < c.frames && announce == Announce::kNext) encoder_look_ahead(&encoder, pictures[i + 1].frame());
        if (i + 1 < c.frames && announce == Announce::kDecoy) {
            decoy = pictures[i + 1];
            decoy.pixels[decoy.pixels.size() / 2] ^= 1;
            encoder_look_ahead(&encoder, decoy.frame());
        }
        ok = encode(&encoder, pictures[i].frame(), callbacks, recording);
        if (trained_ahead != nullptr && encoder.engine != nullptr && encoder.engine->ahead.ready) ++*trained_ahead;
    }
    encoder_release(&encoder);
    return ok;
}

// The kernel levels this CPU runs (each is its own table), then `best`.
std::vector<KernelLevel> available_levels() {
    std::vector<KernelLevel> levels = {KernelLevel::scalar};
    if (sse2_kernels() != nullptr) levels.push_back(KernelLevel::sse2);
    if (avx2_kernels() != nullptr) levels.push_back(KernelLevel::avx2);
    levels.push_back(KernelLevel::best);
    return levels;
}

class SameBytes : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SameBytes, ForEveryThreadCountAndKernelLevel) {
    const ClipCase c = GetParam();
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < c.frames; ++i) pictures.push_back(cqtest::moving_picture(c.width, c.height, i));

    // The reference: scalar kernels, full tables, one thread.
    Recording reference;
    ASSERT_TRUE(encode_clip(c, pictures, 1, &reference_encode_frame, &reference, Announce::kNothing, nullptr, 0,
                            KernelLevel::scalar));
    ASSERT_EQ(reference.stream.size(), c.frames + 2);
    ASSERT_EQ(reference.stored.size(), c.frames);

    // Every level the CPU runs at 1 and 2 threads; the fastest at 3 and every core.
    struct Run {
        KernelLevel kernels;
        uint32_t threads;
    };
    std::vector<Run> runs;
    for (const KernelLevel level : available_levels()) {
        runs.push_back({level, 1});
        runs.push_back({level, 2});
    }
    runs.push_back({KernelLevel::best, 3});
    runs.push_back({KernelLevel::best, 0});
    for (const Run& run : runs) {
        const std::string where =
            std::string(kernels_for(run.kernels).name) + ", " + std::to_string(run.threads) + " threads";
        Recording cold;
        ASSERT_TRUE(encode_clip(c, pictures, run.threads, &encode_frame, &cold, Announce::kNothing, nullptr, 0,
                                run.kernels))
            << where;
        EXPECT_EQ(cold.stored, reference.stored) << where;
        ASSERT_EQ(cold.stream.size(), reference.stream.size()) << where;
        for (size_t i = 0; i < reference.stream.size(); ++i) {
            EXPECT_EQ(cold.stream[i], reference.stream[i]) << where << ", write " << i;
        }
        // A second run served from the records of the first: same stream, nothing stored.
        Recording warm;
        warm.served = reference.stored;
        ASSERT_TRUE(encode_clip(c, pictures, run.threads, &encode_frame, &warm, Announce::kNothing, nullptr, 0,
                                run.kernels))
            << where;
        EXPECT_TRUE(warm.stored.empty()) << where;
        EXPECT_EQ(warm.stream, reference.stream) << where;
    }

    // Each picture announced a frame ahead, with a cold cache, a warm one and one
    // that runs out half way; and announcements of a picture one value away from
    // the one that then comes.
    for (const uint32_t threads : {1u, 2u, 3u}) {
        for (const Announce announce : {Announce::kNext, Announce::kDecoy}) {
            for (const size_t served : {size_t{0}, reference.stored.size() / 2, reference.stored.size()}) {
                const std::string where = std::to_string(threads) + " threads, " +
                                          (announce == Announce::kNext ? "next" : "decoy") + " announced, " +
                                          std::to_string(served) + " records served";
                Recording run;
                run.served.assign(reference.stored.begin(), reference.stored.begin() + std::ptrdiff_t(served));
                uint32_t trained_ahead = 0;
                ASSERT_TRUE(encode_clip(c, pictures, threads, &encode_frame, &run, announce, &trained_ahead)) << where;
                EXPECT_EQ(run.stream, reference.stream) << where;
                const std::vector<Bytes> missed(reference.stored.begin() + std::ptrdiff_t(served), reference.stored.end());
                EXPECT_EQ(run.stored, missed) << where;
                // Training ahead follows every frame the cache missed, but the last.
                const uint32_t expected = threads > 1 && missed.size() > 1 ? uint32_t(missed.size() - 1) : 0;
                EXPECT_EQ(trained_ahead, expected) << where;
            }
        }
    }
}

// Training ahead that runs out of memory leaves nothing behind: every allocation
// off the test's thread fails (the background task's, when a worker runs it), and
// the clip still comes out as the plain encode.
std::thread::id g_test_thread;
bool fail_off_test_thread(size_t) { return std::this_thread::get_id() != g_test_thread; }

TEST(TrainingAhead, OutOfMemoryOnTheSpareThreadChangesNothing) {
    const ClipCase c{"tight", 96, 64, 6, 4, 900, 120};
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < c.frames; ++i) pictures.push_back(cqtest::moving_picture(c.width, c.height, i));
    Recording reference;
    ASSERT_TRUE(encode_clip(c, pictures, 1, &encode_frame, &reference));
    for (const uint32_t threads : {2u, 3u}) {
        g_test_thread = std::this_thread::get_id();
        set_core_alloc_failure_hook(&fail_off_test_thread);
        Recording run;
        const bool ok = encode_clip(c, pictures, threads, &encode_frame, &run, Announce::kNext);
        set_core_alloc_failure_hook(nullptr);
        ASSERT_TRUE(ok) << threads << " threads";
        EXPECT_EQ(run.stream, reference.stream) << threads << " threads";
        EXPECT_EQ(run.stored, reference.stored) << threads << " threads";
    }
}

TEST(TrainingAhead, RefusedWithoutASpareThreadOrForAPictureOfAnotherSize) {
    Picture right(32, 16), wider(48, 16);
    const struct {
        uint32_t threads;
        RgbaFrame next;
        bool accepted;
    } cases[] = {
        {2, right.frame(), true},
        {1, right.frame(), false},
        {2, wider.frame(), false},
        {2, RgbaFrame{nullptr, 32, 16}, false},
    };
    for (const auto& c : cases) {
        RoqEncoder encoder;
        EncoderParams params{32, 16, 1};
        params.threads = c.threads;
        ASSERT_TRUE(encoder_init(&encoder, params));
        EXPECT_EQ(encoder_look_ahead(&encoder, c.next), c.accepted)
            << c.threads << " threads, " << c.next.width << " wide" << (c.next.pixels == nullptr ? ", no pixels" : "");
        encoder_release(&encoder);
    }
}

// The quality levels above 0 likewise: every thread count and kernel table gives
// the one-thread scalar encode's stream and records, a warm cache gives the same
// stream, and an announced picture is refused (their codebooks follow from the
// frame before), which changes nothing either.
struct LevelCase {
    ClipCase clip;
    uint32_t quality;
};

class LevelSameBytes : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelSameBytes, ForEveryThreadCountAndKernelTable) {
    const ClipCase c = GetParam().clip;
    const uint32_t quality = GetParam().quality;
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < c.frames; ++i) pictures.push_back(cqtest::moving_picture(c.width, c.height, i));
    Recording reference;
    ASSERT_TRUE(encode_clip(c, pictures, 1, &encode_frame, &reference, Announce::kNothing, nullptr, quality,
                            KernelLevel::scalar));
    ASSERT_EQ(reference.stream.size(), c.frames + 2);
    ASSERT_EQ(reference.stored.size(), c.frames);
    Recording plain;
    ASSERT_TRUE(encode_clip(c, pictures, 1, &encode_frame, &plain));
    EXPECT_NE(plain.stored, reference.stored) << "the level trains codebooks of its own";

    struct Run {
        KernelLevel kernels;
        uint32_t threads;
        Announce announce;
    };
    const Run runs[] = {{KernelLevel::scalar, 2, Announce::kNothing}, {KernelLevel::best, 1, Announce::kNothing},
                        {KernelLevel::best, 2, Announce::kNothing},   {KernelLevel::best, 3, Announce::kNext},
                        {KernelLevel::best, 0, Announce::kDecoy}};
    for (const Run& run : runs) {
        const std::string where =
            std::string(kernels_for(run.kernels).name) + ", " + std::to_string(run.threads) + " threads";
        Recording cold;
        uint32_t trained_ahead = 0;
        ASSERT_TRUE(encode_clip(c, pictures, run.threads, &encode_frame, &cold, run.announce, &trained_ahead, quality,
                                run.kernels))
            << where;
        EXPECT_EQ(cold.stored, reference.stored) << where;
        EXPECT_EQ(cold.stream, reference.stream) << where;
        EXPECT_EQ(trained_ahead, 0u) << where;
        Recording warm;
        warm.served = reference.stored;
        ASSERT_TRUE(encode_clip(c, pictures, run.threads, &encode_frame, &warm, Announce::kNothing, nullptr, quality,
                                run.kernels))
            << where;
        EXPECT_TRUE(warm.stored.empty()) << where;
        EXPECT_EQ(warm.stream, reference.stream) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelSameBytes,
    ::testing::Values(LevelCase{ClipCase{"roomy", 64, 48, 5, 3, 4000, 1500}, 1},
                      LevelCase{ClipCase{"tight", 96, 64, 6, 4, 900, 120}, 1},
                      LevelCase{ClipCase{"roomy", 64, 48, 5, 3, 4000, 1500}, 2},
                      LevelCase{ClipCase{"tight", 96, 64, 6, 4, 900, 120}, 2},
                      LevelCase{ClipCase{"tiny", 16, 16, 4, 100, 60, 10}, 2}),
    [](const ::testing::TestParamInfo<LevelCase>& param_info) {
        return std::string(param_info.param.clip.name) + "_q" + std::to_string(param_info.param.quality);
    });

INSTANTIATE_TEST_SUITE_P(
    Clips, SameBytes,
    ::testing::Values(ClipCase{"roomy", 64, 48, 5, 3, 4000, 1500}, ClipCase{"tight", 96, 64, 5, 4, 900, 120},
                      ClipCase{"starved", 48, 32, 4, 2, 0, 0}, ClipCase{"tiny", 16, 16, 4, 100, 60, 10}),
    [](const ::testing::TestParamInfo<ClipCase>& param_info) { return std::string(param_info.param.name); });

// Encoders of one process at different levels, two threads each, their frames
// interleaved: each calls its own table, and every one gives the scalar encode's
// bytes.
TEST(KernelLevelsSideBySide, InterleavedEncodersAtEveryLevelGiveTheSameBytes) {
    const ClipCase c{"tight", 96, 64, 5, 4, 900, 120};
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < c.frames; ++i) pictures.push_back(cqtest::moving_picture(c.width, c.height, i));
    Recording reference;
    ASSERT_TRUE(encode_clip(c, pictures, 1, &encode_frame, &reference, Announce::kNothing, nullptr, 0,
                            KernelLevel::scalar));

    const std::vector<KernelLevel> levels = available_levels();
    std::vector<RoqEncoder> encoders(levels.size());
    std::vector<Recording> recordings(levels.size());
    const EncoderCallbacks callbacks = recording_callbacks();
    for (size_t e = 0; e < levels.size(); ++e) {
        EncoderParams params{c.width, c.height, 1};
        params.threads = 2;
        params.kernels = levels[e];
        ASSERT_TRUE(encoder_init(&encoders[e], params));
        ASSERT_TRUE(write_signature_chunk(&encoders[e], callbacks, &recordings[e]));
        ASSERT_TRUE(write_info_chunk(&encoders[e], callbacks, &recordings[e]));
    }
    for (uint32_t i = 0; i < c.frames; ++i) {
        for (size_t e = 0; e < levels.size(); ++e) {
            RoqEncoder& encoder = encoders[e];
            if (i % c.key_every == 0) encoder_start_key_frame(&encoder);
            encoder.byte_budget = encoder.frames_since_key == 0 ? c.key_budget : c.budget;
            ASSERT_TRUE(encode_frame(&encoder, pictures[i].frame(), callbacks, &recordings[e]));
        }
    }
    for (size_t e = 0; e < levels.size(); ++e) {
        EXPECT_EQ(recordings[e].stream, reference.stream) << encoders[e].kernels->name;
        EXPECT_EQ(recordings[e].stored, reference.stored) << encoders[e].kernels->name;
        encoder_release(&encoders[e]);
    }
}

}  // namespace

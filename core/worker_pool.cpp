/*
 * Shares chunked jobs among worker threads and the calling thread, with one mutex guarding the two
 * job lanes and the background task's state. run() fills a lane and announces it, threads claim
 * chunks under the lock and execute them outside it, and whoever finishes the last chunk sets the
 * lane's finished bit and wakes the waiter. A background task is taken by a worker or, failing
 * that, by the thread in finish_background(). A thread-local seat tells run() which slot and lane
 * its caller belongs to. Waiting is done in two stages, a short unlocked watch and then a
 * condition variable whose predicate is tested under the lock.
 */
#include "core/worker_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// More threads than this gain nothing on a frame's work and only cost memory.
constexpr uint32_t kMaxThreads = 64;
// How many times an idle thread looks for news before it sleeps: some tens of
// microseconds, about what a wake-up through the system costs.
constexpr uint32_t kWatchRounds = 4000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Watches `done` for a while; true once it holds.
template <class Done>
bool watch(Done done) {
    for (uint32_t i = 0; i < kWatchRounds; ++i) {
        if (done()) return true;
        relax();
    }
    return done();
}

// Which pool the current thread serves, as which slot, and whether it runs that
// pool's background task (its jobs then go to the background lane).
struct Seat {
    const WorkerPool* pool = nullptr;
    uint32_t slot = 0;
    bool driving = false;
};
// A thread that has not entered this pool keeps the default seat, so run() treats it as the owner:
// slot 0, lane 0.
thread_local Seat t_seat;
}  // namespace

uint32_t effective_thread_count(uint32_t requested) {
    uint32_t threads = requested;
    // The standard allows hardware_concurrency() to return 0 when the count is unknown, hence the
    // second test.
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    return threads > kMaxThreads ? kMaxThreads : threads;
}

uint32_t WorkerPool::start(uint32_t threads) {
    stop();
    // Must be cleared before the first worker is created: work_loop returns as soon as it sees the
    // flag set.
    stopping_.store(false);
    for (uint32_t i = 1; i < threads; ++i) {
        try {
            const uint32_t slot = i;
            workers_.emplace_back([this, slot] { work_loop(slot); });
        } catch (...) {
            // No thread (std::system_error) or no room to keep it (std::bad_alloc):
            // the pool works with the threads it has.
            break;
        }
    }
    return size();
}

void WorkerPool::stop() {
    finish_background();
    {
        // Setting the flag under the mutex keeps it from slipping in between a worker's predicate
        // test and its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void WorkerPool::announce() {
    // A plain load and store suffice because callers hold the mutex, so no two increments can
    // overlap.
    generation_.store(generation_.load() + 1, std::memory_order_release);
    wake_.notify_all();
    help_.notify_all();
}

uint32_t WorkerPool::chunk_end(uint32_t begin, uint32_t count, uint32_t grain, bool tapering) const {
    const uint32_t left = count - begin;
    uint32_t length = grain;
    // With 4 threads, 100 items and grain 5, the first tapering chunk has 100 / 8 = 12 items and
    // the next 88 / 8 = 11; once the quotient falls to 5 or less, the grain takes over.
    if (tapering && left / (2 * size()) > length) length = left / (2 * size());
    return left > length ? begin + length : count;
}

bool WorkerPool::run_chunk(std::unique_lock<std::mutex>& lock, Job& job, uint32_t slot) {
    if (!job.open()) return false;
    const uint32_t begin = job.next;
    const uint32_t end = chunk_end(begin, job.count, job.grain, job.tapering);
    // Advancing next before unlocking reserves the range for this thread, and raising busy keeps
    // the job from counting as done while the body runs.
    job.next = end;
    ++job.busy;
    const Body body = job.body;
    void* context = job.context;
    lock.unlock();
    body(context, slot, begin, end);
    lock.lock();
    // The job's fields stay put until its last chunk is done, which is this one at the earliest.
    if (--job.busy == 0 && !job.open()) {
        const uint32_t lane = &job == &jobs_[0] ? 0 : 1;
        finished_.fetch_or(1u << lane, std::memory_order_release);
        done_[lane].notify_all();
    }
    return true;
}

void WorkerPool::drain(std::unique_lock<std::mutex>& lock, uint32_t slot) {
    // Lane 1 is tried again after each chunk, so a job the task has just posted goes ahead of the
    // owner's remaining chunks.
    while (run_chunk(lock, jobs_[1], slot) || run_chunk(lock, jobs_[0], slot)) {
    }
}

void WorkerPool::drive_task(std::unique_lock<std::mutex>& lock, uint32_t slot) {
    const Task task = task_;
    void* context = task_context_;
    // Cleared under the lock, so no second thread can take the same task.
    task_waiting_ = false;
    const Seat outer = t_seat;
    // The driving seat sends the task's own run() calls to lane 1, away from a job the owner may
    // have in lane 0. The former seat is restored afterwards because the thread may be the one in
    // finish_background().
    t_seat = Seat{this, slot, true};
    lock.unlock();
    task(context);
    lock.lock();
    t_seat = outer;
    task_running_.store(false, std::memory_order_release);
    help_.notify_all();
}

void WorkerPool::work_loop(uint32_t slot) {
    t_seat = Seat{this, slot, false};
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_.load()) return;
        // Read before looking for work: an announcement made while drain() has the lock released
        // then differs from seen, and the worker loops again instead of sleeping.
        const uint64_t seen = generation_.load();
        if (task_waiting_) {
            drive_task(lock, slot);
            continue;
        }
        drain(lock, slot);
        auto news = [&] { return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen; };
        if (!news()) {
            lock.unlock();
            watch(news);
            lock.lock();
            wake_.wait(lock, news);
        }
    }
}

void WorkerPool::run(uint32_t count, uint32_t grain, Body body, void* context, bool tapering) {
    if (count == 0) return;
    if (grain == 0) grain = 1;
    const bool own = t_seat.pool == this;
    const uint32_t slot = own ? t_seat.slot : 0;
    const uint32_t lane = own && t_seat.driving ? 1 : 0;
    // The inline path keeps the same chunk boundaries rule and takes no lock.
    if (workers_.empty() || count <= grain) {
        for (uint32_t begin = 0; begin < count;) {
            const uint32_t end = chunk_end(begin, count, grain, tapering);
            body(context, slot, begin, end);
            begin = end;
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The lane is free to overwrite, since run() returns only after its previous job is done and
    // calls in one lane may not nest.
    Job& job = jobs_[lane];
    job.body = body;
    job.context = context;
    job.count = count;
    job.grain = grain;
    job.next = 0;
    job.busy = 0;
    job.tapering = tapering;
    // Must precede the announcement and the wait: a bit left from the previous job would let this
    // call return with chunks still running.
    finished_.fetch_and(~(1u << lane));
    announce();
    while (run_chunk(lock, job, slot)) {
    }
    auto finished = [&] { return (finished_.load(std::memory_order_acquire) & (1u << lane)) != 0; };
    if (!finished()) {
        lock.unlock();
        watch(finished);
        lock.lock();
        done_[lane].wait(lock, [&] { return job.done(); });
    }
    // Clearing the body is harmless to late workers: next has reached count, so open() is false
    // and run_chunk stops before reading it.
    job.body = nullptr;
    job.context = nullptr;
}

bool WorkerPool::start_background(Task task, void* context) {
    if (workers_.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag covers a task still waiting as well as one being run. The context has to outlive
    // the task, so callers keep it until finish_background() returns.
    if (task_running_.load()) return false;
    task_ = task;
    task_context_ = context;
    task_waiting_ = true;
    task_running_.store(true);
    announce();
    return true;
}

void WorkerPool::finish_background() {
    const uint32_t slot = t_seat.pool == this ? t_seat.slot : 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (task_running_.load()) {
        if (task_waiting_) {
            drive_task(lock, slot);
            continue;
        }
        // Just lane 1 is served here, as those chunks are what the awaited task depends on.
        if (run_chunk(lock, jobs_[1], slot)) continue;
        const uint64_t seen = generation_.load();
        auto news = [&] { return !task_running_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen; };
        lock.unlock();
        watch(news);
        lock.lock();
        // The sleep tests for actual work rather than a new generation, because other threads may
        // already have taken everything that was announced.
        help_.wait(lock, [&] { return !task_running_.load() || task_waiting_ || jobs_[1].open(); });
    }
}

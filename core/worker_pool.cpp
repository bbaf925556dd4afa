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
}  // namespace

uint32_t effective_thread_count(uint32_t requested) {
    uint32_t threads = requested;
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    return threads > kMaxThreads ? kMaxThreads : threads;
}

uint32_t WorkerPool::start(uint32_t threads) {
    stop();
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

bool WorkerPool::take_chunk(uint32_t* begin, uint32_t* end) {
    if (next_ >= count_) return false;
    *begin = next_;
    *end = count_ - next_ > grain_ ? next_ + grain_ : count_;
    next_ = *end;
    ++busy_;
    return true;
}

// Runs chunks of the current job until none is left; called with the lock held.
void WorkerPool::drain(std::unique_lock<std::mutex>& lock, uint32_t slot) {
    uint32_t begin = 0;
    uint32_t end = 0;
    while (take_chunk(&begin, &end)) {
        const Body body = body_;
        void* context = context_;
        lock.unlock();
        body(context, slot, begin, end);
        lock.lock();
        if (--busy_ == 0 && next_ >= count_) {
            finished_.store(true, std::memory_order_release);
            done_.notify_all();
        }
    }
}

void WorkerPool::work_loop(uint32_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t seen = generation_.load();
    for (;;) {
        auto news = [&] { return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen; };
        if (!news()) {
            lock.unlock();
            watch(news);
            lock.lock();
            wake_.wait(lock, news);
        }
        if (stopping_.load()) return;
        seen = generation_.load();
        drain(lock, slot);
    }
}

void WorkerPool::run(uint32_t count, uint32_t grain, Body body, void* context) {
    if (count == 0) return;
    if (grain == 0) grain = 1;
    if (workers_.empty() || count <= grain) {
        for (uint32_t begin = 0; begin < count; begin += grain) {
            body(context, 0, begin, count - begin > grain ? begin + grain : count);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    body_ = body;
    context_ = context;
    count_ = count;
    grain_ = grain;
    next_ = 0;
    busy_ = 0;
    finished_.store(false);
    generation_.store(generation_.load() + 1, std::memory_order_release);
    wake_.notify_all();
    drain(lock, 0);
    auto finished = [&] { return finished_.load(std::memory_order_acquire); };
    if (!finished()) {
        lock.unlock();
        watch(finished);
        lock.lock();
        done_.wait(lock, [&] { return busy_ == 0 && next_ >= count_; });
    }
    body_ = nullptr;
    context_ = nullptr;
}

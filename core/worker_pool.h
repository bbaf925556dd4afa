// A fixed set of worker threads owned by one encoder. The caller of run() works
// too, so a pool of size 1 has no worker thread and runs everything inline.
//
// run() hands out the items [0, count) in chunks of `grain` to whichever thread is
// free; which thread handles an item never affects a result, because every item
// writes only its own slots and the caller merges in item order afterwards.
//
// A frame runs many short jobs back to back (every assignment pass of the
// trainers is one), with a little serial work between them. Waking a sleeping
// thread costs more than such a gap, so an idle worker, and the caller waiting
// for the last chunk, first watch for a short while before they sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // `slot` tells the threads apart: 0 for the caller, 1 .. size() - 1 for workers.
    using Body = void (*)(void* context, uint32_t slot, uint32_t begin, uint32_t end);

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    // Starts threads - 1 workers. Returns the size the pool reached (at least 1):
    // a thread the system refuses leaves the pool smaller, never broken.
    uint32_t start(uint32_t threads);
    void stop();
    uint32_t size() const { return static_cast<uint32_t>(workers_.size()) + 1; }

    // Calls body(context, begin, end) for consecutive chunks covering [0, count)
    // and returns when all of them are done. Not reentrant.
    void run(uint32_t count, uint32_t grain, Body body, void* context);

    template <class F>
    void for_each(uint32_t count, uint32_t grain, F& function) {
        run(count, grain, [](void* c, uint32_t, uint32_t b, uint32_t e) { (*static_cast<F*>(c))(b, e); }, &function);
    }
    // As for_each, with function(slot, begin, end). A thread takes its chunks in
    // ascending order.
    template <class F>
    void for_each_slot(uint32_t count, uint32_t grain, F& function) {
        run(count, grain, [](void* c, uint32_t slot, uint32_t b, uint32_t e) { (*static_cast<F*>(c))(slot, b, e); },
            &function);
    }

private:
    void work_loop(uint32_t slot);
    bool take_chunk(uint32_t* begin, uint32_t* end);  // under mutex_
    void drain(std::unique_lock<std::mutex>& lock, uint32_t slot);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Written under mutex_; read without it only while watching.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{true};  // every chunk of the current job is done
    Body body_ = nullptr;
    void* context_ = nullptr;
    uint32_t count_ = 0;
    uint32_t grain_ = 1;
    uint32_t next_ = 0;
    uint32_t busy_ = 0;  // chunks handed out and not finished
};

// Threads an encoder uses for `requested` (0: every core the system reports).
uint32_t effective_thread_count(uint32_t requested);

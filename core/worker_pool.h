// A fixed set of worker threads owned by one encoder. The caller of run() works
// too, so a pool of size 1 has no worker thread and runs everything inline.
//
// run() hands out the items [0, count) in chunks of `grain` to whichever thread is
// free; which thread handles an item never affects a result, because every item
// writes only its own slots and the caller merges in item order afterwards.
//
// Beside the caller's jobs the pool can carry one background task: a function one
// worker runs on its own while the caller goes on (the next frame's codebook
// training, while this frame is coded). The task may itself call run(); its jobs
// go to a second lane, which idle workers serve before the caller's, and the
// caller serves too once it waits for the task in finish_background().
//
// A frame runs many short jobs back to back (every assignment pass of the
// trainers is one), with a little serial work between them. Waking a sleeping
// thread costs more than such a gap, so an idle worker, and a thread waiting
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
    using Task = void (*)(void* context);

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    // Starts threads - 1 workers. Returns the size the pool reached (at least 1):
    // a thread the system refuses leaves the pool smaller, never broken.
    uint32_t start(uint32_t threads);
    // Waits for a background task, then ends the workers.
    void stop();
    uint32_t size() const { return static_cast<uint32_t>(workers_.size()) + 1; }

    // Calls body(context, slot, begin, end) for consecutive chunks covering
    // [0, count) and returns when all of them are done. Called by the pool's owner,
    // or by a background task for its own jobs; neither may nest calls.
    // `tapering`: a chunk is half of what is left per thread, and no less than
    // `grain`, so that the first chunks are long and the last ones short: threads
    // that run at unequal pace still end the job close together.
    void run(uint32_t count, uint32_t grain, Body body, void* context, bool tapering = false);

    template <class F>
    void for_each(uint32_t count, uint32_t grain, F& function) {
        run(count, grain, [](void* c, uint32_t, uint32_t b, uint32_t e) { (*static_cast<F*>(c))(b, e); }, &function);
    }
    // As for_each, with function(slot, begin, end). A thread takes its chunks in
    // ascending order.
    template <class F>
    void for_each_slot(uint32_t count, uint32_t grain, F& function, bool tapering = false) {
        run(count, grain, [](void* c, uint32_t slot, uint32_t b, uint32_t e) { (*static_cast<F*>(c))(slot, b, e); },
            &function, tapering);
    }

    // Hands task(context) to the first free worker and returns at once. False, and
    // nothing started, when the pool has no worker or a task is still unfinished.
    bool start_background(Task task, void* context);
    // Returns once the background task (if any) has returned, working on its jobs
    // meanwhile; runs the task itself if no worker has taken it yet.
    void finish_background();

private:
    // One lane of chunked work: 0 for the owner's jobs, 1 for the background task's.
    struct Job {
        Body body = nullptr;
        void* context = nullptr;
        uint32_t count = 0;
        uint32_t grain = 1;
        uint32_t next = 0;
        uint32_t busy = 0;  // chunks handed out and not finished
        bool tapering = false;  // chunks shrink towards the end (see run)
        bool open() const { return next < count; }
        bool done() const { return busy == 0 && next >= count; }
    };

    // Where the chunk starting at `begin` ends (see run for `tapering`).
    uint32_t chunk_end(uint32_t begin, uint32_t count, uint32_t grain, bool tapering) const;
    void work_loop(uint32_t slot);
    // Runs one chunk of `job` if it has one left; called with the lock held.
    bool run_chunk(std::unique_lock<std::mutex>& lock, Job& job, uint32_t slot);
    // Runs chunks, background lane first, until neither lane has one left.
    void drain(std::unique_lock<std::mutex>& lock, uint32_t slot);
    // Runs the waiting background task on this thread; called with the lock held.
    void drive_task(std::unique_lock<std::mutex>& lock, uint32_t slot);
    void announce();  // under mutex_: something new for the threads

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // workers wait here for news
    std::condition_variable done_[2];  // per lane: its job's last chunk is done
    std::condition_variable help_;     // finish_background: the task returned, or it has a job
    // Written under mutex_; read without it only while watching.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> finished_{3};  // bit l: every chunk of lane l's current job is done
    Job jobs_[2];
    Task task_ = nullptr;
    void* task_context_ = nullptr;
    bool task_waiting_ = false;  // started and not yet taken by a thread
    std::atomic<bool> task_running_{false};  // started and not yet returned
};

// Threads an encoder uses for `requested` (0: every core the system reports).
uint32_t effective_thread_count(uint32_t requested);

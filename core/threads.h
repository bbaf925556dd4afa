// What a stage needs to spread its work over the encoder's threads: the pool, and
// the trainer's per-thread partial results. The encoder's engine (engine.h) owns
// both; stages ask for them here and never see the rest of the engine.
#pragma once

#include <cstdint>

#include "core/types.h"

struct RoqEncoder;
class WorkerPool;

// One thread's share of an assignment pass: counts, its largest distance per entry
// with the first vector reaching it, and 64-bit centroid sums laid out
// like the trainer's scratch (entry e's row starts at e * (lanes + 1), the last
// element counting members).
struct TrainerPartial {
    static constexpr uint32_t kMaxLanes = 24;
    uint32_t count[kCodebookSize];
    uint32_t max_error[kCodebookSize];
    uint32_t worst[kCodebookSize];
    uint64_t sums[kCodebookSize * (kMaxLanes + 1)];
};

// The pool to spread a frame's work over, or null to work on the calling thread.
WorkerPool* pool_of(const RoqEncoder& encoder);
// One TrainerPartial per thread of pool_of(encoder); null when that is null.
TrainerPartial* partials_of(const RoqEncoder& encoder);

// What an encoder keeps for its worker threads: the pool and the per-thread partial
// results of the trainer's assignment passes, sized once for the largest codebook.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/stages.h"
#include "core/worker_pool.h"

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

// The codebooks of the picture announced by encoder_look_ahead, trained by the
// pool's background task while the frame before it is coded. They are a pure
// function of the pixels, so the frame that follows takes them only if its
// pixels equal the copy they were trained from and the cache has no record.
struct TrainedAhead {
    const RoqEncoder* encoder = nullptr;
    RgbaFrame announced{};  // the caller's picture, read during the coming encode_frame
    bool pending = false;   // announced and not yet handed to the background task
    uint8_t* pixels = nullptr;  // the copy trained from (width * height * 4 bytes)
    TrainedCodebooks trained;
    bool ready = false;  // trained holds the codebooks of pixels
    bool started = false;  // the training was started during the current encode_frame
};

struct EncoderEngine {
    WorkerPool pool;
    TrainerPartial* partials = nullptr;  // one per thread of the pool
    TrainedAhead ahead;
};

// Null when `threads` is 1 or memory runs out (the encoder then works alone).
EncoderEngine* engine_create(uint32_t threads);
void engine_release(EncoderEngine* engine);

// The pool to spread a frame's work over, or null to work on the calling thread.
inline WorkerPool* pool_of(const RoqEncoder& encoder) {
    return encoder.engine != nullptr && encoder.engine->pool.size() > 1 ? &encoder.engine->pool : nullptr;
}

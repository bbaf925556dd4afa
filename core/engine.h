// What an encoder keeps for its worker threads: the pool, the per-thread partial
// results of the trainer's assignment passes (sized once for the largest codebook),
// and the codebooks trained ahead. Stages reach the first two through threads.h.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/threads.h"
#include "core/worker_pool.h"
#include "core/workspace.h"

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

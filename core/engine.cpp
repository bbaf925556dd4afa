/*
 * Builds and tears down the worker pool with its per-thread partials and hands both to the stages,
 * null meaning that the caller works alone.
 */
#include "core/engine.h"

#include <new>

#include "core/memory.h"

EncoderEngine* engine_create(uint32_t threads) {
    if (threads <= 1) return nullptr;
    auto* engine = new (std::nothrow) EncoderEngine;
    if (engine == nullptr) return nullptr;
    // The size the pool reports, not the number requested, decides how many partials are
    // allocated.
    const uint32_t size = engine->pool.start(threads);
    if (size <= 1) {
        delete engine;
        return nullptr;
    }
    engine->partials = new (std::nothrow) TrainerPartial[size];  // one per thread
    if (engine->partials == nullptr) {
        delete engine;
        return nullptr;
    }
    return engine;
}

WorkerPool* pool_of(const RoqEncoder& encoder) {
    return encoder.engine != nullptr && encoder.engine->pool.size() > 1 ? &encoder.engine->pool : nullptr;
}

TrainerPartial* partials_of(const RoqEncoder& encoder) {
    return pool_of(encoder) != nullptr ? encoder.engine->partials : nullptr;
}

void engine_release(EncoderEngine* engine) {
    if (engine == nullptr) return;
    // The pool stops first because its background task writes to the pixels and workspace freed
    // below.
    engine->pool.stop();
    core_free(engine->ahead.pixels);
    workspace_release(engine->ahead.trained.workspace);
    delete[] engine->partials;
    delete engine;
}

/*
 * Wraps the C heap; both allocators first ask one shared hook, which can refuse a request before
 * the heap sees it.
 */
#include "core/memory.h"

#include <cstdlib>

namespace {
CoreAllocFailureHook g_failure_hook = nullptr;
}

void* core_alloc(size_t bytes) {
    if (g_failure_hook != nullptr && g_failure_hook(bytes)) return nullptr;
    // Zero bytes becomes one, so null means failure, not an empty buffer.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void* core_alloc_unset(size_t bytes) {
    if (g_failure_hook != nullptr && g_failure_hook(bytes)) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void core_free(void* pointer) { std::free(pointer); }

void set_core_alloc_failure_hook(CoreAllocFailureHook hook) { g_failure_hook = hook; }

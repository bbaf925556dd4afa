// Allocation used for every buffer the core owns. Returns zeroed memory, or null
// when memory runs out. Tests install a failing allocator to exercise the failure
// paths of the frame driver.
#pragma once

#include <cstddef>

void* core_alloc(size_t bytes);
// As core_alloc, without clearing: for buffers their stage writes in full before
// anything reads them.
void* core_alloc_unset(size_t bytes);
void core_free(void* pointer);

// The hook returns true when the allocation of `bytes` is to fail. Null restores
// the default (never fail on purpose).
using CoreAllocFailureHook = bool (*)(size_t bytes);
void set_core_alloc_failure_hook(CoreAllocFailureHook hook);

// Chooses the kernel table once, from what the CPU offers. The free functions in
// kernels.h call through the chosen table; no kernel asks the CPU anything.
#include "core/kernels.h"

// Defined in kernels_sse2.cpp and kernels_avx2.cpp (x86 builds only).
#if defined(__x86_64__) || defined(__i386__)
const KernelTable& sse2_kernel_table();
const KernelTable& avx2_kernel_table();
#endif

namespace {

bool cpu_has_sse2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
#else
    return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

const KernelTable& start_table() {
#if defined(CQ_FORCE_SCALAR_KERNELS) && CQ_FORCE_SCALAR_KERNELS
    return scalar_kernels();
#else
    return fastest_kernels();
#endif
}

// The active table, filled on first use (a function-local static, so that no
// other start-up code can see it unset).
const KernelTable*& active_slot() {
    static const KernelTable* slot = &start_table();
    return slot;
}

}  // namespace

const KernelTable* sse2_kernels() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = cpu_has_sse2();
    return available ? &sse2_kernel_table() : nullptr;
#else
    return nullptr;
#endif
}

const KernelTable* avx2_kernels() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = cpu_has_avx2();
    return available ? &avx2_kernel_table() : nullptr;
#else
    return nullptr;
#endif
}

const KernelTable& fastest_kernels() {
    if (const KernelTable* avx2 = avx2_kernels()) return *avx2;
    if (const KernelTable* sse2 = sse2_kernels()) return *sse2;
    return scalar_kernels();
}

const KernelTable& active_kernels() { return *active_slot(); }

void set_active_kernels(const KernelTable& table) { active_slot() = &table; }

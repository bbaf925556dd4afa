// Finds the kernel tables this CPU runs, once each, from what it offers; no kernel
// asks the CPU anything.
#include "core/kernels.h"

// Defined in kernels_sse2.cpp and kernels_avx2.cpp (x86 builds only).
#if defined(__x86_64__) || defined(__i386__)
const KernelTable& sse2_kernel_table();
const KernelTable& avx2_kernel_table();
#endif

namespace {

bool cpu_has_sse2() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the data the next call reads, which matters if this runs before any constructor
    // has.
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

}  // namespace

// Null when the build or the CPU lacks SSE2, so a caller must test the pointer before use.
const KernelTable* sse2_kernels() {
#if defined(__x86_64__) || defined(__i386__)
    // The first call runs the test, even when threads race to it; later calls reuse the answer.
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

// The level is a ceiling: a request steps down to what the CPU runs and never up, so sse2 stays
// sse2 on an AVX2 machine, and avx2 ends at scalar if neither test passes.
const KernelTable& kernels_for(KernelLevel level) {
    switch (level) {
        case KernelLevel::scalar:
            return scalar_kernels();
        case KernelLevel::sse2:
            if (const KernelTable* sse2 = sse2_kernels()) return *sse2;
            return scalar_kernels();
        case KernelLevel::avx2:
            if (const KernelTable* avx2 = avx2_kernels()) return *avx2;
            if (const KernelTable* sse2 = sse2_kernels()) return *sse2;
            return scalar_kernels();
        case KernelLevel::best:
            // A value that matches no case also leaves the switch and gets the fastest table.
            break;
    }
    return fastest_kernels();
}

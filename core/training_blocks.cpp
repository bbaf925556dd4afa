// The blocks a level above 0 trains on. See training_blocks.h.
#include "core/training_blocks.h"

#include <cstddef>
#include <cstdint>

#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/threads.h"
#include "core/worker_pool.h"

uint32_t best_copy_error(const MacroblockInfo* macroblocks, uint32_t width, uint32_t frames_since_key, uint32_t block) {
    // This return comes before the macroblock records are read, so on a key frame their error
    // fields need not be filled in.
    if (frames_since_key == 0) return UINT32_MAX;
    // Block (bx, by) is sub-block `sub` of the macroblock numbered in 16x16 groups,
    // each group's four macroblocks in quadrant order.
    const uint32_t blocks_across = width / 4;
    const uint32_t groups_across = width / 16;
    const uint32_t bx = block % blocks_across;
    const uint32_t by = block / blocks_across;
    // With a width of 32, block 13 has bx = 5 and by = 1: group 1, whose top-left macroblock is
    // number 4, and within that sub-block 3.
    const uint32_t group = (by / 4) * groups_across + bx / 4;
    const MacroblockInfo& info = macroblocks[group * 4 + ((by / 2) & 1u) * 2 + ((bx / 2) & 1u)];
    const SubblockInfo& sub = info.sub[(by & 1u) * 2 + (bx & 1u)];
    uint32_t best = sub.motion_error;
    if (frames_since_key >= 2 && sub.skip_error < best) best = sub.skip_error;
    return best;
}

uint32_t choose_training_blocks(const MacroblockInfo* macroblocks, uint32_t width, uint32_t height,
                                uint32_t frames_since_key, uint32_t limit, uint32_t minimum, uint32_t* chosen) {
    const uint32_t block_count = width * height / 16;
    auto count_above = [&](uint32_t bound) {
        uint32_t count = 0;
        for (uint32_t b = 0; b < block_count; ++b) count += best_copy_error(macroblocks, width, frames_since_key, b) > bound;
        return count;
    };
    uint32_t n = 0;
    // A limit of 0 passed in skips the selection and ends with every block chosen, whereas a limit
    // lowered to 0 further down keeps just the blocks with a non-zero error.
    if (frames_since_key >= 1 && limit != 0) {
        if (minimum != 0 && count_above(limit) < minimum) {
            // Too few for the codebooks: the largest bound below the limit that
            // leaves at least `minimum` blocks above it (every block that errs at
            // all when fewer do). Bisection keeps count_above(low) >= minimum and
            // count_above(high) < minimum.
            uint32_t low = 0;
            uint32_t high = limit;
            // Take errors 0, 3, 5, 5, 9 with limit 8 and minimum 2: one block lies above 8. The
            // middles 4, 6 and 5 leave 3, 1 and 1 blocks above them, so low ends at 4 and three
            // blocks are chosen.
            if (count_above(0) >= minimum) {
                while (high - low > 1) {
                    const uint32_t middle = low + (high - low) / 2;
                    if (count_above(middle) >= minimum) {
                        low = middle;
                    } else {
                        high = middle;
                    }
                }
            }
            limit = low;
        }
        for (uint32_t b = 0; b < block_count; ++b) {
            if (best_copy_error(macroblocks, width, frames_since_key, b) > limit) chosen[n++] = b;
        }
    }
    // Nothing is chosen so far on a key frame, with a limit of 0, or when no error exceeds the
    // limit. Taking every block then gives the trainer, which needs n >= 1, something to work on.
    if (n == 0) {
        for (uint32_t b = 0; b < block_count; ++b) chosen[b] = b;
        n = block_count;
    }
    return n;
}

bool choose_retraining_blocks(const RoqEncoder& encoder, const MacroblockInfo* macroblocks, const RgbaFrame& frame,
                              const Codebooks& books, uint32_t percent, uint32_t* chosen, uint32_t* count) {
    const uint32_t width = frame.width;
    const uint32_t block_count = width * frame.height / 16;
    *count = 0;
    if (encoder.frames_since_key == 0) {
        for (uint32_t b = 0; b < block_count; ++b) chosen[b] = b;
        *count = block_count;
        return true;
    }
    auto* planes = static_cast<BlockPlanes*>(core_alloc_unset(sizeof(BlockPlanes)));
    auto* errors = static_cast<uint32_t*>(core_alloc_unset(sizeof(uint32_t) * size_t(block_count)));
    const bool ok = planes != nullptr && errors != nullptr;
    if (ok) {
        // The planes are built once, before the work is shared out; the searches on all threads
        // then read the same copy.
        make_block_planes(books.entries4x4, books.count4x4, planes);
        const auto search = kernels_of(encoder).search_vector4_planes;
        const uint32_t blocks_across = width / 4;
        auto body = [&](uint32_t begin, uint32_t end) {
            for (uint32_t b = begin; b < end; ++b) {
                // Byte offset of the block's top-left pixel: with a width of 32, block 13 is in
                // block row 1, column 5, so (1 * 4 * 32 + 5 * 4) * 4 = 592.
                const uint8_t* block =
                    frame.pixels + (size_t(b / blocks_across) * 4 * width + (b % blocks_across) * 4) * 4;
                uint8_t index = 0;
                errors[b] = search(block, width, *planes, &index);
            }
        };
        if (WorkerPool* pool = pool_of(encoder)) {
            pool->for_each(block_count, 64, body);
        } else {
            body(0, block_count);
        }
        // There is no fallback here as in choose_training_blocks: the count can be 0 although the
        // function returns true. This pass is serial, which keeps the indices ascending whatever
        // order the searches ran in.
        uint32_t n = 0;
        for (uint32_t b = 0; b < block_count; ++b) {
            // The 64-bit type keeps both products from wrapping. With percent 150 and an entry
            // error of 200, a copy error of 300 is left out and 301 is chosen; with an entry error
            // of 0, a non-zero copy error is enough.
            const uint64_t copy = best_copy_error(macroblocks, width, encoder.frames_since_key, b);
            if (copy * 100 > uint64_t(errors[b]) * percent) chosen[n++] = b;
        }
        *count = n;
    }
    core_free(planes);
    core_free(errors);
    return ok;
}

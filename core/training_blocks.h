// The choice of the blocks a level above 0 trains its codebooks on: those its
// copy codings would code badly, or those the codebooks would be asked to draw.
#pragma once

#include <cstdint>

#include "core/types.h"

struct RoqEncoder;

// The 4x4 blocks, in raster order, whose best measured copy coding (motion from
// frames-since-key count 1 on, skip from 2 on) errs by more than `limit`; every block on a
// key frame or when none does. When fewer than `minimum` (0: no minimum) err by
// more than `limit`, the limit is lowered to the largest that leaves at least
// `minimum` blocks above it (blocks erring alike come in together), or to 0 when
// fewer blocks err at all. Writes their indices to `chosen` (width * height / 16
// entries) and returns how many.
uint32_t choose_training_blocks(const MacroblockInfo* macroblocks, uint32_t width, uint32_t height,
                                uint32_t frames_since_key, uint32_t limit, uint32_t minimum, uint32_t* chosen);

// The error of a 4x4 block's best measured copy coding: motion from frames-since-key count 1
// on, skip from 2 on; UINT32_MAX on a key frame. `block` is a raster index.
uint32_t best_copy_error(const MacroblockInfo* macroblocks, uint32_t width, uint32_t frames_since_key, uint32_t block);

// The 4x4 blocks, in raster order, whose best copy coding errs by more than
// `percent` / 100 times the error of the 4x4 entry of `books` (rendered) nearest to
// them in RGB: those the codebooks would be asked to draw. On a key frame, every
// block. Writes their indices to `chosen` (width * height / 16 entries) and their
// number to `count`; false when memory runs out. The searches run on the
// encoder's threads and give the same result on any number of them.
bool choose_retraining_blocks(const RoqEncoder& encoder, const MacroblockInfo* macroblocks, const RgbaFrame& frame,
                              const Codebooks& books, uint32_t percent, uint32_t* chosen, uint32_t* count);

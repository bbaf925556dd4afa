// Codebook entries refitted in RGB, where the analysis measures them.
#pragma once

#include <cstdint>

#include "core/types.h"

struct KernelTable;
struct RoqEncoder;

// Refits the quadrants of the 4x4 entries of `record` in RGB: each of the n blocks
// (raster indices into `frame`) goes to the 4x4 entry whose rendering is nearest,
// and each quadrant of an entry with members takes the 2x2 entry whose rendering
// errs least against the members' pixels there (the current one unless another is
// strictly better). False when memory runs out, leaving `record` as it was.
bool refit_blocks_in_rgb(const RoqEncoder& encoder, const RgbaFrame& frame, const uint32_t* blocks, uint32_t n,
                         CodebookRecord* record);

// Refits the 2x2 entries (kCodebookSize of them) in RGB: each 2x2 cell of the n
// blocks (raster indices into `frame`) goes to the entry whose rendering is
// nearest, and each entry's values move to where its rendering errs least against
// its cells, the searches running on `kernels`. False when memory runs out.
bool refit_cells_in_rgb(const KernelTable& kernels, const RgbaFrame& frame, const uint32_t* blocks, uint32_t n,
                        CellVector2x2* book);

// Cell vectors and codebook renderings: a frame's 4x4 blocks as training vectors,
// and the RGBA pixels a codebook entry draws.
#pragma once

#include <cstdint>

#include "core/types.h"

// One CellVector4x4 per 4x4 block in raster order; out holds width*height/16.
void frame_to_cell_vectors(const RgbaFrame& frame, uint32_t width, uint32_t height, CellVector4x4* out);
// The vectors of the 4x4 block rows [first_row, end_row) only, at their places in out.
void frame_rows_to_cell_vectors(const RgbaFrame& frame, uint32_t width, uint32_t first_row, uint32_t end_row,
                                CellVector4x4* out);
// Renders a 2x2 cell of four lumas and one chroma pair into 16 RGBA bytes; the
// fourth bytes are left as they are.
void render_cell2x2(const uint8_t* y, uint8_t u, uint8_t v, uint8_t* rendering);
void render_codebook2x2(CodebookEntry2x2* entries, uint32_t count);
void render_codebook4x4(CodebookEntry4x4* entries4x4, const CodebookEntry2x2* entries2x2, uint32_t count);

// The frame as training vectors (YUV cells) and the RGB renderings of codebook
// entries.
#include <cstddef>

#include "core/cell_vectors.h"
#include "core/color.h"

namespace {

// Converts the four RGBA pixels of one 2x2 quadrant (stride in pixels) into a
// vector: four luma bytes and the rounded mean of the four U and V values.
// The spare bytes are left as they are.
void quadrant_to_vector(const uint8_t* pixels, size_t stride, CellVector2x2* out) {
    uint32_t u_sum = 0;
    uint32_t v_sum = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t* p = pixels + ((k >> 1) * stride + (k & 1u)) * 4;
        const Yuv yuv = rgb_to_yuv(p[0], p[1], p[2]);
        out->y[k] = yuv.y;
        u_sum += yuv.u;
        v_sum += yuv.v;
    }
    // Ties of the mean round up; the sums are at most 4 * 255 + 2, so the result fits a byte.
    out->u = static_cast<uint8_t>((u_sum + 2) >> 2);
    out->v = static_cast<uint8_t>((v_sum + 2) >> 2);
}

}  // namespace

void frame_rows_to_cell_vectors(const RgbaFrame& frame, uint32_t width, uint32_t first_row, uint32_t end_row,
                                CellVector4x4* out) {
    const uint32_t blocks_across = width / 4;
    CellVector4x4* vector = out + size_t(first_row) * blocks_across;
    for (uint32_t by = first_row; by < end_row; ++by) {
        for (uint32_t bx = 0; bx < blocks_across; ++bx, ++vector) {
            for (uint32_t q = 0; q < 4; ++q) {
                const size_t x = size_t(bx) * 4 + (q & 1u) * 2;
                const size_t y = size_t(by) * 4 + (q >> 1) * 2;
                const uint8_t* source = frame.pixels + (y * width + x) * 4;
                quadrant_to_vector(source, width, &vector->quad[q]);
            }
        }
    }
}

void frame_to_cell_vectors(const RgbaFrame& frame, uint32_t width, uint32_t height, CellVector4x4* out) {
    frame_rows_to_cell_vectors(frame, width, 0, height / 4, out);
}

void render_cell2x2(const uint8_t* y, uint8_t u, uint8_t v, uint8_t* rendering) {
    for (uint32_t k = 0; k < 4; ++k) {
        const Rgb rgb = yuv_to_rgb(y[k], u, v);
        rendering[k * 4 + 0] = rgb.r;
        rendering[k * 4 + 1] = rgb.g;
        rendering[k * 4 + 2] = rgb.b;
    }
}

void render_codebook2x2(CodebookEntry2x2* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        CodebookEntry2x2& entry = entries[i];
        render_cell2x2(entry.cell.y, entry.cell.u, entry.cell.v, entry.rendering);
    }
}

void render_codebook4x4(CodebookEntry4x4* entries4x4, const CodebookEntry2x2* entries2x2, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        CodebookEntry4x4& entry = entries4x4[i];
        for (uint32_t q = 0; q < 4; ++q) {
            // Quadrant q starts at column (q & 1) * 2, row (q >> 1) * 2 of the 4x4 rendering.
            uint8_t* destination = entry.rendering + ((q >> 1) * 2 * 4 + (q & 1u) * 2) * 4;
            copy_pixel_rect(entries2x2[entry.cell.index[q]].rendering, 2, destination, 4, 2, 2);
        }
    }
}

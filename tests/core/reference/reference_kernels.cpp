// The plain bodies of kernels the encoder no longer calls.
#include "core/kernels.h"
#include "tests/core/reference/reference.h"

uint32_t cell_distance2x2(const CellVector2x2& a, const CellVector2x2& b) {
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t d = int32_t(a.y[k]) - int32_t(b.y[k]);
        sum += static_cast<uint32_t>(d * d);
    }
    const int32_t du = 2 * (int32_t(a.u) - int32_t(b.u));
    const int32_t dv = 2 * (int32_t(a.v) - int32_t(b.v));
    return sum + static_cast<uint32_t>(du * du + dv * dv);
}

uint32_t cell_distance4x4(const CellVector4x4& a, const CellVector4x4& b) {
    uint32_t sum = 0;
    for (int q = 0; q < 4; ++q) sum += cell_distance2x2(a.quad[q], b.quad[q]);
    return sum;
}

uint8_t nearest_entry2x2(const CellVector2x2& cell, const CodebookEntry2x2* codebook) {
    uint8_t rendered[16] = {};
    render_cell2x2(cell.y, cell.u, cell.v, rendered);
    uint8_t index = 0;
    scalar_kernels().search_cell2(rendered, 2, codebook, kCodebookSize, &index);
    return index;
}

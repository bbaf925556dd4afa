// The plain bodies of kernels the encoder no longer calls.
#include "core/cell_vectors.h"
#include "core/kernels.h"
#include "tests/core/reference/reference.h"

// The six values of a cell and their weights: a chroma step is twice a luma step,
// so its square counts four times.
uint32_t cell_distance2x2(const CellVector2x2& a, const CellVector2x2& b) {
    const int32_t first[6] = {a.y[0], a.y[1], a.y[2], a.y[3], a.u, a.v};
    const int32_t second[6] = {b.y[0], b.y[1], b.y[2], b.y[3], b.u, b.v};
    constexpr int32_t kWeight[6] = {1, 1, 1, 1, 4, 4};
    int32_t total = 0;
    for (int i = 0; i < 6; ++i) total += kWeight[i] * (first[i] - second[i]) * (first[i] - second[i]);
    return static_cast<uint32_t>(total);
}

uint32_t cell_distance4x4(const CellVector4x4& a, const CellVector4x4& b) {
    return cell_distance2x2(a.quad[0], b.quad[0]) + cell_distance2x2(a.quad[1], b.quad[1]) +
           cell_distance2x2(a.quad[2], b.quad[2]) + cell_distance2x2(a.quad[3], b.quad[3]);
}

uint8_t nearest_entry2x2(const CellVector2x2& cell, const CodebookEntry2x2* codebook) {
    uint8_t rendered[16] = {};
    render_cell2x2(cell.y, cell.u, cell.v, rendered);
    uint8_t index = 0;
    scalar_search_cell2(rendered, 2, codebook, kCodebookSize, &index);
    return index;
}

// Plain scalar bodies of the hot kernels: these define the results.
#include <cstddef>

#include "core/color.h"
#include "core/kernels.h"

namespace {

inline uint32_t pixel_error(const uint8_t* p, const uint8_t* q) {
    const int32_t dr = int32_t(p[0]) - int32_t(q[0]);
    const int32_t dg = int32_t(p[1]) - int32_t(q[1]);
    const int32_t db = int32_t(p[2]) - int32_t(q[2]);
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

uint32_t scalar_block_error(const uint8_t* a, uint32_t stride_a, const uint8_t* b, uint32_t stride_b,
                            uint32_t w, uint32_t h) {
    uint32_t sum = 0;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* pa = a + static_cast<size_t>(row) * stride_a * 4;
        const uint8_t* pb = b + static_cast<size_t>(row) * stride_b * 4;
        for (uint32_t col = 0; col < w; ++col) sum += pixel_error(pa + col * 4, pb + col * 4);
    }
    return sum;
}

uint32_t scalar_search_vector8(const uint8_t* block, uint32_t stride, const CodebookEntry4x4* codebook,
                               uint32_t count, uint8_t* index) {
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const uint8_t* rendering = codebook[e].rendering;
        uint32_t error = 0;
        for (uint32_t row = 0; row < 8; ++row) {
            const uint8_t* p = block + static_cast<size_t>(row) * stride * 4;
            const uint8_t* q = rendering + (row / 2) * 16;
            for (uint32_t col = 0; col < 8; ++col) error += pixel_error(p + col * 4, q + (col / 2) * 4);
        }
        if (error < best) {
            best = error;
            best_index = e;
        }
    }
    *index = static_cast<uint8_t>(best_index);
    return best;
}

uint32_t scalar_search_vector4(const uint8_t* block, uint32_t stride, const CodebookEntry4x4* codebook,
                               uint32_t count, uint8_t* index) {
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const uint32_t error = scalar_block_error(block, stride, codebook[e].rendering, 4, 4, 4);
        if (error < best) {
            best = error;
            best_index = e;
        }
    }
    *index = static_cast<uint8_t>(best_index);
    return best;
}

uint32_t scalar_search_cell2(const uint8_t* cell, uint32_t stride, const CodebookEntry2x2* codebook,
                             uint32_t count, uint8_t* index) {
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const uint32_t error = scalar_block_error(cell, stride, codebook[e].rendering, 2, 2, 2);
        if (error < best) {
            best = error;
            best_index = e;
        }
    }
    *index = static_cast<uint8_t>(best_index);
    return best;
}

uint32_t scalar_cell_distance2x2(const CellVector2x2& a, const CellVector2x2& b) {
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t d = int32_t(a.y[k]) - int32_t(b.y[k]);
        sum += static_cast<uint32_t>(d * d);
    }
    const int32_t du = 2 * (int32_t(a.u) - int32_t(b.u));
    const int32_t dv = 2 * (int32_t(a.v) - int32_t(b.v));
    return sum + static_cast<uint32_t>(du * du + dv * dv);
}

uint32_t scalar_cell_distance4x4(const CellVector4x4& a, const CellVector4x4& b) {
    uint32_t sum = 0;
    for (int q = 0; q < 4; ++q) sum += scalar_cell_distance2x2(a.quad[q], b.quad[q]);
    return sum;
}

uint8_t scalar_nearest_entry2x2(const CellVector2x2& cell, const CodebookEntry2x2* codebook) {
    uint8_t rendered[16] = {};
    for (int k = 0; k < 4; ++k) {
        const Rgb rgb = yuv_to_rgb(cell.y[k], cell.u, cell.v);
        rendered[k * 4 + 0] = rgb.r;
        rendered[k * 4 + 1] = rgb.g;
        rendered[k * 4 + 2] = rgb.b;
    }
    uint8_t index = 0;
    scalar_search_cell2(rendered, 2, codebook, kCodebookSize, &index);
    return index;
}

// First entry at the least distance; the scan ends at a distance of 0, which no
// later entry can beat.
template <typename Vector, uint32_t (*Distance)(const Vector&, const Vector&)>
uint32_t scalar_nearest_cell(const Vector& vector, const Vector* codebook, uint32_t k, uint32_t* distance) {
    uint32_t best = Distance(vector, codebook[0]);
    uint32_t best_index = 0;
    for (uint32_t j = 1; j < k && best != 0; ++j) {
        const uint32_t d = Distance(vector, codebook[j]);
        if (d < best) {
            best = d;
            best_index = j;
        }
    }
    *distance = best;
    return best_index;
}

// The 12 R, G, B values of a 2x2 cell of a picture, pixels in cell order.
void cell_channels(const uint8_t* cell, uint32_t stride, int32_t* channels) {
    for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t* p = cell + (static_cast<size_t>(k >> 1) * stride + (k & 1u)) * 4;
        for (uint32_t c = 0; c < 3; ++c) channels[k * 3 + c] = p[c];
    }
}

inline uint32_t pair_distance(uint32_t pair, int32_t low, int32_t high) {
    const int32_t dl = int32_t(pair & 0xFFFFu) - low;
    const int32_t dh = int32_t(pair >> 16) - high;
    return static_cast<uint32_t>(dl * dl + dh * dh);
}

uint32_t scalar_search_cell2_planes(const uint8_t* cell, uint32_t stride, const CellPlanes& planes,
                                    uint8_t* index) {
    int32_t ch[12];
    cell_channels(cell, stride, ch);
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < planes.count; ++e) {
        uint32_t error = 0;
        for (uint32_t p = 0; p < 6; ++p) error += pair_distance(planes.pair[p][e], ch[2 * p], ch[2 * p + 1]);
        if (error < best) {
            best = error;
            best_index = e;
        }
    }
    *index = static_cast<uint8_t>(best_index);
    return best;
}

uint32_t scalar_nearest_planes2x2(const CellVector2x2& vector, const VectorPlanes2x2& planes, uint32_t* distance) {
    const int32_t q[6] = {vector.y[0], vector.y[1], vector.y[2], vector.y[3], 2 * vector.u, 2 * vector.v};
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < planes.count; ++e) {
        uint32_t d = 0;
        for (uint32_t p = 0; p < 3; ++p) d += pair_distance(planes.pair[p][e], q[2 * p], q[2 * p + 1]);
        if (d < best) {
            best = d;
            best_index = e;
        }
    }
    *distance = best;
    return best_index;
}

uint32_t scalar_nearest_planes4x4(const CellVector4x4& vector, const VectorPlanes4x4& planes, uint32_t* distance) {
    int32_t q[24];
    for (uint32_t k = 0; k < 4; ++k) {
        const CellVector2x2& v = vector.quad[k];
        const int32_t values[6] = {v.y[0], v.y[1], v.y[2], v.y[3], 2 * v.u, 2 * v.v};
        for (uint32_t i = 0; i < 6; ++i) q[k * 6 + i] = values[i];
    }
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < planes.count; ++e) {
        uint32_t d = 0;
        for (uint32_t p = 0; p < 12; ++p) d += pair_distance(planes.pair[p][e], q[2 * p], q[2 * p + 1]);
        if (d < best) {
            best = d;
            best_index = e;
        }
    }
    *distance = best;
    return best_index;
}

// The 48 R, G, B values of a 4x4 block of a picture, rows top to bottom.
void block_channels(const uint8_t* block, uint32_t stride, int32_t* channels) {
    for (uint32_t k = 0; k < 16; ++k) {
        const uint8_t* p = block + (static_cast<size_t>(k >> 2) * stride + (k & 3u)) * 4;
        for (uint32_t c = 0; c < 3; ++c) channels[k * 3 + c] = p[c];
    }
}

uint32_t scalar_search_vector4_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                      uint8_t* index) {
    int32_t ch[48];
    block_channels(block, stride, ch);
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < planes.count; ++e) {
        uint32_t error = 0;
        for (uint32_t p = 0; p < 24; ++p) error += pair_distance(planes.pair[p][e], ch[2 * p], ch[2 * p + 1]);
        if (error < best) {
            best = error;
            best_index = e;
        }
    }
    *index = static_cast<uint8_t>(best_index);
    return best;
}

const KernelTable kScalarTable = {
    "scalar",
    scalar_block_error,
    scalar_search_vector8,
    scalar_search_vector4,
    scalar_search_cell2,
    scalar_cell_distance2x2,
    scalar_cell_distance4x4,
    scalar_nearest_entry2x2,
    scalar_nearest_cell<CellVector2x2, scalar_cell_distance2x2>,
    scalar_nearest_cell<CellVector4x4, scalar_cell_distance4x4>,
    scalar_search_cell2_planes,
    scalar_nearest_planes2x2,
    scalar_nearest_planes4x4,
    scalar_search_vector4_planes,
};

}  // namespace

const KernelTable& scalar_kernels() { return kScalarTable; }

void make_cell_planes(const CodebookEntry2x2* codebook, uint32_t count, CellPlanes* out) {
    out->count = count < kCodebookSize ? count : kCodebookSize;
    for (uint32_t e = 0; e < out->count; ++e) {
        int32_t ch[12];
        cell_channels(codebook[e].rendering, 2, ch);
        for (uint32_t p = 0; p < 6; ++p) {
            out->pair[p][e] = static_cast<uint32_t>(ch[2 * p]) | (static_cast<uint32_t>(ch[2 * p + 1]) << 16);
        }
    }
}

void make_block_planes(const CodebookEntry4x4* codebook, uint32_t count, BlockPlanes* out) {
    out->count = count < kCodebookSize ? count : kCodebookSize;
    for (uint32_t e = 0; e < out->count; ++e) {
        int32_t ch[48];
        block_channels(codebook[e].rendering, 4, ch);
        for (uint32_t p = 0; p < 24; ++p) {
            out->pair[p][e] = static_cast<uint32_t>(ch[2 * p]) | (static_cast<uint32_t>(ch[2 * p + 1]) << 16);
        }
    }
}

void make_vector_planes4x4(const CellVector4x4* codebook, uint32_t count, VectorPlanes4x4* out) {
    out->count = count < kCodebookSize ? count : kCodebookSize;
    for (uint32_t e = 0; e < out->count; ++e) {
        for (uint32_t q = 0; q < 4; ++q) {
            const CellVector2x2& v = codebook[e].quad[q];
            out->pair[3 * q][e] = uint32_t(v.y[0]) | (uint32_t(v.y[1]) << 16);
            out->pair[3 * q + 1][e] = uint32_t(v.y[2]) | (uint32_t(v.y[3]) << 16);
            out->pair[3 * q + 2][e] = uint32_t(2 * v.u) | (uint32_t(2 * v.v) << 16);
        }
    }
}

void make_vector_planes2x2(const CellVector2x2* codebook, uint32_t count, VectorPlanes2x2* out) {
    out->count = count < kCodebookSize ? count : kCodebookSize;
    for (uint32_t e = 0; e < out->count; ++e) {
        const CellVector2x2& v = codebook[e];
        out->pair[0][e] = uint32_t(v.y[0]) | (uint32_t(v.y[1]) << 16);
        out->pair[1][e] = uint32_t(v.y[2]) | (uint32_t(v.y[3]) << 16);
        out->pair[2][e] = uint32_t(2 * v.u) | (uint32_t(2 * v.v) << 16);
    }
}

void upscale_cell4x4(const uint8_t* rendering, uint8_t* out8x8) {
    for (uint32_t row = 0; row < 8; ++row) {
        for (uint32_t col = 0; col < 8; ++col) {
            const uint8_t* src = rendering + ((row / 2) * 4 + col / 2) * 4;
            uint8_t* dst = out8x8 + (row * 8 + col) * 4;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = src[3];
        }
    }
}

// Plain scalar bodies of the hot kernels: these define the results.
#include <algorithm>
#include <cstddef>

#include "core/kernels.h"
#include "core/plane_search.h"

namespace {

// Compares the first three bytes and ignores the fourth. The differences are signed, so 10 against
// 250 gives -240 and adds 57600; one pixel adds at most 3 * 65025 = 195075.
inline uint32_t pixel_error(const uint8_t* p, const uint8_t* q) {
    const int32_t dr = int32_t(p[0]) - int32_t(q[0]);
    const int32_t dg = int32_t(p[1]) - int32_t(q[1]);
    const int32_t db = int32_t(p[2]) - int32_t(q[2]);
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// Strides count pixels, not bytes, hence the factor of 4, and the two may differ. The 32-bit sum
// cannot wrap for up to 22017 pixels, even at the largest error of 195075 each.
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

void scalar_block_error_quarters(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others,
                                 uint32_t stride_b, uint32_t count, uint32_t (*out)[4]) {
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t k = 0; k < 4; ++k) {
            // Bit 0 of k picks the right half and bit 1 the lower, so out[i] runs top left, top
            // right, bottom left, bottom right. For k = 3 and a stride of 8 the quarter starts (4
            // * 8 + 4) * 4 = 144 bytes in.
            const size_t column = (k & 1u) * 4;
            const size_t row = (k >> 1) * 4;
            out[i][k] = scalar_block_error(a + (row * stride_a + column) * 4, stride_a,
                                           others[i] + (row * stride_b + column) * 4, stride_b, 4, 4);
        }
    }
}

void scalar_block_errors4x4(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others, uint32_t stride_b,
                            uint32_t count, uint32_t* out) {
    for (uint32_t i = 0; i < count; ++i) out[i] = scalar_block_error(a, stride_a, others[i], stride_b, 4, 4);
}

// The first of `count` entries with the least error(e): the definition every
// search over all entries keeps to.
template <class Error>
uint32_t least_entry(uint32_t count, const Error& error_of, uint8_t* index) {
    // Above the error of any block compared here, so entry 0 replaces it. With a count of 0 it is
    // returned as it stands, beside index 0.
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const uint32_t error = error_of(e);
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
    // Doubling before squaring weighs a u or v difference four times as much as one in y: a gap of
    // 3 adds 36 instead of 9.
    const int32_t du = 2 * (int32_t(a.u) - int32_t(b.u));
    const int32_t dv = 2 * (int32_t(a.v) - int32_t(b.v));
    return sum + static_cast<uint32_t>(du * du + dv * dv);
}

uint32_t scalar_cell_distance4x4(const CellVector4x4& a, const CellVector4x4& b) {
    uint32_t sum = 0;
    for (int q = 0; q < 4; ++q) sum += scalar_cell_distance2x2(a.quad[q], b.quad[q]);
    return sum;
}

// First entry at the least distance; the scan ends at a distance of 0, which no
// later entry can beat.
template <typename Vector, uint32_t (*Distance)(const Vector&, const Vector&)>
uint32_t scalar_nearest_cell(const Vector& vector, const Vector* codebook, uint32_t k, uint32_t* distance) {
    // Entry 0 is measured without a look at k, so k must be at least 1. An exact match here skips
    // the loop altogether.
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

// The low half holds the first value of the pair and the high half the second. Both are read as
// unsigned, so packed values must lie in 0 to 65535.
inline uint32_t pair_distance(uint32_t pair, int32_t low, int32_t high) {
    const int32_t dl = int32_t(pair & 0xFFFFu) - low;
    const int32_t dh = int32_t(pair >> 16) - high;
    return static_cast<uint32_t>(dl * dl + dh * dh);
}

// Every slot in turn; the least distance wins, and the lowest entry among equals
// (distance and entry packed as one number, as the fast bodies do).
template <uint32_t kPairs, class Planes>
uint32_t scalar_search_planes(const int32_t* values, const Planes& planes, uint32_t* best_out) {
    uint32_t best = 0xFFFFFFFFu;
    // Stops at count rather than order.slots, since the padding slots only repeat the last entry.
    for (uint32_t s = 0; s < planes.count; ++s) {
        uint32_t d = 0;
        for (uint32_t p = 0; p < kPairs; ++p) d += pair_distance(planes.pair[p][s], values[2 * p], values[2 * p + 1]);
        // Slots stand in key order, not entry order, so the entry in the low byte has to settle
        // ties. Distance 5 at entries 9 and 2 packs to 1289 and 1282, and entry 2 wins. The
        // distance must stay below 2^24 to survive the shift; 48 byte-sized differences reach only
        // 3121200.
        const uint32_t packed = (d << 8) | planes.order.entry[s];
        if (packed < best) best = packed;
    }
    // Without this branch the untouched start value would unpack as entry 255 at distance
    // 0xFFFFFF. An empty set gives entry 0 and 0xFFFFFFFF instead, as least_entry does.
    if (planes.count == 0) {
        *best_out = 0xFFFFFFFFu;
        return 0;
    }
    *best_out = best >> 8;
    return best & 0xFFu;
}

// The cell goes through cell_channels, as the renderings do in make_cell_planes, so both sides
// list their values in the same order. Change one and the other must follow.
uint32_t scalar_search_cell2_planes(const uint8_t* cell, uint32_t stride, const CellPlanes& planes,
                                    uint8_t* index) {
    int32_t values[12];
    cell_channels(cell, stride, values);
    uint32_t best = 0;
    *index = static_cast<uint8_t>(scalar_search_planes<6>(values, planes, &best));
    return best;
}

// Returns the entry and writes the distance through the pointer, the reverse of the searches that
// take pixels.
uint32_t scalar_nearest_planes2x2(const CellVector2x2& vector, const VectorPlanes2x2& planes, uint32_t* distance) {
    int32_t values[6];
    trainer_values(vector, values);
    return scalar_search_planes<3>(values, planes, distance);
}

uint32_t scalar_nearest_planes4x4(const CellVector4x4& vector, const VectorPlanes4x4& planes, uint32_t* distance) {
    int32_t values[24];
    trainer_values(vector, values);
    return scalar_search_planes<12>(values, planes, distance);
}

uint32_t scalar_search_vector4_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                      uint8_t* index) {
    int32_t values[48];
    block_channels(block, stride, values);
    uint32_t best = 0;
    *index = static_cast<uint8_t>(scalar_search_planes<24>(values, planes, &best));
    return best;
}

// The 8x8 block against each slot's rendering drawn at double size.
uint32_t scalar_search_vector8_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                      uint8_t* index) {
    uint32_t best = 0xFFFFFFFFu;
    for (uint32_t s = 0; s < planes.count; ++s) {
        // Each rendering value v (pixel v / 3, channel v % 3) against the 2x2 square
        // of block values it is drawn over.
        uint32_t error = 0;
        for (uint32_t pixel = 0; pixel < 16; ++pixel) {
            // A rendering pixel covers the square at twice its row and column. Pixel 6 is at row
            // 1, column 2, so its square starts at block row 2, column 4.
            const uint8_t* square = block + (static_cast<size_t>(pixel / 4) * 2 * stride + (pixel % 4) * 2) * 4;
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t v = pixel * 3 + c;
                // Even v sits in the low half and odd v in the high: v = 19 (pixel 6, channel 1)
                // is the high half of pair[9].
                const int32_t e = int32_t((planes.pair[v / 2][s] >> (16 * (v % 2))) & 0xFFFFu);
                const int32_t d0 = int32_t(square[c]) - e;
                const int32_t d1 = int32_t(square[4 + c]) - e;
                const int32_t d2 = int32_t(square[stride * 4 + c]) - e;
                const int32_t d3 = int32_t(square[stride * 4 + 4 + c]) - e;
                error += static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3);
            }
        }
        // The shift loses no bits: 64 pixels at 195075 each make 12484800, below 2^24 = 16777216.
        const uint32_t packed = (error << 8) | planes.order.entry[s];
        if (packed < best) best = packed;
    }
    if (planes.count == 0) {
        *index = 0;
        return 0xFFFFFFFFu;
    }
    *index = static_cast<uint8_t>(best & 0xFFu);
    return best >> 8;
}

// Filled by position, so the order must follow the fields of KernelTable. The vector4 and vector8
// plane searches share a signature, and swapping them would still compile.
const KernelTable kScalarTable = {
    "scalar",
    scalar_block_error,
    scalar_nearest_cell<CellVector2x2, scalar_cell_distance2x2>,
    scalar_nearest_cell<CellVector4x4, scalar_cell_distance4x4>,
    scalar_search_cell2_planes,
    scalar_nearest_planes2x2,
    scalar_nearest_planes4x4,
    scalar_search_vector4_planes,
    scalar_search_vector8_planes,
    scalar_block_error_quarters,
    scalar_block_errors4x4,
};

}  // namespace

const KernelTable& scalar_kernels() { return kScalarTable; }

// Reads the codebook directly, with no planes to build first. The index is one byte, so count must
// not exceed 256.
uint32_t scalar_search_vector8(const uint8_t* block, uint32_t stride, const CodebookEntry4x4* codebook,
                               uint32_t count, uint8_t* index) {
    auto error_of = [&](uint32_t e) {
        const uint8_t* rendering = codebook[e].rendering;
        uint32_t error = 0;
        for (uint32_t row = 0; row < 8; ++row) {
            const uint8_t* p = block + static_cast<size_t>(row) * stride * 4;
            // A rendering row is four pixels, or 16 bytes. Block row 5, column 3 is compared with
            // the rendering at byte 2 * 16 + 1 * 4 = 36.
            const uint8_t* q = rendering + (row / 2) * 16;
            for (uint32_t col = 0; col < 8; ++col) error += pixel_error(p + col * 4, q + (col / 2) * 4);
        }
        return error;
    };
    return least_entry(count, error_of, index);
}

uint32_t scalar_search_vector4(const uint8_t* block, uint32_t stride, const CodebookEntry4x4* codebook,
                               uint32_t count, uint8_t* index) {
    auto error_of = [&](uint32_t e) { return scalar_block_error(block, stride, codebook[e].rendering, 4, 4, 4); };
    return least_entry(count, error_of, index);
}

uint32_t scalar_search_cell2(const uint8_t* cell, uint32_t stride, const CodebookEntry2x2* codebook,
                             uint32_t count, uint8_t* index) {
    auto error_of = [&](uint32_t e) { return scalar_block_error(cell, stride, codebook[e].rendering, 2, 2, 2); };
    return least_entry(count, error_of, index);
}

namespace {

// Fills `pair` and `order` with `count` entries whose 2 * kPairs values
// values_of(e, out) gives: slots in ascending order of key_of(values) (ties by
// entry), padded to a whole block with copies of the last slot.
template <uint32_t kPairs, class ValuesOf, class KeyOf>
void fill_planes(uint32_t count, uint32_t (&pair)[kPairs][kCodebookSize], PlaneOrder* order, ValuesOf values_of,
                 KeyOf key_of) {
    int32_t keys[kCodebookSize];
    // Entries are held in one byte here and in order->entry, which limits kCodebookSize to 256.
    uint8_t by_key[kCodebookSize];
    for (uint32_t e = 0; e < count; ++e) {
        int32_t values[2 * kPairs];
        values_of(e, values);
        keys[e] = static_cast<int32_t>(key_of(values));
        by_key[e] = static_cast<uint8_t>(e);
    }
    // std::sort does not keep equal elements in order, so the comparison by entry is what makes
    // the layout repeatable.
    std::sort(by_key, by_key + count, [&](uint8_t a, uint8_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
    // Rounds up: with blocks of 8, a count of 13 would give (13 + 7) / 8 * 8 = 16 slots. A count
    // of 0 gives no slots and no blocks, and the loops below do nothing. kCodebookSize must be a
    // multiple of kPlaneBlock, or a full codebook would outgrow the arrays.
    order->slots = (count + kPlaneBlock - 1) / kPlaneBlock * kPlaneBlock;
    for (uint32_t s = 0; s < order->slots; ++s) {
        // Repeating the last entry keeps the keys ascending, and a padding slot can only offer a
        // result that a real slot already has.
        const uint8_t e = by_key[s < count ? s : count - 1];
        int32_t values[2 * kPairs];
        values_of(e, values);
        for (uint32_t p = 0; p < kPairs; ++p) {
            pair[p][s] = static_cast<uint32_t>(pack_pair(values[2 * p], values[2 * p + 1]));
        }
        order->entry[s] = e;
        order->key[s] = keys[e];
    }
    const uint32_t blocks = order->slots / kPlaneBlock;
    for (uint32_t b = 0; b < blocks; ++b) {
        // Keys ascend, so the first and last slot of a block bound all the keys in it.
        order->key_low[b] = order->key[b * kPlaneBlock];
        order->key_high[b] = order->key[b * kPlaneBlock + kPlaneBlock - 1];
    }
    uint32_t block = 0;
    // Maps each key to the first block whose highest key reaches it: with highs of 4 and 9, keys 0
    // to 4 give block 0 and keys 5 to 9 give block 1. Keys past the last high get no value here.
    // That same limit keeps the inner loop from running off the end.
    for (int32_t key = 0; blocks > 0 && key <= order->key_high[blocks - 1]; ++key) {
        while (order->key_high[block] < key) ++block;
        order->start_block[key] = static_cast<uint8_t>(block);
    }
}

// The planes have room for kCodebookSize entries; those beyond are dropped.
uint32_t clamp_count(uint32_t count) { return count < kCodebookSize ? count : kCodebookSize; }

}  // namespace

void make_cell_planes(const CodebookEntry2x2* codebook, uint32_t count, CellPlanes* out) {
    // Holds the number of real entries, while order.slots includes the padding.
    out->count = clamp_count(count);
    fill_planes(out->count, out->pair, &out->order,
                [&](uint32_t e, int32_t* values) { cell_channels(codebook[e].rendering, 2, values); },
                query_key<12>);
}

// fill_planes deduces the pair count from out->pair, and the 48 given to query_key must be twice
// that.
void make_block_planes(const CodebookEntry4x4* codebook, uint32_t count, BlockPlanes* out) {
    out->count = clamp_count(count);
    fill_planes(out->count, out->pair, &out->order,
                [&](uint32_t e, int32_t* values) { block_channels(codebook[e].rendering, 4, values); },
                query_key<48>);
}

// Keys come from trainer_key here, not query_key, and values from trainer_values, which
// scalar_nearest_planes4x4 also applies to its query.
void make_vector_planes4x4(const CellVector4x4* codebook, uint32_t count, VectorPlanes4x4* out) {
    out->count = clamp_count(count);
    fill_planes(out->count, out->pair, &out->order,
                [&](uint32_t e, int32_t* values) { trainer_values(codebook[e], values); }, trainer_key<24>);
}

void make_vector_planes2x2(const CellVector2x2* codebook, uint32_t count, VectorPlanes2x2* out) {
    out->count = clamp_count(count);
    fill_planes(out->count, out->pair, &out->order,
                [&](uint32_t e, int32_t* values) { trainer_values(codebook[e], values); }, trainer_key<6>);
}

// Writes 256 bytes with no gap between rows, the fourth byte of each pixel included. Rendering
// pixel 5 fills rows 2 and 3, columns 2 and 3, the same mapping scalar_search_vector8 uses without
// a copy. The buffers must not overlap, since early writes would change pixels still to be read.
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

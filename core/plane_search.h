// What every body of the plane searches shares: the query's values in plane
// order, and the walk over the blocks of slots that may still hold the answer.
//
// A plane search returns the entry at the least distance and, among equals, the
// lowest entry. Slots are ordered by key, not by entry, so the fast bodies pack
// each distance with its entry (distance * 256 + entry, below 2^32 for every
// kind, compared as unsigned) and keep the least packed value: a single minimum
// then breaks ties exactly as the plain search in entry order does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/types.h"

// The six values of a trainer vector as the planes hold them: Y0..Y3, 2U, 2V.
inline void trainer_values(const CellVector2x2& v, int32_t* values) {
    values[0] = v.y[0];
    values[1] = v.y[1];
    values[2] = v.y[2];
    values[3] = v.y[3];
    values[4] = 2 * v.u;
    values[5] = 2 * v.v;
}

// The 24 values of a 4x4 trainer vector: its quadrants' six values in turn.
inline void trainer_values(const CellVector4x4& v, int32_t* values) {
    for (uint32_t q = 0; q < 4; ++q) trainer_values(v.quad[q], values + 6 * q);
}

// The 12 R, G, B values of a 2x2 cell of a picture, pixels in cell order; stride
// in pixels.
inline void cell_channels(const uint8_t* cell, uint32_t stride, int32_t* channels) {
    for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t* p = cell + (static_cast<size_t>(k >> 1) * stride + (k & 1u)) * 4;
        for (uint32_t c = 0; c < 3; ++c) channels[k * 3 + c] = p[c];
    }
}

// The 48 R, G, B values of a 4x4 block of a picture, rows top to bottom.
inline void block_channels(const uint8_t* block, uint32_t stride, int32_t* channels) {
    for (uint32_t k = 0; k < 16; ++k) {
        const uint8_t* p = block + (static_cast<size_t>(k >> 2) * stride + (k & 3u)) * 4;
        for (uint32_t c = 0; c < 3; ++c) channels[k * 3 + c] = p[c];
    }
}

// The blocks of slots in the order a search visits them: first the block where
// the query's key falls and its two neighbours, then outwards, always the side
// whose nearest block has the smaller bound. Past the opening a block is visited
// only while n * best >= (key gap)^2, the gap being from the query's key to the
// nearest key in the block; when both sides fail, no entry left can come within
// `best`, not even to tie. Bounds only grow outwards, so the walk ends there.
//
// The answer is usually in the opening three blocks, so they are visited without
// a test between them: a block visited without need can only confirm the least
// distance, never change which entry has it, and the search saves the hard-to-
// predict branches of the first steps.
template <int64_t kScale = 1>
class PlaneWalk {
public:
    // `values` is n, the number of values the query's key sums; each entry value
    // faces kScale of them (gaps are key - kScale * entry key); `order` has slots >= 1.
    PlaneWalk(const PlaneOrder& order, int64_t key, uint32_t values)
        : order_(order), key_(key), values_(values), blocks_(int32_t(order.slots / kPlaneBlock)) {
        // The first block with kScale * (greatest key) >= key, or the last block.
        const int64_t reach = (key + kScale - 1) / kScale;
        start_ = reach > order.key_high[blocks_ - 1] ? blocks_ - 1 : order.start_block[reach];
        below_ = start_ - 1;
        above_ = start_ + 1;
    }

    // The opening: the start block and the neighbours it has, `count` of them (1 to 3).
    // Afterwards next() goes on beyond them.
    uint32_t opening(int32_t* blocks) {
        uint32_t count = 0;
        blocks[count++] = start_;
        if (below_ >= 0) blocks[count++] = below_--;
        if (above_ < blocks_) blocks[count++] = above_++;
        measure_below();
        measure_above();
        return count;
    }

    // The next block that may hold an entry at a distance of `best` or less, or -1.
    int32_t next(uint32_t best) {
        const uint64_t limit = uint64_t(best) * values_;
        if (low_ <= high_) {
            if (low_ > limit) return -1;
            const int32_t b = below_--;
            measure_below();
            return b;
        }
        if (high_ > limit) return -1;
        const int32_t b = above_++;
        measure_above();
        return b;
    }

private:
    static uint64_t square(int64_t gap) { return uint64_t(gap * gap); }

    // Squared key gaps to the nearest blocks left on each side (none: the greatest
    // value). Blocks below the start have keys under the query's, those above keys
    // over it.
    void measure_below() { low_ = below_ >= 0 ? square(key_ - kScale * order_.key_high[below_]) : UINT64_MAX; }
    void measure_above() { high_ = above_ < blocks_ ? square(kScale * order_.key_low[above_] - key_) : UINT64_MAX; }

    const PlaneOrder& order_;
    int64_t key_;
    uint32_t values_;
    int32_t blocks_;
    int32_t start_ = 0;
    int32_t below_ = -1;
    int32_t above_ = 0;
    uint64_t low_ = UINT64_MAX;
    uint64_t high_ = UINT64_MAX;
};

// The key of a rendering or a query against renderings: the sum of its values.
template <uint32_t kValues>
inline int64_t query_key(const int32_t* values) {
    int64_t key = 0;
    for (uint32_t i = 0; i < kValues; ++i) key += values[i];
    return key;
}

// The key of a trainer vector, entry or query: the sum of its luma values, the
// first four of every six (trainer_values). Luma carries most of the differences
// between vectors, so this key spreads them further apart than the sum of all six
// values, and the bound it gives skips more blocks.
template <uint32_t kValues>
inline int64_t trainer_key(const int32_t* values) {
    static_assert(kValues % 6 == 0);
    int64_t key = 0;
    for (uint32_t i = 0; i < kValues; ++i) key += i % 6 < 4 ? values[i] : 0;
    return key;
}

// How many values a trainer key sums: four per 2x2 part.
template <uint32_t kValues>
constexpr uint32_t trainer_key_values() {
    return kValues / 6 * 4;
}

// An 8x8 block against renderings drawn at double size. For a rendering value e
// drawn over the four block values b1..b4 of one channel,
//   sum (bi - e)^2 = sum bi^2 + e * (4e - 2 * (b1 + b2 + b3 + b4)),
// so the error is `constant` plus the sum over the 48 rendering values of
// e * (4e + k), k being -2 times the four values' sum; 4e + k lies in -2040..1020.
// The key sums the 192 block values, and each rendering value faces four of them.
struct UpscaleQuery {
    int32_t k[48];      // in plane order: pixel (row by row) times 3 plus channel
    uint32_t constant;  // the sum of the block's squared values
    int64_t key;
};

inline void upscale_query(const uint8_t* block, uint32_t stride, UpscaleQuery* query) {
    for (int32_t& k : query->k) k = 0;
    query->constant = 0;
    query->key = 0;
    for (uint32_t row = 0; row < 8; ++row) {
        const uint8_t* p = block + static_cast<size_t>(row) * stride * 4;
        for (uint32_t col = 0; col < 8; ++col) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t v = p[col * 4 + c];
                query->constant += v * v;
                query->key += v;
                query->k[((row / 2) * 4 + col / 2) * 3 + c] -= 2 * int32_t(v);
            }
        }
    }
}

// Two 16-bit values in one 32-bit lane, as the planes hold their pairs.
inline int32_t pack_pair(int32_t low, int32_t high) {
    return static_cast<int32_t>(uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16));
}


// What every body of the plane searches shares: the query's values in plane
// order, and the walk over the blocks of slots that may still hold the answer.
//
// A plane search returns the entry at the least distance and, among equals, the
// lowest entry. Slots are ordered by key, not by entry, so the fast bodies pack
// each distance with its entry (distance * 256 + entry, below 2^31 for every
// plane kind) and keep the least packed value: a single minimum then breaks ties
// exactly as the plain search in entry order does.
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
// the query's key falls, then outwards, always the side whose nearest block has
// the smaller bound. A block is visited only while n * best >= (key gap)^2, the
// gap being from the query's key to the nearest key in the block; when both sides
// fail, no entry left can come within `best`, not even to tie. Bounds only grow
// outwards, so the walk ends there.
class PlaneWalk {
public:
    // `values` is n, the number of values a key sums; `order` has slots >= 1.
    PlaneWalk(const PlaneOrder& order, int32_t key, uint32_t values)
        : order_(order), key_(key), values_(values), blocks_(int32_t(order.slots / kPlaneBlock)) {
        const int32_t* found = std::lower_bound(order.key_high, order.key_high + blocks_, key);
        start_ = std::min(int32_t(found - order.key_high), blocks_ - 1);
        below_ = start_ - 1;
        above_ = start_ + 1;
    }

    int32_t first() const { return start_; }

    // The next block that may hold an entry at a distance of `best` or less, or -1.
    int32_t next(uint32_t best) {
        const uint64_t limit = uint64_t(best) * values_;
        // Blocks below the start have keys under the query's, those above keys over it.
        const uint64_t low = below_ >= 0 ? square(key_ - order_.key_high[below_]) : UINT64_MAX;
        const uint64_t high = above_ < blocks_ ? square(order_.key_low[above_] - key_) : UINT64_MAX;
        if (low <= high) return low <= limit ? below_-- : -1;
        return high <= limit ? above_++ : -1;
    }

private:
    static uint64_t square(int32_t gap) { return uint64_t(int64_t(gap) * gap); }

    const PlaneOrder& order_;
    int32_t key_;
    uint32_t values_;
    int32_t blocks_;
    int32_t start_ = 0;
    int32_t below_ = -1;
    int32_t above_ = 0;
};

// The key of a query: the sum of its values.
template <uint32_t kValues>
inline int32_t query_key(const int32_t* values) {
    int32_t key = 0;
    for (uint32_t i = 0; i < kValues; ++i) key += values[i];
    return key;
}

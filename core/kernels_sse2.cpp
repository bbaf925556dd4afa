// SSE2 bodies of the hot kernels. Every result equals the scalar body's, including
// the index that wins a tie (the lowest): errors are exact 32-bit integer sums, and
// the winner is picked in entry order with a strict "less than".
//
// Squares are formed with _mm_madd_epi16 on 16-bit differences, so every product
// and every pair sum lands in 32-bit lanes; the largest 8x8 error, 12484800, never
// passes through a 16-bit lane. The fourth byte of every pixel is masked away.
#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstddef>

#include "core/kernels.h"
#include "core/plane_search.h"

namespace {

// Keeps red, green and blue of each 4-byte pixel.
inline __m128i rgb_mask() { return _mm_set1_epi32(0x00FFFFFF); }

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Four 32-bit partial sums of the squared differences of 16 bytes (4 pixels),
// fourth bytes excluded.
inline __m128i squared_rgb_diff(__m128i a, __m128i b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i diff = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), rgb_mask());
    const __m128i lo = _mm_unpacklo_epi8(diff, zero);
    const __m128i hi = _mm_unpackhi_epi8(diff, zero);
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

inline uint32_t horizontal_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Lane i of the result is the sum of the four lanes of s[i].
inline __m128i transpose_sum(const __m128i s[4]) {
    const __m128i t0 = _mm_unpacklo_epi32(s[0], s[1]);
    const __m128i t1 = _mm_unpackhi_epi32(s[0], s[1]);
    const __m128i t2 = _mm_unpacklo_epi32(s[2], s[3]);
    const __m128i t3 = _mm_unpackhi_epi32(s[2], s[3]);
    const __m128i u0 = _mm_add_epi32(t0, t1);
    const __m128i u1 = _mm_add_epi32(t2, t3);
    return _mm_add_epi32(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
}

// Running least error of each lane over batches of four entries (lane i sees
// entries 4b + i), with the index where the lane first reached it. Every error is
// below 2^31, so signed compares order them correctly.
struct Least4 {
    __m128i value = _mm_set1_epi32(0x7FFFFFFF);
    __m128i index = _mm_setzero_si128();
    __m128i next = _mm_setr_epi32(0, 1, 2, 3);
    bool used = false;

    void update(__m128i errors) {
        const __m128i smaller = _mm_cmpgt_epi32(value, errors);  // strictly: a lane keeps its first minimum
        value = _mm_or_si128(_mm_and_si128(smaller, errors), _mm_andnot_si128(smaller, value));
        index = _mm_or_si128(_mm_and_si128(smaller, next), _mm_andnot_si128(smaller, index));
        next = _mm_add_epi32(next, _mm_set1_epi32(4));
        used = true;
    }
    // The least value over all lanes and, among the lanes holding it, the lowest
    // index: the first entry with the least error.
    void resolve(uint32_t& best, uint32_t& best_index) const {
        if (!used) return;
        alignas(16) uint32_t v[4], i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), value);
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        for (int lane = 0; lane < 4; ++lane) {
            if (v[lane] < best || (v[lane] == best && i[lane] < best_index)) {
                best = v[lane];
                best_index = i[lane];
            }
        }
    }
};

inline bool any_zero(__m128i errors) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(errors, _mm_setzero_si128())) != 0;
}

inline void pick_one(uint32_t error, uint32_t index, uint32_t& best, uint32_t& best_index) {
    if (error < best) {
        best = error;
        best_index = index;
    }
}

inline const uint8_t* row_at(const uint8_t* p, uint32_t stride, uint32_t row) {
    return p + static_cast<size_t>(row) * stride * 4;
}

uint32_t sse2_block_error(const uint8_t* a, uint32_t stride_a, const uint8_t* b, uint32_t stride_b, uint32_t w,
                          uint32_t h) {
    __m128i acc = _mm_setzero_si128();
    if (w == 8) {
        for (uint32_t row = 0; row < h; ++row) {
            const uint8_t* pa = row_at(a, stride_a, row);
            const uint8_t* pb = row_at(b, stride_b, row);
            acc = _mm_add_epi32(acc, squared_rgb_diff(load16(pa), load16(pb)));
            acc = _mm_add_epi32(acc, squared_rgb_diff(load16(pa + 16), load16(pb + 16)));
        }
    } else if (w == 4) {
        for (uint32_t row = 0; row < h; ++row)
            acc = _mm_add_epi32(acc, squared_rgb_diff(load16(row_at(a, stride_a, row)), load16(row_at(b, stride_b, row))));
    } else if (w == 2) {
        uint32_t row = 0;
        for (; row + 1 < h; row += 2) {
            const __m128i va = _mm_unpacklo_epi64(load8(row_at(a, stride_a, row)), load8(row_at(a, stride_a, row + 1)));
            const __m128i vb = _mm_unpacklo_epi64(load8(row_at(b, stride_b, row)), load8(row_at(b, stride_b, row + 1)));
            acc = _mm_add_epi32(acc, squared_rgb_diff(va, vb));
        }
        if (row < h) acc = _mm_add_epi32(acc, squared_rgb_diff(load8(row_at(a, stride_a, row)), load8(row_at(b, stride_b, row))));
    } else {
        return scalar_kernels().block_error(a, stride_a, b, stride_b, w, h);
    }
    return horizontal_sum(acc);
}

// Rows 0..3 add into the top quarters, rows 4..7 into the bottom ones; each row's
// first 16 bytes belong to the left quarter.
void sse2_block_error_quarters(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others,
                               uint32_t stride_b, uint32_t count, uint32_t (*out)[4]) {
    for (uint32_t i = 0; i < count; ++i) {
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (uint32_t row = 0; row < 8; ++row) {
            const uint8_t* pa = row_at(a, stride_a, row);
            const uint8_t* pb = row_at(others[i], stride_b, row);
            __m128i* pair = acc + (row >> 2) * 2;
            pair[0] = _mm_add_epi32(pair[0], squared_rgb_diff(load16(pa), load16(pb)));
            pair[1] = _mm_add_epi32(pair[1], squared_rgb_diff(load16(pa + 16), load16(pb + 16)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[i]), transpose_sum(acc));
    }
}

// Four blocks at a time: lane j of a round's sums is block j's error.
void sse2_block_errors4x4(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others, uint32_t stride_b,
                          uint32_t count, uint32_t* out) {
    const __m128i rows[4] = {load16(row_at(a, stride_a, 0)), load16(row_at(a, stride_a, 1)),
                             load16(row_at(a, stride_a, 2)), load16(row_at(a, stride_a, 3))};
    for (uint32_t i = 0; i < count; i += 4) {
        __m128i s[4];
        for (uint32_t j = 0; j < 4; ++j) {
            s[j] = _mm_setzero_si128();
            if (i + j >= count) continue;
            for (uint32_t row = 0; row < 4; ++row)
                s[j] = _mm_add_epi32(s[j], squared_rgb_diff(rows[row], load16(row_at(others[i + j], stride_b, row))));
        }
        alignas(16) uint32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), transpose_sum(s));
        for (uint32_t j = 0; j < 4 && i + j < count; ++j) out[i + j] = sums[j];
    }
}

// --- cell distances -----------------------------------------------------------------
// A CellVector2x2 widened to 16-bit lanes is Y0..Y3, U, V, spare, spare; the weights
// square the luma differences once, the chroma differences four times (2 * delta,
// squared) and drop the spare bytes. Sums stay far below 2^31.

inline __m128i distance_weights() { return _mm_setr_epi16(1, 1, 1, 1, 4, 4, 0, 0); }

// Four partial sums of one 2x2 distance, from the widened difference.
inline __m128i weighted_squares(__m128i diff) {
    return _mm_madd_epi16(diff, _mm_mullo_epi16(diff, distance_weights()));
}

inline __m128i widen_lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i widen_hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

inline const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

inline __m128i distance4x4_partial(const __m128i v[4], const uint8_t* entry) {
    const __m128i e0 = load16(entry);
    const __m128i e1 = load16(entry + 16);
    __m128i acc = weighted_squares(_mm_sub_epi16(widen_lo(e0), v[0]));
    acc = _mm_add_epi32(acc, weighted_squares(_mm_sub_epi16(widen_hi(e0), v[1])));
    acc = _mm_add_epi32(acc, weighted_squares(_mm_sub_epi16(widen_lo(e1), v[2])));
    return _mm_add_epi32(acc, weighted_squares(_mm_sub_epi16(widen_hi(e1), v[3])));
}

inline void widen_vector4x4(const CellVector4x4& vector, __m128i v[4]) {
    const __m128i v0 = load16(bytes_of(&vector));
    const __m128i v1 = load16(bytes_of(&vector) + 16);
    v[0] = widen_lo(v0);
    v[1] = widen_hi(v0);
    v[2] = widen_lo(v1);
    v[3] = widen_hi(v1);
}

uint32_t sse2_nearest_cell2x2(const CellVector2x2& vector, const CellVector2x2* codebook, uint32_t k,
                              uint32_t* distance) {
    const __m128i v = widen_lo(load8(bytes_of(&vector)));
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    Least4 least;
    bool exact = false;  // a distance of 0 was met: nothing later can win
    uint32_t j = 0;
    for (; j + 4 <= k && !exact; j += 4) {
        const __m128i pair0 = load16(bytes_of(codebook + j));
        const __m128i pair1 = load16(bytes_of(codebook + j + 2));
        const __m128i s[4] = {
            weighted_squares(_mm_sub_epi16(widen_lo(pair0), v)),
            weighted_squares(_mm_sub_epi16(widen_hi(pair0), v)),
            weighted_squares(_mm_sub_epi16(widen_lo(pair1), v)),
            weighted_squares(_mm_sub_epi16(widen_hi(pair1), v)),
        };
        const __m128i distances = transpose_sum(s);
        least.update(distances);
        exact = any_zero(distances);
    }
    least.resolve(best, best_index);
    for (; j < k && best != 0; ++j)
        pick_one(horizontal_sum(weighted_squares(_mm_sub_epi16(widen_lo(load8(bytes_of(codebook + j))), v))), j, best,
                 best_index);
    *distance = best;
    return best_index;
}

uint32_t sse2_nearest_cell4x4(const CellVector4x4& vector, const CellVector4x4* codebook, uint32_t k,
                              uint32_t* distance) {
    __m128i v[4];
    widen_vector4x4(vector, v);
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    Least4 least;
    bool exact = false;  // a distance of 0 was met: nothing later can win
    uint32_t j = 0;
    for (; j + 4 <= k && !exact; j += 4) {
        __m128i s[4];
        for (uint32_t i = 0; i < 4; ++i) s[i] = distance4x4_partial(v, bytes_of(codebook + j + i));
        const __m128i distances = transpose_sum(s);
        least.update(distances);
        exact = any_zero(distances);
    }
    least.resolve(best, best_index);
    for (; j < k && best != 0; ++j) pick_one(horizontal_sum(distance4x4_partial(v, bytes_of(codebook + j))), j, best, best_index);
    *distance = best;
    return best_index;
}

// SSE2 has no unsigned 32-bit minimum: compare with the sign bits flipped.
inline __m128i min_epu32(__m128i a, __m128i b) {
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i greater = _mm_cmpgt_epi32(_mm_xor_si128(a, sign), _mm_xor_si128(b, sign));
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

inline uint32_t horizontal_min(__m128i v) {
    v = min_epu32(v, _mm_shuffle_epi32(v, 0x4E));
    v = min_epu32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// A plane search: blocks in the walk's order (each as two groups of four lanes),
// each distance packed with its entry and the least packed value kept. Returns the
// least packed value.
template <class Block, class Walk>
uint32_t sse2_walk_planes(const PlaneOrder& order, Walk walk, const Block& block) {
    const __m128i zero = _mm_setzero_si128();
    __m128i least = _mm_set1_epi32(-1);
    const auto visit = [&](int32_t b) {
        const uint32_t s = uint32_t(b) * kPlaneBlock;
        const __m128i entries = _mm_unpacklo_epi8(load8(order.entry + s), zero);  // eight 16-bit lanes
        least = min_epu32(least, _mm_or_si128(_mm_slli_epi32(block.distances(s), 8), _mm_unpacklo_epi16(entries, zero)));
        least = min_epu32(least, _mm_or_si128(_mm_slli_epi32(block.distances(s + 4), 8), _mm_unpackhi_epi16(entries, zero)));
    };
    int32_t opening[3];
    const uint32_t count = walk.opening(opening);
    for (uint32_t i = 0; i < count; ++i) visit(opening[i]);
    uint32_t packed = horizontal_min(least);
    for (int32_t b = walk.next(packed >> 8); b >= 0; b = walk.next(packed >> 8)) {
        visit(b);
        packed = horizontal_min(least);
    }
    return packed;
}

// Distances to four slots of planes of kPairs pairs: four lanes of every plane, so
// the sums need no transposing. Differences stay within -510..510 and a pair's
// madd within 2^20.
template <uint32_t kPairs>
struct PairBlocks {
    const uint32_t (*pair)[kCodebookSize];
    __m128i q[kPairs];

    __m128i distances(uint32_t s) const {
        __m128i sum = _mm_setzero_si128();
        for (uint32_t p = 0; p < kPairs; ++p) {
            const __m128i d = _mm_sub_epi16(load16(bytes_of(pair[p] + s)), q[p]);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
        }
        return sum;
    }
};

// A search for the query `values`, whose key sums `key_values` of them.
template <uint32_t kPairs, class Planes>
uint32_t sse2_search_planes(const int32_t* values, int64_t key, uint32_t key_values, const Planes& planes,
                            uint32_t* best_out) {
    if (planes.order.slots == 0) {
        *best_out = 0xFFFFFFFFu;
        return 0;
    }
    PairBlocks<kPairs> block;
    block.pair = planes.pair;
    for (uint32_t p = 0; p < kPairs; ++p) block.q[p] = _mm_set1_epi32(pack_pair(values[2 * p], values[2 * p + 1]));
    const uint32_t packed =
        sse2_walk_planes(planes.order, PlaneWalk<>(planes.order, key, key_values), block);
    *best_out = packed >> 8;
    return packed & 0xFFu;
}

// Errors of an 8x8 block against four renderings drawn at double size: constant +
// sum of e * (4e + k) per rendering value (see UpscaleQuery), exact in 32 bits.
struct UpscaleBlocks {
    const uint32_t (*pair)[kCodebookSize];
    __m128i k[24];
    __m128i constant;

    __m128i distances(uint32_t s) const {
        __m128i sum = constant;
        for (uint32_t p = 0; p < 24; ++p) {
            const __m128i e = load16(bytes_of(pair[p] + s));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(e, _mm_add_epi16(_mm_slli_epi16(e, 2), k[p])));
        }
        return sum;
    }
};

uint32_t sse2_search_vector8_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                    uint8_t* index) {
    if (planes.order.slots == 0) {
        *index = 0;
        return 0xFFFFFFFFu;
    }
    UpscaleQuery query;
    upscale_query(block, stride, &query);
    UpscaleBlocks blocks;
    blocks.pair = planes.pair;
    for (uint32_t p = 0; p < 24; ++p) blocks.k[p] = _mm_set1_epi32(pack_pair(query.k[2 * p], query.k[2 * p + 1]));
    blocks.constant = _mm_set1_epi32(static_cast<int32_t>(query.constant));
    const uint32_t packed = sse2_walk_planes(planes.order, PlaneWalk<4>(planes.order, query.key, 192), blocks);
    *index = static_cast<uint8_t>(packed & 0xFFu);
    return packed >> 8;
}

uint32_t sse2_search_cell2_planes(const uint8_t* cell, uint32_t stride, const CellPlanes& planes, uint8_t* index) {
    int32_t values[12];
    cell_channels(cell, stride, values);
    uint32_t best = 0;
    *index = static_cast<uint8_t>(sse2_search_planes<6>(values, query_key<12>(values), 12, planes, &best));
    return best;
}

uint32_t sse2_nearest_planes2x2(const CellVector2x2& vector, const VectorPlanes2x2& planes, uint32_t* distance) {
    int32_t values[6];
    trainer_values(vector, values);
    return sse2_search_planes<3>(values, trainer_key<6>(values), trainer_key_values<6>(), planes, distance);
}

uint32_t sse2_nearest_planes4x4(const CellVector4x4& vector, const VectorPlanes4x4& planes, uint32_t* distance) {
    int32_t values[24];
    trainer_values(vector, values);
    return sse2_search_planes<12>(values, trainer_key<24>(values), trainer_key_values<24>(), planes, distance);
}

uint32_t sse2_search_vector4_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                    uint8_t* index) {
    int32_t values[48];
    block_channels(block, stride, values);
    uint32_t best = 0;
    *index = static_cast<uint8_t>(sse2_search_planes<24>(values, query_key<48>(values), 48, planes, &best));
    return best;
}

const KernelTable kSse2Table = {
    "sse2",
    sse2_block_error,
    sse2_nearest_cell2x2,
    sse2_nearest_cell4x4,
    sse2_search_cell2_planes,
    sse2_nearest_planes2x2,
    sse2_nearest_planes4x4,
    sse2_search_vector4_planes,
    sse2_search_vector8_planes,
    sse2_block_error_quarters,
    sse2_block_errors4x4,
};

}  // namespace

const KernelTable& sse2_kernel_table() { return kSse2Table; }

#endif

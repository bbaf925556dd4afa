// AVX2 bodies of the hot kernels, chosen only on CPUs that report AVX2. Each
// function carries its own target attribute (no file-wide flag), so nothing else in
// this file or in shared inline code is compiled for AVX2 by accident.
//
// The arithmetic is the SSE2 bodies' on twice the width: 16-bit differences squared
// and summed by madd into 32-bit lanes, fourth bytes masked away, and the winner
// picked in entry order with a strict "less than", so results equal the scalar
// bodies' exactly.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>

#include "core/kernels.h"
#include "core/plane_search.h"

#define CQ_AVX2 __attribute__((target("avx2")))
#define CQ_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

inline const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

inline const uint8_t* row_at(const uint8_t* p, uint32_t stride, uint32_t row) {
    return p + static_cast<size_t>(row) * stride * 4;
}

CQ_AVX2_INLINE __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
CQ_AVX2_INLINE __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
CQ_AVX2_INLINE __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// 16 bytes widened to 16-bit lanes, in order.
CQ_AVX2_INLINE __m256i load_wide(const uint8_t* p) { return _mm256_cvtepu8_epi16(load16(p)); }

// Keeps red, green and blue of each 4-byte pixel.
CQ_AVX2_INLINE __m256i rgb_mask_bytes() { return _mm256_set1_epi32(0x00FFFFFF); }

CQ_AVX2_INLINE uint32_t horizontal_sum128(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

CQ_AVX2_INLINE uint32_t horizontal_sum(__m256i v) {
    return horizontal_sum128(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Lane i of the result is the sum of the eight lanes of s[i].
CQ_AVX2_INLINE __m256i transpose_sum(const __m256i s[8]) {
    const __m256i s01 = _mm256_hadd_epi32(s[0], s[1]);
    const __m256i s23 = _mm256_hadd_epi32(s[2], s[3]);
    const __m256i s45 = _mm256_hadd_epi32(s[4], s[5]);
    const __m256i s67 = _mm256_hadd_epi32(s[6], s[7]);
    const __m256i s0123 = _mm256_hadd_epi32(s01, s23);  // low half of 0..3 | high half of 0..3
    const __m256i s4567 = _mm256_hadd_epi32(s45, s67);
    return _mm256_add_epi32(_mm256_permute2x128_si256(s0123, s4567, 0x20),
                            _mm256_permute2x128_si256(s0123, s4567, 0x31));
}

// Running least error of each lane over batches of eight entries (lane i sees
// entries 8b + i), with the index where the lane first reached it. Every error is
// below 2^31, so signed compares order them correctly.
struct Least8 {
    __m256i value, index, next;
    bool used;
};

CQ_AVX2_INLINE Least8 least_start() {
    return {_mm256_set1_epi32(0x7FFFFFFF), _mm256_setzero_si256(), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), false};
}

CQ_AVX2_INLINE void least_update(Least8& least, __m256i errors) {
    const __m256i smaller = _mm256_cmpgt_epi32(least.value, errors);  // strictly: a lane keeps its first minimum
    least.value = _mm256_min_epi32(least.value, errors);
    least.index = _mm256_blendv_epi8(least.index, least.next, smaller);
    least.next = _mm256_add_epi32(least.next, _mm256_set1_epi32(8));
    least.used = true;
}

// The least value over all lanes and, among the lanes holding it, the lowest index:
// the first entry with the least error.
CQ_AVX2_INLINE void least_resolve(const Least8& least, uint32_t& best, uint32_t& best_index) {
    if (!least.used) return;
    alignas(32) uint32_t v[8], i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), least.value);
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), least.index);
    for (int lane = 0; lane < 8; ++lane) {
        if (v[lane] < best || (v[lane] == best && i[lane] < best_index)) {
            best = v[lane];
            best_index = i[lane];
        }
    }
}

CQ_AVX2_INLINE bool any_zero(__m256i errors) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(errors, _mm256_setzero_si256())) != 0;
}

inline void pick_one(uint32_t error, uint32_t index, uint32_t& best, uint32_t& best_index) {
    if (error < best) {
        best = error;
        best_index = index;
    }
}

// Eight 32-bit partial sums of the squared differences of 32 bytes, fourth bytes excluded.
CQ_AVX2_INLINE __m256i squared_rgb_diff(__m256i a, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i diff =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)), rgb_mask_bytes());
    const __m256i lo = _mm256_unpacklo_epi8(diff, zero);
    const __m256i hi = _mm256_unpackhi_epi8(diff, zero);
    return _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi));
}

CQ_AVX2_INLINE __m256i pair_rows(__m128i first, __m128i second) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// Rows `row` and `row + 1` of a block four pixels wide, in one register.
CQ_AVX2_INLINE __m256i row_pair4(const uint8_t* p, uint32_t stride, uint32_t row) {
    return pair_rows(load16(row_at(p, stride, row)), load16(row_at(p, stride, row + 1)));
}

CQ_AVX2 uint32_t avx2_block_error(const uint8_t* a, uint32_t stride_a, const uint8_t* b, uint32_t stride_b,
                                  uint32_t w, uint32_t h) {
    if (w == 4 && h == 4) {
        // The motion search's sub-blocks: two pairs of rows, no loop.
        return horizontal_sum(_mm256_add_epi32(squared_rgb_diff(row_pair4(a, stride_a, 0), row_pair4(b, stride_b, 0)),
                                               squared_rgb_diff(row_pair4(a, stride_a, 2), row_pair4(b, stride_b, 2))));
    }
    __m256i acc = _mm256_setzero_si256();
    if (w == 8) {
        for (uint32_t row = 0; row < h; ++row)
            acc = _mm256_add_epi32(acc, squared_rgb_diff(load32(row_at(a, stride_a, row)), load32(row_at(b, stride_b, row))));
    } else if (w == 4) {
        uint32_t row = 0;
        for (; row + 1 < h; row += 2) {
            const __m256i va = pair_rows(load16(row_at(a, stride_a, row)), load16(row_at(a, stride_a, row + 1)));
            const __m256i vb = pair_rows(load16(row_at(b, stride_b, row)), load16(row_at(b, stride_b, row + 1)));
            acc = _mm256_add_epi32(acc, squared_rgb_diff(va, vb));
        }
        if (row < h) {
            const __m256i va = pair_rows(load16(row_at(a, stride_a, row)), _mm_setzero_si128());
            const __m256i vb = pair_rows(load16(row_at(b, stride_b, row)), _mm_setzero_si128());
            acc = _mm256_add_epi32(acc, squared_rgb_diff(va, vb));
        }
    } else if (w == 2) {
        uint32_t row = 0;
        for (; row + 1 < h; row += 2) {
            const __m128i va = _mm_unpacklo_epi64(load8(row_at(a, stride_a, row)), load8(row_at(a, stride_a, row + 1)));
            const __m128i vb = _mm_unpacklo_epi64(load8(row_at(b, stride_b, row)), load8(row_at(b, stride_b, row + 1)));
            acc = _mm256_add_epi32(acc, squared_rgb_diff(pair_rows(va, _mm_setzero_si128()),
                                                         pair_rows(vb, _mm_setzero_si128())));
        }
        if (row < h) {
            acc = _mm256_add_epi32(acc, squared_rgb_diff(pair_rows(load8(row_at(a, stride_a, row)), _mm_setzero_si128()),
                                                         pair_rows(load8(row_at(b, stride_b, row)), _mm_setzero_si128())));
        }
    } else {
        return scalar_kernels().block_error(a, stride_a, b, stride_b, w, h);
    }
    return horizontal_sum(acc);
}

// The block's rows are loaded once for all the others. Rows 0..3 add into `top`,
// rows 4..7 into `bottom`; in each, the low 128 bits come from the left quarter's
// pixels and the high 128 bits from the right one's.
CQ_AVX2 void avx2_block_error_quarters(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others,
                                       uint32_t stride_b, uint32_t count, uint32_t (*out)[4]) {
    __m256i rows[8];
    for (uint32_t row = 0; row < 8; ++row) rows[row] = load32(row_at(a, stride_a, row));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* b = others[i];
        __m256i top = squared_rgb_diff(rows[0], load32(b));
        __m256i bottom = squared_rgb_diff(rows[4], load32(row_at(b, stride_b, 4)));
        for (uint32_t row = 1; row < 4; ++row) {
            top = _mm256_add_epi32(top, squared_rgb_diff(rows[row], load32(row_at(b, stride_b, row))));
            bottom = _mm256_add_epi32(bottom, squared_rgb_diff(rows[row + 4], load32(row_at(b, stride_b, row + 4))));
        }
        // Two rounds of pairwise sums leave, per 128-bit half, top's sum in lane 0 and
        // bottom's in lane 1: (top left, bottom left | top right, bottom right).
        const __m256i pairs = _mm256_hadd_epi32(top, bottom);
        const __m256i sums = _mm256_hadd_epi32(pairs, pairs);
        const __m128i left = _mm256_castsi256_si128(sums);
        const __m128i right = _mm256_extracti128_si256(sums, 1);
        // (top left, top right, bottom left, bottom right)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[i]), _mm_unpacklo_epi32(left, right));
    }
}

// Eight blocks at a time: lane j of a round's sums is block j's error.
CQ_AVX2 void avx2_block_errors4x4(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others,
                                  uint32_t stride_b, uint32_t count, uint32_t* out) {
    const __m256i a01 = row_pair4(a, stride_a, 0);
    const __m256i a23 = row_pair4(a, stride_a, 2);
    __m256i s[8];
    for (uint32_t j = 0; j < 8; ++j) {
        s[j] = _mm256_setzero_si256();
        if (j >= count) continue;
        const uint8_t* b = others[j];
        s[j] = _mm256_add_epi32(squared_rgb_diff(a01, row_pair4(b, stride_b, 0)),
                                squared_rgb_diff(a23, row_pair4(b, stride_b, 2)));
    }
    alignas(32) uint32_t sums[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), transpose_sum(s));
    for (uint32_t j = 0; j < count; ++j) out[j] = sums[j];
}

// --- cell distances -----------------------------------------------------------------
// A CellVector2x2 widened to 16-bit lanes is Y0..Y3, U, V, spare, spare; the weights
// square the luma differences once, the chroma differences four times (2 * delta,
// squared) and drop the spare bytes.

CQ_AVX2_INLINE __m256i distance_weights() {
    return _mm256_setr_epi16(1, 1, 1, 1, 4, 4, 0, 0, 1, 1, 1, 1, 4, 4, 0, 0);
}

// Eight partial sums of two 2x2 distances (low and high 128-bit halves).
CQ_AVX2_INLINE __m256i weighted_squares(__m256i diff) {
    return _mm256_madd_epi16(diff, _mm256_mullo_epi16(diff, distance_weights()));
}

CQ_AVX2_INLINE __m256i distance4x4_partial(__m256i v0, __m256i v1, const uint8_t* entry) {
    return _mm256_add_epi32(weighted_squares(_mm256_sub_epi16(load_wide(entry), v0)),
                            weighted_squares(_mm256_sub_epi16(load_wide(entry + 16), v1)));
}

CQ_AVX2 uint32_t avx2_nearest_cell2x2(const CellVector2x2& vector, const CellVector2x2* codebook, uint32_t k,
                                      uint32_t* distance) {
    const __m128i packed = load8(bytes_of(&vector));
    const __m256i v = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(packed, packed));  // the vector twice
    // After three rounds of hadd the lanes hold entries 0, 2, 4, 6 | 1, 3, 5, 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    Least8 least = least_start();
    bool exact = false;  // a distance of 0 was met: nothing later can win
    uint32_t j = 0;
    for (; j + 8 <= k && !exact; j += 8) {
        const uint8_t* p = bytes_of(codebook + j);
        const __m256i m01 = weighted_squares(_mm256_sub_epi16(load_wide(p), v));
        const __m256i m23 = weighted_squares(_mm256_sub_epi16(load_wide(p + 16), v));
        const __m256i m45 = weighted_squares(_mm256_sub_epi16(load_wide(p + 32), v));
        const __m256i m67 = weighted_squares(_mm256_sub_epi16(load_wide(p + 48), v));
        const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(m01, m23), _mm256_hadd_epi32(m45, m67));
        const __m256i distances = _mm256_permutevar8x32_epi32(sums, order);
        least_update(least, distances);
        exact = any_zero(distances);
    }
    least_resolve(least, best, best_index);
    const __m128i v_low = _mm256_castsi256_si128(v);
    for (; j < k && best != 0; ++j) {
        const __m128i diff = _mm_sub_epi16(_mm_cvtepu8_epi16(load8(bytes_of(codebook + j))), v_low);
        pick_one(horizontal_sum128(_mm_madd_epi16(diff, _mm_mullo_epi16(diff, _mm256_castsi256_si128(distance_weights())))),
                 j, best, best_index);
    }
    *distance = best;
    return best_index;
}

CQ_AVX2 uint32_t avx2_nearest_cell4x4(const CellVector4x4& vector, const CellVector4x4* codebook, uint32_t k,
                                      uint32_t* distance) {
    const __m256i v0 = load_wide(bytes_of(&vector));
    const __m256i v1 = load_wide(bytes_of(&vector) + 16);
    uint32_t best = 0xFFFFFFFFu;
    uint32_t best_index = 0;
    Least8 least = least_start();
    bool exact = false;  // a distance of 0 was met: nothing later can win
    uint32_t j = 0;
    for (; j + 8 <= k && !exact; j += 8) {
        __m256i s[8];
        for (uint32_t i = 0; i < 8; ++i) s[i] = distance4x4_partial(v0, v1, bytes_of(codebook + j + i));
        const __m256i distances = transpose_sum(s);
        least_update(least, distances);
        exact = any_zero(distances);
    }
    least_resolve(least, best, best_index);
    for (; j < k && best != 0; ++j)
        pick_one(horizontal_sum(distance4x4_partial(v0, v1, bytes_of(codebook + j))), j, best, best_index);
    *distance = best;
    return best_index;
}

// The least of eight packed values (unsigned).
CQ_AVX2_INLINE uint32_t horizontal_min(__m256i v) {
    __m128i m = _mm_min_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
}

// The least of `least` and the packed distances of block b's slots.
template <class Block>
CQ_AVX2_INLINE __m256i avx2_visit_block(const PlaneOrder& order, int32_t b, const Block& block, __m256i least) {
    const uint32_t s = uint32_t(b) * kPlaneBlock;
    const __m256i entries = _mm256_cvtepu8_epi32(load8(order.entry + s));
    return _mm256_min_epu32(least, _mm256_or_si256(_mm256_slli_epi32(block.distances(s), 8), entries));
}

// A plane search: blocks in the walk's order, each distance packed with its entry
// and the least packed value kept. Returns the least packed value.
template <class Block, class Walk>
CQ_AVX2_INLINE uint32_t avx2_walk_planes(const PlaneOrder& order, Walk walk, const Block& block) {
    __m256i least = _mm256_set1_epi32(-1);
    int32_t opening[3];
    const uint32_t count = walk.opening(opening);
    for (uint32_t i = 0; i < count; ++i) least = avx2_visit_block(order, opening[i], block, least);
    uint32_t packed = horizontal_min(least);
    for (int32_t b = walk.next(packed >> 8); b >= 0; b = walk.next(packed >> 8)) {
        least = avx2_visit_block(order, b, block, least);
        packed = horizontal_min(least);
    }
    return packed;
}

// Distances to a block of planes of kPairs pairs: a block of eight slots is eight
// lanes of every plane, so the sums need no transposing. Differences stay within
// -510..510 and a pair's madd within 2^20.
template <uint32_t kPairs>
struct PairBlocks {
    const uint32_t (*pair)[kCodebookSize];
    __m256i q[kPairs];

    CQ_AVX2_INLINE __m256i distances(uint32_t s) const {
        __m256i sum = _mm256_setzero_si256();
        for (uint32_t p = 0; p < kPairs; ++p) {
            const __m256i d = _mm256_sub_epi16(load32(bytes_of(pair[p] + s)), q[p]);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(d, d));
        }
        return sum;
    }
};

// A search with the query's pairs already in `block.q`, and its key, which sums
// `key_values` of its values.
template <uint32_t kPairs, class Planes>
CQ_AVX2_INLINE uint32_t avx2_search_pairs(PairBlocks<kPairs>& block, int64_t key, uint32_t key_values,
                                          const Planes& planes, uint32_t* best_out) {
    if (planes.order.slots == 0) {
        *best_out = 0xFFFFFFFFu;
        return 0;
    }
    block.pair = planes.pair;
    const uint32_t packed = avx2_walk_planes(planes.order, PlaneWalk<>(planes.order, key, key_values), block);
    *best_out = packed >> 8;
    return packed & 0xFFu;
}

// A trainer vector's pairs (Y0, Y1), (Y2, Y3), (2U, 2V) in 32-bit lanes 0..2, lane 3
// zero (the spare bytes are multiplied away), as the planes hold them.
CQ_AVX2_INLINE __m128i trainer_pairs(const CellVector2x2& vector) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&vector));
    return _mm_mullo_epi16(_mm_cvtepu8_epi16(bytes), _mm_setr_epi16(1, 1, 1, 1, 2, 2, 0, 0));
}

// The sum of the luma values in a trainer_pairs() register (its trainer key).
CQ_AVX2_INLINE __m128i trainer_luma_sums(__m128i pairs) {
    return _mm_madd_epi16(pairs, _mm_setr_epi16(1, 1, 1, 1, 0, 0, 0, 0));
}

// The first kCount 32-bit lanes of `pairs`, each broadcast into q[0 .. kCount).
template <uint32_t kCount>
CQ_AVX2_INLINE void broadcast_pairs(__m128i pairs, __m256i* q) {
    static_assert(kCount <= 4);
    const __m256i wide = _mm256_castsi128_si256(pairs);
    for (uint32_t p = 0; p < kCount; ++p) q[p] = _mm256_permutevar8x32_epi32(wide, _mm256_set1_epi32(int32_t(p)));
}

// The R, G, B bytes of four pixels (16 bytes) as the six pairs the planes hold,
// broadcast into q[0..5]; their sum is added to the two 64-bit lanes of `sums`.
CQ_AVX2_INLINE void rgb_pairs(__m128i pixels, __m256i* q, __m128i* sums) {
    const __m128i rgb =
        _mm_shuffle_epi8(pixels, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    broadcast_pairs<4>(_mm_cvtepu8_epi16(rgb), q);
    broadcast_pairs<2>(_mm_cvtepu8_epi16(_mm_srli_si128(rgb, 8)), q + 4);
    *sums = _mm_add_epi64(*sums, _mm_sad_epu8(rgb, _mm_setzero_si128()));
}

// The total of the two 64-bit lanes rgb_pairs() adds to.
CQ_AVX2_INLINE int64_t sum_of_sums(__m128i sums) {
    return _mm_cvtsi128_si64(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums)));
}

// Errors of an 8x8 block against a block of renderings drawn at double size:
// constant + sum of e * (4e + k) per rendering value (see UpscaleQuery), exact in
// 32 bits and at most 12484800.
struct UpscaleBlocks {
    const uint32_t (*pair)[kCodebookSize];
    __m256i k[24];
    __m256i constant;

    CQ_AVX2_INLINE __m256i distances(uint32_t s) const {
        __m256i sum = constant;
        for (uint32_t p = 0; p < 24; ++p) {
            const __m256i e = load32(bytes_of(pair[p] + s));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(e, _mm256_add_epi16(_mm256_slli_epi16(e, 2), k[p])));
        }
        return sum;
    }
};

CQ_AVX2 uint32_t avx2_search_vector8_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                            uint8_t* index) {
    if (planes.order.slots == 0) {
        *index = 0;
        return 0xFFFFFFFFu;
    }
    UpscaleQuery query;
    upscale_query(block, stride, &query);
    UpscaleBlocks blocks;
    blocks.pair = planes.pair;
    for (uint32_t p = 0; p < 24; ++p) blocks.k[p] = _mm256_set1_epi32(pack_pair(query.k[2 * p], query.k[2 * p + 1]));
    blocks.constant = _mm256_set1_epi32(static_cast<int32_t>(query.constant));
    const uint32_t packed = avx2_walk_planes(planes.order, PlaneWalk<4>(planes.order, query.key, 192), blocks);
    *index = static_cast<uint8_t>(packed & 0xFFu);
    return packed >> 8;
}

CQ_AVX2 uint32_t avx2_search_cell2_planes(const uint8_t* cell, uint32_t stride, const CellPlanes& planes,
                                          uint8_t* index) {
    PairBlocks<6> query;
    __m128i sums = _mm_setzero_si128();
    rgb_pairs(_mm_unpacklo_epi64(load8(cell), load8(row_at(cell, stride, 1))), query.q, &sums);
    uint32_t best = 0;
    *index = static_cast<uint8_t>(avx2_search_pairs(query, sum_of_sums(sums), 12, planes, &best));
    return best;
}

CQ_AVX2 uint32_t avx2_nearest_planes2x2(const CellVector2x2& vector, const VectorPlanes2x2& planes,
                                        uint32_t* distance) {
    const __m128i pairs = trainer_pairs(vector);
    PairBlocks<3> block;
    broadcast_pairs<3>(pairs, block.q);
    return avx2_search_pairs(block, horizontal_sum128(trainer_luma_sums(pairs)), trainer_key_values<6>(), planes,
                             distance);
}

CQ_AVX2 uint32_t avx2_nearest_planes4x4(const CellVector4x4& vector, const VectorPlanes4x4& planes, uint32_t* distance) {
    PairBlocks<12> block;
    __m128i sums = _mm_setzero_si128();
    for (uint32_t quad = 0; quad < 4; ++quad) {
        const __m128i pairs = trainer_pairs(vector.quad[quad]);
        sums = _mm_add_epi32(sums, trainer_luma_sums(pairs));
        broadcast_pairs<3>(pairs, block.q + 3 * quad);
    }
    return avx2_search_pairs(block, horizontal_sum128(sums), trainer_key_values<24>(), planes, distance);
}

CQ_AVX2 uint32_t avx2_search_vector4_planes(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                            uint8_t* index) {
    PairBlocks<24> query;
    __m128i sums = _mm_setzero_si128();
    for (uint32_t row = 0; row < 4; ++row) rgb_pairs(load16(row_at(block, stride, row)), query.q + 6 * row, &sums);
    uint32_t best = 0;
    *index = static_cast<uint8_t>(avx2_search_pairs(query, sum_of_sums(sums), 48, planes, &best));
    return best;
}

const KernelTable kAvx2Table = {
    "avx2",
    avx2_block_error,
    avx2_nearest_cell2x2,
    avx2_nearest_cell4x4,
    avx2_search_cell2_planes,
    avx2_nearest_planes2x2,
    avx2_nearest_planes4x4,
    avx2_search_vector4_planes,
    avx2_search_vector8_planes,
    avx2_block_error_quarters,
    avx2_block_errors4x4,
};

}  // namespace

const KernelTable& avx2_kernel_table() { return kAvx2Table; }

#endif

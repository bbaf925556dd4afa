// The hot kernels of the encoder: block error, the codebook searches (over
// renderings and over their planes) and the trainer's nearest-entry searches.
//
// Every kernel has a plain scalar body that defines its result; faster bodies must
// return exactly the same values (including which index wins a tie: always the
// lowest). Each encoder calls through its own table (RoqEncoder::kernels), chosen
// when it is made; nothing here is process-wide state.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/types.h"

// CellPlanes, BlockPlanes and VectorPlanes2x2/4x4 (types.h) are made by these.
void make_cell_planes(const CodebookEntry2x2* codebook, uint32_t count, CellPlanes* out);
void make_vector_planes2x2(const CellVector2x2* codebook, uint32_t count, VectorPlanes2x2* out);
void make_vector_planes4x4(const CellVector4x4* codebook, uint32_t count, VectorPlanes4x4* out);
void make_block_planes(const CodebookEntry4x4* codebook, uint32_t count, BlockPlanes* out);

struct KernelTable {
    const char* name;
    // Sum of squared R, G, B differences over w x h pixels; strides in pixels.
    uint32_t (*block_error)(const uint8_t* a, uint32_t stride_a, const uint8_t* b, uint32_t stride_b,
                            uint32_t w, uint32_t h);
    // The trainer's assignment step for one vector against k >= 1 entries: returns
    // the first entry at the least cell distance and stores that distance in
    // *distance (entry 0 unless a later one is strictly nearer; a scan may stop at
    // the first entry at distance 0, since nothing can beat it).
    uint32_t (*nearest_cell2x2)(const CellVector2x2& vector, const CellVector2x2* codebook, uint32_t k,
                                uint32_t* distance);
    uint32_t (*nearest_cell4x4)(const CellVector4x4& vector, const CellVector4x4* codebook, uint32_t k,
                                uint32_t* distance);
    // scalar_search_cell2 over planes made by make_cell_planes: same error, same index.
    uint32_t (*search_cell2_planes)(const uint8_t* cell, uint32_t stride, const CellPlanes& planes,
                                    uint8_t* index);
    // nearest_cell2x2 over planes made by make_vector_planes2x2 (count >= 1): same
    // entry, same distance.
    uint32_t (*nearest_planes2x2)(const CellVector2x2& vector, const VectorPlanes2x2& planes, uint32_t* distance);
    // nearest_cell4x4 over planes made by make_vector_planes4x4.
    uint32_t (*nearest_planes4x4)(const CellVector4x4& vector, const VectorPlanes4x4& planes, uint32_t* distance);
    // scalar_search_vector4 over planes made by make_block_planes: same error, same index.
    uint32_t (*search_vector4_planes)(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                      uint8_t* index);
    // scalar_search_vector8 over planes made by make_block_planes: same error, same index.
    uint32_t (*search_vector8_planes)(const uint8_t* block, uint32_t stride, const BlockPlanes& planes,
                                      uint8_t* index);
    // The block_error of each 4x4 quarter of the 8x8 block `a` against each of
    // `count` (1 to 8) 8x8 blocks others[i]: out[i][k] for the quarter at column
    // 4 * (k & 1), row 4 * (k >> 1). A block's four quarters sum to its 8x8 error.
    void (*block_error_quarters)(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others,
                                 uint32_t stride_b, uint32_t count, uint32_t (*out)[4]);
    // The 4x4 block_error of `a` against each of `count` (1 to 8) 4x4 blocks others[i].
    void (*block_errors4x4)(const uint8_t* a, uint32_t stride_a, const uint8_t* const* others, uint32_t stride_b,
                            uint32_t count, uint32_t* out);
};

// The plain bodies; always available.
const KernelTable& scalar_kernels();

// The codebook searches over the renderings themselves, which define what the
// plane searches return: the first entry with the least error (with no entries,
// error 0xFFFFFFFF and index 0). Plain and slow; the encoder runs the plane versions.
// 8x8 block against every 4x4 entry drawn at double size.
uint32_t scalar_search_vector8(const uint8_t* block, uint32_t stride, const CodebookEntry4x4* codebook,
                               uint32_t count, uint8_t* index);
// 4x4 block against every 4x4 entry's rendering.
uint32_t scalar_search_vector4(const uint8_t* block, uint32_t stride, const CodebookEntry4x4* codebook,
                               uint32_t count, uint8_t* index);
// 2x2 cell against every 2x2 entry's rendering.
uint32_t scalar_search_cell2(const uint8_t* cell, uint32_t stride, const CodebookEntry2x2* codebook,
                             uint32_t count, uint8_t* index);
// SSE2 and AVX2 bodies, or null where this build or this CPU cannot run them.
const KernelTable* sse2_kernels();
const KernelTable* avx2_kernels();
// The fastest table this build and this CPU can run: AVX2, else SSE2, else scalar.
const KernelTable& fastest_kernels();
// The table of an instruction-set level. A level this build or this CPU cannot run
// falls back to the best one below it that it can (avx2 to sse2 to scalar); `best`
// is fastest_kernels(). Every table gives the same results, so the level changes
// only the speed.
const KernelTable& kernels_for(KernelLevel level);
// The table an encoder calls: the one encoder_init chose, or for a record made
// without encoder_init (kernels null) the fastest.
inline const KernelTable& kernels_of(const RoqEncoder& encoder) {
    return encoder.kernels != nullptr ? *encoder.kernels : fastest_kernels();
}

// Draws a 4x4 entry's 16-pixel rendering at double size into an 8x8 block
// (stride 8 pixels): pixel (r, c) becomes (2r..2r+1, 2c..2c+1).
void upscale_cell4x4(const uint8_t* rendering, uint8_t* out8x8);

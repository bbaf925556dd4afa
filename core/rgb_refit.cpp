// Codebook entries refitted in RGB. See rgb_refit.h.
#include "core/rgb_refit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cell_vectors.h"
#include "core/codebooks.h"
#include "core/color.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/threads.h"
#include "core/worker_pool.h"

namespace {

// What the members of a 2x2 entry sum to: their count and, per pixel and
// channel, the sum of their R, G, B values.
struct CellSums {
    int64_t members;
    int64_t sum[12];
};

// The RGB error of drawing pixel k of an entry's members as (r, g, b), less the
// constant sum of their squared values: over the channels, M r^2 - 2 r S.
int64_t pixel_cost(const CellSums& sums, uint32_t k, int64_t r, int64_t g, int64_t b) {
    const int64_t* s = sums.sum + k * 3;
    return r * (sums.members * r - 2 * s[0]) + g * (sums.members * g - 2 * s[1]) + b * (sums.members * b - 2 * s[2]);
}

// The same over the four pixels of a rendering (16 RGBA bytes).
int64_t rendering_cost(const CellSums& sums, const uint8_t* rendering) {
    int64_t cost = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        cost += pixel_cost(sums, k, rendering[k * 4], rendering[k * 4 + 1], rendering[k * 4 + 2]);
    }
    return cost;
}

// The same for a cell of four lumas and one chroma pair.
int64_t cell_cost(const CellSums& sums, const uint8_t* y, uint8_t u, uint8_t v) {
    const ChromaOffsets chroma = chroma_offsets(u, v);
    int64_t cost = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const Rgb rgb = shade(y[k], chroma);
        cost += pixel_cost(sums, k, rgb.r, rgb.g, rgb.b);
    }
    return cost;
}

// Moves an entry's values to where its rendering errs least against its members:
// rounds of a search over U and V within kReach of the current values, each pair
// with the best luma per pixel within kReach; a candidate wins only when strictly
// better, so the first found among equals stays.
void refit_entry(const CellSums& sums, CellVector2x2* entry) {
    constexpr int32_t kReach = 2;
    constexpr uint32_t kRounds = 4;
    auto within = [](int32_t value) { return value >= 0 && value <= 255; };
    int64_t best = cell_cost(sums, entry->y, entry->u, entry->v);
    for (uint32_t round = 0; round < kRounds; ++round) {
        bool moved = false;
        const CellVector2x2 start = *entry;
        for (int32_t du = -kReach; du <= kReach; ++du) {
            for (int32_t dv = -kReach; dv <= kReach; ++dv) {
                const int32_t u = start.u + du;
                const int32_t v = start.v + dv;
                if (!within(u) || !within(v)) continue;
                const ChromaOffsets chroma = chroma_offsets(uint8_t(u), uint8_t(v));
                uint8_t y[4];
                for (uint32_t k = 0; k < 4; ++k) {
                    // Each luma value alone: only its own pixel depends on it.
                    uint8_t best_y = start.y[k];
                    int64_t best_pixel = INT64_MAX;
                    for (int32_t dy = -kReach; dy <= kReach; ++dy) {
                        const int32_t candidate = start.y[k] + dy;
                        if (!within(candidate)) continue;
                        const Rgb rgb = shade(uint8_t(candidate), chroma);
                        const int64_t cost = pixel_cost(sums, k, rgb.r, rgb.g, rgb.b);
                        if (cost < best_pixel) {
                            best_pixel = cost;
                            best_y = uint8_t(candidate);
                        }
                    }
                    y[k] = best_y;
                }
                const int64_t cost = cell_cost(sums, y, uint8_t(u), uint8_t(v));
                if (cost < best) {
                    best = cost;
                    for (uint32_t k = 0; k < 4; ++k) entry->y[k] = y[k];
                    entry->u = uint8_t(u);
                    entry->v = uint8_t(v);
                    moved = true;
                }
            }
        }
        if (!moved) return;
    }
}

}  // namespace

bool refit_cells_in_rgb(const KernelTable& kernels, const RgbaFrame& frame, const uint32_t* blocks, uint32_t n,
                        CellVector2x2* book) {
    auto* entries = static_cast<CodebookEntry2x2*>(core_alloc(sizeof(CodebookEntry2x2) * kCodebookSize));
    auto* planes = static_cast<CellPlanes*>(core_alloc_unset(sizeof(CellPlanes)));
    auto* sums = static_cast<CellSums*>(core_alloc(sizeof(CellSums) * kCodebookSize));
    const bool ok = entries != nullptr && planes != nullptr && sums != nullptr;
    if (ok) {
        for (uint32_t e = 0; e < kCodebookSize; ++e) {
            std::memcpy(entries[e].cell.y, book[e].y, 4);
            entries[e].cell.u = book[e].u;
            entries[e].cell.v = book[e].v;
        }
        render_codebook2x2(entries, kCodebookSize);
        make_cell_planes(entries, kCodebookSize, planes);
        const auto search = kernels.search_cell2_planes;
        const uint32_t width = frame.width;
        const uint32_t blocks_across = width / 4;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = blocks[i] % blocks_across * 4;
            const uint32_t y = blocks[i] / blocks_across * 4;
            for (uint32_t q = 0; q < 4; ++q) {
                const uint8_t* cell = frame.pixels + ((size_t(y) + (q >> 1) * 2) * width + x + (q & 1u) * 2) * 4;
                uint8_t index = 0;
                search(cell, width, *planes, &index);
                CellSums& s = sums[index];
                s.members += 1;
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint8_t* pixel = cell + (size_t(k >> 1) * width + (k & 1u)) * 4;
                    for (uint32_t c = 0; c < 3; ++c) s.sum[k * 3 + c] += pixel[c];
                }
            }
        }
        for (uint32_t e = 0; e < kCodebookSize; ++e) {
            if (sums[e].members != 0) refit_entry(sums[e], &book[e]);
        }
    }
    core_free(entries);
    core_free(planes);
    core_free(sums);
    return ok;
}

bool refit_blocks_in_rgb(const RoqEncoder& encoder, const RgbaFrame& frame, const uint32_t* blocks, uint32_t n,
                         CodebookRecord* record) {
    auto* books = static_cast<Codebooks*>(core_alloc_unset(sizeof(Codebooks)));
    auto* planes = static_cast<BlockPlanes*>(core_alloc_unset(sizeof(BlockPlanes)));
    auto* sums = static_cast<CellSums*>(core_alloc(sizeof(CellSums) * kCodebookSize * 4));
    auto* nearest = static_cast<uint8_t*>(core_alloc_unset(n == 0 ? 1 : n));
    const bool ok = books != nullptr && planes != nullptr && sums != nullptr && nearest != nullptr;
    if (ok) {
        load_codebook_record(*record, books);
        make_block_planes(books->entries4x4, kCodebookSize, planes);
        const auto search = kernels_of(encoder).search_vector4_planes;
        const uint32_t width = frame.width;
        const uint32_t blocks_across = width / 4;
        auto pixels_of = [&](uint32_t block) {
            return frame.pixels + (size_t(block / blocks_across) * 4 * width + (block % blocks_across) * 4) * 4;
        };
        // The searches on the threads, each block's result in its own slot; the
        // sums then add up in block order.
        auto body = [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i) search(pixels_of(blocks[i]), width, *planes, &nearest[i]);
        };
        if (WorkerPool* pool = pool_of(encoder)) {
            pool->for_each(n, 64, body);
        } else {
            body(0, n);
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* block = pixels_of(blocks[i]);
            for (uint32_t q = 0; q < 4; ++q) {
                CellSums& s = sums[size_t(nearest[i]) * 4 + q];
                s.members += 1;
                const uint8_t* cell = block + (size_t(q >> 1) * 2 * width + (q & 1u) * 2) * 4;
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint8_t* pixel = cell + (size_t(k >> 1) * width + (k & 1u)) * 4;
                    for (uint32_t c = 0; c < 3; ++c) s.sum[k * 3 + c] += pixel[c];
                }
            }
        }
        for (uint32_t e = 0; e < kCodebookSize; ++e) {
            for (uint32_t q = 0; q < 4; ++q) {
                const CellSums& s = sums[size_t(e) * 4 + q];
                if (s.members == 0) continue;
                auto cost_of = [&](uint32_t j) { return rendering_cost(s, books->entries2x2[j].rendering); };
                uint8_t& slot = record->bytes[kRecord4x4Offset + 4 * size_t(e) + q];
                int64_t best = cost_of(slot);
                for (uint32_t j = 0; j < kCodebookSize; ++j) {
                    const int64_t cost = cost_of(j);
                    if (cost < best) {
                        best = cost;
                        slot = uint8_t(j);
                    }
                }
            }
        }
    }
    core_free(books);
    core_free(planes);
    core_free(sums);
    core_free(nearest);
    return ok;
}

// The codebooks of the quality levels above 0. See quality.h.
#include "core/quality.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/color.h"
#include "core/engine.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/stages.h"
#include "roq/targets.h"

QualitySettings quality_settings(uint32_t level) {
    QualitySettings s;
    if (level == 0) return s;
    s.training.split_passes = 1;
    s.training.final_passes = level >= 2 ? 6 : 2;
    s.training.rounded = true;
    s.bad_copy_per_pixel = 30;
    s.motion_window = level >= 2 ? 7 : 4;
    s.bits_per_error = 2;
    if (level >= 2) {
        s.retrain_percent = 70;
        s.min_training_blocks = 1024;
        s.refit_blocks = true;
    }
    return s;
}

uint32_t quality_byte_budget(uint32_t width, uint32_t height, uint32_t budget) {
    constexpr TargetRules kPlayers = target_rules(Target::id3);
    constexpr uint32_t kFrameLimit = uint32_t(kPlayers.payload_limit) + kChunkHeaderSize;
    // Half a thousandth below the budget: level 0 leaves a few bytes of most
    // frames unspent, and a level above it should not make the file larger.
    const uint32_t kept = budget - budget / 2048;
    if (width > kPlayers.largest_side || height > kPlayers.largest_side) return kept;
    return kept < kFrameLimit ? kept : kFrameLimit;
}

uint32_t best_copy_error(const MacroblockInfo* macroblocks, uint32_t width, uint32_t frames_since_key, uint32_t block) {
    if (frames_since_key == 0) return UINT32_MAX;
    // Block (bx, by) is sub-block `sub` of the macroblock numbered in 16x16 groups,
    // each group's four macroblocks in quadrant order.
    const uint32_t blocks_across = width / 4;
    const uint32_t groups_across = width / 16;
    const uint32_t bx = block % blocks_across;
    const uint32_t by = block / blocks_across;
    const uint32_t group = (by / 4) * groups_across + bx / 4;
    const MacroblockInfo& info = macroblocks[group * 4 + ((by / 2) & 1u) * 2 + ((bx / 2) & 1u)];
    const SubblockInfo& sub = info.sub[(by & 1u) * 2 + (bx & 1u)];
    uint32_t best = sub.motion_error;
    if (frames_since_key >= 2 && sub.skip_error < best) best = sub.skip_error;
    return best;
}

uint32_t choose_training_blocks(const MacroblockInfo* macroblocks, uint32_t width, uint32_t height,
                                uint32_t frames_since_key, uint32_t limit, uint32_t minimum, uint32_t* chosen) {
    const uint32_t block_count = width * height / 16;
    auto count_above = [&](uint32_t bound) {
        uint32_t count = 0;
        for (uint32_t b = 0; b < block_count; ++b) count += best_copy_error(macroblocks, width, frames_since_key, b) > bound;
        return count;
    };
    uint32_t n = 0;
    if (frames_since_key >= 1 && limit != 0) {
        if (minimum != 0 && count_above(limit) < minimum) {
            // Too few for the codebooks: the largest bound below the limit that
            // leaves at least `minimum` blocks above it (every block that errs at
            // all when fewer do). Bisection keeps count_above(low) >= minimum and
            // count_above(high) < minimum.
            uint32_t low = 0;
            uint32_t high = limit;
            if (count_above(0) >= minimum) {
                while (high - low > 1) {
                    const uint32_t middle = low + (high - low) / 2;
                    if (count_above(middle) >= minimum) {
                        low = middle;
                    } else {
                        high = middle;
                    }
                }
            }
            limit = low;
        }
        for (uint32_t b = 0; b < block_count; ++b) {
            if (best_copy_error(macroblocks, width, frames_since_key, b) > limit) chosen[n++] = b;
        }
    }
    if (n == 0) {
        for (uint32_t b = 0; b < block_count; ++b) chosen[b] = b;
        n = block_count;
    }
    return n;
}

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

bool choose_retraining_blocks(const RoqEncoder& encoder, const MacroblockInfo* macroblocks, const RgbaFrame& frame,
                              const Codebooks& books, uint32_t percent, uint32_t* chosen, uint32_t* count) {
    const uint32_t width = frame.width;
    const uint32_t block_count = width * frame.height / 16;
    *count = 0;
    if (encoder.frames_since_key == 0) {
        for (uint32_t b = 0; b < block_count; ++b) chosen[b] = b;
        *count = block_count;
        return true;
    }
    auto* planes = static_cast<BlockPlanes*>(core_alloc_unset(sizeof(BlockPlanes)));
    auto* errors = static_cast<uint32_t*>(core_alloc_unset(sizeof(uint32_t) * size_t(block_count)));
    const bool ok = planes != nullptr && errors != nullptr;
    if (ok) {
        make_block_planes(books.entries4x4, books.count4x4, planes);
        const auto search = kernels_of(encoder).search_vector4_planes;
        const uint32_t blocks_across = width / 4;
        auto body = [&](uint32_t begin, uint32_t end) {
            for (uint32_t b = begin; b < end; ++b) {
                const uint8_t* block =
                    frame.pixels + (size_t(b / blocks_across) * 4 * width + (b % blocks_across) * 4) * 4;
                uint8_t index = 0;
                errors[b] = search(block, width, *planes, &index);
            }
        };
        if (WorkerPool* pool = pool_of(encoder)) {
            pool->for_each(block_count, 64, body);
        } else {
            body(0, block_count);
        }
        uint32_t n = 0;
        for (uint32_t b = 0; b < block_count; ++b) {
            const uint64_t copy = best_copy_error(macroblocks, width, encoder.frames_since_key, b);
            if (copy * 100 > uint64_t(errors[b]) * percent) chosen[n++] = b;
        }
        *count = n;
    }
    core_free(planes);
    core_free(errors);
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

namespace {

// The final passes of a first training that is followed by a second one: it only
// shows which blocks the codebooks will be asked to draw, and more passes or the
// 4x4 refit change that choice too little to pay.
constexpr uint32_t kFirstFinalPasses = 2;

// Trains the codebooks on the blocks `set` (m of them, ascending raster indices
// into `all`, the frame's cell vectors; `all` may be the workspace's own) the
// way `settings` say, installs them and fills `record`.
bool train_on_blocks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                     const QualitySettings& settings, const CellVector4x4* all, const uint32_t* set, uint32_t m,
                     CodebookRecord* record) {
    // The chosen blocks move to the front of the cell vectors, in their order.
    CellVector4x4* vectors = workspace->cell_vectors;
    for (uint32_t i = 0; i < m; ++i) vectors[i] = all[set[i]];
    CellVector2x2* trained2x2 = nullptr;
    CellVector4x4* trained4x4 = nullptr;
    bool trained =
        train_codebook_planned(encoder, reinterpret_cast<const CellVector2x2*>(vectors), 4 * m, kCodebookSize,
                               settings.training, &trained2x2) &&
        train_codebook_planned(encoder, vectors, m, kCodebookSize, settings.training, &trained4x4);
    // The 2x2 entries refitted in RGB, where the analysis measures them.
    if (trained) trained = refit_cells_in_rgb(kernels_of(encoder), frame, set, m, trained2x2);
    if (trained) {
        install_trained_codebooks(encoder, workspace, trained2x2, kCodebookSize, trained4x4, kCodebookSize, record);
        if (settings.refit_blocks) {
            // The 2x2 entries stay as installed, so the workspace's planes of them do too.
            trained = refit_blocks_in_rgb(encoder, frame, set, m, record);
            if (trained) load_codebook_record(*record, &workspace->codebooks);
        }
    }
    core_free(trained2x2);
    core_free(trained4x4);
    return trained;
}

}  // namespace

bool fetch_quality_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                             const EncoderCallbacks& callbacks, void* context) {
    CodebookRecord record{};
    if (callbacks.read_codebooks != nullptr && callbacks.read_codebooks(context, &record) != 0) {
        load_codebook_record(record, &workspace->codebooks);
        return true;
    }
    const QualitySettings settings = quality_settings(encoder.quality);
    if (!make_frame_cell_vectors(encoder, workspace, frame)) return false;
    const uint32_t block_count = encoder.width * encoder.height / 16;
    auto* chosen = static_cast<uint32_t*>(core_alloc_unset(sizeof(uint32_t) * size_t(block_count)));
    // A second training needs the frame's vectors as they were.
    const bool retrain = settings.retrain_percent != 0 && encoder.frames_since_key >= 1;
    CellVector4x4* all = workspace->cell_vectors;
    if (retrain) {
        all = static_cast<CellVector4x4*>(core_alloc_unset(sizeof(CellVector4x4) * size_t(block_count)));
        if (all != nullptr) std::memcpy(all, workspace->cell_vectors, sizeof(CellVector4x4) * size_t(block_count));
    }
    bool trained = chosen != nullptr && all != nullptr;
    if (trained) {
        const uint32_t n = choose_training_blocks(workspace->macroblocks, encoder.width, encoder.height,
                                                  encoder.frames_since_key, settings.bad_copy_per_pixel * 16,
                                                  settings.min_training_blocks, chosen);
        QualitySettings first = settings;
        if (retrain) {
            if (first.training.final_passes > kFirstFinalPasses) first.training.final_passes = kFirstFinalPasses;
            first.refit_blocks = false;
        }
        trained = train_on_blocks(encoder, workspace, frame, first, all, chosen, n, &record);
    }
    if (trained && retrain) {
        // Again, on the blocks the first codebooks showed they would be asked to draw
        // (when there are none, the codebooks hardly matter and the first ones stay).
        uint32_t m = 0;
        trained = choose_retraining_blocks(encoder, workspace->macroblocks, frame, workspace->codebooks,
                                           settings.retrain_percent, chosen, &m);
        if (trained && m != 0) trained = train_on_blocks(encoder, workspace, frame, settings, all, chosen, m, &record);
    }
    core_free(chosen);
    if (all != workspace->cell_vectors) core_free(all);
    if (!trained) return false;
    if (callbacks.write_codebooks != nullptr) callbacks.write_codebooks(context, &record);
    return true;
}

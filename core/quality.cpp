// The codebooks of the quality levels above 0. See quality.h.
#include "core/quality.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/color.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/stages.h"

QualitySettings quality_settings(uint32_t level) {
    QualitySettings s;
    if (level == 0) return s;
    s.training.split_passes = 1;
    s.training.final_passes = level >= 2 ? 6 : 2;
    s.training.rounded = true;
    s.bad_copy_per_pixel = 30;
    s.motion_window = level >= 2 ? 7 : 4;
    return s;
}

uint32_t quality_byte_budget(uint32_t width, uint32_t height, uint32_t budget) {
    constexpr uint32_t kChunkHeader = 8;
    constexpr uint32_t kFrameLimit = kPlayerPayloadLimit + kChunkHeader;
    if (width > kPlayerPictureLimit || height > kPlayerPictureLimit) return budget;
    return budget < kFrameLimit ? budget : kFrameLimit;
}

uint32_t choose_training_blocks(const MacroblockInfo* macroblocks, uint32_t width, uint32_t height,
                                uint32_t frame_counter, uint32_t limit, uint32_t* chosen) {
    const uint32_t blocks_across = width / 4;
    const uint32_t block_count = width * height / 16;
    uint32_t n = 0;
    if (frame_counter >= 1 && limit != 0) {
        const uint32_t groups_across = width / 16;
        for (uint32_t b = 0; b < block_count; ++b) {
            // Block (bx, by) is sub-block `sub` of the macroblock numbered in
            // 16x16 groups, each group's four macroblocks in quadrant order.
            const uint32_t bx = b % blocks_across;
            const uint32_t by = b / blocks_across;
            const uint32_t group = (by / 4) * groups_across + bx / 4;
            const MacroblockInfo& info = macroblocks[group * 4 + ((by / 2) & 1u) * 2 + ((bx / 2) & 1u)];
            const SubblockInfo& sub = info.sub[(by & 1u) * 2 + (bx & 1u)];
            uint32_t best = sub.motion_error;
            if (frame_counter >= 2 && sub.skip_error < best) best = sub.skip_error;
            if (best > limit) chosen[n++] = b;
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

// The RGB error of a rendering against an entry's members, less the constant sum
// of their squared values: sum over pixel k, channel c of M r^2 - 2 r S.
int64_t rendering_cost(const CellSums& sums, const uint8_t* y, uint8_t u, uint8_t v) {
    int64_t cost = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const Rgb rgb = yuv_to_rgb(y[k], u, v);
        const int64_t values[3] = {rgb.r, rgb.g, rgb.b};
        for (uint32_t c = 0; c < 3; ++c) cost += values[c] * (sums.members * values[c] - 2 * sums.sum[k * 3 + c]);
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
    int64_t best = rendering_cost(sums, entry->y, entry->u, entry->v);
    for (uint32_t round = 0; round < kRounds; ++round) {
        bool moved = false;
        const CellVector2x2 start = *entry;
        for (int32_t du = -kReach; du <= kReach; ++du) {
            for (int32_t dv = -kReach; dv <= kReach; ++dv) {
                const int32_t u = start.u + du;
                const int32_t v = start.v + dv;
                if (!within(u) || !within(v)) continue;
                uint8_t y[4];
                for (uint32_t k = 0; k < 4; ++k) {
                    // Each luma value alone: only its own pixel depends on it.
                    uint8_t best_y = start.y[k];
                    int64_t best_pixel = INT64_MAX;
                    for (int32_t dy = -kReach; dy <= kReach; ++dy) {
                        const int32_t candidate = start.y[k] + dy;
                        if (!within(candidate)) continue;
                        const Rgb rgb = yuv_to_rgb(uint8_t(candidate), uint8_t(u), uint8_t(v));
                        const int64_t values[3] = {rgb.r, rgb.g, rgb.b};
                        int64_t cost = 0;
                        for (uint32_t c = 0; c < 3; ++c) {
                            cost += values[c] * (sums.members * values[c] - 2 * sums.sum[k * 3 + c]);
                        }
                        if (cost < best_pixel) {
                            best_pixel = cost;
                            best_y = uint8_t(candidate);
                        }
                    }
                    y[k] = best_y;
                }
                const int64_t cost = rendering_cost(sums, y, uint8_t(u), uint8_t(v));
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
    if (chosen == nullptr) return false;
    const uint32_t n = choose_training_blocks(workspace->macroblocks, encoder.width, encoder.height,
                                              encoder.frame_counter, settings.bad_copy_per_pixel * 16, chosen);
    // The chosen blocks move to the front of the cell vectors, in their order.
    CellVector4x4* vectors = workspace->cell_vectors;
    for (uint32_t i = 0; i < n; ++i) vectors[i] = vectors[chosen[i]];

    CellVector2x2* trained2x2 = nullptr;
    CellVector4x4* trained4x4 = nullptr;
    bool trained =
        train_codebook_planned(encoder, reinterpret_cast<const CellVector2x2*>(vectors), 4 * n, kCodebookSize,
                               settings.training, &trained2x2) &&
        train_codebook_planned(encoder, vectors, n, kCodebookSize, settings.training, &trained4x4);
    // The 2x2 entries refitted in RGB, where the analysis measures them.
    if (trained) trained = refit_cells_in_rgb(kernels_of(encoder), frame, chosen, n, trained2x2);
    core_free(chosen);
    if (trained) {
        install_trained_codebooks(encoder, workspace, trained2x2, kCodebookSize, trained4x4, kCodebookSize, &record);
    }
    core_free(trained2x2);
    core_free(trained4x4);
    if (!trained) return false;
    if (callbacks.write_codebooks != nullptr) callbacks.write_codebooks(context, &record);
    return true;
}

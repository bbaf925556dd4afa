// The codebooks of the quality levels above 0. See quality.h.
#include "core/quality.h"

#include <cstddef>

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
    s.wide_motion = true;
    s.wide_motion_above = level >= 2 ? 0 : 30;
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
    core_free(chosen);

    CellVector2x2* trained2x2 = nullptr;
    CellVector4x4* trained4x4 = nullptr;
    const bool trained =
        train_codebook_planned(encoder, reinterpret_cast<const CellVector2x2*>(vectors), 4 * n, kCodebookSize,
                               settings.training, &trained2x2) &&
        train_codebook_planned(encoder, vectors, n, kCodebookSize, settings.training, &trained4x4);
    if (trained) {
        install_trained_codebooks(encoder, workspace, trained2x2, kCodebookSize, trained4x4, kCodebookSize, &record);
    }
    core_free(trained2x2);
    core_free(trained4x4);
    if (!trained) return false;
    if (callbacks.write_codebooks != nullptr) callbacks.write_codebooks(context, &record);
    return true;
}

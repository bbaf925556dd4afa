// The codebooks of the quality levels above 0. See quality_policy.h.
#include "core/quality_codebooks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/codebooks.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/quality_policy.h"
#include "core/rgb_refit.h"
#include "core/trainer.h"
#include "core/training_blocks.h"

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
    const QualitySettings& settings = encoder.quality;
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

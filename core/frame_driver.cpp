// The frame driver: runs the stages of one frame on a fresh workspace and, once the
// frame's bytes have gone out, hands the reconstructions on by exchanging pointers.
// A failing stage leaves the encoder exactly as it was and writes nothing.
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/stages.h"

FrameWorkspace* workspace_create() {
    return static_cast<FrameWorkspace*>(core_alloc(sizeof(FrameWorkspace)));
}

void workspace_release(FrameWorkspace* workspace) {
    if (workspace == nullptr) return;
    core_free(workspace->macroblocks);
    core_free(workspace->candidate_tables);
    core_free(workspace->cell_vectors);
    core_free(workspace->choices);
    core_free(workspace->choice_order);
    core_free(workspace->reconstruction.pixels);
    core_free(workspace->output);
    core_free(workspace->frontiers);
    core_free(workspace);
}

namespace {

bool run_stages(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks, void* context,
                FrameWorkspace* workspace) {
    const uint32_t count = encoder->width / 8 * (encoder->height / 8);
    // Each macroblock goes straight from its measurements to its frontier, which is
    // what pricing and pruning its full candidate table would leave.
    if (!locate_macroblocks(*encoder, workspace)) return false;
    if (!fetch_codebooks(*encoder, workspace, frame, callbacks, context)) return false;
    if (!analyse_frame(*encoder, frame, workspace)) return false;
    if (!select_frontiers(workspace->frontiers, workspace->macroblocks, workspace->codebooks, workspace, count,
                          encoder->byte_budget)) {
        return false;
    }
    return write_frame(*encoder, workspace, encoder->width, encoder->height, count, callbacks, context);
}

}  // namespace

bool encode_frame(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks,
                  void* context) {
    // A picture of another size (or none) would be read past its end.
    if (frame.pixels == nullptr || frame.width != encoder->width || frame.height != encoder->height ||
        callbacks.write_stream == nullptr) {
        return false;
    }
    FrameWorkspace* workspace = workspace_create();
    if (workspace == nullptr) return false;
    if (!run_stages(encoder, frame, callbacks, context, workspace)) {
        workspace_release(workspace);
        return false;
    }
    // The new picture becomes frame N-1, the old N-1 becomes N-2, and the old N-2
    // leaves with the workspace.
    const RgbaFrame released = encoder->older_reconstruction;
    encoder->older_reconstruction = encoder->previous_reconstruction;
    encoder->previous_reconstruction = workspace->reconstruction;
    workspace->reconstruction = released;
    workspace_release(workspace);
    ++encoder->frame_counter;
    return true;
}

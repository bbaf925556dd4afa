// The frame driver: runs the stages of one frame on a fresh workspace and, once the
// frame's bytes have gone out, hands the reconstructions on by exchanging pointers.
// A failing stage leaves the encoder exactly as it was and writes nothing.
#include <cstring>

#include "core/analysis.h"
#include "core/bitstream.h"
#include "core/codebooks.h"
#include "core/engine.h"
#include "core/frontier.h"
#include "core/memory.h"
#include "core/quality_codebooks.h"
#include "core/quality_policy.h"
#include "core/roq_encoder.h"
#include "core/selection.h"
#include "core/workspace.h"

namespace {

size_t picture_bytes(const RoqEncoder& encoder) { return size_t(encoder.width) * encoder.height * 4; }

// The background task: copies the announced picture and trains its codebooks.
void train_ahead(void* context) {
    TrainedAhead& ahead = *static_cast<TrainedAhead*>(context);
    const RoqEncoder& encoder = *ahead.encoder;
    std::memcpy(ahead.pixels, ahead.announced.pixels, picture_bytes(encoder));
    const RgbaFrame copy{ahead.pixels, encoder.width, encoder.height};
    ahead.ready = generate_codebooks(encoder, ahead.trained.workspace, copy, &ahead.trained.record);
}

// The codebooks trained ahead if they belong to these pixels; spent either way.
const TrainedCodebooks* take_trained_ahead(TrainedAhead* ahead, const RoqEncoder& encoder, const RgbaFrame& frame) {
    if (ahead == nullptr || !ahead->ready) return nullptr;
    ahead->ready = false;
    return std::memcmp(ahead->pixels, frame.pixels, picture_bytes(encoder)) == 0 ? &ahead->trained : nullptr;
}

// The codebook stage. Level 0 reads the cache, or takes what was trained ahead, or
// trains from all of the frame's cells; the next picture then trains on a spare
// thread while this frame is coded, unless the cache served this frame (and so
// most likely serves the next one too). The levels above train on the blocks the
// copy codings code badly.
bool fetch_frame_codebooks(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks,
                           void* context, FrameWorkspace* workspace, TrainedAhead* ahead) {
    if (encoder->quality.level != 0) return fetch_quality_codebooks(*encoder, workspace, frame, callbacks, context);
    bool generated = false;
    const TrainedCodebooks* ready = take_trained_ahead(ahead, *encoder, frame);
    if (!fetch_codebooks(*encoder, workspace, frame, callbacks, context, ready, &generated)) return false;
    if (ahead != nullptr && ahead->pending && generated) {
        ahead->pending = false;
        ahead->encoder = encoder;
        ahead->started = encoder->engine->pool.start_background(&train_ahead, ahead);
    }
    return true;
}

// The budget the selection codes to: the caller's at level 0, the levels' own above.
uint32_t selection_budget(const RoqEncoder& encoder) {
    if (encoder.quality.level == 0) return encoder.byte_budget;
    return quality_byte_budget(encoder.width, encoder.height, encoder.byte_budget, encoder.payload_limit);
}

// The one sequence of stages, at every level.
bool run_stages(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks, void* context,
                FrameWorkspace* workspace, TrainedAhead* ahead) {
    const uint32_t count = encoder->width / 8 * (encoder->height / 8);
    const QualitySettings& settings = encoder->quality;
    if (!locate_macroblocks(*encoder, workspace)) return false;
    // Above level 0 the copy codings come first: the level trains on the blocks they code badly.
    if (settings.level != 0) measure_frame_copies(*encoder, frame, workspace);
    if (!fetch_frame_codebooks(encoder, frame, callbacks, context, workspace, ahead)) return false;
    // Each macroblock goes straight from its measurements to its frontier.
    if (!analyse_frame(*encoder, frame, workspace)) return false;
    if (encoder->rate_curve != nullptr &&
        !trace_frontiers(workspace->frontiers, workspace->macroblocks, workspace->codebooks, count,
                         settings.bits_per_error, encoder->rate_curve)) {
        return false;
    }
    if (!select_frontiers(workspace->frontiers, workspace->macroblocks, workspace->codebooks, workspace, count,
                          selection_budget(*encoder), settings.bits_per_error)) {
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
        if (encoder->engine != nullptr) encoder->engine->ahead.pending = false;
        return false;
    }
    TrainedAhead* ahead = encoder->engine != nullptr ? &encoder->engine->ahead : nullptr;
    FrameWorkspace* workspace = workspace_create();
    const bool coded = workspace != nullptr && run_stages(encoder, frame, callbacks, context, workspace, ahead);
    if (ahead != nullptr) {
        // An announcement serves one call; the training it started ends with the call.
        ahead->pending = false;
        ahead->started = false;
        encoder->engine->pool.finish_background();
    }
    if (!coded) {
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
    ++encoder->frames_since_key;
    ++encoder->frame_number;
    return true;
}

bool encoder_look_ahead(RoqEncoder* encoder, const RgbaFrame& next) {
    EncoderEngine* engine = encoder->engine;
    if (engine == nullptr || engine->pool.size() < 2 || encoder->quality.level != 0 || next.pixels == nullptr ||
        next.width != encoder->width || next.height != encoder->height) {
        return false;
    }
    TrainedAhead& ahead = engine->ahead;
    // The copy and the training's workspace are made once and kept to the end.
    if (ahead.pixels == nullptr) ahead.pixels = static_cast<uint8_t*>(core_alloc_unset(picture_bytes(*encoder)));
    if (ahead.trained.workspace == nullptr) ahead.trained.workspace = workspace_create();
    if (ahead.pixels == nullptr || ahead.trained.workspace == nullptr) return false;
    ahead.announced = next;
    ahead.pending = true;
    return true;
}

/*
 * Writes the stream header, then for each position reads the picture, picks the budget, reads the
 * next picture early where it can, encodes and reports to the hooks. Two picture buffers trade
 * roles whenever the next picture was read early, so the following turn finds it already in place.
 * Each way out returns a ClipResult whose status tells why the loop ended.
 */
#include "encoder/encode_clip.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

using Buffer = std::unique_ptr<uint8_t, decltype(&std::free)>;

bool outputs_ok(const ClipLoopHooks& hooks) {
    return hooks.outputs_ok == nullptr || hooks.outputs_ok(hooks.context);
}

}  // namespace

ClipResult encode_clip(RoqEncoder* encoder, const ClipPictures& pictures, const ClipPlan& plan, uint8_t* picture,
                       const EncoderCallbacks& callbacks, void* output_context, const ClipLoopHooks& hooks) {
    ClipResult result;
    if (!write_signature_chunk(encoder, callbacks, output_context) ||
        !write_info_chunk(encoder, callbacks, output_context)) {
        result.status = ClipStatus::header_failed;
        return result;
    }
    if (!outputs_ok(hooks)) {
        result.status = ClipStatus::write_failed;
        return result;
    }
    if (hooks.before_frames != nullptr && !hooks.before_frames(hooks.context)) {
        result.status = ClipStatus::refused;
        return result;
    }

    const size_t picture_bytes = size_t(plan.width) * plan.height * 4;
    // Without a spare buffer the pictures are simply not read early.
    Buffer spare(nullptr, &std::free);
    if (encoder->threads > 1 && (plan.open_ended || plan.frame_count > 1)) {
        // malloc(0) may return null, which here would mean no reading ahead, so at least one byte
        // is asked for.
        spare.reset(static_cast<uint8_t*>(std::malloc(picture_bytes == 0 ? 1 : picture_bytes)));
    }
    uint8_t* current = picture;
    uint8_t* ahead = spare.get();

    // Zero makes the first frame a key frame. With an interval of 3 the keys fall at 0, 3 and 6;
    // an interval of 0 drops to -1 after the first frame and so asks for no second key.
    int32_t countdown = 0;
    bool read_early = false;  // `current` already holds the picture at `position`
    for (uint32_t position = 0; plan.open_ended || position < plan.frame_count; ++position) {
        if (!read_early && !pictures.read(pictures.context, position, current, &result.picture_error)) {
            if (plan.open_ended && result.picture_error.failure == PictureFailure::end_of_clip) {
                result.picture_error = PictureError{};
                return result;
            }
            result.status = ClipStatus::read_failed;
            result.failed_position = position;
            return result;
        }
        // Tested after the read, so a clip that ends exactly here still completes; going on would
        // wrap `position + 1` to 0.
        if (position == UINT32_MAX) {
            result.status = ClipStatus::too_long;
            return result;
        }
        const bool key = countdown == 0;
        if (key) {
            encoder_start_key_frame(encoder);
            encoder->byte_budget = plan.key_budget;
            countdown = plan.key_frame_interval;
        } else {
            encoder->byte_budget = plan.motion_budget;
        }
        if (plan.frame_budget != nullptr) encoder->byte_budget = plan.frame_budget(plan.budget_context, position, key);
        --countdown;  // wraps only after 2^31 frames

        PictureError ignored;
        read_early = ahead != nullptr && (plan.open_ended || position + 1 < plan.frame_count) &&
                     pictures.read(pictures.context, position + 1, ahead, &ignored);
        const bool repeat = read_early && pictures.is_repeat != nullptr && pictures.is_repeat(pictures.context, position + 1);
        // Handed over before encode_frame, so that the training can run while the current frame is
        // coded.
        if (read_early && !repeat) encoder_look_ahead(encoder, RgbaFrame{ahead, plan.width, plan.height});
        if (!encode_frame(encoder, RgbaFrame{current, plan.width, plan.height}, callbacks, output_context)) {
            result.status = ClipStatus::encode_failed;
            result.failed_position = position;
            return result;
        }
        // Kept before the swap, since after_frame must see the picture just coded and `current`
        // may then point to the next one.
        const uint8_t* coded = current;
        if (read_early) std::swap(current, ahead);
        ++result.frames_encoded;
        if (!outputs_ok(hooks)) {
            result.status = ClipStatus::write_failed;
            result.failed_position = position;
            return result;
        }
        if (hooks.after_frame != nullptr && hooks.after_frame(hooks.context, *encoder, coded, position + 1, plan.frame_count)) {
            // A hook that asks to stop on the last frame of a counted clip stops nothing: with 10
            // frames, position 9 gives complete and position 4 gives stopped.
            result.status = !plan.open_ended && position + 1 >= plan.frame_count ? ClipStatus::complete
                                                                                  : ClipStatus::stopped;
            return result;
        }
    }
    return result;
}

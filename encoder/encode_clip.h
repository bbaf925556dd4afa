// The frame loop of an encoder run, as a function: no printing of its own, no exit.
// The caller opens the clip and the outputs, creates the encoder and prints what
// the result says; cinequant, cinequant-preview and the tests all run clips
// through it.
#pragma once

#include <cstdint>
#include <string>

#include "core/roq_encoder.h"

// Why a picture could not be delivered.
enum class PictureFailure : uint8_t {
    none,
    no_reader,      // the clip's frame reader could not be opened
    source_error,   // the clip's reader failed: `operation` and `code` tell which call
    not_24_bit,     // the picture is not 24 bits per pixel
    compressed,     // the picture is compressed
    short_data,     // the picture holds fewer bytes than its size requires
    end_of_clip,    // an open-ended clip has no more pictures: the movie is complete
    input_error,    // any other failure of the clip's reader: see `message`
};

struct PictureError {
    PictureFailure failure = PictureFailure::none;
    const char* operation = nullptr;  // name of the failed call, for source_error
    uint32_t code = 0;
    uint32_t picture = 0;  // the clip's picture, counted from 0
    std::string message;   // for input_error: what went wrong, naming the file
};

// The pictures of a clip. `read` fills `rgba` (width x height x 4 bytes) with the
// picture at `position`; on false it fills `error`.
struct ClipPictures {
    void* context = nullptr;
    bool (*read)(void* context, uint32_t position, uint8_t* rgba, PictureError* error) = nullptr;
    // Optional: true when the picture at `position` (already read) repeats the one
    // before it. Its codebooks are then not trained ahead.
    bool (*is_repeat)(const void* context, uint32_t position) = nullptr;
};

struct ClipPlan {
    uint32_t width = 0;
    uint32_t height = 0;
    // Frames of the movie; with `open_ended` only the expected number (0: unknown),
    // and the loop runs until the pictures end.
    uint32_t frame_count = 0;
    bool open_ended = false;
    uint32_t key_budget = 0;     // bytes
    uint32_t motion_budget = 0;  // bytes
    int32_t key_frame_interval = 120;  // a key frame every N frames; < 1: only the first
    // When set, each frame's budget instead: asked before the frame at `position` is
    // coded, once everything before it has been written.
    uint32_t (*frame_budget)(void* context, uint32_t position, bool key) = nullptr;
    void* budget_context = nullptr;
};

struct ClipLoopHooks {
    void* context = nullptr;
    // After the stream header, before the first picture is read; false ends the
    // loop at once (ClipStatus::refused).
    bool (*before_frames)(void* context) = nullptr;
    // False when an output could not be written; the loop then stops.
    bool (*outputs_ok)(void* context) = nullptr;
    // After every encoded frame, with the picture it coded; true stops the loop
    // after this frame.
    bool (*after_frame)(void* context, const RoqEncoder& encoder, const uint8_t* picture, uint32_t done,
                        uint32_t total) = nullptr;
};

enum class ClipStatus : uint8_t {
    complete,       // every frame encoded
    stopped,        // after_frame asked to stop
    refused,        // before_frames said no
    header_failed,  // the signature or info chunk could not be written
    read_failed,    // a picture could not be read: see `picture_error`
    encode_failed,  // encode_frame failed (or the read-ahead buffer could not be had)
    write_failed,   // outputs_ok said no
    too_long,       // an open-ended clip ran past 2^32 - 1 frames
};

struct ClipResult {
    ClipStatus status = ClipStatus::complete;
    uint32_t frames_encoded = 0;
    uint32_t failed_position = 0;  // the picture or frame that failed
    PictureError picture_error;
    int refused_status = 0;  // the caller's own note for a refused loop
};

// Writes the stream header and encodes every picture of the clip with `encoder`
// (created by the caller for the plan's size): key frames at 0, K, 2K, ... with
// the key budget, the others with the motion budget. With more than one encoder
// thread each picture is read one frame early so that its codebooks are trained
// while the frame before it is coded; a picture that cannot be read early is read
// again in its turn, where its failure is reported. `picture` is the caller's buffer
// of width x height x 4 bytes. Outputs go through `callbacks` with `output_context`.
ClipResult encode_clip(RoqEncoder* encoder, const ClipPictures& pictures, const ClipPlan& plan, uint8_t* picture,
                       const EncoderCallbacks& callbacks, void* output_context, const ClipLoopHooks& hooks);

// Pacing a clip onto the 30 frames per second that RoQ players show.
//
// Output frame k shows the last picture of the clip that starts at or before k/30 s,
// times measured from the first picture's start; the movie lasts as long as the
// clip. For a clip of constant rate num/den that is picture floor(k * num / (30 den))
// (exact integer arithmetic), and the movie has ceil(frames * 30 den / num) frames.
// For a clip that gives each picture its own time stamp, the stamps decide, and the
// last picture stays up for as long as the interval before it. A clip at exactly
// 30/1 maps frame k to picture k. With "-keepframes" every picture is coded once,
// in order, whatever the rate.
//
// The reader holds at most two pictures of its own, whatever the clip's length.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder/encode_clip.h"
#include "input/input.h"

enum class StreamRead : uint8_t { picture, end, failed };

// A clip read picture by picture. `next` fills `rgba` (width x height x 4 bytes)
// with the next picture and `pts` with its start in ticks of the stream's time base.
struct PictureStream {
    void* context = nullptr;
    StreamRead (*next)(void* context, uint8_t* rgba, int64_t* pts, PictureError* error) = nullptr;
};

enum class PacingMode : uint8_t {
    keep,           // every picture once, in order
    constant_rate,  // picture floor(k * rate_num / (30 rate_den))
    timestamps,     // the stamps of the pictures, in ticks of tick_num / tick_den seconds
};

struct PacingRule {
    PacingMode mode = PacingMode::keep;
    uint32_t rate_num = 30;
    uint32_t rate_den = 1;
    uint32_t tick_num = 1;
    uint32_t tick_den = 30;
};

struct PacedPictures {
    PictureStream stream;
    PacingRule rule;
    size_t picture_bytes = 0;
    std::unique_ptr<uint8_t[]> shown;  // the picture the last frame showed
    std::unique_ptr<uint8_t[]> peek;   // the picture after it, read to learn its start
    uint64_t shown_serial = 0;         // pictures taken into `shown`; 0: none yet
    int64_t shown_pts = 0;
    int64_t first_pts = 0;
    int64_t last_interval = 0;         // ticks between the last two pictures; 0 unknown
    bool peek_valid = false;
    int64_t peek_pts = 0;
    bool ended = false;                // the stream has no more pictures
    bool failed = false;               // the stream failed: `error` tells how
    PictureError error;
    // The picture (by serial) each of the last few frames showed, by frame % 4.
    uint64_t frame_serial[4] = {0, 0, 0, 0};
    uint32_t frames_known = 0;         // frames read so far (the highest position + 1)
};

// How cinequant paces a clip, from what its input module reports: "-inrate" (num 0:
// not given) overrides the clip's rate; a clip without a rate is taken as 30 a
// second; libavformat clips are paced by their pictures' stamps, the others by
// their constant rate; "-keepframes" codes every picture once.
struct PacingChoice {
    PacingRule rule;
    uint32_t rate_num = 30;  // the rate the clip is taken at
    uint32_t rate_den = 1;
    bool rate_assumed = false;   // the clip gave no rate: 30 is taken
    bool implausible = false;    // the clip's own rate cannot be right
    uint64_t frames = 0;         // frames of the movie, when the clip's length is known (else 0)
};
PacingChoice choose_pacing(const InputInfo& info, uint32_t in_rate_num, uint32_t in_rate_den, bool keep_frames);

// An input module's pictures as a PictureStream (context: InputPictures). Its
// failures keep the module's kind: the AVI calls' names and codes, the picture
// refusals of the AVI reader, and every other failure with its message.
struct InputPictures {
    InputClip* clip = nullptr;
    size_t bytes = 0;  // of the caller's RGBA buffers
};
StreamRead read_input_picture(void* context, uint8_t* rgba, int64_t* pts, PictureError* error);

// False when memory for the two pictures cannot be had.
bool paced_pictures_init(PacedPictures* paced, const PictureStream& stream, const PacingRule& rule, uint32_t width,
                         uint32_t height);

// The ClipPictures read over a PacedPictures context: frame `position` (asked for in
// order; the same position may be asked again) into `rgba`. At the end of the movie
// it fails with PictureFailure::end_of_clip.
bool paced_read(void* context, uint32_t position, uint8_t* rgba, PictureError* error);

// True when frame `position` (already read) shows the same picture as the frame
// before it: a picture repeated to keep the clip's pace.
bool paced_is_repeat(const void* context, uint32_t position);

// "23.976", "25", "29.97": a rate as a decimal of at most three places, for messages.
std::string format_rate(uint32_t num, uint32_t den);

// Coding a movie to a size ("-filesize SIZE", "-kbps N") in two passes.
//
// The first pass codes the clip as a fixed-budget run would (first_pass_budgets),
// writing nothing but the codebook cache: it measures every frame's rate/error curve
// (core/rate_control.h) and keeps the codebooks each frame took in a temporary file.
// The second pass reads those codebooks back (it trains nothing) and gives every
// frame the budget at which one more byte removes as much error as anywhere else in
// the movie, for the bytes the movie may take less its headers and its sound. Before
// each frame the slope is found again for the frames left and the bytes left, so
// that what the frames before really took is made up for.
//
// Memory per frame: one curve of a few points; the codebooks wait in the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/rate_control.h"
#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/options.h"

struct RunFiles;

// The bytes a sized run aims at for a movie of `frames` frames: -filesize, or -kbps
// over the movie's length at 30 frames a second.
uint64_t sized_run_target(const RunSettings& settings, uint64_t frames);

// The bytes the weaving adds for `samples` sound samples (per channel, at 22050 Hz)
// woven into a movie of `frames` frames: stereo DPCM chunks of 5880 samples, then
// 735 behind each frame, as long as the sound lasts.
uint64_t woven_sound_bytes(uint64_t samples, uint64_t frames);
// What the frames' chunks may take together in a movie of `size` bytes whose sound
// takes `sound_bytes`: a little is held back for what cannot be foreseen.
uint64_t sized_video_bytes(uint64_t size, uint64_t sound_bytes);
// The bytes of the two chunks every movie begins with.
uint64_t movie_header_bytes();
// Sound samples at 22050 Hz for `frames` sample frames at `rate`.
uint64_t samples_at_22050(uint64_t frames, uint32_t rate);

// The budgets of the first pass: the bytes the movie may take (less its headers and
// a sound as long as the movie) shared as a fixed-budget run would share them (key
// frames three times the others). With `frames` unknown (0) the budgets are left
// as they are.
void first_pass_budgets(const RunSettings& settings, uint32_t frames, bool has_sound, uint32_t* key_budget,
                        uint32_t* motion_budget);

// What the first pass learnt.
struct FilePtrCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
struct RatePlan {
    std::vector<RateCurve> curves;  // one per frame, capped at frame_budget_cap
    std::vector<uint32_t> budgets;  // the budget each frame was measured at
    std::vector<RateCurve> reached; // the curves within the reach the second pass gives them
    std::unique_ptr<FILE, FilePtrCloser> codebooks;  // the record each frame took, in order
    uint32_t frames = 0;
    // What the measurements were taken over (encoder/rate_file.h: rate_digest): the
    // records the frames took, in order, and the clip's first picture.
    uint64_t records_digest = 0;
    uint64_t picture_digest = 0;
};

// The first pass over a second reading of the clip. On failure prints why and
// returns false.
struct PassProgress {
    void* context = nullptr;
    void (*start)(void* context) = nullptr;
    void (*frame)(void* context, uint32_t done, uint32_t total) = nullptr;
};
bool run_first_pass(const RunSettings& settings, const ClipPlan& plan, const EncoderParams& params, RunFiles* files,
                    const PassProgress& progress, RatePlan* rate);

// The digest of the clip's first picture (its RGBA bytes) as the first pass reads
// it: paced, scaled and fitted. False, with why, when it cannot be read.
bool first_picture_digest(const RunSettings& settings, uint64_t* digest, std::string* why);

// The second pass's budgets and codebooks.
struct RateController {
    RatePlan* plan = nullptr;
    uint64_t video_bytes = 0;  // what the frames may take together
    const uint32_t* stream_bytes = nullptr;  // the movie's running count of bytes written
    uint32_t counted = 0;      // *stream_bytes when last looked at
    uint64_t spent = 0;        // by the frames coded so far
    bool started = false;
    RateSolution solution;
    RunFiles* files = nullptr;
};
// Makes `control` the second pass's over `plan` for frames that may take
// `video_bytes` together, counting what is written at `stream_bytes`; the curves it
// solves over (RatePlan::reached) keep within the narrowest reach that holds those
// bytes (core/rate_control.h: reach_rate_curves).
void start_rate_control(RatePlan* plan, uint64_t video_bytes, const uint32_t* stream_bytes,
                        RateController* control);
// ClipPlan::frame_budget over a RateController.
uint32_t rate_frame_budget(void* controller, uint32_t position, bool key);
// The movie's stream into the run's files, the codebooks from the first pass.
EncoderCallbacks second_pass_callbacks();

// Sound samples (per channel, at 22050 Hz) of a sound file as the weaving reads it;
// of a clip's sound as libavcodec decodes it (0 when it cannot be read).
uint64_t count_file_sound(const std::string& path);
uint64_t count_decoded_sound(const std::string& path, bool sound_only);

// The line that ends a sized run: the movie's size against the one asked for.
void report_sized_result(const RunSettings& settings, uint64_t frames, const std::string& movie_path);

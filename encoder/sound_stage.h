// The clip's sound: looked at before the video is encoded, so that a stream the
// run cannot use is known before any work is done; copied into a WAV file and woven
// into the RoQ file after it.
#pragma once

#include <cstdint>
#include <string>

#include "encoder/options.h"
#include "platform/avi/avi_reader.h"

struct SafeOutput;

struct SoundStageHooks {
    void* context = nullptr;
    void (*print_avi_error)(const char* operation, uint32_t code) = nullptr;
    void (*after_wav_create)(void* context, const std::string& wav_path) = nullptr;
};

// The clip's first sound stream, open from the probe to the end of the stage.
struct ClipSound {
    AviStream* stream = nullptr;  // null: nothing to copy
    AviStreamInfo info;
    // The first 16 bytes of the format as the WAV header carries them: for the
    // extensible format tag (0xFFFE) the tag of its sub-format takes its place.
    uint8_t format[16] = {};
    uint32_t frame_size = 0;  // bytes of one sample frame
};

enum class SoundProbe : uint8_t {
    none,     // no sound stream: the movie is the video alone
    usable,   // `sound->stream` is open
    skipped,  // a stream the run cannot use: a line said why, the movie has no sound
    failed,   // the stream should work and could not be read: an error line was printed
};

// Checks that the samples of an AVI clip's first sound stream (null: the clip has
// none) can be copied as they are: PCM of 8, 16, 24 or 32 bits, or 32- or 64-bit
// float, in one or two channels, plain or in the extensible format. Takes the stream
// over; it stays open in `sound` when usable. A stream that cannot be copied is
// released and `why` (for the "Sound skipped" line) says what it is.
SoundProbe probe_clip_sound(AviStream* stream, ClipSound* sound, const SoundStageHooks& hooks, std::string* why);
void release_clip_sound(ClipSound* sound);

// Sound decoded by an input module (16-bit samples at the stream's own rate), written
// into a WAV file under a temporary name while the clip is read.
struct CapturedSound {
    SafeOutput* wav = nullptr;  // null: nothing captured
    uint64_t frames = 0;        // sample frames written
    uint32_t rate = 0;
    uint32_t channels = 0;
};
// Creates the WAV file for `names.wav` with a header to be completed at the end.
bool begin_sound_capture(CapturedSound* sound, SafeOutput* wav, const std::string& wav_path, uint32_t rate,
                         uint32_t channels);
// The input module's sound sink over a CapturedSound context.
bool capture_sound_samples(void* context, const int16_t* samples, size_t frames);

// The stage after the video: `video` holds the finished video under its temporary
// name. Files left (and moved into place only when complete):
// no sound -> base.RoQ (video alone); "-nomux" -> base.RoQ and base.wav;
// multiplexed -> base.RoQ with sound; multiplexing failed -> base_video.RoQ and base.wav.
// A failure while the sound is copied leaves the video at base_video.RoQ (base.RoQ
// with "-nomux"). After a failure its message has been printed.
// With `sound_file` (from "-sound") that file is woven in and the clip's sound is
// not looked at.
enum class SoundStageResult : uint8_t {
    done,
    weave_failed,  // the multiplexer failed: the run goes on to its end, with status 1
    failed,        // anything else: the run ends at once with status 1
};

// With `captured` sound that file is woven in.
SoundStageResult run_sound_stage(ClipSound* sound, CapturedSound* captured, const std::string& sound_file,
                     const OutputNames& names, bool no_mux, SafeOutput* video, const SoundStageHooks& hooks);

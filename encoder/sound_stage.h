// The clip's sound: looked at before the video is encoded, so that a stream the
// run cannot use is known before any work is done; copied into a WAV file and woven
// into the RoQ file after it.
#pragma once

#include <cstdint>
#include <string>

#include "encoder/options.h"
#include "input/input.h"
#include "roq/targets.h"

struct SafeOutput;

struct SoundStageHooks {
    void* context = nullptr;
    // Prints the line of a failed reader call (InputErrorKind::reader_call).
    void (*print_avi_error)(const char* operation, uint32_t code) = nullptr;
    void (*after_wav_create)(void* context, const std::string& wav_path) = nullptr;
};

// Sound the clip stores in a form that is copied as it is (InputSoundRoute::stored):
// the clip that hands it over and its format.
struct StoredClipSound {
    InputClip* clip = nullptr;  // null: nothing to copy
    InputStoredSound format;
};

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

// Where the movie's players take its sound from (the target's row): in the file
// as above; beside it, where the video goes to base.RoQ as it is and the sound of
// whichever route into names.ogg, `movie_frames` x 735 sample frames long (nothing
// when there is no sound); or nowhere, where only the video is kept.
struct SoundDestination {
    SoundPlacement placement = SoundPlacement::in_file;
    uint64_t movie_frames = 0;
};

// With `captured` sound that file is woven in.
SoundStageResult run_sound_stage(const StoredClipSound& stored, CapturedSound* captured, const std::string& sound_file,
                                 const OutputNames& names, bool no_mux, const SoundDestination& destination,
                                 SafeOutput* video, const SoundStageHooks& hooks);

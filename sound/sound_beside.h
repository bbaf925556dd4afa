// The movie's sound in a file of its own, for players that take it beside the
// movie rather than in it (roq/targets.h, SoundPlacement::beside): OGG Vorbis at
// 22050 Hz, sample for sample in step with the movie's frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_input.h"

// Where the OGG file's bytes go, a whole page at a time; false stops the coding.
struct OggSink {
    void* context = nullptr;
    bool (*write)(void* context, const uint8_t* bytes, size_t length) = nullptr;
};

// An OGG Vorbis file of `source` read at 22050 Hz (sound_input), given to `sink`
// page by page (so memory stays at a page, however long the sound): its sample
// frame 0 is the sound at the start of frame 0, and it holds exactly
// `movie_frames` x 735 sample frames, the sound cut there or followed by silence.
// Mono stays mono, stereo stereo. The stream's serial number is fixed, so the same
// sound gives the same bytes. On failure *result says why opening failed
// (kCannotOpen also when the coder could not be made or fed, or the sink failed).
bool encode_sound_beside(const char* source, uint64_t movie_frames, const OggSink& sink, SoundOpenResult* result);

// Takes an Ogg stream's bytes as they come and hands on each whole page with
// `serial` as its serial number and its checksum mended.
class OggSerialRewriter {
public:
    OggSerialRewriter(uint32_t serial, const OggSink& sink) : serial_(serial), sink_(sink) {}
    // False when the bytes are no Ogg pages or the sink failed.
    bool add(const uint8_t* bytes, size_t length);
    // True when every byte given belonged to a whole page, all handed on.
    bool finished() const { return pending_.empty() && ok_; }

private:
    uint32_t serial_;
    OggSink sink_;
    std::vector<uint8_t> pending_;  // the start of a page not yet whole
    bool ok_ = true;
};

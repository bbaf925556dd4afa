// The movie's sound in a file of its own, for players that take it beside the
// movie rather than in it (roq/targets.h, SoundPlacement::beside): OGG Vorbis at
// 22050 Hz, sample for sample in step with the movie's frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_input.h"

// The bytes of an OGG Vorbis file of `source` read at 22050 Hz (sound_input): its
// sample frame 0 is the sound at the start of frame 0, and it holds exactly
// `movie_frames` x 735 sample frames, the sound cut there or followed by silence.
// Mono stays mono, stereo stereo. The stream's serial number is fixed, so the same
// sound gives the same bytes. On failure *result says why opening failed
// (kCannotOpen also when the coder could not be made or fed).
bool encode_sound_beside(const char* source, uint64_t movie_frames, std::vector<uint8_t>* out,
                         SoundOpenResult* result);

// Gives every page of an Ogg stream `serial` as its serial number and mends the
// pages' checksums; false (the bytes as they were) when they are no Ogg pages.
bool set_ogg_serial(std::vector<uint8_t>* bytes, uint32_t serial);

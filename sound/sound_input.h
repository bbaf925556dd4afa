// Reads a sound file block by block and delivers it at 22050 Hz.
//
// 22050 Hz is taken as it is; 11025 Hz repeats every frame, 44100 Hz keeps every
// second frame; any other rate goes through a streaming resampler. Memory is fixed:
// nothing grows with the length of the file.
#pragma once

#include <cstdint>
#include <memory>

#include "sound/sound_coders.h"

enum class SoundRateHandling {
    kDirect,    // 22050 Hz: one output sample per frame
    kDouble,    // 11025 Hz: every frame twice
    kHalve,     // 44100 Hz: frames 0, 2, 4, ...
    kResample,  // any other rate: converted to 22050 Hz
};

enum class SoundOpenResult {
    kOk,
    kCannotOpen,    // libsndfile could not open or recognise the file
    kBadChannels,   // not one or two channels
    kBadRate,       // a rate so far from 22050 Hz that it cannot be converted
    kNoResampler,   // the resampler could not be created
};

constexpr uint32_t kReadBufferSamples = 23520;  // first block at 44100 Hz, stereo

struct SoundInputImpl;

struct SoundInput {
    int sample_rate = 0;
    int channels = 0;
    SoundRateHandling handling = SoundRateHandling::kDirect;
    std::unique_ptr<SoundInputImpl> impl;

    SoundInput();
    ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;
};

// Opens the file; on any result but kOk nothing stays open, yet sample_rate and
// channels tell what the file reported (0 when it could not be opened).
SoundOpenResult sound_input_open(SoundInput* input, const char* path);

// Reads the next block of `wanted` output samples per channel (1..kMaxBlockSamples)
// into left and right (for a mono file right receives the same values as left).
// Returns the number of samples per channel delivered: `wanted`, fewer at the end
// of the sound, 0 once it is exhausted.
uint32_t sound_input_read_block(SoundInput* input, uint32_t wanted, int16_t* left, int16_t* right);

// Closes the file (also done by the destructor). Safe to call twice.
void sound_input_close(SoundInput* input);

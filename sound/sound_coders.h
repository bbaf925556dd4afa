// DPCM and ADPCM coders for the sound chunks of a RoQ file.
//
// A SoundCoder holds everything one multiplexing run needs to code sound: the
// running predictors and step indices, the square-root table of the DPCM coder,
// the two 22050 Hz sample buffers of the current block and the bytes of the chunk
// just written. Every chunk writer replaces `chunk` with one complete chunk
// (header included) and adds its length to `sound_bytes`; the caller moves the
// bytes to the output file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "roq/chunk.h"         // the sound chunk ids
#include "roq/sound_decode.h"  // adpcm_decode_step, kAdpcmStepTable: the decoder's rules

// Samples per channel at 22050 Hz: eight video frames' worth for the first block
// of a run, one video frame (30 per second) for every later block.
constexpr uint32_t kFirstBlockSamples = 5880;
constexpr uint32_t kBlockSamples = kSoundFramesPerVideoFrame;
constexpr uint32_t kMaxBlockSamples = kFirstBlockSamples;

constexpr size_t kRootTableSize = 16129;  // 127 squared: differences 0..16128
constexpr size_t kMaxSoundChunkBytes = kChunkHeaderSize + 2 * kMaxBlockSamples;  // stereo DPCM, largest block

struct SoundCoderState {
    int16_t predictor_left = 0;   // decoder's value of the left (or only) channel
    int16_t predictor_right = 0;  // decoder's value of the right channel
    uint8_t step_index_left = 0;  // ADPCM step index, 0..88
    uint8_t step_index_right = 0;
    // Bytes of sound chunks written in this run, headers included. 64 bits so that
    // no length of sound can overflow it.
    int64_t sound_bytes = 0;
};

struct SoundCoder {
    SoundCoderState state;
    uint8_t root_table[kRootTableSize] = {};       // entry i: the r in 0..127 whose square is nearest to i
    int16_t left_samples[kMaxBlockSamples] = {};   // current block, left or only channel
    int16_t right_samples[kMaxBlockSamples] = {};  // current block, right channel
    uint8_t chunk[kMaxSoundChunkBytes] = {};       // the chunk last written
    size_t chunk_length = 0;
};

// Builds root_table and clears the whole state (predictors, step indices, byte count).
void reset_sound_coder(SoundCoder* coder);

// Codes one sample against the predictor (both 16-bit values widened to 32 bits):
// appends one code byte to `chunk`, counts it in `sound_bytes` and returns the
// decoder's new value, which always fits in 16 signed bits.
int32_t dpcm_encode_sample(SoundCoder* coder, int32_t predictor, int32_t sample);

// The chunk writers code entries 0..count-1 of the sample buffers. count must be
// 1..kMaxBlockSamples; any other count writes nothing and returns false.
bool write_dpcm_mono_chunk(SoundCoder* coder, uint32_t count);
bool write_dpcm_stereo_chunk(SoundCoder* coder, uint32_t count);

// Codes one sample: updates predictor and step index as a decoder would and returns
// the 4-bit code.
uint32_t adpcm_encode_sample(int16_t* predictor, uint8_t* step_index, int32_t sample);

bool write_adpcm_mono_chunk(SoundCoder* coder, uint32_t count);
bool write_adpcm_stereo_chunk(SoundCoder* coder, uint32_t count);

// Decoding of the sound chunks of a RoQ file to 16-bit PCM: DPCM (0x1020 mono,
// 0x1021 stereo) and this system's own ADPCM chunks (0x1030 mono, 0x1031 stereo).
//
// Every chunk tells the decoder where it starts: mono chunks carry the full
// starting value in the argument, stereo chunks the high bytes of both channels
// (left: argument AND 0xFF00, right: (argument AND 0xFF) x 256); ADPCM chunks add
// their starting step indices at the front of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "roq/chunk.h"

// The 89 step sizes of IMA ADPCM, 7 .. 32767.
extern const int16_t kAdpcmStepTable[89];
constexpr uint8_t kAdpcmMaxStepIndex = 88;

// The decoder's rule for one 4-bit ADPCM code: returns the new value (clamped to
// 16 bits) and moves the step index (0..88) in place.
int32_t adpcm_decode_step(int32_t predictor, uint8_t* step_index, uint32_t code);

// The decoder's rule for one DPCM byte: adds b squared (b < 128) or subtracts
// (b - 128) squared, clamped to 16 bits.
inline int32_t dpcm_decode_step(int32_t value, uint8_t code) {
    const int32_t m = code & 0x7F;
    value = (code & 0x80) ? value - m * m : value + m * m;
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// The channels of a sound chunk id (1 or 2), 0 for any other id.
uint32_t sound_chunk_channels(uint16_t id);

// Sample frames a sound chunk holds, or -1 when its payload size does not fit its
// kind (an odd stereo DPCM payload, an ADPCM payload without its step indices, a
// mono ADPCM chunk that marks an odd count but has no code byte). Reads at most
// the first payload byte.
int64_t sound_chunk_frames(const ChunkHeader& header, const uint8_t* payload, uint64_t payload_size);

enum class SoundDecodeResult {
    kOk,
    kNotSound,       // the id is not a sound chunk
    kBadSize,        // payload size does not fit the chunk kind
    kBadStepIndex,   // an ADPCM step index above 88
};

// Decodes one sound chunk, appending its samples to `left` (the only channel of a
// mono chunk) and, for a stereo chunk, to `right`. Nothing is appended on failure.
// Reads exactly `payload_size` bytes of `payload`.
SoundDecodeResult decode_sound_chunk(const ChunkHeader& header, const uint8_t* payload, uint64_t payload_size,
                                     std::vector<int16_t>* left, std::vector<int16_t>* right);

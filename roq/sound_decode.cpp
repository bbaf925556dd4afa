/*
 * Turns the payload of one sound chunk into 16-bit samples. decode_sound_chunk first has the id
 * and the payload size checked by sound_chunk_channels and sound_chunk_frames, then runs one loop
 * per chunk kind, in which each code moves a running value that is appended as the next sample.
 * Nothing carries over between calls, since starting values and step indices come from the chunk
 * itself. The size check has to come first, as the ADPCM branches read their index bytes without
 * testing for them.
 */
#include "roq/sound_decode.h"

namespace {

// Step index change by the low three bits of a code: small magnitudes shrink the step slowly,
// large ones grow it fast.
const int8_t kAdpcmIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The result is signed: 0x80 gives -32768 and 0xFF gives -256.
int16_t high_byte_start(uint8_t high) { return static_cast<int16_t>(static_cast<uint16_t>(high) << 8); }

}  // namespace

const int16_t kAdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

int32_t adpcm_decode_step(int32_t predictor, uint8_t* step_index, uint32_t code) {
    // The step is read before the index moves, so a code's own index change takes effect with the
    // next code.
    const int32_t step = kAdpcmStepTable[*step_index];
    int32_t index = *step_index + kAdpcmIndexChange[code & 7];
    if (index < 0) index = 0;
    if (index > kAdpcmMaxStepIndex) index = kAdpcmMaxStepIndex;
    // Each shift truncates by itself, and an encoder has to add up the same way: with step 7 and
    // code 7 the delta is 0 + 7 + 3 + 1 = 11, while (7 * 15) >> 3 would be 13.
    int32_t delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    int32_t value = (code & 8) ? predictor - delta : predictor + delta;
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    *step_index = static_cast<uint8_t>(index);
    return value;
}

uint32_t sound_chunk_channels(uint16_t id) {
    switch (id) {
        case kChunkSoundMono:
        case kChunkAdpcmMono:
            return 1;
        case kChunkSoundStereo:
        case kChunkAdpcmStereo:
            return 2;
        default:
            return 0;
    }
}

int64_t sound_chunk_frames(const ChunkHeader& header, const uint8_t* payload, uint64_t payload_size) {
    const int64_t size = static_cast<int64_t>(payload_size);
    switch (header.id) {
        case kChunkSoundMono:
            return size;
        case kChunkSoundStereo:
            return size % 2 == 0 ? size / 2 : -1;
        case kChunkAdpcmMono: {
            // One index byte (bit 7: the last code byte holds one code), then two
            // codes a byte.
            if (size < 1) return -1;
            // Three bytes with bit 7 set hold (3 - 1) * 2 - 1 = 3 codes; a lone index byte with
            // bit 7 set comes to -1 and is refused.
            const int64_t frames = (size - 1) * 2 - ((payload[0] & 0x80) != 0 ? 1 : 0);
            return frames >= 0 ? frames : -1;
        }
        case kChunkAdpcmStereo:
            return size >= 2 ? size - 2 : -1;
        default:
            return -1;
    }
}

SoundDecodeResult decode_sound_chunk(const ChunkHeader& header, const uint8_t* payload, uint64_t payload_size,
                                     std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (sound_chunk_channels(header.id) == 0) return SoundDecodeResult::kNotSound;
    const int64_t frames = sound_chunk_frames(header, payload, payload_size);
    if (frames < 0) return SoundDecodeResult::kBadSize;
    const uint8_t arg_low = static_cast<uint8_t>(header.argument & 0xFF);
    const uint8_t arg_high = static_cast<uint8_t>(header.argument >> 8);
    const size_t n = static_cast<size_t>(payload_size);

    switch (header.id) {
        case kChunkSoundMono: {
            int32_t value = static_cast<int16_t>(header.argument);
            // The starting value itself is not output; an empty payload gives no samples and still
            // succeeds.
            for (size_t i = 0; i < n; ++i) {
                value = dpcm_decode_step(value, payload[i]);
                left->push_back(static_cast<int16_t>(value));
            }
            break;
        }
        case kChunkSoundStereo: {
            int32_t l = high_byte_start(arg_high);
            int32_t r = high_byte_start(arg_low);
            for (size_t i = 0; i + 1 < n; i += 2) {
                l = dpcm_decode_step(l, payload[i]);
                r = dpcm_decode_step(r, payload[i + 1]);
                left->push_back(static_cast<int16_t>(l));
                right->push_back(static_cast<int16_t>(r));
            }
            break;
        }
        case kChunkAdpcmMono: {
            // Bit 7 is the odd-count flag, already used by sound_chunk_frames, so it is masked off
            // before the range check.
            uint8_t index = payload[0] & 0x7F;
            if (index > kAdpcmMaxStepIndex) return SoundDecodeResult::kBadStepIndex;
            int32_t value = static_cast<int16_t>(header.argument);
            for (int64_t i = 0; i < frames; ++i) {
                const uint8_t byte = payload[1 + i / 2];
                // High nibble first. With an odd count the loop ends before the last low nibble.
                const uint32_t code = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
                value = adpcm_decode_step(value, &index, code);
                left->push_back(static_cast<int16_t>(value));
            }
            break;
        }
        default: {  // kChunkAdpcmStereo
            uint8_t index_left = payload[0];
            uint8_t index_right = payload[1];
            // Both indices are checked before the first push_back, so a refused chunk appends
            // nothing.
            if (index_left > kAdpcmMaxStepIndex || index_right > kAdpcmMaxStepIndex) {
                return SoundDecodeResult::kBadStepIndex;
            }
            int32_t l = high_byte_start(arg_high);
            int32_t r = high_byte_start(arg_low);
            for (size_t i = 2; i < n; ++i) {
                l = adpcm_decode_step(l, &index_left, payload[i] >> 4);
                r = adpcm_decode_step(r, &index_right, payload[i] & 0x0F);
                left->push_back(static_cast<int16_t>(l));
                right->push_back(static_cast<int16_t>(r));
            }
            break;
        }
    }
    return SoundDecodeResult::kOk;
}

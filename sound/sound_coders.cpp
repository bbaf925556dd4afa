/*
 * Turns blocks of 16-bit samples into complete RoQ sound chunks, as DPCM or ADPCM, mono or stereo.
 * reset_sound_coder must run first, since DPCM coding looks up its root table. Each writer starts
 * a new chunk with a header holding the current predictors, then codes sample by sample against
 * the value a decoder would have reached, so coding errors do not build up. Predictors and step
 * indices carry over from one chunk to the next, which makes the order of blocks matter.
 */
#include "sound/sound_coders.h"

namespace {

inline void put_byte(SoundCoder* coder, uint8_t value) {
    // The bound protects the buffer; a count accepted by count_ok never reaches it, as the largest
    // stereo DPCM chunk fills the buffer exactly.
    if (coder->chunk_length < kMaxSoundChunkBytes) coder->chunk[coder->chunk_length++] = value;
    coder->state.sound_bytes += 1;
}

// Chunk header: id, payload size (32 bits), then the two argument bytes as given.
void put_header(SoundCoder* coder, uint16_t id, uint32_t size, uint8_t arg_low, uint8_t arg_high) {
    coder->chunk_length = 0;
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{id, size, static_cast<uint16_t>(arg_low | arg_high << 8)});
    for (const uint8_t byte : header) put_byte(coder, byte);
}

inline uint8_t low_byte(int16_t v) { return static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF); }
inline uint8_t high_byte(int16_t v) { return static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8); }

// Clears the low 8 bits in 16-bit two's complement: -1 becomes -256.
inline int16_t truncate_to_256(int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v) & 0xFF00u); }

bool count_ok(uint32_t count) { return count >= 1 && count <= kMaxBlockSamples; }

}  // namespace

void reset_sound_coder(SoundCoder* coder) {
    // One linear pass: r advances while i is nearer to r^2 than to (r-1)^2.
    int32_t r = 1, square = 1, previous_square = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(kRootTableSize); ++i) {
        const int32_t to_square = i > square ? i - square : square - i;
        const int32_t to_previous = i > previous_square ? i - previous_square : previous_square - i;
        // At i = 2 the root stays 1, since 2 is nearer to 1 than to 4; at i = 3 it becomes 2. Two
        // neighbouring squares never tie, because their sum is odd. The last entries are 127,
        // which leaves the code's top bit free for the sign.
        if (to_square < to_previous) {
            previous_square = square;
            ++r;
            square = r * r;
        }
        coder->root_table[i] = static_cast<uint8_t>(r - 1);
    }
    coder->state = SoundCoderState{};
    coder->chunk_length = 0;
}

int32_t dpcm_encode_sample(SoundCoder* coder, int32_t predictor, int32_t sample) {
    int32_t d = sample - predictor;
    uint8_t sign = 0;
    if (d < 0) {
        sign = 0x80;
        d = -d;
    }
    // From predictor 100 to sample 150 the difference is 50, the nearest square 49, so the code is
    // 7 and the new value 149. Larger differences than the table covers use 127, and later samples
    // catch up.
    int32_t m = d < static_cast<int32_t>(kRootTableSize) ? coder->root_table[d] : 127;
    int32_t result = sign ? predictor - m * m : predictor + m * m;
    // Rounding up to a square can overshoot the 16-bit range. From 32760 to 32767 the root is 3,
    // giving 32769; root 2 gives 32764. One step down is enough, because the next smaller square
    // does not pass the sample.
    if (result < -32768 || result > 32767) {
        --m;
        result = sign ? predictor - m * m : predictor + m * m;
    }
    put_byte(coder, static_cast<uint8_t>(sign | m));
    return result;
}

bool write_dpcm_mono_chunk(SoundCoder* coder, uint32_t count) {
    if (!count_ok(count)) return false;
    SoundCoderState& s = coder->state;
    put_header(coder, kChunkSoundMono, count, low_byte(s.predictor_left), high_byte(s.predictor_left));
    int32_t p = s.predictor_left;
    for (uint32_t i = 0; i < count; ++i) p = dpcm_encode_sample(coder, p, coder->left_samples[i]);
    s.predictor_left = static_cast<int16_t>(p);
    return true;
}

bool write_dpcm_stereo_chunk(SoundCoder* coder, uint32_t count) {
    if (!count_ok(count)) return false;
    SoundCoderState& s = coder->state;
    // The stereo header has room for only the high byte of each predictor. The low bytes are
    // cleared before coding so that both sides start from the same value: 1000 becomes 768.
    s.predictor_left = truncate_to_256(s.predictor_left);
    s.predictor_right = truncate_to_256(s.predictor_right);
    put_header(coder, kChunkSoundStereo, 2 * count, high_byte(s.predictor_right),
               high_byte(s.predictor_left));
    int32_t left = s.predictor_left, right = s.predictor_right;
    for (uint32_t i = 0; i < count; ++i) {
        left = dpcm_encode_sample(coder, left, coder->left_samples[i]);
        right = dpcm_encode_sample(coder, right, coder->right_samples[i]);
    }
    s.predictor_left = static_cast<int16_t>(left);
    s.predictor_right = static_cast<int16_t>(right);
    return true;
}

uint32_t adpcm_encode_sample(int16_t* predictor, uint8_t* step_index, int32_t sample) {
    int32_t diff = sample - *predictor;
    uint32_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // The code's bits stand for a whole, a half and a quarter step. With step 16 and difference
    // 21, bit 4 takes 16, the remaining 5 is below 8 but not below 4, so the code is 5.
    const int32_t step = kAdpcmStepTable[*step_index];
    if (diff >= step) {
        code |= 4;
        diff -= step;
    }
    if (diff >= (step >> 1)) {
        code |= 2;
        diff -= step >> 1;
    }
    if (diff >= (step >> 2)) code |= 1;
    *predictor = static_cast<int16_t>(adpcm_decode_step(*predictor, step_index, code));
    return code;
}

bool write_adpcm_mono_chunk(SoundCoder* coder, uint32_t count) {
    if (!count_ok(count)) return false;
    SoundCoderState& s = coder->state;
    // The payload is one step index byte plus two samples per byte, rounded up: 735 samples give
    // 367 + 1 + 1 = 369.
    put_header(coder, kChunkAdpcmMono, (count >> 1) + (count & 1) + 1, low_byte(s.predictor_left),
               high_byte(s.predictor_left));
    // The step index is at most 88, so bit 7 is free to mark an odd count, whose last byte holds
    // only one sample.
    put_byte(coder, static_cast<uint8_t>(s.step_index_left | ((count & 1) ? 0x80 : 0)));
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t code = adpcm_encode_sample(&s.predictor_left, &s.step_index_left, coder->left_samples[i]);
        if ((i & 1) == 0) {
            kept = code << 4;
        } else {
            put_byte(coder, static_cast<uint8_t>(kept | code));
        }
    }
    if (count & 1) put_byte(coder, static_cast<uint8_t>(kept));
    return true;
}

bool write_adpcm_stereo_chunk(SoundCoder* coder, uint32_t count) {
    if (!count_ok(count)) return false;
    SoundCoderState& s = coder->state;
    s.predictor_left = truncate_to_256(s.predictor_left);
    s.predictor_right = truncate_to_256(s.predictor_right);
    // Two step index bytes come first, then one byte per sample pair with left in the high half:
    // 735 pairs give 737.
    put_header(coder, kChunkAdpcmStereo, count + 2, high_byte(s.predictor_right), high_byte(s.predictor_left));
    put_byte(coder, s.step_index_left);
    put_byte(coder, s.step_index_right);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t left = adpcm_encode_sample(&s.predictor_left, &s.step_index_left, coder->left_samples[i]);
        const uint32_t right = adpcm_encode_sample(&s.predictor_right, &s.step_index_right, coder->right_samples[i]);
        put_byte(coder, static_cast<uint8_t>((left << 4) | right));
    }
    return true;
}

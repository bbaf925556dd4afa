#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sound/sound_coders.h"
#include "tests/sound/sound_test_support.h"

namespace {

using sndtest::Chunk;

std::unique_ptr<SoundCoder> fresh_coder() {
    auto coder = std::make_unique<SoundCoder>();
    reset_sound_coder(coder.get());
    return coder;
}

std::vector<uint8_t> chunk_bytes(const SoundCoder& coder) {
    return std::vector<uint8_t>(coder.chunk, coder.chunk + coder.chunk_length);
}

// The coder's chunk, read back by the chunk reader.
Chunk parse(const SoundCoder& coder) {
    const testsupport::ChunkWalk walk = testsupport::walk_chunk_run(coder.chunk, coder.chunk_length);
    EXPECT_TRUE(walk.complete());
    EXPECT_EQ(walk.chunks.size(), 1u);
    return walk.chunks.size() == 1 ? walk.chunks[0] : Chunk{};
}

struct EncodeCase {
    int predictor;
    int index;
    int sample;
    uint32_t code;
    int new_predictor;
    int new_index;
};

class AdpcmSample : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(AdpcmSample, CodePredictorAndIndex) {
    const EncodeCase c = GetParam();
    auto predictor = static_cast<int16_t>(c.predictor);
    auto index = static_cast<uint8_t>(c.index);
    EXPECT_EQ(adpcm_encode_sample(&predictor, &index, c.sample), c.code);
    EXPECT_EQ(predictor, c.new_predictor);
    EXPECT_EQ(index, c.new_index);
}

INSTANTIATE_TEST_SUITE_P(
    Known, AdpcmSample,
    ::testing::Values(EncodeCase{0, 0, 100, 7, 11, 8}, EncodeCase{0, 0, -100, 15, -11, 8},
                      EncodeCase{0, 0, 0, 0, 0, 0},
                      // code 0 still moves the value by step >> 3
                      EncodeCase{11, 8, 11, 0, 13, 7}, EncodeCase{0, 0, 5, 3, 4, 0},
                      // clamped value at the top, index steps down from the end of the table
                      EncodeCase{32760, 88, 32767, 0, 32767, 87},
                      // a small negative difference at the top index: code 8, value clamped at the bottom
                      EncodeCase{-32760, 88, -32768, 8, -32768, 87},
                      // one whole step down from index 88: code 12, value clamped, index stays at 88
                      EncodeCase{0, 88, -32768, 12, -32768, 88},
                      // each comparison is "greater or equal": diff exactly step gives bit 4 only
                      EncodeCase{0, 8, 16, 4, 18, 10}, EncodeCase{0, 8, 8, 2, 10, 7}, EncodeCase{0, 8, 4, 1, 6, 7}));

TEST(AdpcmTables, StepTableShape) {
    EXPECT_EQ(kAdpcmStepTable[0], 7);
    EXPECT_EQ(kAdpcmStepTable[8], 16);
    EXPECT_EQ(kAdpcmStepTable[9], 17);
    EXPECT_EQ(kAdpcmStepTable[86], 27086);
    EXPECT_EQ(kAdpcmStepTable[87], 29794);
    EXPECT_EQ(kAdpcmStepTable[88], 32767);
    for (int i = 1; i < 89; ++i) EXPECT_GT(kAdpcmStepTable[i], kAdpcmStepTable[i - 1]) << i;
}

TEST(AdpcmDecodeStep, EveryCodeAtBothEndsOfTheIndexRange) {
    // index change per code AND 7: -1 -1 -1 -1 +2 +4 +6 +8, clamped to 0..88
    const int change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    for (int start : {0, 1, 44, 85, 88}) {
        for (uint32_t code = 0; code < 16; ++code) {
            auto index = static_cast<uint8_t>(start);
            const int step = kAdpcmStepTable[start];
            int delta = step >> 3;
            if (code & 4) delta += step;
            if (code & 2) delta += step >> 1;
            if (code & 1) delta += step >> 2;
            const int value = adpcm_decode_step(1000, &index, code);
            EXPECT_EQ(value, std::max(-32768, std::min(32767, (code & 8) ? 1000 - delta : 1000 + delta)));
            EXPECT_EQ(index, std::max(0, std::min(88, start + change[code & 7]))) << start << " " << code;
        }
    }
}

TEST(AdpcmChunk, MonoOfThreeSamples) {
    auto coder = fresh_coder();
    coder->state.predictor_left = -2;
    const int16_t samples[3] = {100, -100, 0};
    std::copy(samples, samples + 3, coder->left_samples);
    // The expected codes, from the same start, one sample at a time.
    int16_t p = -2;
    uint8_t idx = 0;
    uint32_t codes[3];
    for (int i = 0; i < 3; ++i) codes[i] = adpcm_encode_sample(&p, &idx, samples[i]);
    ASSERT_TRUE(write_adpcm_mono_chunk(coder.get(), 3));
    const std::vector<uint8_t> expected = {0x30, 0x10, 0x03, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x80,
                                           static_cast<uint8_t>((codes[0] << 4) | codes[1]),
                                           static_cast<uint8_t>(codes[2] << 4)};
    EXPECT_EQ(chunk_bytes(*coder), expected);
    EXPECT_EQ(coder->state.predictor_left, p);
    EXPECT_EQ(coder->state.step_index_left, idx);
    EXPECT_EQ(coder->state.sound_bytes, 11);
}

struct SizeCase {
    bool stereo;
    uint32_t count;
    uint32_t payload;
    bool odd_flag;
};

class AdpcmChunkSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AdpcmChunkSize, HeaderSizeAndByteCount) {
    const SizeCase c = GetParam();
    auto coder = fresh_coder();
    coder->state.step_index_left = 5;
    coder->state.step_index_right = 9;
    for (uint32_t i = 0; i < c.count; ++i) {
        coder->left_samples[i] = sndtest::tone(i, 0, 22050);
        coder->right_samples[i] = sndtest::tone(i, 1, 22050);
    }
    ASSERT_TRUE(c.stereo ? write_adpcm_stereo_chunk(coder.get(), c.count) : write_adpcm_mono_chunk(coder.get(), c.count));
    const Chunk chunk = parse(*coder);
    EXPECT_EQ(chunk.id, c.stereo ? kChunkAdpcmStereo : kChunkAdpcmMono);
    EXPECT_EQ(chunk.size, c.payload);
    EXPECT_EQ(coder->state.sound_bytes, 8 + c.payload);
    if (c.stereo) {
        EXPECT_EQ(chunk.payload[0], 5);
        EXPECT_EQ(chunk.payload[1], 9);
    } else {
        EXPECT_EQ(chunk.payload[0], c.odd_flag ? 0x85 : 0x05);
        if (c.odd_flag) {
            EXPECT_EQ(chunk.payload.back() & 0x0F, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Known, AdpcmChunkSize,
                         ::testing::Values(SizeCase{false, 1, 2, true}, SizeCase{false, 3, 3, true},
                                           SizeCase{false, 734, 368, false}, SizeCase{false, 735, 369, true},
                                           SizeCase{false, 5880, 2941, false}, SizeCase{true, 1, 3, false},
                                           SizeCase{true, 735, 737, false}, SizeCase{true, 5880, 5882, false}));

TEST(AdpcmChunk, StereoTruncatesPredictorsButKeepsIndices) {
    auto coder = fresh_coder();
    coder->state.predictor_left = 0x1234;
    coder->state.predictor_right = -1;
    coder->state.step_index_left = 40;
    coder->state.step_index_right = 3;
    ASSERT_TRUE(write_adpcm_stereo_chunk(coder.get(), 1));
    const auto b = chunk_bytes(*coder);
    ASSERT_EQ(b.size(), 11u);
    EXPECT_EQ(b[6], 0xFF);  // high byte of -256
    EXPECT_EQ(b[7], 0x12);
    EXPECT_EQ(b[8], 40);
    EXPECT_EQ(b[9], 3);
    // The sample 0 codes left against 0x1200 and right against -256.
    int16_t pl = 0x1200, pr = -256;
    uint8_t il = 40, ir = 3;
    const uint32_t cl = adpcm_encode_sample(&pl, &il, 0);
    const uint32_t cr = adpcm_encode_sample(&pr, &ir, 0);
    EXPECT_EQ(b[10], (cl << 4) | cr);
    EXPECT_EQ(coder->state.predictor_left, pl);
    EXPECT_EQ(coder->state.predictor_right, pr);
}

TEST(AdpcmChunk, CountsOutsideOneBlockWriteNothing) {
    auto coder = fresh_coder();
    for (uint32_t count : {0u, kMaxBlockSamples + 1}) {
        EXPECT_FALSE(write_adpcm_mono_chunk(coder.get(), count));
        EXPECT_FALSE(write_adpcm_stereo_chunk(coder.get(), count));
    }
    EXPECT_EQ(coder->state.sound_bytes, 0);
}

// A decoder written from the decoder rule alone reproduces the coder's predictors
// sample for sample, chunk after chunk, and stays close to the input.
//
// Signal-to-noise floors. The 4-bit code spends one bit on the sign and three on
// the magnitude, so once the step has adapted the error of a sample is at most
// about step/8 while the difference it codes is up to about 1.75 steps: roughly
// 20*log10(1.75*8) = 23 dB against the sample-to-sample difference. A tone at
// 440 and 1250 Hz sampled at 22050 Hz changes far less per sample than its own
// amplitude (prediction gain), so its floor is set at 25 dB; it measures 31 to
// 35 dB. White noise has no prediction gain at all (the difference of two
// independent samples is larger than either), so the error is bounded only by the
// step/8 term against the full difference, and the step keeps chasing random
// jumps: its floor is 12 dB; it measures about 15.6 dB.
struct AdpcmSignalCase {
    const char* name;
    bool stereo;
    bool noisy;
    double floor_db;
};

class AdpcmRoundTrip : public ::testing::TestWithParam<AdpcmSignalCase> {};

TEST_P(AdpcmRoundTrip, ReferenceDecoderMatchesCoderAndInput) {
    const AdpcmSignalCase c = GetParam();
    auto coder = fresh_coder();
    std::vector<int16_t> input_left, input_right, out_left, out_right;
    int64_t frame = 0;
    // The first block, then 10 s of 735-sample blocks with a few odd sizes mixed in.
    std::vector<uint32_t> counts = {kFirstBlockSamples};
    for (int i = 0; i < 300; ++i) counts.push_back(i % 7 == 3 ? 367 : 735);
    for (uint32_t count : counts) {
        for (uint32_t i = 0; i < count; ++i, ++frame) {
            coder->left_samples[i] = c.noisy ? sndtest::noise(frame, 0) : sndtest::tone(frame, 0, 22050);
            coder->right_samples[i] = c.noisy ? sndtest::noise(frame, 1) : sndtest::tone(frame, 1, 22050);
            input_left.push_back(coder->left_samples[i]);
            input_right.push_back(coder->right_samples[i]);
        }
        // Predictors the coder will start from, as a decoder must see them.
        int16_t start_left = coder->state.predictor_left;
        int16_t start_right = coder->state.predictor_right;
        if (c.stereo) {
            start_left = static_cast<int16_t>(start_left & 0xFF00);
            start_right = static_cast<int16_t>(start_right & 0xFF00);
        }
        const uint8_t start_il = coder->state.step_index_left, start_ir = coder->state.step_index_right;
        ASSERT_TRUE(c.stereo ? write_adpcm_stereo_chunk(coder.get(), count) : write_adpcm_mono_chunk(coder.get(), count));
        const Chunk chunk = parse(*coder);
        const size_t before = out_left.size();
        sndtest::decode_adpcm_chunk(chunk, &out_left, &out_right);
        ASSERT_EQ(out_left.size() - before, count);
        // Replay with the coder's own one-sample function from the same start.
        int16_t pl = start_left, pr = start_right;
        uint8_t il = start_il, ir = start_ir;
        for (uint32_t i = 0; i < count; ++i) {
            adpcm_encode_sample(&pl, &il, coder->left_samples[i]);
            ASSERT_EQ(out_left[before + i], pl) << "left sample " << i;
            if (c.stereo) {
                adpcm_encode_sample(&pr, &ir, coder->right_samples[i]);
                ASSERT_EQ(out_right[before + i], pr) << "right sample " << i;
            }
        }
        EXPECT_EQ(coder->state.predictor_left, out_left.back());
        EXPECT_EQ(coder->state.step_index_left, il);
        if (c.stereo) {
            EXPECT_EQ(coder->state.predictor_right, out_right.back());
            EXPECT_EQ(coder->state.step_index_right, ir);
        }
    }
    const double snr_left = sndtest::snr_db(input_left, out_left);
    EXPECT_GE(snr_left, c.floor_db);
    if (c.stereo) {
        EXPECT_GE(sndtest::snr_db(input_right, out_right), c.floor_db);
    }
    RecordProperty("snr_left_db", std::to_string(snr_left));
    std::printf("%s: SNR left %.1f dB", c.name, snr_left);
    if (c.stereo) std::printf(", right %.1f dB", sndtest::snr_db(input_right, out_right));
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, AdpcmRoundTrip,
                         ::testing::Values(AdpcmSignalCase{"mono_tone", false, false, 25.0},
                                           AdpcmSignalCase{"stereo_tone", true, false, 25.0},
                                           AdpcmSignalCase{"mono_noise", false, true, 12.0},
                                           AdpcmSignalCase{"stereo_noise", true, true, 12.0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

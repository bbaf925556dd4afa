/*
 * Checks a DPCM coder that turns each sample into one byte: a sign bit over a seven-bit magnitude
 * whose square is added to or taken from the running predictor. The tests build up from the root
 * table, through dpcm_encode_sample, to the exact bytes of mono and stereo chunks, and end by
 * decoding a run of chunks. The predictors in the coder's state link one chunk to the next, so a
 * decoder must start each chunk from the same value as the coder, including the loss of the low
 * byte in stereo.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "sound/sound_coders.h"
#include "tests/sound/sound_test_support.h"

namespace {

using sndtest::Chunk;

// Predictors, chunk bytes and byte counts persist between calls, so each test takes its own coder.
// The root table is read straight after this returns, so it must be filled by then.
std::unique_ptr<SoundCoder> fresh_coder() {
    auto coder = std::make_unique<SoundCoder>();
    reset_sound_coder(coder.get());
    return coder;
}

// The walker takes a whole file, so a signature goes in front and comes back as entry 0; a total
// of 2 therefore means the coder left exactly one chunk. Failure returns an empty Chunk, since the
// ASSERT macros only work in functions returning void.
Chunk chunk_of(const SoundCoder& coder) {
    const uint8_t signature[8] = {0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00};
    sndtest::Bytes file(8 + coder.chunk_length);
    std::copy(signature, signature + 8, file.begin());
    std::copy(coder.chunk, coder.chunk + coder.chunk_length, file.begin() + 8);
    bool complete = false;
    auto chunks = sndtest::walk_chunks(file, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(chunks.size(), 2u);
    return chunks.size() == 2 ? chunks[1] : Chunk{};
}

struct RootCase {
    int index;
    int root;
};

TEST(DpcmRootTable, KnownEntries) {
    auto coder = fresh_coder();
    // The pairs sit on both sides of a rounding boundary: 6 is 2 away from 4 and 3 from 9, so its
    // root is 2, while 7 is nearer to 9 and gets 3.
    const RootCase cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {12, 3}, {13, 4}, {16128, 127}};
    for (const RootCase& c : cases) EXPECT_EQ(coder->root_table[c.index], c.root) << "entry " << c.index;
}

TEST(DpcmRootTable, EveryEntryIsTheNearestSquare) {
    auto coder = fresh_coder();
    for (int i = 0; i < static_cast<int>(kRootTableSize); ++i) {
        const int r = coder->root_table[i];
        // Neighbouring squares differ by an odd number, 2r + 1, so no integer lies halfway between
        // them and the strict comparisons below can't meet a tie.
        const int here = std::abs(i - r * r);
        if (r > 0) {
            EXPECT_LT(here, std::abs(i - (r - 1) * (r - 1))) << i;
        }
        if (r < 127) {
            EXPECT_LT(here, std::abs(i - (r + 1) * (r + 1))) << i;
        }
    }
}

struct SampleCase {
    int predictor;
    int sample;
    // Bit 7 is set for a downward step and the low bits hold the root: 0x81 takes 1 * 1 from 5 and
    // gives 4.
    uint8_t byte;
    int result;
};

class DpcmSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(DpcmSample, ByteAndNewPredictor) {
    const SampleCase c = GetParam();
    auto coder = fresh_coder();
    const int32_t result = dpcm_encode_sample(coder.get(), c.predictor, c.sample);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(coder->chunk_length, 1u);
    EXPECT_EQ(coder->chunk[0], c.byte);
    EXPECT_EQ(coder->state.sound_bytes, 1);
}

// The nearest square may overshoot, as with 7 coded as 3 * 3 = 9, but the result must fit 16 bits.
// From 32000 to 32767 the difference is 767 and the nearest root 28, yet 32000 + 784 is 32784, so
// 27 is used and gives 32729.
INSTANTIATE_TEST_SUITE_P(
    Known, DpcmSample,
    ::testing::Values(SampleCase{0, 0, 0x00, 0}, SampleCase{0, 100, 0x0A, 100}, SampleCase{0, 7, 0x03, 9},
                      SampleCase{5, 3, 0x81, 4},
                      // overshoot above 32767 steps the magnitude back by one
                      SampleCase{32000, 32767, 0x1B, 32729},
                      // the run of -32768 from 0: capped at 127, then stepped back at the bottom
                      SampleCase{0, -32768, 0xFF, -16129}, SampleCase{-16129, -32768, 0xFF, -32258},
                      SampleCase{-32258, -32768, 0x96, -32742},
                      // largest upward jump: the cap of 127, no overflow
                      SampleCase{-32768, 32767, 0x7F, -16639}, SampleCase{32767, -32768, 0xFF, 16638}));

TEST(DpcmSample, RandomPairsFollowTheDecoderRuleAndStayInRange) {
    auto coder = fresh_coder();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int n = 0; n < 200000; ++n) {
        // Each call appends a byte, so rewinding keeps the new one at chunk[0] and stops the
        // buffer from filling up over the loop.
        coder->chunk_length = 0;
        const int p = any(rng);
        const int s = (n & 1) ? any(rng) : p + any(rng) / 64;  // near and far samples
        const int sample = std::min(32767, std::max(-32768, s));
        const int32_t r = dpcm_encode_sample(coder.get(), p, sample);
        const uint8_t b = coder->chunk[0];
        const int m = b & 0x7F;
        ASSERT_EQ(r, (b & 0x80) ? p - m * m : p + m * m);
        ASSERT_GE(r, -32768);
        ASSERT_LE(r, 32767);
        ASSERT_FALSE(b == 0x80) << "sign without magnitude";
        // No other magnitude in the same direction comes nearer while staying in range.
        const int d = std::abs(sample - p);
        // The error shrinks and then grows as the magnitude rises, so checking one step either
        // side of m is enough to cover the rest.
        for (int k = std::max(0, m - 1); k <= std::min(127, m + 1); ++k) {
            const int alt = (sample < p) ? p - k * k : p + k * k;
            if (alt < -32768 || alt > 32767 || d == 0) continue;
            ASSERT_LE(std::abs(r - sample), std::abs(alt - sample)) << p << " " << sample << " m=" << m;
        }
    }
}

TEST(DpcmChunk, MonoHeaderCarriesTheFullPredictor) {
    auto coder = fresh_coder();
    coder->state.predictor_left = -2;
    coder->left_samples[0] = -2;
    coder->left_samples[1] = 98;
    ASSERT_TRUE(write_dpcm_mono_chunk(coder.get(), 2));
    // The size field, 2, counts sample bytes only, not the six header bytes or the two predictor
    // bytes. The predictor is stored low byte first, and 98 - (-2) = 100 gives the last byte,
    // 0x0A.
    const std::vector<uint8_t> expected = {0x20, 0x10, 0x02, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x0A};
    EXPECT_EQ(std::vector<uint8_t>(coder->chunk, coder->chunk + coder->chunk_length), expected);
    EXPECT_EQ(coder->state.predictor_left, 98);
    EXPECT_EQ(coder->state.sound_bytes, 10);
}

TEST(DpcmChunk, StereoTruncatesBothPredictorsAtTheStart) {
    auto coder = fresh_coder();
    coder->state.predictor_left = 0x1234;
    coder->state.predictor_right = -1;
    coder->left_samples[0] = 0x1200;   // equal to the truncated predictor: code 0x00
    coder->right_samples[0] = -256 + 4;  // +4 from -256: code 0x02
    ASSERT_TRUE(write_dpcm_stereo_chunk(coder.get(), 1));
    // The high byte of the right predictor comes before the left one, but the sample bytes run
    // left, then right.
    const std::vector<uint8_t> expected = {0x21, 0x10, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x12, 0x00, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(coder->chunk, coder->chunk + coder->chunk_length), expected);
    EXPECT_EQ(coder->state.predictor_left, 0x1200);
    EXPECT_EQ(coder->state.predictor_right, -252);
}

TEST(DpcmChunk, StereoBlockOf735SizesAndCounts) {
    auto coder = fresh_coder();
    for (uint32_t i = 0; i < kBlockSamples; ++i) {
        coder->left_samples[i] = sndtest::tone(i, 0, 22050);
        coder->right_samples[i] = sndtest::tone(i, 1, 22050);
    }
    ASSERT_TRUE(write_dpcm_stereo_chunk(coder.get(), kBlockSamples));
    // 735 pairs make 1470 sample bytes, 0x05BE in the size field, plus 8 bytes of header and
    // predictors.
    ASSERT_EQ(coder->chunk_length, 1478u);
    EXPECT_EQ(coder->chunk[2], 0xBE);
    EXPECT_EQ(coder->chunk[3], 0x05);
    EXPECT_EQ(coder->chunk[4], 0x00);
    EXPECT_EQ(coder->chunk[5], 0x00);
    // The first chunk of a run starts from 0.
    EXPECT_EQ(coder->chunk[6], 0x00);
    EXPECT_EQ(coder->chunk[7], 0x00);
    EXPECT_EQ(coder->state.sound_bytes, 1478);
    ASSERT_TRUE(write_dpcm_mono_chunk(coder.get(), kFirstBlockSamples));
    // sound_bytes adds up over chunks, whereas chunk_length describes the latest one.
    EXPECT_EQ(coder->state.sound_bytes, 1478 + 8 + 5880);
}

TEST(DpcmChunk, CountsOutsideOneBlockWriteNothing) {
    auto coder = fresh_coder();
    for (uint32_t count : {0u, kMaxBlockSamples + 1}) {
        EXPECT_FALSE(write_dpcm_mono_chunk(coder.get(), count));
        EXPECT_FALSE(write_dpcm_stereo_chunk(coder.get(), count));
    }
    EXPECT_EQ(coder->state.sound_bytes, 0);
    // Both counters staying at zero shows that a refused count doesn't leave a header behind.
    EXPECT_EQ(coder->chunk_length, 0u);
}

// Chunk after chunk, a decoder that knows only the chunk bytes lands on the coder's
// predictor after every sample (checked against dpcm_encode_sample run by hand) and
// at the end of every chunk (checked against the state).
struct LayoutCase {
    const char* name;
    bool stereo;
    bool noisy;
};

class DpcmRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DpcmRoundTrip, DecoderFollowsTheCoderAcrossChunks) {
    const LayoutCase c = GetParam();
    auto coder = fresh_coder();
    // A second coder is needed because dpcm_encode_sample writes into the coder it is given and
    // would alter the chunk under test.
    auto shadow = fresh_coder();  // runs dpcm_encode_sample directly
    int32_t expect_left = 0, expect_right = 0;
    int64_t frame = 0;
    // Odd, even and single-sample chunks follow each other without a reset, so an error in a
    // carried predictor shows up in the next chunk.
    const uint32_t counts[] = {kFirstBlockSamples, 735, 734, 1, 736, 735, 17};
    for (uint32_t count : counts) {
        for (uint32_t i = 0; i < count; ++i, ++frame) {
            coder->left_samples[i] = c.noisy ? sndtest::noise(frame, 0) : sndtest::tone(frame, 0, 22050);
            coder->right_samples[i] = c.noisy ? sndtest::noise(frame, 1) : sndtest::tone(frame, 1, 22050);
        }
        ASSERT_TRUE(c.stereo ? write_dpcm_stereo_chunk(coder.get(), count) : write_dpcm_mono_chunk(coder.get(), count));
        const Chunk chunk = chunk_of(*coder);
        std::vector<int16_t> left, right;
        sndtest::decode_dpcm_chunk(chunk, &left, &right);
        ASSERT_EQ(left.size(), count);
        ASSERT_EQ(right.size(), c.stereo ? count : 0u);
        if (c.stereo) {
            // The cast restores the sign after masking: -252 is 0xFF04, masks to 0xFF00 and must
            // become -256, not 65280. Mono skips this because its header holds all 16 bits.
            expect_left = static_cast<int16_t>(expect_left & 0xFF00);
            expect_right = static_cast<int16_t>(expect_right & 0xFF00);
        }
        for (uint32_t i = 0; i < count; ++i) {
            shadow->chunk_length = 0;
            expect_left = dpcm_encode_sample(shadow.get(), expect_left, coder->left_samples[i]);
            ASSERT_EQ(left[i], expect_left) << "left sample " << i << " of a chunk of " << count;
            if (c.stereo) {
                shadow->chunk_length = 0;
                expect_right = dpcm_encode_sample(shadow.get(), expect_right, coder->right_samples[i]);
                ASSERT_EQ(right[i], expect_right) << "right sample " << i;
            }
        }
        EXPECT_EQ(coder->state.predictor_left, left.back());
        if (c.stereo) {
            EXPECT_EQ(coder->state.predictor_right, right.back());
        }
    }
}

// The names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, DpcmRoundTrip,
                         ::testing::Values(LayoutCase{"mono_tone", false, false}, LayoutCase{"stereo_tone", true, false},
                                           LayoutCase{"mono_noise", false, true},
                                           LayoutCase{"stereo_noise", true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

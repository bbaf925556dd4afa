// The sound decoder against the coders' own predictors (every decoded sample is
// the value the coder reckoned a decoder would reach) and against ffmpeg's decode
// of DPCM movies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "roq/decode.h"
#include "roq/sound_decode.h"
#include "roq_test_support.h"
#include "sound/multiplex.h"
#include "sound/sound_coders.h"
#include "tests/encoder/e2e_support.h"
#include "tests/sound/sound_test_support.h"

namespace {

using roqtest::Bytes;

// A signal with everything the coders must follow: loud tones, noise, full-scale
// steps both ways (where DPCM steps back to stay in 16 bits) and silence.
int16_t signal(int64_t i, int channel) {
    // The signal changes kind after 900 samples and starts over after 3600: index 2000 gives 2000
    // / 900 = 2, the full-scale steps. The caller's index runs on across chunks, so a later chunk
    // can begin inside a phase.
    const int64_t phase = (i / 900) % 4;
    if (phase == 0) return sndtest::tone(i, channel, 22050);
    if (phase == 1) return sndtest::noise(i, channel);
    // The level flips after 37 samples, and the channel number shifts the parity, so left and
    // right sit at opposite rails. At index 1800 the quotient is 48, giving -32768 on the left and
    // 32767 on the right.
    if (phase == 2) return (i / 37 + channel) % 2 ? 32767 : -32768;
    return 0;
}

// Chunk lengths: the first block, the per-frame block, and odd small ones.
const uint32_t kCounts[] = {5880, 735, 1, 2, 3, 734, 736, 7, 735, 99};

struct SoundCase {
    const char* name;
    bool adpcm;
    bool stereo;
};

class SoundAgainstCoder : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundAgainstCoder, EverySampleIsTheCodersPredictor) {
    const SoundCase& c = GetParam();
    // One coder writes the whole run of chunks, so its predictors carry over from chunk to chunk
    // as they would in a movie.
    auto coder = std::make_unique<SoundCoder>();
    reset_sound_coder(coder.get());
    auto scratch = std::make_unique<SoundCoder>();  // runs the per-sample coder functions
    reset_sound_coder(scratch.get());
    int64_t position = 0;
    for (const uint32_t count : kCounts) {
        // The coder takes its input from its own sample buffers, which are filled before each
        // write. Adding position keeps the signal continuous over chunk borders.
        for (uint32_t i = 0; i < count; ++i) {
            coder->left_samples[i] = signal(position + i, 0);
            coder->right_samples[i] = signal(position + i, 1);
        }
        if (c.adpcm) {
            ASSERT_TRUE(c.stereo ? write_adpcm_stereo_chunk(coder.get(), count) : write_adpcm_mono_chunk(coder.get(), count));
        } else {
            ASSERT_TRUE(c.stereo ? write_dpcm_stereo_chunk(coder.get(), count) : write_dpcm_mono_chunk(coder.get(), count));
        }
        const ChunkHeader header = get_chunk_header(coder->chunk);
        const uint8_t* payload = coder->chunk + kChunkHeaderSize;
        ASSERT_EQ(kChunkHeaderSize + header.size, coder->chunk_length);
        // Fresh vectors for each chunk make the sizes below those of this chunk alone.
        std::vector<int16_t> left, right;
        ASSERT_EQ(decode_sound_chunk(header, payload, header.size, &left, &right), SoundDecodeResult::kOk);
        ASSERT_EQ(left.size(), count);
        ASSERT_EQ(right.size(), c.stereo ? count : 0u);
        EXPECT_EQ(sound_chunk_frames(header, payload, header.size), int64_t(count));

        // The coder's per-sample rule, from the start the chunk announces.
        const int32_t start_left = c.stereo ? int16_t(header.argument & 0xFF00) : int16_t(header.argument);
        // A stereo argument holds the high byte of each channel's start, left above right: 0x12F0
        // starts left at 0x1200 = 4608 and right at 0xF000 = -4096. A mono argument is the full
        // 16-bit start, and the right value is then unused.
        const int32_t start_right = int16_t((header.argument & 0xFF) << 8);
        int16_t pl = int16_t(start_left), pr = int16_t(start_right);
        // An ADPCM payload opens with one starting byte per channel, and the replay must begin
        // from the same ones as the decoder. DPCM has no such bytes.
        uint8_t il = c.adpcm ? payload[0] & 0x7F : 0, ir = c.adpcm && c.stereo ? payload[1] : 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (c.adpcm) {
                adpcm_encode_sample(&pl, &il, coder->left_samples[i]);
                if (c.stereo) adpcm_encode_sample(&pr, &ir, coder->right_samples[i]);
            } else {
                // The DPCM step needs a coder to work on. Using scratch leaves the state of the
                // writing coder untouched for the comparison after the loop.
                pl = int16_t(dpcm_encode_sample(scratch.get(), pl, coder->left_samples[i]));
                if (c.stereo) pr = int16_t(dpcm_encode_sample(scratch.get(), pr, coder->right_samples[i]));
            }
            // Stopping at the first mismatch matters, because each value builds on the one before
            // it and a single error would repeat through the rest of the chunk.
            ASSERT_EQ(left[i], pl) << "chunk of " << count << ", sample " << i;
            if (c.stereo) {
                ASSERT_EQ(right[i], pr) << "chunk of " << count << ", sample " << i;
            }
        }
        // And the decoder ends where the coder's state stands.
        EXPECT_EQ(left.back(), coder->state.predictor_left);
        if (c.stereo) {
            EXPECT_EQ(right.back(), coder->state.predictor_right);
        }
        position += count;
    }
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, SoundAgainstCoder,
                         testing::Values(SoundCase{"dpcm_mono", false, false}, SoundCase{"dpcm_stereo", false, true},
                                         SoundCase{"adpcm_mono", true, false}, SoundCase{"adpcm_stereo", true, true}),
                         [](const testing::TestParamInfo<SoundCase>& p) { return std::string(p.param.name); });

TEST(SoundDecode, DpcmClampsInsteadOfWrapping) {
    // A hand-made chunk that steps past 32767 and below -32768.
    const ChunkHeader header{kChunkSoundMono, 4, static_cast<uint16_t>(32000)};
    // The low seven bits are squared and the top bit subtracts, so 0x7F adds 127 * 127 = 16129 and
    // 0xFF takes 16129 away.
    const uint8_t payload[] = {0x7F, 0x00, 0xFF, 0xFF};
    std::vector<int16_t> left, right;
    ASSERT_EQ(decode_sound_chunk(header, payload, 4, &left, &right), SoundDecodeResult::kOk);
    // 32000 + 16129 = 48129 is held at 32767. The zero step stays there, and the two downward
    // steps start from the clamped value, ending at 16638 and 509.
    EXPECT_EQ(left, (std::vector<int16_t>{32767, 32767, 32767 - 16129, 32767 - 2 * 16129}));
    const uint8_t down[] = {0xFF, 0xFF, 0xFF};
    left.clear();
    ASSERT_EQ(decode_sound_chunk(ChunkHeader{kChunkSoundMono, 3, 0}, down, 3, &left, &right), SoundDecodeResult::kOk);
    // The third step would reach -48387 and is held at -32768.
    EXPECT_EQ(left, (std::vector<int16_t>{-16129, -32258, -32768}));
}

// soundweave's run over a coded movie, decoded by us and by ffmpeg.
class SoundAgainstFfmpeg : public testing::TestWithParam<int> {};

TEST_P(SoundAgainstFfmpeg, DpcmDecodesAlike) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
    const int channels = GetParam();
    std::vector<roqtest::MovieFrame> frames;
    for (uint32_t i = 0; i < 20; ++i) frames.push_back({roqtest::moving_rgba(32, 32, i), 1500, false});
    roqtest::Movie movie;
    ASSERT_TRUE(roqtest::encode_movie(32, 32, frames, &movie));
    e2e::TempDir dir;
    ASSERT_TRUE(e2e::write_file(dir.path("video.RoQ"), movie.bytes));
    // Tripling the index shortens each phase to 300 samples, so the whole cycle repeats many times
    // within the sound.
    ASSERT_TRUE(sndtest::write_wav(dir.path("sound.wav"), 22050, channels, 22050,
                                   [](int64_t i, int ch) { return signal(i * 3, ch); }));
    // Mono sound stays mono only when this mode asks for it; the two-channel case needs no flag.
    const MuxMode mode = channels == 1 ? MUX_KEEP_CHANNELS : 0;
    ASSERT_EQ(multiplex_sound(dir.path("sound.wav").c_str(), dir.path("video.RoQ").c_str(),
                              dir.path("movie.RoQ").c_str(), mode),
              0);
    const Bytes file = e2e::read_file(dir.path("movie.RoQ"));
    const RoqDecoded decoded = decode_roq(file.data(), file.size());
    ASSERT_EQ(decoded.error, RoqError::kNone);
    ASSERT_EQ(decoded.sound_channels, uint32_t(channels));
    // The lead block and 20 frame blocks need 20580 sample frames. The WAV has 22050, so the last
    // block is still full.
    ASSERT_EQ(decoded.left.size(), 5880u + 20u * 735u);

    std::vector<int16_t> theirs;
    int their_channels = 0;
    ASSERT_TRUE(e2e::ffmpeg_decode_sound(dir.path("movie.RoQ"), &theirs, &their_channels));
    ASSERT_EQ(their_channels, channels);
    ASSERT_EQ(theirs.size(), decoded.left.size() * size_t(channels));
    for (size_t i = 0; i < decoded.left.size(); ++i) {
        // ffmpeg's samples are interleaved, while ours are held per channel. Multiplying by the
        // channel count finds the left sample in both layouts.
        ASSERT_EQ(theirs[i * channels], decoded.left[i]) << "left sample " << i;
        if (channels == 2) {
            ASSERT_EQ(theirs[i * 2 + 1], decoded.right[i]) << "right sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, SoundAgainstFfmpeg, testing::Values(1, 2));

}  // namespace

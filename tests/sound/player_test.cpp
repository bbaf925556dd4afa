// A real player decodes the DPCM sound of multiplexed files: its samples must be
// the coder's predictor values, sample for sample, and a minute of sound must
// come out at 22050 samples per second of video.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sound/multiplex.h"
#include "sound/sound_coders.h"
#include "sound/sound_input.h"
#include "tests/sound/sound_test_support.h"

namespace {

using sndtest::Bytes;
using sndtest::Chunk;

constexpr int kSoundSeconds = 60;

struct PlayerCase {
    const char* name;
    int rate;
    int channels;
    MuxMode mode;
};

// What the coder's decoder-side values are for this sound and this many frames:
// the blocks as the sound reader delivers them, coded with dpcm_encode_sample,
// stereo predictors cut to multiples of 256 at the start of every chunk.
void coder_predictors(const std::string& wav, int frames, bool stereo, std::vector<int16_t>* left,
                      std::vector<int16_t>* right, std::vector<uint32_t>* counts) {
    SoundInput input;
    ASSERT_EQ(sound_input_open(&input, wav.c_str()), SoundOpenResult::kOk);
    auto coder = std::make_unique<SoundCoder>();
    reset_sound_coder(coder.get());
    int32_t pl = 0, pr = 0;
    for (int b = 0; b <= frames; ++b) {
        const uint32_t n = sound_input_read_block(&input, b == 0 ? kFirstBlockSamples : kBlockSamples,
                                                  coder->left_samples, coder->right_samples);
        if (n == 0) break;
        counts->push_back(n);
        if (stereo) {
            pl = static_cast<int16_t>(pl & 0xFF00);
            pr = static_cast<int16_t>(pr & 0xFF00);
        }
        for (uint32_t i = 0; i < n; ++i) {
            coder->chunk_length = 0;
            pl = dpcm_encode_sample(coder.get(), pl, coder->left_samples[i]);
            left->push_back(static_cast<int16_t>(pl));
            if (stereo) {
                coder->chunk_length = 0;
                pr = dpcm_encode_sample(coder.get(), pr, coder->right_samples[i]);
                right->push_back(static_cast<int16_t>(pr));
            }
        }
    }
}

class PlayerDecodes : public ::testing::TestWithParam<PlayerCase> {};

TEST_P(PlayerDecodes, SampleForSampleAndInStep) {
    if (!sndtest::have_program("ffmpeg") || !sndtest::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg not on PATH";
    const PlayerCase c = GetParam();
    const bool stereo = !(c.mode & MUX_KEEP_CHANNELS) || c.channels == 2;
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav");
    ASSERT_TRUE(sndtest::write_wav(wav, c.rate, c.channels, static_cast<int64_t>(c.rate) * kSoundSeconds,
                                   [&](int64_t f, int ch) {
                                       return static_cast<int16_t>(sndtest::tone(f, ch, c.rate) / 2 +
                                                                   sndtest::noise(f, ch) / 4);
                                   }));
    // One video a second longer than the sound, one a second shorter.
    for (const int frames : {30 * (kSoundSeconds + 1), 30 * (kSoundSeconds - 1)}) {
        SCOPED_TRACE(std::to_string(frames) + " video frames");
        const std::string video = dir.path("v.RoQ"), out = dir.path("out.RoQ"), raw = dir.path("out.raw");
        ASSERT_TRUE(sndtest::write_file(video, sndtest::make_video(frames)));
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const int result = multiplex_sound(wav.c_str(), video.c_str(), out.c_str(), c.mode);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 0) << printed;

        std::vector<int16_t> want_l, want_r;
        std::vector<uint32_t> counts;
        coder_predictors(wav, frames, stereo, &want_l, &want_r, &counts);

        // Our own walk: signature, first sound chunk, info, then codebook, quad-VQ
        // and one sound chunk per frame for as long as the sound lasts.
        bool complete = false;
        const auto chunks = sndtest::walk_chunks(sndtest::read_file(out), &complete);
        ASSERT_TRUE(complete);
        const uint16_t sound_id = stereo ? kChunkSoundStereo : kChunkSoundMono;
        std::vector<uint16_t> want_ids = {kChunkSignature, sound_id, kChunkInfo};
        for (int f = 0; f < frames; ++f) {
            want_ids.push_back(kChunkCodebook);
            want_ids.push_back(kChunkQuadVq);
            if (static_cast<size_t>(f + 1) < counts.size()) want_ids.push_back(sound_id);
        }
        std::vector<uint16_t> ids;
        std::vector<uint32_t> chunk_counts;
        for (const Chunk& ch : chunks) {
            ids.push_back(ch.id);
            if (ch.id == sound_id) chunk_counts.push_back(stereo ? ch.size / 2 : ch.size);
        }
        EXPECT_EQ(ids, want_ids);
        EXPECT_EQ(chunk_counts, counts);

        // The player.
        std::string log;
        ASSERT_EQ(testsupport::run_shell("ffprobe -v error -select_streams a -show_entries "
                                       "stream=codec_name,sample_rate,channels -of csv=p=0 '" + out + "' 2>/dev/null",
                                       &log),
                  0);
        EXPECT_EQ(log, std::string("roq_dpcm,22050,") + (stereo ? "2" : "1") + "\n");
        ASSERT_EQ(testsupport::run_shell("ffmpeg -nostdin -v error -y -i '" + out +
                                           "' -map 0:a -f s16le -acodec pcm_s16le '" + raw + "' 2>/dev/null",
                                       &log),
                  0);
        const Bytes pcm = sndtest::read_file(raw);
        const size_t per_frame = stereo ? 4 : 2;
        ASSERT_EQ(pcm.size() % per_frame, 0u);
        const size_t decoded = pcm.size() / per_frame;
        ASSERT_EQ(decoded, want_l.size());
        for (size_t i = 0; i < decoded; ++i) {
            const auto l = static_cast<int16_t>(pcm[i * per_frame] | (pcm[i * per_frame + 1] << 8));
            ASSERT_EQ(l, want_l[i]) << "left sample " << i;
            if (stereo) {
                const auto r = static_cast<int16_t>(pcm[i * per_frame + 2] | (pcm[i * per_frame + 3] << 8));
                ASSERT_EQ(r, want_r[i]) << "right sample " << i;
            }
        }

        // In step with the video: 22050 samples a second.
        const double video_seconds = frames / 30.0;
        if (frames / 30 < kSoundSeconds) {
            // The sound outlasts the video: the first block's eight frames of lead
            // and then exactly 735 samples a frame.
            EXPECT_EQ(decoded, 5880u + 735u * static_cast<size_t>(frames));
            EXPECT_LE(std::abs(static_cast<double>(decoded) - 22050.0 * video_seconds), 5880.0);
        } else {
            // The sound runs out first: all of it arrives, within one block.
            EXPECT_LE(std::abs(static_cast<double>(decoded) - 22050.0 * kSoundSeconds), 735.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PlayerDecodes,
    ::testing::Values(PlayerCase{"r11025_mono", 11025, 1, 0}, PlayerCase{"r11025_stereo", 11025, 2, 0},
                      PlayerCase{"r22050_mono", 22050, 1, 0}, PlayerCase{"r22050_stereo", 22050, 2, 0},
                      PlayerCase{"r44100_mono", 44100, 1, 0}, PlayerCase{"r44100_stereo", 44100, 2, 0},
                      PlayerCase{"r48000_mono", 48000, 1, 0}, PlayerCase{"r48000_stereo", 48000, 2, 0},
                      // mono chunks, kept as mono
                      PlayerCase{"r22050_mono_chunks", 22050, 1, MUX_KEEP_CHANNELS},
                      PlayerCase{"r48000_mono_chunks", 48000, 1, MUX_KEEP_CHANNELS}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

// The sound stage of cinequant: the WAV file, the renames and deletions, the files
// left in every case, and the sound woven into the final RoQ file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/sound_coders.h"
#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

// Names each parameterised case by its label field, so any case struct with that field can use it.
// Googletest accepts only letters, digits and underscores in these names and wants them unique
// within a suite.
template <class Case>
std::string label_of(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.label;
}

// Builds the 44 bytes that stand before the samples in a WAV file. The length counts sample
// frames, not bytes: 22050 frames of 16-bit stereo give a data size of 88200 and a RIFF size of
// 88236, which leaves out the 8 bytes of the RIFF tag and the size field itself.
Bytes wav_header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t length) {
    // Bytes in one sample frame, over all its channels: 2 x 16 / 8 = 4 for 16-bit stereo, 1 for
    // 8-bit mono.
    const uint32_t h = uint32_t(channels) * bits / 8;
    Bytes b;
    auto put = [&b](uint32_t v, int n) {
        // Low byte first, as RIFF wants it, whatever the byte order of the machine running the
        // test.
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto fcc = [&b](const char* s) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s[i]));
    };
    fcc("RIFF");
    put(h * length + 36, 4);
    fcc("WAVE");
    fcc("fmt ");
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * h, 4);
    put(h, 2);
    put(bits, 2);
    fcc("data");
    put(h * length, 4);
    return b;
}

// Encodes the clip with the reference encoder, whose file the tests compare byte for byte with
// that of cinequant run without quality options; so the budgets 600 and 200 must agree with the
// program's defaults. The reconstructions are kept for the check against ffmpeg's decoded
// pictures. Callers test ok before they use the result.
ReferenceResult video_reference(const std::string& clip, uint32_t width, uint32_t height) {
    ReferenceOptions options;
    options.key_budget = ratio_budget(600, width, height);
    options.motion_budget = ratio_budget(200, width, height);
    options.keep_reconstructions = true;
    return reference_encode(clip, options);
}

// The stereo DPCM chunks the multiplexer is to write for sound at 22050 Hz (after
// the rate handling): a first block of 5880 sample frames, then 735 after each of
// the video's frames, while sound is left.
std::vector<Bytes> expected_sound_chunks(const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                                         uint32_t video_frames) {
    std::vector<Bytes> chunks;
    // One coder serves the whole run and is reset only here, so what it carries from one chunk to
    // the next stays in step with a continuous stream. A reset inside the loop would start each
    // block afresh.
    auto coder = std::make_unique<SoundCoder>();
    reset_sound_coder(coder.get());
    size_t pos = 0;
    // The bound is inclusive: one block goes ahead of the video and one follows each frame. For 12
    // frames that allows 13 blocks, at most 5880 + 12 x 735 = 14700 sample frames; sound beyond
    // that gets no chunk here.
    for (uint32_t block = 0; block <= video_frames && pos < left.size(); ++block) {
        const size_t want = block == 0 ? kFirstBlockSamples : kBlockSamples;
        // The last block may be short, but it is not empty, since the loop condition leaves at
        // least one sample. The left channel's size rules both copies, so the right one must be as
        // long.
        const size_t count = std::min(want, left.size() - pos);
        std::copy(left.begin() + static_cast<std::ptrdiff_t>(pos),
                  left.begin() + static_cast<std::ptrdiff_t>(pos + count), coder->left_samples);
        std::copy(right.begin() + static_cast<std::ptrdiff_t>(pos),
                  right.begin() + static_cast<std::ptrdiff_t>(pos + count), coder->right_samples);
        // An empty list marks a coder failure. The caller has already asserted that the movie
        // holds sound chunks, so its comparison of the counts then fails.
        if (!write_dpcm_stereo_chunk(coder.get(), static_cast<uint32_t>(count))) return {};
        // The bytes are copied out because the next block reuses the coder's buffer. They include
        // the 8-byte chunk header, which is why the caller rebuilds whole chunks to compare.
        chunks.emplace_back(coder->chunk, coder->chunk + coder->chunk_length);
        pos += count;
    }
    return chunks;
}

// One clip written by ffmpeg and one run on it. The test handles 1 or 2 channels, and 8 bits as
// unsigned samples or else 16 bits as signed ones.
struct SoundCase {
    const char* label;
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    double seconds;
    // True runs with -nomux: the sound is then expected in clip.wav and the movie holds video
    // alone.
    bool no_mux;
};

class FfmpegSoundClips : public ::testing::TestWithParam<SoundCase> {};

// Checks one run from the outside in: console text, video chunks, files left, then the sound
// itself. A -nomux case ends at the WAV comparison; the others go on to the woven chunks, which
// are compared with the coder run here and with what ffmpeg plays back.
TEST_P(FfmpegSoundClips, FilesLeftWavBytesAndWovenSound) {
    const SoundCase& c = GetParam();
    constexpr uint32_t kWidth = 32;
    constexpr uint32_t kHeight = 32;
    // Used three ways that must agree: it limits the pictures ffmpeg writes, bounds the expected
    // sound blocks and is the number of frames to be decoded at the end.
    constexpr uint32_t kFrames = 12;
    TempDir dir;
    const std::string clip = dir.path("clip.avi");
    // The bar separates the channels for aevalsrc. The two carry different tones, so swapped or
    // merged channels show up in the comparisons; the peaks stay under full scale (0.6 + 0.1 on
    // the left, 0.6 + 0.2 for mono), so nothing clips.
    const std::string expr = c.channels == 2 ? "0.6*sin(440*2*PI*t)+0.1*sin(3000*2*PI*t)|0.4*sin(660*2*PI*t)"
                                             : "0.6*sin(550*2*PI*t)+0.2*sin(2500*2*PI*t)";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", c.seconds);
    const std::string codec = c.bits == 8 ? "pcm_u8" : "pcm_s16le";
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=30 -f lavfi -i \"aevalsrc=" + expr +
                       ":s=" + std::to_string(c.rate) + ":d=" + seconds + "\" -frames:v " + std::to_string(kFrames) +
                       " -c:v rawvideo -pix_fmt bgr24 -c:a " + codec + " '" + clip + "'"));
    // The clip's sound as ffmpeg extracts it.
    const std::string raw_path = dir.path("sound.raw");
    // Extracted with the codec the clip stores, so these are the clip's samples without conversion
    // and can serve as the expected WAV data.
    ASSERT_TRUE(ffmpeg("-i '" + clip + "' -map 0:a:0 -f " + (c.bits == 8 ? std::string("u8") : std::string("s16le")) +
                       " -c:a " + codec + " '" + raw_path + "'"));
    const Bytes sound = read_file(raw_path);
    // Removed before the run, because the folder listings below name exactly the files that may be
    // left.
    std::remove(raw_path.c_str());
    const uint32_t h = uint32_t(c.channels) * c.bits / 8;
    ASSERT_GT(sound.size(), 0u);
    ASSERT_EQ(sound.size() % h, 0u);
    // Counted in sample frames: a stereo pair counts once. The program's "audio samples" line is
    // expected to give this same number. The check above makes the division exact.
    const uint32_t length = static_cast<uint32_t>(sound.size() / h);

    std::vector<std::string> args;
    if (c.no_mux) args.push_back("-nomux");
    args.push_back("clip.avi");
    const RunResult run = run_cinequant(dir.dir(), args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");

    // The text up to the end of the sound copy is the same with and without -nomux; what follows
    // differs and is checked from the rest of the output.
    const std::string before = console_opening("clip.avi", kWidth, kHeight) + std::string(76, '*') + kVideoDone +
                               std::to_string(length) + " audio samples\nDone\n";
    // Must stop the test on failure: the substr below throws if the output is shorter than this
    // text.
    ASSERT_EQ(run.out.compare(0, before.size(), before), 0) << run.out;
    const std::string after = run.out.substr(before.size());

    const ReferenceResult video = video_reference(clip, kWidth, kHeight);
    ASSERT_TRUE(video.ok) << video.error;
    const Bytes roq = read_file(dir.path("clip.RoQ"));
    // Weaving sound in may add chunks but not change the video, so the comparison leaves the sound
    // chunks out and holds in both modes.
    EXPECT_EQ(video_chunks_only(roq), video.roq);

    if (c.no_mux) {
        EXPECT_EQ(after, kFinished);
        EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip.cbc", "clip.wav"}));
        EXPECT_EQ(roq, video.roq);
        // Tag 1 is plain PCM. The header carries the clip's own rate, so the 48000 Hz case expects
        // a WAV file that has not been resampled.
        Bytes expected_wav = wav_header(1, c.channels, c.rate, c.bits, length);
        expected_wav.insert(expected_wav.end(), sound.begin(), sound.end());
        const Bytes wav = read_file(dir.path("clip.wav"));
        ASSERT_EQ(wav.size(), expected_wav.size());
        // The header is compared on its own first, so a failure tells a wrong header from wrong
        // sample data.
        EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + 44, expected_wav.begin()));
        EXPECT_TRUE(wav == expected_wav) << "the WAV data must be the clip's sound byte for byte";
        return;
    }

    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip.cbc"}));
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(roq, &complete);
    EXPECT_TRUE(complete);
    std::vector<Bytes> sound_chunks;
    int64_t sound_bytes = 0;
    for (const Chunk& ch : chunks) {
        if (ch.id != kChunkSoundMono && ch.id != kChunkSoundStereo) continue;
        // Mono clips are expected as stereo chunks too, both channels carrying the same samples.
        EXPECT_EQ(ch.id, kChunkSoundStereo);
        // Puts back the 8-byte header that walk_chunks took apart: id in 2 bytes, size in 4,
        // argument in 2, each low byte first. The result can be compared with the coder's output
        // and has the size the program reports.
        Bytes whole(8);
        whole[0] = static_cast<uint8_t>(ch.id);
        whole[1] = static_cast<uint8_t>(ch.id >> 8);
        for (int i = 0; i < 4; ++i) whole[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(ch.size >> (8 * i));
        whole[6] = static_cast<uint8_t>(ch.argument);
        whole[7] = static_cast<uint8_t>(ch.argument >> 8);
        whole.insert(whole.end(), ch.payload.begin(), ch.payload.end());
        sound_bytes += static_cast<int64_t>(whole.size());
        sound_chunks.push_back(std::move(whole));
    }
    ASSERT_FALSE(sound_chunks.empty());
    // Order: signature, the first sound chunk, info, then a sound chunk behind quad-VQ chunks.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].id, kChunkSoundStereo);
    EXPECT_EQ(chunks[2].id, kChunkInfo);
    // Starts behind the fixed opening of three chunks. Two sound chunks in a row fail, and so does
    // one at index 3, whose neighbour is the info chunk.
    for (size_t i = 3; i < chunks.size(); ++i) {
        if (chunks[i].id == kChunkSoundStereo) {
            EXPECT_EQ(chunks[i - 1].id, kChunkQuadVq) << "chunk " << i;
        }
    }
    // The reported total includes chunk headers: a full block of 735 stereo sample frames counts
    // 735 x 2 + 8 = 1478 bytes. Only the end of the output is matched here, since a resampled clip
    // prints another line first.
    const std::string mux_tail =
        "Multiplexing... Done\n" + std::to_string(sound_bytes) + " bytes of compressed audio added\n" + kFinished;
    ASSERT_GE(after.size(), mux_tail.size());
    EXPECT_EQ(after.substr(after.size() - mux_tail.size()), mux_tail);

    // The sound chunks are what the coder makes of the clip's samples.
    const bool standard_rate = c.rate == 22050 || c.rate == 44100;
    // At these two rates the samples reaching the coder can be worked out exactly, so the chunks
    // are compared byte for byte and no extra console line is allowed. Other rates pass through a
    // resampler and are checked only by message and amount.
    if (standard_rate) {
        EXPECT_EQ(after, mux_tail);
        std::vector<int16_t> left;
        std::vector<int16_t> right;
        // At 44100 Hz every second sample frame is taken, an odd last one dropped.
        const uint32_t step = c.rate == 44100 ? 2 : 1;
        // Dividing first drops the odd frame: 5 frames at 44100 Hz give 5 / 2 = 2 outputs, taken
        // from frames 0 and 2.
        for (uint32_t o = 0; o < length / step; ++o) {
            const uint32_t i = o * step;
            int16_t s[2];
            for (uint32_t k = 0; k < c.channels; ++k) {
                const size_t at = (size_t(i) * c.channels + k) * (c.bits / 8);
                // Eight-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768, 128
                // becomes 0 and 255 becomes 32512. Sixteen-bit ones are joined low byte first, and
                // the cast brings the sign back: 0xFF 0xFF gives -1.
                s[k] = c.bits == 8 ? static_cast<int16_t>((int(sound[at]) - 128) * 256)
                                   : static_cast<int16_t>(sound[at] | sound[at + 1] << 8);
            }
            left.push_back(s[0]);
            // Mono sound goes to both sides. The second entry of s is not filled for mono, so it
            // must not be read then.
            right.push_back(c.channels == 2 ? s[1] : s[0]);
        }
        const std::vector<Bytes> expected = expected_sound_chunks(left, right, kFrames);
        ASSERT_EQ(sound_chunks.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sound_chunks[i] == expected[i]) << "sound chunk " << i;
    } else {
        EXPECT_EQ(after.find("Only 11025, 22050, and 44100 sampling rates are supported\n"), std::string::npos);
        EXPECT_NE(after.find("Resampling the sound from " + std::to_string(c.rate) + " Hz to 22050 Hz\n"),
                  std::string::npos);
        // Resampled to 22050 Hz: about length x 22050 / rate sample frames in all.
        size_t frames_out = 0;
        // Behind the 8-byte header a stereo DPCM chunk holds one byte per channel, so half the
        // payload size is its number of sample frames.
        for (const Bytes& sc : sound_chunks) frames_out += (sc.size() - 8) / 2;
        const double expected_frames = double(length) * 22050.0 / c.rate;
        // For example, 4800 sample frames at 48000 Hz should give about 2205. The count may be off
        // by up to 64, as the resampler's exact output length is not fixed here.
        EXPECT_NEAR(double(frames_out), expected_frames, 64.0);
    }

    // ffmpeg plays back the coder's predictor values and the encoder's reconstructions.
    std::vector<int16_t> own_left;
    std::vector<int16_t> own_right;
    // The output gathers over the whole file in chunk order, giving one continuous run of samples
    // per side to set against ffmpeg's.
    for (const Chunk& ch : chunks) decode_dpcm_chunk(ch, &own_left, &own_right);
    std::vector<int16_t> played;
    int channels = 0;
    ASSERT_TRUE(ffmpeg_decode_sound(dir.path("clip.RoQ"), &played, &channels));
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(played.size(), own_left.size() * 2);
    size_t mismatches = 0;
    for (size_t i = 0; i < own_left.size(); ++i) {
        // ffmpeg's samples are interleaved, left at 2i and right at 2i + 1. Differences are
        // counted rather than reported one by one, so a bad stream gives one failure instead of
        // thousands.
        mismatches += played[2 * i] != own_left[i] || played[2 * i + 1] != own_right[i];
    }
    EXPECT_EQ(mismatches, 0u);

    std::vector<Bytes> decoded;
    // Decodes the movie with its sound in place, so it also shows that the chunks between the
    // pictures do not upset the video decoding.
    ASSERT_TRUE(ffmpeg_decode_video(dir.path("clip.RoQ"), kWidth, kHeight, &decoded));
    ASSERT_EQ(decoded.size(), kFrames);
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_TRUE(decoded[i] == video.reconstructions[i]) << "frame " << i;
    }
}

// The rates cover sound taken as it is (22050), halved (44100) and resampled (48000). The last
// case lasts 0.1 s, 2205 sample frames: less than the first block of 5880, so its sound is one
// short chunk.
INSTANTIATE_TEST_SUITE_P(Sound, FfmpegSoundClips,
                         ::testing::Values(SoundCase{"Stereo16At22050", 22050, 2, 16, 1.0, false},
                                           SoundCase{"Stereo16At22050NoMux", 22050, 2, 16, 1.0, true},
                                           SoundCase{"Stereo16At44100", 44100, 2, 16, 1.0, false},
                                           SoundCase{"Stereo16At44100NoMux", 44100, 2, 16, 1.0, true},
                                           SoundCase{"Mono8At22050", 22050, 1, 8, 1.0, false},
                                           SoundCase{"Mono8At22050NoMux", 22050, 1, 8, 1.0, true},
                                           SoundCase{"Stereo16At48000", 48000, 2, 16, 1.0, false},
                                           SoundCase{"Stereo16At48000NoMux", 48000, 2, 16, 1.0, true},
                                           SoundCase{"SoundShorterThanFirstBlock", 22050, 2, 16, 0.1, false}),
                         label_of<SoundCase>);

// With no sound stream, -nomux must make no difference: the same console text without an "audio
// samples" line, the same three files and no WAV file.
TEST(Sound, ClipWithoutSoundLeavesTheVideoAlone) {
    for (const bool no_mux : {false, true}) {
        TempDir dir;
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=30 -frames:v 5 -c:v rawvideo -pix_fmt bgr24 '" +
                           dir.path("clip.avi") + "'"));
        std::vector<std::string> args;
        if (no_mux) args.push_back("-nomux");
        args.push_back("clip.avi");
        const RunResult run = run_cinequant(dir.dir(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, console_opening("clip.avi", 32, 32) + std::string(76, '*') + kVideoDone + kFinished);
        EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip.cbc"}));
        const ReferenceResult video = video_reference(dir.path("clip.avi"), 32, 32);
        ASSERT_TRUE(video.ok);
        EXPECT_EQ(read_file(dir.path("clip.RoQ")), video.roq);
    }
}

// ---- Sound the stage cannot finish ---------------------------------------------------------

AviLayout sound_layout() {
    // A clip whose sound can be copied as it stands; each test then changes only the fields it is
    // about. Its 3000 sample frames also serve as the true amount when a test claims a longer
    // stream.
    AviLayout layout;
    layout.width = 32;
    layout.height = 32;
    layout.frames = 4;
    layout.sound = true;
    layout.channels = 2;
    layout.bits = 16;
    layout.rate = 22050;
    layout.sound_frames = 3000;
    return layout;
}

// A folder standing at the RoQ path is known before any work: the run is refused
// at once, and the files there stay as they were.
TEST(Sound, FolderAtTheMoviePathIsRefusedBeforeAnyWork) {
    TempDir dir;
    AviLayout layout = sound_layout();
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    // This is the name a run with sound uses for its video before multiplexing, so an early start
    // would overwrite it. The marker bytes are read back at the end.
    ASSERT_TRUE(write_file(dir.path("clip_video.RoQ"), Bytes(100, 0xAB)));
    ASSERT_EQ(::mkdir(dir.path("clip.RoQ").c_str(), 0755), 0);
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    // The whole output is compared, so any line about opening or encoding the clip fails the test.
    EXPECT_EQ(run.out, kBanner + "The movie clip.RoQ is a folder: give a file name with -o PATH\n");
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip_video.RoQ"}));
    EXPECT_EQ(list_dir(dir.path("clip.RoQ")), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir.path("clip_video.RoQ")), Bytes(100, 0xAB));
}

// The sound format written over sound_layout's fields for one case, with the outcome expected.
// Values no real sound would have, such as 0 bits or a rate of 0, are meant.
struct SkippedCase {
    const char* label;
    uint16_t format_tag;
    uint16_t channels;
    uint16_t bits;
    uint32_t rate;
    std::string line;  // the line said before the video
    bool decoded;      // libavcodec decodes what cannot be copied: the movie has sound
};

class SoundThatCannotBeCopied : public ::testing::TestWithParam<SkippedCase> {};

// Sound whose samples cannot be copied is found before the video is encoded: a line
// says so, and the sound is decoded instead when libavcodec can, or skipped, the
// movie being the video alone. Both end with status 0.
TEST_P(SoundThatCannotBeCopied, SaidBeforeTheVideo) {
    const SkippedCase& c = GetParam();
    TempDir dir;
    AviLayout layout = sound_layout();
    layout.format_tag = c.format_tag;
    layout.channels = c.channels;
    layout.bits = c.bits;
    layout.rate = c.rate;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 0);
    const std::string size_line = "Video size: 32 x 32\n";
    std::string expected = console_opening("clip.avi", 32, 32) + std::string(76, '*') + kVideoDone;
    // The opening text is shared with ordinary runs, so the case's line is inserted right after
    // the video size. Matching the result proves the line comes before the encoding.
    expected.insert(expected.find(size_line) + size_line.size(), c.line + "\n");
    ASSERT_EQ(run.out.compare(0, expected.size(), expected), 0) << run.out;
    // When the sound is decoded, further lines about it follow the video, so only the prefix and
    // the closing text are checked; a skipped sound leaves nothing in between.
    if (!c.decoded) {
        EXPECT_EQ(run.out, expected + kFinished);
    }
    EXPECT_EQ(run.out.substr(run.out.size() - kFinished.size()), kFinished);
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip.cbc"}));
    const ReferenceResult video = video_reference(dir.path("clip.avi"), 32, 32);
    ASSERT_TRUE(video.ok);
    const Bytes roq = read_file(dir.path("clip.RoQ"));
    EXPECT_EQ(video_chunks_only(roq), video.roq);
    // The video chunks were just found equal, so any remaining difference from the reference file
    // comes from added sound chunks.
    EXPECT_EQ(roq != video.roq, c.decoded) << "sound chunks in the movie";
}

// Each case breaks one property: sample size, format tag, channel count or rate. RateZero is
// otherwise plain 16-bit stereo PCM, so the rate alone must cause the skip.
INSTANTIATE_TEST_SUITE_P(
    Sound, SoundThatCannotBeCopied,
    ::testing::Values(
        SkippedCase{"NoBitsPerSample", 1, 2, 0, 22050,
                    "Sound skipped: its samples are coded (format tag 0x0001, 0 bits). The movie will have no sound",
                    false},
        SkippedCase{"FourBitMono", 1, 1, 4, 22050,
                    "The clip's sound cannot be copied (its samples are coded (format tag 0x0001, 4 bits)): it is "
                    "decoded instead",
                    true},
        SkippedCase{"UnknownFormatTag", 0x7777, 2, 16, 22050,
                    "Sound skipped: its samples are coded (format tag 0x7777, 16 bits). The movie will have no sound",
                    false},
        SkippedCase{"FloatOfSixteenBits", 3, 2, 16, 22050,
                    "Sound skipped: its samples are coded (format tag 0x0003, 16 bits). The movie will have no sound",
                    false},
        SkippedCase{"ThreeChannels", 1, 3, 16, 22050,
                    "The clip's sound cannot be copied (it has 3 channels; only 1 or 2 channels can be copied): it is "
                    "decoded instead",
                    true},
        SkippedCase{"RateZero", 1, 2, 16, 0, "Sound skipped: its sample rate is 0. The movie will have no sound",
                    false}),
    label_of<SkippedCase>);

// The stream claims more samples than it stores: the read that finds no data ends the
// run with the AVIStreamRead error line. No WAV file is left; the finished video is
// kept at the video-only path (at the RoQ path with -nomux, where it was already in
// place before the sound step).
TEST(Sound, StreamShorterThanItsLengthEndsTheRun) {
    for (const bool no_mux : {false, true}) {
        TempDir dir;
        AviLayout layout = sound_layout();
        // Claims 5000 sample frames where 3000 are stored. The console gives the claimed number,
        // because it is printed before the read that finds no data.
        layout.sound_length_override = 5000;
        ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
        std::vector<std::string> args;
        if (no_mux) args.push_back("-nomux");
        args.push_back("clip.avi");
        const RunResult run = run_cinequant(dir.dir(), args);
        EXPECT_EQ(run.status, 1);
        const std::string before =
            console_opening("clip.avi", 32, 32) + std::string(76, '*') + kVideoDone + "5000 audio samples\n";
        ASSERT_EQ(run.out.compare(0, before.size(), before), 0) << run.out;
        // A search from the end limited to position 0 tests for a prefix. The code number after it
        // is left open.
        EXPECT_EQ(run.out.substr(before.size()).rfind("Error: AVIStreamRead failed.  Code ", 0), 0u) << run.out;
        EXPECT_EQ(run.out.find(kFinished), std::string::npos) << "a failed sound copy ends the run at its error line";
        const std::string video_name = no_mux ? "clip.RoQ" : "clip_video.RoQ";
        std::vector<std::string> names{"clip.avi", "clip.cbc", video_name};
        // The listing is compared in byte order, and the video's place in it depends on its name:
        // clip.RoQ comes before clip.avi, clip_video.RoQ after clip.cbc.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_dir(dir.dir()), names);
        const ReferenceResult video = video_reference(dir.path("clip.avi"), 32, 32);
        ASSERT_TRUE(video.ok);
        // The failure comes after the encoding, so the file kept must be the complete video and
        // not a partial one.
        EXPECT_EQ(read_file(dir.path(video_name)), video.roq);
    }
}

}  // namespace

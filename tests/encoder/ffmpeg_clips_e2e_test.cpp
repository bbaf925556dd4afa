// cinequant on clips written by ffmpeg: 24-bit clips encode to RoQ files whose every
// frame, decoded by ffmpeg, is the encoder's reconstruction; other pictures are
// refused with the program's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

template <class Case>
std::string label_of(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.label;
}

std::string video_source(uint32_t width, uint32_t height, uint32_t rate) {
    return "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=" + std::to_string(rate) + " ";
}

struct ClipCase {
    const char* label;
    uint32_t width;
    uint32_t height;
    uint32_t frames;
    uint32_t rate;
    bool sound;
    bool no_mux;
};

class Ffmpeg24BitClips : public ::testing::TestWithParam<ClipCase> {};

TEST_P(Ffmpeg24BitClips, EveryDecodedFrameIsTheReconstruction) {
    const ClipCase& c = GetParam();
    TempDir dir;
    const std::string clip = dir.path("clip.avi");
    std::string args = video_source(c.width, c.height, c.rate);
    if (c.sound) args += "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=1 -ac 2 -c:a pcm_s16le ";
    args += "-frames:v " + std::to_string(c.frames) + " -c:v rawvideo -pix_fmt bgr24 '" + clip + "'";
    ASSERT_TRUE(ffmpeg(args));

    // The reader sees the pictures ffmpeg itself decodes from the clip.
    std::vector<Bytes> source_by_reader;
    std::vector<Bytes> source_by_ffmpeg;
    ASSERT_TRUE(reader_frames(clip, &source_by_reader));
    ASSERT_TRUE(ffmpeg_decode_clip(clip, c.width, c.height, &source_by_ffmpeg));
    ASSERT_EQ(source_by_reader.size(), c.frames);
    EXPECT_TRUE(source_by_reader == source_by_ffmpeg);

    // Picture for picture: a clip at another rate than 30 is coded with -keepframes
    // here (its pacing is tested with the other inputs), which says at what speed
    // the movie will play.
    std::vector<std::string> run_args;
    if (c.no_mux) run_args.push_back("-nomux");
    if (c.rate != 30) run_args.push_back("-keepframes");
    run_args.push_back("clip.avi");
    const RunResult run = run_cinequant(dir.dir(), run_args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string opening = console_opening("clip.avi", c.width, c.height) + std::string(76, '*') + kVideoDone;
    if (c.rate != 30) {
        const std::string warning = "Warning: -keepframes codes every picture at 30 frames/s: the movie will play at " +
                                    std::to_string(3000 / c.rate) + "% of the clip's speed\n";
        opening.insert(opening.find("Initializing encoder"), warning);
    }
    EXPECT_EQ(run.out.compare(0, opening.size(), opening), 0) << run.out;
    if (!c.sound) {
        EXPECT_EQ(run.out, opening + kFinished);
    }

    ReferenceOptions options;
    options.key_budget = ratio_budget(600, c.width, c.height);
    options.motion_budget = ratio_budget(200, c.width, c.height);
    options.keep_reconstructions = true;
    options.keep_frames = c.rate != 30;
    const ReferenceResult expected = reference_encode(clip, options);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(expected.frames, c.frames);

    const Bytes roq = read_file(dir.path("clip.RoQ"));
    EXPECT_EQ(video_chunks_only(roq), expected.roq);
    const bool has_sound_chunks = video_chunks_only(roq).size() != roq.size();
    EXPECT_EQ(has_sound_chunks, c.sound && !c.no_mux);

    std::vector<Bytes> decoded;
    ASSERT_TRUE(ffmpeg_decode_video(dir.path("clip.RoQ"), c.width, c.height, &decoded));
    ASSERT_EQ(decoded.size(), c.frames);
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_TRUE(decoded[i] == expected.reconstructions[i]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Ffmpeg24BitClips,
    ::testing::Values(ClipCase{"NoSound", 64, 48, 10, 30, false, false},
                      ClipCase{"WithSound", 64, 48, 10, 30, true, false},
                      ClipCase{"WithSoundNoMux", 48, 32, 6, 30, true, true},
                      ClipCase{"At15FramesPerSecond", 48, 32, 6, 15, false, false},
                      ClipCase{"At25FramesPerSecond", 32, 32, 7, 25, false, false},
                      ClipCase{"Wide", 128, 16, 4, 30, false, false}),
    label_of<ClipCase>);

struct RefusedCase {
    const char* label;
    std::string codec;  // ffmpeg video encoding options
    std::string message;
};

// Pictures that are not uncompressed 24-bit RGB.
class FfmpegRefusedPictures : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FfmpegRefusedPictures, FirstFrameEndsTheRun) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(ffmpeg(video_source(32, 32, 30) + "-frames:v 3 " + c.codec + " '" + dir.path("clip.avi") + "'"));
    // Our AVI reader refuses such pictures with its classic lines.
    const RunResult run = run_cinequant(dir.dir(), {"-input", "avi", "clip.avi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console_opening("clip.avi", 32, 32) + c.message);
    EXPECT_EQ(run.err, "");
    // The run failed: it leaves no file of its own.
    EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{"clip.avi"});

    // Left to choose, the run reads them with libavformat instead.
    const RunResult decoded = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(decoded.status, 0) << decoded.out;
    EXPECT_EQ(decoded.out.rfind(kBanner + "Encoding clip: clip.avi\nVideo size: 32 x 32\n", 0), 0u) << decoded.out;
    std::vector<Bytes> frames;
    ASSERT_TRUE(ffmpeg_decode_video(dir.path("clip.RoQ"), 32, 32, &frames));
    EXPECT_EQ(frames.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, FfmpegRefusedPictures,
    ::testing::Values(
        RefusedCase{"Bgra32", "-c:v rawvideo -pix_fmt bgra", "\n\nOnly 24-bit input video is supported"},
        RefusedCase{"Rgb555", "-c:v rawvideo -pix_fmt rgb555le", "\n\nOnly 24-bit input video is supported"},
        RefusedCase{"Palette8", "-c:v rawvideo -pix_fmt pal8", "\n\nOnly 24-bit input video is supported"},
        RefusedCase{"Mjpeg", "-c:v mjpeg", "\n\nCompressed BMP streams are not supported"}),
    label_of<RefusedCase>);

}  // namespace

// Pictures fitted to the display: a 16:9 clip made into a 512x512 movie shown on a
// 4:3 screen, padded (letterboxed) or cropped, through every input module, decoded
// by ffmpeg and compared with ffmpeg's own padding and cropping of the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::Bytes;

constexpr uint32_t kSide = 512;
constexpr uint32_t kFrames = 3;
// Pictures compared with ffmpeg's: the first two (libavformat paces the mkv clip by
// its time stamps, so later frames may show a neighbouring picture).
constexpr uint32_t kCompared = 2;

// PSNR of rows [top, bottom) of two RGB pictures of kSide x kSide.
double psnr_rows(const Bytes& a, const Bytes& b, uint32_t top, uint32_t bottom) {
    double sse = 0;
    for (size_t i = size_t(top) * kSide * 3; i < size_t(bottom) * kSide * 3; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sse += d * d;
    }
    const double mse = sse / (double(bottom - top) * kSide * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The brightest byte of rows [top, bottom).
uint8_t brightest(const Bytes& rgb, uint32_t top, uint32_t bottom) {
    uint8_t most = 0;
    for (size_t i = size_t(top) * kSide * 3; i < size_t(bottom) * kSide * 3; ++i) most = std::max(most, rgb[i]);
    return most;
}

class FitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new e2e::TempDir("cq-fit");
        const std::string src = "-f lavfi -i testsrc2=size=640x360:rate=30 -frames:v " + std::to_string(kFrames);
        const std::string y4m = "'" + dir_->path("clip.y4m") + "'";
        ASSERT_TRUE(e2e::ffmpeg(src + " -pix_fmt yuv444p " + y4m));
        ASSERT_TRUE(e2e::ffmpeg("-i " + y4m + " -c:v rawvideo -pix_fmt bgr24 '" + dir_->path("clip.avi") + "'"));
        ASSERT_TRUE(e2e::ffmpeg("-i " + y4m + " -c:v ffv1 '" + dir_->path("clip.mkv") + "'"));
    }
    static void TearDownTestSuite() { delete dir_; }

    // The clip through ffmpeg's filter `vf`, as RGB pictures of kSide x kSide.
    static std::vector<Bytes> reference(const std::string& vf) {
        const std::string out = dir_->path("ref.avi");
        EXPECT_TRUE(e2e::ffmpeg("-i '" + dir_->path("clip.y4m") + "' -vf '" + vf + "' -c:v rawvideo -pix_fmt bgr24 '" +
                                out + "'"));
        std::vector<Bytes> frames;
        EXPECT_TRUE(e2e::ffmpeg_decode_clip(out, kSide, kSide, &frames));
        return frames;
    }

    static std::vector<Bytes> encode(const std::string& clip, const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-size", "512x512", "-o", "movie.RoQ", clip});
        const e2e::RunResult run = e2e::run_cinequant(dir_->dir(), args);
        EXPECT_EQ(run.status, 0) << run.out;
        std::vector<Bytes> frames;
        EXPECT_TRUE(e2e::ffmpeg_decode_video(dir_->path("movie.RoQ"), kSide, kSide, &frames));
        EXPECT_GE(frames.size(), kFrames);
        return frames;
    }

    static e2e::TempDir* dir_;
};

e2e::TempDir* FitTest::dir_ = nullptr;

const char* const kClips[] = {"clip.y4m", "clip.avi", "clip.mkv"};

// 16:9 on a 4:3 screen over 512x512: the picture covers 512x384, black bars of 64
// rows (8 whole blocks) above and below.
TEST_F(FitTest, PadLetterboxesOnWholeBlocksUndistorted) {
    const std::vector<Bytes> padded = reference("scale=512:384:flags=bicubic,pad=512:512:0:64:black");
    const std::vector<Bytes> stretched = reference("scale=512:512:flags=bicubic");
    ASSERT_EQ(padded.size(), kFrames);
    for (const char* clip : kClips) {
        SCOPED_TRACE(clip);
        const std::vector<Bytes> movie = encode(clip, {"-display", "4:3", "-fit", "pad"});
        for (uint32_t f = 0; f < movie.size() && f < kCompared; ++f) {
            EXPECT_LE(brightest(movie[f], 0, 64), 8) << "frame " << f;
            EXPECT_LE(brightest(movie[f], 448, 512), 8) << "frame " << f;
            EXPECT_GT(brightest(movie[f], 64, 72), 100) << "the picture starts at row 64";
            EXPECT_GT(brightest(movie[f], 440, 448), 100) << "the picture ends at row 448";
            const double fitted = psnr_rows(movie[f], padded[f], 64, 448);
            EXPECT_GE(fitted, 25.0) << "frame " << f;
            EXPECT_GE(fitted, psnr_rows(movie[f], stretched[f], 64, 448) + 4) << "frame " << f;
        }
    }
}

// Crop: the middle 480x360 of the 640x360 clip fills the frame.
TEST_F(FitTest, CropCutsTheSidesEvenly) {
    const std::vector<Bytes> cropped = reference("crop=480:360:80:0,scale=512:512:flags=bicubic");
    const std::vector<Bytes> stretched = reference("scale=512:512:flags=bicubic");
    ASSERT_EQ(cropped.size(), kFrames);
    for (const char* clip : kClips) {
        SCOPED_TRACE(clip);
        const std::vector<Bytes> movie = encode(clip, {"-display", "4:3", "-fit", "crop"});
        for (uint32_t f = 0; f < movie.size() && f < kCompared; ++f) {
            const double fitted = psnr_rows(movie[f], cropped[f], 0, kSide);
            EXPECT_GE(fitted, 25.0) << "frame " << f;
            EXPECT_GE(fitted, psnr_rows(movie[f], stretched[f], 0, kSide) + 4) << "frame " << f;
        }
    }
}

// Stretch is what the program did before the options: the same bytes, whatever the display.
TEST_F(FitTest, StretchKeepsTheBytes) {
    const e2e::RunResult plain = e2e::run_cinequant(dir_->dir(), {"-size", "512x512", "-o", "plain.RoQ", "clip.y4m"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"-fit", "stretch"}, {"-display", "4:3"}, {"-display", "16:9", "-fit", "stretch"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-size", "512x512", "-o", "other.RoQ", "clip.y4m"});
        const e2e::RunResult run = e2e::run_cinequant(dir_->dir(), args);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(e2e::read_file(dir_->path("other.RoQ")), e2e::read_file(dir_->path("plain.RoQ"))) << options[1];
    }
}

// Without -size a fitted movie keeps the clip's size, made a multiple of 16.
TEST_F(FitTest, WithoutSizeTheClipsSizeRoundedDown) {
    const e2e::RunResult run = e2e::run_cinequant(dir_->dir(), {"-display", "4:3", "-fit", "pad", "-o", "own.RoQ", "clip.y4m"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Fitting the pictures into 640 x 352 shown at 4:3 (-fit pad)"), std::string::npos) << run.out;
}

// -loop: the program checks the start of what it wrote, and says so.
TEST_F(FitTest, LoopSaysTheStartStandsAlone) {
    const e2e::RunResult run = e2e::run_cinequant(dir_->dir(), {"-loop", "-size", "64x64", "-o", "loop.RoQ", "clip.y4m"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Loops: its first two frames need nothing a player holds from its end"), std::string::npos);
    const e2e::RunResult plain = e2e::run_cinequant(dir_->dir(), {"-size", "64x64", "-o", "plain64.RoQ", "clip.y4m"});
    EXPECT_EQ(e2e::read_file(dir_->path("loop.RoQ")), e2e::read_file(dir_->path("plain64.RoQ")));
}

}  // namespace

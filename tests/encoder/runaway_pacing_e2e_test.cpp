// Pacing that would turn a few pictures into a great many frames is refused before
// any work, with a message that says what was found and how to code the clip anyway;
// a clip whose pictures start after its sound is paced from its first picture. One
// row per case: status, message, and the files left (a refused run leaves none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

struct PacingCase {
    const char* label;
    std::string make;                 // ffmpeg arguments writing the clip (empty: a 4-picture AVI clip.avi)
    std::string clip;
    std::vector<std::string> args;
    int status;
    std::string message;              // a line the run prints (its start); empty: none looked for
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.label; }

class RunawayPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(RunawayPacing, RefusedBeforeAnyWork) {
    const PacingCase& c = GetParam();
    TempDir dir;
    if (c.make.empty()) {
        AviLayout layout;
        layout.frames = 4;
        ASSERT_TRUE(write_file(dir.path(c.clip), make_avi(layout)));
    } else {
        ASSERT_TRUE(ffmpeg(c.make + " '" + dir.path(c.clip) + "'"));
        if (c.clip == "slow.y4m") {  // the stream's rate, one picture in 1000 seconds
            std::string text = testsupport::read_text(dir.path(c.clip));
            const size_t at = text.find(" F25:1");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 6, " F1:1000");
            ASSERT_TRUE(testsupport::write_text(dir.path(c.clip), text));
        }
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", "movie.RoQ"});
    args.push_back(c.clip);
    const RunResult run = run_cinequant(dir.dir(), args);
    EXPECT_EQ(run.status, c.status) << run.out;
    if (!c.message.empty()) {
        EXPECT_NE(run.out.find("\n" + c.message), std::string::npos) << run.out;
    }
    if (c.status != 0) {
        EXPECT_EQ(run.out.find("Starting video"), std::string::npos) << "refused only after work began:\n" << run.out;
        EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{c.clip});
    } else {
        EXPECT_TRUE(file_exists(dir.path("movie.RoQ")));
    }
}

const std::string kHow = "Give the clip's rate with -inrate";

INSTANTIATE_TEST_SUITE_P(
    Cinequant, RunawayPacing,
    ::testing::Values(
        PacingCase{"RateGivenUnderOne", "", "clip.avi", {"-inrate", "0.0001"}, 1,
                   "clip.avi: the rate given with -inrate, 0 frames/s, is under 1: players show 30 frames a second. " +
                       kHow + " (1 to 240), or code every picture once with -keepframes\n"},
        PacingCase{"RateGivenOver240", "", "clip.avi", {"-inrate", "241"}, 1,
                   "clip.avi: the rate given with -inrate, 241 frames/s, is over 240"},
        PacingCase{"FourPicturesAtFiveASecond", "", "clip.avi", {"-inrate", "5"}, 1,
                   "clip.avi: at 5 frames/s (the rate given with -inrate), its 4 pictures would become 24 frames, "
                   "more than 4 times as many. " + kHow + ", or code every picture once with -keepframes\n"},
        PacingCase{"FourPicturesAtFiveASecondKept", "", "clip.avi", {"-inrate", "5", "-keepframes"}, 0, ""},
        PacingCase{"Y4mOfOnePictureIn1000Seconds",
                   "-f lavfi -i testsrc=size=32x32:rate=25 -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe", "slow.y4m",
                   {}, 1, "slow.y4m: the clip's frame rate, 0.001 frames/s, is under 1"},
        PacingCase{"MkvWhosePicturesStartAfterItsSound",
                   "-f lavfi -i sine=d=2.138 -itsoffset 0.138 -f lavfi -i testsrc=size=32x32:rate=30:d=2 -map 0:a "
                   "-map 1:v -c:v mpeg4 -c:a aac",
                   "late.mkv", {}, 0, ""}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

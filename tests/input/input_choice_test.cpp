// The choice of module, option names, rate limits, and calls out of their phase.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input/input.h"
#include "tests/input/input_test_support.h"

namespace {

struct ChoiceCase {
    const char* label;
    const char* path;
    // A std::string with its own length, because some heads contain zero bytes that would end a C
    // string early.
    std::string head;  // the first bytes of the input
    InputKind kind;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so failures show
// the label instead of a dump of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, PicksTheModuleFromSignatureThenName) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(input_choose_kind(c.path, reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.kind);
}

// The explicit 12 keeps the zero bytes, four each for RIFF, the size and the form type. The
// literal is split before "AVI " because a hex escape takes every hex digit that follows, and
// \x00A would swallow the A.
const std::string kRiffAvi = std::string("RIFF\x10\x00\x00\x00" "AVI ", 12);
const std::string kRiffWave = std::string("RIFF\x10\x00\x00\x00" "WAVE", 12);

INSTANTIATE_TEST_SUITE_P(
    Inputs, Choice,
    ::testing::Values(ChoiceCase{"Y4mFile", "clip.y4m", "YUV4MPEG2 W", InputKind::y4m},
                      ChoiceCase{"Y4mNamedAvi", "clip.avi", "YUV4MPEG2 W", InputKind::y4m},
                      ChoiceCase{"Y4mOnStandardInput", "-", "YUV4MPEG2 W", InputKind::y4m},
                      ChoiceCase{"SignatureWithoutSpace", "clip.y4m", "YUV4MPEG2W", InputKind::lavf},
                      ChoiceCase{"RiffAvi", "clip.mov", kRiffAvi, InputKind::avi},
                      ChoiceCase{"RiffAviOnStandardInput", "-", kRiffAvi, InputKind::lavf},
                      ChoiceCase{"RiffWaveNamedAvi", "clip.avi", kRiffWave, InputKind::avi},
                      ChoiceCase{"RiffWave", "clip.wav", kRiffWave, InputKind::lavf},
                      ChoiceCase{"TextNamedAvi", "clip.avi", "this is text", InputKind::avi},
                      ChoiceCase{"EmptyNamedUpperCaseAvi", "CLIP.AVI", "", InputKind::avi},
                      ChoiceCase{"MissingNamedAvi", "dir/missing.Avi", "", InputKind::avi},
                      ChoiceCase{"Mp4", "clip.mp4", std::string("\0\0\0\x20" "ftypisom", 12), InputKind::lavf},
                      ChoiceCase{"Pattern", "shots/%04d.png", "", InputKind::lavf},
                      ChoiceCase{"MissingMkv", "missing.mkv", "", InputKind::lavf},
                      ChoiceCase{"JustAvi", "avi", "", InputKind::lavf},
                      ChoiceCase{"PipeOfText", "-", "hello", InputKind::lavf}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(KindNames, RoundTripAndRefuseOthers) {
    for (InputKind k : {InputKind::automatic, InputKind::avi, InputKind::y4m, InputKind::lavf}) {
        InputKind back = InputKind::automatic;
        ASSERT_TRUE(input_kind_from_name(input_kind_name(k), &back)) << input_kind_name(k);
        EXPECT_EQ(back, k);
    }
    // Starts at a value other than automatic, so the last check can tell that three refused names
    // left the output untouched. Matching is case-sensitive here, unlike the file extension, and a
    // known name with an extra letter is refused.
    InputKind k = InputKind::y4m;
    EXPECT_FALSE(input_kind_from_name("AVI", &k));
    EXPECT_FALSE(input_kind_from_name("", &k));
    EXPECT_FALSE(input_kind_from_name("lavfx", &k));
    EXPECT_EQ(k, InputKind::y4m);
}

TEST(RatePlausible, OneThousandthToOneThousand) {
    // Both limits are inclusive, so 1000/1 and 1/1000 pass while 1001/1 and 1/1001 fail. A zero on
    // either side is refused. The rows with 4294967295 show that the quotient counts, not the size
    // of the terms: that number over itself is a rate of 1 and passes.
    struct Case {
        uint64_t num, den;
        bool ok;
    } cases[] = {
        {30, 1, true},       {30000, 1001, true},  {1000, 1, true},         {1001, 1, false},
        {1, 1000, true},     {1, 1001, false},     {0, 1, false},           {30, 0, false},
        {0, 0, false},       {4294967295u, 1, false}, {4294967295u, 4294967295u, true},
        {1, 4294967295u, false},
    };
    for (const Case& c : cases) EXPECT_EQ(input_rate_plausible(c.num, c.den), c.ok) << c.num << "/" << c.den;
}

// The accepted order is open, start, read, stop, release. Each refused call is followed by the
// proper one on the same clip, which shows that a refusal leaves the clip usable.
TEST(Phases, CallsOutOfOrderAreRefusedWithoutHarm) {
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("c.y4m");
    // A single 4x2 picture, so that the second successful call to read already meets the end.
    avitest::write_file(path, inputtest::y4m_stream("W4 H2 F30:1 C444", {inputtest::make_planes(4, 2, 0, 0, false, 1)}));
    InputClip* raw = nullptr;
    InputInfo info;
    ASSERT_FALSE(input_open(path, {}, &raw, &info).failed());
    InputClipPtr clip(raw);
    // Four bytes for each of the 4x2 pixels, 32 in all, which is exactly one picture.
    std::vector<uint8_t> rgba(4 * 2 * 4);
    int64_t pts = 0;
    InputError e;
    // Pictures before the video is started, a release before the stop.
    EXPECT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e), InputRead::error);
    EXPECT_EQ(e.kind, InputErrorKind::call_order);
    EXPECT_EQ(input_stop_video(clip.get()).kind, InputErrorKind::call_order);
    ASSERT_FALSE(input_start_video(clip.get()).failed());
    // A second start is refused while the video is running, and so is a release before the stop.
    EXPECT_EQ(input_start_video(clip.get()).kind, InputErrorKind::call_order);
    EXPECT_EQ(input_release_video(clip.get()).kind, InputErrorKind::call_order);
    // A buffer smaller than a picture.
    EXPECT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size() - 1, &pts, &e), InputRead::error);
    EXPECT_EQ(e.kind, InputErrorKind::call_order);
    // The only picture still arrives, so neither the early read nor the one with 31 bytes of room
    // consumed it.
    ASSERT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e), InputRead::picture);
    // The end is sticky: asking again gives the end once more, not an error.
    EXPECT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e), InputRead::end);
    EXPECT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e), InputRead::end);
    EXPECT_FALSE(input_stop_video(clip.get()).failed());
    EXPECT_FALSE(input_release_video(clip.get()).failed());
    // Null clips.
    EXPECT_EQ(input_start_video(nullptr).kind, InputErrorKind::call_order);
    InputSoundRoute route = InputSoundRoute::stored;
    InputStoredSound stored;
    std::string why;
    EXPECT_EQ(input_sound_route(nullptr, &route, &stored, &why).kind, InputErrorKind::call_order);
    EXPECT_EQ(input_copy_stored_sound(nullptr, nullptr, [](void*, const uint8_t*, size_t) { return true; }).kind,
              InputErrorKind::call_order);
    // Nothing to compare here; closing a null clip just has to return.
    input_close(nullptr);
}

// Scaling needs libswscale: refused up front without it, and to absurd sizes with it.
TEST(Scaling, RefusedWhereItCannotBeDone) {
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("c.y4m");
    avitest::write_file(path, inputtest::y4m_stream("W4 H2 C444", {inputtest::make_planes(4, 2, 0, 0, false, 1)}));
    InputOptions options;
    options.scale_width = 16;
    options.scale_height = 16;
    const inputtest::Clip c = inputtest::read_clip(path, options);
    // Which half of the test runs depends on the build. Without libavformat the open itself must
    // fail and name the missing library.
    if (!input_lavf_available()) {
        EXPECT_EQ(c.open_error.kind, InputErrorKind::unsupported);
        EXPECT_NE(c.open_error.message.find("libswscale"), std::string::npos) << c.open_error.message;
        return;
    }
    EXPECT_TRUE(c.opened()) << c.open_error.message;
    // The height stays at 16, so the width alone is enough to have the size refused.
    options.scale_width = 100000;
    const inputtest::Clip huge = inputtest::read_clip(path, options);
    EXPECT_EQ(huge.open_error.kind, InputErrorKind::unsupported);
    EXPECT_NE(huge.open_error.message.find(path), std::string::npos) << huge.open_error.message;
}

// Builds without libavformat read AVI and Y4M, and refuse anything else clearly.
TEST(WithoutLavf, OtherClipsAreRefusedNamingTheFile) {
    // The reverse of the usual guard: this test only has meaning in builds that lack the library.
    if (input_lavf_available()) GTEST_SKIP() << "built with libavformat";
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("clip.mp4");
    // Just the first 12 bytes of an MP4, enough to be neither Y4M nor AVI by signature or name.
    avitest::write_file(path, avitest::Bytes{0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'});
    const inputtest::Clip c = inputtest::read_clip(path);
    EXPECT_EQ(c.open_error.kind, InputErrorKind::unrecognised);
    // Checks that the message begins with the path, a colon and a space; the 2 counts those last
    // two characters.
    EXPECT_EQ(c.open_error.message.compare(0, path.size() + 2, path + ": "), 0) << c.open_error.message;
    // ...and say how to read it all the same: piped from ffmpeg as Y4M.
    EXPECT_NE(c.open_error.message.find("ffmpeg -i CLIP -f yuv4mpegpipe - | cinequant -o movie.RoQ -"),
              std::string::npos)
        << c.open_error.message;
    // A file that does not exist must be reported as such, not as an unrecognised format, even
    // though its name would also lead to lavf.
    const inputtest::Clip missing = inputtest::read_clip(dir.path("missing.mkv"));
    EXPECT_EQ(missing.open_error.kind, InputErrorKind::cannot_open);
    // Y4M still reads.
    const std::string y4m = dir.path("c.y4m");
    avitest::write_file(y4m, inputtest::y4m_stream("W4 H2 C444", {inputtest::make_planes(4, 2, 0, 0, false, 1)}));
    const inputtest::Clip ok = inputtest::read_clip(y4m);
    EXPECT_TRUE(ok.opened()) << ok.open_error.message;
    EXPECT_EQ(ok.pictures.size(), 1u);
}

}  // namespace

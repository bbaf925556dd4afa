// The Y4M module: streams built from known planes, from files and through a real
// pipe on standard input, give the pictures the conversion defines; ffmpeg's
// streams give their rate and times; damaged and absurd streams give a clear error
// naming the input, never a crash or a read past the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/input/input_test_support.h"

using namespace inputtest;

namespace {

// The stream is described twice: header is what the module parses, while the numbers build the
// planes and the expected results. They must agree, or the planes have the wrong length for the
// header.
struct GoodCase {
    const char* label;
    std::string header;      // after "YUV4MPEG2 "
    // Shifts are the halvings of the colour planes: 1,1 for 4:2:0, 1,0 for 4:2:2 and 0,0 for
    // 4:4:4. Odd sizes round up, so 17x9 with 1,1 has colour planes of (17 + 1) >> 1 = 9 by (9 +
    // 1) >> 1 = 5.
    uint32_t w, h, shift_x, shift_y;
    bool mono;
    YuvRange range;
    // Has to begin with its own space, as it is joined straight onto the word.
    std::string frame_tags;  // after "FRAME"
    bool pipe;
    // As the module should report it, in lowest terms: F50:2 must come out as 25/1. Zeros stand
    // for no rate.
    InputRatio rate;
    uint32_t pictures;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.label; }

class GoodStream : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodStream, PicturesFollowTheConversionAndTimesCountPictures) {
    const GoodCase& c = GetParam();
    std::vector<Planes> planes;
    // The seed changes with k, giving 16, 23 and 30 for a width of 16, so a picture repeated or
    // out of order does not match.
    for (uint32_t k = 0; k < c.pictures; ++k) planes.push_back(make_planes(c.w, c.h, c.shift_x, c.shift_y, c.mono, 7 * k + c.w));
    const Bytes stream = y4m_stream(c.header, planes, c.frame_tags);

    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Clip clip;
    if (c.pipe) {
        StdinFeed feed(stream);
        // No kind is given, so this also tests that the stream is recognised from its content,
        // here on a pipe that cannot be rewound.
        clip = read_clip("-");
    } else {
        const std::string path = dir.path("clip.y4m");
        avitest::write_file(path, stream);
        clip = read_clip(path);
    }
    ASSERT_TRUE(clip.opened()) << clip.open_error.message;
    EXPECT_EQ(clip.info.kind, InputKind::y4m);
    EXPECT_EQ(clip.info.width, c.w);
    EXPECT_EQ(clip.info.height, c.h);
    EXPECT_EQ(clip.info.rate.num, c.rate.num);
    EXPECT_EQ(clip.info.rate.den, c.rate.den);
    // The time base is the rate upside down, so that pts can simply count: at 30000/1001, picture
    // k starts at k * 1001 / 30000 s. With no rate both stay 0/0.
    EXPECT_EQ(clip.info.time_base.num, c.rate.den);
    EXPECT_EQ(clip.info.time_base.den, c.rate.num);
    // Known only for a file of bare FRAME headers.
    EXPECT_EQ(clip.info.frame_count, !c.pipe && c.frame_tags.empty() ? c.pictures : 0u);
    EXPECT_FALSE(clip.info.has_sound);
    // With zero pictures the loop below does not run, and this check is what shows that a header
    // alone is a valid, empty clip.
    EXPECT_EQ(clip.last, InputRead::end) << clip.error.message;
    ASSERT_EQ(clip.pictures.size(), c.pictures);
    for (uint32_t k = 0; k < c.pictures; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(clip.pts[k], int64_t(k));
        // Compares whole buffers, so the fourth bytes count too and must be 0, the default of
        // expected_rgba.
        EXPECT_EQ(clip.pictures[k], expected_rgba(planes[k], c.range));
    }
}

// Some rows hold rules of the parser: F0:0 means an unknown rate and is not an error, a missing
// XCOLORRANGE means limited range, and unknown tags or doubled spaces are skipped over.
INSTANTIATE_TEST_SUITE_P(
    Streams, GoodStream,
    ::testing::Values(
        GoodCase{"Default420File", "W16 H8 F30:1", 16, 8, 1, 1, false, YuvRange::limited, "", false, {30, 1}, 3},
        GoodCase{"C420jpegPipe", "W16 H8 F30000:1001 Ip A1:1 C420jpeg", 16, 8, 1, 1, false, YuvRange::limited, "", true, {30000, 1001}, 3},
        GoodCase{"C420paldv", "W16 H8 F25:1 C420paldv", 16, 8, 1, 1, false, YuvRange::limited, "", false, {25, 1}, 2},
        GoodCase{"C420mpeg2", "W16 H8 F24000:1001 C420mpeg2", 16, 8, 1, 1, false, YuvRange::limited, "", true, {24000, 1001}, 2},
        GoodCase{"C420OddSize", "W17 H9 F15:1 C420", 17, 9, 1, 1, false, YuvRange::limited, "", true, {15, 1}, 2},
        GoodCase{"C422", "W6 H4 F60:1 C422", 6, 4, 1, 0, false, YuvRange::limited, "", false, {60, 1}, 2},
        GoodCase{"C444Full", "W5 H3 F50:2 C444 XCOLORRANGE=FULL", 5, 3, 0, 0, false, YuvRange::full, "", true, {25, 1}, 2},
        GoodCase{"C444Limited", "W5 H3 F30:1 C444 XCOLORRANGE=LIMITED", 5, 3, 0, 0, false, YuvRange::limited, "", false, {30, 1}, 1},
        GoodCase{"MonoFull", "W8 H2 F30:1 Cmono XCOLORRANGE=FULL XYSCSS=MONO", 8, 2, 0, 0, true, YuvRange::full, "", true, {30, 1}, 2},
        GoodCase{"NoRateGiven", "W4 H2 C444", 4, 2, 0, 0, false, YuvRange::limited, "", false, {0, 0}, 2},
        GoodCase{"ZeroRate", "W4 H2 F0:0 C444", 4, 2, 0, 0, false, YuvRange::limited, "", true, {0, 0}, 2},
        GoodCase{"FrameHeadersWithTags", "W16 H8 F30:1", 16, 8, 1, 1, false, YuvRange::limited, " Ip XFOO=1", false, {30, 1}, 3},
        GoodCase{"UnknownTagsAndSpaces", "W4  H2 Zsomething C444  F30:1", 4, 2, 0, 0, false, YuvRange::limited, "", false, {30, 1}, 1},
        GoodCase{"NoPictures", "W16 H8 F30:1", 16, 8, 1, 1, false, YuvRange::limited, "", true, {30, 1}, 0}),
    [](const auto& p) { return std::string(p.param.label); });

// ffmpeg's streams through a pipe, at the rates clips come at: the rate from the F
// tag, pts k in a time base of den/num, the same pictures as from a file.
class FfmpegRates : public ::testing::TestWithParam<const char*> {};

// The pipe is checked against the rate text, then the same stream is read as a file and must give
// the same pictures. The streams of the other tests are built in memory, so only this one needs
// ffmpeg.
TEST_P(FfmpegRates, RateAndTimesFromThePipe) {
    if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not on PATH";
    const std::string rate = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("clip.y4m");
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc=size=48x32:rate=" + rate + " -frames:v 7 -pix_fmt yuv420p " + path));
    const Bytes stream = avitest::read_file(path);
    Clip piped;
    {
        StdinFeed feed(stream);
        piped = read_clip("-");
    }
    ASSERT_TRUE(piped.opened()) << piped.open_error.message;
    const size_t slash = rate.find('/');
    const uint32_t num = uint32_t(std::stoul(rate.substr(0, slash)));
    const uint32_t den = slash == std::string::npos ? 1u : uint32_t(std::stoul(rate.substr(slash + 1)));
    EXPECT_EQ(piped.info.rate.num, num);
    EXPECT_EQ(piped.info.rate.den, den);
    EXPECT_EQ(piped.info.time_base.num, den);
    EXPECT_EQ(piped.info.time_base.den, num);
    // A pipe's length cannot be known ahead, so the count stays 0 here, while the file below must
    // give 7.
    EXPECT_EQ(piped.info.frame_count, 0u);
    ASSERT_EQ(piped.pictures.size(), 7u);
    for (int64_t k = 0; k < 7; ++k) EXPECT_EQ(piped.pts[size_t(k)], k);

    const Clip file = read_clip(path);
    ASSERT_TRUE(file.opened()) << file.open_error.message;
    EXPECT_EQ(file.info.frame_count, 7u);
    EXPECT_EQ(file.pictures, piped.pictures);
}

INSTANTIATE_TEST_SUITE_P(Rates, FfmpegRates, ::testing::Values("15", "24000/1001", "25", "30000/1001", "30", "60"),
                         [](const auto& p) {
                             std::string s = p.param;
                             // Slashes are not allowed in GoogleTest names: 24000/1001 becomes
                             // R24000_1001.
                             for (char& ch : s)
                                 if (ch == '/') ch = '_';
                             return "R" + s;
                         });

// Here the bytes are kept in the row itself, so all the streams are built while the suite is
// registered, before any test runs.
struct BadCase {
    const char* label;
    Bytes stream;
    bool pipe;
    InputErrorKind kind;
    bool at_open;       // the error comes from input_open, else from a read
    // Used twice: as the number of pictures delivered and as the picture number the error must
    // carry. Not looked at when the open itself fails.
    uint32_t pictures;  // read before the error
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class BadStream : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadStream, ClearErrorNamingTheInput) {
    const BadCase& c = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    InputOptions options;
    // Forced, so that bytes which are not Y4M at all still reach this module and get its own
    // error, bad_header, and not the answer of the automatic choice.
    options.kind = InputKind::y4m;
    Clip clip;
    std::string name;
    if (c.pipe) {
        // The writer closes the pipe after the last byte, and that is how the module meets the
        // early end.
        StdinFeed feed(c.stream);
        clip = read_clip("-", options);
        name = "standard input";
    } else {
        name = dir.path("bad.y4m");
        avitest::write_file(name, c.stream);
        clip = read_clip(name, options);
    }
    const InputError& e = c.at_open ? clip.open_error : clip.error;
    EXPECT_EQ(clip.opened(), !c.at_open) << clip.open_error.message;
    EXPECT_EQ(e.kind, c.kind) << e.message;
    EXPECT_EQ(e.message.compare(0, name.size() + 2, name + ": "), 0) << e.message;
    if (!c.at_open) {
        EXPECT_EQ(clip.last, InputRead::error);
        EXPECT_EQ(clip.pictures.size(), c.pictures);
        // Pictures are numbered from 0, so the number of the failing one equals the count of good
        // ones before it: damage in the second picture gives 1.
        EXPECT_EQ(e.picture, c.pictures);
    }
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The offsets below fit the default header and this 16x8 4:2:0 size only; with another header,
// kHeader no longer points at the first FRAME.
Bytes good_two(const std::string& header = "W16 H8 F30:1") {
    return y4m_stream(header, {make_planes(16, 8, 1, 1, false, 1), make_planes(16, 8, 1, 1, false, 2)});
}

// Works on its own copy. The length must not exceed that of the stream, since resize would then
// add zeros instead of cutting.
Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// 10 bytes for the magic word and its space, 12 for the tags and 1 for the newline.
constexpr size_t kHeader = 23;  // "YUV4MPEG2 W16 H8 F30:1\n"
// 6 bytes of "FRAME\n", 128 of luma and two colour planes of 32 make 198, so the whole good_two
// stream is 23 + 2 * 198 = 419 bytes.
constexpr size_t kPicture = 6 + 16 * 8 * 3 / 2;

// The cuts fall inside a part on purpose, because a stream that stops right after a whole picture
// ends normally. 23 + 198 + 6 + 100 = 327 leaves 100 of the second picture's 192 data bytes, and
// 23 + 5 = 28 leaves "FRAME" without its newline. The twenty-digit width is beyond 64 bits, so it
// must be caught as too large and not wrap to a small number.
INSTANTIATE_TEST_SUITE_P(
    Streams, BadStream,
    ::testing::Values(
        BadCase{"Empty", {}, true, InputErrorKind::bad_header, true, 0},
        BadCase{"NotY4m", text("RIFF....AVI LIST\n"), false, InputErrorKind::bad_header, true, 0},
        BadCase{"HeaderWithoutNewline", text("YUV4MPEG2 W16 H8"), true, InputErrorKind::truncated, true, 0},
        BadCase{"HugeWidth", text("YUV4MPEG2 W100000 H8 F30:1\n"), true, InputErrorKind::bad_header, true, 0},
        BadCase{"HugeWidthDigits", text("YUV4MPEG2 W99999999999999999999 H8\n"), false, InputErrorKind::bad_header, true, 0},
        BadCase{"AreaTooLarge", text("YUV4MPEG2 W16384 H16384\n"), true, InputErrorKind::bad_header, true, 0},
        BadCase{"ZeroWidth", text("YUV4MPEG2 W0 H8\n"), false, InputErrorKind::bad_header, true, 0},
        BadCase{"NegativeHeight", text("YUV4MPEG2 W16 H-8\n"), false, InputErrorKind::bad_header, true, 0},
        BadCase{"NoHeight", text("YUV4MPEG2 W16 F30:1\n"), true, InputErrorKind::bad_header, true, 0},
        BadCase{"RateWithZeroDenominator", text("YUV4MPEG2 W16 H8 F30:0\n"), true, InputErrorKind::bad_rate, true, 0},
        BadCase{"RateHugeNumerator", text("YUV4MPEG2 W16 H8 F999999999:1\n"), false, InputErrorKind::bad_rate, true, 0},
        BadCase{"RateTiny", text("YUV4MPEG2 W16 H8 F1:999999\n"), false, InputErrorKind::bad_rate, true, 0},
        BadCase{"RateNotARatio", text("YUV4MPEG2 W16 H8 F30\n"), true, InputErrorKind::bad_header, true, 0},
        BadCase{"Layout411", text("YUV4MPEG2 W16 H8 C411\n"), true, InputErrorKind::unsupported, true, 0},
        BadCase{"TenBit", text("YUV4MPEG2 W16 H8 C420p10\n"), false, InputErrorKind::unsupported, true, 0},
        BadCase{"EndlessHeader", text("YUV4MPEG2 W16 H8 X" + std::string(5000, 'x') + "\n"), true,
                InputErrorKind::bad_header, true, 0},
        // Pipes and files that end inside a picture, its header, or its FRAME line.
        BadCase{"PipeEndsInsideSecondPicture", cut(good_two(), kHeader + kPicture + 6 + 100), true,
                InputErrorKind::truncated, false, 1},
        BadCase{"FileEndsInsideFirstPicture", cut(good_two(), kHeader + 6 + 1), false, InputErrorKind::truncated, false, 0},
        BadCase{"PipeEndsInsideFrameWord", cut(good_two(), kHeader + kPicture + 3), true, InputErrorKind::truncated,
                false, 1},
        BadCase{"PipeEndsInsideFrameLine", cut(good_two(), kHeader + 5), true, InputErrorKind::truncated, false, 0},
        BadCase{"SecondPictureNotFrame",
                [] {
                    Bytes b = good_two();
                    // Offset 4 is the last letter of the second FRAME, so the word becomes
                    // "FRAMX". The length is unchanged and the first picture is whole, so one
                    // picture is read before the error.
                    b[kHeader + kPicture + 4] = 'X';
                    return b;
                }(),
                false, InputErrorKind::bad_header, false, 1}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

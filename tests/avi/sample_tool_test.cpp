// cq-make-sample-avi: the clip it writes is read the same by ffmpeg and by our
// reader, holds the sound it announces, moves from frame to frame, and comes out
// byte for byte the same on every run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/avi/avi_reader.h"
#include "tests/avi/avi_test_support.h"

using namespace avitest;

namespace {

const std::string kTool = testsupport::sample_tool_path();

// The arguments go into the shell line unquoted, so a path holding spaces or shell characters
// would break apart. The tool's output is dropped; the tests judge it by the returned status
// alone.
int run_tool(const std::string& args) { return testsupport::run_shell(kTool + " " + args + " >/dev/null 2>&1"); }

struct ToolCase {
    const char* name;
    uint32_t width, height, frames, rate, channels, bits;
    bool sound;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class SampleTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(SampleTool, ClipReadsTheSameInFfmpegAndInOurReader) {
    const ToolCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("sample.avi");
    std::string args = clip + " --width " + std::to_string(c.width) + " --height " + std::to_string(c.height) +
                       " --frames " + std::to_string(c.frames) + " --rate " + std::to_string(c.rate) +
                       " --channels " + std::to_string(c.channels) + " --bits " + std::to_string(c.bits);
    if (!c.sound) args += " --no-sound";
    ASSERT_EQ(run_tool(args), 0);

    // Same options, same bytes.
    const std::string again = dir.path("again.avi");
    // args starts with the clip's path, so cutting off clip.size() characters leaves just the
    // options, with their leading space, to follow the new name.
    ASSERT_EQ(run_tool(again + args.substr(clip.size())), 0);
    const Bytes bytes = read_file(clip);
    EXPECT_EQ(bytes, read_file(again));

    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, clip.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(file.f, &info), kAviOk);
    EXPECT_EQ(info.dwWidth, c.width);
    EXPECT_EQ(info.dwHeight, c.height);
    EXPECT_EQ(info.dwLength, c.frames);

    const std::string raw = dir.path("frames.raw");
    ASSERT_TRUE(ffmpeg("-i " + clip + " -f rawvideo -pix_fmt bgr24 " + raw));
    const Bytes decoded = read_file(raw);
    // ffmpeg writes bgr24 rows without padding, while the reader's rows are padded to a multiple
    // of 4. For width 50, row is 150 and stride 152; with height 30, picture is 4500.
    const size_t row = size_t(c.width) * 3, stride = (row + 3) & ~size_t(3), picture = row * c.height;
    ASSERT_EQ(decoded.size(), picture * c.frames);
    StreamHandle video;
    ASSERT_EQ(avi_stream_open_from_file(&video.s, clip.c_str(), kStreamTypeVideo, 0), kAviOk);
    FrameHandle frames;
    frames.g = avi_stream_get_frame_open(video.s);
    ASSERT_NE(frames.g, nullptr);
    for (uint32_t i = 0; i < c.frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        AviPicture p;
        ASSERT_EQ(avi_stream_get_picture(frames.g, int32_t(i), &p), kAviOk);
        EXPECT_EQ(p.header.biBitCount, 24);
        EXPECT_EQ(p.header.biCompression, kBiRgb);
        ASSERT_FALSE(p.top_down);
        ASSERT_EQ(p.bytes, stride * c.height);
        // ffmpeg's rows run top-down and the stored ones bottom-up: with 30 rows of stride 152, y
        // = 0 is compared with the row at 29 * 152 = 4408. Only row bytes are compared, so the
        // padding may hold anything.
        for (uint32_t y = 0; y < c.height; ++y)
            ASSERT_EQ(0, std::memcmp(p.data + size_t(c.height - 1 - y) * stride, decoded.data() + i * picture + y * row, row));
        if (i > 0) {  // the picture moves
            EXPECT_NE(0, std::memcmp(decoded.data() + i * picture, decoded.data() + (i - 1) * picture, picture));
        }
    }

    StreamHandle sound;
    // The result is kept, not asserted at once, because it depends on the case: a clip made with
    // --no-sound must give kAviErrUnsupported.
    const uint32_t open_sound = avi_stream_open_from_file(&sound.s, clip.c_str(), kStreamTypeAudio, 0);
    if (!c.sound) {
        EXPECT_EQ(open_sound, kAviErrUnsupported);
        return;
    }
    ASSERT_EQ(open_sound, kAviOk);
    const uint32_t frame_bytes = c.channels * c.bits / 8;
    AviStreamInfo si;
    ASSERT_EQ(avi_stream_info(sound.s, &si), kAviOk);
    // Pictures run at 30 a second, so 12 frames at 22050 give 12 * 22050 / 30 = 8820 sample
    // frames. The product is taken in 64 bits so that it cannot wrap.
    EXPECT_EQ(si.dwLength, uint64_t(c.frames) * c.rate / 30);  // as long as the pictures
    const char* fmt = c.bits == 8 ? "u8" : "s16le";
    const std::string sound_raw = dir.path("sound.raw");
    ASSERT_TRUE(ffmpeg("-i " + clip + " -map 0:a -f " + fmt + " -c:a pcm_" + fmt + " " + sound_raw));
    const Bytes expected = read_file(sound_raw);
    EXPECT_EQ(expected.size(), size_t(si.dwLength) * frame_bytes);
    Bytes got;
    ASSERT_EQ(read_all_sound(sound.s, si.dwLength, frame_bytes, &got), kAviOk);
    EXPECT_EQ(got, expected);
    // A tone, not silence: the samples swing both ways around the middle.
    int lo = 0, hi = 0;
    // The step is a whole sample frame, so just the first channel is looked at; i + 1 must stay
    // inside because 16-bit samples take two bytes.
    for (size_t i = 0; i + 1 < got.size(); i += frame_bytes) {
        // 8-bit samples are unsigned around 128. 16-bit ones are signed and little-endian: bytes
        // 0x78 0xEC make 0xEC78, which is -5000.
        const int v = c.bits == 8 ? int(got[i]) - 128 : int(int16_t(got[i] | got[i + 1] << 8));
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_LT(lo, c.bits == 8 ? -20 : -5000);
    EXPECT_GT(hi, c.bits == 8 ? 20 : 5000);
}

// Width 50 is the one whose rows need padding, from 150 to 152 bytes; the other widths give
// multiples of 4.
const ToolCase kTools[] = {
    {"Stereo16", 64, 48, 12, 22050, 2, 16, true},
    {"Mono8OddWidth", 50, 30, 5, 22050, 1, 8, true},
    {"Stereo16At44100", 32, 16, 7, 44100, 2, 16, true},
    {"NoSound", 48, 32, 4, 22050, 2, 16, false},
};
INSTANTIATE_TEST_SUITE_P(Clips, SampleTool, ::testing::ValuesIn(kTools),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SampleToolUsage, BadArgumentsExitWithStatusOne) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.path("x.avi");
    // A missing output name, an option without its value, values that are zero, negative,
    // unsupported or not a number, an unknown option, and a folder that does not exist.
    const std::string cases[] = {"", "--width 64", out + " --width", out + " --width 0", out + " --width abc",
                                 out + " --bits 12", out + " --frames -3", out + " --bogus",
                                 dir.path("no/such/folder/x.avi")};
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run_tool(args), 1);
    }
    EXPECT_EQ(run_tool("/dev/full --frames 1 --width 16 --height 16"), 1);  // a full disk
    // Zero frames is a valid request, unlike the negative count above: the clip must still open
    // and report length 0.
    EXPECT_EQ(run_tool(out + " --frames 0 --width 16 --height 16"), 0);
    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, out.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(file.f, &info), kAviOk);
    EXPECT_EQ(info.dwLength, 0u);
}

}  // namespace

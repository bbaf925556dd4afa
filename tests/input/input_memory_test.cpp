// Memory stays flat in the clip's length: each module reads a long clip with the
// same peak memory as a short one, give or take a few MiB. Each read runs in a
// process of its own (cq-input-dump), which reports its peak resident memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/input/input_test_support.h"

using namespace inputtest;

namespace {

// The allowed growth of the peak from a short clip to a long one. The long clips
// hold more than ten times this much picture data.
constexpr long kSlackKib = 16 * 1024;

struct MemoryCase {
    const char* label;
    // Shell fragment that makes the clip at $CLIP with N pictures (or, with `pipe`,
    // writes the stream to standard output).
    std::string make;
    std::string dump_args;  // before the input name
    bool pipe;
    bool needs_lavf;
    int long_pictures;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.label; }

class FlatMemory : public ::testing::TestWithParam<MemoryCase> {};

// Runs the case with `pictures` pictures; returns the reader's peak in KiB (-1 on
// failure) and the number of pictures it read.
long peak_for(const MemoryCase& c, const avitest::TempDir& dir, int pictures, long* read) {
    std::string make = c.make;
    for (size_t at; (at = make.find("$N")) != std::string::npos;) make.replace(at, 2, std::to_string(pictures));
    int status = -1;
    std::string out;
    if (c.pipe) {
        const std::string cmd = make + " | " + std::string(CQ_BUILD_DIR) + "/tools/cq-input-dump " + c.dump_args + " -";
        status = testsupport::run_shell(cmd, &out);
    } else {
        const std::string clip = dir.path("clip-" + std::to_string(pictures));
        for (size_t at; (at = make.find("$CLIP")) != std::string::npos;) make.replace(at, 5, clip);
        if (std::system(make.c_str()) != 0) return -1;
        out = run_dump(c.dump_args + " " + clip, &status);
        std::remove(clip.c_str());
    }
    EXPECT_EQ(status, 0) << out;
    *read = dump_value(out, "pictures");
    return dump_value(out, "peak_kib");
}

TEST_P(FlatMemory, LongClipPeaksAsHighAsAShortOne) {
    const MemoryCase& c = GetParam();
    if (c.needs_lavf && !input_lavf_available()) GTEST_SKIP() << "built without libavformat";
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    long short_read = 0, long_read = 0;
    const long short_peak = peak_for(c, dir, 10, &short_read);
    const long long_peak = peak_for(c, dir, c.long_pictures, &long_read);
    ASSERT_GT(short_peak, 0);
    ASSERT_GT(long_peak, 0);
    EXPECT_EQ(short_read, 10);
    EXPECT_EQ(long_read, c.long_pictures);
    EXPECT_LT(long_peak - short_peak, kSlackKib) << "short " << short_peak << " KiB, long " << long_peak << " KiB";
}

const std::string kFfmpeg = "ffmpeg -nostdin -v error -y ";
const std::string kVga = "-f lavfi -i testsrc2=size=640x480:rate=30 ";
const std::string kTone = "-f lavfi -i sine=sample_rate=44100 ";
const std::string kFrames = "-frames:v $N ";

INSTANTIATE_TEST_SUITE_P(
    Modules, FlatMemory,
    ::testing::Values(
        // 400 pictures: 184 MB of 4:2:0 through the pipe.
        MemoryCase{"Y4mPipe", kFfmpeg + kVga + kFrames + "-pix_fmt yuv420p -f yuv4mpegpipe -", "-quiet", true, false, 400},
        // 160 pictures: 147 MB of uncompressed pictures, and their sound.
        MemoryCase{"AviFile",
                   kFfmpeg + kVga + kTone + kFrames + "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -f avi $CLIP",
                   "-input avi -quiet", false, false, 160},
        // 400 pictures (147 MB decoded) of MJPEG with PCM sound, through libavformat.
        MemoryCase{"LavfMjpegWithSound",
                   kFfmpeg + kVga + kTone + kFrames + "-c:v mjpeg -q:v 5 -c:a pcm_s16le -f avi $CLIP",
                   "-input lavf -quiet", false, true, 400},
        // H.264 through a pipe: the decoder's references, not the clip, set the peak.
        MemoryCase{"LavfH264Pipe", kFfmpeg + kVga + kFrames + "-c:v libx264 -preset ultrafast -f matroska -", "-quiet", true,
                   true, 400}),
    [](const auto& p) { return std::string(p.param.label); });

// A clip whose header claims hundreds of sound streams peaks as high as one with a
// single sound stream: only the streams that are used are opened and decoded.
TEST(FlatMemory, HundredsOfSoundStreamsPeakAsHighAsOne) {
    if (!input_lavf_available()) GTEST_SKIP() << "built without libavformat";
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    long peaks[2] = {0, 0};
    const int streams[2] = {1, 300};
    for (int i = 0; i < 2; ++i) {
        std::string maps;
        for (int k = 0; k < streams[i]; ++k) maps += "-map 1:a ";
        const std::string clip = dir.path("clip-" + std::to_string(streams[i]) + ".mkv");
        ASSERT_EQ(std::system((kFfmpeg + "-f lavfi -i testsrc=size=32x32:rate=30:d=1 " +
                               "-f lavfi -i sine=d=1:sample_rate=8000 -map 0:v " + maps +
                               "-c:v mpeg4 -c:a aac -b:a 8k " + clip)
                                  .c_str()),
                  0);
        int status = -1;
        const std::string out = run_dump("-quiet " + clip, &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(dump_value(out, "pictures"), 30);
        peaks[i] = dump_value(out, "peak_kib");
        ASSERT_GT(peaks[i], 0);
    }
    EXPECT_LT(peaks[1] - peaks[0], kSlackKib) << "1 stream " << peaks[0] << " KiB, 300 streams " << peaks[1] << " KiB";
}

}  // namespace

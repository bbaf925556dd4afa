// An OpenDML clip of more than 1 GiB written by ffmpeg: the frame count comes from
// the OpenDML header, and pictures and sound in the continuation part are found.
// The clip is made under /tmp during the test and removed afterwards, also when
// the test fails.
#include <gtest/gtest.h>

#include "platform/avi/avi_reader.h"
#include "tests/avi/avi_test_support.h"

using namespace avitest;

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kFrames = 400;  // 400 x 2764800 bytes: past 1 GiB

TEST(OpenDmlLarge, FrameCountPicturesAndSoundAcrossParts) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("large.avi");
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=30 -f lavfi -i "
                       "sine=frequency=330:sample_rate=22050:duration=14 -frames:v 400 "
                       "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 " + clip));

    // The file really is an OpenDML file: a second RIFF part follows the first.
    {
        std::ifstream in(clip, std::ios::binary | std::ios::ate);
        const uint64_t size = uint64_t(in.tellg());
        ASSERT_GT(size, uint64_t(1) << 30);
        Bytes head(12);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(head.data()), 12);
        const uint64_t second = 8 + uint64_t(get32(head, 4));
        in.seekg(std::streamoff(second));
        in.read(reinterpret_cast<char*>(head.data()), 12);
        ASSERT_TRUE(in.good());
        EXPECT_EQ(std::string(head.begin() + 8, head.end()), "AVIX");
    }

    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, clip.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(file.f, &info), kAviOk);
    EXPECT_EQ(info.dwWidth, kWidth);
    EXPECT_EQ(info.dwHeight, kHeight);
    EXPECT_EQ(info.dwLength, kFrames);  // the main header counts only the first part

    const std::string raw = dir.path("frames.raw");
    ASSERT_TRUE(ffmpeg("-i " + clip + " -vf \"select='eq(n\\,0)+eq(n\\,200)+eq(n\\,399)'\" -vsync 0 "
                       "-f rawvideo -pix_fmt bgr24 " + raw));
    const Bytes decoded = read_file(raw);
    const size_t row = kWidth * 3;
    const size_t picture = row * kHeight;
    ASSERT_EQ(decoded.size(), 3 * picture);

    StreamHandle video;
    ASSERT_EQ(avi_stream_open_from_file(&video.s, clip.c_str(), kStreamTypeVideo, 0), kAviOk);
    FrameHandle frames;
    frames.g = avi_stream_get_frame_open(video.s);
    ASSERT_NE(frames.g, nullptr);
    const int32_t positions[] = {0, 200, 399};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << positions[k]);
        AviPicture p;
        ASSERT_EQ(avi_stream_get_picture(frames.g, positions[k], &p), kAviOk);
        ASSERT_EQ(p.bytes, picture);
        // Stored rows run bottom up unless the format says top down (ffmpeg writes
        // either, by version).
        for (uint32_t y = 0; y < kHeight; ++y) {
            const size_t stored = p.top_down ? y : size_t(kHeight - 1 - y);
            ASSERT_EQ(0, std::memcmp(p.data + stored * row, decoded.data() + k * picture + y * row, row))
                << "row " << y;
        }
    }
    AviPicture p;
    EXPECT_EQ(avi_stream_get_picture(frames.g, int32_t(kFrames), &p), kAviErrNoData);

    const std::string sound_raw = dir.path("sound.raw");
    ASSERT_TRUE(ffmpeg("-i " + clip + " -map 0:a -f s16le -c:a pcm_s16le " + sound_raw));
    const Bytes expected = read_file(sound_raw);
    StreamHandle sound;
    ASSERT_EQ(avi_stream_open_from_file(&sound.s, clip.c_str(), kStreamTypeAudio, 0), kAviOk);
    AviStreamInfo si;
    ASSERT_EQ(avi_stream_info(sound.s, &si), kAviOk);
    EXPECT_EQ(si.dwLength, expected.size() / 4);
    Bytes got;
    ASSERT_EQ(read_all_sound(sound.s, si.dwLength, 4, &got), kAviOk);
    EXPECT_EQ(got, expected);
}

}  // namespace

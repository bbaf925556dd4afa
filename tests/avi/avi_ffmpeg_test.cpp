// Clips written by ffmpeg, a program other than our own, read by our reader: the
// pictures equal ffmpeg's own decode of the same frames, and the sound bytes equal
// what ffmpeg extracts from the clip.
#include <gtest/gtest.h>

#include "platform/avi/avi_reader.h"
#include "tests/avi/avi_test_support.h"

using namespace avitest;

namespace {

struct VideoCase {
    const char* name;
    const char* sound_input;  // extra ffmpeg input for a sound track, "" for none
    const char* encode;   // ffmpeg output options that make the clip
    uint32_t width, height, frames;
    uint16_t bits;        // biBitCount of the delivered pictures
    uint32_t compression;
    const char* decode;   // pixel format of ffmpeg's decode to compare with, "" for none
    size_t pixel_bytes;   // bytes per pixel of that decode
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class FfmpegVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(FfmpegVideo, PicturesEqualFfmpegsDecode) {
    const VideoCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("clip.avi");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=30 " + c.sound_input + " -frames:v " +
                       std::to_string(c.frames) + " " + c.encode + " " + clip));

    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, clip.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(file.f, &info), kAviOk);
    EXPECT_EQ(info.dwWidth, c.width);
    EXPECT_EQ(info.dwHeight, c.height);
    EXPECT_EQ(info.dwLength, c.frames);

    StreamHandle video;
    ASSERT_EQ(avi_file_get_stream(file.f, &video.s, kStreamTypeVideo, 0), kAviOk);
    AviStreamInfo si;
    ASSERT_EQ(avi_stream_info(video.s, &si), kAviOk);
    EXPECT_EQ(si.fccType, kStreamTypeVideo);
    EXPECT_EQ(si.dwLength, c.frames);
    FrameHandle frames;
    frames.g = avi_stream_get_frame_open(video.s);
    ASSERT_NE(frames.g, nullptr);

    Bytes decoded;
    const size_t row = size_t(c.width) * c.pixel_bytes;
    const size_t stride = (size_t(c.width) * c.bits + 31) / 32 * 4;
    if (*c.decode != '\0') {
        const std::string raw = dir.path("decoded.raw");
        ASSERT_TRUE(ffmpeg("-i " + clip + " -f rawvideo -pix_fmt " + c.decode + " " + raw));
        decoded = read_file(raw);
    }
    // ffmpeg appends a 1024-byte palette to every frame of an 8-bit decode.
    const size_t decoded_frame = row * c.height + (c.bits == 8 ? 1024 : 0);
    if (*c.decode != '\0') {
        ASSERT_EQ(decoded.size(), decoded_frame * c.frames);
    }

    Bytes compressed;
    for (uint32_t i = 0; i < c.frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        AviPicture p;
        ASSERT_EQ(avi_stream_get_picture(frames.g, int32_t(i), &p), kAviOk);
        const AviBitmapInfoHeader& h = p.header;
        EXPECT_EQ(h.biWidth, int32_t(c.width));
        EXPECT_EQ(h.biHeight, int32_t(c.height));
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, c.compression);
        ASSERT_EQ(p.bytes, size_t(h.biSizeImage));
        if (c.compression != kBiRgb) {
            EXPECT_EQ(p.stride, 0u);
            compressed.insert(compressed.end(), p.data, p.data + p.bytes);
            continue;
        }
        ASSERT_EQ(p.stride, stride);
        ASSERT_EQ(h.biSizeImage, stride * c.height);
        // ffmpeg's decode is top-down and unpadded; ours as stored, rows padded to 4 bytes.
        for (uint32_t y = 0; y < c.height; ++y) {
            const size_t stored_row = p.top_down ? y : c.height - 1 - y;
            const uint8_t* ours = p.data + stored_row * stride;
            const uint8_t* theirs = decoded.data() + i * decoded_frame + y * row;
            ASSERT_EQ(0, std::memcmp(ours, theirs, row)) << "row " << y;
        }
    }
    if (c.compression != kBiRgb) {
        // Compressed pictures come unconverted: the very bytes ffmpeg copies out.
        const std::string copy = dir.path("copy.mjpeg");
        ASSERT_TRUE(ffmpeg("-i " + clip + " -c:v copy -f mjpeg " + copy));
        EXPECT_EQ(compressed, read_file(copy));
    }
}

constexpr uint32_t kMjpg = avi_fourcc('M', 'J', 'P', 'G');

constexpr const char* kSine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2";

const VideoCase kVideo[] = {
    {"Bgr24", "", "-c:v rawvideo -pix_fmt bgr24", 64, 48, 10, 24, kBiRgb, "bgr24", 3},
    {"Bgr24RowsPadded", "", "-c:v rawvideo -pix_fmt bgr24", 62, 45, 4, 24, kBiRgb, "bgr24", 3},
    {"Bgr24WithSound", kSine, "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2", 64, 48, 30, 24, kBiRgb, "bgr24", 3},
    {"Bgra32", "", "-c:v rawvideo -pix_fmt bgra", 64, 48, 5, 32, kBiRgb, "bgra", 4},
    {"Rgb555", "", "-c:v rawvideo -pix_fmt rgb555le", 64, 48, 3, 16, kBiRgb, "rgb555le", 2},
    {"Pal8", "", "-c:v rawvideo -pix_fmt pal8", 64, 48, 3, 8, kBiRgb, "pal8", 1},
    {"Mjpeg", "", "-c:v mjpeg -q:v 3", 64, 48, 4, 24, kMjpg, "", 0},
    {"MjpegWithSound", kSine, "-c:v mjpeg -q:v 3 -c:a pcm_s16le", 64, 48, 6, 24, kMjpg, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Clips, FfmpegVideo, ::testing::ValuesIn(kVideo),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct SoundCase {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    const char* codec;   // ffmpeg sound codec in the clip
    const char* raw;     // ffmpeg raw format of the same samples
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class FfmpegSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(FfmpegSound, BytesReadEqualFfmpegsExtraction) {
    const SoundCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("clip.avi");
    // A whole second and a bit of sound beside 40 frames of 24-bit video.
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30 -f lavfi -i sine=frequency=523:sample_rate=" +
                       std::to_string(c.rate) + ":duration=1.3 -frames:v 40 -c:v rawvideo -pix_fmt bgr24 -c:a " +
                       c.codec + " -ac " + std::to_string(c.channels) + " " + clip));
    const std::string raw = dir.path("sound.raw");
    ASSERT_TRUE(ffmpeg("-i " + clip + " -map 0:a -f " + c.raw + " -c:a pcm_" + c.raw + " " + raw));
    const Bytes expected = read_file(raw);
    const uint32_t frame_bytes = uint32_t(c.channels) * c.bits / 8;
    ASSERT_EQ(expected.size() % frame_bytes, 0u);
    ASSERT_GT(expected.size(), size_t(c.rate) * frame_bytes);  // more than a second

    StreamHandle sound;
    ASSERT_EQ(avi_stream_open_from_file(&sound.s, clip.c_str(), kStreamTypeAudio, 0), kAviOk);
    AviStreamInfo si;
    ASSERT_EQ(avi_stream_info(sound.s, &si), kAviOk);
    EXPECT_EQ(si.fccType, kStreamTypeAudio);
    EXPECT_EQ(si.dwSampleSize, frame_bytes);
    EXPECT_EQ(si.dwLength, expected.size() / frame_bytes);
    uint8_t format[16];
    int32_t format_size = 16;
    ASSERT_EQ(avi_stream_read_format(sound.s, avi_stream_start(sound.s), format, &format_size), kAviOk);
    ASSERT_EQ(format_size, 16);
    const AviWaveFormat w = avi_decode_wave_format(format);
    EXPECT_EQ(w.wFormatTag, 1);
    EXPECT_EQ(w.nChannels, c.channels);
    EXPECT_EQ(w.nSamplesPerSec, c.rate);
    EXPECT_EQ(w.nBlockAlign, frame_bytes);
    EXPECT_EQ(w.wBitsPerSample, c.bits);

    Bytes got;
    ASSERT_EQ(read_all_sound(sound.s, si.dwLength, frame_bytes, &got), kAviOk);
    EXPECT_EQ(got, expected);

    // The video stream of the same clip is unaffected by the sound between its frames.
    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, clip.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(file.f, &info), kAviOk);
    EXPECT_EQ(info.dwLength, 40u);
}

const SoundCase kSound[] = {
    {"Stereo16At22050", 22050, 2, 16, "pcm_s16le", "s16le"},
    {"Stereo16At44100", 44100, 2, 16, "pcm_s16le", "s16le"},
    {"Stereo16At48000", 48000, 2, 16, "pcm_s16le", "s16le"},
    {"Mono8At22050", 22050, 1, 8, "pcm_u8", "u8"},
    {"Mono16At22050", 22050, 1, 16, "pcm_s16le", "s16le"},
};
INSTANTIATE_TEST_SUITE_P(Clips, FfmpegSound, ::testing::ValuesIn(kSound),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

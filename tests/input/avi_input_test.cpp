// The AVI module: pictures equal the stored ones, whatever their row order and
// padding; the rate comes from the video stream's header; the file is parsed once,
// so the video and sound streams come from the clip as it was opened; failures carry
// the classic operation names and codes, in the phase where the classic order has
// them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/avi/avi_reader.h"
#include "tests/input/input_test_support.h"

using namespace inputtest;
using avitest::Layout;
using avitest::TestStream;

namespace {

// Both the stream builder and the checks use this count. It has to stay at 4 or more, since the
// scaling test overwrites picture 3 and the cut-short case shortens picture 2 by index.
constexpr uint32_t kFrames = 4;

// The sink given to input_copy_stored_sound, with a Bytes as its context. It appends, so sound
// that arrives in several pieces ends up joined in the order it came.
bool append_bytes(void* context, const uint8_t* bytes, size_t size) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
    return true;
}

// The clip's sound through the interface's sound side: its route, and for stored
// sound every byte it hands over.
InputSoundRoute copy_sound(InputClip* clip, InputStoredSound* format, Bytes* out) {
    InputSoundRoute route = InputSoundRoute::none;
    std::string why;
    EXPECT_FALSE(input_sound_route(clip, &route, format, &why).failed());
    // Any route but stored leaves the caller's Bytes untouched, which lets the silent clip's test
    // check that nothing was handed over.
    if (route != InputSoundRoute::stored) return route;
    const InputError copied = input_copy_stored_sound(clip, out, append_bytes);
    EXPECT_FALSE(copied.failed()) << copied.message;
    EXPECT_FALSE(input_finish_sound(clip).failed());
    return route;
}

// A clip of 24-bit pictures (height negated for top-down) and 16-bit stereo sound.
std::vector<TestStream> streams(int32_t width, int32_t height, uint16_t bits = 24, uint32_t compression = kBiRgb) {
    TestStream video;
    video.format = avitest::bitmap_format(width, height, bits, compression);
    video.length = kFrames;
    // Rows of a bitmap are padded to a multiple of 4 bytes: 10 pixels of 24 bits take 30 bytes and
    // are stored in 32, while 16 pixels take 48 and need no padding.
    const size_t stride = (size_t(width) * bits / 8 + 3) & ~size_t(3);
    // The sign of the height only says which row is stored first, so the row count is its
    // magnitude: -8 and 8 both give 8 rows.
    const size_t rows = size_t(height < 0 ? -height : height);
    for (uint32_t i = 0; i < kFrames; ++i) video.chunks.push_back(avitest::pattern(stride * rows, i + 1));
    TestStream sound;
    sound.type = "auds";
    sound.suffix = "wb";
    sound.format = avitest::wave_format(2, 44100, 16);
    // One sample frame is 2 channels of 16 bits, 4 bytes. Each of the four chunks holds 50 of
    // them, 200 bytes, so the stream's length below is 200 sample frames and not a byte count.
    sound.sample_size = 4;
    for (uint32_t i = 0; i < kFrames; ++i) sound.chunks.push_back(avitest::pattern(4 * 50, 100 + i));
    sound.length = kFrames * 50;
    // Video comes first and sound second, and the tests count on it: they take pictures from index
    // 0 and sound from index 1, drop the sound with pop_back, and patch the first strh in the file
    // as the video's.
    return {video, sound};
}

// The frame count in the main header is set apart from the video stream's length, so a test can
// claim more pictures than the file stores.
Layout layout(uint32_t frames = kFrames) {
    Layout l;
    l.avih_frames = frames;
    return l;
}

// Sets the video stream header's dwScale and dwRate.
void set_rate(Bytes& file, uint32_t scale, uint32_t rate) {
    // The 8 skips the chunk's four-character code and its size field, which leaves the start of
    // the stream header; dwScale lies 20 bytes into it and dwRate 24. The first strh found belongs
    // to the video stream. Patching in place keeps every size in the file valid.
    const size_t strh = avitest::find_fcc(file, "strh") + 8;
    avitest::set32(file, strh + 20, scale);
    avitest::set32(file, strh + 24, rate);
}

struct PictureCase {
    const char* label;
    int32_t width, height;  // height < 0: stored top-down
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter instead
// of dumping the struct's bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.label; }

class Pictures : public ::testing::TestWithParam<PictureCase> {};

// Reads the clip to its end and compares each pixel with the bytes that went into the file, so the
// row order, the padding and the channel order are checked together.
TEST_P(Pictures, EqualTheStoredPixelsTopToBottom) {
    const PictureCase& c = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::vector<TestStream> s = streams(c.width, c.height);
    const std::string path = dir.path("clip.avi");
    avitest::write_file(path, avitest::build_avi(s, layout()));
    const Clip clip = read_clip(path);
    ASSERT_TRUE(clip.opened()) << clip.open_error.message;
    const uint32_t w = uint32_t(c.width), h = uint32_t(c.height < 0 ? -c.height : c.height);
    EXPECT_EQ(clip.info.kind, InputKind::avi);
    EXPECT_EQ(clip.info.width, w);
    EXPECT_EQ(clip.info.height, h);
    EXPECT_EQ(clip.info.frame_count, kFrames);
    EXPECT_EQ(clip.info.rate.num, 30u);  // the builder's strh: rate 30, scale 1
    EXPECT_EQ(clip.info.rate.den, 1u);
    EXPECT_TRUE(clip.info.has_sound);
    EXPECT_EQ(clip.info.sound_rate, 44100u);
    EXPECT_EQ(clip.info.sound_channels, 2u);
    EXPECT_TRUE(clip.sound.empty());  // AVI sound is read through its stream, not the sink
    ASSERT_EQ(clip.last, InputRead::end) << clip.error.message;
    // The loops below index the pictures up to kFrames - 1, so a short read has to end the test
    // here.
    ASSERT_EQ(clip.pictures.size(), kFrames);
    // Worked out again from the width, as in streams(): the padded cases have 2 unused bytes after
    // each 30-byte row, and ignoring them would shift each later row.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    for (uint32_t k = 0; k < kFrames; ++k) {
        // Time stamps count pictures, because the time base is one picture's duration.
        EXPECT_EQ(clip.pts[k], int64_t(k));
        const Bytes& stored = s[0].chunks[k];
        for (uint32_t y = 0; y < h; ++y) {
            // A bottom-up file stores the lowest row first: with 8 rows, picture row 0 is stored
            // row 7. A top-down file needs no flip.
            const size_t row = c.height < 0 ? y : h - 1 - y;
            for (uint32_t x = 0; x < w; ++x) {
                // Stored pixels are blue, green, red and the pictures handed out start with red,
                // so bytes 0 and 2 swap places below. The fourth byte of the output is not
                // compared.
                const uint8_t* bgr = &stored[row * stride + size_t(x) * 3];
                const uint8_t* rgba = &clip.pictures[k][(size_t(y) * w + x) * 4];
                ASSERT_EQ(rgba[0], bgr[2]) << k << ":" << x << "," << y;
                ASSERT_EQ(rgba[1], bgr[1]) << k << ":" << x << "," << y;
                ASSERT_EQ(rgba[2], bgr[0]) << k << ":" << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, Pictures,
                         ::testing::Values(PictureCase{"BottomUp", 16, 8}, PictureCase{"TopDown", 16, -8},
                                           PictureCase{"PaddedRows", 10, 3}, PictureCase{"PaddedRowsTopDown", 10, -3}),
                         [](const auto& p) { return std::string(p.param.label); });

// Covers plain rates, a rate to be reduced (50/2 becomes 25/1), a zero on either side, and values
// too large to be believed. Unusable rates are reported as 0/0, not as an error.
TEST(Rate, FromTheVideoStreamHeaderOrUnknown) {
    struct Case {
        uint32_t scale, rate;
        InputRatio expect;
    } cases[] = {
        {1, 30, {30, 1}},      {1001, 30000, {30000, 1001}}, {2, 50, {25, 1}},        {1001, 24000, {24000, 1001}},
        {0, 30, {0, 0}},       {1, 0, {0, 0}},               {1, 4000000000u, {0, 0}}, {4000000000u, 1, {0, 0}},
    };
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("clip.avi");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.scale);
        // The file is built afresh for each case, so no patched header carries over to the next
        // one.
        Bytes file = avitest::build_avi(streams(16, 8), layout());
        set_rate(file, c.scale, c.rate);
        avitest::write_file(path, file);
        const Clip clip = read_clip(path);
        ASSERT_TRUE(clip.opened()) << clip.open_error.message;
        EXPECT_EQ(clip.info.rate.num, c.expect.num);
        EXPECT_EQ(clip.info.rate.den, c.expect.den);
        // The time base is the rate turned upside down, 1001/30000 for 30000/1001. An unknown rate
        // gives 0/0 here too, so code that divides by either has to test for zero first.
        EXPECT_EQ(clip.info.time_base.num, c.expect.den);
        EXPECT_EQ(clip.info.time_base.den, c.expect.num);
        // An implausible rate never stops the pictures.
        EXPECT_EQ(clip.pictures.size(), kFrames);
    }
}

// Clips that ffmpeg writes at the usual rates: rate, count and the known source
// pixels; the sound stream, taken from the same open clip, gives ffmpeg's samples.
class FfmpegClips : public ::testing::TestWithParam<const char*> {};

// Takes the expected pixels from the same test source written straight to raw RGB, without an AVI
// file in between, and the expected sound from ffmpeg's own reading of the clip. Differences
// therefore point to the reader and not to the generated content.
TEST_P(FfmpegClips, RateCountPixelsAndSound) {
    if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not on PATH";
    const std::string rate = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip_path = dir.path("clip.avi"), raw = dir.path("source.rgb"), pcm = dir.path("sound.raw");
    const std::string source = "-f lavfi -i testsrc=size=48x32:rate=" + rate +
                               " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -frames:v 9 ";
    ASSERT_TRUE(avitest::ffmpeg(source + "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " + clip_path));
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc=size=48x32:rate=" + rate + " -frames:v 9 -f rawvideo -pix_fmt rgb24 " + raw));
    ASSERT_TRUE(avitest::ffmpeg("-i " + clip_path + " -map 0:a -f s16le -c:a pcm_s16le " + pcm));

    InputClip* raw_clip = nullptr;
    InputInfo info;
    ASSERT_FALSE(input_open(clip_path, {}, &raw_clip, &info).failed());
    // The owning pointer takes the clip right after the open, so an assertion that ends the test
    // later still releases it.
    InputClipPtr clip(raw_clip);
    const size_t slash = rate.find('/');
    // With 24000/1001 the text splits at the slash into 24000 and 1001. With 25 there is no slash,
    // so substr takes the whole text and the denominator is 1.
    EXPECT_EQ(info.rate.num, uint32_t(std::stoul(rate.substr(0, slash))));
    EXPECT_EQ(info.rate.den, slash == std::string::npos ? 1u : uint32_t(std::stoul(rate.substr(slash + 1))));
    EXPECT_EQ(info.frame_count, 9u);
    ASSERT_FALSE(input_start_video(clip.get()).failed());
    const Bytes source_pixels = avitest::read_file(raw);
    ASSERT_EQ(source_pixels.size(), 9u * 48 * 32 * 3);
    Bytes rgba(48 * 32 * 4);
    for (uint32_t k = 0; k < 9; ++k) {
        // Starts at -1 so that a reader which never sets the time stamp fails on picture 0, where
        // 0 would pass unnoticed.
        int64_t pts = -1;
        InputError e;
        ASSERT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e), InputRead::picture) << e.message;
        EXPECT_EQ(pts, int64_t(k));
        for (size_t i = 0; i < 48 * 32; ++i) {
            // The raw file has 3 bytes a pixel and no padding, so pixel i of picture k starts at
            // (k * 1536 + i) * 3. Only red, green and blue are compared.
            ASSERT_EQ(0, std::memcmp(&rgba[i * 4], &source_pixels[(k * 48 * 32 + i) * 3], 3)) << k << " pixel " << i;
        }
    }
    int64_t pts = 0;
    // The tenth read reports a plain end, not an error: running out of pictures is the normal way
    // to finish.
    EXPECT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, nullptr), InputRead::end);
    // The video side is stopped and released before the sound is read, which shows that the clip
    // stays usable for its sound. The ParsedOnce test reads the sound while the video is still
    // started.
    ASSERT_FALSE(input_stop_video(clip.get()).failed());
    ASSERT_FALSE(input_release_video(clip.get()).failed());

    InputStoredSound format;
    Bytes got;
    ASSERT_EQ(copy_sound(clip.get(), &format, &got), InputSoundRoute::stored);
    const Bytes expected_sound = avitest::read_file(pcm);
    EXPECT_EQ(got, expected_sound);
    EXPECT_EQ(format.frame_size, 2u);
    EXPECT_EQ(size_t(format.frames) * 2, expected_sound.size());  // mono 16-bit: the header counts them all
}

INSTANTIATE_TEST_SUITE_P(Rates, FfmpegClips, ::testing::Values("15", "24000/1001", "25", "30000/1001", "30", "60"),
                         [](const auto& p) {
                             std::string s = p.param;
                             // Test names may hold only letters, digits and underscores, so
                             // 24000/1001 becomes R24000_1001.
                             for (char& ch : s)
                                 if (ch == '/') ch = '_';
                             return "R" + s;
                         });

// The clip is parsed when it is opened and never again: a different file put at its
// path afterwards changes neither its pictures nor its sound.
TEST(ParsedOnce, StreamsComeFromTheClipAsOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows does not replace a file that is open";
#endif
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("clip.avi"), other = dir.path("other.avi");
    const std::vector<TestStream> first = streams(16, 8);
    std::vector<TestStream> second = streams(16, 8);
    // Chunk sizes stay the same and only the contents change, so both files have the same
    // structure and only the bytes show which one was read.
    for (Bytes& chunk : second[0].chunks) chunk.assign(chunk.size(), 0x55);
    for (Bytes& chunk : second[1].chunks) chunk.assign(chunk.size(), 0x66);
    avitest::write_file(path, avitest::build_avi(first, layout()));
    avitest::write_file(other, avitest::build_avi(second, layout()));

    InputClip* raw = nullptr;
    InputInfo info;
    ASSERT_FALSE(input_open(path, {}, &raw, &info).failed());
    InputClipPtr clip(raw);
    // The swap has to come after the open and before the first read. The open clip still refers to
    // the old file, while anything that opened the path again would get the second one.
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);

    ASSERT_FALSE(input_start_video(clip.get()).failed());
    Bytes rgba(16 * 8 * 4);
    int64_t pts = 0;
    ASSERT_EQ(input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, nullptr), InputRead::picture);
    // Pixel (0, 7), the bottom row, is the first stored pixel of the first clip.
    EXPECT_EQ(rgba[(7 * 16) * 4], first[0].chunks[0][2]);
    // Also rules out a chance match: if the first clip's own byte were 0x55, the check above could
    // not tell the two files apart.
    EXPECT_NE(rgba[(7 * 16) * 4], 0x55);
    InputStoredSound format;
    Bytes got;
    ASSERT_EQ(copy_sound(clip.get(), &format, &got), InputSoundRoute::stored);
    EXPECT_EQ(format.frames, kFrames * 50);
    Bytes expect;
    for (const Bytes& chunk : first[1].chunks) expect.insert(expect.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(got, expect);
}

TEST(Sound, NoSoundStreamHasNoRoute) {
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<TestStream> s = streams(16, 8);
    // Removes the sound, which streams() puts last.
    s.pop_back();
    const std::string path = dir.path("silent.avi");
    avitest::write_file(path, avitest::build_avi(s, layout()));
    InputClip* raw = nullptr;
    InputInfo info;
    ASSERT_FALSE(input_open(path, {}, &raw, &info).failed());
    InputClipPtr clip(raw);
    EXPECT_FALSE(info.has_sound);
    InputStoredSound format;
    Bytes got;
    EXPECT_EQ(copy_sound(clip.get(), &format, &got), InputSoundRoute::none);
    EXPECT_TRUE(got.empty());
}

// ---- Failures, in the phase where the classic order reports them ----------------------

enum class Phase { open, start, read };

// A way to make a broken file and where its failure must show. The operation and code are compared
// only for reader_call errors, and the picture number only in the read phase.
struct FailureCase {
    const char* label;
    std::function<bool(const std::string& path)> make;
    Phase phase;
    InputErrorKind kind;
    const char* operation;  // for reader_call
    uint32_t code;
    // Serves as two numbers that agree because pictures count from 0: how many were delivered
    // before the failure, and the index of the one that failed.
    uint32_t picture;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, CarryTheClassicNameAndCode) {
    const FailureCase& c = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("clip.avi");
    ASSERT_TRUE(c.make(path));
    // The AVI module itself: an automatic open hands some of these files to lavf.
    InputOptions avi_only;
    // With the kind fixed, the 8-bit, 32-bit and compressed cases reach this module's own refusal
    // even in builds that have libavformat.
    avi_only.kind = InputKind::avi;
    const Clip clip = read_clip(path, avi_only);
    // An open failure is kept apart from later ones, so the phase decides which error to look at.
    // The next check makes sure that the clip opened exactly when a later phase is expected.
    const InputError& e = c.phase == Phase::open ? clip.open_error : clip.error;
    EXPECT_EQ(clip.opened(), c.phase != Phase::open);
    if (c.phase == Phase::start) {
        EXPECT_TRUE(clip.pictures.empty());
        EXPECT_EQ(clip.last, InputRead::error);  // never read: start_video failed
    }
    EXPECT_EQ(e.kind, c.kind) << e.message;
    if (c.kind == InputErrorKind::reader_call) {
        ASSERT_NE(e.call, nullptr);
        EXPECT_STREQ(e.call, c.operation);
        EXPECT_EQ(e.code, c.code);
    }
    if (c.phase == Phase::read) {
        EXPECT_EQ(clip.pictures.size(), c.picture);
        EXPECT_EQ(e.picture, c.picture);
    }
    // Each message starts with the path, a colon and a space; the 2 added to the length covers
    // those last two characters.
    EXPECT_EQ(e.message.compare(0, path.size() + 2, path + ": "), 0) << e.message;
}

// Returns true so that a case can build and write its file in one return statement.
bool write(const std::string& path, const Bytes& b) {
    avitest::write_file(path, b);
    return true;
}

// The cases run from open through start to read. Missing writes no file at all.
// MorePicturesClaimedThanStored has a main header that says 6 while 4 are stored: four pictures
// are delivered, then the fifth, index 4, fails for lack of data.
INSTANTIATE_TEST_SUITE_P(
    Clips, Failures,
    ::testing::Values(
        FailureCase{"Missing", [](const std::string&) { return true; }, Phase::open, InputErrorKind::reader_call,
                    kAviNameFileOpen, kAviErrFileOpen, 0},
        FailureCase{"Text", [](const std::string& p) { return write(p, Bytes{'h', 'i', '\n'}); }, Phase::open,
                    InputErrorKind::reader_call, kAviNameFileOpen, kAviErrBadFormat, 0},
        FailureCase{"Empty", [](const std::string& p) { return write(p, {}); }, Phase::open, InputErrorKind::reader_call,
                    kAviNameFileOpen, kAviErrBadFormat, 0},
        FailureCase{"NoVideoStream",
                    [](const std::string& p) {
                        Bytes b = avitest::build_avi(streams(16, 8), layout());
                        // Overwrites the type at the start of the first stream header, so the
                        // former video stream now says it holds text. The file still parses, which
                        // is why the open succeeds and the failure waits until the video is
                        // started.
                        avitest::set32(b, avitest::find_fcc(b, "strh") + 8, avi_fourcc('t', 'x', 't', 's'));
                        return write(p, b);
                    },
                    Phase::start, InputErrorKind::reader_call, kAviNameStreamOpen, kAviErrUnsupported, 0},
        FailureCase{"EightBitPictures", [](const std::string& p) { return write(p, avitest::build_avi(streams(16, 8, 8), layout())); },
                    Phase::read, InputErrorKind::not_24_bit, nullptr, 0, 0},
        FailureCase{"ThirtyTwoBitPictures",
                    [](const std::string& p) { return write(p, avitest::build_avi(streams(16, 8, 32), layout())); },
                    Phase::read, InputErrorKind::not_24_bit, nullptr, 0, 0},
        FailureCase{"CompressedPictures",
                    [](const std::string& p) {
                        // Only the format header claims compression; the chunks are the usual test
                        // bytes. The refusal comes from the header, at picture 0.
                        return write(p, avitest::build_avi(streams(16, 8, 24, avi_fourcc('M', 'J', 'P', 'G')), layout()));
                    },
                    Phase::read, InputErrorKind::compressed, nullptr, 0, 0},
        FailureCase{"MorePicturesClaimedThanStored",
                    [](const std::string& p) { return write(p, avitest::build_avi(streams(16, 8), layout(kFrames + 2))); },
                    Phase::read, InputErrorKind::reader_call, kAviNameGetFrame, kAviErrNoData, kFrames},
        FailureCase{"PictureCutShort",
                    [](const std::string& p) {
                        std::vector<TestStream> s = streams(16, 8);
                        // A full picture is 8 rows of 48 bytes, 384 in all. Cutting the third to
                        // 10 bytes leaves pictures 0 and 1 readable, so the failure is at index 2.
                        s[0].chunks[2].resize(10);
                        return write(p, avitest::build_avi(s, layout()));
                    },
                    Phase::read, InputErrorKind::reader_call, kAviNameGetFrame, kAviErrBadSize, 2}),
    [](const auto& p) { return std::string(p.param.label); });

// An automatic open of an AVI file whose pictures our reader cannot convert goes on
// with libavformat (when built in), in the same open; a file of 24-bit pictures stays
// with the AVI module.
struct HandOffCase {
    const char* label;
    uint16_t bits;
    uint32_t compression;
    // The kind expected when libavformat is built in. Without it the AVI module keeps every one of
    // these files.
    InputKind kind_with_lavf;
    bool real_pictures;  // false: the data is no real picture of its kind
};

void PrintTo(const HandOffCase& c, std::ostream* os) { *os << c.label; }

class AutomaticOpen : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(AutomaticOpen, HandsPicturesThatNeedADecoderToLavf) {
    const HandOffCase& c = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("clip.avi");
    avitest::write_file(path, avitest::build_avi(streams(16, 8, c.bits, c.compression), layout()));
    const Clip clip = read_clip(path);
    ASSERT_TRUE(clip.opened()) << clip.open_error.message;
    // Builds without libavformat run the same cases, and the clip must still open there; only the
    // later reading is refused.
    const InputKind expected = input_lavf_available() ? c.kind_with_lavf : InputKind::avi;
    EXPECT_EQ(clip.info.kind, expected);
    EXPECT_EQ(clip.info.width, 16u);
    EXPECT_EQ(clip.info.height, 8u);
    if (expected == InputKind::avi && c.kind_with_lavf == InputKind::lavf) {
        EXPECT_TRUE(clip.error.failed());  // without lavf: the AVI module's own refusal
    } else if (c.real_pictures) {
        EXPECT_EQ(clip.last, InputRead::end) << clip.error.message;
        EXPECT_EQ(clip.pictures.size(), kFrames);
    } else {
        // The header alone is enough for libavformat to open the clip, so bad picture data shows
        // only when a picture is decoded.
        EXPECT_EQ(clip.last, InputRead::error);
        EXPECT_EQ(clip.error.kind, InputErrorKind::decode) << clip.error.message;
        EXPECT_EQ(clip.error.message.compare(0, path.size() + 2, path + ": "), 0) << clip.error.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, AutomaticOpen,
    ::testing::Values(HandOffCase{"TwentyFourBit", 24, kBiRgb, InputKind::avi, true},
                      HandOffCase{"EightBit", 8, kBiRgb, InputKind::lavf, true},
                      HandOffCase{"ThirtyTwoBit", 32, kBiRgb, InputKind::lavf, true},
                      HandOffCase{"FakeMjpeg", 24, avi_fourcc('M', 'J', 'P', 'G'), InputKind::lavf, false}),
    [](const auto& p) { return std::string(p.param.label); });

// Scaling (builds with libswscale): the asked size, the same pixels on every run, and
// a picture of one colour stays exactly that colour.
TEST(Scaling, SolidPicturesStaySolidAndRunsRepeat) {
    // Scaling has no query of its own here; the one for libavformat stands for libswscale too.
    if (!input_lavf_available()) GTEST_SKIP() << "built without libswscale";
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<TestStream> s = streams(32, 16);
    for (Bytes& chunk : s[0].chunks) {
        // The bytes are blue 10, green 200, red 99, so the output must read 99, 200, 10. A row is
        // 32 * 3 = 96 bytes with no padding, so steps of 3 stay in line with the pixels from row
        // to row.
        for (size_t i = 0; i + 2 < chunk.size(); i += 3) chunk[i] = 10, chunk[i + 1] = 200, chunk[i + 2] = 99;
    }
    // Solid pictures would match between runs even if the scaler's filtering varied; this one
    // gives the comparison of the two runs something to catch.
    s[0].chunks[3] = avitest::pattern(s[0].chunks[3].size(), 77);  // one busy picture
    const std::string path = dir.path("clip.avi");
    avitest::write_file(path, avitest::build_avi(s, layout()));
    InputOptions options;
    // The two sides grow by different factors, 1.5 and 2.5, so a mix-up of width and height would
    // show.
    options.scale_width = 48;
    options.scale_height = 40;
    const Clip a = read_clip(path, options), b = read_clip(path, options);
    ASSERT_TRUE(a.opened()) << a.open_error.message;
    EXPECT_EQ(a.info.width, 48u);
    EXPECT_EQ(a.info.height, 40u);
    EXPECT_EQ(a.info.source_width, 32u);
    EXPECT_EQ(a.info.source_height, 16u);
    ASSERT_EQ(a.pictures.size(), kFrames);
    for (size_t i = 0; i < 48 * 40; ++i) {
        ASSERT_EQ(a.pictures[0][i * 4], 99) << i;
        ASSERT_EQ(a.pictures[0][i * 4 + 1], 200) << i;
        ASSERT_EQ(a.pictures[0][i * 4 + 2], 10) << i;
    }
    // Compares all four pictures byte for byte, the busy one and the fourth channel included.
    EXPECT_EQ(a.pictures, b.pictures);
}

}  // namespace

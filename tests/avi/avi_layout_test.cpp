// The reader finds the same pictures and the same sound bytes whatever the file's
// layout: 'idx1' with relative or absolute offsets, no index, 'rec ' groups,
// OpenDML parts with super and standard indexes.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/avi/avi_reader.h"
#include "tests/avi/avi_test_support.h"

using namespace avitest;

namespace {

// The pixel rows are 10 x 3 = 30 bytes, rounded up to 32, so each stored row ends in two padding
// bytes and a picture takes 32 x 4 = 128 bytes. A width whose rows need no padding would no longer
// tell a reader that uses the stride from one that uses the pixel width.
constexpr int32_t kWidth = 10;  // 30 bytes of pixels, rows padded to 32
constexpr int32_t kHeight = 4;
constexpr size_t kStride = 32;
constexpr size_t kImage = kStride * kHeight;
// One fewer than the eight sound chunks, so the last round of every layout holds sound alone.
constexpr size_t kFrames = 7;
// Odd sizes on purpose: chunks are padded to even lengths in the file.
const std::vector<size_t> kSoundChunkSizes = {37, 101, 64, 1, 50, 99, 12, 5};

// What goes into the file and what must come out of it: the tests compare the reader's results
// with these bytes, not with a second parse of the file.
struct Clip {
    std::vector<TestStream> streams;
    Bytes sound;  // all sound bytes in order
};

// Pass 1 for a bottom-up picture format or -1 for a top-down one. The sign only changes the height
// in the format; the picture bytes are the same for both, so a reader that reorders rows is
// noticed.
Clip make_clip(int32_t height_sign) {
    Clip clip;
    TestStream video;
    video.format = bitmap_format(kWidth, height_sign * kHeight, 24, kBiRgb);
    video.length = kFrames;
    // Seeds 1 to 7 here and 100 to 107 for the sound give every chunk its own content, so a chunk
    // fetched from the wrong place fails the comparison.
    for (size_t i = 0; i < kFrames; ++i) video.chunks.push_back(pattern(kImage, uint32_t(i + 1)));
    TestStream sound;
    sound.type = "auds";
    sound.suffix = "wb";
    sound.format = wave_format(1, 22050, 8);
    sound.sample_size = 1;
    for (size_t i = 0; i < kSoundChunkSizes.size(); ++i) {
        sound.chunks.push_back(pattern(kSoundChunkSizes[i], uint32_t(100 + i)));
        clip.sound.insert(clip.sound.end(), sound.chunks.back().begin(), sound.chunks.back().end());
    }
    // At one byte a sample the length in samples equals the byte count: 37 + 101 + 64 + 1 + 50 +
    // 99 + 12 + 5 = 369.
    sound.length = uint32_t(clip.sound.size());
    clip.streams = {video, sound};
    return clip;
}

struct LayoutCase {
    const char* name;
    IndexKind index;
    bool rec_groups;
    size_t rounds_per_part;
    bool dmlh;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
    // folder without checking it again.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    // Writes the clip in the layout of the current parameter. The name is the same on each call,
    // so a test that writes twice must have released its handles on the first clip by then.
    std::string write(const Clip& clip, uint32_t avih_frames) {
        const LayoutCase& c = GetParam();
        Layout l;
        l.index = c.index;
        l.rec_groups = c.rec_groups;
        l.rounds_per_part = c.rounds_per_part;
        l.avih_frames = avih_frames;
        l.dmlh = c.dmlh;
        l.dmlh_frames = kFrames;
        // Stays off without an index: there the reader has to walk the list, and would rightly
        // take the decoy for a picture of stream 0.
        l.decoy = c.index != IndexKind::none;  // proves the index, not a walk, located the chunks
        l.width = 999;  // the pictures' own size wins over the main header's
        l.height = 999;
        const std::string path = dir.path("clip.avi");
        write_file(path, build_avi(clip.streams, l));
        return path;
    }
    // Belongs to the fixture, so it outlives the handles declared in a test body: they are
    // released before the folder goes.
    TempDir dir;
};

TEST_P(LayoutTest, FileInfoGivesPictureSizeAndFrameCount) {
    const Clip clip = make_clip(1);
    // With an OpenDML frame count the main header's (first part only) is not used.
    const std::string path = write(clip, GetParam().dmlh ? 3 : uint32_t(kFrames));
    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, path.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(file.f, &info), kAviOk);
    EXPECT_EQ(info.dwWidth, uint32_t(kWidth));
    EXPECT_EQ(info.dwHeight, uint32_t(kHeight));
    // In the OpenDML cases the main header says 3 and the OpenDML header 7, so only the latter
    // passes; in the others the main header itself says 7.
    EXPECT_EQ(info.dwLength, kFrames);
    EXPECT_EQ(info.dwStreams, 2u);
    EXPECT_EQ(avi_file_release(file.f), 0u);
    // Already released by hand above; clearing the pointer keeps the destructor of FileHandle from
    // releasing it a second time.
    file.f = nullptr;
}

// Fetches each picture in both forms the reader offers: as stored, with the row order told by a
// flag, and packed behind its header with the rows always bottom-up.
TEST_P(LayoutTest, EveryPictureIsTheStoredOne) {
    for (int32_t sign : {1, -1}) {
        SCOPED_TRACE(sign > 0 ? "bottom-up source" : "top-down source");
        const Clip clip = make_clip(sign);
        const std::string path = write(clip, kFrames);
        FileHandle file;
        ASSERT_EQ(avi_file_open(&file.f, path.c_str()), kAviOk);
        StreamHandle video;
        ASSERT_EQ(avi_file_get_stream(file.f, &video.s, kStreamTypeVideo, 0), kAviOk);
        FrameHandle frames;
        frames.g = avi_stream_get_frame_open(video.s);
        ASSERT_NE(frames.g, nullptr);
        // Out of order on purpose: a reader must not depend on sequential fetches.
        for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 3u, 0u, 6u}) {
            SCOPED_TRACE(i);
            AviPicture p;
            ASSERT_EQ(avi_stream_get_picture(frames.g, int32_t(i), &p), kAviOk);
            EXPECT_EQ(p.header.biSize, 40u);
            EXPECT_EQ(p.header.biWidth, kWidth);
            EXPECT_EQ(p.header.biHeight, kHeight);  // positive; the row order is in top_down
            EXPECT_EQ(p.header.biBitCount, 24);
            EXPECT_EQ(p.header.biCompression, kBiRgb);
            EXPECT_EQ(p.header.biSizeImage, kImage);
            EXPECT_EQ(p.top_down, sign < 0);
            EXPECT_EQ(p.stride, kStride);
            ASSERT_EQ(p.bytes, kImage);
            // The rows as stored, in the stored order: nothing flipped.
            const Bytes& stored = clip.streams[0].chunks[i];
            // Compares all 128 bytes, so the two padding bytes of each row must come through
            // unchanged as well.
            EXPECT_EQ(Bytes(p.data, p.data + p.bytes), stored);

            // The packed form: the same header, the rows bottom-up.
            const uint8_t* dib = nullptr;
            size_t size = 0;
            ASSERT_EQ(avi_stream_get_frame(frames.g, int32_t(i), &dib, &size), kAviOk);
            // 40 bytes of header and 128 of picture make 168; a 24-bit picture has no palette
            // between them, so the rows start at byte 40.
            ASSERT_EQ(size, kBitmapInfoHeaderSize + kImage);
            const AviBitmapInfoHeader h = avi_decode_bitmap_header(dib);
            EXPECT_EQ(h.biSize, 40u);
            EXPECT_EQ(h.biWidth, kWidth);
            EXPECT_EQ(h.biHeight, kHeight);
            EXPECT_EQ(h.biBitCount, 24);
            EXPECT_EQ(h.biCompression, kBiRgb);
            EXPECT_EQ(h.biSizeImage, kImage);
            for (size_t row = 0; row < size_t(kHeight); ++row) {
                // A bottom-up source is copied row for row; from a top-down one packed row 0 is
                // stored row 3, row 1 is stored row 2, and so on.
                const size_t from = sign > 0 ? row : size_t(kHeight) - 1 - row;
                ASSERT_EQ(0, std::memcmp(dib + 40 + row * kStride, stored.data() + from * kStride, kStride))
                    << "row " << row;
            }
        }
        // Position 7 is the first past the end: both calls must report no data and leave a null
        // pointer. The size argument of the packed form may be null.
        AviPicture p;
        EXPECT_EQ(avi_stream_get_picture(frames.g, int32_t(kFrames), &p), kAviErrNoData);
        EXPECT_EQ(p.data, nullptr);
        const uint8_t* dib = nullptr;
        EXPECT_EQ(avi_stream_get_frame(frames.g, int32_t(kFrames), &dib, nullptr), kAviErrNoData);
        EXPECT_EQ(dib, nullptr);
    }
}

// Streams taken from one open file share its parse: they read what streams opened
// by path read, and stay usable after the file handle is released.
TEST_P(LayoutTest, StreamsOfOneOpenFileOutliveTheFileHandle) {
    const Clip clip = make_clip(1);
    const std::string path = write(clip, kFrames);
    AviFile* file = nullptr;
    ASSERT_EQ(avi_file_open(&file, path.c_str()), kAviOk);
    StreamHandle video, sound;
    ASSERT_EQ(avi_file_get_stream(file, &video.s, kStreamTypeVideo, 0), kAviOk);
    ASSERT_EQ(avi_file_get_stream(file, &sound.s, kStreamTypeAudio, 0), kAviOk);
    // Looked at before the file handle is released, while the file that owns the headers is still
    // held by this test.
    const AviHeaders* headers = avi_file_headers(file);
    ASSERT_NE(headers, nullptr);
    ASSERT_EQ(headers->streams.size(), 2u);
    EXPECT_EQ(headers->streams[1].info.fccType, kStreamTypeAudio);
    EXPECT_EQ(headers->streams[1].format, clip.streams[1].format);
    // The count returned is 0 although two streams are still open: they do not count as references
    // to the file handle.
    EXPECT_EQ(avi_file_release(file), 0u);

    FrameHandle frames;
    frames.g = avi_stream_get_frame_open(video.s);
    ASSERT_NE(frames.g, nullptr);
    AviPicture p;
    // The last picture, which lies in a continuation part in every OpenDML layout, so the stream
    // must still reach the file's later parts.
    ASSERT_EQ(avi_stream_get_picture(frames.g, 6, &p), kAviOk);
    EXPECT_EQ(Bytes(p.data, p.data + p.bytes), clip.streams[0].chunks[6]);
    AviStreamInfo info;
    ASSERT_EQ(avi_stream_info(sound.s, &info), kAviOk);
    Bytes got;
    ASSERT_EQ(read_all_sound(sound.s, info.dwLength, 1, &got), kAviOk);
    EXPECT_EQ(got, clip.sound);
}

// The helper asks for 4096 bytes at a time, more than the whole clip, but it also accepts shorter
// reads; the exact count of a single read is checked by the next test.
TEST_P(LayoutTest, SoundReadsWholeEqualTheStoredBytes) {
    const Clip clip = make_clip(1);
    const std::string path = write(clip, kFrames);
    StreamHandle sound;
    ASSERT_EQ(avi_stream_open_from_file(&sound.s, path.c_str(), kStreamTypeAudio, 0), kAviOk);
    AviStreamInfo info;
    ASSERT_EQ(avi_stream_info(sound.s, &info), kAviOk);
    EXPECT_EQ(info.fccType, kStreamTypeAudio);
    EXPECT_EQ(info.dwLength, clip.sound.size());
    EXPECT_EQ(info.dwSampleSize, 1u);
    Bytes got;
    ASSERT_EQ(read_all_sound(sound.s, info.dwLength, 1, &got), kAviOk);
    EXPECT_EQ(got, clip.sound);
}

TEST_P(LayoutTest, SoundReadsFromAnyPositionAcrossChunks) {
    const Clip clip = make_clip(1);
    const std::string path = write(clip, kFrames);
    StreamHandle sound;
    ASSERT_EQ(avi_stream_open_from_file(&sound.s, path.c_str(), kStreamTypeAudio, 0), kAviOk);
    // Chunks start at 0, 37, 138, 202, 203, 253, 352 and 364, and the sound ends at 369; the
    // starts below are chosen around these edges.
    const int32_t total = int32_t(clip.sound.size());
    struct Read {
        int32_t start, samples, buffer;
    };
    // Starts inside, at the edges of and across chunks; limits by count and by buffer.
    const Read reads[] = {{0, 37, 100}, {36, 3, 100}, {37, 101, 200}, {137, 300, 300}, {200, 5, 3},
                          {201, 1, 1},  {0, 1000, 1000}, {total - 1, 10, 10}, {138, 2, 64}};
    for (const Read& r : reads) {
        SCOPED_TRACE(testing::Message() << "start " << r.start << " samples " << r.samples);
        // The filler value shows, after the read, whether bytes beyond the reported count were
        // touched.
        Bytes buf(size_t(r.buffer), 0xEE);
        int32_t bytes = -1, samples = -1;
        ASSERT_EQ(avi_stream_read(sound.s, r.start, r.samples, buf.data(), r.buffer, &bytes, &samples), kAviOk);
        // The smallest of three limits applies: {137, 300, 300} gets the 232 bytes left before
        // 369, and {200, 5, 3} gets 3, the end of the third chunk and the one-byte fourth. Bytes
        // and samples agree because a sample is one byte.
        const int32_t expect = std::min({r.samples, r.buffer, total - r.start});
        ASSERT_EQ(bytes, expect);
        EXPECT_EQ(samples, expect);
        EXPECT_EQ(0, std::memcmp(buf.data(), clip.sound.data() + r.start, size_t(expect)));
        for (size_t i = size_t(expect); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "wrote past the read";
    }
    // At and past the end nothing is read and the call succeeds.
    uint8_t b[8];
    int32_t bytes = -1;
    EXPECT_EQ(avi_stream_read(sound.s, total, 8, b, 8, &bytes, nullptr), kAviOk);
    EXPECT_EQ(bytes, 0);
}

// A clip has eight rounds, so 4 rounds per part give two RIFF parts, 3 give three (3, 3 and 2),
// and 1 gives eight, the last with sound only. A 0 keeps everything in one part.
const LayoutCase kLayouts[] = {
    {"Idx1Relative", IndexKind::idx1_relative, false, 0, false},
    {"Idx1Absolute", IndexKind::idx1_absolute, false, 0, false},
    {"NoIndex", IndexKind::none, false, 0, false},
    {"RecGroupsIdx1", IndexKind::idx1_relative, true, 0, false},
    {"RecGroupsNoIndex", IndexKind::none, true, 0, false},
    {"OpenDmlTwoParts", IndexKind::opendml, false, 4, true},
    {"OpenDmlThreePartsRecGroups", IndexKind::opendml, true, 3, true},
    {"OpenDmlOneRoundPerPart", IndexKind::opendml, false, 1, true},
};
// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// 16-bit stereo: reads give whole sample frames only, also from a buffer that is
// not a multiple of the frame size, and positions count sample frames.
TEST(SoundSampleFrames, ReadsWholeFramesOfFourBytes) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    TestStream video;
    video.format = bitmap_format(16, 2, 24, kBiRgb);
    video.length = 2;
    video.chunks = {pattern(96, 1), pattern(96, 2)};
    TestStream sound;
    sound.type = "auds";
    sound.suffix = "wb";
    sound.format = wave_format(2, 22050, 16);
    sound.sample_size = 4;
    // 3 and 10 sample frames, 12 and 40 bytes: the 13 frames of the stream length below.
    sound.chunks = {pattern(4 * 3, 7), pattern(4 * 10, 8)};
    Bytes all = sound.chunks[0];
    all.insert(all.end(), sound.chunks[1].begin(), sound.chunks[1].end());
    sound.length = 13;
    Layout l;
    l.avih_frames = 2;
    const std::string path = dir.path("s.avi");
    write_file(path, build_avi({video, sound}, l));

    StreamHandle s;
    ASSERT_EQ(avi_stream_open_from_file(&s.s, path.c_str(), kStreamTypeAudio, 0), kAviOk);
    // Goes in as the room in the buffer and comes back as the size of the format.
    int32_t format_size = 16;
    uint8_t format[16];
    ASSERT_EQ(avi_stream_read_format(s.s, avi_stream_start(s.s), format, &format_size), kAviOk);
    ASSERT_EQ(format_size, 16);
    const AviWaveFormat w = avi_decode_wave_format(format);
    EXPECT_EQ(w.wFormatTag, 1);
    EXPECT_EQ(w.nChannels, 2);
    EXPECT_EQ(w.nSamplesPerSec, 22050u);
    EXPECT_EQ(w.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(w.nBlockAlign, 4);
    EXPECT_EQ(w.wBitsPerSample, 16);

    uint8_t buf[64];
    int32_t bytes = 0, samples = 0;
    // 11 bytes hold two whole frames of 4, the other 3 stay unused. Frame 2 starts at byte 8 and
    // the first chunk ends at byte 12, so the two frames come from different chunks.
    ASSERT_EQ(avi_stream_read(s.s, 2, 100, buf, 11, &bytes, &samples), kAviOk);  // room for 2 frames
    EXPECT_EQ(bytes, 8);
    EXPECT_EQ(samples, 2);
    EXPECT_EQ(0, std::memcmp(buf, all.data() + 8, 8));
    // Room for less than one frame is an error, not a successful read of nothing, which is what a
    // read at the end gives.
    EXPECT_EQ(avi_stream_read(s.s, 0, 1, buf, 3, &bytes, &samples), kAviErrBufferTooSmall);
    // Frame 12 is the last and starts at byte 48, so of the five asked for only one is delivered.
    ASSERT_EQ(avi_stream_read(s.s, 12, 5, buf, 64, &bytes, &samples), kAviOk);
    EXPECT_EQ(bytes, 4);
    EXPECT_EQ(0, std::memcmp(buf, all.data() + 48, 4));
}

}  // namespace

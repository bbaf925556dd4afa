// Damaged and hostile files: every failure is a defined result code, nothing is
// read past the data (the suite runs under AddressSanitizer), and what can still
// be read is read correctly.
#include <gtest/gtest.h>

#include <functional>

#include "platform/avi/avi_reader.h"
#include "tests/avi/avi_test_support.h"

using namespace avitest;

namespace {

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 8;
// 16 pixels of 3 bytes make a 48-byte row, already a multiple of 4, so the 384 bytes hold no row
// padding.
constexpr size_t kImage = 16 * 3 * 8;
constexpr size_t kFrames = 5;
constexpr size_t kSoundChunk = 40;  // 10 sample frames of 16-bit stereo

// Stream 0 is the video and stream 1 the sound; the tests below index them by position.
struct Clip {
    std::vector<TestStream> streams;
    Layout layout;
};

// Builds the undamaged clip the tests start from: five 384-byte pictures and five 40-byte sound
// chunks. The index kind is the one choice, since it decides how the reader can find the chunks.
Clip good_clip(IndexKind index = IndexKind::idx1_relative) {
    Clip c;
    TestStream video;
    video.format = bitmap_format(kWidth, kHeight, 24, kBiRgb);
    video.length = kFrames;
    // Each chunk gets its own second argument, 1 to 5 here and 50 to 54 for the sound, so that a
    // picture taken from the wrong chunk shows up in the byte comparison.
    for (size_t i = 0; i < kFrames; ++i) video.chunks.push_back(pattern(kImage, uint32_t(i + 1)));
    TestStream sound;
    sound.type = "auds";
    sound.suffix = "wb";
    sound.format = wave_format(2, 22050, 16);
    sound.sample_size = 4;
    for (size_t i = 0; i < kFrames; ++i) sound.chunks.push_back(pattern(kSoundChunk, uint32_t(50 + i)));
    // Counted in 4-byte sample frames, not bytes: 5 * 40 / 4 = 50.
    sound.length = uint32_t(kFrames * kSoundChunk / 4);
    c.streams = {video, sound};
    c.layout.index = index;
    c.layout.avih_frames = kFrames;
    c.layout.dmlh = index == IndexKind::opendml;
    c.layout.dmlh_frames = kFrames;
    c.layout.rounds_per_part = index == IndexKind::opendml ? 2 : 0;
    return c;
}

// Header position of the n-th chunk with the given code after the first 'movi'.
size_t nth_chunk(const Bytes& file, const char* fcc, size_t n) {
    size_t pos = find_fcc(file, "movi");
    // n counts from 0, so the loop searches n + 1 times; asking for "00db" with 3 stops at the
    // fourth picture. Starting at 'movi' skips the headers, and pos + 4 steps over the code just
    // found, which would otherwise match again.
    for (size_t i = 0; i <= n; ++i) pos = find_fcc(file, fcc, pos + 4);
    return pos;
}

// ---- Files that must not open ---------------------------------------------------------

struct OpenCase {
    const char* name;
    std::function<Bytes()> make;  // empty result with `missing` = no file at all
    bool missing;
    uint32_t code;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

Bytes good_bytes() {
    const Clip c = good_clip();
    return build_avi(c.streams, c.layout);
}

// Returns the first n bytes of the good file; the min stops resize from padding a longer request
// with zeros.
Bytes cut(size_t n) {
    Bytes b = good_bytes();
    b.resize(std::min(n, b.size()));
    return b;
}

// Changes the picture format alone: the stored chunks keep their 384 bytes, so header and data can
// disagree.
Bytes with_video_format(int32_t w, int32_t h, uint16_t bits) {
    Clip c = good_clip();
    c.streams[0].format = bitmap_format(w, h, bits, kBiRgb);
    return build_avi(c.streams, c.layout);
}

class FileRefused : public ::testing::TestWithParam<OpenCase> {};

// Both ways of opening a file must give the same code and leave the handle null, so a caller has
// nothing to release after a failure.
TEST_P(FileRefused, OpenAndStreamOpenFailWithTheCode) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("bad.avi");
    if (!GetParam().missing) write_file(path, GetParam().make());
    FileHandle file;
    EXPECT_EQ(avi_file_open(&file.f, path.c_str()), GetParam().code);
    EXPECT_EQ(file.f, nullptr);
    StreamHandle stream;
    EXPECT_EQ(avi_stream_open_from_file(&stream.s, path.c_str(), kStreamTypeVideo, 0), GetParam().code);
    EXPECT_EQ(stream.s, nullptr);
}

size_t hdrl_end() {
    const Bytes b = good_bytes();
    // The size at byte 16 counts from byte 20, where the 'hdrl' code stands, so this is the first
    // byte after the list.
    return 20 + get32(b, 16);  // LIST 'hdrl' starts at 12: 8-byte header + size
}

// The cuts move through the file: 10 bytes end inside the 12-byte RIFF header, 12 right after it,
// and a cut at hdrl_end leaves complete headers but no 'movi' list. The oversized pictures go past
// what a 32-bit chunk size can state: 48 bytes * 200000000 rows is 9600000000, above 4294967295. A
// negative height means a top-down picture, and 0x80000000 is -2147483648, which cannot be negated
// in an int32. The strh case overwrites the size field, 4 bytes after the code.
const OpenCase kRefused[] = {
    {"MissingFile", [] { return Bytes(); }, true, kAviErrFileOpen},
    {"EmptyFile", [] { return Bytes(); }, false, kAviErrBadFormat},
    {"TextFile", [] { const std::string t = "this is not a movie at all, only some text\n"; return Bytes(t.begin(), t.end()); }, false, kAviErrBadFormat},
    {"WaveFile", [] { Bytes b = good_bytes(); std::memcpy(b.data() + 8, "WAVE", 4); return b; }, false, kAviErrBadFormat},
    {"CutInRiffHeader", [] { return cut(10); }, false, kAviErrBadFormat},
    {"CutAfterRiffHeader", [] { return cut(12); }, false, kAviErrBadFormat},
    {"CutInsideAvih", [] { return cut(40); }, false, kAviErrBadFormat},
    {"CutInsideFirstStrl", [] { return cut(150); }, false, kAviErrBadFormat},
    {"CutOneByteBeforeHdrlEnd", [] { return cut(hdrl_end() - 1); }, false, kAviErrBadFormat},
    {"CutRightAfterHdrl", [] { return cut(hdrl_end()); }, false, kAviErrBadFormat},
    {"StrhLargerThanItsList", [] { Bytes b = good_bytes(); set32(b, find_fcc(b, "strh") + 4, 100000); return b; }, false, kAviErrBadFormat},
    {"AbsurdWidthAndHeight", [] { return with_video_format(0x7FFFFFFF, 0x7FFFFFFF, 24); }, false, kAviErrBadFormat},
    {"PictureLargerThanAnyChunk", [] { return with_video_format(16, 200000000, 24); }, false, kAviErrBadFormat},
    {"TopDownPictureLargerThanAnyChunk", [] { return with_video_format(65536, int32_t(0x80000000u), 32); }, false, kAviErrBadFormat},
    {"NegativeWidth", [] { return with_video_format(-16, 8, 24); }, false, kAviErrBadFormat},
    // No picture is 2^31 rows high: a height that has no positive int32 counterpart.
    {"EmptyTopDownPictureOf2To31Rows", [] { return with_video_format(0, int32_t(0x80000000u), 24); }, false, kAviErrBadFormat},
    {"VideoFormatTooShort", [] { Clip c = good_clip(); c.streams[0].format.resize(20); return build_avi(c.streams, c.layout); }, false, kAviErrBadFormat},
};
// The case names end up in the GoogleTest names, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(BadFiles, FileRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Files that open and are read as far as they hold -----------------------------------

struct FrameCase {
    const char* name;
    std::function<Clip()> clip;                      // the clip to build
    // Runs on the finished bytes, after the builder has written sizes and indexes, so these stay
    // as they were unless the function changes them.
    std::function<void(Bytes&)> damage;              // applied to the built file
    std::vector<uint32_t> codes;                     // result of fetching frame i
    // Read only at frames whose code is kAviOk. The list may stop after the last of them, as in
    // the cut cases, but a failed frame before that still needs a filler entry.
    std::vector<int> shows;                          // stored chunk each good frame shows
    uint32_t sound_code;                             // result of reading all the sound
    size_t sound_bytes;                              // sound bytes read before that result
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DamagedFile, FramesAndSoundAreReadAsFarAsTheyAreStored) {
    const FrameCase& fc = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Clip clip = fc.clip();
    Bytes file = build_avi(clip.streams, clip.layout);
    fc.damage(file);
    const std::string path = dir.path("damaged.avi");
    write_file(path, file);

    FileHandle f;
    ASSERT_EQ(avi_file_open(&f.f, path.c_str()), kAviOk);
    AviFileInfo info;
    ASSERT_EQ(avi_file_info(f.f, &info), kAviOk);
    EXPECT_EQ(info.dwLength, kFrames);  // the headers' count, whatever is stored

    StreamHandle video;
    ASSERT_EQ(avi_file_get_stream(f.f, &video.s, kStreamTypeVideo, 0), kAviOk);
    FrameHandle frames;
    frames.g = avi_stream_get_frame_open(video.s);
    ASSERT_NE(frames.g, nullptr);
    for (size_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        AviPicture p;
        ASSERT_EQ(avi_stream_get_picture(frames.g, int32_t(i), &p), fc.codes[i]);
        if (fc.codes[i] != kAviOk) {
            // A failed fetch must leave the pointer null, so no caller goes on with an earlier
            // picture.
            EXPECT_EQ(p.data, nullptr);
            continue;
        }
        ASSERT_EQ(p.bytes, kImage);
        // The picture shown need not be chunk i: with chunks 2 and 3 empty, frames 2 and 3 both
        // show chunk 1.
        const Bytes& stored = clip.streams[0].chunks[size_t(fc.shows[i])];
        EXPECT_EQ(Bytes(p.data, p.data + kImage), Bytes(stored.begin(), stored.begin() + kImage));
    }

    StreamHandle sound;
    ASSERT_EQ(avi_file_get_stream(f.f, &sound.s, kStreamTypeAudio, 0), kAviOk);
    Bytes got;
    EXPECT_EQ(read_all_sound(sound.s, clip.streams[1].length, 4, &got), fc.sound_code);
    // Must hold before the loop, which uses the length of got to index the stored chunks: byte 95
    // is chunk 95 / 40 = 2, offset 15.
    ASSERT_EQ(got.size(), fc.sound_bytes);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], clip.streams[1].chunks[i / kSoundChunk][i % kSoundChunk]) << "byte " << i;
}

constexpr uint32_t OK = kAviOk;
const size_t kAllSound = kFrames * kSoundChunk;
auto no_damage = [](Bytes&) {};

// An idx1 entry is 16 bytes, after the chunk's 8-byte header: code, flags, offset at 8, size at
// 12. With picture and sound alternating, entry 2 is the second picture and entry 9 the last sound
// chunk. In the OpenDML indexes the entries begin 24 bytes into the body, so + 8 + 24 hits the
// first entry's offset, 64 bits wide in 'indx' and 32 in 'ix00'. A cut in the middle of a chunk
// costs that whole chunk: 3 stored bytes of a 40-byte sound chunk count as none.
const FrameCase kDamaged[] = {
    {"Intact", [] { return good_clip(); }, no_damage, {OK, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    // The file ends inside frame 3: frames 0 to 2 and the sound stored before it stay readable.
    {"CutInsideMovi", [] { return good_clip(); },
     [](Bytes& b) { b.resize(nth_chunk(b, "00db", 3) + 8 + kImage / 2); },
     {OK, OK, OK, kAviErrNoData, kAviErrNoData}, {0, 1, 2}, kAviErrNoData, 3 * kSoundChunk},
    {"CutInsideMoviNoIndex", [] { return good_clip(IndexKind::none); },
     [](Bytes& b) { b.resize(nth_chunk(b, "01wb", 1) + 8 + 3); },
     {OK, OK, kAviErrNoData, kAviErrNoData, kAviErrNoData}, {0, 1}, kAviErrNoData, kSoundChunk},
    // An index entry pointing past the end: the index is dropped and 'movi' is walked.
    {"Idx1OffsetPastTheEnd", [] { return good_clip(); },
     [](Bytes& b) { set32(b, find_fcc(b, "idx1") + 8 + 16 * 2 + 8, 0x7FFFFFF0); },
     {OK, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    {"Idx1SizePastTheEnd", [] { return good_clip(); },
     [](Bytes& b) { set32(b, find_fcc(b, "idx1") + 8 + 16 * 9 + 12, 0xFFFFFFF0); },
     {OK, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    {"Idx1CutShort", [] { return good_clip(); }, [](Bytes& b) { b.resize(b.size() - 5); },
     {OK, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    {"OpenDmlSuperIndexPastTheEnd", [] { return good_clip(IndexKind::opendml); },
     [](Bytes& b) { set64(b, find_fcc(b, "indx") + 8 + 24, 0xFFFFFFFFFFull); },
     {OK, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    {"OpenDmlStandardIndexPastTheEnd", [] { return good_clip(IndexKind::opendml); },
     [](Bytes& b) { set32(b, find_fcc(b, "ix00") + 8 + 24, 0x7FFFFFFF); },
     {OK, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    // A zero-size frame shows the picture before it again; with none before, it fails.
    {"ZeroSizeFrameInTheMiddle", [] { Clip c = good_clip(); c.streams[0].chunks[2].clear(); c.streams[0].chunks[3].clear(); return c; },
     no_damage, {OK, OK, OK, OK, OK}, {0, 1, 1, 1, 4}, OK, kAllSound},
    {"ZeroSizeFirstFrame", [] { Clip c = good_clip(); c.streams[0].chunks[0].clear(); return c; },
     no_damage, {kAviErrNoData, OK, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    // A chunk one byte short of the picture it claims is refused, not read past.
    {"FrameShorterThanPicture", [] { Clip c = good_clip(); c.streams[0].chunks[3].resize(kImage - 1); return c; },
     no_damage, {OK, OK, OK, kAviErrBadSize, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
    {"FrameShorterThanPictureNoIndex", [] { Clip c = good_clip(IndexKind::none); c.streams[0].chunks[1].resize(1); return c; },
     no_damage, {OK, kAviErrBadSize, OK, OK, OK}, {0, 1, 2, 3, 4}, OK, kAllSound},
};
INSTANTIATE_TEST_SUITE_P(BadFiles, DamagedFile, ::testing::ValuesIn(kDamaged),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Every truncation and every single-byte corruption of a small file -------------------

// Opens the file and reads everything it claims to have; every result must be one of
// the defined codes and every delivered picture as large as its header says.
void read_everything(const std::string& path) {
    // A result outside this list counts as a failure, so a new result code has to be added here as
    // well.
    const uint32_t known[] = {kAviOk,        kAviErrUnsupported, kAviErrBadFormat, kAviErrMemory,
                              kAviErrBadParam, kAviErrBadSize,     kAviErrFileRead,  kAviErrFileOpen,
                              kAviErrNoData, kAviErrBufferTooSmall};
    auto is_known = [&](uint32_t r) { return std::find(std::begin(known), std::end(known), r) != std::end(known); };
    FileHandle file;
    const uint32_t r = avi_file_open(&file.f, path.c_str());
    ASSERT_TRUE(is_known(r)) << std::hex << r;
    // Refusing the file is a valid outcome; the checks below concern files that opened.
    if (r != kAviOk) return;
    StreamHandle video;
    // A damaged file may have lost its video stream, so a known error is accepted here and the
    // null handle skips the block.
    ASSERT_TRUE(is_known(avi_file_get_stream(file.f, &video.s, kStreamTypeVideo, 0)));
    if (video.s != nullptr) {
        AviStreamInfo si;
        ASSERT_EQ(avi_stream_info(video.s, &si), kAviOk);
        FrameHandle frames;
        frames.g = avi_stream_get_frame_open(video.s);
        // A damaged header can claim up to 4294967295 frames; the cap of 64 bounds the run time
        // and makes the cast to int32_t fit.
        for (int32_t i = 0; frames.g != nullptr && i < int32_t(std::min<uint32_t>(si.dwLength, 64)); ++i) {
            AviPicture p;
            const uint32_t fr = avi_stream_get_picture(frames.g, i, &p);
            ASSERT_TRUE(is_known(fr)) << std::hex << fr;
            if (fr != kAviOk) continue;
            ASSERT_EQ(p.bytes, p.header.biSizeImage);
            // A stride of 0 leaves the row check out. Otherwise a negative height fails it,
            // because it turns into a huge size_t and the product no longer matches.
            if (p.stride != 0) {
                ASSERT_EQ(p.bytes, p.stride * size_t(p.header.biHeight));
            }
            // Touch every delivered byte so that AddressSanitizer sees a short buffer.
            unsigned sum = 0;
            for (size_t k = 0; k < p.bytes; ++k) sum += p.data[k];
            (void)sum;
            // The packed form holds the same picture behind its 40-byte header.
            const uint8_t* dib = nullptr;
            size_t size = 0;
            ASSERT_EQ(avi_stream_get_frame(frames.g, i, &dib, &size), kAviOk);
            ASSERT_EQ(size, 40u + p.bytes);
            ASSERT_EQ(avi_decode_bitmap_header(dib).biSizeImage, p.header.biSizeImage);
        }
    }
    StreamHandle sound;
    if (avi_file_get_stream(file.f, &sound.s, kStreamTypeAudio, 0) == kAviOk) {
        AviStreamInfo si;
        ASSERT_EQ(avi_stream_info(sound.s, &si), kAviOk);
        uint8_t buffer[4096];
        // Steps of 7 against chunks of 10 sample frames start the reads at changing places inside
        // a chunk, and 100 samples span several chunks. The cap keeps a damaged length from
        // stretching the loop.
        for (int32_t p = 0; p < int32_t(std::min<uint32_t>(si.dwLength, 4096)); p += 7) {
            // Starts at -1 so that the check below fails if the call leaves it unset, even when it
            // returns an error.
            int32_t got = -1;
            const uint32_t sr = avi_stream_read(sound.s, p, 100, buffer, sizeof buffer, &got, nullptr);
            ASSERT_TRUE(is_known(sr)) << std::hex << sr;
            ASSERT_GE(got, 0);
            ASSERT_LE(got, int32_t(sizeof buffer));
        }
    }
}

class EveryDamage : public ::testing::TestWithParam<IndexKind> {};

TEST_P(EveryDamage, TruncationsGiveDefinedResults) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Clip c = good_clip(GetParam());
    const Bytes whole = build_avi(c.streams, c.layout);
    const std::string path = dir.path("t.avi");
    // 3 and 4 share no factor, so the cuts fall at all four positions within a 32-bit field, from
    // the empty file on.
    for (size_t n = 0; n < whole.size(); n += 3) {
        SCOPED_TRACE(testing::Message() << "cut at " << n);
        write_file(path, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        read_everything(path);
        // An ASSERT inside read_everything leaves that function only, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

TEST_P(EveryDamage, CorruptedBytesGiveDefinedResults) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Clip c = good_clip(GetParam());
    const Bytes whole = build_avi(c.streams, c.layout);
    const std::string path = dir.path("c.avi");
    // Header area byte by byte, the rest sampled; 0xFF makes sizes and offsets huge.
    for (size_t at = 0; at < whole.size(); at += at < 400 ? 1 : 13) {
        // In the top byte of a little-endian field 0x80 sets the sign bit, which makes a signed
        // value negative.
        for (uint8_t v : {uint8_t(0xFF), uint8_t(0x80)}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " set to " << int(v));
            Bytes b = whole;
            b[at] = v;
            write_file(path, b);
            read_everything(path);
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Indexes, EveryDamage,
                         ::testing::Values(IndexKind::idx1_relative, IndexKind::none, IndexKind::opendml),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                                 case IndexKind::idx1_relative: return std::string("Idx1");
                                 case IndexKind::none: return std::string("NoIndex");
                                 default: return std::string("OpenDml");
                             }
                         });

// ---- Handles -----------------------------------------------------------------------------

TEST(Handles, ReferencesAndMissingStreams) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Clip c = good_clip();
    c.streams.pop_back();  // video only
    const std::string path = dir.path("v.avi");
    write_file(path, build_avi(c.streams, c.layout));
    AviStream* s = nullptr;
    // A stream that is not there gives kAviErrUnsupported, while a negative index is a wrong
    // argument and gives kAviErrBadParam.
    EXPECT_EQ(avi_stream_open_from_file(&s, path.c_str(), kStreamTypeAudio, 0), kAviErrUnsupported);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(avi_stream_open_from_file(&s, path.c_str(), kStreamTypeVideo, 1), kAviErrUnsupported);
    EXPECT_EQ(avi_stream_open_from_file(&s, path.c_str(), kStreamTypeVideo, -1), kAviErrBadParam);
    // The same answers for streams taken from an open file, and null handles refused.
    FileHandle file;
    ASSERT_EQ(avi_file_open(&file.f, path.c_str()), kAviOk);
    EXPECT_EQ(avi_file_get_stream(file.f, &s, kStreamTypeAudio, 0), kAviErrUnsupported);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(avi_file_get_stream(file.f, &s, kStreamTypeVideo, 1), kAviErrUnsupported);
    EXPECT_EQ(avi_file_get_stream(file.f, &s, kStreamTypeVideo, -1), kAviErrBadParam);
    EXPECT_EQ(avi_file_get_stream(nullptr, &s, kStreamTypeVideo, 0), kAviErrBadParam);
    EXPECT_EQ(avi_file_get_stream(file.f, nullptr, kStreamTypeVideo, 0), kAviErrBadParam);
    EXPECT_EQ(avi_file_headers(nullptr), nullptr);
    ASSERT_EQ(avi_stream_open_from_file(&s, path.c_str(), kStreamTypeVideo, 0), kAviOk);
    // A frame reader holds a reference: the stream lives on until the reader closes.
    AviGetFrame* g = avi_stream_get_frame_open(s);
    ASSERT_NE(g, nullptr);
    // The count returned is what remains after the release: the reader's own reference. The reads
    // below go through g, not s.
    EXPECT_EQ(avi_stream_release(s), 1u);
    AviPicture p;
    EXPECT_EQ(avi_stream_get_picture(g, 4, &p), kAviOk);
    EXPECT_EQ(avi_stream_get_picture(g, -1, &p), kAviErrBadParam);
    EXPECT_EQ(avi_stream_get_picture(g, 0, nullptr), kAviErrBadParam);
    EXPECT_EQ(avi_stream_get_picture(nullptr, 0, &p), kAviErrBadParam);
    const uint8_t* dib = nullptr;
    EXPECT_EQ(avi_stream_get_frame(g, 4, &dib, nullptr), kAviOk);
    EXPECT_EQ(avi_stream_get_frame(g, -1, &dib, nullptr), kAviErrBadParam);
    // Closing the reader drops the last reference to the stream, so a new one is opened below.
    EXPECT_EQ(avi_stream_get_frame_close(g), kAviOk);
    EXPECT_EQ(avi_stream_get_frame_close(nullptr), kAviOk);
    // Sound operations on a video stream and no frame reader for a sound stream.
    ASSERT_EQ(avi_stream_open_from_file(&s, path.c_str(), kStreamTypeVideo, 0), kAviOk);
    int32_t size = 0;
    // With a null buffer the call reports the size needed: 40 bytes, the bitmap header of a 24-bit
    // picture without a palette.
    EXPECT_EQ(avi_stream_read_format(s, 0, nullptr, &size), kAviOk);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(avi_stream_release(s), 0u);
}

}  // namespace

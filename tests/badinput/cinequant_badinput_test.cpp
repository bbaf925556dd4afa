// cinequant on bad input: a small valid clip cut at every chunk boundary, header
// fields set to sizes that overflow 32 bits, dimensions of 0 and above 65535, frame
// counts that disagree with the data, streams of the wrong kind, outputs that cannot
// be written. Every run must end by exit (never by a signal), print nothing on
// standard error (sanitizer reports go there), and end with the expected message
// and status; the files left must be whole chunks, and a failed run must leave no
// file of its own (no RoQ file, no cache, no temporary file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/badinput/badinput_support.h"
#include "tests/support/console_text.h"

using namespace badinput;

namespace {

const std::string& kFinished = testsupport::kFinishedLine;
const std::string& kOpenFailed = testsupport::kAviOpenFailed;
const std::string& kFrameMissing = testsupport::kAviFrameMissing;
const std::string& kSoundMissing = testsupport::kAviSoundMissing;

// The base clip: 16x16, 2 frames, 8-bit mono sound at 8000 Hz (267 sample frames a
// video frame), stored as hdrl, movi with 00db/01wb chunks, idx1.
struct Clip {
    Bytes bytes;
    std::vector<RiffChunk> chunks;
    size_t movi_data = 0;         // first byte after the 'movi' list type
    std::vector<size_t> frame_ends;  // end of every 00db chunk, in order
    size_t sound_end = 0;         // end of the last 01wb chunk
    size_t video_strf = 0;        // data of the video stream's strf
    size_t video_strh = 0;        // data of the video stream's strh
    size_t sound_strf = 0;
    size_t sound_strh = 0;
    size_t avih = 0;
    size_t first_frame = 0;       // header of the first 00db chunk
    size_t idx1 = 0;
    size_t movi = 0;              // header of the movi list
};

const Clip& base_clip() {
    static const Clip clip = [] {
        Clip c;
        Scratch s;
        if (!make_clip(s.path("base.avi"), {"--width", "16", "--height", "16", "--frames", "2", "--rate", "8000",
                                            "--channels", "1", "--bits", "8"})) {
            return c;
        }
        c.bytes = read_file(s.path("base.avi"));
        c.chunks = riff_chunks(c.bytes);
        int strf_seen = 0, strh_seen = 0;
        for (const RiffChunk& k : c.chunks) {
            const size_t end = k.pos + 8 + k.size;
            if (k.fcc == fcc("LIST") && k.list_type == fcc("movi")) {
                c.movi = k.pos;
                c.movi_data = k.pos + 12;
            } else if (k.fcc == fcc("00db")) {
                if (c.first_frame == 0) c.first_frame = k.pos;
                c.frame_ends.push_back(end);
            } else if (k.fcc == fcc("01wb")) {
                c.sound_end = end;
            } else if (k.fcc == fcc("strf")) {
                (strf_seen++ == 0 ? c.video_strf : c.sound_strf) = k.pos + 8;
            } else if (k.fcc == fcc("strh")) {
                (strh_seen++ == 0 ? c.video_strh : c.sound_strh) = k.pos + 8;
            } else if (k.fcc == fcc("avih")) {
                c.avih = k.pos + 8;
            } else if (k.fcc == fcc("idx1")) {
                c.idx1 = k.pos;
            }
        }
        return c;
    }();
    return clip;
}

// Every run: ended by exit, nothing on standard error.
void expect_clean(const ProgramRun& run) {
    EXPECT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.err, "");
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Quad-VQ chunks of a RoQ file, which must consist of whole chunks.
int quad_vq_count(const std::string& path) {
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(read_file(path), &complete);
    EXPECT_TRUE(complete) << path;
    int n = 0;
    for (const Chunk& c : chunks) n += c.id == kChunkQuadVq;
    return n;
}
int sound_chunk_count(const std::string& path) {
    bool complete = false;
    int n = 0;
    for (const Chunk& c : walk_chunks(read_file(path), &complete)) n += c.id == kChunkSoundStereo;
    return n;
}

TEST(CinequantBadInput, BaseClipIsWhatTheTableAssumes) {
    const Clip& c = base_clip();
    ASSERT_FALSE(c.bytes.empty());
    ASSERT_EQ(c.frame_ends.size(), 2u);
    EXPECT_GT(c.movi_data, c.sound_strf);
    EXPECT_GT(c.sound_end, c.frame_ends.back());
    EXPECT_GT(c.idx1, c.sound_end);
}

// Cut at every chunk boundary and in the middle of every chunk's data: the run ends
// where the data ends, with the message of the step that found the gap.
TEST(CinequantBadInput, ClipCutAtEveryChunkBoundary) {
    const Clip& c = base_clip();
    ASSERT_EQ(c.frame_ends.size(), 2u);
    std::vector<size_t> cuts = riff_cut_points(c.bytes);
    for (const RiffChunk& k : c.chunks) {
        if (k.list_type == 0 && k.size > 1) cuts.push_back(k.pos + 8 + k.size / 2);
    }
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(c.bytes.size()));
        Scratch s;
        write_file(s.path("clip.avi"), Bytes(c.bytes.begin(), c.bytes.begin() + ptrdiff_t(cut)));
        const ProgramRun run = run_program(cinequant_path(), {"clip.avi"}, s.dir());
        expect_clean(run);
        if (cut < c.movi_data) {
            // Headers incomplete or no 'movi' list: the file is refused when opened.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.out), kOpenFailed);
            EXPECT_EQ(list_dir(s.dir()), std::vector<std::string>{"clip.avi"});
        } else if (cut < c.frame_ends.back()) {
            // The frames stored in full are encoded, the first missing one ends the run,
            // which leaves nothing of what it wrote.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.out), kFrameMissing);
            EXPECT_EQ(list_dir(s.dir()), std::vector<std::string>{"clip.avi"});
        } else if (cut < c.sound_end) {
            // The sound stream ends before its stated length: the video stays aside
            // with the cache, no sound file is left, the run fails.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.out), kSoundMissing);
            EXPECT_EQ(quad_vq_count(s.path("clip_video.RoQ")), 2);
            EXPECT_EQ(list_dir(s.dir()), (std::vector<std::string>{"clip.avi", "clip.cbc", "clip_video.RoQ"}));
        } else {
            // Only the index is missing: the chunks are found by walking 'movi'.
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(last_line(run.out), kFinished);
            EXPECT_EQ(quad_vq_count(s.path("clip.RoQ")), 2);
            EXPECT_EQ(sound_chunk_count(s.path("clip.RoQ")), 1);  // 533 samples at 8000 Hz fit the first block
            EXPECT_EQ(list_dir(s.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip.cbc"}));
        }
    }
}

struct HeaderCase {
    const char* label;
    std::function<void(const Clip&, Bytes*)> mutate;
    int status;
    std::string tail;  // the end of standard output
    int frames;        // quad-VQ chunks in the RoQ file left (at clip.RoQ or clip_video.RoQ); kNoFile: none left
};

constexpr int kNoFile = -1;

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

// The video stream's BITMAPINFOHEADER fields.
void set_width(const Clip& c, Bytes* b, uint32_t w) { set32(b, c.video_strf + 4, w); }
void set_height(const Clip& c, Bytes* b, uint32_t h) { set32(b, c.video_strf + 8, h); }

std::string refused_size(const std::string& size, const std::string& fitting) {
    return "Initializing encoder\nPictures of " + size +
           " cannot be encoded: width and height must be multiples of 16, from 16 to 65535; try -size " + fitting + "\n";
}

std::vector<HeaderCase> header_cases() {
    return {
        {"WidthZero", [](const Clip& c, Bytes* b) { set_width(c, b, 0); }, 1,
         "Video size: 0 x 16\n" + refused_size("0 x 16", "16x16"), kNoFile},
        {"HeightZero", [](const Clip& c, Bytes* b) { set_height(c, b, 0); }, 1,
         "Video size: 16 x 0\n" + refused_size("16 x 0", "16x16"), kNoFile},
        {"WidthAbove65535", [](const Clip& c, Bytes* b) { set_width(c, b, 65536); }, 1,
         "Video size: 65536 x 16\n" + refused_size("65536 x 16", "65520x16"), kNoFile},
        {"HeightAbove65535", [](const Clip& c, Bytes* b) { set_height(c, b, 65552); }, 1,
         "Video size: 16 x 65552\n" + refused_size("16 x 65552", "16x65520"), kNoFile},
        {"WidthNotMultipleOf16", [](const Clip& c, Bytes* b) { set_width(c, b, 65535); }, 1,
         "Video size: 65535 x 16\n" + refused_size("65535 x 16", "65520x16"), kNoFile},
        // 65536 x 65536 x 3 bytes: a picture no AVI chunk can hold.
        {"PictureSizeOverflows32Bits",
         [](const Clip& c, Bytes* b) {
             set_width(c, b, 65536);
             set_height(c, b, 65536);
         },
         1, kOpenFailed + "\n", kNoFile},
        {"NegativeWidth", [](const Clip& c, Bytes* b) { set_width(c, b, 0xFFFFFFF0u); }, 1, kOpenFailed + "\n", kNoFile},
        {"RiffSizeAbove32BitData", [](const Clip&, Bytes* b) { set32(b, 4, 0xFFFFFFFFu); }, 0, kFinished + "\n", 2},
        {"MoviSizeOverflows", [](const Clip& c, Bytes* b) { set32(b, c.movi + 4, 0xFFFFFFF0u); }, 0,
         kFinished + "\n", 2},
        {"FrameChunkSizeOverflows", [](const Clip& c, Bytes* b) { set32(b, c.first_frame + 4, 0xFFFFFFFFu); }, 1,
         "\n\n" + kFrameMissing + "\n", kNoFile},
        {"IndexSizeOverflows", [](const Clip& c, Bytes* b) { set32(b, c.idx1 + 4, 0xFFFFFFFFu); }, 0,
         kFinished + "\n", 2},
        {"FrameCountZero", [](const Clip& c, Bytes* b) { set32(b, c.avih + 16, 0); }, 0, kFinished + "\n", 0},
        {"FrameCountAboveStored", [](const Clip& c, Bytes* b) { set32(b, c.avih + 16, 3); }, 1,
         "\n\n" + kFrameMissing + "\n", kNoFile},
        {"FrameCountMaximal", [](const Clip& c, Bytes* b) { set32(b, c.avih + 16, 0xFFFFFFFFu); }, 1,
         "\n\n" + kFrameMissing + "\n", kNoFile},
        {"SoundLengthMaximal", [](const Clip& c, Bytes* b) { set32(b, c.sound_strh + 32, 0xFFFFFFFFu); }, 1,
         kSoundMissing + "\n", 2},
        {"EightBitPictures", [](const Clip& c, Bytes* b) { set16(b, c.video_strf + 14, 8); }, 1,
         testsupport::kOnly24Bit, kNoFile},
        {"CompressedPictures", [](const Clip& c, Bytes* b) { set32(b, c.video_strf + 16, fcc("MJPG")); }, 1,
         "\n\nCompressed BMP streams are not supported", kNoFile},
        // Streams of the wrong kind.
        {"NoVideoStream", [](const Clip& c, Bytes* b) { set32(b, c.video_strh, fcc("auds")); }, 1,
         "Error: AVIStreamOpenFromFile failed.  Code 80044065\n", kNoFile},
        {"SoundStreamTypedVideo", [](const Clip& c, Bytes* b) { set32(b, c.sound_strh, fcc("vids")); }, 0,
         kFinished + "\n", 2},
        {"TextStreamInsteadOfSound", [](const Clip& c, Bytes* b) { set32(b, c.sound_strh, fcc("txts")); }, 0,
         kFinished + "\n", 2},
        {"SoundOfZeroChannels", [](const Clip& c, Bytes* b) { set16(b, c.sound_strf + 2, 0); }, 0,
         kFinished + "\n", 2},
        {"NotAnAviForm", [](const Clip&, Bytes* b) { set32(b, 8, fcc("WAVE")); }, 1, kOpenFailed + "\n", kNoFile},
    };
}

class CinequantHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CinequantHeader, EndsWithDefinedMessageAndStatus) {
    const Clip& c = base_clip();
    ASSERT_FALSE(c.bytes.empty());
    Bytes bytes = c.bytes;
    GetParam().mutate(c, &bytes);
    Scratch s;
    write_file(s.path("clip.avi"), bytes);
    // Our AVI reader's own lines: left to choose, the run would hand pictures it
    // cannot take to libavformat.
    const ProgramRun run = run_program(cinequant_path(), {"-input", "avi", "clip.avi"}, s.dir());
    expect_clean(run);
    EXPECT_EQ(run.status, GetParam().status) << run.out;
    EXPECT_TRUE(ends_with(run.out, GetParam().tail)) << run.out;
    if (GetParam().frames == kNoFile) {
        EXPECT_EQ(list_dir(s.dir()), std::vector<std::string>{"clip.avi"});
    } else {
        const std::string roq = exists(s.path("clip.RoQ")) ? s.path("clip.RoQ") : s.path("clip_video.RoQ");
        EXPECT_EQ(quad_vq_count(roq), GetParam().frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CinequantHeader, ::testing::ValuesIn(header_cases()),
                         [](const auto& p) { return std::string(p.param.label); });

// Outputs that cannot be written.
struct OutputCase {
    const char* label;
    std::vector<std::string> dirs;  // folders made in the scratch folder first
    std::vector<std::string> args;
    int status;
    std::string tail;
};

std::vector<OutputCase> output_cases() {
    return {
        {"UnwritableFolder", {}, {"/proc/clip.avi"}, 1, testsupport::kCannotOpenRoq},
        // A folder at a final name: the output was written under its temporary name,
        // and the move into place fails at the end.
        // A folder where a file is to be kept is known before any work.
        {"RoqPathIsFolder", {"clip.RoQ"}, {"clip.avi"}, 1,
         "The movie clip.RoQ is a folder: give a file name with -o PATH\n"},
        {"RoqPathIsFolderNoSound", {"clip.RoQ"}, {"-nomux", "clip.avi"}, 1,
         "The movie clip.RoQ is a folder: give a file name with -o PATH\n"},
        {"CachePathIsFolderWhenWritten", {"clip.cbc"}, {"-forceregen", "clip.avi"}, 1,
         "The codebook cache clip.cbc is a folder: give a file name with -cache PATH\n"},
        // The WAV file is only an intermediate when the sound is woven in.
        {"WavPathIsFolder", {"clip.wav"}, {"clip.avi"}, 0, kFinished + "\n"},
        {"WavPathIsFolderNoMux", {"clip.wav"}, {"-nomux", "clip.avi"}, 1,
         "The WAV file clip.wav is a folder: give a file name with -o PATH\n"},
    };
}

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

class CinequantOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CinequantOutput, RefusedWithMessage) {
    const Clip& c = base_clip();
    ASSERT_FALSE(c.bytes.empty());
    Scratch s;
    write_file(s.path("clip.avi"), c.bytes);
    for (const std::string& d : GetParam().dirs) ASSERT_EQ(mkdir(s.path(d).c_str(), 0755), 0);
    const ProgramRun run = run_program(cinequant_path(), GetParam().args, s.dir());
    expect_clean(run);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_TRUE(ends_with(run.out, GetParam().tail)) << run.out;
    // The folders stay empty folders, and no temporary file is left.
    for (const std::string& d : GetParam().dirs) EXPECT_EQ(list_dir(s.path(d)), std::vector<std::string>{}) << d;
    for (const std::string& name : list_dir(s.dir())) EXPECT_FALSE(ends_with(name, ".part")) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, CinequantOutput, ::testing::ValuesIn(output_cases()),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

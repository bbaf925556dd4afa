// The libavformat module, on tiny clips that ffmpeg makes during the test: mp4
// (H.264 + AAC), mkv (H.264 + AAC), MJPEG AVI (PCM sound), PNG sequences, at the
// rates clips come at. Size, rate, count and times as the container states them;
// pictures equal to ffmpeg's own decode and conversion with the same libswscale
// flags (and, for lossless sources, to the source pixels; for lossy ones within
// 25 dB PSNR of them); sound sample for sample what libavcodec's fixed-point decoders
// give, as many samples as the clip's sound lasts. Then pipes, the sound sink's
// contract, scaling, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/input/input_test_support.h"

using namespace inputtest;

namespace {

bool have_lavf() { return input_lavf_available(); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on. The do/while makes it one
// statement.
#define REQUIRE_LAVF()                                                            \
    do {                                                                          \
        if (!have_lavf()) GTEST_SKIP() << "built without libavformat";           \
    } while (0)

// One row per way of storing a clip. The flags choose which checks of FactsPicturesTimesAndSound
// apply, so a new row must state truly what its container and codecs keep.
struct Kind {
    const char* label;
    const char* extension;
    const char* codecs;     // ffmpeg output options
    // An empty string also tightens the length check at the end of the test, from 2048 samples of
    // slack to 1.
    const char* sound_decoder;  // ffmpeg decoder for the reference sound, "" for none
    bool lossless;
    // When false, frame_count must be 0, so a guess made from duration and rate would fail.
    bool counts_frames;     // the container states its frame count
    bool has_sound;
    bool image_sequence;
};

const Kind kKinds[] = {
    {"Mp4", "mp4", "-c:v libx264 -crf 12 -pix_fmt yuv420p -c:a aac", "aac_fixed", false, true, true, false},
    {"Mkv", "mkv", "-c:v libx264 -crf 12 -pix_fmt yuv420p -c:a aac", "aac_fixed", false, false, true, false},
    {"MjpegAvi", "avi", "-c:v mjpeg -q:v 2 -c:a pcm_s16le", "", false, true, true, false},
    {"PngSequence", "png", "", "", true, false, false, true},
};

// Handed to ffmpeg as they stand and also split by parse_rate. Keep them in lowest terms, since
// numerator and denominator are compared one by one with what the module reports.
const char* kRates[] = {"15", "24000/1001", "25", "30000/1001", "30", "60"};

// Holds pointers only: kind points into kKinds and rate at a string literal, both of which live as
// long as the program.
struct Case {
    const Kind* kind;
    const char* rate;
};

// GoogleTest takes only letters, digits and underscores in these names, so the slash has to go:
// Mp4 at 24000/1001 becomes Mp4R24000_1001. Names must also differ within the suite.
std::string label(const Case& c) {
    std::string r = c.rate;
    for (char& ch : r)
        if (ch == '/') ch = '_';
    return std::string(c.kind->label) + "R" + r;
}

// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the raw
// bytes of the struct, which here are two pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << label(c); }

std::vector<Case> all_cases() {
    std::vector<Case> out;
    // The loop variable must stay a reference: &k is then the address of the table's own row,
    // while with a copy each Case would be left pointing at a dead local. Four kinds at six rates
    // give 24 cases.
    for (const Kind& k : kKinds)
        for (const char* r : kRates) out.push_back({&k, r});
    return out;
}

// "30000/1001" gives 30000 and 1001. "25" has no slash, so substr takes the whole string and the
// denominator becomes 1. Text that is not a number makes stoul throw.
InputRatio parse_rate(const std::string& rate) {
    const size_t slash = rate.find('/');
    InputRatio r;
    r.num = uint32_t(std::stoul(rate.substr(0, slash)));
    r.den = slash == std::string::npos ? 1u : uint32_t(std::stoul(rate.substr(slash + 1)));
    return r;
}

// Joins little-endian byte pairs whatever the byte order of the machine: 34 12 gives 0x1234, and
// FF FF gives 0xFFFF, which the last cast turns into -1. An odd byte at the end is dropped.
std::vector<int16_t> samples_of(const Bytes& b) {
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
    return s;
}

// The pixel comparison allows no difference, so changing a flag here or in the module alone breaks
// it even when the picture still looks right.
const char* kSwsFlags = "-sws_flags bicubic+accurate_rnd+full_chroma_int+full_chroma_inp+bitexact";

class Clips : public ::testing::TestWithParam<Case> {};

// ffmpeg makes the clip and then the references from it, read_clip reads it through the interface,
// and the two are compared. The sizes are checked with ASSERT before the loops, which index all
// the buffers by the same count.
TEST_P(Clips, FactsPicturesTimesAndSound) {
    REQUIRE_LAVF();
    const Kind& kind = *GetParam().kind;
    const std::string rate = GetParam().rate;
    const InputRatio r = parse_rate(rate);
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // 8.5 pictures' time: 8 or 9 pictures whatever the rounding, and the sound as long.
    const double seconds = 8.5 * r.den / r.num;
    const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=" + rate;
    std::string clip;
    if (kind.image_sequence) {
        // A numbered pattern: ffmpeg fills in the number for each picture it writes, and the same
        // pattern string is later opened as one clip.
        clip = dir.path("shot%04d.png");
        ASSERT_TRUE(avitest::ffmpeg(source + " -t " + std::to_string(seconds) + " " + clip));
    } else {
        clip = dir.path(std::string("clip.") + kind.extension);
        // Both generators run without end, so it is -t, placed after the inputs as an output
        // option, that ends pictures and sound together.
        ASSERT_TRUE(avitest::ffmpeg(source + " -f lavfi -i sine=frequency=500:sample_rate=44100 -t " +
                                    std::to_string(seconds) + " " + kind.codecs + " " + clip));
    }
    // References: ffmpeg's decode and conversion of the clip, the source pixels, the sound.
    const std::string decoded = dir.path("decoded.rgb0"), original = dir.path("source.rgb"), pcm = dir.path("sound.raw");
    // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a steady rate, so the
    // file has one picture for each one decoded. The rgb0 format has four bytes a pixel, the same
    // layout as the module's output.
    ASSERT_TRUE(avitest::ffmpeg("-i " + clip + " -fps_mode passthrough " + kSwsFlags + " -f rawvideo -pix_fmt rgb0 " + decoded));
    // Runs the generator again instead of decoding the clip, which gives the pixels as they were
    // before encoding. This file has three bytes a pixel, hence the different index in the
    // comparison below.
    ASSERT_TRUE(avitest::ffmpeg(source + " -t " + std::to_string(seconds) + " -f rawvideo -pix_fmt rgb24 " + original));
    const Bytes ff = avitest::read_file(decoded), src = avitest::read_file(original);
    const size_t picture = 64 * 48 * 4;
    const size_t count = ff.size() / picture;
    ASSERT_GE(count, 8u);
    // Guards the indexing of src below: nine pictures must be 9 * 64 * 48 * 3 = 82944 bytes,
    // against 110592 in the four-byte reference.
    ASSERT_EQ(src.size(), count * 64 * 48 * 3);

    InputOptions options;
    // Forcing the module for AVI makes the check of info.kind hold whatever the automatic choice
    // is for that container; the other kinds test the automatic choice too. The std::string makes
    // this a comparison of text, not of pointers.
    options.kind = kind.extension == std::string("avi") ? InputKind::lavf : InputKind::automatic;
    const Clip c = read_clip(clip, options);
    ASSERT_TRUE(c.opened()) << c.open_error.message;
    EXPECT_EQ(c.last, InputRead::end) << c.error.message;
    // Not the same check as the one on last: read_clip also stores here a failure of stopping or
    // releasing the video or of finishing the sound, all of which come after the last read.
    EXPECT_FALSE(c.error.failed()) << c.error.message;
    EXPECT_EQ(c.info.kind, InputKind::lavf);
    EXPECT_EQ(c.info.width, 64u);
    EXPECT_EQ(c.info.height, 48u);
    EXPECT_EQ(c.info.frame_count, kind.counts_frames ? count : 0u);
    // Must stop the test on a mismatch, as the loops below index pictures and pts up to count.
    ASSERT_EQ(c.pictures.size(), count);
    if (kind.image_sequence) {
        // No rate is given: pts count pictures.
        EXPECT_FALSE(c.info.rate.known());
        EXPECT_FALSE(c.info.time_base.known());
        for (size_t k = 0; k < count; ++k) EXPECT_EQ(c.pts[k], int64_t(k));
    } else {
        EXPECT_EQ(c.info.rate.num, r.num);
        EXPECT_EQ(c.info.rate.den, r.den);
        ASSERT_TRUE(c.info.time_base.known());
        // Picture k starts k/rate after the first, to within a tick of the time base.
        const double tick = double(c.info.time_base.num) / c.info.time_base.den;
        for (size_t k = 0; k < count; ++k) {
            // Measured from the first picture, because a container may start its pictures at a
            // time other than zero.
            const double start = double(c.pts[k] - c.pts[0]) * tick;
            // Containers round times to their own ticks. With a time base of 1/1000, picture 1 at
            // 30000/1001 belongs at 33.37 ms and can only be stored as 33, which is within the one
            // tick allowed.
            EXPECT_NEAR(start, double(k) * r.den / r.num, tick) << "picture " << k;
        }
    }

    // Summed over all pictures and channels, so the 25 dB limit is for the clip as a whole and one
    // poorer picture can be made up for by the others.
    double squared = 0;
    for (size_t k = 0; k < count; ++k) {
        for (size_t i = 0; i < 64 * 48; ++i) {
            for (size_t ch = 0; ch < 3; ++ch) {
                const int ours = c.pictures[k][i * 4 + ch];
                // The fourth byte is left out: ch stops at 2, and i * 4 steps over it in both
                // buffers.
                ASSERT_EQ(ours, ff[k * picture + i * 4 + ch]) << "picture " << k << " pixel " << i;
                // Both sides are ints here, so a pixel darker than its source gives a negative
                // difference instead of wrapping round.
                const double d = ours - int(src[(k * 64 * 48 + i) * 3 + ch]);
                squared += d * d;
                if (kind.lossless) {
                    ASSERT_EQ(d, 0) << "picture " << k << " pixel " << i;
                }
            }
        }
    }
    const double mse = squared / double(count * 64 * 48 * 3);
    if (!kind.lossless) {
        // 25 dB allows a mean squared error of about 65025 / 316 = 206, or roughly 14 levels out
        // of 255. A clip with no error at all divides by zero, which gives infinity and passes.
        EXPECT_GE(10 * std::log10(255.0 * 255.0 / mse), 25.0);
    }

    EXPECT_EQ(c.info.has_sound, kind.has_sound);
    if (!kind.has_sound) {
        EXPECT_TRUE(c.sound.empty());
        // Must leave here: the reference run below maps the clip's audio streams, and ffmpeg fails
        // when there are none.
        return;
    }
    EXPECT_EQ(c.info.sound_rate, 44100u);
    EXPECT_EQ(c.info.sound_channels, 1u);
    // Standing before -i, the option picks the decoder for the input; after it, the same words
    // would pick an encoder. AAC needs this because ffmpeg's usual decoder for it works in
    // floating point and rounds differently.
    const std::string decoder = *kind.sound_decoder != '\0' ? std::string("-c:a ") + kind.sound_decoder + " " : "";
    ASSERT_TRUE(avitest::ffmpeg(decoder + "-i " + clip + " -map 0:a -f s16le " + pcm));
    const std::vector<int16_t> expected = samples_of(avitest::read_file(pcm));
    // Covers both ways sound arrives, while pictures are read and in input_finish_sound: a block
    // lost, repeated or out of order at the change-over would show here.
    EXPECT_EQ(c.sound, expected);
    // As long as the sound lasts: exactly for PCM; AAC adds at most two blocks of
    // 1024 samples (the encoder's priming and the last block's padding).
    const double wanted = std::floor(seconds * 44100);
    // At 25 pictures a second the clip lasts 0.34 s, or 14994 samples: PCM may give 14993 to
    // 14995, AAC 12946 to 17042.
    const double slack = *kind.sound_decoder != '\0' ? 2048 : 1;
    EXPECT_NEAR(double(c.sound.size()), wanted, slack);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Clips, ::testing::ValuesIn(all_cases()),
                         [](const auto& p) { return label(p.param); });

// A stream on standard input reads as the same file does: pictures, times, sound.
TEST(Pipes, MatroskaOnStandardInputReadsAsTheFile) {
    REQUIRE_LAVF();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("clip.mkv");
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=22050 -t 0.5 "
                                "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 " + clip));
    const Clip file = read_clip(clip);
    Clip piped;
    {
        // The inner block ends the feed before anything is compared, so standard input is restored
        // and the writer joined even if an ASSERT then leaves the test. By that time read_clip has
        // already let go of its clip.
        StdinFeed feed(avitest::read_file(clip));
        piped = read_clip("-");
    }
    ASSERT_TRUE(file.opened()) << file.open_error.message;
    ASSERT_TRUE(piped.opened()) << piped.open_error.message;
    EXPECT_EQ(piped.info.kind, InputKind::lavf);
    EXPECT_EQ(piped.info.sound_channels, 2u);
    EXPECT_EQ(piped.last, InputRead::end) << piped.error.message;
    // Half a second at 25 a second is 12.5 pictures, so 12 or 13 depending on rounding.
    EXPECT_GE(piped.pictures.size(), 12u);
    EXPECT_EQ(piped.pictures, file.pictures);
    EXPECT_EQ(piped.pts, file.pts);
    EXPECT_EQ(piped.sound, file.sound);
    // The expression comes to 22049, so at least 22050 values are needed: 11025 moments of half a
    // second, times two channels. AAC may add to that but must not lose any.
    EXPECT_GT(piped.sound.size(), 2u * 22050 / 2 - 1);
}

// More than two channels are mixed down to stereo; mono stays mono.
TEST(Sound, SixChannelsBecomeTwo) {
    REQUIRE_LAVF();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("clip.mkv");
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=10 -f lavfi -i sine=sample_rate=48000 -t 0.5 "
                                "-c:v mjpeg -c:a pcm_s16le -ac 6 " + clip));
    const Clip c = read_clip(clip);
    ASSERT_TRUE(c.opened()) << c.open_error.message;
    EXPECT_EQ(c.info.sound_channels, 2u);
    EXPECT_EQ(c.info.sound_rate, 48000u);
    // PCM adds no padding, so the count is exact: 0.5 s at 48000 is 24000 frames, each of two
    // samples after the mix.
    EXPECT_EQ(c.sound.size(), 2u * 24000);
    // The tone is in every channel, so both sides carry it.
    int peak_left = 0, peak_right = 0;
    // Samples are interleaved, left then right. Writing the bound as i + 1 keeps the right-hand
    // read inside the vector even if the size were odd.
    for (size_t i = 0; i + 1 < c.sound.size(); i += 2) {
        peak_left = std::max(peak_left, std::abs(int(c.sound[i])));
        peak_right = std::max(peak_right, std::abs(int(c.sound[i + 1])));
    }
    // Only silence or near silence is ruled out. The exact level depends on the weights used in
    // the mix, so it is not tested.
    EXPECT_GT(peak_left, 1000);
    EXPECT_GT(peak_right, 1000);
}

// A refused call is counted in calls but adds nothing to frames, so frames holds only what the
// sink accepted.
struct SinkState {
    size_t frames = 0;
    size_t refuse_after = SIZE_MAX;  // calls
    size_t calls = 0;
};

// The call is counted before it is compared: with refuse_after at 1, the first call (1 > 1 is
// false) is accepted and the second is refused. The default of SIZE_MAX accepts everything in
// practice.
bool counting_sink(void* context, const int16_t*, size_t frames) {
    auto* s = static_cast<SinkState*>(context);
    if (++s->calls > s->refuse_after) return false;
    s->frames += frames;
    return true;
}

// The sink gets the sound met while pictures are read; finish_sound brings the rest
// to the end without the pictures; a sink that refuses stops the read with an error.
TEST(Sound, FinishDeliversTheRestAndARefusingSinkStops) {
    REQUIRE_LAVF();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("clip.avi");
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=10 -f lavfi -i sine=sample_rate=8000 -t 3 "
                                "-c:v mjpeg -c:a pcm_s16le " + clip));
    InputOptions options;
    options.kind = InputKind::lavf;
    // The clip has 30 pictures, so these are none, a few and all of them. Even with 30, the read
    // that would return the end is not made before the sound is finished.
    for (size_t pictures_read : {size_t(0), size_t(3), size_t(30)}) {
        SCOPED_TRACE(pictures_read);
        InputClip* raw = nullptr;
        InputInfo info;
        ASSERT_FALSE(input_open(clip, options, &raw, &info).failed());
        InputClipPtr c(raw);
        SinkState sink;
        ASSERT_FALSE(input_set_sound_sink(c.get(), &sink, counting_sink).failed());
        ASSERT_FALSE(input_start_video(c.get()).failed());
        std::vector<uint8_t> rgba(32 * 32 * 4);
        for (size_t k = 0; k < pictures_read; ++k) {
            int64_t pts = 0;
            ASSERT_EQ(input_read_picture(c.get(), rgba.data(), rgba.size(), &pts, nullptr), InputRead::picture);
        }
        if (pictures_read == 3) {
            // Three pictures are 0.3 s of a clip with 3 * 8000 = 24000 frames of sound. Checked
            // for this case only, since after all 30 pictures the whole sound may rightly have
            // been delivered.
            EXPECT_LT(sink.frames, 24000u);  // not read ahead to the end
        }
        // Called straight after reading, without the input_stop_video and input_release_video that
        // read_clip calls first, so finishing must work from this state too.
        ASSERT_FALSE(input_finish_sound(c.get()).failed());
        // The same total for each starting point shows that nothing is skipped or delivered twice
        // where reading hands over to finishing.
        EXPECT_EQ(sink.frames, 24000u);
    }

    InputClip* raw = nullptr;
    InputInfo info;
    ASSERT_FALSE(input_open(clip, options, &raw, &info).failed());
    InputClipPtr c(raw);
    SinkState sink;
    sink.refuse_after = 1;
    input_set_sound_sink(c.get(), &sink, counting_sink);
    ASSERT_FALSE(input_start_video(c.get()).failed());
    std::vector<uint8_t> rgba(32 * 32 * 4);
    InputError e;
    InputRead r = InputRead::picture;
    // The refusal need not show on the first read, since sound is met between pictures. The limit
    // of 40 is above the clip's 30 pictures, so the loop ends even if the error is lost.
    for (int k = 0; k < 40 && r == InputRead::picture; ++k) {
        int64_t pts = 0;
        r = input_read_picture(c.get(), rgba.data(), rgba.size(), &pts, &e);
    }
    EXPECT_EQ(r, InputRead::error);
    EXPECT_EQ(e.kind, InputErrorKind::sound);
    EXPECT_NE(e.message.find(clip), std::string::npos) << e.message;
}

// Scaled on the way: the asked size, a picture of one colour stays that colour, and
// the same pixels on every run.
TEST(Scaling, ToTheAskedSizeEveryRunTheSame) {
    REQUIRE_LAVF();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string clip = dir.path("clip.mp4"), solid = dir.path("solid.png");
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc2=size=72x52:rate=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p " + clip));
    ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i color=c=0x3366cc:size=40x30 -frames:v 1 " + solid));
    InputOptions options;
    options.scale_width = 64;
    options.scale_height = 32;
    // Two separate opens of the same file, so nothing kept from one run can make the other agree.
    const Clip a = read_clip(clip, options), b = read_clip(clip, options);
    ASSERT_TRUE(a.opened()) << a.open_error.message;
    EXPECT_EQ(a.info.width, 64u);
    EXPECT_EQ(a.info.height, 32u);
    // The size before scaling must stay readable beside the new one. 72x52 to 64x32 also changes
    // the shape, so the asked size is taken as it is and the proportions are not kept.
    EXPECT_EQ(a.info.source_width, 72u);
    EXPECT_EQ(a.info.source_height, 52u);
    ASSERT_EQ(a.pictures.size(), 4u);
    EXPECT_EQ(a.pictures, b.pictures);

    const Clip plain = read_clip(solid);
    const Clip s = read_clip(solid, options);
    ASSERT_TRUE(s.opened()) << s.open_error.message;
    ASSERT_EQ(plain.pictures.size(), 1u);
    ASSERT_EQ(s.pictures.size(), 1u);
    // The colour comes from the unscaled read and not from the 0x3366cc in the command, because
    // ffmpeg's own conversions on the way to the PNG may move it by a step.
    const uint8_t* colour = plain.pictures[0].data();
    // Proves that the unscaled picture is of one colour before its first pixel serves as the
    // reference for the scaled one.
    for (size_t i = 0; i < 40 * 30; ++i) ASSERT_EQ(0, std::memcmp(&plain.pictures[0][i * 4], colour, 3)) << i;
    // Takes in the borders, where a scaling filter reaches past the picture and would darken or
    // tint the edge if its weights did not add up.
    for (size_t i = 0; i < 64 * 32; ++i) ASSERT_EQ(0, std::memcmp(&s.pictures[0][i * 4], colour, 3)) << i;
}

// ---- Bad input --------------------------------------------------------------------------

struct BadCase {
    const char* label;
    // Writes the input into `dir` and returns its path ("-" with `stdin_bytes` set
    // for standard input).
    std::function<std::string(const avitest::TempDir& dir, Bytes* stdin_bytes)> make;
    // With automatic, the case also tests that the choice of module fails or succeeds properly.
    InputKind forced;
    InputErrorKind kind;
    // Decides which error is examined, the one from opening or the one from reading, and whether
    // the open has to succeed.
    bool at_open;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, ClearErrorNamingTheInput) {
    REQUIRE_LAVF();
    const BadCase& c = GetParam();
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Bytes stdin_bytes;
    const std::string path = c.make(dir, &stdin_bytes);
    // An empty path means that ffmpeg failed to make the clip, which is a broken setup and must
    // not be taken for the module's own error.
    ASSERT_FALSE(path.empty()) << "could not make the input";
    InputOptions options;
    options.kind = c.forced;
    Clip clip;
    if (path == "-") {
        // With no bytes, as in EmptyPipe, the writer closes its end at once and the reader meets
        // the end of the stream straight away.
        StdinFeed feed(stdin_bytes);
        clip = read_clip(path, options);
    } else {
        clip = read_clip(path, options);
    }
    const InputError& e = c.at_open ? clip.open_error : clip.error;
    // Works in both directions: a damaged clip whose header is whole must open, and its error may
    // come only while reading.
    EXPECT_EQ(clip.opened(), !c.at_open) << clip.open_error.message;
    EXPECT_EQ(e.kind, c.kind) << e.message;
    const std::string name = path == "-" ? "standard input" : path;
    // The 2 is for the colon and space. A message shorter than the prefix compares as different
    // and does not read out of bounds.
    EXPECT_EQ(e.message.compare(0, name.size() + 2, name + ": "), 0) << e.message;
}

// Gives an empty path when ffmpeg fails, which cut_file passes on and the test then reports.
std::string make_with(const avitest::TempDir& dir, const std::string& name, const std::string& args) {
    const std::string path = dir.path(name);
    return avitest::ffmpeg(args + " " + path) ? path : "";
}

// Keeps the first `fraction` of a file.
std::string cut_file(const std::string& path, double fraction) {
    if (path.empty()) return path;
    Bytes b = avitest::read_file(path);
    // Rounds down, and the file is rewritten in place. The fraction must not exceed 1, or resize
    // would pad the file with zeros instead of cutting it.
    b.resize(size_t(double(b.size()) * fraction));
    avitest::write_file(path, b);
    return path;
}

// The space at the end matters, as the codec options are joined on directly.
const char* kClip = "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine -t 2 ";

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    ::testing::Values(
        BadCase{"Missing", [](const avitest::TempDir& d, Bytes*) { return d.path("missing.mp4"); },
                InputKind::automatic, InputErrorKind::cannot_open, true},
        BadCase{"Directory", [](const avitest::TempDir& d, Bytes*) { return d.path(""); }, InputKind::automatic,
                InputErrorKind::cannot_open, true},
        BadCase{"PatternWithNoFiles", [](const avitest::TempDir& d, Bytes*) { return d.path("shot%04d.png"); },
                InputKind::automatic, InputErrorKind::cannot_open, true},
        BadCase{"TextNamedMp4",
                [](const avitest::TempDir& d, Bytes*) {
                    // Only the name says MP4, so this shows that the content decides and not the
                    // extension.
                    avitest::write_file(d.path("clip.mp4"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p'});
                    return d.path("clip.mp4");
                },
                InputKind::automatic, InputErrorKind::unrecognised, true},
        BadCase{"EmptyPipe", [](const avitest::TempDir&, Bytes*) { return std::string("-"); }, InputKind::automatic,
                InputErrorKind::unrecognised, true},
        BadCase{"Mp4CutBeforeItsIndex",
                [](const avitest::TempDir& d, Bytes*) {
                    // ffmpeg writes the MP4 index after the data by default, so half the file has
                    // no index and cannot even be opened.
                    return cut_file(make_with(d, "clip.mp4", std::string(kClip) + "-c:v libx264 -c:a aac"), 0.5);
                },
                InputKind::automatic, InputErrorKind::unrecognised, true},
        BadCase{"Mp4IndexFirstDataCut",
                [](const avitest::TempDir& d, Bytes*) {
                    // With faststart the index comes first and survives the cut: the clip opens
                    // with all its facts, and the missing data is only met while reading.
                    return cut_file(make_with(d, "clip.mp4", std::string(kClip) + "-c:v libx264 -c:a aac -movflags +faststart"), 0.5);
                },
                InputKind::automatic, InputErrorKind::truncated, false},
        BadCase{"MkvCut",
                [](const avitest::TempDir& d, Bytes*) {
                    // Matroska has its stream headers in front, so the open succeeds. The early
                    // end must then be reported as truncated and not pass for the normal end of
                    // the clip.
                    return cut_file(make_with(d, "clip.mkv", std::string(kClip) + "-c:v libx264 -c:a aac"), 0.5);
                },
                InputKind::automatic, InputErrorKind::truncated, false},
        BadCase{"MkvCutOnStandardInput",
                [](const avitest::TempDir& d, Bytes* in) {
                    const std::string p = cut_file(make_with(d, "clip.mkv", std::string(kClip) + "-c:v libx264 -c:a aac"), 0.5);
                    *in = avitest::read_file(p);
                    // Hands on the empty path when the clip could not be made; returning "-"
                    // regardless would test an empty pipe instead.
                    return p.empty() ? p : std::string("-");
                },
                InputKind::automatic, InputErrorKind::truncated, false},
        BadCase{"SoundOnly", [](const avitest::TempDir& d, Bytes*) { return make_with(d, "sound.wav", "-f lavfi -i sine -t 1"); },
                InputKind::automatic, InputErrorKind::no_video, true},
        BadCase{"RateOfFiveThousand",
                [](const avitest::TempDir& d, Bytes*) {
                    // The clip itself is well formed and ffmpeg writes it without complaint; it is
                    // the rate alone that has to be refused, and already at open.
                    return make_with(d, "fast.mp4", "-f lavfi -i testsrc2=size=32x32:rate=5000 -frames:v 4 -c:v mjpeg");
                },
                InputKind::automatic, InputErrorKind::bad_rate, true},
        BadCase{"HugeY4mHeader",
                [](const avitest::TempDir& d, Bytes*) {
                    avitest::write_file(d.path("huge.y4m"), Bytes{});
                    Bytes b;
                    // No picture data follows, so the size must be refused from the header alone.
                    // The module is forced, because this checks its own limit and not that of the
                    // Y4M module.
                    append(b, "YUV4MPEG2 W100000 H16 F30:1 C444\nFRAME\n");
                    avitest::write_file(d.path("huge.y4m"), b);
                    return d.path("huge.y4m");
                },
                InputKind::lavf, InputErrorKind::bad_header, true}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

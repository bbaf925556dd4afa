#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/options.h"
#include "encoder/paced_pictures.h"

namespace {

constexpr uint32_t kW = 16;
constexpr uint32_t kH = 16;

// A clip of pictures whose every byte is the picture's index, with given stamps;
// it fails instead of delivering picture `fail_at`.
struct FakeStream {
    std::vector<int64_t> pts;
    size_t next = 0;
    size_t fail_at = SIZE_MAX;
    uint32_t reads = 0;
};

StreamRead fake_next(void* context, uint8_t* rgba, int64_t* pts, PictureError* error) {
    auto* s = static_cast<FakeStream*>(context);
    ++s->reads;
    if (s->next == s->fail_at) {
        *error = PictureError{};
        error->failure = PictureFailure::source_error;
        error->code = 7;
        return StreamRead::failed;
    }
    if (s->next >= s->pts.size()) return StreamRead::end;
    std::fill(rgba, rgba + kW * kH * 4, static_cast<uint8_t>(s->next));
    *pts = s->pts[s->next++];
    return StreamRead::picture;
}

std::vector<int64_t> counting(size_t n) {
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int64_t(i);
    return v;
}

// The pictures frame 0, 1, ... show until the clip ends (-1 ends with a failure).
std::vector<int> shown(FakeStream* stream, const PacingRule& rule, std::vector<bool>* repeats = nullptr) {
    PacedPictures paced;
    EXPECT_TRUE(paced_pictures_init(&paced, PictureStream{stream, fake_next}, rule, kW, kH));
    std::vector<int> out;
    std::vector<uint8_t> rgba(kW * kH * 4);
    for (uint32_t k = 0; k < (1u << 20); ++k) {
        PictureError error;
        if (!paced_read(&paced, k, rgba.data(), &error)) {
            if (error.failure != PictureFailure::end_of_clip) {
                EXPECT_EQ(error.failure, PictureFailure::source_error);
                EXPECT_EQ(error.code, 7u);
                out.push_back(-1);
            }
            break;
        }
        // Asked again (a read ahead that is repeated in its turn), the same picture.
        std::vector<uint8_t> again(rgba.size());
        EXPECT_TRUE(paced_read(&paced, k, again.data(), &error));
        EXPECT_EQ(again, rgba);
        out.push_back(rgba[0]);
        if (repeats != nullptr) repeats->push_back(paced_is_repeat(&paced, k));
    }
    return out;
}

PacingRule constant(uint32_t num, uint32_t den) {
    PacingRule rule;
    rule.mode = PacingMode::constant_rate;
    rule.rate_num = num;
    rule.rate_den = den;
    return rule;
}

PacingRule stamps(uint32_t tick_num, uint32_t tick_den) {
    PacingRule rule;
    rule.mode = PacingMode::timestamps;
    rule.tick_num = tick_num;
    rule.tick_den = tick_den;
    return rule;
}

TEST(Pacing, ConstantRates) {
    struct Case {
        const char* name;
        uint32_t num, den;
        size_t pictures;
        std::vector<int> expected;
    } cases[] = {
        {"30", 30, 1, 4, {0, 1, 2, 3}},
        {"15", 15, 1, 3, {0, 0, 1, 1, 2, 2}},
        {"60", 60, 1, 7, {0, 2, 4, 6}},
        {"25", 25, 1, 5, {0, 0, 1, 2, 3, 4}},
        {"24000/1001", 24000, 1001, 5, {0, 0, 1, 2, 3, 3, 4}},
        {"30000/1001", 30000, 1001, 3, {0, 0, 1, 2}},
        {"one picture at 10", 10, 1, 1, {0, 0, 0}},
        {"no pictures", 24, 1, 0, {}},
    };
    for (const Case& c : cases) {
        FakeStream stream{counting(c.pictures)};
        EXPECT_EQ(shown(&stream, constant(c.num, c.den)), c.expected) << c.name;
    }
}

TEST(Pacing, KeepCodesEveryPictureOnce) {
    FakeStream stream{counting(5)};
    PacingRule rule;
    rule.mode = PacingMode::keep;
    EXPECT_EQ(shown(&stream, rule), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Pacing, LongClipsKeepInStep) {
    // 23.976 pictures a second for an hour: frame k shows floor(k * 24000 / 30030),
    // and the movie ends when the clip does.
    const size_t pictures = 86314;
    FakeStream stream{counting(pictures)};
    const std::vector<int> got = shown(&stream, constant(24000, 1001));
    ASSERT_EQ(got.size(), size_t((uint64_t(pictures) * 30030 + 23999) / 24000));
    for (size_t k = 0; k < got.size(); k += 997) {
        EXPECT_EQ(got[k], static_cast<uint8_t>(uint64_t(k) * 24000 / 30030)) << k;
    }
}

TEST(Pacing, TimeStamps) {
    struct Case {
        const char* name;
        std::vector<int64_t> pts;  // milliseconds
        std::vector<int> expected;
    } cases[] = {
        // 25 pictures a second: the last stays up 40 ms, so 160 ms make 5 frames.
        {"25 per second", {0, 40, 80, 120}, {0, 0, 1, 2, 3}},
        {"the first stamp need not be 0", {1000, 1040, 1080, 1120}, {0, 0, 1, 2, 3}},
        // Variable: a picture held for 90 ms, the last for as long as the one before.
        {"variable", {0, 10, 100}, {0, 1, 1, 2, 2, 2}},
        // A picture that starts exactly at a frame's time is that frame's.
        {"on a frame's time", {0, 100, 200}, {0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {"one picture", {500}, {0}},
        // Pictures shorter than a frame: the last one started by each frame shows.
        {"120 per second", {0, 8, 16, 25, 33, 41, 50, 58, 66, 75}, {0, 4, 8}},
    };
    for (const Case& c : cases) {
        FakeStream stream{c.pts};
        EXPECT_EQ(shown(&stream, stamps(1, 1000)), c.expected) << c.name;
    }
}

TEST(Pacing, RepeatsAreTheFramesThatShowTheSamePicture) {
    FakeStream stream{counting(4)};
    std::vector<bool> repeats;
    EXPECT_EQ(shown(&stream, constant(20, 1), &repeats), (std::vector<int>{0, 0, 1, 2, 2, 3}));
    EXPECT_EQ(repeats, (std::vector<bool>{false, true, false, false, true, false}));
}

TEST(Pacing, AFailureComesWhenItsPictureIsNeeded) {
    // Picture 2 cannot be read: the frames that show pictures 0 and 1 come first.
    FakeStream a{counting(5), 0, 2};
    EXPECT_EQ(shown(&a, constant(15, 1)), (std::vector<int>{0, 0, 1, 1, -1}));
    // With stamps a picture is read one ahead to learn its start; its failure still
    // waits until the pictures before it have had their frames.
    FakeStream b{{0, 100, 200, 300}, 0, 2};
    EXPECT_EQ(shown(&b, stamps(1, 1000)), (std::vector<int>{0, 0, 0, 1, 1, 1, -1}));
}

// Stamps that would turn a few pictures into a great many frames end the clip when
// the stamp is read (3 pictures, the last an hour later), after the frames of the
// pictures before it, with a message that says how to code it anyway; a pause within
// 10 seconds is coded as it is.
TEST(Pacing, StampsThatRunAwayEndTheClip) {
    const struct {
        std::vector<int64_t> stamps;  // milliseconds
        uint32_t frames;              // frames delivered before the end
        bool fails;
    } cases[] = {{{0, 33, 3600000}, 2, true}, {{0, 33, 9000}, 540, false}};  // the last stays up 8.967 s
    for (const auto& c : cases) {
        FakeStream stream{c.stamps};
        PacedPictures paced;
        ASSERT_TRUE(paced_pictures_init(&paced, PictureStream{&stream, fake_next}, stamps(1, 1000), kW, kH));
        std::vector<uint8_t> rgba(kW * kH * 4);
        PictureError error;
        uint32_t k = 0;
        while (k < 1000000 && paced_read(&paced, k, rgba.data(), &error)) ++k;
        EXPECT_EQ(k, c.frames);
        if (c.fails) {
            EXPECT_EQ(error.failure, PictureFailure::input_error);
            EXPECT_NE(error.message.find("more than 4 times as many frames"), std::string::npos) << error.message;
            EXPECT_NE(error.message.find("-keepframes"), std::string::npos) << error.message;
        } else {
            EXPECT_EQ(error.failure, PictureFailure::end_of_clip);
        }
    }
}

TEST(Pacing, ReadsOnlyWhatItNeeds) {
    // 60 pictures a second: every second picture is read and passed over, never kept.
    FakeStream stream{counting(10)};
    EXPECT_EQ(shown(&stream, constant(60, 1)).size(), 5u);
    EXPECT_LE(stream.reads, 11u);
}

TEST(RateText, ThreeDecimalsAtMost) {
    EXPECT_EQ(format_rate(24000, 1001), "23.976");
    EXPECT_EQ(format_rate(30000, 1001), "29.97");
    EXPECT_EQ(format_rate(25, 1), "25");
    EXPECT_EQ(format_rate(1, 3), "0.333");
}

TEST(RateOption, NumbersAndFractions) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t num, den;
    } cases[] = {
        {"24", true, 24, 1},         {"24000/1001", true, 24000, 1001}, {"23.976", true, 2997, 125},
        {"29.97", true, 2997, 100},  {"50/2", true, 25, 1},             {".5", true, 1, 2},
        {"0", false, 0, 0},          {"0/5", false, 0, 0},              {"5/0", false, 0, 0},
        {"-24", false, 0, 0},        {"24fps", false, 0, 0},            {"", false, 0, 0},
        {"24.", false, 0, 0},        {"1/2/3", false, 0, 0},            {"99999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t num = 0;
        uint32_t den = 0;
        EXPECT_EQ(parse_rate(c.text, &num, &den), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(num, c.num) << c.text;
            EXPECT_EQ(den, c.den) << c.text;
        }
    }
}

TEST(SizeOption, MultiplesOf16) {
    uint32_t w = 0;
    uint32_t h = 0;
    EXPECT_TRUE(parse_size("512x256", &w, &h));
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 256u);
    for (const char* bad : {"500x256", "512x0", "512", "x256", "512x256x2", "-512x256", "512X256", "65536x16", ""}) {
        EXPECT_FALSE(parse_size(bad, &w, &h)) << bad;
    }
}

TEST(OutputNames, FromTheInputOrFromMinusO) {
    RunSettings s;
    s.input_name = "proj.v2/intro.avi";
    OutputNames n = output_names(s);
    EXPECT_EQ(n.roq, "proj.v2/intro.RoQ");
    EXPECT_EQ(n.cache, "proj.v2/intro.cbc");
    EXPECT_EQ(n.wav, "proj.v2/intro.wav");
    EXPECT_EQ(n.video_only, "proj.v2/intro_video.RoQ");
    s.input_name = "-";
    s.output_path = "out.d/movie.roq";
    n = output_names(s);
    EXPECT_EQ(n.roq, "out.d/movie.roq");
    EXPECT_EQ(n.cache, "out.d/movie.cbc");
    EXPECT_EQ(n.wav, "out.d/movie.wav");
}

TEST(CommandLine, InputOptions) {
    OptionSyntax syntax;
    const auto s = parse_command_line({"-o", "x.RoQ", "-input", "y4m", "-inrate", "25", "-keepframes", "-size",
                                       "64x32", "-target", "id3", "-sound", "a.wav", "-psnr", "-"},
                                      syntax);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->output_path, "x.RoQ");
    EXPECT_EQ(s->input_kind, InputKind::y4m);
    EXPECT_EQ(s->in_rate_num, 25u);
    EXPECT_TRUE(s->keep_frames);
    EXPECT_EQ(s->size_width, 64u);
    EXPECT_EQ(s->target, Target::q3);
    EXPECT_EQ(s->sound_path, "a.wav");
    EXPECT_TRUE(s->psnr);
    EXPECT_EQ(s->input_name, "-");
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"-input", "mp4", "c"}, {"-target", "quake", "c"}, {"-size", "10x10", "c"}, {"-inrate", "x", "c"},
             {"-o"}, {"-o", "", "c"}, {"-sound", "", "c"}}) {
        EXPECT_FALSE(parse_command_line(bad, syntax).has_value()) << bad[0] << ' ' << bad.size();
    }
}

}  // namespace

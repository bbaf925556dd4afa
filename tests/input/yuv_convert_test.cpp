// The Y4M module's own conversion: anchor colours of BT.601 in both ranges, the
// replication of subsampled chroma, and agreement with libswscale's conversion of
// the same 4:4:4 pictures (made and converted by ffmpeg) within one step.
#include <gtest/gtest.h>

#include <cstdlib>

#include "input/yuv_convert.h"
#include "tests/input/input_test_support.h"

using namespace inputtest;

namespace {

struct Anchor {
    const char* label;
    uint8_t y, u, v;
    YuvRange range;
    uint8_t r, g, b;
};

void PrintTo(const Anchor& a, std::ostream* os) { *os << a.label; }

class Anchors : public ::testing::TestWithParam<Anchor> {};

TEST_P(Anchors, GiveTheirColour) {
    const Anchor& a = GetParam();
    uint8_t rgb[3] = {1, 2, 3};
    yuv_to_rgb_pixel(a.y, a.u, a.v, a.range, rgb);
    EXPECT_EQ(rgb[0], a.r);
    EXPECT_EQ(rgb[1], a.g);
    EXPECT_EQ(rgb[2], a.b);
}

// The primaries' codes of the BT.601 tables (red is Y 81, Cb 90, Cr 240 in limited
// range); the expected colours are the exact formulas in floating point, rounded.
INSTANTIATE_TEST_SUITE_P(
    Bt601, Anchors,
    ::testing::Values(Anchor{"LimitedBlack", 16, 128, 128, YuvRange::limited, 0, 0, 0},
                      Anchor{"LimitedWhite", 235, 128, 128, YuvRange::limited, 255, 255, 255},
                      Anchor{"BelowBlackClamps", 0, 128, 128, YuvRange::limited, 0, 0, 0},
                      Anchor{"AboveWhiteClamps", 255, 128, 128, YuvRange::limited, 255, 255, 255},
                      Anchor{"LimitedGrey", 126, 128, 128, YuvRange::limited, 128, 128, 128},
                      Anchor{"LimitedRed", 81, 90, 240, YuvRange::limited, 254, 0, 0},
                      Anchor{"LimitedGreen", 145, 54, 34, YuvRange::limited, 0, 255, 1},
                      Anchor{"LimitedBlue", 41, 240, 110, YuvRange::limited, 0, 0, 255},
                      Anchor{"FullBlack", 0, 128, 128, YuvRange::full, 0, 0, 0},
                      Anchor{"FullWhite", 255, 128, 128, YuvRange::full, 255, 255, 255},
                      Anchor{"FullGrey", 100, 128, 128, YuvRange::full, 100, 100, 100},
                      Anchor{"FullRed", 76, 85, 255, YuvRange::full, 254, 0, 0},
                      Anchor{"ChromaExtremesClamp", 128, 255, 0, YuvRange::full, 0, 176, 255}),
    [](const auto& p) { return std::string(p.param.label); });

struct LayoutCase {
    const char* label;
    uint32_t w, h, shift_x, shift_y;
    bool mono;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Every pixel takes the chroma sample of the block it lies in; odd sizes have a last
// chroma column (row) of their own. The fourth byte is left alone.
TEST_P(Layouts, PicturesFollowThePixelRuleWithReplicatedChroma) {
    const LayoutCase& c = GetParam();
    for (YuvRange range : {YuvRange::limited, YuvRange::full}) {
        const Planes p = make_planes(c.w, c.h, c.shift_x, c.shift_y, c.mono, c.w * 31 + c.h);
        YuvPlanes planes;
        planes.y = p.y.data();
        planes.u = p.mono ? nullptr : p.u.data();
        planes.v = p.mono ? nullptr : p.v.data();
        planes.y_stride = c.w;
        planes.c_stride = p.chroma_width();
        planes.shift_x = c.shift_x;
        planes.shift_y = c.shift_y;
        planes.mono = c.mono;
        Bytes rgba(size_t(c.w) * c.h * 4, 0x77);
        yuv_to_rgba(planes, c.w, c.h, range, rgba.data());
        EXPECT_EQ(rgba, expected_rgba(p, range, 0x77));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Layouts,
                         ::testing::Values(LayoutCase{"S420", 16, 8, 1, 1, false},
                                           LayoutCase{"S420Odd", 17, 9, 1, 1, false},
                                           LayoutCase{"S422", 16, 4, 1, 0, false},
                                           LayoutCase{"S422Odd", 5, 3, 1, 0, false},
                                           LayoutCase{"S444", 7, 5, 0, 0, false},
                                           LayoutCase{"Mono", 9, 2, 0, 0, true},
                                           LayoutCase{"OnePixel", 1, 1, 1, 1, false}),
                         [](const auto& p) { return std::string(p.param.label); });

// ffmpeg makes a 4:4:4 stream and its own RGB conversion of it (libswscale, accurate
// rounding, full chroma); ours may differ from it by one step of rounding at most.
TEST(AgainstLibswscale, FourFourFourWithinOneStep) {
    if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not on PATH";
    avitest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string y4m = dir.path("c.y4m"), rgb = dir.path("c.rgb");
    for (const char* range : {"tv", "pc"}) {
        SCOPED_TRACE(range);
        ASSERT_TRUE(avitest::ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 2 -vf scale=out_range=" +
                                    std::string(range) + " -pix_fmt yuv444p -strict -1 " + y4m));
        ASSERT_TRUE(avitest::ffmpeg("-i " + y4m +
                                    " -sws_flags bicubic+accurate_rnd+full_chroma_int+bitexact -f rawvideo -pix_fmt "
                                    "rgb24 " + rgb));
        const Clip c = read_clip(y4m);
        ASSERT_TRUE(c.opened()) << c.open_error.message;
        const Bytes theirs = avitest::read_file(rgb);
        ASSERT_EQ(c.pictures.size(), 2u);
        ASSERT_EQ(theirs.size(), 2u * 64 * 48 * 3);
        int worst = 0;
        for (size_t k = 0; k < 2; ++k) {
            for (size_t i = 0; i < 64 * 48; ++i) {
                for (size_t ch = 0; ch < 3; ++ch) {
                    worst = std::max(worst, std::abs(int(c.pictures[k][i * 4 + ch]) - int(theirs[(k * 64 * 48 + i) * 3 + ch])));
                }
            }
        }
        EXPECT_LE(worst, 1);
    }
}

}  // namespace

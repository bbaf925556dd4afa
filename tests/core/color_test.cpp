/*
 * Checks the colour conversion in both directions against fixed values, including colours that do
 * not survive the round trip exactly.
 */
#include <gtest/gtest.h>

#include "core/color.h"

namespace {

struct ColorCase {
    uint8_t r, g, b;  // input of rgb_to_yuv
    uint8_t y, u, v;  // expected yuv, also the input of yuv_to_rgb
    uint8_t r2, g2, b2;  // expected rgb back
};

class ColorTable : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorTable, ForwardAndBack) {
    const ColorCase c = GetParam();
    const Yuv yuv = rgb_to_yuv(c.r, c.g, c.b);
    EXPECT_EQ(yuv.y, c.y);
    EXPECT_EQ(yuv.u, c.u);
    EXPECT_EQ(yuv.v, c.v);
    // Starts from the table's yuv, not the one just computed, so an error in the forward direction
    // cannot hide or cause one here.
    const Rgb rgb = yuv_to_rgb(c.y, c.u, c.v);
    EXPECT_EQ(rgb.r, c.r2);
    EXPECT_EQ(rgb.g, c.g2);
    EXPECT_EQ(rgb.b, c.b2);
}

// Rounding and clamping lose a little: pure blue becomes yuv (29, 255, 107) and returns with blue
// at 247, while the greys return unchanged.
INSTANTIATE_TEST_SUITE_P(Known, ColorTable,
                         ::testing::Values(ColorCase{128, 128, 128, 128, 128, 128, 128, 128, 128},
                                           ColorCase{0, 0, 0, 0, 128, 128, 0, 0, 0},
                                           ColorCase{255, 255, 255, 255, 128, 128, 255, 255, 255},
                                           ColorCase{255, 0, 0, 76, 84, 255, 254, 0, 0},
                                           ColorCase{0, 0, 255, 29, 255, 107, 0, 0, 247},
                                           ColorCase{0, 255, 0, 149, 43, 21, 0, 254, 2}));

TEST(Color, ZeroYuvIsGreenish) {
    const Rgb rgb = yuv_to_rgb(0, 0, 0);
    EXPECT_EQ(rgb.r, 0);
    EXPECT_EQ(rgb.g, 135);
    EXPECT_EQ(rgb.b, 0);
}

}  // namespace

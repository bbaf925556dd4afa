// dib_to_rgba: rows flipped to top-down, blue and red swapped, the fourth byte kept,
// exactly width * height * 3 bytes read; short data and overflowing sizes refused.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"
#include "tests/avi/avi_test_support.h"

namespace {

// The picture as it must come out, computed pixel by pixel from the definition.
std::vector<uint8_t> expected_rgba(const std::vector<uint8_t>& dib, uint32_t w, uint32_t h, uint8_t fourth) {
    std::vector<uint8_t> out(size_t(w) * h * 4, fourth);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t src = (size_t(h - 1 - y) * w + x) * 3;
            const size_t dst = (size_t(y) * w + x) * 4;
            out[dst] = dib[src + 2];
            out[dst + 1] = dib[src + 1];
            out[dst + 2] = dib[src];
        }
    return out;
}

TEST(DibToRgba, SixteenBySixteenFirstStoredRowIsTheBottomRow) {
    std::vector<uint8_t> dib(16 * 16 * 3, 0);
    dib[0] = 10, dib[1] = 20, dib[2] = 30;                                 // stored row 0 = bottom row
    dib[15 * 16 * 3 + 0] = 1, dib[15 * 16 * 3 + 1] = 2, dib[15 * 16 * 3 + 2] = 3;  // last stored row = top
    std::vector<uint8_t> rgba(16 * 16 * 4, 0x5A);
    ASSERT_EQ(dib_to_rgba(dib.data(), dib.size(), 16, 16, rgba.data()), rgba.data());
    const uint8_t* bottom_left = &rgba[(15 * 16 + 0) * 4];
    EXPECT_EQ(bottom_left[0], 30);
    EXPECT_EQ(bottom_left[1], 20);
    EXPECT_EQ(bottom_left[2], 10);
    EXPECT_EQ(bottom_left[3], 0x5A);
    EXPECT_EQ(rgba[0], 3);
    EXPECT_EQ(rgba[1], 2);
    EXPECT_EQ(rgba[2], 1);
    EXPECT_EQ(rgba[3], 0x5A);
}

struct Size {
    uint32_t w, h;
};

class DibToRgbaSizes : public ::testing::TestWithParam<Size> {};

TEST_P(DibToRgbaSizes, MatchesTheDefinitionAndReadsExactlyThePicture) {
    const auto [w, h] = GetParam();
    const size_t n = size_t(w) * h * 3;
    const std::vector<uint8_t> dib = avitest::pattern(n, w * 131 + h);
    // Exactly n bytes in their own allocation: any read past them is caught by
    // AddressSanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
    if (n) std::memcpy(exact.get(), dib.data(), n);
    std::vector<uint8_t> rgba(size_t(w) * h * 4 + 8, 0xC3);
    ASSERT_EQ(dib_to_rgba(exact.get(), n, w, h, rgba.data()), rgba.data());
    std::vector<uint8_t> expect = expected_rgba(dib, w, h, 0xC3);
    expect.resize(expect.size() + 8, 0xC3);  // nothing written past the frame
    EXPECT_EQ(rgba, expect);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DibToRgbaSizes,
                         ::testing::Values(Size{16, 16}, Size{32, 16}, Size{1, 1}, Size{48, 32}, Size{320, 240},
                                           Size{0, 16}, Size{16, 0}, Size{0, 0}));

TEST(DibToRgba, RefusesPixelDataShorterThanThePicture) {
    std::vector<uint8_t> dib(16 * 16 * 3 - 1, 7);
    std::vector<uint8_t> rgba(16 * 16 * 4, 0x11);
    EXPECT_EQ(dib_to_rgba(dib.data(), dib.size(), 16, 16, rgba.data()), nullptr);
    EXPECT_EQ(rgba, std::vector<uint8_t>(16 * 16 * 4, 0x11));  // untouched
    // Dimensions whose byte count wraps must not pass for a small one.
    EXPECT_EQ(dib_to_rgba(dib.data(), dib.size(), 0xFFFFFFFFu, 0xFFFFFFFFu, rgba.data()), nullptr);
    EXPECT_EQ(rgba, std::vector<uint8_t>(16 * 16 * 4, 0x11));
}

TEST(RgbaFrameBytes, ComputesOrRefusesWithoutWrapping) {
    struct Case {
        uint32_t w, h;
        bool ok;
        size_t bytes;
    };
    constexpr size_t max = std::numeric_limits<size_t>::max();
    const Case cases[] = {
        {320, 240, true, 307200},
        {0, 240, true, 0},
        {65535, 65535, true, size_t(65535) * 65535 * 4},
        {0xFFFFFFFFu, 0xFFFFFFFFu, sizeof(size_t) > 8, 0},  // 2^66: more than size_t holds
        {0xFFFFFFFFu, 1, true, size_t(0xFFFFFFFFu) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        size_t bytes = 12345;
        ASSERT_EQ(rgba_frame_bytes(c.w, c.h, &bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    static_assert(max / 4 >= 0xFFFFFFFFull, "64-bit size type expected");
}

// ---- avi_picture_to_rgba: one pass over the stored rows, whichever their order ----------

// A fetched picture over `data`: 24-bit, rows `stride` apart.
AviPicture picture_over(const std::vector<uint8_t>& data, uint32_t w, uint32_t h, size_t stride, bool top_down) {
    AviPicture p;
    p.header.biWidth = int32_t(w);
    p.header.biHeight = int32_t(h);
    p.header.biBitCount = 24;
    p.header.biSizeImage = uint32_t(data.size());
    p.top_down = top_down;
    p.data = data.data();
    p.bytes = data.size();
    p.stride = stride;
    return p;
}

struct PictureCase {
    uint32_t w, h;
    bool top_down;
};

class PictureToRgba : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureToRgba, MatchesTheDefinitionForPaddedRowsInEitherOrder) {
    const auto [w, h, top_down] = GetParam();
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    const std::vector<uint8_t> data = avitest::pattern(stride * h, w * 7 + h + (top_down ? 1 : 0));
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0xC3);
    ASSERT_EQ(avi_picture_to_rgba(picture_over(data, w, h, stride, top_down), w, h, rgba.data()), rgba.data());
    for (uint32_t y = 0; y < h; ++y) {
        const size_t stored = top_down ? y : h - 1 - y;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* src = &data[stored * stride + size_t(x) * 3];
            const uint8_t* dst = &rgba[(size_t(y) * w + x) * 4];
            ASSERT_EQ(dst[0], src[2]) << x << "," << y;
            ASSERT_EQ(dst[1], src[1]) << x << "," << y;
            ASSERT_EQ(dst[2], src[0]) << x << "," << y;
            ASSERT_EQ(dst[3], 0xC3) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureToRgba,
                         ::testing::Values(PictureCase{16, 16, false}, PictureCase{16, 16, true},
                                           PictureCase{10, 3, false}, PictureCase{10, 3, true},
                                           PictureCase{1, 1, false}, PictureCase{33, 5, true}));

// A bottom-up picture whose rows are unpadded converts exactly as dib_to_rgba does.
TEST(PictureToRgba, EqualsDibToRgbaForUnpaddedBottomUpRows) {
    const std::vector<uint8_t> data = avitest::pattern(48 * 3 * 32, 5);
    std::vector<uint8_t> a(48 * 32 * 4, 1), b(48 * 32 * 4, 1);
    ASSERT_NE(avi_picture_to_rgba(picture_over(data, 48, 32, 48 * 3, false), 48, 32, a.data()), nullptr);
    ASSERT_NE(dib_to_rgba(data.data(), data.size(), 48, 32, b.data()), nullptr);
    EXPECT_EQ(a, b);
}

TEST(PictureToRgba, RefusesShortDataShortStridesAndOtherDepths) {
    const std::vector<uint8_t> data(12 * 4, 9);  // 4 rows of 4 pixels, stride 12
    std::vector<uint8_t> rgba(4 * 4 * 4, 0x11);
    const std::vector<uint8_t> untouched = rgba;
    // The last row would end one byte past the data.
    AviPicture p = picture_over(data, 4, 4, 12, false);
    p.bytes = 12 * 4 - 1;
    EXPECT_EQ(avi_picture_to_rgba(p, 4, 4, rgba.data()), nullptr);
    // A stride shorter than a row of the asked width.
    EXPECT_EQ(avi_picture_to_rgba(picture_over(data, 4, 4, 12, false), 5, 4, rgba.data()), nullptr);
    // More rows than stored.
    EXPECT_EQ(avi_picture_to_rgba(picture_over(data, 4, 4, 12, true), 4, 5, rgba.data()), nullptr);
    // Sizes whose products wrap must not pass for small ones.
    EXPECT_EQ(avi_picture_to_rgba(picture_over(data, 4, 4, 12, false), 4, 0xFFFFFFFFu, rgba.data()), nullptr);
    // Not 24 bits per pixel, or no data.
    p = picture_over(data, 4, 4, 12, false);
    p.header.biBitCount = 32;
    EXPECT_EQ(avi_picture_to_rgba(p, 4, 4, rgba.data()), nullptr);
    p = picture_over(data, 4, 4, 12, false);
    p.data = nullptr;
    EXPECT_EQ(avi_picture_to_rgba(p, 4, 4, rgba.data()), nullptr);
    EXPECT_EQ(rgba, untouched);
    // Exactly enough data for 3 pixels a row: the last row needs no padding after it.
    p = picture_over(data, 4, 4, 12, false);
    p.bytes = 3 * 12 + 9;
    EXPECT_EQ(avi_picture_to_rgba(p, 3, 4, rgba.data()), rgba.data());
    p.bytes = 3 * 12 + 8;
    EXPECT_EQ(avi_picture_to_rgba(p, 3, 4, rgba.data()), nullptr);
}

}  // namespace

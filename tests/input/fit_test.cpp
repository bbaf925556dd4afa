// The fit geometry: where a picture lands in the frame (pad) or what part of it is
// kept (crop), for the shapes of clips, frames and displays that meet in practice.
#include <gtest/gtest.h>

#include "input/fit.h"

namespace {

// The expected rectangles use different units: source counts clip pixels and picture counts frame
// pixels. A crop row therefore shrinks the first, a pad row with bars the second. A ratio left as
// {} stands for square pixels in these rows.
struct Case {
    const char* name;
    uint32_t source_width, source_height;
    InputRatio sample_aspect;
    uint32_t frame_width, frame_height;
    InputRatio display;
    FitMode mode;
    FitRect source;   // expected
    FitRect picture;  // expected
};

// Exact on all four fields, with no tolerance, so an edge that rounds one pixel off fails the row.
bool same(const FitRect& a, const FitRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(FitGeometry, PicturesKeepTheirShapeAsShown) {
    // A 16:9 picture on a 512x512 frame shown as 4:3 fills 3/4 of the height, 384 lines, leaving
    // (512 - 384) / 2 = 64 above it. In the 940x400 row 512 * 400 / 940 is about 217.9, which
    // becomes 216, a multiple of 8, and the even split of 148 moves up to 144.
    const Case cases[] = {
        {"16:9 letterboxed on a 4:3 screen", 640, 360, {}, 512, 512, {4, 3}, FitMode::pad, {0, 0, 640, 360},
         {0, 64, 512, 384}},
        {"16:9 cropped for a 4:3 screen", 640, 360, {}, 512, 512, {4, 3}, FitMode::crop, {80, 0, 480, 360},
         {0, 0, 512, 512}},
        {"4:3 pillarboxed in a square-pixel 16:9 frame", 640, 480, {}, 512, 288, {}, FitMode::pad, {0, 0, 640, 480},
         {64, 0, 384, 288}},
        {"4:3 cropped top and bottom for 16:9", 640, 480, {}, 512, 288, {16, 9}, FitMode::crop, {0, 60, 640, 360},
         {0, 0, 512, 288}},
        {"PAL pixels (16:15) are 4:3 as shown: no bars", 720, 576, {16, 15}, 640, 480, {}, FitMode::pad,
         {0, 0, 720, 576}, {0, 0, 640, 480}},
        {"2.35:1: the side rounds to whole blocks, the first bar on a block edge", 940, 400, {}, 512, 512, {},
         FitMode::pad, {0, 0, 940, 400}, {0, 144, 512, 216}},
        {"stretch ignores the shapes", 640, 360, {}, 512, 512, {4, 3}, FitMode::stretch, {0, 0, 640, 360},
         {0, 0, 512, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FitGeometry g = fit_geometry(c.source_width, c.source_height, c.sample_aspect, c.frame_width,
                                           c.frame_height, c.display, c.mode);
        EXPECT_TRUE(same(g.source, c.source)) << g.source.x << "," << g.source.y << " " << g.source.width << "x"
                                              << g.source.height;
        EXPECT_TRUE(same(g.picture, c.picture)) << g.picture.x << "," << g.picture.y << " " << g.picture.width
                                                << "x" << g.picture.height;
        // True just when nothing is cut and no bar is left, as in the PAL and stretch rows.
        EXPECT_EQ(g.whole(), same(c.source, {0, 0, c.source_width, c.source_height}) &&
                                 same(c.picture, {0, 0, c.frame_width, c.frame_height}));
    }
}

}  // namespace

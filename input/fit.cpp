// Fit geometry (fit.h). Shapes are formed in double precision from 32-bit terms, so
// every product is exact or correctly rounded, the same on every machine.
#include "input/fit.h"

#include <algorithm>
#include <cmath>

namespace {

// A length rounded to the nearest whole pixel, kept within [1, limit].
uint32_t whole_pixels(double length, uint32_t limit) {
    const double rounded = std::floor(length + 0.5);
    if (!(rounded >= 1)) return 1;
    return rounded >= double(limit) ? limit : uint32_t(rounded);
}

// A side of the picture inside a frame side: rounded to whole 8x8 blocks when the
// frame side is made of them, then placed with its first bar on a block edge.
void place_in(double length, uint32_t frame_side, uint32_t* offset, uint32_t* side) {
    if (frame_side % 8 == 0 && frame_side >= 8) {
        const uint32_t blocks = std::clamp<uint32_t>(whole_pixels(length / 8, frame_side / 8), 1, frame_side / 8);
        *side = blocks * 8;
        *offset = (frame_side / 8 - blocks) / 2 * 8;
    } else {
        *side = whole_pixels(length, frame_side);
        *offset = (frame_side - *side) / 2;
    }
}

double ratio_or(InputRatio ratio, double otherwise) {
    return ratio.known() ? double(ratio.num) / double(ratio.den) : otherwise;
}

}  // namespace

bool FitGeometry::whole() const {
    return picture.x == 0 && picture.y == 0 && picture.width == frame_width && picture.height == frame_height &&
           source.x == 0 && source.y == 0 && source.width == source_width && source.height == source_height;
}

FitGeometry fit_geometry(uint32_t source_width, uint32_t source_height, InputRatio sample_aspect,
                         uint32_t frame_width, uint32_t frame_height, InputRatio display, FitMode mode) {
    FitGeometry g;
    g.source_width = source_width;
    g.source_height = source_height;
    g.frame_width = frame_width;
    g.frame_height = frame_height;
    g.source = {0, 0, source_width, source_height};
    g.picture = {0, 0, frame_width, frame_height};
    const double sar = ratio_or(sample_aspect, 1);
    const double shown = ratio_or(display, double(frame_width) / double(frame_height));  // Dw / Dh
    if (mode == FitMode::pad) {
        // The picture's shape in frame pixels: a x (Dh x W) / (Dw x H).
        const double shape = double(source_width) * sar / double(source_height) * double(frame_width) /
                             (shown * double(frame_height));
        if (shape * frame_height >= frame_width) {
            place_in(frame_width / shape, frame_height, &g.picture.y, &g.picture.height);
        } else {
            place_in(frame_height * shape, frame_width, &g.picture.x, &g.picture.width);
        }
    } else if (mode == FitMode::crop) {
        // The kept part shows at the display's shape: width x sar / height = Dw / Dh.
        const double kept = shown / sar;  // its width over its height, in clip pixels
        if (double(source_width) >= kept * source_height) {
            g.source.width = whole_pixels(kept * source_height, source_width);
            g.source.x = (source_width - g.source.width) / 2;
        } else {
            g.source.height = whole_pixels(source_width / kept, source_height);
            g.source.y = (source_height - g.source.height) / 2;
        }
    }
    return g;
}

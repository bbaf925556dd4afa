// Pictures fitted to the area a player shows them in. Players stretch the movie's
// frame over that area (usually the whole screen), whose shape may differ from the
// frame's: a W x H frame shown on a Dw:Dh display has each frame pixel stretched to
// (Dw / W) : (Dh / H). A clip picture of shape a (its width over its height, with its
// sample aspect when the clip gives one) then looks right when the part of the frame
// it covers, w x h, satisfies (w / W) * Dw / ((h / H) * Dh) = a.
//
//   stretch  the whole picture over the whole frame, whatever the shapes;
//   pad      the whole picture, at its own shape, as large as the frame allows; the
//            rest of the frame is black. The bars are whole 8x8 blocks: the covered
//            side is rounded to a multiple of 8 (at most 4 pixels off) and the first
//            bar starts on a block edge;
//   crop     the whole frame, covered by the middle of the picture at its own shape;
//            the picture's edges are cut evenly.
//
// Pure computation: no file access, no scaling.
#pragma once

#include <cstdint>

#include "input/input.h"

struct FitRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct FitGeometry {
    FitRect source;   // the part of the clip's picture that is scaled
    FitRect picture;  // where it lands in the frame; the rest of the frame is black
    uint32_t source_width = 0;  // of the clip's picture
    uint32_t source_height = 0;
    uint32_t frame_width = 0;
    uint32_t frame_height = 0;
    // The whole picture onto the whole frame (plain scaling, or none at all).
    bool whole() const;
};

// `sample_aspect` {0, 0}: square pixels; `display` {0, 0}: the frame's own shape.
// Sizes are positive.
FitGeometry fit_geometry(uint32_t source_width, uint32_t source_height, InputRatio sample_aspect,
                         uint32_t frame_width, uint32_t frame_height, InputRatio display, FitMode mode);

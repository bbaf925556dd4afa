// The colour conversions (from roq/color.h, shared with the decoder) and the
// pixel-rectangle copy that every stage uses to move RGBA pixels.
#pragma once

#include <cstdint>

#include "roq/color.h"

// Copies w x h whole 4-byte pixels row by row; strides are in pixels.
void copy_pixel_rect(const uint8_t* source, uint32_t source_stride, uint8_t* destination,
                     uint32_t destination_stride, uint32_t w, uint32_t h);

// Fixed-point colour conversions (16.16, arithmetic shifts, clamped to 0..255) and
// the pixel-rectangle copy that every stage uses to move RGBA pixels.
#pragma once

#include <cstdint>

struct Rgb {
    uint8_t r, g, b;
};
struct Yuv {
    uint8_t y, u, v;
};

Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v);
Yuv rgb_to_yuv(uint8_t r, uint8_t g, uint8_t b);

// Copies w x h whole 4-byte pixels row by row; strides are in pixels.
void copy_pixel_rect(const uint8_t* source, uint32_t source_stride, uint8_t* destination,
                     uint32_t destination_stride, uint32_t w, uint32_t h);

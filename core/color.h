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

// Inline: the frame's conversion into training vectors runs it on every pixel.
inline Yuv rgb_to_yuv(uint8_t r, uint8_t g, uint8_t b) {
    const int32_t R = r, G = g, B = b;
    const int32_t y = (19595 * R + 38470 * G + 7471 * B) >> 16;
    const int32_t u = ((32768 * B - 11056 * R - 21712 * G) >> 16) + 128;
    const int32_t v = ((32768 * R - 27440 * G - 5328 * B) >> 16) + 128;
    // Over all inputs each of y, u, v lies in 0..255 (u reaches 255 at pure blue,
    // v at pure red), so the clamp of the other conversion is never needed here.
    return Yuv{static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
}

// Copies w x h whole 4-byte pixels row by row; strides are in pixels.
void copy_pixel_rect(const uint8_t* source, uint32_t source_stride, uint8_t* destination,
                     uint32_t destination_stride, uint32_t w, uint32_t h);

// Fixed-point colour conversions between the RGB of pictures and the YUV of RoQ
// codebook cells: 16.16 fixed point, arithmetic shifts, results clamped to 0..255.
// The encoder codes with these and the decoder draws with them, so a picture the
// decoder shows is exactly the one the encoder reconstructed.
#pragma once

#include <cstdint>

struct Rgb {
    uint8_t r, g, b;
};
struct Yuv {
    uint8_t y, u, v;
};

// What U and V add to Y in each channel before the clamp: searches over many lumas
// of one chroma pair compute them once and `shade` each luma.
struct ChromaOffsets {
    int32_t r, g, b;
};
// Right shifts of negative values are arithmetic (C++20 defines them so).
inline ChromaOffsets chroma_offsets(uint8_t u, uint8_t v) {
    const int32_t U = u, V = v;
    return ChromaOffsets{(91881 * V - 11760768) >> 16, (8877568 - 46802 * V - 22554 * U) >> 16,
                         (112853 * U - 14445184) >> 16};
}
inline Rgb shade(uint8_t y, const ChromaOffsets& chroma) {
    auto clamp_byte = [](int32_t value) { return uint8_t(value < 0 ? 0 : (value > 255 ? 255 : value)); };
    return Rgb{clamp_byte(y + chroma.r), clamp_byte(y + chroma.g), clamp_byte(y + chroma.b)};
}

// R = Y + 1.402 (V - 128), G = Y - 0.71414 (V - 128) - 0.34414 (U - 128),
// B = Y + 1.722 (U - 128), each in 16.16 fixed point and clamped:
// shade(y, chroma_offsets(u, v)).
Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v);

// Inline: the encoder's conversion into training vectors runs it on every pixel.
inline Yuv rgb_to_yuv(uint8_t r, uint8_t g, uint8_t b) {
    const int32_t R = r, G = g, B = b;
    const int32_t y = (19595 * R + 38470 * G + 7471 * B) >> 16;
    const int32_t u = ((32768 * B - 11056 * R - 21712 * G) >> 16) + 128;
    const int32_t v = ((32768 * R - 27440 * G - 5328 * B) >> 16) + 128;
    // Over all inputs each of y, u, v lies in 0..255 (u reaches 255 at pure blue,
    // v at pure red), so the clamp of the other conversion is never needed here.
    return Yuv{static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
}

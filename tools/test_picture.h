// A deterministic moving picture for examples and benchmarks: scrolling stripes and
// checks with fine noise and a ball crossing the picture, as RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Computes each pixel from its position and the frame index alone, so the same arguments give the
// same bytes. Stripes and checks shift 3 pixels across and 2 down per index, noise is added to
// red, and the ball is painted over both.
inline std::vector<uint8_t> moving_test_picture(uint32_t width, uint32_t height, uint32_t index) {
    const auto clamp = [](int32_t value) {
        return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    };
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // The modulus wraps the ball at the edge; the inner test avoids division by zero for an empty
    // picture.
    const int32_t ball_x = int32_t((width / 8 + index * 9) % (width == 0 ? 1 : width));
    const int32_t ball_y = int32_t(height / 4 + (index * 5) % (height / 2 == 0 ? 1 : height / 2));
    // Xorshift state, seeded per picture and advanced once per pixel in row order.
    uint32_t noise = 0x2545F491u + index;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const uint32_t u = x + index * 3;
            const uint32_t v = y + index * 2;
            int32_t r = ((u / 16 + v / 16) % 2 != 0) ? 200 : 70;
            int32_t g = int32_t((u * 2 + v) % 180) + 40;
            int32_t b = (v / 4) % 2 != 0 ? 160 : 90;
            r += int32_t(noise % 16) - 8;
            const int32_t dx = int32_t(x) - ball_x;
            const int32_t dy = int32_t(y) - ball_y;
            // Radius 30, shaded from the centre: red falls from 250 to 138 at squared distance
            // 899.
            if (dx * dx + dy * dy < 900) {
                r = 250 - (dx * dx + dy * dy) / 8;
                g = 220 - (dx * dx + dy * dy) / 6;
                b = 40;
            }
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
            p[0] = clamp(r);
            p[1] = clamp(g);
            p[2] = clamp(b);
        }
    }
    return pixels;
}

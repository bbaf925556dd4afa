#include "roq/color.h"

namespace {

inline uint8_t clamp_byte(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

// Right shifts of negative values are arithmetic (C++20 defines them so).
Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v) {
    const int32_t Y = y, U = u, V = v;
    const int32_t r = Y + ((91881 * V - 11760768) >> 16);
    const int32_t g = Y + ((8877568 - 46802 * V - 22554 * U) >> 16);
    const int32_t b = Y + ((112853 * U - 14445184) >> 16);
    return Rgb{clamp_byte(r), clamp_byte(g), clamp_byte(b)};
}

#include "platform/avi/frame_convert.h"

#include <limits>

bool rgba_frame_bytes(uint32_t width, uint32_t height, size_t* bytes) {
    constexpr size_t max = std::numeric_limits<size_t>::max();
    if (width != 0 && size_t(height) > max / 4 / width) return false;
    *bytes = size_t(width) * height * 4;
    return true;
}

uint8_t* dib_to_rgba(const uint8_t* pixel_data, size_t pixel_bytes, uint32_t width, uint32_t height,
                     uint8_t* rgba) {
    // Nothing to convert: return before walking up to 2^32 empty rows.
    if (width == 0 || height == 0) return rgba;
    constexpr size_t max = std::numeric_limits<size_t>::max();
    if (size_t(height) > max / 3 / width) return nullptr;
    const size_t row = size_t(width) * 3;
    if (row * height > pixel_bytes) return nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixel_data + size_t(height - 1 - y) * row;
        uint8_t* dst = rgba + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return rgba;
}

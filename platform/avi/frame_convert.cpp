/*
 * Turns stored 24-bit BGR rows into top-down RGBA once the size checks show that the source buffer
 * holds them. Both converters hand one shared row loop a first row and a signed step, so bottom-up
 * and top-down pictures take the same path. The destination comes without a length, so the caller
 * must provide width * height * 4 bytes, the product that rgba_frame_bytes works out.
 */
#include "platform/avi/frame_convert.h"

#include <cstddef>
#include <limits>

#include "platform/avi/avi_reader.h"

namespace {

// Writes `height` rows of `width` BGR pixels into rgba, output row y taken from
// top + y * step (step negative for bottom-up pictures).
void bgr_rows_to_rgba(const uint8_t* top, ptrdiff_t step, uint32_t width, uint32_t height, uint8_t* rgba) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = top + ptrdiff_t(y) * step;
        uint8_t* dst = rgba + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

}  // namespace

bool rgba_frame_bytes(uint32_t width, uint32_t height, size_t* bytes) {
    constexpr size_t max = std::numeric_limits<size_t>::max();
    // Dividing the limit avoids forming a product that could wrap. With a 32-bit size_t, max / 4 /
    // 65536 is 16383, so 65536 x 16384 is refused.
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
    // The last stored row is the top of the picture: for 2 x 3 pixels a row is 6 bytes, so reading
    // starts at offset 12 and steps back through 6 to 0.
    bgr_rows_to_rgba(pixel_data + (size_t(height) - 1) * row, -ptrdiff_t(row), width, height, rgba);
    return rgba;
}

uint8_t* avi_picture_to_rgba(const AviPicture& picture, uint32_t width, uint32_t height, uint8_t* rgba) {
    if (picture.header.biBitCount != 24) return nullptr;
    if (width == 0 || height == 0) return rgba;
    constexpr size_t max = std::numeric_limits<size_t>::max();
    if (size_t(width) > max / 3) return nullptr;
    const size_t row = size_t(width) * 3;
    const size_t stride = picture.stride;
    // A row is at least 3 bytes here, so this also rules out a zero stride before the divisions
    // below.
    if (stride < row || picture.data == nullptr) return nullptr;
    // The last row read ends (height - 1) * stride + row bytes into the data.
    if (size_t(height) - 1 > (max - row) / stride) return nullptr;
    if ((size_t(height) - 1) * stride + row > picture.bytes) return nullptr;
    // The row loop multiplies in ptrdiff_t, so the farthest row offset must fit that smaller range
    // too.
    if (size_t(height) - 1 > size_t(std::numeric_limits<ptrdiff_t>::max()) / stride) return nullptr;
    if (picture.top_down) {
        bgr_rows_to_rgba(picture.data, ptrdiff_t(stride), width, height, rgba);
    } else {
        bgr_rows_to_rgba(picture.data + (size_t(height) - 1) * stride, -ptrdiff_t(stride), width, height, rgba);
    }
    return rgba;
}

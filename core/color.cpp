/*
 * Moves RGBA rectangles between buffers whose strides may differ, leaving the pixels between rows
 * untouched.
 */
#include "core/color.h"

#include <cstddef>
#include <cstring>

void copy_pixel_rect(const uint8_t* source, uint32_t source_stride, uint8_t* destination,
                     uint32_t destination_stride, uint32_t w, uint32_t h) {
    for (uint32_t row = 0; row < h; ++row) {
        // memcpy requires that the source and destination rows do not overlap.
        std::memcpy(destination + static_cast<size_t>(row) * destination_stride * 4,
                    source + static_cast<size_t>(row) * source_stride * 4, static_cast<size_t>(w) * 4);
    }
}

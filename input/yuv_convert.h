// The integer YUV to RGB conversion of the Y4M module, the same on every machine
// and in every build (with or without libswscale).
//
// BT.601 matrix, 16.16 fixed point, rounded, clamped to 0..255:
//   limited range (Y 16..235, U and V 16..240):
//     c = Y - 16, d = U - 128, e = V - 128
//     R = (76309 c + 104597 e + 32768) >> 16
//     G = (76309 c - 25675 d - 53279 e + 32768) >> 16
//     B = (76309 c + 132201 d + 32768) >> 16
//   full range (Y, U, V 0..255):
//     c = Y, d = U - 128, e = V - 128
//     R = (65536 c + 91881 e + 32768) >> 16
//     G = (65536 c - 22553 d - 46802 e + 32768) >> 16
//     B = (65536 c + 116130 d + 32768) >> 16
// (the coefficients are 1.164383, 1.596027, 0.391762, 0.812968, 2.017232 and 1.402,
// 0.344136, 0.714136, 1.772 times 65536, rounded; >> is an arithmetic shift).
// Subsampled chroma is upsampled by replication: pixel (x, y) takes the chroma
// sample (x >> shift_x, y >> shift_y), whatever siting the stream states. A mono
// picture has U = V = 128.
#pragma once

#include <cstddef>
#include <cstdint>

enum class YuvRange { limited, full };

// One picture's planes. `u` and `v` are ignored for mono pictures.
struct YuvPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    size_t y_stride = 0;  // bytes from one row to the next
    size_t c_stride = 0;
    uint32_t shift_x = 0;  // 1 for 4:2:0 and 4:2:2, 0 for 4:4:4
    uint32_t shift_y = 0;  // 1 for 4:2:0
    bool mono = false;
};

// One pixel, by the formulas above.
void yuv_to_rgb_pixel(uint8_t y, uint8_t u, uint8_t v, YuvRange range, uint8_t rgb[3]);

// Converts width x height pixels into `rgba` (rows top to bottom, red, green, blue;
// the fourth byte of each pixel is left alone).
void yuv_to_rgba(const YuvPlanes& planes, uint32_t width, uint32_t height, YuvRange range, uint8_t* rgba);

/*
 * Turns planar YUV pictures into RGB bytes with integer arithmetic alone. The range picks one of
 * two coefficient sets; yuv_to_rgb_pixel multiplies by it directly, while yuv_to_rgba looks the
 * same products up in tables. Both finish in clamp_shift and give equal results, so a change to
 * one formula must be made in the other.
 */
#include "input/yuv_convert.h"

namespace {

struct Coefficients {
    int32_t y_offset, y_scale, r_v, g_u, g_v, b_u;
};

constexpr Coefficients kLimited{16, 76309, 104597, 25675, 53279, 132201};
constexpr Coefficients kFull{0, 65536, 91881, 22553, 46802, 116130};

const Coefficients& coefficients(YuvRange range) { return range == YuvRange::full ? kFull : kLimited; }

// Adding half of 65536 first rounds to nearest. Limited-range Y = 255 gives 76309 * 239 =
// 18237851, which shifts down to 278 and is clamped to 255.
uint8_t clamp_shift(int32_t v) {
    v = (v + 32768) >> 16;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Per-value terms of the formulas, so that a pixel costs three lookups a channel.
struct Tables {
    int32_t y[256], r_v[256], g_u[256], g_v[256], b_u[256];
    explicit Tables(const Coefficients& k) {
        for (int i = 0; i < 256; ++i) {
            y[i] = k.y_scale * (i - k.y_offset);
            r_v[i] = k.r_v * (i - 128);
            g_u[i] = -k.g_u * (i - 128);
            g_v[i] = -k.g_v * (i - 128);
            b_u[i] = k.b_u * (i - 128);
        }
    }
};

const Tables& tables(YuvRange range) {
    // Both tables are built on the first call, whichever range it asks for, and only read
    // afterwards.
    static const Tables limited(kLimited);
    static const Tables full(kFull);
    return range == YuvRange::full ? full : limited;
}

}  // namespace

void yuv_to_rgb_pixel(uint8_t y, uint8_t u, uint8_t v, YuvRange range, uint8_t rgb[3]) {
    const Coefficients& k = coefficients(range);
    const int32_t c = k.y_scale * (int32_t(y) - k.y_offset);
    const int32_t d = int32_t(u) - 128, e = int32_t(v) - 128;
    rgb[0] = clamp_shift(c + k.r_v * e);
    rgb[1] = clamp_shift(c - k.g_u * d - k.g_v * e);
    rgb[2] = clamp_shift(c + k.b_u * d);
}

void yuv_to_rgba(const YuvPlanes& p, uint32_t width, uint32_t height, YuvRange range, uint8_t* rgba) {
    const Tables& t = tables(range);
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* ys = p.y + size_t(row) * p.y_stride;
        uint8_t* out = rgba + size_t(row) * width * 4;
        if (p.mono) {
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                // With U = V = 128 the chroma terms are zero, so luma alone sets the three
                // channels and the chroma pointers are never read.
                const uint8_t g = clamp_shift(t.y[ys[x]]);
                out[0] = out[1] = out[2] = g;
            }
            continue;
        }
        // With shift_y = 1, rows 4 and 5 both read chroma row 2.
        const size_t c_row = size_t(row >> p.shift_y) * p.c_stride;
        const uint8_t* us = p.u + c_row;
        const uint8_t* vs = p.v + c_row;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const int32_t c = t.y[ys[x]];
            const uint8_t u = us[x >> p.shift_x], v = vs[x >> p.shift_x];
            out[0] = clamp_shift(c + t.r_v[v]);
            out[1] = clamp_shift(c + t.g_u[u] + t.g_v[v]);
            out[2] = clamp_shift(c + t.b_u[u]);
        }
    }
}

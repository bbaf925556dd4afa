/*
 * Measures picture error in two steps: rgba_sse sums it, psnr_db turns the sum into decibels.
 */
#include "roq/psnr.h"

#include <cmath>

uint64_t rgba_sse(const uint8_t* a, const uint8_t* b, size_t pixels) {
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            const int32_t d = int32_t(a[i * 4 + c]) - int32_t(b[i * 4 + c]);
            sum += static_cast<uint64_t>(d * d);
        }
    }
    return sum;
}

double psnr_db(uint64_t sse, uint64_t pixels) {
    if (sse == 0 || pixels == 0) return kPsnrIdentical;
    const double mse = static_cast<double>(sse) / (3.0 * static_cast<double>(pixels));
    const double db = 10.0 * std::log10(255.0 * 255.0 / mse);
    // An sse of 1 over 640x480 pixels would give about 107.8 dB, so the cap matters beyond sse 0.
    return db > kPsnrIdentical ? kPsnrIdentical : db;
}

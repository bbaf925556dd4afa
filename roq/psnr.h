// Peak signal-to-noise ratio of decoded pictures against their source, over the
// red, green and blue bytes of RGBA pictures (the fourth byte is not read): the
// mean squared error is taken over the 3 colour channels of every pixel, and the
// peak is 255.
//
//   PSNR = 10 log10(255^2 / (sse / (3 * pixels)))
//
// Identical pictures (sse 0) give kPsnrIdentical, 99.99 dB, and every result is
// capped there, so means over frames stay finite.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr double kPsnrIdentical = 99.99;

// Sum of squared differences of the R, G and B bytes of `pixels` pixels of two
// RGBA pictures.
uint64_t rgba_sse(const uint8_t* a, const uint8_t* b, size_t pixels);

// PSNR in dB of a sum of squared errors over `pixels` pixels (3 channels each);
// kPsnrIdentical for sse 0 or no pixels.
double psnr_db(uint64_t sse, uint64_t pixels);

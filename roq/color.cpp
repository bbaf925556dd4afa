/*
 * Converts one YUV pixel by chaining the header's two inline steps.
 */
#include "roq/color.h"

Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v) { return shade(y, chroma_offsets(u, v)); }

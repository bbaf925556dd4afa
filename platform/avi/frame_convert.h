// Conversion of 24-bit BGR pictures into the encoder's RGBA frame layout.
#pragma once

#include <cstddef>
#include <cstdint>

struct AviPicture;

// Bytes of an RGBA frame of width x height pixels (4 per pixel). False when the
// product does not fit size_t: such a frame must be refused, never allocated short.
bool rgba_frame_bytes(uint32_t width, uint32_t height, size_t* bytes);

// Converts width x height pixels of 3 bytes (blue, green, red), rows bottom-up and
// back to back, into `rgba` (rows top-down, red, green, blue; the fourth byte of
// each pixel is left alone). Reads exactly width * height * 3 bytes of
// `pixel_data`, writes only `rgba`, and returns `rgba`. Returns null and touches
// nothing when `pixel_bytes` is less than width * height * 3 (computed without
// overflow). A width or height of 0 converts nothing.
uint8_t* dib_to_rgba(const uint8_t* pixel_data, size_t pixel_bytes, uint32_t width, uint32_t height,
                     uint8_t* rgba);

// Converts a fetched 24-bit picture (avi_stream_get_picture) of width x height
// pixels into `rgba`, in one pass over its stored rows, whichever their order: row
// y of the output is stored row height - 1 - y of a bottom-up picture, stored row y
// of a top-down one. Each stored row starts `stride` bytes after the one before and
// holds width pixels of blue, green, red; channels are swapped as dib_to_rgba swaps
// them and the fourth byte is left alone. Returns null and touches nothing when the
// picture is not 24 bits per pixel, its stride is shorter than a row, or its data is
// shorter than the rows need (all computed without overflow). A width or height of
// 0 converts nothing.
uint8_t* avi_picture_to_rgba(const AviPicture& picture, uint32_t width, uint32_t height, uint8_t* rgba);

// Clips the tests make: AVI files of the tests' own bytes in a chosen layout, written
// with tools/'s AVI writer, and clips of ffmpeg's moving test picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace testsupport {

// A deterministic, moving picture: value of colour byte c (0 blue, 1 green, 2 red) of
// pixel (x, y), y = 0 the top row, in frame f.
uint8_t pattern_byte(uint32_t x, uint32_t y, uint32_t f, int c);

struct AviLayout {
    uint32_t width = 32;
    uint32_t height = 32;
    uint32_t frames = 4;           // frames stored in 'movi'
    uint16_t bit_count = 24;
    uint32_t compression = 0;
    // Frame f's stored size when set (>= 0): the natural data cut or zero-padded.
    std::vector<int64_t> stored_size;
    bool write_idx1 = true;
    bool idx1_first_video_past_end = false;  // first video entry of idx1 points past the file's end
    // Sound stream (first stream after the video).
    bool sound = false;
    uint16_t format_tag = 1;
    uint16_t channels = 2;
    uint16_t bits = 16;
    uint32_t rate = 22050;
    uint32_t sound_frames = 0;              // sample frames stored
    int64_t sound_length_override = -1;     // strh dwLength when >= 0
};
// The file's bytes: RIFF AVI, hdrl (avih, video strl, optional sound strl), movi with
// 00db frames and 01wb sound chunks interleaved, optional idx1.
Bytes make_avi(const AviLayout& layout);
// The sound bytes make_avi stores for the layout (sample frame i, byte j of it).
Bytes sound_bytes_of(const AviLayout& layout);

// Writes an uncompressed 24-bit AVI of ffmpeg's moving test picture, 30 frames per
// second, with a 22050 Hz stereo 16-bit sine track of `sound_seconds` (none when 0).
void make_clip(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, double sound_seconds);

}  // namespace testsupport

// The source clip that `roqinfo -compare` measures a movie against, read through the
// same input modules and paced to 30 frames per second by the same rule as
// cinequant, so that frame k of a movie is compared with the picture it coded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SourceClip {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate_num = 0;  // the rate the clip is paced from: rate_num / rate_den a second
    uint32_t rate_den = 0;
    uint64_t frames = 0;    // frames of the paced movie; 0 when the clip's length is not known
    virtual ~SourceClip() = default;
    // The picture movie frame k shows (frames asked for in order), as RGBA rows top to
    // bottom, and its index in the clip; false with *error set when it cannot be read
    // or the clip has ended.
    virtual bool frame(uint32_t k, std::vector<uint8_t>* rgba, uint64_t* picture, std::string* error) = 0;
};

// Opens a clip (any kind cinequant reads); null with *error set when it cannot be
// opened.
std::unique_ptr<SourceClip> open_source_clip(const std::string& path, std::string* error);

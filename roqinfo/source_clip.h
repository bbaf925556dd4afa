// The source clip that `roqinfo -compare` measures a movie against. This is the
// one place that knows how a clip is read (today: the project's AVI reader), so
// that other input kinds can take its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SourceClip {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate_num = 0;  // pictures a second: rate_num / rate_den
    uint32_t rate_den = 0;
    uint64_t frames = 0;
    virtual ~SourceClip() = default;
    // Picture `index` (0-based) as RGBA, rows top to bottom, into *rgba; false with
    // *error set when it cannot be read.
    virtual bool read(uint64_t index, std::vector<uint8_t>* rgba, std::string* error) = 0;
};

// Opens a clip; null with *error set when it cannot be opened or has no
// uncompressed 24-bit pictures.
std::unique_ptr<SourceClip> open_source_clip(const std::string& path, std::string* error);

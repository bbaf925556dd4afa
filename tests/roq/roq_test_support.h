// Helpers of the roq/ tests: a movie coded in this process with the core API,
// keeping the encoder's reconstruction of every frame, and hand-made chunks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/roq_encoder.h"
#include "roq/chunk.h"
#include "tests/core/frame_test_support.h"
#include "tests/support/roq_file.h"

namespace roqtest {

using testsupport::append_chunk;
using testsupport::append_signature;
using testsupport::Bytes;

inline Bytes info_payload(uint32_t width, uint32_t height) {
    return {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 8, 0, 4, 0};
}

// What the encoder wrote and painted for each frame.
struct Movie {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes bytes;                               // signature, info and every frame's chunks
    std::vector<Bytes> reconstructions;        // RGBA, after each frame
    std::vector<size_t> frame_ends;            // offset after each frame's chunks
};

struct MovieFrame {
    Bytes rgba;            // the source picture
    uint32_t budget = 0;   // byte budget
    bool key = false;      // start a key frame
};

inline int append_bytes(void* context, const uint8_t* data, size_t length) {
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), data, data + length);
    return 1;
}

// Codes the frames with one encoder; false when the encoder refuses them.
inline bool encode_movie(uint32_t width, uint32_t height, const std::vector<MovieFrame>& frames, Movie* movie) {
    movie->width = width;
    movie->height = height;
    RoqEncoder encoder;
    if (!encoder_init(&encoder, EncoderParams{width, height, 1, 1})) return false;
    EncoderCallbacks callbacks;
    callbacks.write_stream = &append_bytes;
    write_signature_chunk(&encoder, callbacks, &movie->bytes);
    write_info_chunk(&encoder, callbacks, &movie->bytes);
    bool ok = true;
    for (const MovieFrame& f : frames) {
        if (f.key) encoder_start_key_frame(&encoder);
        encoder.byte_budget = f.budget;
        Bytes rgba = f.rgba;
        if (!encode_frame(&encoder, RgbaFrame{rgba.data(), width, height}, callbacks, &movie->bytes)) {
            ok = false;
            break;
        }
        const uint8_t* shown = encoder.previous_reconstruction.pixels;
        movie->reconstructions.emplace_back(shown, shown + size_t(width) * height * 4);
        movie->frame_ends.push_back(movie->bytes.size());
    }
    encoder_release(&encoder);
    return ok;
}

using cqtest::Random;

// A moving picture (the core tests' drifting pattern and travelling square), RGBA.
inline Bytes moving_rgba(uint32_t width, uint32_t height, uint32_t index) {
    return cqtest::moving_picture(width, height, index).pixels;
}

// True when the R, G, B bytes of two RGBA pictures of one size agree; *first gets
// the first pixel that differs.
inline bool same_rgb(const Bytes& a, const Bytes& b, size_t* first) {
    *first = 0;
    return a.size() == b.size() && cqtest::same_rgb(a.data(), b.data(), a.size() / 4, first);
}

}  // namespace roqtest

// Helpers of the roq/ tests: a movie coded in this process with the core API,
// keeping the encoder's reconstruction of every frame, and hand-made chunks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/roq_encoder.h"
#include "roq/chunk.h"

namespace roqtest {

using Bytes = std::vector<uint8_t>;

inline void append_chunk(Bytes* out, uint16_t id, uint16_t argument, const Bytes& payload) {
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{id, static_cast<uint32_t>(payload.size()), argument});
    out->insert(out->end(), header, header + kChunkHeaderSize);
    out->insert(out->end(), payload.begin(), payload.end());
}

inline void append_signature(Bytes* out) {
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{kChunkSignature, kSignatureSizeMarker, kRoqFramesPerSecond});
    out->insert(out->end(), header, header + kChunkHeaderSize);
}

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

// xorshift32: the same sequence everywhere.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed == 0 ? 0x9E3779B9u : seed) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// A moving picture: drifting stripes, a travelling square and fine noise.
inline Bytes moving_rgba(uint32_t width, uint32_t height, uint32_t index, uint32_t noise_amount = 24) {
    Bytes p(size_t(width) * height * 4, 255);
    Random noise(1234567u + index * 7919u);
    const uint32_t box_x = (index * 5) % (width > 24 ? width - 24 : 1);
    const uint32_t box_y = (index * 2 + height / 4) % (height > 24 ? height - 24 : 1);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t u = x + index * 3, v = y + index;
            const uint32_t n = noise_amount == 0 ? 0 : noise.next() % noise_amount;
            uint8_t* px = &p[(size_t(y) * width + x) * 4];
            px[0] = uint8_t(((u / 6 + v / 9) % 2 ? 180 : 60) + n / 2);
            px[1] = uint8_t((u * 3 + v * 2) % 160 + 40);
            px[2] = uint8_t(((u ^ v) & 31) * 5 + 40);
            if (x >= box_x && x < box_x + 24 && y >= box_y && y < box_y + 24) {
                px[0] = uint8_t(240 - n);
                px[1] = uint8_t(30 + ((x - box_x) * 7) % 90);
                px[2] = uint8_t(20 + n);
            }
        }
    }
    return p;
}

// True when the R, G, B bytes of two RGBA pictures agree; *first gets the first pixel that differs.
inline bool same_rgb(const Bytes& a, const Bytes& b, size_t* first) {
    if (a.size() != b.size()) {
        *first = 0;
        return false;
    }
    for (size_t i = 0; i < a.size() / 4; ++i) {
        if (std::memcmp(&a[i * 4], &b[i * 4], 3) != 0) {
            *first = i;
            return false;
        }
    }
    return true;
}

}  // namespace roqtest

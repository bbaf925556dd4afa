// Encoder lifetime and the two chunks that open every stream.
#include <cstddef>

#include "core/engine.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/quality_policy.h"
#include "core/roq_encoder.h"

namespace {

// Stores the low byte first: 640 (0x0280) becomes 0x80, 0x02.
void put_u16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Resetting the whole record drops the pointer along with the size, so a later release does not
// see the freed pixels again.
void release_picture(RgbaFrame* picture) {
    core_free(picture->pixels);
    *picture = RgbaFrame{};
}

}  // namespace

// The picture and engine pointers are nulled before the first return, so a failed call leaves no
// stale pointer in the record.
bool encoder_init(RoqEncoder* encoder, const EncoderParams& params) {
    encoder->width = params.width;
    encoder->height = params.height;
    encoder->refine_passes = params.refine_passes;
    encoder->previous_reconstruction = RgbaFrame{};
    encoder->older_reconstruction = RgbaFrame{};
    encoder->engine = nullptr;
    encoder->threads = 1;
    encoder->quality = quality_settings(params.quality);
    encoder->kernels = &kernels_for(params.kernels);
    encoder->payload_limit = params.payload_limit;
    encoder->rate_curve = nullptr;
    if (!picture_size_allowed(params.width, params.height)) return false;

    if (encoder->refine_passes == 0) encoder->refine_passes = 1;
    // At 0, build_frontier offers neither motion nor skip, so the first frame does not depend on
    // earlier pictures.
    encoder->frames_since_key = 0;
    encoder->frame_number = 0;

    // The contents are never read before being replaced: a counter of 1 or 2 needs
    // as many frames coded since the key frame.
    const size_t bytes = size_t(params.width) * params.height * 4;
    RgbaFrame* pictures[2] = {&encoder->previous_reconstruction, &encoder->older_reconstruction};
    for (RgbaFrame* picture : pictures) {
        picture->pixels = static_cast<uint8_t*>(core_alloc(bytes));
        // If the second allocation fails, the first picture is freed too, so failure leaves the
        // encoder owning no pixels.
        if (picture->pixels == nullptr) {
            release_picture(&encoder->previous_reconstruction);
            release_picture(&encoder->older_reconstruction);
            return false;
        }
        picture->width = params.width;
        picture->height = params.height;
    }
    // Without its threads the encoder still works, alone; the output is the same.
    encoder->engine = engine_create(effective_thread_count(params.threads));
    // Records the size the pool really reached, which can differ from the count requested; without
    // an engine it is 1.
    encoder->threads = encoder->engine != nullptr ? encoder->engine->pool.size() : 1;
    return true;
}

// The engine goes first, so its pool has stopped before the pictures are freed.
bool encoder_release(RoqEncoder* encoder) {
    engine_release(encoder->engine);
    encoder->engine = nullptr;
    release_picture(&encoder->previous_reconstruction);
    release_picture(&encoder->older_reconstruction);
    return true;
}

// Only the counter changes: the next frame is coded without motion or skip, the one after may use
// motion, and the third both. The reconstructions stay allocated and frame_number runs on.
bool encoder_start_key_frame(RoqEncoder* encoder) {
    encoder->frames_since_key = 0;
    return true;
}

bool write_signature_chunk(const RoqEncoder* /*encoder*/, const EncoderCallbacks& callbacks, void* context) {
    uint8_t bytes[kChunkHeaderSize];
    // No payload follows this header, so its size field carries a marker instead of a byte count.
    put_chunk_header(bytes, ChunkHeader{kChunkSignature, kSignatureSizeMarker, kRoqFramesPerSecond});
    if (callbacks.write_stream != nullptr) callbacks.write_stream(context, bytes, sizeof(bytes));
    return true;
}

// The payload is four 16-bit fields at offsets 0, 2, 4 and 6, so kInfoPayloadSize must cover 8
// bytes. Without a write_stream callback nothing is written, yet the result is still true.
bool write_info_chunk(const RoqEncoder* encoder, const EncoderCallbacks& callbacks, void* context) {
    uint8_t bytes[kChunkHeaderSize + kInfoPayloadSize];
    put_chunk_header(bytes, ChunkHeader{kChunkInfo, kInfoPayloadSize, 0});
    // Accepted dimensions are at most kMaxSide, so they fit the 16-bit fields.
    uint8_t* payload = bytes + kChunkHeaderSize;
    put_u16(payload, static_cast<uint16_t>(encoder->width));
    put_u16(payload + 2, static_cast<uint16_t>(encoder->height));
    put_u16(payload + 4, kInfoConstantA);
    put_u16(payload + 6, kInfoConstantB);
    if (callbacks.write_stream != nullptr) callbacks.write_stream(context, bytes, sizeof(bytes));
    return true;
}

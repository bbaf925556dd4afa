// Encoder lifetime and the two chunks that open every stream.
#include <cstddef>

#include "core/engine.h"
#include "core/memory.h"
#include "core/quality.h"
#include "core/roq_encoder.h"

namespace {

constexpr uint32_t kMaxDimension = 65535;
constexpr uint16_t kFramesPerSecond = 30;

bool dimension_accepted(uint32_t value) { return value != 0 && value <= kMaxDimension && value % 16 == 0; }

void put_u16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void release_picture(RgbaFrame* picture) {
    core_free(picture->pixels);
    *picture = RgbaFrame{};
}

}  // namespace

bool encoder_init(RoqEncoder* encoder, const EncoderParams& params) {
    encoder->width = params.width;
    encoder->height = params.height;
    encoder->refine_passes = params.refine_passes;
    encoder->previous_reconstruction = RgbaFrame{};
    encoder->older_reconstruction = RgbaFrame{};
    encoder->engine = nullptr;
    encoder->threads = 1;
    encoder->quality = params.quality < kHighestQuality ? params.quality : kHighestQuality;
    if (!dimension_accepted(params.width) || !dimension_accepted(params.height)) return false;

    if (encoder->refine_passes == 0) encoder->refine_passes = 1;
    encoder->frame_counter = 0;

    // The contents are never read before being replaced: a counter of 1 or 2 needs
    // as many frames coded since the key frame.
    const size_t bytes = size_t(params.width) * params.height * 4;
    RgbaFrame* pictures[2] = {&encoder->previous_reconstruction, &encoder->older_reconstruction};
    for (RgbaFrame* picture : pictures) {
        picture->pixels = static_cast<uint8_t*>(core_alloc(bytes));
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
    encoder->threads = encoder->engine != nullptr ? encoder->engine->pool.size() : 1;
    return true;
}

bool encoder_release(RoqEncoder* encoder) {
    engine_release(encoder->engine);
    encoder->engine = nullptr;
    release_picture(&encoder->previous_reconstruction);
    release_picture(&encoder->older_reconstruction);
    return true;
}

bool encoder_start_key_frame(RoqEncoder* encoder) {
    encoder->frame_counter = 0;
    return true;
}

void put_chunk_header(uint8_t* out, const ChunkHeader& header) {
    put_u16(out, header.id);
    out[2] = static_cast<uint8_t>(header.size & 0xFF);
    out[3] = static_cast<uint8_t>((header.size >> 8) & 0xFF);
    out[4] = static_cast<uint8_t>((header.size >> 16) & 0xFF);
    out[5] = static_cast<uint8_t>(header.size >> 24);
    put_u16(out + 6, header.argument);
}

ChunkHeader get_chunk_header(const uint8_t* in) {
    ChunkHeader header;
    header.id = static_cast<uint16_t>(in[0] | (in[1] << 8));
    header.size = uint32_t(in[2]) | (uint32_t(in[3]) << 8) | (uint32_t(in[4]) << 16) | (uint32_t(in[5]) << 24);
    header.argument = static_cast<uint16_t>(in[6] | (in[7] << 8));
    return header;
}

bool write_signature_chunk(const RoqEncoder* /*encoder*/, const EncoderCallbacks& callbacks, void* context) {
    uint8_t bytes[8];
    put_chunk_header(bytes, ChunkHeader{kChunkSignature, 0xFFFFFFFFu, kFramesPerSecond});
    if (callbacks.write_stream != nullptr) callbacks.write_stream(context, bytes, sizeof(bytes));
    return true;
}

bool write_info_chunk(const RoqEncoder* encoder, const EncoderCallbacks& callbacks, void* context) {
    uint8_t bytes[16];
    put_chunk_header(bytes, ChunkHeader{kChunkInfo, 8, 0});
    // Accepted dimensions are at most 65535, so they fit the 16-bit fields.
    put_u16(bytes + 8, static_cast<uint16_t>(encoder->width));
    put_u16(bytes + 10, static_cast<uint16_t>(encoder->height));
    put_u16(bytes + 12, 8);
    put_u16(bytes + 14, 4);
    if (callbacks.write_stream != nullptr) callbacks.write_stream(context, bytes, sizeof(bytes));
    return true;
}

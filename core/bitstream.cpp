// Frame writer: turns the chosen codings into the codebook chunk and the quad-VQ
// chunk, painting the picture those bytes describe in the same pass, and hands both
// chunks to write_stream in one call.
#include <cstddef>
#include <cstring>

#include "core/color.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/stages.h"

namespace {

// Packs 2-bit typecodes into 16-bit words, first typecode in the top bits; each
// full word is emitted low byte first, followed by the argument bytes of its eight
// typecodes in the order they were placed.
struct Packer {
    uint8_t* out;
    size_t placed;
    uint32_t word = 0;
    uint32_t count = 0;
    uint8_t pending[32] = {};
    uint32_t pending_count = 0;

    void place(uint32_t typecode, const uint8_t* bytes, uint32_t byte_count) {
        for (uint32_t i = 0; i < byte_count; ++i) pending[pending_count++] = bytes[i];
        word |= (typecode & 3u) << (14 - 2 * count);
        if (++count == 8) emit();
    }
    void place(uint32_t typecode) { place(typecode, nullptr, 0); }
    void place(uint32_t typecode, uint8_t byte) { place(typecode, &byte, 1); }

    void emit() {
        out[placed++] = static_cast<uint8_t>(word);
        out[placed++] = static_cast<uint8_t>(word >> 8);
        std::memcpy(out + placed, pending, pending_count);
        placed += pending_count;
        word = 0;
        count = 0;
        pending_count = 0;
    }
    // Fills a partly used word with skip typecodes; an empty word emits nothing.
    void flush() {
        while (count != 0) place(kSkip);
    }
};

struct Painter {
    uint8_t* target;
    const uint8_t* previous;
    const uint8_t* older;
    uint32_t width;

    size_t offset(uint32_t x, uint32_t y) const { return (static_cast<size_t>(y) * width + x) * 4; }
    void skip(uint32_t x, uint32_t y, uint32_t size) const {
        copy_pixel_rect(older + offset(x, y), width, target + offset(x, y), width, size, size);
    }
    void motion(uint32_t x, uint32_t y, uint32_t size, int8_t dx, int8_t dy) const {
        const uint32_t sx = static_cast<uint32_t>(static_cast<int32_t>(x) + dx);
        const uint32_t sy = static_cast<uint32_t>(static_cast<int32_t>(y) + dy);
        copy_pixel_rect(previous + offset(sx, sy), width, target + offset(x, y), width, size, size);
    }
    void block(uint32_t x, uint32_t y, const uint8_t* pixels, uint32_t stride, uint32_t size) const {
        copy_pixel_rect(pixels, stride, target + offset(x, y), width, size, size);
    }
};

}  // namespace

uint8_t motion_byte(int8_t dx, int8_t dy) {
    const uint32_t high = static_cast<uint32_t>(8 - dx) & 15u;
    const uint32_t low = static_cast<uint32_t>(8 - dy) & 15u;
    return static_cast<uint8_t>(high << 4 | low);
}

bool write_frame(const RoqEncoder& encoder, FrameWorkspace* workspace, uint32_t width, uint32_t height,
                 uint32_t macroblock_count, const EncoderCallbacks& callbacks, void* context) {
    auto* pixels = static_cast<uint8_t*>(core_alloc(static_cast<size_t>(width) * height * 4));
    if (pixels == nullptr) return false;
    workspace->reconstruction = RgbaFrame{pixels, width, height};

    const Codebooks& books = workspace->codebooks;
    uint8_t* out = workspace->output;
    size_t placed = 0;
    if (workspace->used_count2x2 != 0) {
        const uint32_t count2x2 = workspace->used_count2x2;
        const uint32_t count4x4 = workspace->used_count4x4;
        const uint16_t argument = static_cast<uint16_t>((count2x2 & 0xFFu) << 8 | (count4x4 & 0xFFu));
        put_chunk_header(out, ChunkHeader{kChunkCodebook, 6 * count2x2 + 4 * count4x4, argument});
        placed = 8;
        for (uint32_t i = 0; i < count2x2; ++i) {
            const Cell2x2& cell = books.entries2x2[workspace->used2x2[i]].cell;
            for (int k = 0; k < 4; ++k) out[placed++] = cell.y[k];
            out[placed++] = cell.u;
            out[placed++] = cell.v;
        }
        for (uint32_t i = 0; i < count4x4; ++i) {
            const Cell4x4& cell = books.entries4x4[workspace->used4x4[i]].cell;
            for (int q = 0; q < 4; ++q) out[placed++] = static_cast<uint8_t>(workspace->remap2x2[cell.index[q]]);
        }
    }
    put_chunk_header(out + placed, ChunkHeader{kChunkQuadVq, workspace->vq_payload_size, 0});
    placed += 8;

    Packer packer{out, placed};
    const Painter paint{pixels, encoder.previous_reconstruction.pixels, encoder.older_reconstruction.pixels,
                        width};
    const uint32_t* remap4x4 = workspace->remap4x4;
    const uint32_t* remap2x2 = workspace->remap2x2;
    uint8_t large[8 * 8 * 4];
    for (uint32_t m = 0; m < macroblock_count; ++m) {
        const BlockChoice& choice = workspace->choices[m];
        const BlockCandidate& candidate = *choice_candidate(choice, choice.position);
        const MacroblockInfo& info = *choice.info;
        const uint32_t x = info.x;
        const uint32_t y = info.y;
        switch (candidate.typecode) {
            case kSkip:
                packer.place(kSkip);
                paint.skip(x, y, 8);
                break;
            case kMotion:
                packer.place(kMotion, motion_byte(info.motion_dx, info.motion_dy));
                paint.motion(x, y, 8, info.motion_dx, info.motion_dy);
                break;
            case kVector:
                packer.place(kVector, static_cast<uint8_t>(remap4x4[info.vector_index]));
                upscale_cell4x4(books.entries4x4[info.vector_index].rendering, large);
                paint.block(x, y, large, 8, 8);
                break;
            default:
                packer.place(kSubdivide);
                for (uint32_t k = 0; k < 4; ++k) {
                    const SubblockInfo& sub = info.sub[k];
                    const uint32_t sx = x + (k & 1u) * 4;
                    const uint32_t sy = y + (k >> 1) * 4;
                    switch (candidate.sub_typecode[k] & 3u) {
                        case kSkip:
                            packer.place(kSkip);
                            paint.skip(sx, sy, 4);
                            break;
                        case kMotion:
                            packer.place(kMotion, motion_byte(sub.motion_dx, sub.motion_dy));
                            paint.motion(sx, sy, 4, sub.motion_dx, sub.motion_dy);
                            break;
                        case kVector:
                            packer.place(kVector, static_cast<uint8_t>(remap4x4[sub.vector_index]));
                            paint.block(sx, sy, books.entries4x4[sub.vector_index].rendering, 4, 4);
                            break;
                        default: {
                            uint8_t bytes[4];
                            for (uint32_t c = 0; c < 4; ++c) {
                                bytes[c] = static_cast<uint8_t>(remap2x2[sub.cell_index[c]]);
                                paint.block(sx + (c & 1u) * 2, sy + (c >> 1) * 2,
                                            books.entries2x2[sub.cell_index[c]].rendering, 2, 2);
                            }
                            packer.place(kSubdivide, bytes, 4);
                            break;
                        }
                    }
                }
                break;
        }
    }
    packer.flush();
    callbacks.write_stream(context, out, packer.placed);
    return true;
}

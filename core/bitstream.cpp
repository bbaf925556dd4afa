// Frame writer: turns the chosen codings into the codebook chunk and the quad-VQ
// chunk, paints the picture those bytes describe (spread over the encoder's
// threads), and hands both chunks to write_stream in one call.
#include <cstddef>
#include <cstring>

#include "core/bitstream.h"
#include "core/color.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/selection.h"
#include "core/threads.h"
#include "core/worker_pool.h"

namespace {

// Packs 2-bit typecodes into 16-bit words, first typecode in the top bits; each
// full word is emitted low byte first, followed by the argument bytes of its eight
// typecodes in the order they were placed.
struct Packer {
    // Start of the whole output buffer, not of the quad-VQ payload: placed counts from here, so it
    // begins past the bytes already written and ends as the total length.
    uint8_t* out;
    size_t placed;
    uint32_t word = 0;
    uint32_t count = 0;
    // Large enough for the fullest word: eight typecodes with at most four argument bytes each.
    uint8_t pending[32] = {};
    uint32_t pending_count = 0;

    void place(uint32_t typecode, const uint8_t* bytes, uint32_t byte_count) {
        // The arguments are queued before the count is tested, because the eighth typecode
        // triggers emit and its own bytes have to go out behind that same word.
        for (uint32_t i = 0; i < byte_count; ++i) pending[pending_count++] = bytes[i];
        // The shift runs from 14 down to 0. Typecodes 2 and then 1 give 0x8000 | 0x1000 = 0x9000,
        // which emit writes as 0x00, 0x90 if the other six are zero.
        word |= (typecode & 3u) << (14 - 2 * count);
        if (++count == kTypecodesPerWord) emit();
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
        while (count != 0) place(kRoqSkip);
    }
};

// Paints square blocks into target, with positions and sizes in pixels and four bytes per pixel.
// Skip copies from older and motion from previous, as in a decoder that alternates between two
// buffers, where an untouched block still shows the picture before last. All three pictures share
// one width as their row stride.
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
        // The sum is made in signed arithmetic so that a negative offset moves left or up: x = 16
        // with dx = -3 reads from column 13. Nothing is clamped here, so the offset must keep the
        // source block inside the picture, as the motion searches do.
        const uint32_t sx = static_cast<uint32_t>(static_cast<int32_t>(x) + dx);
        const uint32_t sy = static_cast<uint32_t>(static_cast<int32_t>(y) + dy);
        copy_pixel_rect(previous + offset(sx, sy), width, target + offset(x, y), width, size, size);
    }
    void block(uint32_t x, uint32_t y, const uint8_t* pixels, uint32_t stride, uint32_t size) const {
        copy_pixel_rect(pixels, stride, target + offset(x, y), width, size, size);
    }
};

// Places the typecodes and arguments of one macroblock's coding (packer), or
// paints the pixels they describe (paint); either may be null.
void code_macroblock(const BlockCandidate& candidate, const MacroblockInfo& info, const Codebooks& books,
                     const uint32_t* remap4x4, const uint32_t* remap2x2, Packer* packer, const Painter* paint) {
    const uint32_t x = info.x;
    const uint32_t y = info.y;
    switch (candidate.typecode) {
        case kRoqSkip:
            if (packer != nullptr) packer->place(kRoqSkip);
            if (paint != nullptr) paint->skip(x, y, 8);
            return;
        case kRoqMotion:
            if (packer != nullptr) packer->place(kRoqMotion, pack_motion(info.motion_dx, info.motion_dy));
            if (paint != nullptr) paint->motion(x, y, 8, info.motion_dx, info.motion_dy);
            return;
        case kRoqVector:
            // Painting looks the entry up by its index in the full codebook, while the stream
            // carries its position among the entries written for this frame; remap4x4 translates
            // the first into the second.
            if (packer != nullptr) packer->place(kRoqVector, static_cast<uint8_t>(remap4x4[info.vector_index]));
            if (paint != nullptr) {
                uint8_t large[8 * 8 * 4];
                upscale_cell4x4(books.entries4x4[info.vector_index].rendering, large);
                paint->block(x, y, large, 8, 8);
            }
            return;
        default:
            break;
    }
    // This typecode goes ahead of those of the four sub-blocks. The five need not share a word:
    // when one fills up in between, the remaining typecodes and their arguments move on to the
    // next.
    if (packer != nullptr) packer->place(kRoqSubdivide);
    for (uint32_t k = 0; k < 4; ++k) {
        const SubblockInfo& sub = info.sub[k];
        // Sub-blocks run left to right, then down: for a macroblock at (16, 8), k = 2 lies at (16,
        // 12).
        const uint32_t sx = x + (k & 1u) * 4;
        const uint32_t sy = y + (k >> 1) * 4;
        switch (candidate.sub_typecode[k] & 3u) {
            case kRoqSkip:
                if (packer != nullptr) packer->place(kRoqSkip);
                if (paint != nullptr) paint->skip(sx, sy, 4);
                break;
            case kRoqMotion:
                if (packer != nullptr) packer->place(kRoqMotion, pack_motion(sub.motion_dx, sub.motion_dy));
                if (paint != nullptr) paint->motion(sx, sy, 4, sub.motion_dx, sub.motion_dy);
                break;
            case kRoqVector:
                if (packer != nullptr) packer->place(kRoqVector, static_cast<uint8_t>(remap4x4[sub.vector_index]));
                if (paint != nullptr) paint->block(sx, sy, books.entries4x4[sub.vector_index].rendering, 4, 4);
                break;
            default: {
                // One typecode covers all four 2x2 cells, so their indices are gathered first and
                // placed together.
                uint8_t bytes[4];
                for (uint32_t c = 0; c < 4; ++c) {
                    bytes[c] = static_cast<uint8_t>(remap2x2[sub.cell_index[c]]);
                    if (paint != nullptr) {
                        paint->block(sx + (c & 1u) * 2, sy + (c >> 1) * 2, books.entries2x2[sub.cell_index[c]].rendering,
                                     2, 2);
                    }
                }
                if (packer != nullptr) packer->place(kRoqSubdivide, bytes, 4);
                break;
            }
        }
    }
}

}  // namespace

// Needs the choices, used-entry lists, remaps and vq_payload_size to be settled beforehand.
// Returns false only when the picture cannot be allocated, before any output is placed.
bool write_frame(const RoqEncoder& encoder, FrameWorkspace* workspace, uint32_t width, uint32_t height,
                 uint32_t macroblock_count, const EncoderCallbacks& callbacks, void* context) {
    // Every macroblock paints all of its pixels, and the macroblocks cover the picture.
    auto* pixels = static_cast<uint8_t*>(core_alloc_unset(static_cast<size_t>(width) * height * 4));
    if (pixels == nullptr) return false;
    workspace->reconstruction = RgbaFrame{pixels, width, height};

    const Codebooks& books = workspace->codebooks;
    uint8_t* out = workspace->output;
    size_t placed = 0;
    // With no 2x2 entry in use there can be no 4x4 entry either, since those are built from 2x2
    // entries, so the codebook chunk is left out entirely.
    if (workspace->used_count2x2 != 0) {
        const uint32_t count2x2 = workspace->used_count2x2;
        const uint32_t count4x4 = workspace->used_count4x4;
        // Has to equal what the two loops below place: 6 bytes per 2x2 entry and 4 per 4x4 entry,
        // so 10 and 3 entries take 72 bytes.
        const uint32_t payload = uint32_t(codebook_payload_size(count2x2, count4x4));
        put_chunk_header(out, ChunkHeader{kChunkCodebook, payload, pack_codebook_argument(count2x2, count4x4)});
        placed = kChunkHeaderSize;
        for (uint32_t i = 0; i < count2x2; ++i) {
            const Cell2x2& cell = books.entries2x2[workspace->used2x2[i]].cell;
            for (int k = 0; k < 4; ++k) out[placed++] = cell.y[k];
            out[placed++] = cell.u;
            out[placed++] = cell.v;
        }
        for (uint32_t i = 0; i < count4x4; ++i) {
            const Cell4x4& cell = books.entries4x4[workspace->used4x4[i]].cell;
            // The cell's indices refer to the full 2x2 codebook and are renumbered to the written
            // one, so each 2x2 entry that a written 4x4 entry refers to must itself be in used2x2.
            for (int q = 0; q < 4; ++q) out[placed++] = static_cast<uint8_t>(workspace->remap2x2[cell.index[q]]);
        }
    }
    // The header precedes its payload, so the size is taken from the workspace; it must match what
    // the packer places, including the padding added by flush.
    put_chunk_header(out + placed, ChunkHeader{kChunkQuadVq, workspace->vq_payload_size, 0});
    placed += kChunkHeaderSize;

    Packer packer{out, placed};
    const Painter paint{pixels, encoder.previous_reconstruction.pixels, encoder.older_reconstruction.pixels,
                        width};
    const uint32_t* remap4x4 = workspace->remap4x4;
    const uint32_t* remap2x2 = workspace->remap2x2;
    const BlockChoice* choices = workspace->choices;
    // Packing stays on one thread and in order, because a word and its pending arguments carry
    // over from one macroblock to the next.
    for (uint32_t m = 0; m < macroblock_count; ++m) {
        const BlockChoice& choice = choices[m];
        code_macroblock(*choice_candidate(choice, choice.position), *choice.info, books, remap4x4, remap2x2, &packer,
                        nullptr);
    }
    // Every macroblock paints only its own pixels, so the picture may be painted in
    // any order.
    auto paint_range = [&](uint32_t begin, uint32_t end) {
        for (uint32_t m = begin; m < end; ++m) {
            const BlockChoice& choice = choices[m];
            code_macroblock(*choice_candidate(choice, choice.position), *choice.info, books, remap4x4, remap2x2,
                            nullptr, &paint);
        }
    };
    // Painting reads the codebooks and the two earlier pictures but never the new one, so no
    // macroblock waits for another's pixels.
    if (WorkerPool* pool = pool_of(encoder)) {
        pool->for_each(macroblock_count, 64, paint_range);
    } else {
        paint_range(0, macroblock_count);
    }
    // Must come before placed is read, or the typecodes and arguments of a partly filled last word
    // would be missing from the stream.
    packer.flush();
    callbacks.write_stream(context, out, packer.placed);
    return true;
}

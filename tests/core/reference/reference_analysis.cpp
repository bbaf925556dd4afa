// The candidate tables, their pricing and the plain three-step motion search.
#include <cstddef>

#include "core/analysis.h"
#include "core/bitstream.h"
#include "core/codebooks.h"
#include "core/kernels.h"
#include "tests/core/reference/reference.h"

namespace {

// Argument bytes a sub-block coding puts into the bitstream.
constexpr uint32_t kSubArgBytes[4] = {0, 1, 1, 4};

// Resets the whole record first, so bits, error and argument bytes from an earlier fill cannot
// survive. With a null sub, as for a whole-block coding, the four sub-typecodes stay 0.
void set_candidate(BlockCandidate* candidate, uint32_t typecode, const uint32_t* sub, bool enabled) {
    *candidate = BlockCandidate{};
    candidate->typecode = typecode;
    if (sub != nullptr) {
        for (int k = 0; k < 4; ++k) candidate->sub_typecode[k] = sub[k];
    }
    candidate->enabled = enabled ? 1u : 0u;
}

// Pixels take four bytes and rows follow each other without padding. The arithmetic is signed and
// wide so that motion offsets can be added to a position first. Nothing is checked here: the
// caller must pass a position inside the picture.
inline const uint8_t* pixel_at(const uint8_t* pixels, uint32_t width, int64_t x, int64_t y) {
    return pixels + (static_cast<ptrdiff_t>(y) * width + x) * 4;
}

}  // namespace

// The subdivisions number 4^4 = 256 for c >= 2, 3^4 = 81 for c == 1 and 2^4 = 16 for c == 0. With
// the three whole-block slots, the first case fills all 259 entries exactly, while c == 0 leaves
// 17 enabled.
void fill_candidate_table(CandidateTable* table, uint32_t c) {
    set_candidate(&table->candidates[0], kRoqMotion, nullptr, c >= 1);
    set_candidate(&table->candidates[1], kRoqSkip, nullptr, c >= 2);
    set_candidate(&table->candidates[2], kRoqVector, nullptr, true);
    // A sub-block obeys the same rule as a whole block: skip needs two earlier frames and motion
    // needs one, so the lowest sub-typecode falls from 2 to 0 as c grows.
    const uint32_t lowest = c >= 2 ? 0u : (c == 1 ? 1u : 2u);
    uint32_t next = 3;
    uint32_t sub[4];
    for (sub[0] = lowest; sub[0] < 4; ++sub[0]) {
        for (sub[1] = lowest; sub[1] < 4; ++sub[1]) {
            for (sub[2] = lowest; sub[2] < 4; ++sub[2]) {
                for (sub[3] = lowest; sub[3] < 4; ++sub[3]) {
                    set_candidate(&table->candidates[next++], kRoqSubdivide, sub, true);
                }
            }
        }
    }
    while (next < kCandidateCount) set_candidate(&table->candidates[next++], kRoqSkip, nullptr, false);
    // These pointers refer to this very table. A copied table still points into its source until
    // prune_candidates rebuilds the ordering, so read no ordering from a copy before that.
    for (uint32_t i = 0; i < kCandidateCount; ++i) table->ordering[i] = &table->candidates[i];
}

std::vector<CandidateTable> make_candidate_tables(const RoqEncoder& encoder) {
    // The vector gets its final size before any table is filled, because growing it later would
    // move the tables and leave their ordering pointers dangling. A 16x16 picture gives 2 * 2 = 4
    // tables.
    std::vector<CandidateTable> tables(encoder.width / 8 * (encoder.height / 8));
    for (CandidateTable& table : tables) fill_candidate_table(&table, encoder.frames_since_key);
    return tables;
}

// Block positions and codebooks must already be in the workspace, so locate_macroblocks and
// fetch_codebooks run before this.
bool analyse_macroblocks(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace) {
    const uint32_t count = encoder.width / 8 * (encoder.height / 8);
    const uint32_t width = encoder.width;
    const Codebooks& books = workspace->codebooks;
    auto at = [&](uint32_t x, uint32_t y) { return frame.pixels + (size_t(y) * width + x) * 4; };
    for (uint32_t i = 0; i < count; ++i) {
        MacroblockInfo* info = &workspace->macroblocks[i];
        // Copies that are already measured are kept; just the codebook matches below are computed
        // anew.
        if (workspace->copies_measured == 0) measure_copies(info, encoder, frame);
        // The codebook matches by the plain searches over the renderings.
        info->vector_error =
            scalar_search_vector8(at(info->x, info->y), width, books.entries4x4, books.count4x4, &info->vector_index);
        for (uint32_t k = 0; k < 4; ++k) {
            SubblockInfo& sub = info->sub[k];
            // Bit 0 of k picks the column and bit 1 the row, so sub-block 3 starts at (x + 4, y +
            // 4). The 2x2 cells below are numbered the same way with a stride of 2.
            const uint32_t sx = info->x + (k & 1u) * 4;
            const uint32_t sy = info->y + (k >> 1) * 4;
            sub.vector_error =
                scalar_search_vector4(at(sx, sy), width, books.entries4x4, books.count4x4, &sub.vector_index);
            // Cleared first because the four cell errors are summed into it.
            sub.subdivide_error = 0;
            for (uint32_t c = 0; c < 4; ++c) {
                sub.subdivide_error += scalar_search_cell2(at(sx + (c & 1u) * 2, sy + (c >> 1) * 2), width,
                                                           books.entries2x2, books.count2x2, &sub.cell_index[c]);
            }
        }
    }
    return true;
}

// Cost is two bits per typecode plus eight per argument byte: skip costs 2 bits, motion and vector
// 10. A subdivision with one subdivided, one vector and two skipped sub-blocks has 5 typecodes and
// 4 + 1 argument bytes, so 10 + 40 = 50 bits; the dearest one reaches 10 + 8 * 16 = 138.
void price_candidates(CandidateTable* table, const MacroblockInfo& info) {
    for (BlockCandidate& candidate : table->candidates) {
        // Disabled slots keep their zero cost and error, so those zeros must not be read as a free
        // coding.
        if (candidate.enabled == 0) continue;
        candidate.typecodes = 1;
        switch (candidate.typecode) {
            case kRoqSkip:
                candidate.arg_bytes = 0;
                candidate.error = info.skip_error;
                break;
            case kRoqMotion:
                candidate.arg_bytes = 1;
                candidate.error = info.motion_error;
                break;
            case kRoqVector:
                candidate.arg_bytes = 1;
                candidate.error = info.vector_error;
                break;
            default: {
                // One typecode for the block itself and one for each of its four sub-blocks.
                candidate.typecodes = 5;
                candidate.arg_bytes = 0;
                candidate.error = 0;
                for (int k = 0; k < 4; ++k) {
                    const SubblockInfo& sub = info.sub[k];
                    // The mask keeps the index inside the four entries of kSubArgBytes.
                    const uint32_t t = candidate.sub_typecode[k] & 3u;
                    candidate.arg_bytes += kSubArgBytes[t];
                    candidate.error += t == kRoqSkip     ? sub.skip_error
                                       : t == kRoqMotion ? sub.motion_error
                                       : t == kRoqVector ? sub.vector_error
                                                      : sub.subdivide_error;
                }
                break;
            }
        }
        candidate.bits = 2 * candidate.typecodes + 8 * candidate.arg_bytes;
    }
}

uint32_t search_motion(const RoqEncoder& encoder, const RgbaFrame& frame, uint32_t x, uint32_t y,
                       uint32_t size, int8_t* dx, int8_t* dy) {
    static constexpr int32_t kDirections[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                                  {0, 1},  {1, 1},   {1, 0},  {1, -1}};
    const KernelTable& kernels = kernels_of(encoder);
    const uint32_t width = encoder.width;
    const uint8_t* block = pixel_at(frame.pixels, width, x, y);
    // Does no bounds check, so an offset other than (0, 0) has to pass inside() first.
    auto error_at = [&](int32_t ox, int32_t oy) {
        return kernels.block_error(block, width, pixel_at(encoder.previous_reconstruction.pixels, width,
                                                          int64_t(x) + ox, int64_t(y) + oy),
                                   width, size, size);
    };
    auto inside = [&](int32_t ox, int32_t oy) {
        const int64_t left = int64_t(x) + ox;
        const int64_t top = int64_t(y) + oy;
        return left >= 0 && top >= 0 && left + size <= encoder.width && top + size <= encoder.height;
    };
    int32_t cx = 0;
    int32_t cy = 0;
    // The block itself must lie within the picture, since this start position is measured
    // unchecked.
    uint32_t best = error_at(0, 0);
    for (int32_t step = 4; step >= 1 && best != 0; step /= 2) {
        bool found = false;
        uint32_t found_error = 0;
        int32_t found_x = 0;
        int32_t found_y = 0;
        for (const auto& direction : kDirections) {
            // The centre stays fixed while all eight directions are tried and moves at most once
            // per step size. The offset is therefore at most 4 + 2 + 1 = 7 on each axis.
            const int32_t ox = cx + step * direction[0];
            const int32_t oy = cy + step * direction[1];
            if (!inside(ox, oy)) continue;
            const uint32_t error = error_at(ox, oy);
            // The first valid direction is taken whatever its error; later ones must be strictly
            // better, so a tie goes to the earlier direction in kDirections.
            if (!found || error < found_error) {
                found = true;
                found_error = error;
                found_x = ox;
                found_y = oy;
            }
        }
        // On a tie with the centre the search stays put. When no direction fits, as for an 8x8
        // block in an 8x8 picture, found is false and the start offset stands.
        if (found && found_error < best) {
            best = found_error;
            cx = found_x;
            cy = found_y;
        }
    }
    *dx = static_cast<int8_t>(cx);
    *dy = static_cast<int8_t>(cy);
    return best;
}

bool reference_encode_frame(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks,
                            void* context) {
    const uint32_t count = encoder->width / 8 * (encoder->height / 8);
    std::vector<CandidateTable> tables = make_candidate_tables(*encoder);
    FrameWorkspace* ws = workspace_create();
    // Each stage reads what the one before left in the workspace, and the && chain stops at the
    // first failure.
    bool ok = ws != nullptr && locate_macroblocks(*encoder, ws) &&
              fetch_codebooks(*encoder, ws, frame, callbacks, context) && analyse_macroblocks(*encoder, frame, ws);
    for (uint32_t m = 0; ok && m < count; ++m) {
        price_candidates(&tables[m], ws->macroblocks[m]);
        ok = prune_candidates(&tables[m]);
    }
    ok = ok && select_codings(tables.data(), ws->macroblocks, ws->codebooks, ws, count, encoder->byte_budget);
    ok = ok && write_frame(*encoder, ws, encoder->width, encoder->height, count, callbacks, context);
    // The encoder advances only after the frame is written, so on failure its pictures and frame
    // count stay as they were. The three pictures rotate: previous becomes older, the new
    // reconstruction becomes previous, and the former older one goes to the workspace, so no two
    // owners hold the same buffer.
    if (ok) {
        const RgbaFrame released = encoder->older_reconstruction;
        encoder->older_reconstruction = encoder->previous_reconstruction;
        encoder->previous_reconstruction = ws->reconstruction;
        ws->reconstruction = released;
        // The next frame's tables depend on this count: motion opens after one frame and skip
        // after two.
        ++encoder->frames_since_key;
    }
    workspace_release(ws);
    return ok;
}

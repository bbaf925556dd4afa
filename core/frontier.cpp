// The frame driver's compact path: every macroblock is measured and reduced straight
// to its cost/error frontier, with no 259-entry candidate table, on as many threads
// as the encoder has. The frontiers equal those of price_candidates followed by
// prune_candidates, entry for entry.
#include <cstddef>
#include <cstdint>

#include "core/engine.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/stages.h"

namespace {

// Argument bytes a sub-block coding puts into the bitstream.
constexpr uint32_t kSubArgBytes[4] = {0, 1, 1, 4};

// Every cost is 2 + 8j bits: slot j of the per-cost table.
constexpr uint32_t cost_slot(uint32_t bits) { return (bits - 2) / 8; }

// What a slot's best candidate is: one of the whole-block codings, or a subdivision
// with its four sub-typecodes packed two bits each (first sub-block highest).
constexpr uint32_t kWholeMotion = 0x100;
constexpr uint32_t kWholeSkip = 0x101;
constexpr uint32_t kWholeVector = 0x102;

// The least error at each cost and which candidate has it. Candidates come in table
// order: a later one with equal error replaces the earlier, as the last of a cost
// group survives pruning. Every error is below UINT32_MAX, which marks a slot unused.
struct CostSlots {
    uint32_t error[kMaxFrontier];
    uint32_t code[kMaxFrontier];

    CostSlots() {
        for (uint32_t& e : error) e = UINT32_MAX;
    }
    void offer(uint32_t slot, uint32_t candidate_error, uint32_t candidate_code) {
        if (candidate_error <= error[slot]) {
            error[slot] = candidate_error;
            code[slot] = candidate_code;
        }
    }
};

BlockCandidate whole_block(uint32_t typecode, uint32_t arg_bytes, uint32_t error) {
    BlockCandidate c{};
    c.typecode = typecode;
    c.typecodes = 1;
    c.arg_bytes = arg_bytes;
    c.bits = 2 + 8 * arg_bytes;
    c.error = error;
    c.enabled = 1;
    return c;
}

// The candidate a slot's code stands for, as the candidate table holds it.
BlockCandidate candidate_of(uint32_t code, uint32_t error) {
    switch (code) {
        case kWholeMotion: return whole_block(kMotion, 1, error);
        case kWholeSkip: return whole_block(kSkip, 0, error);
        case kWholeVector: return whole_block(kVector, 1, error);
        default: break;
    }
    BlockCandidate c{};
    c.typecode = kSubdivide;
    c.typecodes = 5;
    c.enabled = 1;
    for (uint32_t k = 0; k < 4; ++k) {
        c.sub_typecode[k] = (code >> (6 - 2 * k)) & 3u;
        c.arg_bytes += kSubArgBytes[c.sub_typecode[k]];
    }
    c.bits = 2 * 5 + 8 * c.arg_bytes;
    c.error = error;
    return c;
}

uint32_t sub_error(const SubblockInfo& sub, uint32_t t) {
    return t == kSkip ? sub.skip_error : t == kMotion ? sub.motion_error : t == kVector ? sub.vector_error
                                                                                        : sub.subdivide_error;
}

}  // namespace

void build_frontier(const MacroblockInfo& info, uint32_t c, FrontierTable* out) {
    CostSlots slots;
    // Table order: motion, skip, vector, then the subdivisions, first sub-block slowest.
    if (c >= 1) slots.offer(cost_slot(2 + 8), info.motion_error, kWholeMotion);
    if (c >= 2) slots.offer(cost_slot(2), info.skip_error, kWholeSkip);
    slots.offer(cost_slot(2 + 8), info.vector_error, kWholeVector);
    const uint32_t lowest = c >= 2 ? 0u : (c == 1 ? 1u : 2u);
    uint32_t errors[4][4];
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t t = lowest; t < 4; ++t) errors[k][t] = sub_error(info.sub[k], t);
    }
    // A subdivision costs 2 * 5 + 8 * (argument bytes) bits: slot 1 + bytes.
    for (uint32_t s0 = lowest; s0 < 4; ++s0) {
        for (uint32_t s1 = lowest; s1 < 4; ++s1) {
            for (uint32_t s2 = lowest; s2 < 4; ++s2) {
                const uint32_t slot3 = 1 + kSubArgBytes[s0] + kSubArgBytes[s1] + kSubArgBytes[s2];
                const uint32_t error3 = errors[0][s0] + errors[1][s1] + errors[2][s2];
                const uint32_t code3 = (s0 << 6) | (s1 << 4) | (s2 << 2);
                for (uint32_t s3 = lowest; s3 < 4; ++s3) {
                    slots.offer(slot3 + kSubArgBytes[s3], error3 + errors[3][s3], code3 | s3);
                }
            }
        }
    }
    // A cost stays when its error is below that of every cheaper cost; the result
    // runs from the dearest kept cost down.
    uint32_t kept[kMaxFrontier];
    uint32_t kept_count = 0;
    bool have_cheaper = false;
    uint32_t cheaper_least = 0;
    for (uint32_t slot = 0; slot < kMaxFrontier; ++slot) {
        if (slots.error[slot] == UINT32_MAX) continue;
        const uint32_t error = slots.error[slot];
        if (!have_cheaper || error < cheaper_least) {
            kept[kept_count++] = slot;
            cheaper_least = error;
            have_cheaper = true;
        }
    }
    out->length = kept_count;
    for (uint32_t i = 0; i < kept_count; ++i) {
        const uint32_t slot = kept[kept_count - 1 - i];
        out->candidates[i] = candidate_of(slots.code[slot], slots.error[slot]);
    }
}

bool analyse_frame(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace) {
    const uint32_t count = encoder.width / 8 * (encoder.height / 8);
    // build_frontier sets every table's length and the candidates below it; nothing
    // reads past the length.
    workspace->frontiers = static_cast<FrontierTable*>(core_alloc_unset(sizeof(FrontierTable) * size_t(count)));
    if (workspace->frontiers == nullptr) return false;
    // The 2x2 and 4x4 searches run over planes of the renderings: same errors, same
    // indices. Trained codebooks come with their cell planes made.
    if (workspace->cell_planes_made == 0) {
        make_cell_planes(workspace->codebooks.entries2x2, workspace->codebooks.count2x2, &workspace->cell_planes);
    }
    make_block_planes(workspace->codebooks.entries4x4, workspace->codebooks.count4x4, &workspace->block_planes);
    workspace->cell_planes_ready = 1;
    const FrameWorkspace& books = *workspace;
    MacroblockInfo* infos = workspace->macroblocks;
    FrontierTable* frontiers = workspace->frontiers;
    auto body = [&](uint32_t begin, uint32_t end) {
        for (uint32_t m = begin; m < end; ++m) {
            analyse_macroblock(&infos[m], encoder, frame, books);
            build_frontier(infos[m], encoder.frame_counter, &frontiers[m]);
        }
    };
    if (WorkerPool* pool = pool_of(encoder)) {
        // A chunk is one row of 16x16 groups at most, small enough to balance.
        pool->for_each(count, 16, body);
    } else {
        body(0, count);
    }
    return true;
}

// The frame driver's analysis: every macroblock is measured and reduced straight
// to its cost/error frontier, on as many threads as the encoder has.
#include <cstddef>
#include <cstdint>

#include "core/frontier.h"
#include "core/analysis.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/threads.h"
#include "core/worker_pool.h"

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
    // Without a branch: which candidate wins is as hard to predict as it gets.
    void offer(uint32_t slot, uint32_t candidate_error, uint32_t candidate_code) {
        const bool take = candidate_error <= error[slot];
        error[slot] = take ? candidate_error : error[slot];
        code[slot] = take ? candidate_code : code[slot];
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

// The candidate a slot's code stands for, priced.
BlockCandidate candidate_of(uint32_t code, uint32_t error) {
    switch (code) {
        case kWholeMotion: return whole_block(kRoqMotion, 1, error);
        case kWholeSkip: return whole_block(kRoqSkip, 0, error);
        case kWholeVector: return whole_block(kRoqVector, 1, error);
        default: break;
    }
    BlockCandidate c{};
    c.typecode = kRoqSubdivide;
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

}  // namespace

void build_frontier(const MacroblockInfo& info, uint32_t c, FrontierTable* out) {
    CostSlots slots;
    // Candidate order: motion, skip, vector, then the subdivisions, first sub-block slowest.
    if (c >= 1) slots.offer(cost_slot(2 + 8), info.motion_error, kWholeMotion);
    if (c >= 2) slots.offer(cost_slot(2), info.skip_error, kWholeSkip);
    slots.offer(cost_slot(2 + 8), info.vector_error, kWholeVector);
    const uint32_t lowest = c >= 2 ? 0u : (c == 1 ? 1u : 2u);
    // Sub-typecodes cost 0 (skip), 1 (motion, vector) or 4 (subdivide) argument
    // bytes. A subdivision's cost depends only on how many sub-blocks take each
    // class, so within the 1-byte class each sub-block keeps its better coding: the
    // smaller error, or vector on a tie, since vector comes later in candidate order and
    // a later candidate with equal error stays. Classes rise with the sub-typecodes,
    // so candidate order over class choices is candidate order over the subdivisions.
    struct Choice {
        uint32_t error, typecode, bytes;
    };
    Choice choices[4][3];
    uint32_t choice_count = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const SubblockInfo& sub = info.sub[k];
        uint32_t n = 0;
        if (lowest == 0) choices[k][n++] = {sub.skip_error, kRoqSkip, 0};
        if (lowest <= 1 && sub.motion_error < sub.vector_error) {
            choices[k][n++] = {sub.motion_error, kRoqMotion, 1};
        } else {
            choices[k][n++] = {sub.vector_error, kRoqVector, 1};
        }
        choices[k][n++] = {sub.subdivide_error, kRoqSubdivide, 4};
        choice_count = n;
    }
    // A subdivision costs 2 * 5 + 8 * (argument bytes) bits: slot 1 + bytes.
    for (uint32_t i0 = 0; i0 < choice_count; ++i0) {
        const Choice& a = choices[0][i0];
        for (uint32_t i1 = 0; i1 < choice_count; ++i1) {
            const Choice& b = choices[1][i1];
            const uint32_t bytes2 = 1 + a.bytes + b.bytes;
            const uint32_t error2 = a.error + b.error;
            const uint32_t code2 = (a.typecode << 6) | (b.typecode << 4);
            for (uint32_t i2 = 0; i2 < choice_count; ++i2) {
                const Choice& d = choices[2][i2];
                const uint32_t bytes3 = bytes2 + d.bytes;
                const uint32_t error3 = error2 + d.error;
                const uint32_t code3 = code2 | (d.typecode << 2);
                for (uint32_t i3 = 0; i3 < choice_count; ++i3) {
                    const Choice& e = choices[3][i3];
                    slots.offer(bytes3 + e.bytes, error3 + e.error, code3 | e.typecode);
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
    const FrameWorkspace& books = *workspace;
    MacroblockInfo* infos = workspace->macroblocks;
    FrontierTable* frontiers = workspace->frontiers;
    auto body = [&](uint32_t begin, uint32_t end) {
        for (uint32_t m = begin; m < end; ++m) {
            // Flat areas (borders, fades) give runs of blocks with equal colours.
            const bool repeat = m > begin && same_colours(frame, encoder.width, infos[m - 1], infos[m]);
            analyse_macroblock(&infos[m], encoder, frame, books, repeat ? &infos[m - 1] : nullptr);
            build_frontier(infos[m], encoder.frames_since_key, &frontiers[m]);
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

// Rate control: steps macroblocks down their cost/error frontiers, least added
// error per saved bit first, until the frame's exact size (codebook entries
// included) fits the byte budget, and on while the next step saves enough bits
// for the error it adds.
//
// Every sort is stable, so the result depends only on the input.
#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/selection.h"
#include "core/memory.h"
#include "core/rate_control.h"

namespace {

// Argument bytes a sub-block coding puts into the bitstream.
constexpr uint32_t kSubArgBytes[4] = {0, 1, 1, 4};

void add_2x2(uint8_t index, UsageTally* tally) {
    if (tally->refs2x2[index]++ == 0) ++tally->distinct2x2;
}

void remove_2x2(uint8_t index, UsageTally* tally) {
    if (--tally->refs2x2[index] == 0) --tally->distinct2x2;
}

}  // namespace

bool step_saves_enough(const BlockChoice& choice, uint32_t bits_per_error) {
    return bits_per_error != 0 && choice.has_step != 0 &&
           uint64_t(choice.saved_bits) > uint64_t(bits_per_error) * uint64_t(choice.added_error);
}

const BlockCandidate* choice_candidate(const BlockChoice& choice, uint32_t position) {
    return position < choice.frontier_length ? &choice.frontier[position] : nullptr;
}

void update_step(BlockChoice* choice) {
    const BlockCandidate* current = choice_candidate(*choice, choice->position);
    const BlockCandidate* next = choice_candidate(*choice, choice->position + 1);
    if (current == nullptr || next == nullptr || next->enabled == 0) {
        choice->has_step = 0;
        return;
    }
    choice->has_step = 1;
    choice->saved_bits = static_cast<int32_t>(current->bits) - static_cast<int32_t>(next->bits);
    choice->added_error = static_cast<int32_t>(next->error - current->error);
}

int32_t compare_choices(const BlockChoice& a, const BlockChoice& b) {
    if (a.has_step == 0 || b.has_step == 0) {
        if (a.has_step == b.has_step) return 0;
        return a.has_step == 0 ? 1 : -1;
    }
    // Both products stay below 12484800 * 136, so the difference fits 32 bits; it is
    // formed in 64 bits all the same so that odd inputs cannot overflow.
    const int64_t value = int64_t{b.saved_bits} * a.added_error - int64_t{a.saved_bits} * b.added_error;
    if (value < INT32_MIN) return INT32_MIN;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

namespace {

// Counts a 4x4 entry's use in or out; its first use (or last) brings in (or out)
// the 2x2 entries it is made of.
template <bool kAdd>
void tally_4x4(uint8_t entry, UsageTally* tally) {
    if (kAdd ? tally->uses4x4[entry]++ == 0 : --tally->uses4x4[entry] == 0) {
        tally->distinct4x4 += kAdd ? 1u : uint32_t(-1);
        for (int q = 0; q < 4; ++q) {
            if (kAdd) {
                add_2x2(tally->cells4x4[entry][q], tally);
            } else {
                remove_2x2(tally->cells4x4[entry][q], tally);
            }
        }
    }
}

// Adds or removes a candidate's codebook references, typecodes and argument bytes,
// walking its sub-blocks directly.
template <bool kAdd>
void tally_candidate(const BlockCandidate& candidate, const MacroblockInfo& info, UsageTally* tally) {
    uint32_t typecodes = 1;
    uint32_t arg_bytes = 0;
    switch (candidate.typecode) {
        case kRoqSkip:
            break;
        case kRoqMotion:
            arg_bytes = 1;
            break;
        case kRoqVector:
            arg_bytes = 1;
            tally_4x4<kAdd>(info.vector_index, tally);
            break;
        default:
            typecodes = 5;
            for (int k = 0; k < 4; ++k) {
                const uint32_t t = candidate.sub_typecode[k] & 3u;
                arg_bytes += kSubArgBytes[t];
                if (t == kRoqVector) tally_4x4<kAdd>(info.sub[k].vector_index, tally);
                if (t == kRoqSubdivide) {
                    for (int c = 0; c < 4; ++c) {
                        if (kAdd) {
                            add_2x2(info.sub[k].cell_index[c], tally);
                        } else {
                            remove_2x2(info.sub[k].cell_index[c], tally);
                        }
                    }
                }
            }
            break;
    }
    if (kAdd) {
        tally->typecode_total += typecodes;
        tally->arg_byte_total += arg_bytes;
    } else {
        tally->typecode_total -= typecodes;
        tally->arg_byte_total -= arg_bytes;
    }
}

}  // namespace

void tally_add(const BlockCandidate& candidate, const MacroblockInfo& info, UsageTally* tally) {
    tally_candidate<true>(candidate, info, tally);
}

void tally_remove(const BlockCandidate& candidate, const MacroblockInfo& info, UsageTally* tally) {
    tally_candidate<false>(candidate, info, tally);
}

uint32_t vq_payload_bytes(const UsageTally& tally) {
    const uint32_t words = (tally.typecode_total + kTypecodesPerWord - 1) / kTypecodesPerWord;
    return 2 * words + tally.arg_byte_total;
}

uint32_t frame_bytes(const UsageTally& tally) {
    uint32_t bytes = vq_payload_bytes(tally) + kChunkHeaderSize;
    if (tally.distinct4x4 == kCodebookSize) {
        // All 4x4 entries in use: the chunk carries every 2x2 entry so that its
        // argument is 0 in both bytes.
        bytes += kChunkHeaderSize + uint32_t(codebook_payload_size(kCodebookSize, kCodebookSize));
    } else if (tally.distinct2x2 != 0 || tally.distinct4x4 != 0) {
        bytes += kChunkHeaderSize + uint32_t(codebook_payload_size(tally.distinct2x2, tally.distinct4x4));
    }
    return bytes;
}

namespace {

// The greedy loop of select_frontiers. Defined as a list sorted by compare_choices
// whose first record takes its step and moves down to its place, until the frame
// fits or nothing can step; kept here as a binary heap of ranks instead. The list
// is sorted by compare_choices, and a record moving
// down it stops in front of every record it compares equal to; so the list is
// ordered by (compare_choices, newest placement first), with the records of the
// first sort counted as placed in reverse list order. That sort is stable, so
// among equal records it keeps `choices` order: the heap numbers the records
// placed first in reverse `choices` order and needs no sort to begin with. The
// heap orders by the same two keys, so its front is always the list's first
// record, and at the end the list is the heap sorted. Needs every step to save
// bits (true of frontiers).
//
// On a frontier every step saves bits and adds error, so compare_choices orders
// by added_error / saved_bits. The heap keeps that ratio as a double: both terms
// are integers (below 2^24 and 2^8), so two different ratios differ by far more
// than a double's rounding and equal ones round alike; the order is exact.
struct HeapRank {
    double ratio;    // added error per saved bit; infinite without a step
    uint32_t stamp;  // larger: placed more recently
    uint32_t index;  // the record's place in `choices`
};

double step_ratio(const BlockChoice& choice) {
    if (choice.has_step == 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(choice.added_error) / static_cast<double>(choice.saved_bits);
}

inline bool goes_first(const HeapRank& a, const HeapRank& b) {
    return a.ratio < b.ratio || (a.ratio == b.ratio && a.stamp > b.stamp);
}

// A walk that notes the frame's (bytes, error) as it steps: from where the frame
// stops without a budget down to its cheapest coding.
struct WalkTrace {
    RateWalk* walk = nullptr;
    double error = 0;      // the selection's error so far
    bool started = false;  // past the steps that save enough bits on their own
};

void trace_step(WalkTrace* trace, const BlockChoice& front, const UsageTally& tally, uint32_t bits_per_error) {
    if (!trace->started && !step_saves_enough(front, bits_per_error)) {
        trace->started = true;
        trace->walk->note(frame_bytes(tally), trace->error);
    }
}

// The heap holds the ranks themselves, not pointers to them, so a step's compares
// read neighbouring memory.
void step_with_heap(BlockChoice* choices, BlockChoice** order, size_t n, HeapRank* heap, UsageTally* tally,
                    uint32_t byte_budget, uint32_t bits_per_error, WalkTrace* trace = nullptr) {
    for (size_t i = 0; i < n; ++i) {
        heap[i] = HeapRank{step_ratio(choices[i]), static_cast<uint32_t>(n - i), static_cast<uint32_t>(i)};
    }
    uint32_t next_stamp = static_cast<uint32_t>(n) + 1;
    // std heaps keep the greatest in front: "greater" is "goes first".
    auto goes_after = [](const HeapRank& a, const HeapRank& b) { return goes_first(b, a); };
    std::make_heap(heap, heap + n, goes_after);
    while (n > 0 && (frame_bytes(*tally) > byte_budget || step_saves_enough(choices[heap[0].index], bits_per_error))) {
        BlockChoice* choice = &choices[heap[0].index];
        if (choice->has_step == 0) break;
        if (trace != nullptr) {
            trace_step(trace, *choice, *tally, bits_per_error);
            trace->error += choice->added_error;
        }
        tally_remove(*choice_candidate(*choice, choice->position), *choice->info, tally);
        tally_add(*choice_candidate(*choice, choice->position + 1), *choice->info, tally);
        ++choice->position;
        update_step(choice);
        if (trace != nullptr && trace->started) trace->walk->note(frame_bytes(*tally), trace->error);
        const HeapRank moved{step_ratio(*choice), next_stamp++, heap[0].index};
        // The front record's keys changed: move it down to its place. The fronts to
        // come are the same as after removing and inserting it, at half the compares.
        size_t at = 0;
        for (;;) {
            size_t child = 2 * at + 1;
            if (child >= n) break;
            if (child + 1 < n && goes_first(heap[child + 1], heap[child])) ++child;
            if (!goes_first(heap[child], moved)) break;
            heap[at] = heap[child];
            at = child;
        }
        heap[at] = moved;
    }
    std::sort(heap, heap + n, goes_first);
    for (size_t i = 0; i < n; ++i) order[i] = &choices[heap[i].index];
}

}  // namespace

void start_selection(const Codebooks& codebooks, BlockChoice* choices, size_t n, UsageTally* tally) {
    *tally = UsageTally{};
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        for (int q = 0; q < 4; ++q) tally->cells4x4[i][q] = codebooks.entries4x4[i].cell.index[q];
    }
    for (size_t i = 0; i < n; ++i) {
        choices[i].position = 0;
        update_step(&choices[i]);
    }
    for (size_t i = 0; i < n; ++i) tally_add(*choice_candidate(choices[i], 0), *choices[i].info, tally);
}

bool finish_selection(const UsageTally& tally, FrameWorkspace* workspace) {
    // Number the entries in use in ascending index order; with all 4x4 entries in
    // use every 2x2 entry is written and keeps its own index.
    uint32_t used2x2 = 0;
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        if (tally.refs2x2[i] != 0 || tally.distinct4x4 == kCodebookSize) {
            workspace->remap2x2[i] = used2x2;
            workspace->used2x2[used2x2++] = i;
        }
    }
    uint32_t used4x4 = 0;
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        if (tally.uses4x4[i] != 0) {
            workspace->remap4x4[i] = used4x4;
            workspace->used4x4[used4x4++] = i;
        }
    }
    workspace->used_count2x2 = used2x2;
    workspace->used_count4x4 = used4x4;
    workspace->vq_payload_size = vq_payload_bytes(tally);
    workspace->output_size = frame_bytes(tally);
    workspace->output = static_cast<uint8_t*>(core_alloc(workspace->output_size));
    return workspace->output != nullptr;
}

bool allocate_choices(FrameWorkspace* workspace, size_t n) {
    workspace->choices = static_cast<BlockChoice*>(core_alloc(sizeof(BlockChoice) * n));
    if (workspace->choices == nullptr) return false;
    workspace->choice_order = static_cast<BlockChoice**>(core_alloc(sizeof(BlockChoice*) * n));
    return workspace->choice_order != nullptr;
}

bool select_frontiers(FrontierTable* frontiers, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                      FrameWorkspace* workspace, uint32_t macroblock_count, uint32_t byte_budget,
                      uint32_t bits_per_error) {
    const size_t n = macroblock_count;
    if (!allocate_choices(workspace, n)) return false;
    for (size_t i = 0; i < n; ++i) {
        workspace->choices[i] = BlockChoice{};
        workspace->choices[i].info = &macroblocks[i];
        workspace->choices[i].frontier = frontiers[i].candidates;
        workspace->choices[i].frontier_length = frontiers[i].length;
    }
    auto* ranks = static_cast<HeapRank*>(core_alloc(sizeof(HeapRank) * (n == 0 ? 1 : n)));
    if (ranks == nullptr) return false;
    UsageTally tally;
    start_selection(codebooks, workspace->choices, n, &tally);
    step_with_heap(workspace->choices, workspace->choice_order, n, ranks, &tally, byte_budget, bits_per_error);
    core_free(ranks);
    return finish_selection(tally, workspace);
}

bool trace_frontiers(FrontierTable* frontiers, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                     uint32_t macroblock_count, uint32_t bits_per_error, RateCurve* curve) {
    const size_t n = macroblock_count;
    auto* choices = static_cast<BlockChoice*>(core_alloc(sizeof(BlockChoice) * (n == 0 ? 1 : n)));
    auto* order = static_cast<BlockChoice**>(core_alloc(sizeof(BlockChoice*) * (n == 0 ? 1 : n)));
    auto* ranks = static_cast<HeapRank*>(core_alloc(sizeof(HeapRank) * (n == 0 ? 1 : n)));
    auto* walk = static_cast<RateWalk*>(core_alloc(sizeof(RateWalk)));
    const bool ok = choices != nullptr && order != nullptr && ranks != nullptr && walk != nullptr;
    if (ok) {
        for (size_t i = 0; i < n; ++i) {
            choices[i] = BlockChoice{};
            choices[i].info = &macroblocks[i];
            choices[i].frontier = frontiers[i].candidates;
            choices[i].frontier_length = frontiers[i].length;
        }
        UsageTally tally;
        start_selection(codebooks, choices, n, &tally);
        WalkTrace trace;
        trace.walk = walk;
        for (size_t i = 0; i < n; ++i) {
            if (choices[i].frontier_length != 0) trace.error += choices[i].frontier[0].error;
        }
        // No budget: the walk goes on to the frame's cheapest coding.
        step_with_heap(choices, order, n, ranks, &tally, 0, bits_per_error, &trace);
        if (!trace.started) walk->note(frame_bytes(tally), trace.error);
        walk->note(frame_bytes(tally), trace.error, true);
        rate_curve_from_walk(*walk, curve);
    }
    core_free(walk);
    core_free(ranks);
    core_free(order);
    core_free(choices);
    return ok;
}

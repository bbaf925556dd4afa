// Pruning a full candidate table and the greedy selection over sorted lists.
#include <algorithm>
#include <cstddef>

#include "core/memory.h"
#include "core/selection.h"
#include "tests/core/reference/reference.h"

namespace {

// Frontier sort keys: enabled first, then dearer first, then (first sort only) worse first.
bool dearer_then_worse(const BlockCandidate* a, const BlockCandidate* b) {
    const bool ea = a->enabled != 0;
    const bool eb = b->enabled != 0;
    if (ea != eb) return ea;
    if (!ea) return false;
    if (a->bits != b->bits) return a->bits > b->bits;
    return a->error > b->error;
}

bool dearer(const BlockCandidate* a, const BlockCandidate* b) {
    const bool ea = a->enabled != 0;
    const bool eb = b->enabled != 0;
    if (ea != eb) return ea;
    if (!ea) return false;
    return a->bits > b->bits;
}

// The first record of a list sorted by compare_choices takes its step and moves
// down to its place, until the frame fits and the first record's step does not
// save enough bits (step_saves_enough), or nothing can step.
void step_with_list(BlockChoice* choices, BlockChoice** order, size_t n, UsageTally* tally, uint32_t byte_budget,
                    uint32_t bits_per_error) {
    for (size_t i = 0; i < n; ++i) order[i] = &choices[i];
    std::stable_sort(order, order + n,
                     [](const BlockChoice* a, const BlockChoice* b) { return compare_choices(*a, *b) < 0; });
    while (n > 0 && (frame_bytes(*tally) > byte_budget || step_saves_enough(*order[0], bits_per_error))) {
        BlockChoice* choice = order[0];
        if (choice->has_step == 0) break;
        tally_remove(*choice_candidate(*choice, choice->position), *choice->info, tally);
        tally_add(*choice_candidate(*choice, choice->position + 1), *choice->info, tally);
        ++choice->position;
        update_step(choice);
        for (size_t i = 0; i + 1 < n && compare_choices(*order[i], *order[i + 1]) > 0; ++i) {
            std::swap(order[i], order[i + 1]);
        }
    }
}

}  // namespace

bool prune_candidates(CandidateTable* table) {
    BlockCandidate** order = table->ordering;
    BlockCandidate** end = order + kCandidateCount;
    for (uint32_t i = 0; i < kCandidateCount; ++i) order[i] = &table->candidates[i];
    std::stable_sort(order, end, dearer_then_worse);

    // One candidate per cost: within a cost group the last one has the least error.
    for (uint32_t i = 1; i < kCandidateCount && order[i]->enabled != 0; ++i) {
        if (order[i]->bits == order[i - 1]->bits) order[i - 1]->enabled = 0;
    }

    // Drop every candidate that a cheaper one matches or beats in error.
    bool changed = true;
    while (changed) {
        changed = false;
        std::stable_sort(order, end, dearer);
        if (order[0]->enabled == 0) break;
        BlockCandidate* first = order[0];
        for (uint32_t i = 1; i < kCandidateCount && order[i]->enabled != 0; ++i) {
            BlockCandidate* second = order[i];
            if (second->error <= first->error) {
                first->enabled = 0;
                changed = true;
            }
            first = second;
        }
    }
    return true;
}

bool select_codings(CandidateTable* tables, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                    FrameWorkspace* workspace, uint32_t macroblock_count, uint32_t byte_budget,
                    uint32_t bits_per_error) {
    const size_t n = macroblock_count;
    if (!allocate_choices(workspace, n)) return false;
    // The choices walk copies of the tables' frontiers, which the writer reads too.
    workspace->frontiers = static_cast<FrontierTable*>(core_alloc(sizeof(FrontierTable) * (n == 0 ? 1 : n)));
    if (workspace->frontiers == nullptr) return false;
    for (size_t i = 0; i < n; ++i) {
        FrontierTable& frontier = workspace->frontiers[i];
        frontier.length = 0;
        for (uint32_t p = 0; p < kCandidateCount && tables[i].ordering[p]->enabled != 0; ++p) {
            if (frontier.length == kMaxFrontier) return false;
            frontier.candidates[frontier.length++] = *tables[i].ordering[p];
        }
        workspace->choices[i] = BlockChoice{};
        workspace->choices[i].info = &macroblocks[i];
        workspace->choices[i].frontier = frontier.candidates;
        workspace->choices[i].frontier_length = frontier.length;
    }
    UsageTally tally;
    start_selection(codebooks, workspace->choices, n, &tally);
    step_with_list(workspace->choices, workspace->choice_order, n, &tally, byte_budget, bits_per_error);
    return finish_selection(tally, workspace);
}

// Rate control and mode selection: which candidate of its frontier each
// macroblock takes, within the frame's byte budget.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"
#include "core/workspace.h"

// The greedy choice: every macroblock starts at its most accurate candidate; while
// the frame exceeds the budget, or while the step in front saves more than
// `bits_per_error` bits per unit of error it adds (step_saves_enough), the
// macroblock whose next step adds the least error per saved bit (compare_choices;
// among equals the one that stepped last) takes it. Fills the workspace's
// choices, choice_order, numbering and output.
bool select_frontiers(FrontierTable* frontiers, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                      FrameWorkspace* workspace, uint32_t macroblock_count, uint32_t byte_budget,
                      uint32_t bits_per_error = 0);
struct RateCurve;
// The frame's rate/error curve (rate_control.h): the same greedy walk with no budget,
// from where select_frontiers stops without one down to the cheapest coding of every
// macroblock. Reads the frontiers only; the workspace is not touched.
bool trace_frontiers(FrontierTable* frontiers, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                     uint32_t macroblock_count, uint32_t bits_per_error, RateCurve* curve);
// Whether a choice's step saves more than `bits_per_error` bits per unit of error
// it adds; never when bits_per_error is 0 or there is no step.
bool step_saves_enough(const BlockChoice& choice, uint32_t bits_per_error);
// The candidate at `position` of a choice's frontier, or null past its end.
const BlockCandidate* choice_candidate(const BlockChoice& choice, uint32_t position);

// The parts of select_frontiers, for selections that step in their own way:
// workspace->choices and choice_order for n macroblocks;
bool allocate_choices(FrameWorkspace* workspace, size_t n);
// every choice (frontier and info set) at its first candidate, and their tally;
void start_selection(const Codebooks& codebooks, BlockChoice* choices, size_t n, UsageTally* tally);
// the entries in use numbered and workspace->output sized from the final tally.
bool finish_selection(const UsageTally& tally, FrameWorkspace* workspace);
void update_step(BlockChoice* choice);
int32_t compare_choices(const BlockChoice& a, const BlockChoice& b);
void tally_add(const BlockCandidate& candidate, const MacroblockInfo& info, UsageTally* tally);
void tally_remove(const BlockCandidate& candidate, const MacroblockInfo& info, UsageTally* tally);
uint32_t vq_payload_bytes(const UsageTally& tally);
uint32_t frame_bytes(const UsageTally& tally);

// The encoder's analysis and mode selection as first written: every macroblock
// gets a table of all 259 candidate codings, priced from its measurements, pruned
// to its cost/error frontier, and the frame's macroblocks step down sorted lists
// of those frontiers. The frame driver reaches the same result through
// build_frontier and select_frontiers; the tests compare the two, and check the
// faster kernels against the plain bodies kept here.
#pragma once

#include <cstdint>
#include <vector>

#include "core/roq_encoder.h"
#include "core/types.h"
#include "core/workspace.h"

// ---- candidate tables ----
constexpr uint32_t kCandidateCount = 259;

struct CandidateTable {
    BlockCandidate candidates[kCandidateCount];
    // After pruning: the enabled candidates first, in frontier order (bits strictly
    // decreasing, error strictly increasing), then the disabled ones.
    BlockCandidate* ordering[kCandidateCount];
};

// The table for frames-since-key count c: motion (c >= 1), skip (c >= 2), vector, then the
// subdivisions whose sub-typecodes run from the lowest allowed value to 3, first
// sub-block slowest; the slots left over are disabled. Not priced yet.
void fill_candidate_table(CandidateTable* table, uint32_t frames_since_key);
// One filled table per macroblock of the encoder's frame.
std::vector<CandidateTable> make_candidate_tables(const RoqEncoder& encoder);
// Every macroblock measured in turn on the calling thread, as analyse_macroblock
// measures it: its copies by measure_copies, its codebook matches by the plain
// searches over the renderings (scalar_search_vector8, _vector4, _cell2).
bool analyse_macroblocks(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace);
// Bits and error of every enabled candidate from the block's measurements.
void price_candidates(CandidateTable* table, const MacroblockInfo& info);
// Keeps one candidate per cost (the last of the least error) and then only those
// whose error is below that of every cheaper one; orders the table's `ordering`.
bool prune_candidates(CandidateTable* table);
// The greedy choice over pruned tables: every macroblock starts at its most
// accurate candidate; while the frame exceeds the budget, the macroblock whose next
// step adds the least error per saved bit (compare_choices, ties to the one placed
// first in a stable sorted list) takes it. Leaves the workspace as select_frontiers
// does (choices over workspace->frontiers, copies of the tables' frontiers). False
// when memory runs out or a table keeps more than kMaxFrontier candidates.
bool select_codings(CandidateTable* tables, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                    FrameWorkspace* workspace, uint32_t macroblock_count, uint32_t byte_budget,
                    uint32_t bits_per_error = 0);

// ---- motion ----
// The three-step search for the size x size block at (x, y) against the previous
// reconstruction: the start, then steps of 4, 2 and 1 in eight directions (up,
// up-left, left, down-left, down, down-right, right, up-right) around the best
// offset so far, only where the block stays inside the picture; a strictly smaller
// error moves the search, and an error of 0 ends it. Errors are measured with the
// encoder's block_error kernel. Returns the least error; dx, dy in -7..7.
uint32_t search_motion(const RoqEncoder& encoder, const RgbaFrame& frame, uint32_t x, uint32_t y,
                       uint32_t size, int8_t* dx, int8_t* dy);

// ---- kernels the encoder no longer calls, in their plain form ----
// The trainer's distance: squared luma differences plus four times the squared
// chroma differences.
uint32_t cell_distance2x2(const CellVector2x2& a, const CellVector2x2& b);
uint32_t cell_distance4x4(const CellVector4x4& a, const CellVector4x4& b);
// Renders the cell and returns the first of all 256 entries with the least error.
uint8_t nearest_entry2x2(const CellVector2x2& cell, const CodebookEntry2x2* codebook);

// encode_frame through the reference stages above, on the calling thread: the
// same bytes, reconstructions and encoder state as the frame driver gives.
bool reference_encode_frame(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks,
                            void* context);

// The stages of encode_frame, in the order the frame driver calls them. Each works
// on the frame's FrameWorkspace; the ones that allocate return false when memory
// runs out and leave what they allocated in the workspace for workspace_release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/roq_encoder.h"
#include "core/types.h"

// ---- cell vectors and codebook renderings ----
// One CellVector4x4 per 4x4 block in raster order; out holds width*height/16.
void frame_to_cell_vectors(const RgbaFrame& frame, uint32_t width, uint32_t height, CellVector4x4* out);
// The vectors of the 4x4 block rows [first_row, end_row) only, at their places in out.
void frame_rows_to_cell_vectors(const RgbaFrame& frame, uint32_t width, uint32_t first_row, uint32_t end_row,
                                CellVector4x4* out);
// Renders a 2x2 cell of four lumas and one chroma pair into 16 RGBA bytes; the
// fourth bytes are left as they are.
void render_cell2x2(const uint8_t* y, uint8_t u, uint8_t v, uint8_t* rendering);
void render_codebook2x2(CodebookEntry2x2* entries, uint32_t count);
void render_codebook4x4(CodebookEntry4x4* entries4x4, const CodebookEntry2x2* entries2x2, uint32_t count);

// ---- codebook training ----
// Trains K (a power of two) entries from n vectors. On success *codebook points to
// K vectors allocated with core_alloc (the caller releases them with core_free).
bool train_codebook(const RoqEncoder& encoder, const CellVector2x2* vectors, uint32_t n, uint32_t k,
                    CellVector2x2** codebook, uint32_t* size);
bool train_codebook(const RoqEncoder& encoder, const CellVector4x4* vectors, uint32_t n, uint32_t k,
                    CellVector4x4** codebook, uint32_t* size);
void split_cell2x2(CellVector2x2* a, CellVector2x2* b, uint32_t level);
void split_cell4x4(CellVector4x4* a, CellVector4x4* b, uint32_t level);

// Allocates workspace->cell_vectors and fills them from the frame.
bool make_frame_cell_vectors(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame);
// Fills workspace->codebooks and the record from the frame (allocates cell_vectors).
bool generate_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                        CodebookRecord* record);
// Makes trained vectors the workspace's codebooks and fills the record: the 2x2
// entries as trained, each 4x4 entry as the 2x2 entries nearest to its quadrants;
// renderings and cell planes made.
void install_trained_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const CellVector2x2* trained2x2,
                               uint32_t size2x2, const CellVector4x4* trained4x4, uint32_t size4x4,
                               CodebookRecord* record);
// Loads a cache record into codebooks (counts 256, renderings recomputed).
void load_codebook_record(const CodebookRecord& record, Codebooks* codebooks);
// A frame's codebooks trained before its turn, from the very same pixels: what
// generate_codebooks leaves in a workspace (codebooks, cell planes) and the record.
struct TrainedCodebooks {
    FrameWorkspace* workspace = nullptr;
    CodebookRecord record{};
};
// The cache step: read through read_codebooks, or generate (or take `ready`, the
// same codebooks trained earlier) and offer to write_codebooks. *generated tells
// whether the cache missed.
bool fetch_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                     const EncoderCallbacks& callbacks, void* context, const TrainedCodebooks* ready = nullptr,
                     bool* generated = nullptr);

// ---- macroblock analysis ----
bool locate_macroblocks(const RoqEncoder& encoder, FrameWorkspace* workspace);
// The measurements of one macroblock (its x and y set); reads only the frame, the
// reconstructions and the codebooks' planes (the workspace's cell_planes and
// block_planes, made from its codebooks), so macroblocks may be measured in any
// order. The codebook matches depend only on the block's colours: given `like`, a block
// of this frame already measured whose colours are the same (same_colours), they
// are copied from it instead of searched.
bool analyse_macroblock(MacroblockInfo* info, const RoqEncoder& encoder, const RgbaFrame& frame,
                        const FrameWorkspace& workspace, const MacroblockInfo* like = nullptr);
// The copy codings of one macroblock (its x and y set): motion from frames-since-key count 1
// on, skip from 2 on, for the block and its sub-blocks. analyse_macroblock does
// this too unless the workspace says the copies are measured already.
void measure_copies(MacroblockInfo* info, const RoqEncoder& encoder, const RgbaFrame& frame);
// measure_copies for every macroblock, spread over the encoder's threads; marks
// the workspace's copies as measured.
void measure_frame_copies(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace);
// Motion of the 8x8 block at (info->x, info->y) and of its sub-blocks over every
// offset in -7..7 on each axis within `radius` of (centre_x, centre_y) on each
// axis, and (0, 0), where the block stays inside the picture: the least error
// wins, and among equals no motion, then the first offset row by row. Centre
// (0, 0) with radius 7 searches every offset.
void search_macroblock_motion_full(const RoqEncoder& encoder, const RgbaFrame& frame, MacroblockInfo* info,
                                   int32_t centre_x, int32_t centre_y, int32_t radius);
// Whether the 8x8 blocks of two macroblocks of `frame` have the same R, G, B bytes
// (fourth bytes aside).
bool same_colours(const RgbaFrame& frame, uint32_t width, const MacroblockInfo& a, const MacroblockInfo& b);
// The motion of the 8x8 block at (info->x, info->y) and of its four 4x4 sub-blocks,
// each found by the three-step search: the start, then steps of 4, 2 and 1 in
// eight directions (up, up-left, left, down-left, down, down-right, right,
// up-right) around the best offset so far, where the block stays inside the
// picture; a strictly smaller error moves the search, an error of 0 ends it. The
// sub-blocks reuse what the 8x8 search measured at the same offsets.
void search_macroblock_motion(const RoqEncoder& encoder, const RgbaFrame& frame, MacroblockInfo* info);

// ---- the frame driver's compact path ----
// The frontier of this macroblock's codings under frames-since-key count c: motion (c >= 1),
// skip (c >= 2), vector and the subdivisions whose sub-codings are allowed at c,
// in that order. Per cost the candidate with the least error (the later in that
// order among equals), then only the costs whose error is below that of every
// cheaper one, dearest first.
void build_frontier(const MacroblockInfo& info, uint32_t frames_since_key, FrontierTable* out);
// Allocates workspace->frontiers, measures every macroblock and builds its
// frontier, spread over the encoder's threads.
bool analyse_frame(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace);
// The greedy choice: every macroblock starts at its most accurate candidate; while
// the frame exceeds the budget, or while the step in front saves more than
// `bits_per_error` bits per unit of error it adds (step_saves_enough), the
// macroblock whose next step adds the least error per saved bit (compare_choices;
// among equals the one that stepped last) takes it. Fills the workspace's
// choices, choice_order, numbering and output.
bool select_frontiers(FrontierTable* frontiers, MacroblockInfo* macroblocks, const Codebooks& codebooks,
                      FrameWorkspace* workspace, uint32_t macroblock_count, uint32_t byte_budget,
                      uint32_t bits_per_error = 0);
// Whether a choice's step saves more than `bits_per_error` bits per unit of error
// it adds; never when bits_per_error is 0 or there is no step.
bool step_saves_enough(const BlockChoice& choice, uint32_t bits_per_error);
// The candidate at `position` of a choice's frontier, or null past its end.
const BlockCandidate* choice_candidate(const BlockChoice& choice, uint32_t position);

// ---- rate control and mode selection ----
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

// ---- bitstream writer and reconstruction ----
bool write_frame(const RoqEncoder& encoder, FrameWorkspace* workspace, uint32_t width, uint32_t height,
                 uint32_t macroblock_count, const EncoderCallbacks& callbacks, void* context);

// ---- workspace ----
// Allocates a zeroed workspace (null when memory runs out).
FrameWorkspace* workspace_create();
// Frees the workspace and every buffer it refers to.
void workspace_release(FrameWorkspace* workspace);

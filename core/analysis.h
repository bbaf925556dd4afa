// Macroblock analysis: places the 8x8 macroblocks and measures every coding of
// every block and sub-block: the copies (motion, skip) and the codebook matches.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/types.h"
#include "core/workspace.h"

// Allocates workspace->macroblocks and sets each one's x and y.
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

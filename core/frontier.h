// Each macroblock's codings reduced to their cost/error frontier.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/types.h"
#include "core/workspace.h"

// The frontier of this macroblock's codings under frames-since-key count c: motion (c >= 1),
// skip (c >= 2), vector and the subdivisions whose sub-codings are allowed at c,
// in that order. Per cost the candidate with the least error (the later in that
// order among equals), then only the costs whose error is below that of every
// cheaper one, dearest first.
void build_frontier(const MacroblockInfo& info, uint32_t frames_since_key, FrontierTable* out);
// Allocates workspace->frontiers, measures every macroblock and builds its
// frontier, spread over the encoder's threads.
bool analyse_frame(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace);

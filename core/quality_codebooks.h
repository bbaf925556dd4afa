// The codebook stage of the levels above 0 (quality_policy.h).
#pragma once

#include "core/roq_encoder.h"
#include "core/types.h"
#include "core/workspace.h"

// The cache step of a level above 0, once every macroblock's copy codings are
// measured: a record read through read_codebooks, or codebooks trained the level's
// way and offered to write_codebooks.
bool fetch_quality_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                             const EncoderCallbacks& callbacks, void* context);

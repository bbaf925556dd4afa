// The frame writer: the chosen codings as a codebook chunk and a quad-VQ chunk,
// and the picture those bytes describe.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/workspace.h"

bool write_frame(const RoqEncoder& encoder, FrameWorkspace* workspace, uint32_t width, uint32_t height,
                 uint32_t macroblock_count, const EncoderCallbacks& callbacks, void* context);

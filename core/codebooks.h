// The codebook stage of level 0: a frame's two codebooks, read from the cache,
// taken from a training ahead, or trained from all of the frame's cells.
#pragma once

#include <cstdint>

#include "core/roq_encoder.h"
#include "core/types.h"
#include "core/workspace.h"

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
// The cache step: read through read_codebooks, or generate (or take `ready`, the
// same codebooks trained earlier) and offer to write_codebooks. *generated tells
// whether the cache missed.
bool fetch_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                     const EncoderCallbacks& callbacks, void* context, const TrainedCodebooks* ready = nullptr,
                     bool* generated = nullptr);

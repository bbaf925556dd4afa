// The working set of one encode_frame call, and the codebooks a training ahead
// leaves for the frame that follows.
#pragma once

#include <cstdint>

#include "core/types.h"

// The working set of one encode_frame call. Created zeroed, released at the end of
// the call whatever the outcome (workspace_release frees every buffer it refers to).
struct FrameWorkspace {
    MacroblockInfo* macroblocks;
    CellVector4x4* cell_vectors;
    BlockChoice* choices;
    BlockChoice** choice_order;
    RgbaFrame reconstruction;
    uint8_t* output;
    uint32_t used4x4[kCodebookSize];
    uint32_t remap4x4[kCodebookSize];
    uint32_t used2x2[kCodebookSize];
    uint32_t remap2x2[kCodebookSize];
    uint32_t used_count4x4;
    uint32_t used_count2x2;
    uint32_t vq_payload_size;
    Codebooks codebooks;
    uint32_t output_size;  // bytes of output: the frame's exact chunk size
    FrontierTable* frontiers;  // each macroblock's frontier
    // The renderings as planes for the codebook searches (search_cell2_planes,
    // search_vector4_planes, search_vector8_planes): made by analyse_frame before
    // it measures the macroblocks.
    uint32_t cell_planes_made;  // cell_planes already hold this frame's 2x2 entries
    CellPlanes cell_planes;
    BlockPlanes block_planes;  // the 4x4 renderings likewise, for search_vector4_planes
    // Non-zero once every macroblock's copy codings are measured (measure_copies):
    // the analysis then only matches the codebooks.
    uint32_t copies_measured;
};

// Allocates a zeroed workspace (null when memory runs out).
FrameWorkspace* workspace_create();
// Frees the workspace and every buffer it refers to.
void workspace_release(FrameWorkspace* workspace);

// A frame's codebooks trained before its turn, from the very same pixels: what
// generate_codebooks leaves in a workspace (codebooks, cell planes) and the record.
struct TrainedCodebooks {
    FrameWorkspace* workspace = nullptr;
    CodebookRecord record{};
};

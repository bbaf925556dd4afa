// The codebook trainer: splits every entry in two per level from the mean of all
// vectors, refining each level with assignment passes (trainer_detail.h has the steps).
#pragma once

#include <cstdint>

#include "core/quality_policy.h"  // TrainingPlan
#include "core/types.h"

struct RoqEncoder;

// Trains K (a power of two) entries from n vectors. On success *codebook points to
// K vectors allocated with core_alloc (the caller releases them with core_free).
bool train_codebook(const RoqEncoder& encoder, const CellVector2x2* vectors, uint32_t n, uint32_t k,
                    CellVector2x2** codebook, uint32_t* size);
bool train_codebook(const RoqEncoder& encoder, const CellVector4x4* vectors, uint32_t n, uint32_t k,
                    CellVector4x4** codebook, uint32_t* size);
void split_cell2x2(CellVector2x2* a, CellVector2x2* b, uint32_t level);
void split_cell4x4(CellVector4x4* a, CellVector4x4* b, uint32_t level);

// The trainer with a plan: k entries (a power of two) from n >= 1 vectors, allocated
// with core_alloc (the caller releases them with core_free).
bool train_codebook_planned(const RoqEncoder& encoder, const CellVector2x2* vectors, uint32_t n, uint32_t k,
                            const TrainingPlan& plan, CellVector2x2** codebook);
bool train_codebook_planned(const RoqEncoder& encoder, const CellVector4x4* vectors, uint32_t n, uint32_t k,
                            const TrainingPlan& plan, CellVector4x4** codebook);

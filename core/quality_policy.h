// Quality levels: what an encoder above level 0 does differently, resolved once
// into one QualitySettings record when the encoder is made.
//
// Level 0 is the plain encoder: each frame's codebooks are trained from all of its
// cells, a pure function of its pixels, with one pass per split level and
// truncated centroids; motion is found by the three-step search. Higher levels
// spend more time for better pictures at the same budgets:
// - they measure the copy codings (skip, motion) first and train the codebooks
//   only on the 4x4 blocks those would code badly, so that a frame's 256 + 256
//   entries go where the picture needs them, and the picture improves over the
//   frames that copy it;
// - the trainer runs further passes over the whole codebook and rounds its
//   centroids instead of truncating them, and the 2x2 entries are then refitted
//   in RGB, where the analysis measures them (refit_cells_in_rgb);
// - motion is searched over every offset near no motion as well as by the
//   three-step search (level 1), or over every offset in -7..7 (level 2);
// - level 2 trains a second time: a quick first training shows which blocks the
//   codebooks would be asked to draw (those whose best copy errs by more than
//   0.7 times their nearest 4x4 entry, choose_retraining_blocks), and the
//   codebooks are trained again on those; the quadrants of its 4x4 entries are
//   then refitted in RGB as well (refit_blocks_in_rgb); and when its copies code
//   all but a few blocks well, it trains on the worst 1024 all the same
//   (min_training_blocks), so that the codebooks it has room for go on refining
//   what the copies carry forward;
// - they code each frame to a budget half a thousandth below the caller's, so
//   that their files come out no larger than level 0's where the budget binds;
//   and where it does not, they stop spending where a bit buys less than half a
//   unit of error (bits_per_error), since the codings they reach could
//   otherwise spend much of a budget on gains too small to see.
// Such codebooks depend on the frames coded before, so a level's cache records
// are its own (the run driver keeps them in a file of their own) and its
// codebooks are never trained ahead.
#pragma once

#include <cstdint>


constexpr uint32_t kHighestQuality = 2;

// Passes of a trainer run: `split_passes` per split level (0: the encoder's
// refine_passes), then `final_passes` over the whole codebook, each after
// refilling the entries left empty; centroids truncated or `rounded`.
struct TrainingPlan {
    uint32_t split_passes = 0;
    uint32_t final_passes = 0;
    bool rounded = false;
};

struct QualitySettings {
    uint32_t level = 0;  // 0 to kHighestQuality
    TrainingPlan training;
    // A 4x4 block is trained on when its best copy coding errs by more than this
    // many units per pixel (squared R, G, B differences); 0 trains on every block.
    uint32_t bad_copy_per_pixel = 0;
    // When fewer 4x4 blocks than this err by more than that, the worst blocks are
    // trained on down to this many (choose_training_blocks), so that a picture
    // its copies mostly code well still fills the codebooks and is refined by
    // them; 0 leaves the limit as it is.
    uint32_t min_training_blocks = 0;
    // Motion: 0 the three-step search; 7 every offset (search_macroblock_motion_full);
    // in between, every offset within this distance of no motion on each axis, or
    // the three-step search's result where that is strictly better.
    uint32_t motion_window = 0;
    // A second training, on the blocks whose best copy coding errs by more than
    // retrain_percent / 100 times their nearest 4x4 entry of the first training
    // (choose_retraining_blocks); 0: none.
    uint32_t retrain_percent = 0;
    // The 4x4 entries' quadrants refitted in RGB (refit_blocks_in_rgb).
    bool refit_blocks = false;
    // Where the budget leaves room, the selection still steps a macroblock to a
    // cheaper coding while that saves more than this many bits per unit of error
    // it adds (select_frontiers); 0 spends up to the budget.
    uint32_t bits_per_error = 0;
};

// The byte budget a level above 0 codes a frame to. Its codings reach further
// than level 0's, so it keeps the frame's chunks within a payload limit and one
// chunk header, and so the quad-VQ payload within that limit, whatever the
// budget: `payload_limit` when it is not 0 (the players of the movie's target,
// targets.h), else the q3 players' limit for pictures they show (both sides
// within their largest).
uint32_t quality_byte_budget(uint32_t width, uint32_t height, uint32_t budget, uint64_t payload_limit = 0);

// The settings of a level; levels above kHighestQuality are the highest. The one
// place a requested level is resolved: the encoder keeps the record it makes
// (RoqEncoder::quality), and the program names its cache by the level it holds.
QualitySettings quality_settings(uint32_t requested);

// The quality levels' settings. See quality_policy.h.
#include "core/quality_policy.h"

#include "roq/format.h"
#include "roq/targets.h"

QualitySettings quality_settings(uint32_t requested) {
    QualitySettings s;
    const uint32_t level = requested < kHighestQuality ? requested : kHighestQuality;
    s.level = level;
    if (level == 0) return s;
    s.training.split_passes = 1;
    s.training.final_passes = level >= 2 ? 6 : 2;
    s.training.rounded = true;
    s.bad_copy_per_pixel = 30;
    s.motion_window = level >= 2 ? 7 : 4;
    s.bits_per_error = 2;
    if (level >= 2) {
        s.retrain_percent = 70;
        s.min_training_blocks = 1024;
        s.refit_blocks = true;
    }
    return s;
}

uint32_t quality_byte_budget(uint32_t width, uint32_t height, uint32_t budget, uint64_t payload_limit) {
    constexpr TargetRules kPlayers = target_rules(Target::q3);
    // Half a thousandth below the budget: level 0 leaves a few bytes of most
    // frames unspent, and a level above it should not make the file larger.
    const uint32_t kept = budget - budget / 2048;
    if (payload_limit == 0) {
        if (width > kPlayers.largest_side || height > kPlayers.largest_side) return kept;
        payload_limit = kPlayers.payload_limit;
    }
    const uint64_t frame_limit = payload_limit + kChunkHeaderSize;
    return kept < frame_limit ? kept : uint32_t(frame_limit);
}

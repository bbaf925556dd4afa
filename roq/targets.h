// The players a movie can be made for, and what each takes: one row per target,
// read by the encoder (the sizes it suggests and accepts, the budgets it caps) and
// by roqinfo (the rules it checks), so that a size the encoder suggests for a
// target always passes that target's checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "roq/format.h"

// The rows of kTargets, in order.
enum class Target : uint8_t { any, id3, ffmpeg, doom3, etlegacy, daemon };

// The rules a picture size may break, in the order they are checked.
enum class PictureRule : uint8_t {
    kSides,                // each side a power of two up to largest_side, or else a multiple of 16 up to it
    kWidthNotFourHeights,  // the width is not 4 times the height
    kBlockPositions,       // (width / 16) x (height / 16) x 20 within the row's block_positions
};
constexpr PictureRule kPictureRules[] = {PictureRule::kSides, PictureRule::kWidthNotFourHeights,
                                         PictureRule::kBlockPositions};

struct TargetRules {
    Target target;
    const char* name;
    uint32_t largest_side;       // each side at most this
    bool power_of_two;           // each side a power of two
    bool width_not_four_heights; // players that double motion offsets at 4:1 mishandle it
    uint32_t block_positions;    // the players' table of block positions; 0: no limit
    uint64_t payload_limit;      // the largest chunk payload the players read; 0: no limit
};

inline constexpr TargetRules kTargets[] = {
    {Target::any, "any", kMaxSide, false, false, 0, 0},
    {Target::id3, "id3", 512, true, true, 0, 65528},
    {Target::ffmpeg, "ffmpeg", kMaxSide, false, false, 0, 0},
    {Target::doom3, "doom3", kMaxSide, false, false, 32768, 65528},
    {Target::etlegacy, "etlegacy", kMaxSide, false, false, 0, 131064},
    {Target::daemon, "daemon", 4096, false, false, 0, 65528},
};

constexpr const TargetRules& target_rules(Target target) { return kTargets[static_cast<uint8_t>(target)]; }
static_assert(target_rules(Target::daemon).target == Target::daemon, "rows in the order of Target");

// The row named `name`, or null.
const TargetRules* find_target(std::string_view name);

// Whether a row holds a rule (every row holds kSides).
bool target_has_rule(const TargetRules& rules, PictureRule rule);
// Whether width x height breaks `rule` of the row (false where the row lacks it).
bool breaks_picture_rule(const TargetRules& rules, PictureRule rule, uint32_t width, uint32_t height);
// The first rule of the row that width x height breaks; false when it breaks none.
bool first_broken_picture_rule(const TargetRules& rules, uint32_t width, uint32_t height, PictureRule* rule);
// What the rule asks, as a statement ("width and height are powers of two up to 512")
// or as a demand ("each side must be a power of two up to 512").
enum class Phrasing : uint8_t { statement, demand };
std::string picture_rule_text(const TargetRules& rules, PictureRule rule, Phrasing phrasing = Phrasing::statement);

// A size near width x height (any positive sides) that the format allows and that
// breaks no rule of the row: each side the nearest the row allows (a power of two,
// or a multiple of 16 rounded down), made smaller where a rule on both sides together
// asks for it.
void suggest_picture_size(const TargetRules& rules, uint32_t width, uint32_t height, uint32_t* out_width,
                          uint32_t* out_height);

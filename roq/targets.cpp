/*
 * Checks picture sizes against the rows of the target table and looks for a nearby size when one
 * does not fit. breaks_picture_rule is the one test of a rule; first_broken_picture_rule walks
 * kPictureRules with it, and suggest_picture_size filters its candidates through that walk, so
 * they are held to the same rules as the input. Name lookup, rule texts and a codebook size test
 * complete it.
 */
#include "roq/targets.h"

#include <vector>

namespace {

constexpr uint32_t kBlockPositionsPerGroup = 20;  // table entries a 16x16 group takes

// v & (v - 1) clears the lowest set bit, so a power of two leaves 0; zero would too and is
// excluded.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool side_fits(const TargetRules& rules, uint32_t side) {
    if (side == 0 || side > rules.largest_side) return false;
    return rules.power_of_two ? power_of_two(side) : side % kSideStep == 0;
}

// 640 x 480 takes 40 * 30 * 20 = 24000 entries.
uint64_t block_positions(uint32_t width, uint32_t height) {
    return uint64_t(width / kSideStep) * (height / kSideStep) * kBlockPositionsPerGroup;
}

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The sides worth trying for one side of the picture: every power of two the row
// allows, or the multiples of 16 just below `side` and just below `share`
// thousandths of it (0: none).
std::vector<uint32_t> side_candidates(const TargetRules& rules, uint32_t side, uint32_t share) {
    std::vector<uint32_t> out;
    if (rules.power_of_two) {
        for (uint32_t p = kSideStep; p <= rules.largest_side; p *= 2) out.push_back(p);
        return out;
    }
    // Adds the multiple of 16 at or below value, within the row's limit but at least 16, and the
    // next one down as a way out when the first breaks a rule: 500 adds 496 and 480, 10 adds 16
    // alone.
    auto add_below = [&](uint64_t value) {
        const uint32_t largest = rules.largest_side / kSideStep * kSideStep;
        uint64_t v = value / kSideStep * kSideStep;
        if (v > largest) v = largest;
        if (v < kSideStep) v = kSideStep;
        out.push_back(uint32_t(v));
        if (v > kSideStep) out.push_back(uint32_t(v - kSideStep));
    };
    add_below(side);
    if (share != 0) add_below(uint64_t(side) * share / 1000);
    return out;
}

}  // namespace

const TargetRules* find_target(std::string_view name) {
    for (const TargetRules& rules : kTargets) {
        if (name == rules.name) return &rules;
    }
    // Table names are tried first, so they win over an equal alias; matching is exact, case
    // included.
    for (const TargetAlias& alias : kTargetAliases) {
        if (name == alias.name) return &target_rules(alias.target);
    }
    return nullptr;
}

bool target_has_rule(const TargetRules& rules, PictureRule rule) {
    switch (rule) {
        case PictureRule::kSides:
            return true;
        case PictureRule::kWidthNotFourHeights:
            return rules.width_not_four_heights;
        case PictureRule::kBlockPositions:
            // A limit of 0 in the row means there is none.
            return rules.block_positions != 0;
    }
    return false;
}

bool breaks_picture_rule(const TargetRules& rules, PictureRule rule, uint32_t width, uint32_t height) {
    if (!target_has_rule(rules, rule)) return false;
    switch (rule) {
        case PictureRule::kSides:
            return !side_fits(rules, width) || !side_fits(rules, height);
        case PictureRule::kWidthNotFourHeights:
            return uint64_t(width) == uint64_t(height) * 4;
        case PictureRule::kBlockPositions:
            return block_positions(width, height) > rules.block_positions;
    }
    return false;
}

// *rule is written only when true is returned; with several broken rules it is the first in
// kPictureRules order.
bool first_broken_picture_rule(const TargetRules& rules, uint32_t width, uint32_t height, PictureRule* rule) {
    for (PictureRule r : kPictureRules) {
        if (breaks_picture_rule(rules, r, width, height)) {
            *rule = r;
            return true;
        }
    }
    return false;
}

// Does not ask target_has_rule, so a rule the row lacks gets a text as well.
std::string picture_rule_text(const TargetRules& rules, PictureRule rule, Phrasing phrasing) {
    const bool demand = phrasing == Phrasing::demand;
    switch (rule) {
        case PictureRule::kSides: {
            const char* sides = demand ? "each side must be " : "width and height are ";
            const char* kind = rules.power_of_two ? (demand ? "a power of two" : "powers of two")
                                                  : (demand ? "a multiple of 16" : "multiples of 16");
            const std::string up_to =
                rules.largest_side < kMaxSide ? " up to " + std::to_string(rules.largest_side) : "";
            return std::string(sides) + kind + up_to;
        }
        case PictureRule::kWidthNotFourHeights:
            return demand ? "the width must not be 4 times the height" : "the width is not 4 times the height";
        case PictureRule::kBlockPositions:
            return std::string("(width / 16) x (height / 16) x 20 ") + (demand ? "must be" : "is") + " at most " +
                   std::to_string(rules.block_positions);
    }
    return "";
}

void suggest_picture_size(const TargetRules& rules, uint32_t width, uint32_t height, uint32_t* out_width,
                          uint32_t* out_height) {
    // With a limit on both sides together: the largest share of each side, in
    // thousandths, that keeps the picture's shape within it (0: no such limit).
    uint32_t share = 0;
    // Example for a row with multiples of 16 and no tighter side limit: 640 x 480 under a limit of
    // 12000 needs 24000. The share falls to 724, since 725 still gives 29 * 21 * 20 = 12180 and
    // 724 gives 28 * 21 * 20 = 11760. The widths tried are then 640, 624, 448, 432, the heights
    // 480, 464, 336, 320, and 448 x 336 wins.
    if (rules.block_positions != 0 && block_positions(width, height) > rules.block_positions) {
        share = 1000;
        while (share > 1 && block_positions(uint32_t(uint64_t(width) * share / 1000),
                                            uint32_t(uint64_t(height) * share / 1000)) > rules.block_positions) {
            --share;
        }
    }
    const std::vector<uint32_t> widths = side_candidates(rules, width, share);
    const std::vector<uint32_t> heights = side_candidates(rules, height, share);
    // The nearest pair that breaks nothing; among equals the smaller width, then height.
    bool found = false;
    uint64_t best = 0;
    for (uint32_t w : widths) {
        for (uint32_t h : heights) {
            PictureRule broken;
            if (!picture_size_allowed(w, h) || first_broken_picture_rule(rules, w, h, &broken)) continue;
            const uint64_t cost = uint64_t(distance(w, width)) + distance(h, height);
            // The outputs are read only once found is true, so the caller need not set them. A
            // candidate listed twice ties with itself and changes nothing.
            if (!found || cost < best || (cost == best && (w < *out_width || (w == *out_width && h < *out_height)))) {
                found = true;
                best = cost;
                *out_width = w;
                *out_height = h;
            }
        }
    }
    if (!found) {
        // Every row takes 16 x 16.
        *out_width = kSideStep;
        *out_height = kSideStep;
    }
}

bool codebook_size_exact(uint16_t argument, uint64_t payload_size) {
    const uint32_t high = argument >> 8;
    const uint32_t low = argument & 0xFFu;
    const uint32_t n2 = high != 0 ? high : kCodebookEntries;
    const uint32_t n4 = low != 0 ? low : kCodebookEntries;
    // Argument 0x0200 stands for two 2x2 entries and, by its low byte of 0, either 256 or no 4x4
    // entries, so sizes 1036 and 12 both pass.
    return payload_size == codebook_payload_size(n2, n4) || payload_size == codebook_payload_size(n2, 0);
}

// The packings the encoder writes and the decoder reads, and the targets' picture
// rules with the sizes suggested for them.
#include <gtest/gtest.h>

#include <string>

#include "roq/format.h"
#include "roq/targets.h"

namespace {

TEST(MotionArgument, NibblesAreEightMinusTheVector) {
    // Each row holds dx, dy and the packed byte, with x in the high nibble. For (-1, 2) the
    // nibbles are 8 + 1 = 9 and 8 - 2 = 6, giving 0x96.
    const int cases[][3] = {{0, 0, 0x88}, {-1, 2, 0x96}, {7, 7, 0x11}, {-7, -7, 0xFF}, {7, -7, 0x1F}, {-7, 7, 0xF1},
                            {3, -2, 0x5A}};
    for (const auto& c : cases) EXPECT_EQ(pack_motion(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
    // All 225 vectors from -7 to 7 must survive packing. A component of -8 would need the value
    // 16, which a nibble cannot hold.
    for (int dx = -7; dx <= 7; ++dx) {
        for (int dy = -7; dy <= 7; ++dy) {
            const uint8_t argument = pack_motion(dx, dy);
            EXPECT_EQ(motion_dx(argument), dx);
            EXPECT_EQ(motion_dy(argument), dy);
        }
    }
}

// Every pair of counts the encoder can write reads back as itself, 256 included.
TEST(CodebookArgument, EveryCountPairReadsBack) {
    // Counts of 2x2 entries start at 1 because a high byte of 0 reads back as 256, so a count of 0
    // could not be told apart.
    for (uint32_t n2 = 1; n2 <= kCodebookEntries; ++n2) {
        for (uint32_t n4 = 0; n4 <= kCodebookEntries; ++n4) {
            uint32_t r2 = 0, r4 = 0;
            // The argument alone is ambiguous: (5, 0) and (5, 256) both pack to 0x0500. Their
            // payload sizes, 30 and 1054, tell them apart, so both values go into the reading.
            const bool ok = codebook_counts(pack_codebook_argument(n2, n4), codebook_payload_size(n2, n4), &r2, &r4);
            ASSERT_TRUE(ok) << n2 << " " << n4;
            ASSERT_EQ(r2, n2);
            ASSERT_EQ(r4, n4);
        }
    }
}

TEST(Targets, RowsAreFoundByName) {
    for (const TargetRules& rules : kTargets) {
        // Compares addresses, so the lookup must return the table's own row and no two rows may
        // share a name. The loop variable has to stay a reference, since a copy would have another
        // address.
        ASSERT_EQ(find_target(rules.name), &rules);
        EXPECT_EQ(&target_rules(rules.target), &rules);
    }
    EXPECT_EQ(find_target("quake"), nullptr);
    EXPECT_EQ(find_target("id3"), &target_rules(Target::q3));  // the q3 row's older name
}

TEST(Targets, FirstBrokenRule) {
    struct Case {
        Target target;
        uint32_t width, height;
        bool broken;
        // Checked only when broken is true; in the passing rows kSides is just a filler.
        PictureRule rule;
    };
    // The 1024x512 row fails on the number of block positions, at 20 for each 16x16 group: 64 * 32
    // * 20 = 40,960. The 640x480 row passes with 40 * 30 * 20 = 24,000.
    const Case cases[] = {
        {Target::q3, 512, 256, false, PictureRule::kSides},
        {Target::q3, 720, 176, true, PictureRule::kSides},
        {Target::q3, 1024, 256, true, PictureRule::kSides},  // a power of two, but above 512
        {Target::q3, 512, 128, true, PictureRule::kWidthNotFourHeights},
        {Target::q3, 64, 16, true, PictureRule::kWidthNotFourHeights},
        {Target::ffmpeg, 720, 176, false, PictureRule::kSides},
        {Target::ffmpeg, 720, 170, true, PictureRule::kSides},
        {Target::doom3, 512, 512, false, PictureRule::kSides},
        {Target::doom3, 640, 480, false, PictureRule::kSides},
        {Target::doom3, 1024, 512, true, PictureRule::kBlockPositions},
        {Target::daemon, 4096, 16, false, PictureRule::kSides},
        {Target::daemon, 4112, 16, true, PictureRule::kSides},
        {Target::any, 65520, 16, false, PictureRule::kSides},
    };
    for (const Case& c : cases) {
        const TargetRules& rules = target_rules(c.target);
        PictureRule rule = PictureRule::kSides;
        EXPECT_EQ(first_broken_picture_rule(rules, c.width, c.height, &rule), c.broken)
            << rules.name << " " << c.width << "x" << c.height;
        if (c.broken) {
            EXPECT_EQ(rule, c.rule) << rules.name << " " << c.width << "x" << c.height;
        }
    }
}

// Whatever the clip's size, what is suggested for a target passes every rule of it
// and is a size the format allows.
TEST(Targets, SuggestedSizesPassEveryRule) {
    // Mixes sides below 16, sides that are not multiples of 16, and 70000, which does not fit in
    // 16 bits. Every width is paired with every height, giving 225 clip sizes for each target.
    const uint32_t sides[] = {1, 15, 16, 100, 176, 240, 360, 480, 528, 720, 1080, 1920, 4100, 65535, 70000};
    for (const TargetRules& rules : kTargets) {
        for (uint32_t w : sides) {
            for (uint32_t h : sides) {
                uint32_t sw = 0, sh = 0;
                suggest_picture_size(rules, w, h, &sw, &sh);
                PictureRule rule;
                EXPECT_TRUE(picture_size_allowed(sw, sh)) << rules.name << " " << w << "x" << h;
                EXPECT_FALSE(first_broken_picture_rule(rules, sw, sh, &rule))
                    << rules.name << " " << w << "x" << h << " -> " << sw << "x" << sh;
            }
        }
    }
}

TEST(Targets, SuggestionsNearTheClip) {
    struct Case {
        Target target;
        uint32_t width, height, want_width, want_height;
    };
    // Without a rule in the way, each side moves to the nearest size allowed: 721 becomes 720, and
    // 100 becomes 96 for any but 128 for q3, which wants powers of two. A width of 384 lies 128
    // from both 256 and 512, hence the tie.
    const Case cases[] = {
        {Target::q3, 720, 528, 512, 512},
        {Target::q3, 720, 176, 512, 256},  // 512x128 would be 4 times as wide as high
        {Target::q3, 384, 100, 256, 128},  // ties go to the smaller side
        {Target::any, 721, 9, 720, 16},
        {Target::any, 70000, 100, 65520, 96},
        {Target::doom3, 1024, 512, 912, 448},  // 57 x 28 groups: 31,920 positions
    };
    for (const Case& c : cases) {
        uint32_t w = 0, h = 0;
        suggest_picture_size(target_rules(c.target), c.width, c.height, &w, &h);
        // Joined into one string so that a failure prints both sides of the size together.
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h),
                  std::to_string(c.want_width) + "x" + std::to_string(c.want_height))
            << target_rules(c.target).name << " " << c.width << "x" << c.height;
    }
}

}  // namespace

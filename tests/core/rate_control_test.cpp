// The rate/error curves and the movie's slope: hulls, caps, and budgets that add up
// to the bytes given while every frame pays the same error for its last byte.
#include <gtest/gtest.h>

#include <vector>

#include "core/rate_control.h"

namespace {

RateCurve curve_of(std::initializer_list<RatePoint> points) {
    RateWalk walk;
    for (const RatePoint& p : points) walk.note(p.bytes, p.error, true);
    RateCurve curve;
    rate_curve_from_walk(walk, &curve);
    return curve;
}

TEST(RateCurve, KeepsTheLowerConvexHullOfTheWalk) {
    // (800, 55) lies above the chord from (1000, 0) to (600, 100); (400, 80) is
    // cheaper and better than (600, 100), which goes too.
    const RateCurve c = curve_of({{1000, 0}, {800, 55}, {600, 100}, {400, 80}, {100, 400}});
    ASSERT_EQ(c.count, 3u);
    EXPECT_EQ(c.points[0].bytes, 1000u);
    EXPECT_EQ(c.points[1].bytes, 400u);
    EXPECT_EQ(c.points[2].bytes, 100u);
}

TEST(RateCurve, ALongWalkShrinksToAFewPointsKeepingItsEnds) {
    RateWalk walk;
    for (uint32_t b = 100000; b >= 100; b = b * 9 / 10) walk.note(b, 1e9 / b, false);
    walk.note(50, 1e9 / 50, true);
    RateCurve c;
    rate_curve_from_walk(walk, &c);
    EXPECT_EQ(c.count, kRateCurvePoints);
    EXPECT_EQ(c.points[0].bytes, walk.points[0].bytes);
    EXPECT_EQ(c.points[c.count - 1].bytes, 50u);
    for (uint32_t i = 1; i < c.count; ++i) EXPECT_LT(c.points[i].bytes, c.points[i - 1].bytes);
}

TEST(RateCurve, CapReplacesWhatLiesAboveIt) {
    const RateCurve c = curve_of({{1000, 0}, {500, 100}, {100, 500}});
    const RateCurve capped = cap_rate_curve(c, 750);
    ASSERT_EQ(capped.count, 3u);
    EXPECT_EQ(capped.points[0].bytes, 750u);
    EXPECT_FLOAT_EQ(capped.points[0].error, 50.0f);
    EXPECT_EQ(cap_rate_curve(c, 50).count, 1u);  // only the cheapest is left
}

TEST(RateCurve, FloorReplacesWhatLiesBelowIt) {
    const RateCurve c = curve_of({{1000, 0}, {500, 100}, {100, 500}});
    const RateCurve floored = floor_rate_curve(c, 300);
    ASSERT_EQ(floored.count, 3u);
    EXPECT_EQ(floored.points[2].bytes, 300u);
    EXPECT_FLOAT_EQ(floored.points[2].error, 300.0f);
    EXPECT_EQ(floor_rate_curve(c, 2000).count, 3u);  // wholly below: left as it is
    EXPECT_EQ(curve_bytes_at(floored, 1e9), 300u);   // the steepest slope stops at the floor
}

TEST(RateSolution, BudgetsAddUpToTheBytesGivenAndFollowTheSlope) {
    // Frame 0 loses error fast as bytes come (steep curve), frame 1 slowly: at any
    // size frame 0 takes at least as many bytes as frame 1.
    std::vector<RateCurve> curves = {
        curve_of({{4000, 0}, {2000, 4000}, {1000, 12000}, {200, 40000}}),
        curve_of({{4000, 0}, {2000, 400}, {1000, 1200}, {200, 4000}}),
        curve_of({{3000, 0}, {1500, 1000}, {500, 5000}, {100, 9000}}),
    };
    for (const uint64_t available : {500ull, 1500ull, 3000ull, 6000ull, 9999ull}) {
        const RateSolution s = solve_rate(curves.data(), curves.size(), available);
        uint64_t total = 0;
        std::vector<uint32_t> budgets;
        for (const RateCurve& c : curves) budgets.push_back(rate_budget(c, s));
        for (const uint32_t b : budgets) total += b;
        if (available < curves_least_bytes(curves.data(), curves.size())) {
            EXPECT_FALSE(s.fits) << available;
            continue;
        }
        EXPECT_TRUE(s.fits);
        EXPECT_LE(total, available) << available;
        EXPECT_GE(total + curves.size(), available) << available;
        EXPECT_GE(budgets[0], budgets[1]) << available;
    }
    const uint64_t most = curves_most_bytes(curves.data(), curves.size());
    const RateSolution all = solve_rate(curves.data(), curves.size(), most + 1);
    EXPECT_TRUE(all.saturated);
    EXPECT_EQ(rate_budget(curves[0], all), 4000u);
}

// Two frames measured at 1000 bytes each: one stops on its own at 1100 (a still
// picture), one could take 8000. Each size gets the narrowest reach within which
// the frames can spend it, and a size the narrow reach cannot hold still fits.
TEST(RateReach, TheNarrowestReachThatHoldsTheBytes) {
    const std::vector<RateCurve> curves = {curve_of({{1100, 0}, {600, 500}, {100, 5000}}),
                                           curve_of({{8000, 0}, {1000, 7000}, {200, 20000}})};
    const std::vector<uint32_t> budgets = {1000, 1000};
    const struct {
        uint64_t available;
        uint32_t num;  // the reach chosen
        uint32_t den;
    } cases[] = {
        {2000, 7, 5},  // both within 714..1400 bytes
        {2400, 7, 5},  // 1100 + 1400 reach it
        {2600, 2, 1},  // no longer within 1.4: the second frame needs 1500
        {4000, 4, 1},
        {6000, 0, 0},  // beyond 4x: the whole curve
        {300, 0, 0},   // below the least within 4x (250 + 250)
    };
    for (const auto& c : cases) {
        std::vector<RateCurve> reached(curves.size());
        const RateReach reach = reach_rate_curves(curves.data(), budgets.data(), curves.size(), c.available,
                                                  reached.data());
        EXPECT_EQ(reach.num, c.num) << c.available;
        EXPECT_EQ(reach.den, c.den) << c.available;
        const RateSolution s = solve_rate(reached.data(), reached.size(), c.available);
        uint64_t total = 0;
        for (const RateCurve& r : reached) total += rate_budget(r, s);
        EXPECT_LE(total, c.available) << c.available;
        if (c.available <= curves_most_bytes(curves.data(), curves.size())) {
            EXPECT_GE(total + reached.size(), c.available) << c.available;
        }
    }
    // Within 1.4: the frames go no further than 1400 and no lower than 714 bytes.
    const RateCurve near = reach_rate_curve(curves[1], 1000, {7, 5});
    EXPECT_EQ(near.points[0].bytes, 1400u);
    EXPECT_EQ(near.points[near.count - 1].bytes, 714u);
}

}  // namespace

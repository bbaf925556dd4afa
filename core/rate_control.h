// Size-targeted coding: each frame's rate/error curve, and the one slope that
// shares a movie's bytes among its frames where they buy the most.
//
// A frame's curve holds a few (bytes, error) points of the selection's greedy walk
// from its most accurate coding down to its cheapest, kept as the lower convex hull
// (bytes falling, error rising). Given a slope (error units one byte is worth), a
// frame takes the point where error + slope x bytes is least; one slope for every
// frame spends each byte where it removes the most error. The slope is found by
// bisection so that the frames' bytes add up to what the movie may spend.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kRateCurvePoints = 8;

struct RatePoint {
    uint32_t bytes = 0;  // the frame's whole size, chunk headers and codebook included
    float error = 0;     // the selection's error at that size
};

// Points by falling bytes; count 0: not measured.
struct RateCurve {
    uint32_t count = 0;
    RatePoint points[kRateCurvePoints];
};

// Gathers the points of one walk (bytes falling), then makes its curve. The walk's
// first point is where the frame stops without a budget; the last, its cheapest.
struct RateWalk {
    static constexpr uint32_t kCapacity = 96;
    uint32_t count = 0;
    RatePoint points[kCapacity];
    // Notes a point when it lies far enough below the last one noted (or `last`).
    void note(uint32_t bytes, double error, bool last = false);
};
void rate_curve_from_walk(const RateWalk& walk, RateCurve* curve);

// A curve's bytes limited to `cap` (the most the frame may take): points above it
// give way to the cap itself, on the segment that crosses it.
RateCurve cap_rate_curve(const RateCurve& curve, uint32_t cap);

// A curve's bytes kept at or above `floor`: points below it give way to the floor
// itself, on the segment that crosses it (a curve wholly above it is left as it is).
RateCurve floor_rate_curve(const RateCurve& curve, uint32_t floor);

// How far a frame may be moved from the budget its curve was measured at: up to
// budget x num / den and down to budget x den / num; {0, 0}: as far as its curve goes.
// Far from where it was measured (over references coded at that budget) a curve
// says little of the frame.
struct RateReach {
    uint32_t num = 0;
    uint32_t den = 0;
};
RateCurve reach_rate_curve(const RateCurve& curve, uint32_t budget, RateReach reach);

// The reaches a movie's frames are given, narrowest first: the first within which
// the frames' bytes can add up to what the movie may spend, so that a movie that
// cannot spend its bytes within the narrow one (many frames that stop early, or a
// size near the least the movie can be made in) still reaches its size.
constexpr RateReach kRateReaches[] = {{7, 5}, {2, 1}, {4, 1}, {0, 0}};
// `reached` (count of them) gets the curves within the reach chosen for `available` bytes.
RateReach reach_rate_curves(const RateCurve* curves, const uint32_t* budgets, size_t count, uint64_t available,
                            RateCurve* reached);

// The bytes a frame takes at `slope`.
uint32_t curve_bytes_at(const RateCurve& curve, double slope);

// The shares of frames [first, last) of `curves` for `available` bytes. The slope
// is bracketed by `steep` (sum at most `available`) and `shallow` (sum above it);
// the frames whose choice differs between the two share what lies between in
// proportion (`blend`). `fits` is false when even the cheapest points exceed
// `available`; `saturated` when the most accurate points fit.
struct RateSolution {
    double steep = 0;
    double shallow = 0;
    double blend = 0;  // 0: every frame at its steep choice; 1: at its shallow one
    bool fits = true;
    bool saturated = false;
};
RateSolution solve_rate(const RateCurve* curves, size_t count, uint64_t available);

// A frame's budget under a solution.
uint32_t rate_budget(const RateCurve& curve, const RateSolution& solution);

// Sums of a set of curves: every frame at its cheapest point, and at its best.
uint64_t curves_least_bytes(const RateCurve* curves, size_t count);
uint64_t curves_most_bytes(const RateCurve* curves, size_t count);

// Size-targeted coding: rate/error curves and the movie's slope. See rate_control.h.
#include "core/rate_control.h"

#include <cmath>
#include <iterator>

namespace {

// The walk notes a point once its bytes fall this far below the last point noted.
constexpr double kNoteRatio = 0.94;
// The slopes the bisection searches between, in error units per byte.
constexpr double kLeastSlope = 1e-9;
// The search halves the ratio of its two ends on a log scale. From 1e21 apart, about 46 halvings
// bring them within 1e-12 of each other, so kBisections is only a bound.
constexpr double kMostSlope = 1e12;
constexpr int kBisections = 100;

// Error added per byte saved from point a to the cheaper point b.
double segment_slope(const RatePoint& a, const RatePoint& b) {
    // Converted before subtracting: the counts are unsigned and would wrap if b had more bytes
    // than a.
    const double saved = double(a.bytes) - double(b.bytes);
    return saved <= 0 ? 0 : (double(b.error) - double(a.error)) / saved;
}

// Error of the chain a..b at `bytes` (a.bytes >= bytes >= b.bytes).
double error_between(const RatePoint& a, const RatePoint& b, double bytes) {
    const double span = double(a.bytes) - double(b.bytes);
    if (span <= 0) return a.error;
    return a.error + (double(a.bytes) - bytes) / span * (double(b.error) - double(a.error));
}

}  // namespace

// A point no cheaper than the last one noted is dropped even when it is `last`, which keeps the
// bytes strictly falling. After 1000 bytes, 960 is skipped unless it is `last`, and 930 is noted.
void RateWalk::note(uint32_t bytes, double error, bool last) {
    if (count != 0) {
        const RatePoint& previous = points[count - 1];
        if (bytes >= previous.bytes) return;
        if (!last && double(bytes) > double(previous.bytes) * kNoteRatio) return;
    }
    if (count == kCapacity) {
        // A full array thins from 96 points to the 48 at even indices, so a long walk stays
        // sampled over its whole length, only more coarsely.
        if (!last) {
            // Every other point goes; the first stays.
            uint32_t kept = 1;
            for (uint32_t i = 2; i < count; i += 2) points[kept++] = points[i];
            count = kept;
        } else {
            // The final point takes the newest one's slot, so the walk's cheapest coding is kept
            // without thinning the rest.
            --count;
        }
    }
    points[count++] = RatePoint{bytes, static_cast<float>(error)};
}

void rate_curve_from_walk(const RateWalk& walk, RateCurve* curve) {
    // The lower convex hull, from the most bytes down: each point kept bends the
    // chain upwards (error per saved byte grows).
    RatePoint hull[RateWalk::kCapacity];
    uint32_t n = 0;
    // With (1000, 10) and (900, 20) on the hull, (800, 22) makes the slopes 0.1 and then 0.02, so
    // the middle point goes: the line joining the outer two passes below it, at 16.
    for (uint32_t i = 0; i < walk.count; ++i) {
        const RatePoint& p = walk.points[i];
        if (n != 0 && p.error <= hull[n - 1].error) {
            // Cheaper and no worse: the dearer points before it are never worth their bytes.
            while (n != 0 && p.error <= hull[n - 1].error) --n;
        }
        while (n >= 2 && segment_slope(hull[n - 2], hull[n - 1]) >= segment_slope(hull[n - 1], p)) --n;
        hull[n++] = p;
    }
    // Down to kRateCurvePoints: the inner point whose loss raises the chain least goes.
    while (n > kRateCurvePoints) {
        uint32_t drop = 1;
        double least = 0;
        // Only inner points are candidates, so both ends survive and the curve keeps its full
        // range of bytes.
        for (uint32_t i = 1; i + 1 < n; ++i) {
            const double raise = error_between(hull[i - 1], hull[i + 1], hull[i].bytes) - hull[i].error;
            if (i == 1 || raise < least) {
                least = raise;
                drop = i;
            }
        }
        for (uint32_t i = drop; i + 1 < n; ++i) hull[i] = hull[i + 1];
        --n;
    }
    curve->count = n;
    for (uint32_t i = 0; i < n; ++i) curve->points[i] = hull[i];
}

RateCurve cap_rate_curve(const RateCurve& curve, uint32_t cap) {
    if (curve.count == 0 || curve.points[0].bytes <= cap) return curve;
    RateCurve capped;
    uint32_t first = 0;
    while (first < curve.count && curve.points[first].bytes > cap) ++first;
    if (first == curve.count) {
        // Even the cheapest point lies above the cap: it is all the frame has.
        capped.count = 1;
        capped.points[0] = curve.points[curve.count - 1];
        return capped;
    }
    // The first point lies above the cap here, so `first` is at least 1. Points (1000, 10) and
    // (600, 30) under a cap of 800 become (800, 20) and (600, 30).
    const RatePoint& above = curve.points[first - 1];
    const RatePoint& below = curve.points[first];
    capped.points[capped.count++] = RatePoint{cap, static_cast<float>(error_between(above, below, cap))};
    for (uint32_t i = first; i < curve.count; ++i) {
        // A point exactly at the cap is already there as the cap's own point; adding it again
        // would make a segment that saves no bytes.
        if (curve.points[i].bytes < cap) capped.points[capped.count++] = curve.points[i];
    }
    return capped;
}

RateCurve floor_rate_curve(const RateCurve& curve, uint32_t floor) {
    if (curve.count < 2 || curve.points[curve.count - 1].bytes >= floor || curve.points[0].bytes <= floor) {
        return curve;
    }
    RateCurve floored;
    uint32_t i = 0;
    // The first point is above the floor and the last below it, so the loop ends with i between 1
    // and count - 1, and both neighbours exist.
    for (; i < curve.count && curve.points[i].bytes > floor; ++i) floored.points[floored.count++] = curve.points[i];
    const RatePoint& above = curve.points[i - 1];
    const RatePoint& below = curve.points[i];
    floored.points[floored.count++] = RatePoint{floor, static_cast<float>(error_between(above, below, floor))};
    return floored;
}

RateCurve reach_rate_curve(const RateCurve& curve, uint32_t budget, RateReach reach) {
    if (reach.num == 0 || reach.den == 0) return curve;
    // A budget of 1000 with reach {7, 5} gives 1400 and 714. The products are taken in 64 bits so
    // that they cannot overflow.
    const uint64_t most = uint64_t(budget) * reach.num / reach.den;
    const uint64_t least = uint64_t(budget) * reach.den / reach.num;
    return floor_rate_curve(cap_rate_curve(curve, uint32_t(most < UINT32_MAX ? most : UINT32_MAX)), uint32_t(least));
}

RateReach reach_rate_curves(const RateCurve* curves, const uint32_t* budgets, size_t count, uint64_t available,
                            RateCurve* reached) {
    for (const RateReach& reach : kRateReaches) {
        // Each reach cuts the whole curves afresh, so `reached` must not be the same array as
        // `curves`.
        for (size_t i = 0; i < count; ++i) reached[i] = reach_rate_curve(curves[i], budgets[i], reach);
        if (curves_least_bytes(reached, count) <= available && curves_most_bytes(reached, count) >= available) {
            return reach;
        }
    }
    // The last reach, {0, 0}, has left `reached` holding the curves uncut; solve_rate deals with a
    // total outside their range.
    return kRateReaches[std::size(kRateReaches) - 1];
}

uint32_t curve_bytes_at(const RateCurve& curve, double slope) {
    if (curve.count == 0) return 0;
    // Slopes grow along the hull, so the first segment costing at least `slope` per byte ends the
    // descent. At slope 0 the frame stays at its first point.
    uint32_t i = 0;
    while (i + 1 < curve.count && segment_slope(curve.points[i], curve.points[i + 1]) < slope) ++i;
    return curve.points[i].bytes;
}

namespace {

// This total never rises as the slope grows, which is what lets solve_rate bisect on it.
uint64_t total_at(const RateCurve* curves, size_t count, double slope) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += curve_bytes_at(curves[i], slope);
    return total;
}

}  // namespace

uint64_t curves_least_bytes(const RateCurve* curves, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (curves[i].count != 0) total += curves[i].points[curves[i].count - 1].bytes;
    }
    return total;
}

uint64_t curves_most_bytes(const RateCurve* curves, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (curves[i].count != 0) total += curves[i].points[0].bytes;
    }
    return total;
}

RateSolution solve_rate(const RateCurve* curves, size_t count, uint64_t available) {
    RateSolution s;
    if (curves_most_bytes(curves, count) <= available) {
        s.saturated = true;
        return s;
    }
    if (curves_least_bytes(curves, count) > available) {
        s.fits = false;
        s.steep = s.shallow = INFINITY;
        return s;
    }
    double steep = kMostSlope;
    double shallow = kLeastSlope;
    // If even the least slope fits, the bracket's other end is 0, where frames take their first
    // points, whose sum is known to exceed `available`.
    if (total_at(curves, count, shallow) <= available) {
        steep = shallow;
        shallow = 0;
    } else {
        for (int i = 0; i < kBisections && steep / shallow > 1.0 + 1e-12; ++i) {
            // The geometric mean, since the slopes span many orders of magnitude. Throughout,
            // `shallow` stays a slope whose total is too large.
            const double middle = std::sqrt(steep * shallow);
            if (total_at(curves, count, middle) <= available) {
                steep = middle;
            } else {
                shallow = middle;
            }
        }
    }
    s.steep = steep;
    s.shallow = shallow;
    const uint64_t at_steep = total_at(curves, count, steep);
    const uint64_t at_shallow = total_at(curves, count, shallow);
    // Totals of 900 and 1100 around 950 available give a blend of 0.25. Equal totals would divide
    // by zero, so they give 0.
    s.blend = at_shallow > at_steep ? double(available - at_steep) / double(at_shallow - at_steep) : 0;
    return s;
}

uint32_t rate_budget(const RateCurve& curve, const RateSolution& solution) {
    if (curve.count == 0) return 0;
    if (solution.saturated) return curve.points[0].bytes;
    if (!solution.fits) return curve.points[curve.count - 1].bytes;
    const uint32_t steep = curve_bytes_at(curve, solution.steep);
    const uint32_t shallow = curve_bytes_at(curve, solution.shallow);
    // The shallower slope never takes fewer bytes, so the unsigned difference cannot wrap. With a
    // blend of 0.25, choices of 300 and 500 give 350; rounding down keeps the frames' sum from
    // passing `available`.
    return steep + static_cast<uint32_t>(std::floor(solution.blend * double(shallow - steep)));
}

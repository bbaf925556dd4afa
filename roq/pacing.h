// Pacing of a source clip onto the 30 frames per second of a RoQ movie, in exact
// integer arithmetic. The source's rate is rate_num / rate_den pictures a second
// (an AVI stream's dwRate / dwScale); source picture j starts at j * rate_den /
// rate_num seconds, output frame k at k / 30 seconds.
#pragma once

#include <cstdint>

// The source picture output frame k shows: the last one that starts at or before
// k / 30 s, that is floor(k * rate_num / (30 * rate_den)). At exactly 30 pictures a
// second that is k itself. 0 for a rate with a zero term.
inline uint64_t paced_source_frame(uint64_t k, uint32_t rate_num, uint32_t rate_den) {
    if (rate_num == 0 || rate_den == 0) return 0;
    __extension__ using u128 = unsigned __int128;
    return static_cast<uint64_t>(u128(k) * rate_num / (u128(30) * rate_den));
}

// Output frames of a source of `frames` pictures: ceil(frames / rate * 30), so that
// the movie lasts as long as the source (each picture stays up until the next
// starts). Equal to `frames` at 30 pictures a second; 0 for a rate with a zero term;
// UINT64_MAX when the count does not fit 64 bits.
inline uint64_t paced_frame_count(uint64_t frames, uint32_t rate_num, uint32_t rate_den) {
    if (rate_num == 0 || rate_den == 0) return 0;
    __extension__ using u128 = unsigned __int128;
    const u128 count = (u128(frames) * 30 * rate_den + rate_num - 1) / rate_num;
    return count > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(count);
}

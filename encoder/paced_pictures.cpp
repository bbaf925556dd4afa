/*
 * Serves a clip of any rate as numbered frames at 30 a second. choose_pacing settles the rule,
 * paced_pictures_init takes the stream and the buffers, and paced_read then moves the current
 * picture forward to the one the asked frame shows and copies it out. Pictures are pulled in order
 * and cannot be gone back to, so frames must be asked for in rising order, repeats allowed. The
 * serial noted with a frame lets paced_is_repeat tell a held picture from a new one.
 */
#include "encoder/paced_pictures.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "roq/pacing.h"

namespace {

// A 64-bit tick count times a 32-bit term times 30 can pass 64 bits, so times are compared in 128.
__extension__ using i128 = __int128;

// True when a picture stamped `pts` starts at or before k/30 s.
bool starts_by(const PacedPictures& paced, int64_t pts, uint64_t k) {
    const i128 ticks = i128(pts) - paced.first_pts;
    // Both divisions are multiplied out, so nothing is rounded. With ticks of 1/1000 s, frame 1
    // accepts a picture at tick 33 (990 <= 1000) but not one at 34 (1020).
    return ticks * paced.rule.tick_num * 30 <= i128(k) * paced.rule.tick_den;
}

bool fail_with(PictureError* out, const PictureError& error) {
    *out = error;
    return false;
}

bool end_of_clip(PictureError* out) {
    *out = PictureError{};
    out->failure = PictureFailure::end_of_clip;
    return false;
}

// Reads the next picture of the stream into `into`; false at the end or on failure.
bool pull(PacedPictures* paced, uint8_t* into, int64_t* pts) {
    // The end and a failure both latch: the stream is not called again after either, and
    // paced->error keeps the failure for paced_read.
    if (paced->ended || paced->failed) return false;
    PictureError error;
    switch (paced->stream.next(paced->stream.context, into, pts, &error)) {
        case StreamRead::picture:
            return true;
        case StreamRead::end:
            paced->ended = true;
            return false;
        case StreamRead::failed:
            paced->failed = true;
            paced->error = error;
            return false;
    }
    return false;
}

// Moves `shown` on to the picture with index `target` (counted from 0) of a stream
// read in order; false when the stream ends or fails before it.
bool advance_to_index(PacedPictures* paced, uint64_t target) {
    // shown_serial is the index plus one, so asking for the same target again pulls nothing.
    // Skipped pictures are overwritten in place: from serial 1 to target 2, two are pulled and the
    // second stays.
    while (paced->shown_serial == 0 || paced->shown_serial - 1 < target) {
        int64_t pts = 0;
        if (!pull(paced, paced->shown.get(), &pts)) return false;
        ++paced->shown_serial;
        paced->shown_pts = pts;
    }
    return true;
}

// Moves `shown` on to the last picture that starts at or before k/30 s.
// False when the clip has ended (or failed) before frame k.
bool advance_to_time(PacedPictures* paced, uint64_t k) {
    if (paced->shown_serial == 0) {
        int64_t pts = 0;
        if (!pull(paced, paced->shown.get(), &pts)) return false;
        paced->shown_serial = 1;
        paced->shown_pts = pts;
        // The first stamp becomes time zero, so a clip whose stamps start late still begins at
        // frame 0.
        paced->first_pts = pts;
    }
    for (;;) {
        // A peeked picture that starts after frame k stays in `peek` for later frames; pulling
        // again would lose it.
        if (!paced->peek_valid) paced->peek_valid = pull(paced, paced->peek.get(), &paced->peek_pts);
        if (!paced->peek_valid || !starts_by(*paced, paced->peek_pts, k)) break;
        // Must come before shown_pts is overwritten. The swap then hands the old buffer to the
        // next peek without copying pixels.
        paced->last_interval = paced->peek_pts - paced->shown_pts;
        paced->shown.swap(paced->peek);
        paced->shown_pts = paced->peek_pts;
        paced->peek_valid = false;
        ++paced->shown_serial;
    }
    // A later picture is waiting, so frame k lies inside the clip. Otherwise the stream has ended
    // or failed, and a failure surfaces once the shown picture's time is over.
    if (paced->peek_valid) return true;
    // The last picture stays up for as long as the interval before it, or for one
    // frame when that is not known (a clip of one picture).
    const i128 start_ticks = i128(paced->shown_pts) - paced->first_pts;
    if (paced->last_interval <= 0) {
        return i128(k) * paced->rule.tick_den < start_ticks * paced->rule.tick_num * 30 + paced->rule.tick_den;
    }
    // With ticks of 1/1000 s and pictures at 0, 40 and 80, the end is 120: frame 3 passes (3000 <
    // 3600), frame 4 does not, so the movie has four frames.
    const i128 end_ticks = start_ticks + paced->last_interval;
    return i128(k) * paced->rule.tick_den < end_ticks * paced->rule.tick_num * 30;
}

}  // namespace

PacingChoice choose_pacing(const InputInfo& info, uint32_t in_rate_num, uint32_t in_rate_den, bool keep_frames) {
    PacingChoice choice;
    if (in_rate_num != 0 && in_rate_den != 0) {
        choice.rate_num = in_rate_num;
        choice.rate_den = in_rate_den;
    } else if (info.rate.known()) {
        choice.rate_num = info.rate.num;
        choice.rate_den = info.rate.den;
        choice.implausible = !input_rate_plausible(choice.rate_num, choice.rate_den);
    } else {
        choice.rate_assumed = true;
    }
    // Cross-multiplied, so that 60/2 counts as 30 as well.
    const bool at_30 = uint64_t(choice.rate_num) == uint64_t(choice.rate_den) * 30;
    // A rate given on the command line replaces the clip's own timing, so it switches the stamps
    // off.
    const bool by_stamps = info.kind == InputKind::lavf && info.rate.known() && in_rate_num == 0 &&
                           info.time_base.known() && !keep_frames;
    PacingRule& rule = choice.rule;
    if (keep_frames || (at_30 && !by_stamps)) {
        // At 30 a second the rule keeps its default 30/1, which maps frame k to picture k.
        rule.mode = at_30 ? PacingMode::constant_rate : PacingMode::keep;
        choice.frames = info.frame_count;
    } else {
        if (by_stamps) {
            rule.mode = PacingMode::timestamps;
            rule.tick_num = info.time_base.num;
            rule.tick_den = info.time_base.den;
        } else {
            rule.mode = PacingMode::constant_rate;
            rule.rate_num = choice.rate_num;
            rule.rate_den = choice.rate_den;
        }
        // In timestamps mode this count rests on the nominal rate; the stamps decide where
        // paced_read really ends.
        choice.frames = paced_frame_count(info.frame_count, choice.rate_num, choice.rate_den);
    }
    return choice;
}

bool paced_pictures_init(PacedPictures* paced, const PictureStream& stream, const PacingRule& rule, uint32_t width,
                         uint32_t height) {
    paced->stream = stream;
    paced->rule = rule;
    paced->picture_bytes = size_t(width) * height * 4;
    const size_t bytes = paced->picture_bytes == 0 ? 1 : paced->picture_bytes;
    paced->shown.reset(new (std::nothrow) uint8_t[bytes]);
    if (rule.mode == PacingMode::timestamps) paced->peek.reset(new (std::nothrow) uint8_t[bytes]);
    return paced->shown != nullptr && (rule.mode != PacingMode::timestamps || paced->peek != nullptr);
}

bool paced_read(void* context, uint32_t position, uint8_t* rgba, PictureError* error) {
    auto* paced = static_cast<PacedPictures*>(context);
    bool have = false;
    switch (paced->rule.mode) {
        case PacingMode::keep:
            have = advance_to_index(paced, position);
            break;
        case PacingMode::constant_rate:
            have = advance_to_index(paced, paced_source_frame(position, paced->rule.rate_num, paced->rule.rate_den));
            break;
        case PacingMode::timestamps:
            have = advance_to_time(paced, position);
            break;
    }
    if (!have) return paced->failed ? fail_with(error, paced->error) : end_of_clip(error);
    std::memcpy(rgba, paced->shown.get(), paced->picture_bytes);
    // Four slots are reused in turn, so a frame's serial is lost once the frame four later is
    // read.
    paced->frame_serial[position % 4] = paced->shown_serial;
    if (position + 1 > paced->frames_known) paced->frames_known = position + 1;
    return true;
}

bool paced_is_repeat(const void* context, uint32_t position) {
    const auto* paced = static_cast<const PacedPictures*>(context);
    // The frame and the one before it must both still be in the ring. With 10 frames read it holds
    // 6 to 9, so position 7 can be answered and 6 gives false.
    if (position == 0 || position >= paced->frames_known || position + 3 < paced->frames_known) return false;
    return paced->frame_serial[position % 4] == paced->frame_serial[(position - 1) % 4];
}

std::string format_rate(uint32_t num, uint32_t den) {
    if (den == 0) return "0";
    // Rounded to the nearest thousandth: 30000/1001 gives 29970, printed as "29.970" and trimmed
    // to "29.97".
    const uint64_t thousandths = (uint64_t(num) * 1000 + den / 2) / den;
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(thousandths / 1000),
                  static_cast<unsigned long long>(thousandths % 1000));
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    // The zeros stop at the point, so "30.000" becomes "30." and then "30", not "3".
    if (s.back() == '.') s.pop_back();
    return s;
}

StreamRead read_input_picture(void* context, uint8_t* rgba, int64_t* pts, PictureError* error) {
    auto* source = static_cast<InputPictures*>(context);
    InputError e;
    switch (input_read_picture(source->clip, rgba, source->bytes, pts, &e)) {
        case InputRead::picture:
            return StreamRead::picture;
        case InputRead::end:
            return StreamRead::end;
        case InputRead::error:
            break;
    }
    *error = PictureError{};
    // The picture number and message are kept for every kind of failure; the call name and code go
    // with reader_call alone.
    error->picture = e.picture;
    error->message = e.message;
    switch (e.kind) {
        case InputErrorKind::reader_call:
            error->failure = PictureFailure::source_error;
            error->operation = e.call;
            error->code = e.code;
            break;
        case InputErrorKind::no_decompressor:
            error->failure = PictureFailure::no_reader;
            break;
        case InputErrorKind::not_24_bit:
            error->failure = PictureFailure::not_24_bit;
            break;
        case InputErrorKind::compressed:
            error->failure = PictureFailure::compressed;
            break;
        case InputErrorKind::short_picture:
            error->failure = PictureFailure::short_data;
            break;
        default:
            error->failure = PictureFailure::input_error;
            break;
    }
    return StreamRead::failed;
}

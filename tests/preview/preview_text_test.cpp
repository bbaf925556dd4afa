/*
 * Checks the preview's text, progress strip, cancel key and hook table without opening a window.
 * The caption, strip and error line cases compare results with worked values, chosen around
 * truncation, 32-bit overflow and empty input. Strip tests paint a plain RGB buffer and read it
 * back row by row, while key tests build SDL events by hand. The hook tests look at the table
 * first and then call some of its entries with standard output captured.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "preview/preview.h"

namespace {

// The rate is the truncated bytes per frame times 240, and both scaled figures are truncated from
// that product. For 10024 bytes and 1 frame it is 2405760 bps, which gives 2405 when divided by
// 1000 and 2349 when divided by 1024.
TEST(Caption, FormatsFrameCountsAndRates) {
    const struct {
        uint32_t done, total, bytes;
        const char* caption;
    } cases[] = {
        // 10000 bytes of chunks after the 24-byte stream header.
        {1, 300, 10024, "cinequant: Frame 1 of 300   (2405 kbps 2349 kibps 2405760 bps)"},
        // The per-frame average truncates before it is scaled: 10024 / 3 = 3341.
        {3, 300, 10024, "cinequant: Frame 3 of 300   (801 kbps 783 kibps 801840 bps)"},
        // Fewer bytes than frames: an average of 0.
        {30, 30, 29, "cinequant: Frame 30 of 30   (0 kbps 0 kibps 0 bps)"},
        {2, 2, 2048, "cinequant: Frame 2 of 2   (245 kbps 240 kibps 245760 bps)"},
        // A rate past 2^32 bits per second keeps its value instead of wrapping.
        {1, 1, 4000000000u, "cinequant: Frame 1 of 1   (960000000 kbps 937500000 kibps 960000000000 bps)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_caption(c.done, c.total, c.bytes), c.caption) << c.done << " " << c.bytes;
    }
}

// Division comes before multiplication: 7 bytes over 2 frames average 3, so the rate is 720 and
// not 840. The last case needs a 64-bit product.
TEST(Caption, RateIsTheTruncatedAverageTimesTwoHundredForty) {
    const struct {
        uint32_t bytes, done;
        uint64_t rate;
    } cases[] = {
        {10024, 1, 2405760}, {10024, 2, 1202880}, {7, 2, 720}, {1, 2, 0}, {0, 5, 0},
        {0xFFFFFFFFu, 1, 0xFFFFFFFFull * 240},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_bit_rate(c.bytes, c.done), c.rate) << c.bytes << "/" << c.done;
}

// Counts the dark pixels at the start of each row and checks that every other
// pixel of the row is untouched.
struct StripRow {
    uint32_t dark = 0;
    bool rest_light = true;
};

// Rows are packed at three bytes per pixel with no padding. The width test comes first in the loop
// condition, so a fully dark row stops at its end instead of running into the next one. A dark
// pixel after the first light one clears rest_light, so gaps in the bar are caught.
StripRow read_row(const std::vector<uint8_t>& strip, uint32_t width, uint32_t row) {
    StripRow r;
    const uint8_t* p = strip.data() + size_t(row) * width * 3;
    while (r.dark < width && p[r.dark * 3] == kStripDone && p[r.dark * 3 + 1] == kStripDone &&
           p[r.dark * 3 + 2] == kStripDone) {
        ++r.dark;
    }
    for (uint32_t i = r.dark * 3; i < width * 3; ++i) r.rest_light = r.rest_light && p[i] == kStripToDo;
    return r;
}

TEST(ProgressStrip, DarkensTheDoneShareOfEveryRow) {
    const struct {
        uint32_t width, done, total, dark;
    } cases[] = {
        {320, 150, 300, 160}, {320, 300, 300, 320}, {320, 1, 300, 1},  {320, 0, 300, 0},
        {320, 299, 300, 318}, {16, 1, 3, 5},        {16, 2, 3, 10},    {16, 3, 3, 16},
        {160, 1, 1000, 0},    {160, 7, 1000, 1},
        // width * done overflows 32 bits here; the share must still come out right.
        {65520, 99999, 100000, 65519}, {65520, 100000, 100000, 65520},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_strip_filled(c.width, c.done, c.total), c.dark)
            << c.width << " " << c.done << "/" << c.total;
        // A fresh light strip for each case means that dark pixels can only come from the call
        // under test.
        std::vector<uint8_t> strip(size_t(c.width) * kStripHeight * 3, kStripToDo);
        fill_progress_strip(strip.data(), c.width, c.done, c.total);
        for (uint32_t row = 0; row < kStripHeight; ++row) {
            const StripRow r = read_row(strip, c.width, row);
            EXPECT_EQ(r.dark, c.dark) << "row " << row << " width " << c.width << " done " << c.done;
            EXPECT_TRUE(r.rest_light) << "row " << row << " width " << c.width << " done " << c.done;
        }
    }
}

// One buffer is kept across all calls, as opposed to the fresh strips above, so each call paints
// over the result of the last. With width 32 and 7 frames the dark widths run 4, 9, 13, 18, 22,
// 27, 32.
TEST(ProgressStrip, GrowsFrameByFrameWithoutTouchingTheRest) {
    const uint32_t width = 32, total = 7;
    std::vector<uint8_t> strip(size_t(width) * kStripHeight * 3, kStripToDo);
    uint32_t previous = 0;
    for (uint32_t done = 1; done <= total; ++done) {
        fill_progress_strip(strip.data(), width, done, total);
        for (uint32_t row = 0; row < kStripHeight; ++row) {
            const StripRow r = read_row(strip, width, row);
            EXPECT_EQ(r.dark, width * done / total) << "done " << done << " row " << row;
            EXPECT_GE(r.dark, previous);
            EXPECT_TRUE(r.rest_light) << "done " << done << " row " << row;
        }
        // Updated only after all rows are checked, so each row is compared with the width of the
        // preceding frame.
        previous = width * done / total;
    }
    EXPECT_EQ(previous, width);
}

// A total of zero would be a division by zero in the share formula; the expected result is an
// untouched strip.
TEST(ProgressStrip, NoFramesInAllLeavesTheStripLight) {
    std::vector<uint8_t> strip(size_t(48) * kStripHeight * 3, kStripToDo);
    fill_progress_strip(strip.data(), 48, 0, 0);
    EXPECT_EQ(strip, std::vector<uint8_t>(strip.size(), kStripToDo));
}

// The number is the code minus 0x80044000, taken as a signed 32-bit value: 0x8004406F gives 0x6F,
// or 111. Codes outside the range still print a number, as 0x80000000 lies 0x44000 below the base
// and gives -278528, while code 1 wraps round to a large positive one. The code itself is printed
// in lower-case hex without leading zeros.
TEST(AviErrorLine, AddsTheNumberWithinTheErrorRange) {
    const struct {
        const char* operation;
        uint32_t code;
        const char* line;
    } cases[] = {
        {"AVIFileOpen", 0x8004406F, "Error: AVIFileOpen failed.  Code 8004406f   AVI err 111\n"},
        {"AVIFileInfo", 0x80044066, "Error: AVIFileInfo failed.  Code 80044066   AVI err 102\n"},
        {"AVIStreamRead", 0x80044000, "Error: AVIStreamRead failed.  Code 80044000   AVI err 0\n"},
        // A release that leaves one reference reports the count as its code.
        {"AVIStreamRelease", 1, "Error: AVIStreamRelease failed.  Code 1   AVI err 2147205121\n"},
        {"AVIStreamInfo", 0x80000000, "Error: AVIStreamInfo failed.  Code 80000000   AVI err -278528\n"},
        {"AVIStreamGetFrame", 0xFFFFFFFF, "Error: AVIStreamGetFrame failed.  Code ffffffff   AVI err 2147205119\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_avi_error(c.operation, c.code), c.line);
}

SDL_Event key_event(Uint8 type, SDLKey sym, int mod) {
    SDL_Event event;
    // SDL_Event is a union, so clearing all of it leaves no stray bytes in fields the test does
    // not set.
    std::memset(&event, 0, sizeof event);
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    // Callers combine modifier flags with |, which yields an int, and C++ needs a cast to turn
    // that back into the enum.
    event.key.keysym.mod = static_cast<SDLMod>(mod);
    return event;
}

// Either shift bit is enough and further modifiers do not matter, but caps lock does not count as
// shift. Only the press cancels; the release of the same keys must not.
TEST(CancelKey, OnlyShiftQPressesCancel) {
    const struct {
        const char* name;
        SDL_Event event;
        bool cancels;
    } cases[] = {
        {"left shift + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_LSHIFT), true},
        {"right shift + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_RSHIFT), true},
        {"both shifts + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_SHIFT), true},
        {"shift + ctrl + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_LSHIFT | KMOD_LCTRL), true},
        {"shift + q with num lock", key_event(SDL_KEYDOWN, SDLK_q, KMOD_RSHIFT | KMOD_NUM), true},
        {"q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_NONE), false},
        {"caps lock + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_CAPS), false},
        {"ctrl + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_LCTRL), false},
        {"alt + q", key_event(SDL_KEYDOWN, SDLK_q, KMOD_RALT), false},
        {"shift + q released", key_event(SDL_KEYUP, SDLK_q, KMOD_LSHIFT), false},
        {"shift + w", key_event(SDL_KEYDOWN, SDLK_w, KMOD_LSHIFT), false},
        {"shift alone", key_event(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_cancel_event(c.event), c.cancels) << c.name;

    // Events of other types keep different data in the same union, so they must be turned down
    // whatever their bytes would mean as a key.
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    EXPECT_FALSE(is_cancel_event(quit)) << "close request";
    SDL_Event click;
    std::memset(&click, 0, sizeof click);
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    EXPECT_FALSE(is_cancel_event(click)) << "mouse button";
}

// The context must be the caller's own state object, because the hooks receive it back as their
// argument; the state therefore has to outlive the table. The pointer checks only show that an
// entry is filled in, not what it does.
TEST(Hooks, ChangeWhatThePreviewBuildChanges) {
    PreviewState state;
    const RunHooks hooks = preview_hooks(&state);
    const RunHooks console = console_hooks();
    EXPECT_EQ(hooks.context, &state);
    EXPECT_TRUE(hooks.accepts_threshold);
    EXPECT_FALSE(console.accepts_threshold);
    EXPECT_STREQ(hooks.before_encoder_init, "");
    EXPECT_STREQ(hooks.encode_failed_message, "\n\nFrame encode failed!! Are the image dimensions divisible by 16?");
    EXPECT_NE(hooks.print_avi_error, nullptr);
    EXPECT_NE(hooks.after_size_line, nullptr);
    EXPECT_NE(hooks.before_frames, nullptr);
    EXPECT_NE(hooks.after_decompressor_open, nullptr);
    EXPECT_NE(hooks.after_frame, nullptr);
    EXPECT_NE(hooks.after_decompressor_close, nullptr);
    EXPECT_NE(hooks.after_wav_create, nullptr);
}

// The calls run in the order of the expected text, since the captured output is compared as one
// string. The WAV path has to appear exactly as passed, including the dot in its directory name.
// The error hook takes no context, and its code 0x8004406B ends in 0x6B, hence 107.
TEST(Hooks, PrintTheirLines) {
    PreviewState state;
    const RunHooks hooks = preview_hooks(&state);
    testing::internal::CaptureStdout();
    hooks.after_size_line(hooks.context);
    hooks.after_decompressor_open(hooks.context);
    hooks.after_wav_create(hooks.context, "dir.v1/clip.wav");
    hooks.print_avi_error("AVIStreamReadFormat", 0x8004406B);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Press Shift-Q to cancel encode!\n"
              "Converting...\n"
              "Stripping WAV data to dir.v1/clip.wav\n"
              "Error: AVIStreamReadFormat failed.  Code 8004406b   AVI err 107\n");
}

}  // namespace

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/roq_encoder.h"
#include "preview/preview.h"

namespace {

// Byte order of an RgbaFrame pixel (red, green, blue, unread) and of a strip pixel
// (red, green, blue) read as little-endian words.
constexpr Uint32 kRedMask = 0x000000FF;
constexpr Uint32 kGreenMask = 0x0000FF00;
constexpr Uint32 kBlueMask = 0x00FF0000;

#ifndef _WIN32
// Ends the process as the signal's default action would.
void end_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
#endif

}  // namespace

bool preview_open(PreviewState* state, uint32_t width, uint32_t height) {
#ifdef _WIN32
    // SDL draws in a window of its own (windib) there. Ctrl+C comes to the console's
    // handlers (the run's removes its temporary files) unless a SIGINT handler takes
    // it first: SDL's, which turns it into a quit event the preview ignores, is taken
    // away once SDL has started.
    SDL_Init(SDL_INIT_VIDEO);
    state->width = width;
    state->height = height;
    state->screen = SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height + kStripHeight), 32,
                                     SDL_SWSURFACE);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#else
    // The preview is a window or nothing. Left to choose, SDL falls back to drawing
    // on the text terminal when no X display is reachable: it then writes escape
    // sequences into standard output, or ends the process when the terminal type
    // is unknown. Holding it to X11 makes a missing display a failed video mode.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // SDL turns SIGINT and SIGTERM into quit events, which the preview ignores like
    // a click on the window's close box; Ctrl+C in the console must still end the run.
    // SDL takes the signals only from the default handler, so a handler that ends the
    // process is in place while it starts, and the default comes back after. That
    // covers the video mode too: when SDL_Init fails (a busy X server may refuse a
    // connection once), SDL_SetVideoMode starts SDL again by itself.
    // The handlers in place before (the run's, which remove its temporary files)
    // come back after, and serve while SDL starts when there are any.
    struct sigaction old_int {};
    struct sigaction old_term {};
    sigaction(SIGINT, nullptr, &old_int);
    sigaction(SIGTERM, nullptr, &old_term);
    if (old_int.sa_handler == SIG_DFL) std::signal(SIGINT, end_by_signal);
    if (old_term.sa_handler == SIG_DFL) std::signal(SIGTERM, end_by_signal);
    SDL_Init(SDL_INIT_VIDEO);
    state->width = width;
    state->height = height;
    state->screen = SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height + kStripHeight), 32,
                                     SDL_SWSURFACE);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
#endif
    state->strip_pixels.reset(new (std::nothrow) uint8_t[size_t(width) * kStripHeight * 3]);
    if (state->screen == nullptr || state->strip_pixels == nullptr) return false;
    std::memset(state->strip_pixels.get(), kStripToDo, size_t(width) * kStripHeight * 3);
    return true;
}

bool preview_update(PreviewState* state, const RoqEncoder& encoder, uint32_t done, uint32_t total,
                    uint32_t stream_bytes) {
    const uint32_t width = state->width;
    const uint32_t height = state->height;
    fill_progress_strip(state->strip_pixels.get(), width, done, total);

    // encode_frame hands a new buffer to previous_reconstruction every frame, so the
    // surface made over it is only re-pointed, never refilled.
    uint8_t* reconstruction = encoder.previous_reconstruction.pixels;
    if (state->picture == nullptr) {
        state->picture = SDL_CreateRGBSurfaceFrom(reconstruction, static_cast<int>(width), static_cast<int>(height),
                                                  32, static_cast<int>(width * 4), kRedMask, kGreenMask, kBlueMask,
                                                  0);
    } else {
        state->picture->pixels = reconstruction;
    }
    if (state->strip == nullptr) {
        state->strip = SDL_CreateRGBSurfaceFrom(state->strip_pixels.get(), static_cast<int>(width),
                                                static_cast<int>(kStripHeight), 24, static_cast<int>(width * 3),
                                                kRedMask, kGreenMask, kBlueMask, 0);
    }

    SDL_Rect picture_source{0, 0, static_cast<Uint16>(width), static_cast<Uint16>(height)};
    SDL_Rect picture_target{0, 0, 0, 0};
    SDL_UpperBlit(state->picture, &picture_source, state->screen, &picture_target);
    SDL_Rect strip_source{0, 0, static_cast<Uint16>(width), static_cast<Uint16>(kStripHeight)};
    SDL_Rect strip_target{0, static_cast<Sint16>(height), 0, 0};
    SDL_UpperBlit(state->strip, &strip_source, state->screen, &strip_target);
    SDL_UpdateRect(state->screen, 0, 0, 0, 0);

    const std::string caption = format_caption(done, total, stream_bytes);
    SDL_WM_SetCaption(caption.c_str(), caption.c_str());

    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (is_cancel_event(event)) return true;
    }
    return false;
}

void preview_close(PreviewState* state) {
    std::printf("Killing SDL surfaces\n");
    SDL_FreeSurface(state->picture);
    SDL_FreeSurface(state->strip);
    state->picture = nullptr;
    state->strip = nullptr;
    std::printf("Surfaces killed.  Quitting subsystem.\n");
    std::fflush(stdout);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state->screen = nullptr;
    std::printf("Success.\n");
}

// The preview build's window: the picture the encoder reconstructed for the frame
// just coded, a 10-pixel progress strip under it, the frame number and running bit
// rate in the title, and Shift+Q to stop encoding after the current frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <SDL.h>

#include "encoder/run_driver.h"

struct RoqEncoder;

constexpr uint32_t kStripHeight = 10;   // rows of the progress strip
constexpr uint8_t kStripToDo = 192;     // light grey: frames still to come
constexpr uint8_t kStripDone = 64;      // dark grey: frames encoded

// ---- Pure parts, usable without a display -------------------------------------------

// Pixels of each strip row that are dark after `done` of `total` frames:
// width * done / total, truncating, never more than width. 0 when total is 0.
uint32_t progress_strip_filled(uint32_t width, uint32_t done, uint32_t total);

// Darkens the first progress_strip_filled(...) pixels of every row of a strip of
// width x kStripHeight pixels, 3 bytes each, rows of width * 3 bytes. The rest of
// each row keeps its bytes.
void fill_progress_strip(uint8_t* strip, uint32_t width, uint32_t done, uint32_t total);

// Average bit rate in bits per second after `done` frames at 30 frames per second
// whose chunks, stream header included, took `stream_bytes` bytes:
// (stream_bytes / done) * 8 * 30. 0 when done is 0.
uint64_t preview_bit_rate(uint32_t stream_bytes, uint32_t done);

// "cinequant: Frame D of T   (K kbps I kibps R bps)" with the rate R of
// preview_bit_rate, K = R / 1000 and I = R / 1024.
std::string format_caption(uint32_t done, uint32_t total, uint32_t stream_bytes);

// "Error: NAME failed.  Code HEX   AVI err N\n": N is the code's number within the
// AVIFile error range (code - 0x80044000 as a signed 32-bit number).
std::string format_avi_error(const char* operation, uint32_t code);

// True for a key press of Q with either Shift key held (Ctrl, Alt or Caps Lock
// alone do not count).
bool is_cancel_event(const SDL_Event& event);

// ---- The window ---------------------------------------------------------------------

struct PreviewState {
    uint32_t width = 0;   // picture size in pixels
    uint32_t height = 0;
    SDL_Surface* screen = nullptr;            // width x (height + kStripHeight), owned by SDL
    std::unique_ptr<uint8_t[]> strip_pixels;  // width x kStripHeight x 3 bytes
    // Made at the first update. The picture surface owns no pixels: it points at the
    // encoder's previous_reconstruction, re-pointed before every display.
    SDL_Surface* picture = nullptr;
    SDL_Surface* strip = nullptr;
};

// Opens the window. False without a usable video mode or strip memory; the run
// then ends with exit status -1 (255), printing nothing.
bool preview_open(PreviewState* state, uint32_t width, uint32_t height);

// Shows the encoder's previous_reconstruction with the strip for `done` of `total`
// frames, sets the caption and drains the event queue. Returns true when Shift+Q
// was pressed; events after it stay queued.
bool preview_update(PreviewState* state, const RoqEncoder& encoder, uint32_t done, uint32_t total,
                    uint32_t stream_bytes);

// Frees the two surfaces (not the pixels they point at) and closes the window.
void preview_close(PreviewState* state);

// The hooks that turn the shared run driver into cinequant-preview.
RunHooks preview_hooks(PreviewState* state);

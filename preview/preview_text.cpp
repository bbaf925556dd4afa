#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "preview/preview.h"

uint32_t progress_strip_filled(uint32_t width, uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    // 64-bit product: width * done passes 2^31 long before a clip gets unusual.
    const uint64_t filled = uint64_t(width) * done / total;
    return filled > width ? width : static_cast<uint32_t>(filled);
}

void fill_progress_strip(uint8_t* strip, uint32_t width, uint32_t done, uint32_t total) {
    const size_t row_bytes = size_t(width) * 3;
    const size_t dark_bytes = size_t(progress_strip_filled(width, done, total)) * 3;
    for (uint32_t row = 0; row < kStripHeight; ++row) {
        std::memset(strip + row * row_bytes, kStripDone, dark_bytes);
    }
}

uint64_t preview_bit_rate(uint32_t stream_bytes, uint32_t done) {
    if (done == 0) return 0;
    // Bytes per frame times 8 bits times 30 frames per second, kept in 64 bits so
    // that frames above 17.9 MB do not wrap to a small or negative rate.
    return uint64_t(stream_bytes / done) * 240;
}

std::string format_caption(uint32_t done, uint32_t total, uint32_t stream_bytes) {
    const uint64_t rate = preview_bit_rate(stream_bytes, done);
    char text[160];
    std::snprintf(text, sizeof text,
                  "cinequant: Frame %" PRIu32 " of %" PRIu32 "   (%" PRIu64 " kbps %" PRIu64 " kibps %" PRIu64
                  " bps)",
                  done, total, rate / 1000, rate / 1024, rate);
    return text;
}

std::string format_avi_error(const char* operation, uint32_t code) {
    // The AVIFile errors are 0x80044000 + n; adding 0x7FFBC000 modulo 2^32 gives n.
    const auto number = static_cast<int32_t>(code + 0x7FFBC000u);
    const int length = std::snprintf(nullptr, 0, "Error: %s failed.  Code %x   AVI err %i\n", operation, code,
                                     number);
    std::string text(size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "Error: %s failed.  Code %x   AVI err %i\n", operation, code, number);
    text.resize(size_t(length));
    return text;
}

bool is_cancel_event(const SDL_Event& event) {
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_q && (event.key.keysym.mod & KMOD_SHIFT) != 0;
}

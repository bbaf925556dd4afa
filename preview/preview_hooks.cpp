/*
 * Connects the preview window to the shared run driver through a set of callbacks. preview_hooks
 * stores the caller's PreviewState as the context, and the callbacks that open, update and close
 * the window cast it back, so that state must outlive the run.
 */
#include <cstdio>

#include "preview/preview.h"

namespace {

PreviewState* state_of(void* context) { return static_cast<PreviewState*>(context); }

void print_avi_error(const char* operation, uint32_t code) {
    std::fputs(format_avi_error(operation, code).c_str(), stdout);
}

void after_size_line(void*) { std::printf("Press Shift-Q to cancel encode!\n"); }

int before_frames(void* context, uint32_t width, uint32_t height) {
    // Text still in the buffer would be lost if a signal ended the process while the window opens.
    std::fflush(stdout);
    return preview_open(state_of(context), width, height) ? 0 : 255;
}

void after_decompressor_open(void*) { std::printf("Converting...\n"); }

bool after_frame(void* context, const RoqEncoder& encoder, uint32_t done, uint32_t total, uint32_t stream_bytes) {
    return preview_update(state_of(context), encoder, done, total, stream_bytes);
}

void after_decompressor_close(void* context) {
    // Runs before the print because preview_close writes progress lines of its own, which belong
    // ahead of the compressor line.
    preview_close(state_of(context));
    std::printf("Shutting down compressor\n\n");
}

void after_wav_create(void*, const std::string& wav_path) {
    std::printf("Stripping WAV data to %s\n", wav_path.c_str());
}

}  // namespace

RunHooks preview_hooks(PreviewState* state) {
    RunHooks hooks;
    hooks.context = state;
    hooks.accepts_threshold = true;
    hooks.before_encoder_init = "";
    hooks.encode_failed_message = "\n\nFrame encode failed!! Are the image dimensions divisible by 16?";
    hooks.print_avi_error = print_avi_error;
    hooks.after_size_line = after_size_line;
    hooks.before_frames = before_frames;
    hooks.after_decompressor_open = after_decompressor_open;
    hooks.after_frame = after_frame;
    hooks.after_decompressor_close = after_decompressor_close;
    hooks.after_wav_create = after_wav_create;
    return hooks;
}

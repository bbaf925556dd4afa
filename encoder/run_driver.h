// The run driver shared by cinequant and cinequant-preview: options, output files,
// codebook cache, AVI input, the frame loop and the sound stage. The two programs
// differ only through the hooks below.
#pragma once

#include <cstdint>
#include <string>

struct RoqEncoder;

struct RunHooks {
    void* context = nullptr;
    bool accepts_threshold = false;
    // Printed before encoder_init ("Initializing encoder\n" for the console build).
    const char* before_encoder_init = "Initializing encoder\n";
    // Printed when encode_frame fails.
    const char* encode_failed_message = "\n\nFrame encode failed!!";
    // Formats the error line of a failed AVI operation.
    void (*print_avi_error)(const char* operation, uint32_t code) = nullptr;
    // Right after the "Video size" line.
    void (*after_size_line)(void* context) = nullptr;
    // After the stream header has been written, before the frame decompressor opens.
    // A non-zero result ends the run at once with that exit status.
    int (*before_frames)(void* context, uint32_t width, uint32_t height) = nullptr;
    // Right after the frame decompressor was asked for (whether or not it opened).
    void (*after_decompressor_open)(void* context) = nullptr;
    // After every encoded frame; returns true to stop encoding after this frame.
    bool (*after_frame)(void* context, const RoqEncoder& encoder, uint32_t done, uint32_t total,
                        uint32_t stream_bytes) = nullptr;
    // After the frame decompressor has been closed, before encoder_release.
    void (*after_decompressor_close)(void* context) = nullptr;
    // In the sound stage, after the attempt to create the WAV file.
    void (*after_wav_create)(void* context, const std::string& wav_path) = nullptr;
};

// The console build's hooks: progress ruler and marks.
RunHooks console_hooks();

// Runs the whole program; returns the process's exit status.
int run_encoder_program(int argc, char** argv, const RunHooks& hooks);

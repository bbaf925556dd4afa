// Argument handling of soundweave: [-adpcm] <audio file> <video file> <output video file>.
#pragma once

#include <optional>

#include "sound/multiplex.h"

struct SoundweaveArguments {
    const char* sound_path = nullptr;
    const char* video_path = nullptr;
    const char* output_path = nullptr;
    MuxMode mode = 0;
};

// argv[1..argc-1]: exactly three paths (mode 0), or "-adpcm" (compared whole and
// case-sensitive) followed by three paths (MUX_KEEP_CHANNELS | MUX_ADPCM). Anything
// else gives nothing. The paths point into argv.
std::optional<SoundweaveArguments> parse_soundweave_arguments(int argc, const char* const* argv);

// Argument handling of soundweave: [-adpcm] <audio file> <video file> <output video file>.
#pragma once

#include <optional>

#include "platform/cli/cli.h"
#include "sound/multiplex.h"

struct SoundweaveArguments {
    const char* sound_path = nullptr;
    const char* video_path = nullptr;
    const char* output_path = nullptr;
    MuxMode mode = 0;
};

// The option table: its one option, "-adpcm".
const cli::Program<SoundweaveArguments>& soundweave_program();

// argv[1..argc-1]: exactly three paths (mode 0), or an option of the table (compared
// whole and case-sensitive) followed by three paths. Anything else gives nothing.
// The paths point into argv.
std::optional<SoundweaveArguments> parse_soundweave_arguments(int argc, const char* const* argv);

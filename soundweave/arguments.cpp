#include "soundweave/arguments.h"

#include <cstring>

std::optional<SoundweaveArguments> parse_soundweave_arguments(int argc, const char* const* argv) {
    SoundweaveArguments parsed;
    if (argc == 4) {
        parsed.sound_path = argv[1];
        parsed.video_path = argv[2];
        parsed.output_path = argv[3];
        return parsed;
    }
    if (argc == 5 && std::strcmp(argv[1], "-adpcm") == 0) {
        parsed.sound_path = argv[2];
        parsed.video_path = argv[3];
        parsed.output_path = argv[4];
        parsed.mode = MUX_KEEP_CHANNELS | MUX_ADPCM;
        return parsed;
    }
    return std::nullopt;
}

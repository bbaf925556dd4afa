// soundweave: weaves a sound file into an existing RoQ video.
// Exit status: 0 after a successful run, 1 for bad arguments or a failed run.
#include <cstdio>

#include "sound/multiplex.h"
#include "soundweave/arguments.h"

int main(int argc, char** argv) {
    std::printf("soundweave - Multiplexes audio with an RoQ video\n");
    std::printf("  Sound files are read with libsndfile and resampled with libsamplerate\n");
    std::printf("Usage: soundweave [-adpcm] <audio file> <video file> <output video file>\n");
    int result = 1;
    if (const auto args = parse_soundweave_arguments(argc, argv)) {
        result = multiplex_sound(args->sound_path, args->video_path, args->output_path, args->mode);
    }
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

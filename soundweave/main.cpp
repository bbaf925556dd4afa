// soundweave: weaves a sound file into an existing RoQ video.
// Exit status: 0 after a successful run, 1 for bad arguments or a failed run.
#include <cstdio>
#include <cstring>

#include "sound/multiplex.h"

int main(int argc, char** argv) {
    std::printf("soundweave - Multiplexes audio with an RoQ video\n");
    std::printf("  Sound files are read with libsndfile and resampled with libsamplerate\n");
    std::printf("Usage: soundweave [-adpcm] <audio file> <video file> <output video file>\n");
    int result = 1;
    if (argc == 4) {
        result = multiplex_sound(argv[1], argv[2], argv[3], 0);
    } else if (argc == 5 && std::strcmp(argv[1], "-adpcm") == 0) {
        result = multiplex_sound(argv[2], argv[3], argv[4], MUX_KEEP_CHANNELS | MUX_ADPCM);
    }
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

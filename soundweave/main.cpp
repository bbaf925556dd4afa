// soundweave: weaves a sound file into an existing RoQ video.
// Exit status: 0 after a successful run, 1 for bad arguments or a failed run.
#include <cstdio>
#include <string>

#include "sound/multiplex.h"
#include "soundweave/arguments.h"

int main(int argc, char** argv) {
    const cli::ProgramText text = cli::describe(soundweave_program());
    // Only a lone --help, --version (and the build's --man, --markdown) are requests:
    // every other command line is soundweave's own.
    SoundweaveArguments unused;
    if (argc == 2 && cli::answer_request(cli::parse(soundweave_program(), {argv[1]}, &unused).request, text)) return 0;
    std::fputs(cli::usage_text(text).c_str(), stdout);
    int result = 1;
    if (const auto args = parse_soundweave_arguments(argc, argv)) {
        result = multiplex_sound(args->sound_path, args->video_path, args->output_path, args->mode);
    }
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

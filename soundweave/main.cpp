// soundweave: weaves a sound file into an existing RoQ video.
// Exit status: 0 after a successful run, 1 for bad arguments or a failed run.
#include <cstdio>
#include <string>

#include "sound/multiplex.h"
#include "soundweave/arguments.h"

int main(int argc, char** argv) {
    const std::string only = argc == 2 ? argv[1] : "";
    const cli::ProgramText text = cli::describe(soundweave_program());
    if (only == "--help" || only == "-h") {
        std::fputs(cli::help_text(text).c_str(), stdout);
        return 0;
    }
    if (only == "--version" || only == "--man") {
        std::fputs((only == "--man" ? cli::man_page(text) : cli::version_text("soundweave")).c_str(), stdout);
        return 0;
    }
    std::fputs(cli::usage_text(text).c_str(), stdout);
    int result = 1;
    if (const auto args = parse_soundweave_arguments(argc, argv)) {
        result = multiplex_sound(args->sound_path, args->video_path, args->output_path, args->mode);
    }
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

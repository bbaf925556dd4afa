/*
 * Describes soundweave's command line as one option table and parses argv against it. The table is
 * built on first use and shared by the parser and the help texts main prints, so an option added
 * there reaches both. The parser goes by word count: four words with the program name, or five
 * with an option first.
 */
#include "soundweave/arguments.h"

namespace {

cli::Program<SoundweaveArguments> make_program() {
    cli::Program<SoundweaveArguments> p;
    p.name = "soundweave";
    p.summary = "weaves a sound file into a RoQ video";
    p.synopsis = {"[-adpcm] SOUND VIDEO.RoQ OUTPUT.RoQ"};
    p.usage_head =
        "soundweave - Multiplexes audio with an RoQ video\n"
        "  Sound files are read with libsndfile and resampled with libsamplerate\n"
        "Usage: soundweave [-adpcm] <audio file> <video file> <output video file>\n";
    p.options = {
        {{"-adpcm"}, nullptr, cli::Group::sound,
         "Codes the sound as ADPCM and keeps the sound file's channels (given first)", "",
         [](SoundweaveArguments& a, const std::string&) {
             // Assigns the mode as a whole, replacing the default 0.
             a.mode = MUX_KEEP_CHANNELS | MUX_ADPCM;
             return true;
         },
         nullptr, nullptr, false},
    };
    p.examples = {
        "soundweave music.wav intro_video.RoQ intro.RoQ        # DPCM sound, 22050 Hz",
        "soundweave -adpcm voice.flac scene.RoQ scene_voiced.RoQ   # ADPCM sound, the file's own channels",
        "soundweave new.wav old.RoQ redone.RoQ                 # replaces the sound a movie had",
    };
    p.man_notes = {
        "soundweave reads a sound file (any kind libsndfile reads, resampled to 22050 Hz when needed) and a RoQ "
        "video, and writes a RoQ movie with the sound woven between the pictures. The output is written under a "
        "temporary name and takes its final name only once complete; it may not be one of the inputs.",
    };
    return p;
}

}  // namespace

const cli::Program<SoundweaveArguments>& soundweave_program() {
    // Built once, on the first call; callers may keep the reference for the rest of the run.
    static const cli::Program<SoundweaveArguments> program = make_program();
    return program;
}

std::optional<SoundweaveArguments> parse_soundweave_arguments(int argc, const char* const* argv) {
    SoundweaveArguments parsed;
    int first = 1;
    if (argc == 5) {
        const cli::Option<SoundweaveArguments>* option = cli::find_option(soundweave_program(), argv[1]);
        // An option that takes a value is refused, because five words leave no place for one.
        if (option == nullptr || option->value != nullptr || !option->apply(parsed, "")) return std::nullopt;
        first = 2;
    } else if (argc != 4) {
        return std::nullopt;
    }
    // first is 1 without an option and 2 with one, so the last path is argv[3] or argv[4], the
    // final word either way.
    parsed.sound_path = argv[first];
    parsed.video_path = argv[first + 1];
    parsed.output_path = argv[first + 2];
    return parsed;
}

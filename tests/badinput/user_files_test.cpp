// Nothing a user gives is lost: no file a program writes may be one of the files it
// reads, also through a symbolic link or "..". Each program refuses such a run
// before it reads anything, with status 1 and a line naming both files, and leaves
// every file as it was. One table per program; every row lists the run, its status,
// the start of the message and the files before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/badinput/badinput_support.h"

using namespace badinput;

namespace {

// The user's files: a clip with sound, a WAV file, a movie made from the clip, a
// copy of the movie under a name that "-dump sub" would write, and links to the
// clip (one named as a rate file is).
struct UserFiles {
    Bytes clip;
    Bytes wav;
    Bytes movie;
};

const UserFiles& user_files() {
    static const UserFiles files = [] {
        UserFiles f;
        Scratch s;
        if (!make_clip(s.path("clip.avi"), {"--width", "16", "--height", "16", "--frames", "2", "--rate", "22050",
                                            "--channels", "1", "--bits", "16"}) ||
            !make_wav(s.path("clip.wav"), 22050, 1, 3000)) {
            return f;
        }
        const ProgramRun run = run_program(cinequant_path(), {"-o", "movie.RoQ", "clip.avi"}, s.dir());
        if (!run.exited || run.status != 0) return f;
        f.clip = read_file(s.path("clip.avi"));
        f.wav = read_file(s.path("clip.wav"));
        f.movie = read_file(s.path("movie.RoQ"));
        return f;
    }();
    return files;
}

bool lay_out(const Scratch& s) {
    const UserFiles& f = user_files();
    if (f.clip.empty() || f.wav.empty() || f.movie.empty()) return false;
    return write_file(s.path("clip.avi"), f.clip) && write_file(s.path("clip.wav"), f.wav) &&
           write_file(s.path("movie.RoQ"), f.movie) && mkdir(s.path("sub").c_str(), 0755) == 0 &&
           write_file(s.path("sub/00000.png"), f.movie) && symlink("clip.avi", s.path("link.RoQ").c_str()) == 0 &&
           symlink("clip.wav", s.path("link.wav").c_str()) == 0 &&
           symlink("clip.avi", s.path("take.cbr").c_str()) == 0;
}

// Every entry of the folder and of "sub", with its bytes (a link: its target).
std::map<std::string, std::string> snapshot(const Scratch& s) {
    std::map<std::string, std::string> files;
    for (const std::string& folder : {std::string(), std::string("sub/")}) {
        for (const std::string& name : list_dir(s.path(folder))) {
            const std::string path = s.path(folder + name);
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                char target[256] = {};
                const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
                files[folder + name] = "-> " + std::string(target, n > 0 ? size_t(n) : 0);
            } else if (S_ISREG(st.st_mode)) {
                const Bytes bytes = read_file(path);
                files[folder + name] = std::string(bytes.begin(), bytes.end());
            } else {
                files[folder + name] = "(folder)";
            }
        }
    }
    return files;
}

struct Refusal {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    std::string message;  // the line the run prints (its start)
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class OutputIsAnInput : public ::testing::TestWithParam<Refusal> {};

TEST_P(OutputIsAnInput, RefusedBeforeAnythingIsReadAndEveryFileKept) {
    const Refusal& r = GetParam();
    Scratch s;
    ASSERT_TRUE(lay_out(s));
    const std::map<std::string, std::string> before = snapshot(s);
    const ProgramRun run = run_program(r.program, r.args, s.dir());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1) << run.out;
    const bool line_found = run.out.rfind(r.message, 0) == 0 || run.out.find("\n" + r.message) != std::string::npos;
    EXPECT_TRUE(line_found) << run.out;
    EXPECT_EQ(run.err, "");
    // Nothing was read, so nothing about the inputs was printed after the refusal.
    EXPECT_EQ(run.out.find("Encoding"), std::string::npos) << run.out;
    EXPECT_EQ(snapshot(s), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cinequant, OutputIsAnInput,
    ::testing::Values(
        Refusal{"MovieIsTheClip", cinequant_path(), {"-o", "clip.avi", "clip.avi"},
                "The movie clip.avi would replace the clip clip.avi: give another -o PATH\n"},
        Refusal{"MovieIsTheClipThroughDotDot", cinequant_path(), {"-o", "sub/../clip.avi", "clip.avi"},
                "The movie sub/../clip.avi would replace the clip clip.avi: give another -o PATH\n"},
        Refusal{"MovieIsALinkToTheClip", cinequant_path(), {"-o", "link.RoQ", "clip.avi"},
                "The movie link.RoQ would replace the clip clip.avi: give another -o PATH\n"},
        Refusal{"MovieIsTheSoundFile", cinequant_path(), {"-sound", "clip.wav", "-o", "link.wav", "clip.avi"},
                "The movie link.wav would replace the sound file clip.wav: give another -o PATH\n"},
        Refusal{"WavIsTheSoundFile", cinequant_path(), {"-sound", "clip.wav", "-o", "clip.RoQ", "clip.avi"},
                "The WAV file clip.wav would replace the sound file clip.wav: give another -o PATH\n"},
        // A sized run keeps its measurements beside the cache: take.cbc's are take.cbr.
        Refusal{"RateFileIsTheClip", cinequant_path(), {"-filesize", "1M", "take.cbr"},
                "The rate file take.cbr would replace the clip take.cbr: give another -o PATH\n"},
        Refusal{"RateFileIsALinkToTheClipThroughDotDot", cinequant_path(),
                {"-kbps", "800", "-cache", "sub/../take.cbc", "clip.avi"},
                "The rate file sub/../take.cbr would replace the clip clip.avi: give another -o PATH\n"}),
    [](const auto& p) { return std::string(p.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Roqinfo, OutputIsAnInput,
    ::testing::Values(
        Refusal{"SoundIsTheMovie", roqinfo_path(), {"-sound", "movie.RoQ", "movie.RoQ"},
                "-sound movie.RoQ would replace the movie movie.RoQ: give another file\n"},
        Refusal{"SoundIsTheMovieThroughDotDot", roqinfo_path(), {"-sound", "sub/../movie.RoQ", "movie.RoQ"},
                "-sound sub/../movie.RoQ would replace the movie movie.RoQ: give another file\n"},
        Refusal{"SoundIsTheComparedClip", roqinfo_path(), {"-sound", "link.RoQ", "-compare", "clip.avi", "movie.RoQ"},
                "-sound link.RoQ would replace the clip clip.avi: give another file\n"},
        Refusal{"DumpWritesTheMovie", roqinfo_path(), {"-dump", "sub/../sub", "sub/00000.png"},
                "-dump sub/../sub would replace the movie sub/00000.png: give another folder\n"}),
    [](const auto& p) { return std::string(p.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Soundweave, OutputIsAnInput,
    ::testing::Values(Refusal{"OutputIsTheVideo", soundweave_path(), {"clip.wav", "movie.RoQ", "sub/../movie.RoQ"},
                              "Output file sub/../movie.RoQ is the video file: choose another name for the output\n"},
                      Refusal{"OutputIsALinkToTheSound", soundweave_path(), {"clip.wav", "movie.RoQ", "link.wav"},
                              "Output file link.wav is the sound file: choose another name for the output\n"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

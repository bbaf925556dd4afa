// A clip is read as the file it names. Under strace, every row runs cinequant on
// one odd input and records which files the run opened and whether it made a
// socket: a playlist or list of files that names another media file on the machine
// is refused with a message that says so and never opens that file; a file whose
// name looks like an address ("tcp:...", "data:...", "http://...") is opened as
// the local file it is, or refused as missing; no run makes a socket.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

// A 2-second mp4 of 32x32 pictures at 30 frames a second, made once.
const Bytes& media_clip() {
    static const Bytes clip = [] {
        TempDir dir;
        const std::string path = dir.path("m.mp4");
        if (!ffmpeg("-f lavfi -i testsrc=size=32x32:rate=30:duration=2 -pix_fmt yuv420p -c:v mpeg4 " + path)) {
            return Bytes();
        }
        return read_file(path);
    }();
    return clip;
}

bool strace_works() {
    static const bool works = testsupport::run_shell("/usr/bin/strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return works;
}

struct Traced {
    RunResult run;
    std::set<std::string> opened;  // paths given to open and openat
    bool socket = false;           // a socket was made or connected
};

// Runs cinequant under strace in `dir`.
Traced traced_run(const std::string& dir, const std::vector<std::string>& args) {
    const std::string trace = dir + "/trace.txt";
    testsupport::ProgramCall call;
    call.argv = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,socket,connect", "-o", trace,
                 testsupport::cinequant_path()};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.dir = dir;
    call.alarm_seconds = 60;
    // LeakSanitizer cannot run under ptrace: in the sanitizer build it would end a
    // traced run that succeeded with status 1. (No effect in other builds.)
    call.env["ASAN_OPTIONS"] = "detect_leaks=0";
    Traced t;
    t.run = testsupport::run_program(call);
    std::istringstream lines(testsupport::read_text(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("socket(") != std::string::npos || line.find("connect(") != std::string::npos) t.socket = true;
        const size_t quote = line.find('"');
        if (line.find("open") == std::string::npos || quote == std::string::npos) continue;
        const size_t end = line.find('"', quote + 1);
        if (end != std::string::npos) t.opened.insert(line.substr(quote + 1, end - quote - 1));
    }
    return t;
}

struct OddInput {
    const char* label;
    std::string name;     // the clip's name on the command line, under pub/
    std::string content;  // text; "@clip" stands for the media clip's bytes, "@none" for no file
    int status;
    std::string message;  // a line the run prints (its start), empty: none looked for
};

void PrintTo(const OddInput& c, std::ostream* os) { *os << c.label; }

class ReadAsFiles : public ::testing::TestWithParam<OddInput> {};

TEST_P(ReadAsFiles, OpensOnlyWhatItIsGivenAndNoSocket) {
    const OddInput& c = GetParam();
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_FALSE(media_clip().empty());
    TempDir dir;
    // The media file the lists name lies outside pub/, at an absolute path.
    const std::string secret = dir.path("secret.mp4");
    ASSERT_TRUE(write_file(secret, media_clip()));
    ASSERT_TRUE(testsupport::run_shell("mkdir -p '" + dir.path("pub/http:/127.0.0.1:9") + "'") == 0);
    const std::string path = dir.path("pub/" + c.name);
    std::string content = c.content;
    for (size_t at; (at = content.find("@secret")) != std::string::npos;) content.replace(at, 7, secret);
    if (content == "@clip") {
        ASSERT_TRUE(write_file(path, media_clip()));
    } else if (content != "@none") {
        ASSERT_TRUE(testsupport::write_text(path, content));
    }

    const Traced t = traced_run(dir.path("pub"), {"-o", "../out.RoQ", c.name});
    ASSERT_TRUE(t.run.exited) << t.run.err;
    EXPECT_EQ(t.run.status, c.status) << t.run.out;
    if (!c.message.empty()) {
        EXPECT_NE(t.run.out.find("\n" + c.message), std::string::npos) << t.run.out;
    }
    EXPECT_FALSE(t.socket);
    EXPECT_EQ(t.opened.count(secret), 0u) << "the run opened the file a list names";
    if (content != "@none") {
        EXPECT_EQ(t.opened.count(c.name), 1u) << "the run did not open the file it was given";
    }
    EXPECT_EQ(file_exists(dir.path("out.RoQ")), c.status == 0);
}

const std::string kHlsRefused = ": it is a playlist (hls), which points at other files or addresses; cinequant "
                                "reads only the file it is given\n";

INSTANTIATE_TEST_SUITE_P(
    Cinequant, ReadAsFiles,
    ::testing::Values(
        OddInput{"HlsPlaylistNamingAnotherFile", "clip.mp4",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n@secret\n#EXT-X-ENDLIST\n", 1,
                 "clip.mp4" + kHlsRefused},
        OddInput{"HlsPlaylistNamingItselfWithoutEnd", "loop.m3u8",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nloop.m3u8\n", 1, "loop.m3u8" + kHlsRefused},
        OddInput{"ConcatListNamingAnotherFile", "list.txt", "ffconcat version 1.0\nfile '@secret'\n", 1,
                 "list.txt: it is a list of files (concat), which points at other files or addresses; cinequant "
                 "reads only the file it is given\n"},
        OddInput{"FileNamedLikeATcpAddress", "tcp:127.0.0.1:9", "@clip", 0, ""},
        OddInput{"FileNamedLikeADataUri", "data:,hello", "@clip", 0, ""},
        OddInput{"TextNamedLikeADataUri", "data:,text", "hello", 1, ""},
        OddInput{"MissingFileNamedLikeAnHttpAddress", "http://127.0.0.1:9/x.mp4", "@none", 1,
                 "http://127.0.0.1:9/x.mp4: No such file or directory\n"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

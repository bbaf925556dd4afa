// cinequant in scripts and terminals: batches of clips, the progress line on a
// terminal, ending at once unless -wait is given.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

namespace {

using namespace e2e;
using testsupport::cinequant_path;
using testsupport::kFinishedLine;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Overlapping matches count too, since the search resumes one character past the last hit: "**" is
// found twice in "***".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Puts the broken clip between two good ones, so the last movie shows that a failure does not end
// the batch, while the exit status still reports it.
TEST(Batch, ThreeClipsOneBadGiveTwoMoviesOneErrorLineAndStatusOne) {
    TempDir dir;
    AviLayout layout;
    layout.frames = 3;
    ASSERT_TRUE(write_file(dir.path("a.avi"), make_avi(layout)));
    ASSERT_TRUE(write_file(dir.path("bad.avi"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p'}));
    // The third clip differs from the first in picture width, so the coder has to be set up afresh
    // after the failed clip.
    layout.width = 48;
    ASSERT_TRUE(write_file(dir.path("c.avi"), make_avi(layout)));
    const RunResult batch = run_cinequant(dir.dir(), {"-nevercache", "a.avi", "bad.avi", "c.avi", "-keyrate", "2"});
    EXPECT_EQ(batch.status, 1) << batch.out;
    EXPECT_TRUE(file_exists(dir.path("a.RoQ")));
    EXPECT_TRUE(file_exists(dir.path("c.RoQ")));
    EXPECT_FALSE(file_exists(dir.path("bad.RoQ")));
    EXPECT_EQ(count_of(batch.out, ", failed\n"), 1u) << batch.out;
    EXPECT_TRUE(contains(batch.out, "3 clips, 1 failed:\n")) << batch.out;
    // The size expected in the summary is taken from the movie on disk, so the printed figure is
    // checked without fixing a byte count here.
    EXPECT_TRUE(contains(batch.out, "  a.avi: 3 frames, " + std::to_string(file_size(dir.path("a.RoQ"))) + " bytes, "))
        << batch.out;
    EXPECT_TRUE(contains(batch.out, "  bad.avi: 0 frames, 0 bytes, ")) << batch.out;
    EXPECT_TRUE(contains(batch.out, "  c.avi: 3 frames, ")) << batch.out;

    // Each clip is coded as if run alone, with the options given after the names too.
    TempDir alone;
    // The same clip bytes are used, and here the options stand before the name, so equal movies
    // show that neither the batch nor the option order changes the coding.
    ASSERT_TRUE(write_file(alone.path("c.avi"), read_file(dir.path("c.avi"))));
    const RunResult single = run_cinequant(alone.dir(), {"-nevercache", "-keyrate", "2", "c.avi"});
    ASSERT_EQ(single.status, 0) << single.out;
    EXPECT_EQ(read_file(alone.path("c.RoQ")), read_file(dir.path("c.RoQ")));
    EXPECT_FALSE(contains(single.out, "clips,")) << "a single clip prints no batch lines";
}

TEST(Batch, OutputNameIsRefusedWithSeveralClips) {
    TempDir dir;
    AviLayout layout;
    ASSERT_TRUE(write_file(dir.path("a.avi"), make_avi(layout)));
    ASSERT_TRUE(write_file(dir.path("b.avi"), make_avi(layout)));
    const RunResult run = run_cinequant(dir.dir(), {"a.avi", "b.avi", "-o", "out.RoQ"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "-o names one movie")) << run.out;
    // The folder must list just the two inputs: the refusal has to come before a movie or cache is
    // created.
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"a.avi", "b.avi"}));
}

// A run of cinequant on a pseudo-terminal: everything it printed, and whether it
// ended within the time. `answer` is typed once `prompt` has been seen.
struct TerminalRun {
    std::string out;
    bool ended = false;
    int status = -1;
};

// Starts the program as the child of a new terminal, gathers its output until it closes the
// terminal or the deadline passes, then gives it about two seconds to exit. A failed fork returns
// the defaults, with `ended` false and status -1.
TerminalRun run_on_terminal(const std::string& dir, const std::vector<std::string>& args, const std::string& prompt,
                            const std::string& answer, int seconds = 60) {
    TerminalRun result;
    int master = -1;
    // The child's standard input, output and error all become the terminal, which is what lets the
    // program see itself as interactive.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed a second time.
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<std::string> all = {cinequant_path()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers refer into the strings of `all`, so that vector must be complete before
        // this loop and stay unchanged until execv.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The 200 ms limit brings the loop back to the deadline check even when the program prints
        // nothing.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the child has closed the terminal
            result.out.append(buffer, size_t(n));
        }
        // The search covers all output so far, because a prompt may arrive split over two reads.
        if (!answered && !prompt.empty() && contains(result.out, prompt)) {
            answered = write(master, answer.data(), answer.size()) == ssize_t(answer.size());
        }
    }
    int status = 0;
    // The terminal can close shortly before the process can be reaped, so its exit is polled for:
    // 20 tries of 100 ms each.
    for (int tries = 0; tries < 20 && !result.ended; ++tries) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result.ended = true;
            // Death by a signal counts as ended but keeps status -1, which no normal exit gives.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            usleep(100000);
        }
    }
    // A run still going is killed and then reaped with a blocking wait, so no process outlives the
    // test.
    if (!result.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The terminal stays open until here because closing it hangs up on the child, which could end
    // a waiting run and make it look as if it had finished by itself.
    close(master);
    return result;
}

TEST(Terminal, ProgressLineShowsFramesRateAndTimeLeftAndTheRunEndsAtOnce) {
    TempDir dir;
    AviLayout layout;
    layout.frames = 30;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    // With an empty prompt nothing is typed, so a run that waited for Enter would reach the
    // deadline and come back with `ended` false.
    const TerminalRun run = run_on_terminal(dir.dir(), {"-nevercache", "clip.avi"}, "", "");
    ASSERT_TRUE(run.ended) << "the run waited for Enter on a terminal:\n" << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "\rframe 30 of 30, ")) << run.out;
    EXPECT_TRUE(contains(run.out, " frames/s, 0:00 left")) << run.out;
    EXPECT_FALSE(contains(run.out, "25%")) << "no ruler on a terminal";
    EXPECT_FALSE(contains(run.out, "**")) << "no marks on a terminal";
    EXPECT_TRUE(contains(run.out, kFinishedLine)) << run.out;

    // Through a pipe the ruler and its 76 marks stay as they were.
    const RunResult piped = run_cinequant(dir.dir(), {"-nevercache", "-forceregen", "clip.avi"});
    ASSERT_EQ(piped.status, 0);
    // rfind from position 0 can match only at the start, so this requires the output to begin with
    // the opening, the full ruler marks and the closing text.
    EXPECT_EQ(piped.out.rfind(console_opening("clip.avi", 32, 32) + std::string(76, '*') + kVideoDone, 0), 0u)
        << piped.out;
    EXPECT_FALSE(contains(piped.out, "frames/s"));
}

TEST(Terminal, WaitOptionWaitsForEnter) {
    TempDir dir;
    AviLayout layout;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    // Unanswered, the run is still waiting at the deadline.
    const TerminalRun waiting = run_on_terminal(dir.dir(), {"-wait", "-nevercache", "clip.avi"}, "", "", 8);
    EXPECT_FALSE(waiting.ended) << waiting.out;
    EXPECT_TRUE(contains(waiting.out, kFinishedLine)) << waiting.out;
    // Enter is sent only after the finished line has appeared, so it answers the wait itself and
    // not an earlier stage.
    const TerminalRun answered = run_on_terminal(dir.dir(), {"-wait", "-nevercache", "clip.avi"}, kFinishedLine, "\n");
    EXPECT_TRUE(answered.ended) << answered.out;
    EXPECT_EQ(answered.status, 0);
}

}  // namespace

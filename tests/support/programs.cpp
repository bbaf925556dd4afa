/*
 * Runs child processes with fork and execv, or through the shell, and turns raw wait statuses into
 * plain numbers. A run goes from start_program to finish_run, which waits, reads the output files
 * and removes the scratch folder; still_running may be asked in between because it leaves the
 * child unreaped. poll_exit and wait_exit work on a bare pid and do reap, so a pid they have
 * collected must not be waited for again.
 */
#include "tests/support/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/files.h"

namespace testsupport {

namespace {

// An exit with 1 gives 1, and an end by SIGKILL gives 128 + 9 = 137.
int status_code(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Waits for the child; a timeout >= 0 ends it with SIGKILL once passed. False when
// it could not be waited for.
bool wait_raw(pid_t pid, int timeout_seconds, int* raw) {
    if (timeout_seconds < 0) {
        for (;;) {
            if (::waitpid(pid, raw, 0) == pid) return true;
            // A signal handled by the test process can interrupt the wait; that is no failure of
            // the child.
            if (errno != EINTR) return false;
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        const pid_t r = ::waitpid(pid, raw, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        // The deadline is tested after the poll, so even a timeout of 0 collects a child that has
        // already ended.
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL does not reap, so this wait is needed to avoid a zombie. A child that ended just
    // before the kill keeps its own status.
    while (::waitpid(pid, raw, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

StartedRun start_program(const ProgramCall& call) {
    StartedRun run;
    if (call.argv.empty()) return run;
    // A folder of the run's own, only for the files the caller does not name.
    if (call.stdout_path.empty() || call.stderr_path.empty() || call.input) {
        run.scratch = make_temp_dir("cq-test-run");
        if (run.scratch.empty()) return run;
    }
    run.out_path = call.stdout_path.empty() ? run.scratch + "/out" : call.stdout_path;
    run.err_path = call.stderr_path.empty() ? run.scratch + "/err" : call.stderr_path;
    std::string in_path = "/dev/null";
    if (call.input) {
        in_path = run.scratch + "/in";
        // The scratch folder exists by now, although pid is still -1; finish_run removes it in
        // this case too.
        if (!write_text(in_path, *call.input)) return run;
    }
    // Everything the child needs is made before fork: it only calls what is safe there.
    std::vector<std::string> argv_strings = call.argv;
    // These pointers refer into argv_strings, which has to stay alive and unchanged until execv.
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    run.pid = ::fork();
    // The parent leaves here, also with -1 when fork failed. Everything below runs in the child
    // and must end in execv or _exit, never in a return into the test.
    if (run.pid != 0) return run;
    // A pending alarm survives execv, so it limits the program itself without help from the
    // parent.
    if (call.alarm_seconds != 0) ::alarm(call.alarm_seconds);
    for (const auto& [name, value] : call.env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // The files are opened before chdir, so relative names refer to the parent's folder. A
    // relative argv[0] is resolved after it, from call.dir.
    const int in_fd = ::open(in_path.c_str(), O_RDONLY);
    const int out_fd = ::open(run.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 means that the setup failed, 127 that execv did.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (::chdir(call.dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

bool still_running(const StartedRun& run) {
    if (run.pid <= 0) return false;
    // With WNOHANG and no ended child waitid succeeds, and the zeroed si_pid is what shows that it
    // still runs.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

ProgramRun finish_run(StartedRun* run, int timeout_seconds) {
    ProgramRun result;
    int raw = 0;
    if (run->pid > 0 && wait_raw(run->pid, timeout_seconds, &raw)) {
        result.status = status_code(raw);
        result.exited = WIFEXITED(raw);
        if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    }
    // The pid may be reused once reaped, so it is cleared to keep a later call from waiting on it.
    run->pid = -1;
    // Output is read before the scratch folder goes. Files the caller named are read as well, but
    // stay in place.
    if (!run->out_path.empty()) result.out = read_text(run->out_path);
    if (!run->err_path.empty()) result.err = read_text(run->err_path);
    remove_tree(run->scratch);
    run->scratch.clear();
    return result;
}

ProgramRun run_program(const ProgramCall& call, int timeout_seconds) {
    StartedRun run = start_program(call);
    return finish_run(&run, timeout_seconds);
}

std::optional<int> poll_exit(pid_t pid) {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == 0) return std::nullopt;
    // No such child, for instance one already reaped, counts as ended with -1.
    if (r < 0) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int wait_exit(pid_t pid, int timeout_seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        if (const auto status = poll_exit(pid)) return *status;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return -1;
}

int run_shell(const std::string& command, std::string* out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The pipe is read to its end first, so the command is not cut off while still writing.
    const int status = ::pclose(pipe);
    if (out != nullptr) *out = text;
    return status_code(status);
}

bool have_program(const std::string& name) {
    std::string out;
    return run_shell("command -v " + name + " >/dev/null 2>&1 && echo yes", &out) == 0 && out == "yes\n";
}

bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

std::string build_program(const std::string& relative) { return std::string(CQ_BUILD_DIR) + "/" + relative; }
std::string cinequant_path() { return build_program("encoder/cinequant"); }
std::string preview_path() { return build_program("preview/cinequant-preview"); }
std::string soundweave_path() { return build_program("soundweave/soundweave"); }
std::string roqinfo_path() { return build_program("roqinfo/roqinfo"); }
std::string sample_tool_path() { return build_program("tools/cq-make-sample-avi"); }

}  // namespace testsupport

// Running programs in tests: a built program (or any other) with its arguments, in a
// folder, with chosen standard input and environment, capturing its exit status,
// standard output and standard error. A run can also be started, watched or
// signalled, and collected later.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProgramCall {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string dir = ".";          // the child's working folder
    EnvChanges env;
    std::optional<std::string> input;  // standard input's bytes; nullopt: /dev/null
    // Where standard output and error go; empty: files of the run's own, read back
    // when it is collected.
    std::string stdout_path;
    std::string stderr_path;
    // A child still running after this many seconds is ended by an alarm; 0: never.
    unsigned alarm_seconds = 300;
};

struct ProgramRun {
    bool exited = false;  // false: ended by a signal, or could not be started
    int status = -1;      // exit status, 128 + the signal number when signalled, -1 not run
    int signal = 0;       // the signal that ended it
    std::string out;      // standard output
    std::string err;      // standard error: sanitizer reports land here
};

struct StartedRun {
    pid_t pid = -1;
    std::string scratch;  // holds standard input, output and error files; removed when collected
    std::string out_path;
    std::string err_path;
};

// Starts the program in the background (pid -1 when it could not be).
StartedRun start_program(const ProgramCall& call);
// True while the program has not ended (it is not reaped).
bool still_running(const StartedRun& run);
// Waits for the program to end (killing it with SIGKILL after timeout_seconds when
// that is >= 0) and collects its status and what it printed.
ProgramRun finish_run(StartedRun* run, int timeout_seconds = -1);
// start_program, then finish_run.
ProgramRun run_program(const ProgramCall& call, int timeout_seconds = -1);

// A child's exit status once it has ended (-1 when a signal ended it), reaping it;
// nullopt while it runs.
std::optional<int> poll_exit(pid_t pid);
// Waits up to timeout_seconds for poll_exit to tell a status; a child still running
// then is killed with SIGKILL and -1 is returned.
int wait_exit(pid_t pid, int timeout_seconds);

// Runs a shell command; returns its exit status (128 + the signal number when the
// shell was ended by a signal) and, when asked, its standard output.
int run_shell(const std::string& command, std::string* out = nullptr);
// True when the shell finds the command.
bool have_program(const std::string& name);
// Runs "ffmpeg -nostdin -v error -y <args>" through the shell, its output
// discarded; true on status 0.
bool ffmpeg(const std::string& args);

// A program of this build tree, by its path in it ("encoder/cinequant").
std::string build_program(const std::string& relative);
std::string cinequant_path();
std::string preview_path();
std::string soundweave_path();
std::string roqinfo_path();
std::string sample_tool_path();

}  // namespace testsupport

// The Windows form of tests/support/programs.cpp: children are started with
// CreateProcess and watched through their process handles. A run is known by its
// process id; the handle stays open until the run is collected. Windows has no
// signals: a child that runs too long is ended with TerminateProcess and reported as
// the alarm's SIGKILL would be on Linux (not exited, status 128 + 9).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace testsupport {

namespace {

// Serves both as the exit code given to TerminateProcess and as the signal number reported, which
// makes the status 137.
constexpr int kKilled = 9;  // reported like SIGKILL

// Holds the open process handle of a started run. The map entry owns it, and forget closes it.
struct Child {
    HANDLE process = nullptr;
    // The maximum time point stands for no alarm.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Tells a forced end from a program that itself exits with code 9.
    bool killed = false;
};

// Guards the map and the use of its handles. check and terminate keep it while they wait for a
// process they have ended, so other callers pause for that time.
std::mutex g_children_mutex;
std::map<pid_t, Child> g_children;

// One argument quoted for the command line that the child's C runtime splits again.
std::string quote_argument(const std::string& a) {
    // An empty argument needs quotes or it would vanish from the command line. Backslashes alone
    // need none, since they are literal unless a quote follows.
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string q = "\"";
    size_t backslashes = 0;
    for (const char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, backslashes are doubled and one more escapes the quote, so one backslash
        // and a quote become three backslashes and a quote. Before other characters they are
        // copied unchanged.
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q.push_back(c);
    }
    // Trailing backslashes would otherwise escape the closing quote; a folder name with a space
    // that ends in one backslash gets two.
    q.append(backslashes * 2, '\\');
    q.push_back('"');
    return q;
}

// The parent's environment with the changes made, as CreateProcess takes it.
std::string environment_block(const EnvChanges& changes) {
    std::map<std::string, std::string> vars;
    char* block = GetEnvironmentStringsA();
    // The block is a row of null-terminated strings closed by an empty one, so each step skips a
    // string and its terminator.
    for (const char* p = block; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        const std::string entry = p;
        const size_t eq = entry.find('=', 1);  // names like "=C:" start with '='
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (block != nullptr) FreeEnvironmentStringsA(block);
    for (const auto& [name, value] : changes) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::string out;
    for (const auto& [name, value] : vars) out += name + "=" + value + '\0';
    // The extra null ends the list; without it CreateProcess would read on past the last variable.
    out += '\0';
    return out;
}

HANDLE inheritable_file(const std::string& path, bool write) {
    // TRUE makes the handle inheritable, which the child needs to use it as a standard stream.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // The sharing flags let the test read or delete the file while the child still has it open.
    // Output files are created or emptied, but input must exist.
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The child's exit code once it has ended; nullopt while it runs. Ends it when its
// alarm has passed.
std::optional<int> check(pid_t pid, bool* killed) {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    const auto it = g_children.find(pid);
    // An unknown or already collected pid counts as ended with -1, and *killed stays as the caller
    // set it.
    if (it == g_children.end()) return -1;
    Child& child = it->second;
    // A wait of zero only polls, so the lock is held briefly while the child runs.
    if (WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() < child.deadline) return std::nullopt;
        TerminateProcess(child.process, kKilled);
        // TerminateProcess returns before the process is gone; without this wait the exit code
        // could still read as that of a running process.
        WaitForSingleObject(child.process, INFINITE);
        child.killed = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    if (killed != nullptr) *killed = child.killed;
    return int(code);
}

void forget(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    const auto it = g_children.find(pid);
    if (it == g_children.end()) return;
    // The open handle keeps Windows from reusing the process id, so it is closed only together
    // with the removal of the map entry that uses the id as key.
    CloseHandle(it->second.process);
    g_children.erase(it);
}

void terminate(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    const auto it = g_children.find(pid);
    if (it == g_children.end()) return;
    TerminateProcess(it->second.process, kKilled);
    WaitForSingleObject(it->second.process, INFINITE);
    // The entry stays in the map, so that the next check can read the exit code and this mark.
    it->second.killed = true;
}

// Waits for the child to end, ending it after timeout_seconds when that is >= 0.
std::optional<int> wait_child(pid_t pid, int timeout_seconds, bool* killed) {
    // A negative timeout would put the end in the past; it is taken as 0 here and ignored by the
    // test in the loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds < 0 ? 0 : timeout_seconds);
    for (;;) {
        if (const auto code = check(pid, killed)) return code;
        if (timeout_seconds >= 0 && std::chrono::steady_clock::now() >= end) {
            // There is no sleep after this: the next round's check finds the process ended and
            // returns. The result therefore always holds a value.
            terminate(pid);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace

StartedRun start_program(const ProgramCall& call) {
    StartedRun run;
    if (call.argv.empty()) return run;
    if (call.stdout_path.empty() || call.stderr_path.empty() || call.input) {
        run.scratch = make_temp_dir("cq-test-run");
        if (run.scratch.empty()) return run;
    }
    run.out_path = call.stdout_path.empty() ? run.scratch + "/out" : call.stdout_path;
    run.err_path = call.stderr_path.empty() ? run.scratch + "/err" : call.stderr_path;
    std::string in_path = "NUL";
    if (call.input) {
        in_path = run.scratch + "/in";
        // pid is still -1 here, and finish_run then only removes the scratch folder.
        if (!write_text(in_path, *call.input)) return run;
    }
    std::string command_line;
    // The program's path is repeated as the first word because the child's runtime takes that word
    // as argv[0]. Quoted arguments are never empty, so an empty line marks the first one.
    for (const std::string& a : call.argv) command_line += (command_line.empty() ? "" : " ") + quote_argument(a);
    std::string environment = environment_block(call.env);

    const HANDLE in = inheritable_file(in_path, false);
    const HANDLE out = inheritable_file(run.out_path, true);
    const HANDLE err = inheritable_file(run.err_path, true);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    std::fflush(stderr);
    // CreateProcess is reached only when all three files opened. The environment and folder are
    // passed as arguments, so the test process keeps its own.
    const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessA(call.argv[0].c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                        environment.data(), call.dir.c_str(), &startup, &process);
    // The child has its own inherited copies. These are closed even when the start failed, or they
    // would leak and be inherited by later children too.
    for (const HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (!started) return run;
    CloseHandle(process.hThread);
    Child child;
    child.process = process.hProcess;
    // Nothing watches this deadline in the background: check enforces it, so an overdue child runs
    // on until the run is polled or collected.
    if (call.alarm_seconds != 0) child.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(call.alarm_seconds);
    run.pid = pid_t(process.dwProcessId);
    std::lock_guard<std::mutex> lock(g_children_mutex);
    g_children[run.pid] = child;
    return run;
}

bool still_running(const StartedRun& run) {
    if (run.pid <= 0) return false;
    std::lock_guard<std::mutex> lock(g_children_mutex);
    const auto it = g_children.find(run.pid);
    // Asks the handle without going through check, so this neither ends an overdue child nor
    // collects it.
    return it != g_children.end() && WaitForSingleObject(it->second.process, 0) == WAIT_TIMEOUT;
}

ProgramRun finish_run(StartedRun* run, int timeout_seconds) {
    ProgramRun result;
    if (run->pid > 0) {
        bool killed = false;
        const std::optional<int> code = wait_child(run->pid, timeout_seconds, &killed);
        // Comes after the exit code is read, since it closes the handle and drops the entry.
        forget(run->pid);
        result.exited = !killed;
        // A forced end hides the process's own code, so a timeout and an alarm both give 137.
        result.status = killed ? 128 + kKilled : *code;
        result.signal = killed ? kKilled : 0;
    }
    run->pid = -1;
    // Both files have to be read before remove_tree, as they may lie in the scratch folder.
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
    bool killed = false;
    const std::optional<int> code = check(pid, &killed);
    if (!code) return std::nullopt;
    // The status can be had once; a second call for the same pid finds no entry and returns -1.
    forget(pid);
    return killed ? -1 : *code;
}

// A negative timeout waits until the child ends or its alarm passes. A forced end gives -1 here,
// not the 137 of finish_run.
int wait_exit(pid_t pid, int timeout_seconds) {
    bool killed = false;
    const std::optional<int> code = wait_child(pid, timeout_seconds, &killed);
    forget(pid);
    return killed ? -1 : *code;
}

// No POSIX shell there: commands go to cmd.exe.
int run_shell(const std::string& command, std::string* out) {
    // Binary mode keeps line ends as the command wrote them, carriage returns included.
    FILE* pipe = ::_popen(command.c_str(), "rb");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::_pclose(pipe);
    if (out != nullptr) *out = text;
    return status;
}

// The tests' helper programs (ffmpeg and the like) are Linux programs, which the
// Windows build does not start.
bool have_program(const std::string&) { return false; }
// Always fails here, so tests that need a clip from ffmpeg have to ask have_program first.
bool ffmpeg(const std::string&) { return false; }

// Adding the suffix here lets callers use the same relative names on both platforms.
std::string build_program(const std::string& relative) { return std::string(CQ_BUILD_DIR) + "/" + relative + ".exe"; }
std::string cinequant_path() { return build_program("encoder/cinequant"); }
std::string preview_path() { return build_program("preview/cinequant-preview"); }
std::string soundweave_path() { return build_program("soundweave/soundweave"); }
std::string roqinfo_path() { return build_program("roqinfo/roqinfo"); }
std::string sample_tool_path() { return build_program("tools/cq-make-sample-avi"); }

}  // namespace testsupport

#include "platform/files/safe_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <filesystem>
#endif

namespace {

// Temporary files still open, for the signal handler. Fixed slots of fixed size so
// that the handler touches nothing but plain memory and unlink().
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
char g_paths[kSlots][kPathBytes];
std::atomic<bool> g_used[kSlots];
std::mutex g_slot_mutex;
std::once_flag g_handlers_once;

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and the console window's close come on a thread of their own:
// the temporary files are removed (they were opened to allow it) and the default
// handler then ends the process.
BOOL WINAPI remove_temporaries(DWORD) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i].load(std::memory_order_acquire)) DeleteFileA(g_paths[i]);
    }
    return FALSE;
}

void install_handlers() { SetConsoleCtrlHandler(remove_temporaries, TRUE); }
#else
void remove_temporaries_and_die(int signal_number) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i].load(std::memory_order_acquire)) unlink(g_paths[i]);
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_handlers() {
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old_action {};
        sigaction(s, nullptr, &old_action);
        if (old_action.sa_handler == SIG_IGN) continue;  // e.g. nohup: keep ignoring
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}
#endif

// Called with the handlers installed and the signals they catch blocked.
void track(const std::string& path) {
    if (path.size() >= kPathBytes) return;  // too long to track: only a kill can leave it
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i].load(std::memory_order_relaxed)) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_used[i].store(true, std::memory_order_release);
            return;
        }
    }
}

void untrack(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i].load(std::memory_order_relaxed) && path == g_paths[i]) {
            g_used[i].store(false, std::memory_order_release);
            return;
        }
    }
}

// True when `path` names something that is neither a regular file nor a folder
// (a device, a pipe, a socket), also through links; or a name in /dev or
// /proc/self/fd
// (/dev/stdout, /dev/fd/5), which stands for a descriptor the caller opened.
#ifdef _WIN32
// Windows' device names (NUL, CON, COM1, ...) stand for a device in every folder and
// with any extension.
bool is_device_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\:");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    for (char& c : base) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

bool is_special(const std::string& path) {
    if (is_device_name(path)) return true;
    struct stat target {};
    return stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
}

std::string temporary_folder() {
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    return n > 0 && n < sizeof dir ? std::string(dir, n - 1) : ".";
}

// Makes `pattern` ("...XXXXXX.part") the name of a new file of its own, which other
// handles may delete while it is open (the Ctrl+C handler does), and opens it.
int make_temporary(std::string* pattern) {
    static std::atomic<unsigned> counter{0};
    const size_t x = pattern->size() - 11;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint64_t v = (uint64_t(GetCurrentProcessId()) << 20) ^ GetTickCount64() ^ (uint64_t(counter++) * 7919u);
        for (size_t i = 0; i < 6; ++i, v /= 36) (*pattern)[x + i] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
        const HANDLE h = CreateFileA(pattern->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                CloseHandle(h);
                DeleteFileA(pattern->c_str());
            }
            return fd;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
            errno = e == ERROR_ACCESS_DENIED ? EACCES : e == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
#else
bool is_special(const std::string& path) {
    if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/self/fd/", 0) == 0) return true;
    struct stat target {};
    return stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
}

std::string temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}
#endif

// Copies the closed temporary file into a device or pipe.
bool copy_into(const std::string& from, const std::string& to, int* error) {
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = in != nullptr ? std::fopen(to.c_str(), "wb") : nullptr;
    bool ok = in != nullptr && out != nullptr;
    char buffer[65536];
    while (ok) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n == 0) break;
        ok = std::fwrite(buffer, 1, n, out) == n;
    }
    if (ok && std::ferror(in) != 0) ok = false;
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) *error = errno;
    if (in != nullptr) std::fclose(in);
    return ok;
}

#ifndef _WIN32
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}
#endif

void note_failure(SafeOutput* output) {
    if (!output->failed) output->error = errno;
    output->failed = true;
}

}  // namespace

SafeOutput::~SafeOutput() { safe_output_discard(this); }

bool SafeOutput::write(const void* bytes, size_t length) {
    if (failed || file == nullptr) return false;
    if (length != 0 && std::fwrite(bytes, 1, length, file) != length) note_failure(this);
    return !failed;
}

bool safe_output_create(SafeOutput* output, const std::string& final_path) {
    safe_output_discard(output);
    output->final_path = final_path;
    output->failed = false;
    output->error = 0;
    std::string pattern = final_path + ".XXXXXX.part";
    if (is_special(final_path)) {
#ifdef _WIN32
        const size_t slash = final_path.find_last_of("/\\:");
#else
        const size_t slash = final_path.rfind('/');
#endif
        pattern = temporary_folder() + "/" + final_path.substr(slash == std::string::npos ? 0 : slash + 1) +
                  ".XXXXXX.part";
    }
    // The signals that remove temporary files wait until this one is known to the
    // handler, so that none can slip in between its creation and its tracking.
    std::call_once(g_handlers_once, install_handlers);
#ifdef _WIN32
    const int fd = make_temporary(&pattern);
    if (fd >= 0) track(pattern);
    if (fd < 0) return false;
    output->temp_path = pattern;
#else
    sigset_t block;
    sigset_t previous;
    sigemptyset(&block);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const int fd = mkstemps(pattern.data(), 5);
    const int create_error = errno;
    if (fd >= 0) track(pattern);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = create_error;
    if (fd < 0) return false;
    output->temp_path = pattern;
    fchmod(fd, new_file_mode());
#endif
    output->file = fdopen(fd, "wb");
    if (output->file == nullptr) {
        const int saved = errno;
        close(fd);
        safe_output_discard(output);
        errno = saved;
        return false;
    }
    return true;
}

bool safe_output_close(SafeOutput* output) {
    if (output->file == nullptr) return !output->failed;
    if (std::fflush(output->file) != 0 || std::ferror(output->file) != 0) note_failure(output);
#ifdef _WIN32
    if (!output->failed && _commit(fileno(output->file)) != 0 && errno != EINVAL && errno != EBADF)
        note_failure(output);
#else
    if (!output->failed && fsync(fileno(output->file)) != 0 && errno != EINVAL) note_failure(output);
#endif
    if (std::fclose(output->file) != 0) note_failure(output);
    output->file = nullptr;
    return !output->failed;
}

bool safe_output_commit(SafeOutput* output) { return safe_output_commit_to(output, output->final_path); }

bool safe_output_commit_to(SafeOutput* output, const std::string& path) {
    if (output->temp_path.empty()) return false;
    if (!safe_output_close(output)) return false;
    if (is_special(path)) {
        int error = 0;
        if (!copy_into(output->temp_path, path, &error)) {
            output->failed = true;
            output->error = error;
            return false;
        }
        unlink(output->temp_path.c_str());
    } else {
#ifdef _WIN32
        // std::rename refuses to replace an existing file there; this replaces it.
        std::error_code e;
        std::filesystem::rename(output->temp_path, path, e);
        if (e) {
            errno = e.value();
            note_failure(output);
            return false;
        }
#else
        if (std::rename(output->temp_path.c_str(), path.c_str()) != 0) {
            note_failure(output);
            return false;
        }
#endif
    }
    untrack(output->temp_path);
    output->temp_path.clear();
    return true;
}

void safe_output_discard(SafeOutput* output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->temp_path.empty()) {
        unlink(output->temp_path.c_str());
        untrack(output->temp_path);
        output->temp_path.clear();
    }
}

std::string safe_output_error(const SafeOutput& output) {
    return std::strerror(output.error != 0 ? output.error : EIO);
}

bool names_device(const std::string& path) { return is_special(path); }

bool same_existing_file(const char* a, const char* b) {
#ifdef _WIN32
    // No inode numbers there (always 0): the file system's own identity of the files.
    std::error_code e;
    return std::filesystem::equivalent(a, b, e) && !e;
#else
    struct stat sa {};
    struct stat sb {};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

void test_kill_point(const char* point) {
    const char* wanted = std::getenv("CINEQUANT_TEST_KILL_AT");
    if (wanted != nullptr && std::strcmp(wanted, point) == 0) {
        std::fflush(stdout);
#ifdef _WIN32
        TerminateProcess(GetCurrentProcess(), 9);  // no handler runs, as with SIGKILL
#else
        raise(SIGKILL);
#endif
    }
}

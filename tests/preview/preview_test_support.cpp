#include "tests/preview/preview_test_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/color.h"
#include "roq/chunk.h"

namespace preview_test {

std::string program_path(const char* name) { return std::string(CQ_BUILD_DIR) + "/" + name; }

std::string make_temp_dir() {
    char pattern[] = "/tmp/cq-preview-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir == nullptr ? std::string() : std::string(dir);
}

void remove_tree(const std::string& dir) {
    if (dir.rfind("/tmp/cq-preview-test-", 0) == 0) run_shell("rm -rf '" + dir + "'");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int run_shell(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env,
            const std::string& stdout_path, const std::string& stderr_path) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe work would be strictly right after fork in a
    // threaded parent; the test processes are single-threaded.
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : env) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

std::optional<int> poll_exit(pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int wait_exit(pid_t pid, int timeout_seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        if (const auto status = poll_exit(pid)) return *status;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return -1;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env,
                       int timeout_seconds) {
    const std::string out_path = dir + "/.stdout";
    const std::string err_path = dir + "/.stderr";
    ProgramRun run;
    const pid_t pid = spawn(argv, dir, env, out_path, err_path);
    run.status = pid < 0 ? -1 : wait_exit(pid, timeout_seconds);
    run.out = read_file(out_path);
    return run;
}

void make_clip(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, double sound_seconds) {
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" << width << "x" << height << ":rate=30";
    if (sound_seconds > 0) {
        cmd << " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=" << sound_seconds;
    }
    cmd << " -frames:v " << frames << " -c:v rawvideo -pix_fmt bgr24";
    if (sound_seconds > 0) cmd << " -c:a pcm_s16le -ac 2";
    cmd << " '" << path << "'";
    run_shell(cmd.str());
}

bool split_chunks(const std::string& bytes, std::vector<Chunk>* chunks) {
    chunks->clear();
    ChunkReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    RoqChunk c;
    ChunkStatus status;
    while ((status = reader.next(&c)) == ChunkStatus::kChunk) {
        Chunk out;
        out.offset = static_cast<size_t>(c.offset);
        out.id = c.header.id;
        out.size = c.header.size;
        chunks->push_back(out);
    }
    // A header whose payload runs past the end is listed too, as before.
    if (status == ChunkStatus::kTruncatedPayload) {
        Chunk out;
        out.offset = static_cast<size_t>(c.offset);
        out.id = c.header.id;
        out.size = c.header.size;
        chunks->push_back(out);
    }
    return status == ChunkStatus::kEnd;
}

size_t count_chunks(const std::vector<Chunk>& chunks, uint16_t id) {
    size_t n = 0;
    for (const Chunk& c : chunks) n += c.id == id ? 1 : 0;
    return n;
}

std::vector<std::vector<uint8_t>> decode_frames_rgb(const std::string& roq_path, uint32_t width, uint32_t height) {
    // yuvj444p is what the RoQ decoder produces; asking for it keeps ffmpeg from
    // rescaling the values.
    std::string yuv;
    run_shell("ffmpeg -nostdin -v quiet -i '" + roq_path + "' -map 0:v -f rawvideo -pix_fmt yuvj444p -", &yuv);
    const size_t plane = size_t(width) * height;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + 3 * plane <= yuv.size(); at += 3 * plane) {
        std::vector<uint8_t> rgb(plane * 3);
        for (size_t i = 0; i < plane; ++i) {
            const Rgb c = yuv_to_rgb(uint8_t(yuv[at + i]), uint8_t(yuv[at + plane + i]), uint8_t(yuv[at + 2 * plane + i]));
            rgb[i * 3] = c.r;
            rgb[i * 3 + 1] = c.g;
            rgb[i * 3 + 2] = c.b;
        }
        frames.push_back(std::move(rgb));
    }
    return frames;
}

size_t decode_sound_samples(const std::string& roq_path) {
    std::string pcm;
    run_shell("ffmpeg -nostdin -v quiet -i '" + roq_path + "' -map 0:a -f s16le -ac 2 -", &pcm);
    return pcm.size() / 4;
}

Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool send_close_request(const std::string& display, unsigned long window) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return sent != 0;
}

}  // namespace preview_test

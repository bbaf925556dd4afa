/*
 * Backs the preview tests with child processes, decoded RoQ content and a private X server. Both
 * process starters fill the same call record and differ in whether they hand back a pid at once or
 * a finished run. The decoders capture ffmpeg's raw output as a string and cut it up by size
 * alone, so a failed decode shows up as too few frames or samples. The X server's display name is
 * what a test passes on to its programs and to the close request.
 */
#include "tests/preview/preview_test_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/color.h"

namespace preview_test {

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env,
            const std::string& stdout_path, const std::string& stderr_path) {
    testsupport::ProgramCall call;
    call.argv = argv;
    call.dir = dir;
    call.env = env;
    call.stdout_path = stdout_path;
    call.stderr_path = stderr_path;
    call.alarm_seconds = 0;
    return testsupport::start_program(call).pid;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env,
                       int timeout_seconds) {
    testsupport::ProgramCall call;
    call.argv = argv;
    call.dir = dir;
    call.env = env;
    call.stdout_path = dir + "/.stdout";
    call.stderr_path = dir + "/.stderr";
    call.alarm_seconds = 0;
    return testsupport::run_program(call, timeout_seconds);
}

std::vector<std::vector<uint8_t>> decode_frames_rgb(const std::string& roq_path, uint32_t width, uint32_t height) {
    // yuvj444p is what the RoQ decoder produces; asking for it keeps ffmpeg from
    // rescaling the values.
    std::string yuv;
    run_shell("ffmpeg -nostdin -v quiet -i '" + roq_path + "' -map 0:v -f rawvideo -pix_fmt yuvj444p -", &yuv);
    const size_t plane = size_t(width) * height;
    std::vector<std::vector<uint8_t>> frames;
    // Each frame is three full planes, Y then U then V: at 64 x 48 a plane is 3072 bytes and a
    // frame 9216. A trailing partial frame is dropped.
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
    // Two channels of two bytes make four bytes per sample frame.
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
    // The parent must drop its write end, or the read loop below would never see end of file if
    // Xvfb exits without reporting a number.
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
    // Without this guard a pid of -1 would make kill signal every process the user may signal.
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
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    const Status sent = XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return sent != 0;
}

}  // namespace preview_test

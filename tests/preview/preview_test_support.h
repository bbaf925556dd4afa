// Running cinequant-preview and the tools around it in tests: child processes,
// clips made by ffmpeg, a private Xvfb server, and reading RoQ files back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace preview_test {

std::string program_path(const char* name);  // a program of this build tree
std::string make_temp_dir();
void remove_tree(const std::string& dir);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Runs a shell command; returns its exit status (-1 when it did not exit) and its
// standard output.
int run_shell(const std::string& command, std::string* out = nullptr);

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child started in `dir` with stdin from /dev/null and stdout (and stderr) into
// `stdout_path`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env,
            const std::string& stdout_path, const std::string& stderr_path);
// Waits up to timeout_seconds; a child still running then is killed with SIGKILL
// (the preview turns SIGTERM into an ignored quit event) and -1 is returned.
int wait_exit(pid_t pid, int timeout_seconds);
// The exit status when the child has ended (reaping it), nullopt while it runs.
std::optional<int> poll_exit(pid_t pid);

struct ProgramRun {
    int status = -1;
    std::string out;
};
// Runs a program to its end in `dir`.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env = {},
                       int timeout_seconds = 600);

// Writes an uncompressed 24-bit AVI of ffmpeg's moving test picture, 30 frames per
// second, with a 22050 Hz stereo 16-bit sine track of `sound_seconds` (none when 0).
void make_clip(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, double sound_seconds);

// ---- RoQ files ----------------------------------------------------------------------

struct Chunk {
    uint16_t id = 0;
    uint32_t size = 0;
    size_t offset = 0;  // of the header
};
// Splits a RoQ file into chunks; false when a chunk runs past the end.
bool split_chunks(const std::string& bytes, std::vector<Chunk>* chunks);
size_t count_chunks(const std::vector<Chunk>& chunks, uint16_t id);

// Every video frame of a RoQ file as a player decodes it (ffmpeg), each converted to
// RGB, 3 bytes per pixel, with the encoder's own YUV to RGB conversion.
std::vector<std::vector<uint8_t>> decode_frames_rgb(const std::string& roq_path, uint32_t width, uint32_t height);
// Number of stereo sound sample frames ffmpeg decodes from a RoQ file.
size_t decode_sound_samples(const std::string& roq_path);

// ---- X ------------------------------------------------------------------------------

// An Xvfb server on a display number it picks itself; stopped on destruction.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool running() const { return pid_ > 0 && !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Sends the window manager's close request (WM_DELETE_WINDOW) to a window.
bool send_close_request(const std::string& display, unsigned long window);

}  // namespace preview_test

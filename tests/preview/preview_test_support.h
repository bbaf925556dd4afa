// Running cinequant-preview and the tools around it in tests: child processes,
// clips made by ffmpeg, a private Xvfb server, and reading RoQ files back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/roq_file.h"

namespace preview_test {

using testsupport::EnvChanges;
using testsupport::file_exists;
using testsupport::make_temp_dir;
using testsupport::poll_exit;
using testsupport::ProgramRun;
using testsupport::remove_tree;
using testsupport::run_shell;
using testsupport::wait_exit;
inline std::string read_file(const std::string& path) { return testsupport::read_text(path); }

// A program of this build tree ("preview/cinequant-preview").
inline std::string program_path(const char* name) { return testsupport::build_program(name); }

// A child started in `dir` with stdin from /dev/null, its standard output and error
// into the given files; -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env,
            const std::string& stdout_path, const std::string& stderr_path);

// Runs a program to its end in `dir`, its standard output and error left in
// `dir`/.stdout and `dir`/.stderr; one still running after timeout_seconds is
// killed with SIGKILL (the preview turns SIGTERM into an ignored quit event).
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir, const EnvChanges& env = {},
                       int timeout_seconds = 600);

using testsupport::make_clip;

// ---- RoQ files ----------------------------------------------------------------------

using testsupport::Chunk;
using testsupport::ChunkWalk;
using testsupport::count_chunks;
using testsupport::walk_roq;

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

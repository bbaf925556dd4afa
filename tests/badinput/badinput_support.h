// Helpers of the bad-input tests: running a built program in a folder with
// standard input from /dev/null, scratch folders, files, and the chunk layout of
// RIFF (AVI, WAV) and RoQ files, so that inputs can be cut at every chunk boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roq/chunk.h"

namespace badinput {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp, removed with everything in it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& dir);

struct ProgramRun {
    bool exited = false;  // false: ended by a signal (or could not be started)
    int status = -1;      // exit status when exited
    int signal = 0;       // signal number otherwise
    std::string out;      // standard output
    std::string err;      // standard error: sanitizer reports land here
};

// Runs `program` with `args` in folder `dir`, standard input from /dev/null and a
// display-less environment (DISPLAY and SDL_VIDEODRIVER unset).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir);

// Built programs.
std::string cinequant_path();
std::string soundweave_path();
std::string preview_path();
std::string sample_tool_path();
std::string roqinfo_path();

// Writes a clip with cq-make-sample-avi; extra are its options. False on failure.
bool make_clip(const std::string& path, const std::vector<std::string>& extra);
// Writes a WAV file of `frames` sample frames (16-bit PCM) through libsndfile.
bool make_wav(const std::string& path, int rate, int channels, int frames);

// ---- Chunk layouts -----------------------------------------------------------------------
struct RiffChunk {
    size_t pos = 0;      // offset of the 8-byte header
    uint32_t fcc = 0;    // chunk code
    uint32_t size = 0;   // size field
    uint32_t list_type = 0;  // RIFF and LIST: the form/list type
    int depth = 0;
};
// Every chunk of a RIFF file, lists descended into, in file order.
std::vector<RiffChunk> riff_chunks(const Bytes& file);
constexpr uint32_t fcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
// Offsets where a RIFF file can be cut at a chunk boundary: every chunk's start,
// the end of its header (and of a list's type), the file's end.
std::vector<size_t> riff_cut_points(const Bytes& file);

struct ChunkAt {
    size_t pos = 0;
    uint16_t id = 0;
    uint32_t size = 0;
};
// The chunks of a RoQ file from its first byte (the signature's size field is not
// a payload size: it is taken as 0). complete: the last chunk ends at the data's end
// (an empty file is complete: it holds no chunk).
std::vector<ChunkAt> roq_chunks(const Bytes& file, bool* complete);

uint32_t get32(const Bytes& b, size_t at);
void set16(Bytes* b, size_t at, uint16_t v);
void set32(Bytes* b, size_t at, uint32_t v);

// The last line of a text (the text after the last-but-one line break).
std::string last_line(const std::string& text);

}  // namespace badinput

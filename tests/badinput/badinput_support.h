// Helpers of the bad-input tests: running a built program without a display, clips
// and WAV files to damage, and the chunk layout of RIFF (AVI, WAV) files, so that
// inputs can be cut at every chunk boundary. Folders, files, program runs and RoQ
// chunk walks come from the shared test support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/roq_file.h"
#include "tests/support/wav_file.h"

namespace badinput {

using testsupport::Bytes;
using testsupport::Chunk;
using testsupport::cinequant_path;
using testsupport::list_dir;
using testsupport::preview_path;
using testsupport::ProgramRun;
using testsupport::read_file;
using testsupport::roqinfo_path;
using testsupport::sample_tool_path;
using testsupport::soundweave_path;
using testsupport::walk_chunks;
using testsupport::write_file;
using Scratch = testsupport::TempDir;
inline bool exists(const std::string& path) { return testsupport::file_exists(path); }

// Runs `program` with `args` in folder `dir`, standard input from /dev/null and a
// display-less environment (DISPLAY and SDL_VIDEODRIVER unset).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir);

// Writes a clip with cq-make-sample-avi; extra are its options. False on failure.
bool make_clip(const std::string& path, const std::vector<std::string>& extra);
// Writes a WAV file of `frames` sample frames (16-bit PCM) of a sine.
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

uint32_t get32(const Bytes& b, size_t at);
void set16(Bytes* b, size_t at, uint16_t v);
void set32(Bytes* b, size_t at, uint32_t v);

// The last line of a text (the text after the last-but-one line break).
std::string last_line(const std::string& text);

}  // namespace badinput

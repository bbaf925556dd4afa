// Helpers of the end-to-end tests of the cinequant program: running the built
// program, clips of the tests' own written by tools/'s AVI writer (for damaged and
// unusual files), frames and typecodes of RoQ files, the program's own frame loop
// driven directly in this process (the reference the program's files are compared
// with), and decoding of RoQ files by ffmpeg. Files, folders, program runs, chunk
// walks and console texts come from the shared test support.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/roq_encoder.h"  // KernelLevel
#include "roq/chunk.h"
#include "tests/support/clips.h"
#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/roq_file.h"

namespace e2e {

using testsupport::Bytes;
using testsupport::Chunk;
using testsupport::AviLayout;
using testsupport::console_opening;
using testsupport::decode_dpcm_chunk;
using testsupport::ffmpeg;
using testsupport::file_exists;
using testsupport::file_size;
using testsupport::finish_run;
using testsupport::FrameChunks;
using testsupport::frames_of;
using testsupport::kBanner;
using testsupport::kFinished;
using testsupport::kRuler;
using testsupport::kVideoDone;
using testsupport::list_dir;
using testsupport::make_avi;
using testsupport::pattern_byte;
using testsupport::read_file;
using testsupport::sound_bytes_of;
using testsupport::StartedRun;
using testsupport::still_running;
using testsupport::TempDir;
using testsupport::walk_chunks;
using testsupport::write_file;
using RunResult = testsupport::ProgramRun;

// ---- Files ------------------------------------------------------------------------
// Everything under a folder, by path relative to it ("sub/name"), folders included.
// Temporary output names "<name>.XXXXXX.part" are listed as "<name>.*.part" (a second
// one of the same name as "<name>.*.part#2"), since their middle part is random.
struct TreeEntry {
    char kind = 'f';  // 'f' file, 'l' symbolic link, 'd' folder
    Bytes bytes;      // a file's bytes, a link's target
    bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;
Tree snapshot(const std::string& dir);
inline TreeEntry file_entry(Bytes bytes) { return TreeEntry{'f', std::move(bytes)}; }
// Inode number of a path (not following a link), 0 when it does not exist.
uint64_t inode_of(const std::string& path);

// ---- Programs ------------------------------------------------------------------------
// Runs build/encoder/cinequant with `args` in directory `dir`, standard input from
// /dev/null (the program waits for Enter at the end).
RunResult run_cinequant(const std::string& dir, const std::vector<std::string>& args);

// Starts `program` with `args` in `dir`, standard input from /dev/null, its
// standard output and error going to files of its own; `env` holds "NAME=value"
// entries set for the child only. A child that runs for more than 300 s is ended
// by an alarm. finish_run collects it.
StartedRun start_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});
// build/encoder/cinequant
std::string cinequant_program();

// ---- RoQ files (chunk ids: roq/chunk.h) ------------------------------------------------

// The file without its sound chunks (signature, info, codebook and quad-VQ chunks).
Bytes video_chunks_only(const Bytes& file);

// Typecodes of a quad-VQ payload, counted over the given number of 8x8
// macroblocks (padding at the end is not counted). ok is false when the payload
// does not hold exactly that many macroblocks.
struct TypecodeCounts {
    uint32_t count[4] = {0, 0, 0, 0};  // skip, motion, vector, subdivide
    bool ok = false;
};
TypecodeCounts count_typecodes(const Bytes& payload, uint32_t macroblocks);

// ---- Reference encode -------------------------------------------------------------------
// Byte budget of a frame as the driver is to derive it: ratio ten-thousandths of the
// raw 24-bit size, rounded up to bytes.
uint32_t ratio_budget(uint64_t ratio, uint32_t width, uint32_t height);

struct ReferenceOptions {
    uint32_t key_budget = 0;
    uint32_t motion_budget = 0;
    int32_t key_interval = 120;
    // Records offered to read_codebooks in order; frames past the end miss. Null:
    // every frame misses.
    const std::vector<Bytes>* cache = nullptr;
    uint32_t max_frames = 0xFFFFFFFFu;
    bool keep_reconstructions = false;
    uint32_t quality = 0;  // the encoder's quality level
    KernelLevel kernels = KernelLevel::best;  // the encoder's kernel level
    bool keep_frames = false;  // every picture once, as "-keepframes" codes it (else paced to 30 a second)
    // Non-zero: "-filesize" of a clip without sound, in two passes as the program
    // runs them (encoder/rate_passes.h); the budgets above are then not used.
    uint64_t file_size = 0;
};

struct ReferenceResult {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;                 // frames encoded
    Bytes roq;                           // signature, info and every frame's chunks
    std::vector<Bytes> generated;        // records offered to write_codebooks
    std::vector<bool> hits;              // per frame: codebooks came from `cache`
    std::vector<bool> key;               // per frame: coded as a key frame
    std::vector<Bytes> reconstructions;  // per frame: previous_reconstruction as RGB, 3 bytes a pixel
};

// Reads the clip with the AVI input module, paced as cinequant paces it, and encodes
// it with cinequant's own frame loop (encode_clip) in this process: key frames at
// 0, K, 2K, ... (only frame 0 when K < 1). What the run offers to the cache, reads
// from it, and reconstructs is recorded through the loop's callbacks and hooks.
ReferenceResult reference_encode(const std::string& avi_path, const ReferenceOptions& options);

// ---- Decoding by ffmpeg ---------------------------------------------------------------------
// Every video frame of a RoQ file, decoded by ffmpeg to its native full-range 4:4:4 YUV
// and converted with yuv_to_rgb: RGB, 3 bytes a pixel, rows top down.
bool ffmpeg_decode_video(const std::string& roq_path, uint32_t width, uint32_t height,
                         std::vector<Bytes>* frames);
// Every picture of a clip as ffmpeg decodes it, as RGB, 3 bytes a pixel, rows top down.
bool ffmpeg_decode_clip(const std::string& avi_path, uint32_t width, uint32_t height, std::vector<Bytes>* frames);
// Every picture of a clip as the AVI reader and dib_to_rgba deliver it, same layout.
bool reader_frames(const std::string& avi_path, std::vector<Bytes>* frames);
// The sound of a RoQ file as decoded by ffmpeg: interleaved signed 16-bit samples.
bool ffmpeg_decode_sound(const std::string& roq_path, std::vector<int16_t>* samples, int* channels);

}  // namespace e2e

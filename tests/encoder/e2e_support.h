// Helpers of the end-to-end tests of the cinequant program: running the built
// program, clips written by ffmpeg or by a small AVI writer of the tests' own
// (for damaged and unusual files), a RoQ chunk walker, a reference encode done in
// this process with the core API, and decoding of RoQ files by ffmpeg.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/roq_encoder.h"  // KernelLevel
#include "roq/chunk.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

// ---- Files ------------------------------------------------------------------------
Bytes read_file(const std::string& path);
bool write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
// -1 when the file does not exist.
int64_t file_size(const std::string& path);
// Names of the entries of a directory, sorted.
std::vector<std::string> list_dir(const std::string& dir);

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

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// ---- Programs ------------------------------------------------------------------------
struct RunResult {
    int status = -1;        // exit status, or 128 + signal number when killed
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs build/encoder/cinequant with `args` in directory `dir`, standard input from
// /dev/null (the program waits for Enter at the end).
RunResult run_cinequant(const std::string& dir, const std::vector<std::string>& args);

// A program started in the background, its standard output and error going to files
// in a scratch folder of its own (standard input from /dev/null).
struct StartedRun {
    pid_t pid = -1;
    std::string scratch;  // holds "out" and "err"; removed by finish_run
};
// Starts `program` with `args` in `dir`; `env` holds "NAME=value" entries set for the
// child only. A child that runs for more than 300 s is ended by an alarm.
StartedRun start_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});
// Waits for the program to end and collects what it printed.
RunResult finish_run(StartedRun* run);
// True while the program has not ended (it is not reaped).
bool still_running(const StartedRun& run);
// build/encoder/cinequant
std::string cinequant_program();

// Console texts of a run.
inline const std::string kBanner = "cinequant - Simple RoQ video converter\n";
inline const std::string kRuler = "0%                 25%                50%                75%              100%\n[" +
                                  std::string(76, ' ') + "]\r[";
inline const std::string kVideoDone = "\n\nVideo compression complete!\n\n";
inline const std::string kFinished = "Finished!  Press 'Enter' to exit\n";
// From the banner to the progress ruler.
inline std::string console_opening(const std::string& input, uint32_t width, uint32_t height) {
    return kBanner + "Encoding AVI file: " + input + "\nVideo size: " + std::to_string(width) + " x " +
           std::to_string(height) + "\nInitializing encoder\nStarting video\n" + kRuler;
}

// Runs "ffmpeg -nostdin -v error -y <args>" through the shell; true on status 0.
bool ffmpeg(const std::string& args);

// ---- RoQ files (chunk ids: roq/chunk.h) ------------------------------------------------

struct Chunk {
    uint16_t id = 0;
    uint32_t size = 0;
    uint16_t argument = 0;
    Bytes payload;
};

// The chunks of a RoQ file from its first byte, signature chunk included (whose
// size field is not a payload size). `complete` tells whether the last chunk ends
// exactly at the end of the data.
std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete);
// The file without its sound chunks (signature, info, codebook and quad-VQ chunks).
Bytes video_chunks_only(const Bytes& file);
// One frame's chunks, in file order: frame i is the i-th quad-VQ chunk, together
// with the codebook chunk right before it (empty when there is none).
struct FrameChunks {
    Chunk codebook;  // id 0 when absent
    Chunk quad_vq;
};
std::vector<FrameChunks> frames_of(const Bytes& file);

// Typecodes of a quad-VQ payload, counted over the given number of 8x8
// macroblocks (padding at the end is not counted). ok is false when the payload
// does not hold exactly that many macroblocks.
struct TypecodeCounts {
    uint32_t count[4] = {0, 0, 0, 0};  // skip, motion, vector, subdivide
    bool ok = false;
};
TypecodeCounts count_typecodes(const Bytes& payload, uint32_t macroblocks);

// The samples of one DPCM chunk, appended (roq/'s sound decoder).
void decode_dpcm_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right);

// ---- Clips of our own ------------------------------------------------------------------
// A deterministic, moving picture: value of colour byte c (0 blue, 1 green, 2 red) of
// pixel (x, y), y = 0 the top row, in frame f.
uint8_t pattern_byte(uint32_t x, uint32_t y, uint32_t f, int c);

struct AviLayout {
    uint32_t width = 32;
    uint32_t height = 32;
    uint32_t frames = 4;           // frames stored in 'movi'
    uint16_t bit_count = 24;
    uint32_t compression = 0;
    // Frame f's stored size when set (>= 0): the natural data cut or zero-padded.
    std::vector<int64_t> stored_size;
    bool write_idx1 = true;
    bool idx1_first_video_past_end = false;  // first video entry of idx1 points past the file's end
    // Sound stream (first stream after the video).
    bool sound = false;
    uint16_t format_tag = 1;
    uint16_t channels = 2;
    uint16_t bits = 16;
    uint32_t rate = 22050;
    uint32_t sound_frames = 0;              // sample frames stored
    int64_t sound_length_override = -1;     // strh dwLength when >= 0
};
// The file's bytes: RIFF AVI, hdrl (avih, video strl, optional sound strl), movi with
// 00db frames and 01wb sound chunks interleaved, optional idx1.
Bytes make_avi(const AviLayout& layout);
// The sound bytes make_avi stores for the layout (sample frame i, byte j of it).
Bytes sound_bytes_of(const AviLayout& layout);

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

// Reads the clip with the AVI reader and dib_to_rgba and encodes it with the core API,
// key frames at 0, K, 2K, ... (only frame 0 when K < 1).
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

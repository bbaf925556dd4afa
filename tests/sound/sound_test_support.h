// Helpers shared by the sound tests: synthetic RoQ videos, generated sound files,
// and the chunks and sound of a file through the roq/ chunk reader and decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "roq/chunk.h"

namespace sndtest {

using Bytes = std::vector<uint8_t>;

void append_chunk(Bytes* out, uint16_t id, uint16_t argument, const Bytes& payload);

// A 32x32 video at 30 frames per second: signature, info chunk, then per frame a
// codebook chunk (one 2x2 and one 4x4 entry, grey level changing with the frame)
// and a quad-VQ chunk that draws all 16 macroblocks from that 4x4 entry.
Bytes make_video(int frames);
// The chunks of one frame of make_video.
void append_frame(Bytes* out, int frame);

struct Chunk {
    uint16_t id = 0;
    uint32_t size = 0;
    uint16_t argument = 0;
    size_t offset = 0;  // of the header in the file
    Bytes payload;
};

// Walks a RoQ file: the 8-byte signature, then chunk after chunk. complete is set
// when the last chunk ends exactly at the end of the data.
std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete);

// The samples of sound chunks in file order, decoded by roq/'s decoder; left
// receives the only channel of mono chunks.
void decode_dpcm_chunk(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right);
void decode_adpcm_chunk(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right);
void decode_sound(const std::vector<Chunk>& chunks, std::vector<int16_t>* left, std::vector<int16_t>* right);

// Writes a 16-bit PCM WAV file through libsndfile; sample(frame, channel).
bool write_wav(const std::string& path, int rate, int channels, int64_t frames,
               const std::function<int16_t(int64_t, int)>& sample);

// Deterministic test signals.
int16_t tone(int64_t frame, int channel, int rate);   // two sines, different per channel
int16_t noise(int64_t frame, int channel);           // uniform noise from a fixed generator

Bytes read_file(const std::string& path);
bool write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Number of open file descriptors of this process.
int open_descriptor_count();

// Runs a shell command; returns its exit status and standard output.
int run_command(const std::string& command, std::string* output);

bool have_program(const std::string& name);

double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

}  // namespace sndtest

#include "tests/sound/sound_test_support.h"

#include "roq/sound_decode.h"

#include <dirent.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace sndtest {

namespace {

void put16(Bytes* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

void append_chunk(Bytes* out, uint16_t id, uint16_t argument, const Bytes& payload) {
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{id, static_cast<uint32_t>(payload.size()), argument});
    out->insert(out->end(), header, header + kChunkHeaderSize);
    out->insert(out->end(), payload.begin(), payload.end());
}

void append_frame(Bytes* out, int frame) {
    const auto grey = static_cast<uint8_t>(40 + (frame * 7) % 170);
    // One 2x2 entry (Y0..Y3, U, V) and one 4x4 entry made of it four times.
    const Bytes codebook = {grey, grey, grey, grey, 128, 128, 0, 0, 0, 0};
    append_chunk(out, kChunkCodebook, 0x0101, codebook);
    // 16 macroblocks, all "vector" (typecode 2) with entry 0: two words of eight.
    Bytes vq;
    for (int word = 0; word < 2; ++word) {
        put16(&vq, 0xAAAA);
        for (int i = 0; i < 8; ++i) vq.push_back(0);
    }
    append_chunk(out, kChunkQuadVq, 0, vq);
}

Bytes make_video(int frames) {
    Bytes out(kChunkHeaderSize);
    put_chunk_header(out.data(), ChunkHeader{kChunkSignature, kSignatureSizeMarker, kRoqFramesPerSecond});
    const Bytes info = {32, 0, 32, 0, 8, 0, 4, 0};
    append_chunk(&out, kChunkInfo, 0, info);
    for (int f = 0; f < frames; ++f) append_frame(&out, f);
    return out;
}

std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete) {
    std::vector<Chunk> chunks;
    *complete = false;
    if (file.size() < kChunkHeaderSize) return chunks;
    // The signature is taken as it is, whatever its bytes say; chunks follow it.
    Chunk sig;
    sig.id = get_chunk_header(file.data()).id;
    chunks.push_back(sig);
    ChunkReader reader(file.data(), file.size(), kChunkHeaderSize);
    RoqChunk c;
    ChunkStatus status;
    while ((status = reader.next(&c)) == ChunkStatus::kChunk) {
        Chunk out;
        out.id = c.header.id;
        out.size = c.header.size;
        out.argument = c.header.argument;
        out.offset = static_cast<size_t>(c.offset);
        out.payload.assign(c.payload, c.payload + c.payload_size);
        chunks.push_back(std::move(out));
    }
    *complete = status == ChunkStatus::kEnd;
    return chunks;
}

namespace {

void decode_chunk_sound(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    decode_sound_chunk(ChunkHeader{c.id, c.size, c.argument}, c.payload.data(), c.payload.size(), left, right);
}

}  // namespace

void decode_dpcm_chunk(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (is_dpcm_chunk(c.id)) decode_chunk_sound(c, left, right);
}

void decode_adpcm_chunk(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (is_adpcm_chunk(c.id)) decode_chunk_sound(c, left, right);
}

void decode_sound(const std::vector<Chunk>& chunks, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    for (const Chunk& c : chunks) {
        if (is_sound_chunk(c.id)) decode_chunk_sound(c, left, right);
    }
}

bool write_wav(const std::string& path, int rate, int channels, int64_t frames,
               const std::function<int16_t(int64_t, int)>& sample) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<int16_t> buf;
    const int64_t piece = 4096;
    for (int64_t start = 0; start < frames; start += piece) {
        const int64_t n = std::min(piece, frames - start);
        buf.resize(static_cast<size_t>(n * channels));
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) buf[static_cast<size_t>(i * channels + c)] = sample(start + i, c);
        if (sf_write_short(f, buf.data(), n * channels) != n * channels) {
            sf_close(f);
            return false;
        }
    }
    return sf_close(f) == 0;
}

int16_t tone(int64_t frame, int channel, int rate) {
    const double t = static_cast<double>(frame) / rate;
    const double f1 = channel == 0 ? 440.0 : 523.25;
    const double f2 = channel == 0 ? 1250.0 : 2100.0;
    const double v = 9000.0 * std::sin(2 * M_PI * f1 * t) + 4000.0 * std::sin(2 * M_PI * f2 * t);
    return static_cast<int16_t>(std::lround(v));
}

int16_t noise(int64_t frame, int channel) {
    // A small integer hash: the same value for the same (frame, channel) everywhere.
    uint64_t x = static_cast<uint64_t>(frame) * 2654435761u + static_cast<uint64_t>(channel) * 40503u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int16_t>(static_cast<int32_t>(x % 20001u) - 10000);
}

Bytes read_file(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return (std::fclose(f) == 0) && ok;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cq_sound_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int open_descriptor_count() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count - 1;  // the directory stream itself
}

int run_command(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    output->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) {
    std::string out;
    return run_command("command -v " + name + " >/dev/null 2>&1 && echo yes", &out) == 0 && out == "yes\n";
}

double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, error = 0;
    const size_t n = std::min(reference.size(), decoded.size());
    for (size_t i = 0; i < n; ++i) {
        const double r = reference[i];
        const double e = r - decoded[i];
        signal += r * r;
        error += e * e;
    }
    if (error == 0) return 1e9;
    return 10.0 * std::log10(signal / error);
}

}  // namespace sndtest

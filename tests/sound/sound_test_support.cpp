#include "tests/sound/sound_test_support.h"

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

int16_t clamp16(int32_t v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<int16_t>(v);
}

// IMA ADPCM step sizes, written out again here so that the reference decoder does
// not share the coder's table.
const int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct AdpcmChannel {
    int value;
    int index;
    int16_t decode(int code) {
        const int step = kSteps[index];
        int delta = step >> 3;
        if (code & 4) delta += step;
        if (code & 2) delta += step >> 1;
        if (code & 1) delta += step >> 2;
        value = (code & 8) ? value - delta : value + delta;
        value = clamp16(value);
        static const int kChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        index += kChange[code & 7];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        return static_cast<int16_t>(value);
    }
};

}  // namespace

void append_chunk(Bytes* out, uint16_t id, uint16_t argument, const Bytes& payload) {
    put16(out, id);
    put16(out, static_cast<uint32_t>(payload.size() & 0xFFFF));
    put16(out, static_cast<uint32_t>(payload.size() >> 16));
    put16(out, argument);
    out->insert(out->end(), payload.begin(), payload.end());
}

void append_frame(Bytes* out, int frame) {
    const auto grey = static_cast<uint8_t>(40 + (frame * 7) % 170);
    // One 2x2 entry (Y0..Y3, U, V) and one 4x4 entry made of it four times.
    const Bytes codebook = {grey, grey, grey, grey, 128, 128, 0, 0, 0, 0};
    append_chunk(out, kCodebook, 0x0101, codebook);
    // 16 macroblocks, all "vector" (typecode 2) with entry 0: two words of eight.
    Bytes vq;
    for (int word = 0; word < 2; ++word) {
        put16(&vq, 0xAAAA);
        for (int i = 0; i < 8; ++i) vq.push_back(0);
    }
    append_chunk(out, kQuadVq, 0, vq);
}

Bytes make_video(int frames) {
    Bytes out = {0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00};
    const Bytes info = {32, 0, 32, 0, 8, 0, 4, 0};
    append_chunk(&out, kInfo, 0, info);
    for (int f = 0; f < frames; ++f) append_frame(&out, f);
    return out;
}

std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete) {
    std::vector<Chunk> chunks;
    *complete = false;
    if (file.size() < 8) return chunks;
    size_t pos = 8;
    Chunk sig;
    sig.id = static_cast<uint16_t>(file[0] | (file[1] << 8));
    sig.size = 0;
    chunks.push_back(sig);
    while (pos + 8 <= file.size()) {
        Chunk c;
        c.offset = pos;
        c.id = static_cast<uint16_t>(file[pos] | (file[pos + 1] << 8));
        c.size = static_cast<uint32_t>(file[pos + 2]) | (static_cast<uint32_t>(file[pos + 3]) << 8) |
                 (static_cast<uint32_t>(file[pos + 4]) << 16) | (static_cast<uint32_t>(file[pos + 5]) << 24);
        c.argument = static_cast<uint16_t>(file[pos + 6] | (file[pos + 7] << 8));
        if (file.size() - (pos + 8) < c.size) return chunks;
        c.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + c.size));
        pos += 8 + c.size;
        chunks.push_back(std::move(c));
    }
    *complete = pos == file.size();
    return chunks;
}

bool is_sound(uint16_t id) {
    return id == kDpcmMono || id == kDpcmStereo || id == kAdpcmMono || id == kAdpcmStereo;
}

void decode_dpcm_chunk(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    auto step = [](int value, uint8_t code) {
        const int m = code & 0x7F;
        return (code & 0x80) ? value - m * m : value + m * m;
    };
    if (c.id == kDpcmMono) {
        int v = static_cast<int16_t>(c.argument);
        for (uint8_t code : c.payload) {
            v = step(v, code);
            left->push_back(static_cast<int16_t>(v));
        }
    } else {
        int l = static_cast<int16_t>(c.argument & 0xFF00);
        int r = static_cast<int16_t>((c.argument & 0xFF) << 8);
        for (size_t i = 0; i + 1 < c.payload.size(); i += 2) {
            l = step(l, c.payload[i]);
            r = step(r, c.payload[i + 1]);
            left->push_back(static_cast<int16_t>(l));
            right->push_back(static_cast<int16_t>(r));
        }
    }
}

void decode_adpcm_chunk(const Chunk& c, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (c.id == kAdpcmMono) {
        if (c.payload.empty()) return;
        AdpcmChannel ch{static_cast<int16_t>(c.argument), c.payload[0] & 0x7F};
        const bool odd = (c.payload[0] & 0x80) != 0;
        const size_t samples = 2 * (c.payload.size() - 1) - (odd ? 1 : 0);
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t byte = c.payload[1 + i / 2];
            left->push_back(ch.decode((i & 1) ? (byte & 0x0F) : (byte >> 4)));
        }
    } else {
        if (c.payload.size() < 2) return;
        AdpcmChannel l{static_cast<int16_t>(c.argument & 0xFF00), c.payload[0]};
        AdpcmChannel r{static_cast<int16_t>((c.argument & 0xFF) << 8), c.payload[1]};
        for (size_t i = 2; i < c.payload.size(); ++i) {
            left->push_back(l.decode(c.payload[i] >> 4));
            right->push_back(r.decode(c.payload[i] & 0x0F));
        }
    }
}

void decode_sound(const std::vector<Chunk>& chunks, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    for (const Chunk& c : chunks) {
        if (c.id == kDpcmMono || c.id == kDpcmStereo) decode_dpcm_chunk(c, left, right);
        if (c.id == kAdpcmMono || c.id == kAdpcmStereo) decode_adpcm_chunk(c, left, right);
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

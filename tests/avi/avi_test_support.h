// Helpers of the AVI reader tests: a scratch folder, file I/O, ffmpeg runs, and a
// builder of small AVI files with chosen layouts (index kinds, 'rec ' groups,
// OpenDML parts) whose every byte the test knows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/avi/avi_reader.h"

namespace avitest {

using Bytes = std::vector<uint8_t>;

// A folder under /tmp removed with everything in it when the object goes away,
// also when the test fails.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/cq-avi-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made != nullptr) path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool ffmpeg(const std::string& args) {
    const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
inline void put_fcc(Bytes& b, const char* fcc) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(fcc[i]));
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void set64(Bytes& b, size_t at, uint64_t v) {
    set32(b, at, uint32_t(v));
    set32(b, at + 4, uint32_t(v >> 32));
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Position of the first occurrence of a four-character code at or after `from`.
inline size_t find_fcc(const Bytes& b, const char* fcc, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, fcc, 4) == 0) return i;
    return std::string::npos;
}

inline Bytes bitmap_format(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
    Bytes f;
    put32(f, 40);
    put32(f, uint32_t(width));
    put32(f, uint32_t(height));
    put16(f, 1);
    put16(f, bits);
    put32(f, compression);
    put32(f, 0);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    return f;
}

inline Bytes wave_format(uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f;
    const uint16_t block = uint16_t(channels * bits / 8);
    put16(f, 1);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * block);
    put16(f, block);
    put16(f, bits);
    return f;
}

// "NNxx": stream number in two digits, then the kind of chunk.
inline std::string chunk_id(size_t stream, const char* suffix) {
    return std::string{char('0' + stream / 10 % 10), char('0' + stream % 10)} + suffix;
}

struct TestStream {
    const char* type = "vids";      // "vids" or "auds"
    const char* suffix = "db";      // chunk code after the stream number
    Bytes format;                   // the 'strf' bytes
    uint32_t length = 0;            // dwLength of the stream header
    uint32_t sample_size = 0;       // dwSampleSize of the stream header
    std::vector<Bytes> chunks;      // in stream order
};

enum class IndexKind { none, idx1_relative, idx1_absolute, opendml };

struct Layout {
    IndexKind index = IndexKind::idx1_relative;
    bool rec_groups = false;       // every round of chunks inside a LIST 'rec '
    size_t rounds_per_part = 0;    // OpenDML: rounds of chunks in each RIFF part (0: all in one)
    uint32_t avih_frames = 0;      // avih dwTotalFrames
    bool dmlh = false;
    uint32_t dmlh_frames = 0;
    uint32_t width = 0, height = 0;  // avih dwWidth/dwHeight
    // Puts a chunk of stream 0 that no index lists at the front of the first 'movi':
    // found only by a reader that walks the list instead of using the index.
    bool decoy = false;
};

// Builds a whole file. Chunks are laid out in rounds: round i holds chunk i of
// every stream that has one, in stream order.
inline Bytes build_avi(const std::vector<TestStream>& streams, const Layout& layout) {
    size_t rounds = 0;
    for (const TestStream& s : streams) rounds = std::max(rounds, s.chunks.size());
    const size_t per_part = layout.rounds_per_part == 0 ? std::max<size_t>(rounds, 1) : layout.rounds_per_part;
    const size_t parts = layout.index == IndexKind::opendml ? std::max<size_t>(1, (rounds + per_part - 1) / per_part) : 1;

    Bytes f;
    put_fcc(f, "RIFF");
    put32(f, 0);  // patched
    put_fcc(f, "AVI ");
    put_fcc(f, "LIST");
    const size_t hdrl_size_at = f.size();
    put32(f, 0);
    put_fcc(f, "hdrl");
    put_fcc(f, "avih");
    put32(f, 56);
    put32(f, 33333);
    put32(f, 0);
    put32(f, 0);
    put32(f, 0x10);
    put32(f, layout.avih_frames);
    put32(f, 0);
    put32(f, uint32_t(streams.size()));
    put32(f, 0);
    put32(f, layout.width);
    put32(f, layout.height);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    std::vector<size_t> indx_entries_at(streams.size());
    for (size_t n = 0; n < streams.size(); ++n) {
        const TestStream& s = streams[n];
        put_fcc(f, "LIST");
        const size_t strl_size_at = f.size();
        put32(f, 0);
        put_fcc(f, "strl");
        put_fcc(f, "strh");
        put32(f, 56);
        put_fcc(f, s.type);
        put32(f, 0);
        put32(f, 0);
        put32(f, 0);
        put32(f, 0);
        put32(f, 1);
        put32(f, 30);
        put32(f, 0);
        put32(f, s.length);
        put32(f, 0);
        put32(f, 0xFFFFFFFF);
        put32(f, s.sample_size);
        put32(f, 0);
        put32(f, 0);
        put_fcc(f, "strf");
        put32(f, uint32_t(s.format.size()));
        f.insert(f.end(), s.format.begin(), s.format.end());
        if (s.format.size() & 1) f.push_back(0);
        if (layout.index == IndexKind::opendml) {
            put_fcc(f, "indx");
            put32(f, uint32_t(24 + 16 * parts));
            put16(f, 4);
            f.push_back(0);
            f.push_back(0);  // index of indexes
            put32(f, uint32_t(parts));
            put_fcc(f, chunk_id(n, s.suffix).c_str());
            put32(f, 0), put32(f, 0), put32(f, 0);
            indx_entries_at[n] = f.size();
            for (size_t p = 0; p < parts; ++p) put64(f, 0), put32(f, 0), put32(f, 0);
        }
        set32(f, strl_size_at, uint32_t(f.size() - strl_size_at - 4));
    }
    if (layout.dmlh) {
        put_fcc(f, "LIST");
        put32(f, 16);
        put_fcc(f, "odml");
        put_fcc(f, "dmlh");
        put32(f, 4);
        put32(f, layout.dmlh_frames);
    }
    set32(f, hdrl_size_at, uint32_t(f.size() - hdrl_size_at - 4));

    struct Entry {
        std::string id;
        size_t header_pos;
        uint32_t size;
    };
    std::vector<Entry> idx1;
    size_t first_movi_code = 0;
    size_t round = 0;
    for (size_t p = 0; p < parts; ++p) {
        size_t riff_start = 0;
        if (p > 0) {
            riff_start = f.size();
            put_fcc(f, "RIFF");
            put32(f, 0);
            put_fcc(f, "AVIX");
        }
        put_fcc(f, "LIST");
        const size_t movi_size_at = f.size();
        put32(f, 0);
        if (p == 0) first_movi_code = f.size();
        put_fcc(f, "movi");
        const size_t movi_code = f.size() - 4;
        if (p == 0 && layout.decoy && !streams.empty()) {
            const Bytes junk(streams[0].chunks.empty() ? 2 : streams[0].chunks[0].size(), 0xDD);
            put_fcc(f, chunk_id(0, streams[0].suffix).c_str());
            put32(f, uint32_t(junk.size()));
            f.insert(f.end(), junk.begin(), junk.end());
            if (junk.size() & 1) f.push_back(0);
        }
        // chunk data positions per stream, for the part's standard indexes
        std::vector<std::vector<std::pair<size_t, uint32_t>>> part_chunks(streams.size());
        const size_t end_round = std::min(rounds, round + per_part);
        for (; round < end_round; ++round) {
            size_t rec_size_at = 0, rec_entry = 0;
            if (layout.rec_groups) {
                rec_entry = idx1.size();
                idx1.push_back({"rec ", f.size(), 0});
                put_fcc(f, "LIST");
                rec_size_at = f.size();
                put32(f, 0);
                put_fcc(f, "rec ");
            }
            for (size_t n = 0; n < streams.size(); ++n) {
                if (round >= streams[n].chunks.size()) continue;
                const Bytes& c = streams[n].chunks[round];
                const std::string id = chunk_id(n, streams[n].suffix);
                idx1.push_back({id, f.size(), uint32_t(c.size())});
                put_fcc(f, id.c_str());
                put32(f, uint32_t(c.size()));
                part_chunks[n].push_back({f.size(), uint32_t(c.size())});
                f.insert(f.end(), c.begin(), c.end());
                if (c.size() & 1) f.push_back(0);
            }
            if (layout.rec_groups) {
                set32(f, rec_size_at, uint32_t(f.size() - rec_size_at - 4));
                idx1[rec_entry].size = uint32_t(f.size() - rec_size_at - 4);
            }
        }
        if (layout.index == IndexKind::opendml) {
            for (size_t n = 0; n < streams.size(); ++n) {
                const size_t ix_pos = f.size();
                put_fcc(f, ("ix" + chunk_id(n, "")).c_str());
                put32(f, uint32_t(24 + 8 * part_chunks[n].size()));
                put16(f, 2);
                f.push_back(0);
                f.push_back(1);  // index of chunks
                put32(f, uint32_t(part_chunks[n].size()));
                put_fcc(f, chunk_id(n, streams[n].suffix).c_str());
                put64(f, movi_code);
                put32(f, 0);
                for (const auto& [pos, size] : part_chunks[n]) {
                    put32(f, uint32_t(pos - movi_code));
                    put32(f, size);
                }
                const size_t e = indx_entries_at[n] + 16 * p;
                set64(f, e, ix_pos);
                set32(f, e + 8, uint32_t(f.size() - ix_pos));
                set32(f, e + 12, uint32_t(part_chunks[n].size()));
            }
        }
        set32(f, movi_size_at, uint32_t(f.size() - movi_size_at - 4));
        if (p == 0 && (layout.index == IndexKind::idx1_relative || layout.index == IndexKind::idx1_absolute)) {
            put_fcc(f, "idx1");
            put32(f, uint32_t(idx1.size() * 16));
            for (const Entry& e : idx1) {
                put_fcc(f, e.id.c_str());
                put32(f, 0x10);
                const size_t base = layout.index == IndexKind::idx1_relative ? first_movi_code : 0;
                put32(f, uint32_t(e.header_pos - base));
                put32(f, e.size);
            }
        }
        if (p == 0) set32(f, 4, uint32_t(f.size() - 8));
        else set32(f, riff_start + 4, uint32_t(f.size() - riff_start - 8));
    }
    return f;
}

// Deterministic test bytes: every chunk and every stream distinct.
inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// RAII owners of reader handles, so failing tests do not leak.
struct FileHandle {
    AviFile* f = nullptr;
    ~FileHandle() {
        if (f) avi_file_release(f);
    }
};
struct StreamHandle {
    AviStream* s = nullptr;
    ~StreamHandle() {
        if (s) avi_stream_release(s);
    }
};
struct FrameHandle {
    AviGetFrame* g = nullptr;
    ~FrameHandle() {
        if (g) avi_stream_get_frame_close(g);
    }
};

// Reads a sound stream whole, 4096 bytes at a time, as the sound stage does.
inline uint32_t read_all_sound(AviStream* s, uint32_t length, uint32_t frame_bytes, Bytes* out) {
    uint8_t buffer[4096];
    uint32_t p = 0;
    while (p < length) {
        int32_t got = 0;
        const uint32_t r = avi_stream_read(s, int32_t(p), int32_t(4096 / frame_bytes), buffer, 4096, &got, nullptr);
        if (r != kAviOk) return r;
        if (got <= 0) return kAviErrNoData;
        out->insert(out->end(), buffer, buffer + got);
        p += uint32_t(got) / frame_bytes;
    }
    return kAviOk;
}

}  // namespace avitest

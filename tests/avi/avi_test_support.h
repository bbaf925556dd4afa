// Helpers of the AVI reader tests: small AVI files with chosen layouts
// (index kinds, 'rec ' groups, OpenDML parts) whose every byte the test knows,
// written by tools/'s AVI writer, and RAII owners of reader handles. Scratch
// folders, files and ffmpeg runs come from the shared test support.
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
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tools/avi_writer.h"

namespace avitest {

using Bytes = std::vector<uint8_t>;

using testsupport::ffmpeg;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using testsupport::find_fcc;
using testsupport::get32;
using testsupport::put16;
using testsupport::put32;
using testsupport::put64;
using testsupport::put_fcc;
using testsupport::set32;
using testsupport::set64;

using aviwrite::bitmap_format;
using aviwrite::chunk_id;
using aviwrite::IndexKind;

inline Bytes wave_format(uint16_t channels, uint32_t rate, uint16_t bits) {
    return aviwrite::wave_format(1, channels, rate, uint16_t(channels * bits / 8), bits);
}

struct TestStream {
    const char* type = "vids";      // "vids" or "auds"
    const char* suffix = "db";      // chunk code after the stream number
    Bytes format;                   // the 'strf' bytes
    uint32_t length = 0;            // dwLength of the stream header
    uint32_t sample_size = 0;       // dwSampleSize of the stream header
    std::vector<Bytes> chunks;      // in stream order
};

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

// Builds a whole file with the AVI writer: the streams at 30 frames per second,
// chunks laid out in rounds (round i holds chunk i of every stream that has one).
inline Bytes build_avi(const std::vector<TestStream>& streams, const Layout& layout) {
    aviwrite::Description d;
    d.main.total_frames = layout.avih_frames;
    d.main.width = layout.width;
    d.main.height = layout.height;
    d.index = layout.index;
    d.rec_groups = layout.rec_groups;
    d.rounds_per_part = layout.rounds_per_part;
    d.dmlh = layout.dmlh;
    d.dmlh_frames = layout.dmlh_frames;
    d.decoy = layout.decoy;
    std::vector<std::vector<Bytes>> chunks;
    for (const TestStream& s : streams) {
        aviwrite::StreamHeader h;
        h.type = s.type;
        h.chunk_code = s.suffix;
        h.format = s.format;
        h.length = s.length;
        h.sample_size = s.sample_size;
        d.streams.push_back(h);
        chunks.push_back(s.chunks);
    }
    return aviwrite::build(d, chunks);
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

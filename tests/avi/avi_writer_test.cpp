// The AVI writer of tools/: a clip larger than the writer's buffer, written front to
// back through a sink that takes it in pieces, is read back whole by our reader for
// every index kind (the size fields it patches from its measuring pass land in the
// right places, also past a buffer flush); file_size tells the bytes written; and a
// sink or a chunk source that fails makes the write fail.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/avi/avi_reader.h"
#include "tests/avi/avi_test_support.h"
#include "tools/avi_writer.h"

using namespace avitest;

namespace {

// Four sound chunks of 700 KiB and a few bytes (odd sizes: padded in the file), one
// byte a sample: 2.7 MiB in all, more than the writer keeps before handing bytes on.
constexpr uint32_t kChunkBase = 700 * 1024;

aviwrite::Description sound_clip(aviwrite::IndexKind index, bool rec_groups, size_t rounds_per_part) {
    aviwrite::Description d;
    d.index = index;
    d.rec_groups = rec_groups;
    d.rounds_per_part = rounds_per_part;
    aviwrite::StreamHeader sound;
    sound.type = "auds";
    sound.chunk_code = "wb";
    sound.sample_size = 1;
    sound.format = aviwrite::wave_format(1, 1, 22050, 1, 8);
    sound.chunks = 4;
    for (uint32_t i = 0; i < 4; ++i) sound.length += kChunkBase + 2 * i + 1;
    d.streams.push_back(sound);
    return d;
}

aviwrite::ChunkSource sound_chunks() {
    aviwrite::ChunkSource source;
    source.size = [](size_t, size_t index) { return kChunkBase + 2 * uint32_t(index) + 1; };
    source.bytes = [](size_t, size_t index, Bytes* out) {
        *out = pattern(kChunkBase + 2 * index + 1, uint32_t(index + 1));
    };
    return source;
}

// True when the chunks in [begin, end) follow one another exactly (each padded to
// an even length) and end at `end`, RIFF and LIST contents checked the same way:
// every size field the writer patched is right.
bool chunks_tile(const Bytes& f, size_t begin, size_t end, std::string* where) {
    size_t pos = begin;
    while (pos < end) {
        if (pos + 8 > end) {
            *where = "header cut at " + std::to_string(pos);
            return false;
        }
        const uint64_t size = get32(f, pos + 4);
        const uint64_t next = pos + 8 + size + (size & 1);
        if (next > end) {
            *where = "chunk at " + std::to_string(pos) + " runs past its list";
            return false;
        }
        const bool list = std::memcmp(&f[pos], "RIFF", 4) == 0 || std::memcmp(&f[pos], "LIST", 4) == 0;
        if (list && !chunks_tile(f, pos + 12, pos + 8 + size, where)) return false;
        pos = next;
    }
    return true;
}

struct WriterCase {
    const char* name;
    aviwrite::IndexKind index;
    bool rec_groups;
    size_t rounds_per_part;  // OpenDML: 2 makes two RIFF parts
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class AviWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(AviWriter, LargeClipWrittenInPiecesReadsBackWhole) {
    const WriterCase& c = GetParam();
    const aviwrite::Description d = sound_clip(c.index, c.rec_groups, c.rounds_per_part);
    const aviwrite::ChunkSource source = sound_chunks();
    Bytes file;
    size_t calls = 0;
    ASSERT_TRUE(aviwrite::write(d, source, [&](const uint8_t* data, size_t size) {
        file.insert(file.end(), data, data + size);
        ++calls;
        return true;
    }));
    EXPECT_GT(calls, 1u) << "the file was handed on in one piece: no flush was crossed";
    EXPECT_EQ(aviwrite::file_size(d, source), file.size());
    std::string where;
    EXPECT_TRUE(chunks_tile(file, 0, file.size(), &where)) << where;

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("large.avi");
    ASSERT_TRUE(write_file(path, file));
    StreamHandle sound;
    ASSERT_EQ(avi_stream_open_from_file(&sound.s, path.c_str(), kStreamTypeAudio, 0), kAviOk);
    AviStreamInfo info;
    ASSERT_EQ(avi_stream_info(sound.s, &info), kAviOk);
    ASSERT_EQ(info.dwLength, d.streams[0].length);
    Bytes got;
    ASSERT_EQ(read_all_sound(sound.s, info.dwLength, 1, &got), kAviOk);
    Bytes expected;
    for (size_t i = 0; i < 4; ++i) {
        Bytes chunk;
        source.bytes(0, i, &chunk);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_TRUE(got == expected) << "sound bytes differ from what the chunk source gave";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AviWriter,
                         ::testing::Values(WriterCase{"Idx1Relative", aviwrite::IndexKind::idx1_relative, false, 0},
                                           WriterCase{"Idx1AbsoluteRecGroups", aviwrite::IndexKind::idx1_absolute,
                                                      true, 0},
                                           WriterCase{"NoIndex", aviwrite::IndexKind::none, false, 0},
                                           WriterCase{"OpenDmlTwoParts", aviwrite::IndexKind::opendml, false, 2}),
                         [](const ::testing::TestParamInfo<WriterCase>& p) { return std::string(p.param.name); });

TEST(AviWriterFailures, SinkRefusalAndWrongChunkSizeFailTheWrite) {
    const aviwrite::Description d = sound_clip(aviwrite::IndexKind::idx1_relative, false, 0);
    size_t taken = 0;
    EXPECT_FALSE(aviwrite::write(d, sound_chunks(), [&](const uint8_t*, size_t size) {
        taken += size;
        return taken < 1500 * 1024;  // a full disk part-way through
    }));

    aviwrite::ChunkSource short_chunk = sound_chunks();
    short_chunk.bytes = [](size_t, size_t index, Bytes* out) {
        out->assign(index == 2 ? 10 : kChunkBase + 2 * index + 1, 0);  // chunk 2 shorter than its size
    };
    EXPECT_FALSE(aviwrite::write(d, short_chunk, [](const uint8_t*, size_t) { return true; }));
}

}  // namespace

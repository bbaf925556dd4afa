// The chunk reader over bytes and over a file: complete chunks, the tail cut
// short at every length, and size fields that run past the data.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "roq/chunk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size written in the header and the number of payload bytes stored are separate arguments, so
// a test can build a chunk that claims more data than follows it. Payload byte i is the low 8 bits
// of i * 7 + id, which makes shifted or swapped payloads show up in a comparison.
void append(Bytes* out, uint16_t id, uint32_t size, uint16_t argument, size_t payload_bytes) {
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{id, size, argument});
    out->insert(out->end(), header, header + kChunkHeaderSize);
    for (size_t i = 0; i < payload_bytes; ++i) out->push_back(uint8_t(i * 7 + id));
}

// Signature, info, a codebook chunk of 10 bytes, an empty chunk of an unknown id,
// and a quad-VQ chunk of 3 bytes.
Bytes sample_file() {
    Bytes b;
    // The signature's size field holds a marker instead of a length, so no payload follows and the
    // next chunk starts at offset 8.
    append(&b, kChunkSignature, kSignatureSizeMarker, 30, 0);
    append(&b, kChunkInfo, 8, 0, 8);
    append(&b, kChunkCodebook, 10, 0x0101, 10);
    append(&b, 0x7777, 0, 5, 0);
    append(&b, kChunkQuadVq, 3, 0, 3);
    return b;
}

// What one walk gathered before it stopped. The payload bytes are copied out, so they can still be
// compared after the reader is gone.
struct Walked {
    std::vector<RoqChunk> chunks;
    std::vector<Bytes> payloads;
    ChunkStatus status = ChunkStatus::kChunk;
    uint64_t stop_offset = 0;
};

Walked walk(ChunkReader* reader) {
    Walked w;
    RoqChunk chunk;
    for (;;) {
        w.status = reader->next(&chunk);
        if (w.status != ChunkStatus::kChunk) break;
        w.chunks.push_back(chunk);
        w.payloads.emplace_back(chunk.payload, chunk.payload + chunk.payload_size);
    }
    // The call that returned no chunk must still have set the offset: it tells where the
    // incomplete chunk starts, or where the data ends.
    w.stop_offset = chunk.offset;
    // Once stopped, the reader stays stopped.
    EXPECT_EQ(reader->next(&chunk), w.status);
    return w;
}

// unique_ptr does not call its deleter on a null pointer, so a failed tmpfile() never reaches
// fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The same walk over a temporary file holding the bytes.
Walked walk_file(const Bytes& bytes) {
    std::unique_ptr<FILE, FileCloser> file(std::tmpfile());
    EXPECT_TRUE(file);
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    }
    // Written bytes may still sit in the stream's buffer; they must reach the file before the
    // reader measures and reads it.
    std::fflush(file.get());
    ChunkReader reader(file.get());
    EXPECT_EQ(reader.size(), bytes.size());
    return walk(&reader);
}

TEST(ChunkReader, WalksCompleteChunksWithTheirPayloads) {
    const Bytes file = sample_file();
    for (int over_file = 0; over_file < 2; ++over_file) {
        // Built on both passes but walked only on the first; the second pass reads the same bytes
        // through a file.
        ChunkReader memory(file.data(), file.size());
        const Walked w = over_file ? walk_file(file) : walk(&memory);
        EXPECT_EQ(w.status, ChunkStatus::kEnd);
        ASSERT_EQ(w.chunks.size(), 5u);
        const uint16_t ids[] = {kChunkSignature, kChunkInfo, kChunkCodebook, 0x7777, kChunkQuadVq};
        // Each offset is the previous one plus 8 header bytes and the payload: 24 + 8 + 10 = 42,
        // then 42 + 8 + 0 = 50.
        const uint64_t offsets[] = {0, 8, 24, 42, 50};
        const uint64_t sizes[] = {0, 8, 10, 0, 3};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(w.chunks[i].header.id, ids[i]);
            EXPECT_EQ(w.chunks[i].offset, offsets[i]);
            EXPECT_EQ(w.chunks[i].payload_size, sizes[i]);
            const Bytes expected(file.begin() + std::ptrdiff_t(offsets[i] + 8),
                                 file.begin() + std::ptrdiff_t(offsets[i] + 8 + sizes[i]));
            EXPECT_EQ(w.payloads[i], expected) << "chunk " << i;
        }
        EXPECT_EQ(w.chunks[2].header.argument, 0x0101);
        EXPECT_EQ(w.stop_offset, file.size());
    }
}

TEST(ChunkReader, TellsCompleteChunksFromATailCutAtAnyLength) {
    const Bytes file = sample_file();
    // The start of each chunk, then the end of the file: 50 + 8 + 3 = 61.
    const uint64_t boundaries[] = {0, 8, 24, 42, 50, 61};
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        uint64_t last = 0;
        size_t complete = 0;
        // Finds the last boundary at or before the cut; its index is also the number of complete
        // chunks. A cut at 30 gives last = 24 and complete = 2.
        for (size_t i = 1; i < 6; ++i) {
            if (boundaries[i] <= cut) {
                last = boundaries[i];
                complete = i;
            }
        }
        // After the boundary at 24, a cut at 30 leaves 6 bytes, less than a header; a cut at 32
        // leaves a whole header without its 10 payload bytes.
        const ChunkStatus expected = cut == last               ? ChunkStatus::kEnd
                                     : cut - last < kChunkHeaderSize ? ChunkStatus::kTruncatedHeader
                                                                     : ChunkStatus::kTruncatedPayload;
        const Bytes part(file.begin(), file.begin() + std::ptrdiff_t(cut));
        for (int over_file = 0; over_file < 2; ++over_file) {
            ChunkReader memory(part.data(), part.size());
            const Walked w = over_file ? walk_file(part) : walk(&memory);
            EXPECT_EQ(w.chunks.size(), complete) << "cut " << cut;
            EXPECT_EQ(w.status, expected) << "cut " << cut;
            EXPECT_EQ(w.stop_offset, last) << "cut " << cut;
        }
    }
}

TEST(ChunkReader, RefusesSizesBeyondTheData) {
    // Sizes near 2^32 must neither wrap around nor be allocated.
    for (const uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF8u, 0x80000000u, 9u}) {
        Bytes file;
        append(&file, kChunkSignature, kSignatureSizeMarker, 30, 0);
        // Only 8 payload bytes are stored, so 9 is the smallest size that fails. In 32 bits,
        // 0xFFFFFFF8 plus the 8 header bytes would wrap to 0 and seem to fit.
        append(&file, kChunkQuadVq, size, 0, 8);
        for (int over_file = 0; over_file < 2; ++over_file) {
            ChunkReader memory(file.data(), file.size());
            const Walked w = over_file ? walk_file(file) : walk(&memory);
            EXPECT_EQ(w.status, ChunkStatus::kTruncatedPayload) << size;
            EXPECT_EQ(w.chunks.size(), 1u);
            EXPECT_EQ(w.stop_offset, 8u);
        }
    }
}

TEST(ChunkReader, OnlyTheSignatureAtTheStartHasNoPayload) {
    // The exception needs both the signature id and offset 0: the same id at offset 16 has its
    // size of 4 counted, and so does another id at offset 0.
    EXPECT_EQ(chunk_payload_size(ChunkHeader{kChunkSignature, kSignatureSizeMarker, 30}, 0), 0u);
    EXPECT_EQ(chunk_payload_size(ChunkHeader{kChunkSignature, 4, 30}, 16), 4u);
    EXPECT_EQ(chunk_payload_size(ChunkHeader{kChunkInfo, 8, 0}, 0), 8u);
    // A file that does not open with the signature: its first header's size counts.
    Bytes file;
    append(&file, kChunkInfo, 8, 0, 8);
    ChunkReader reader(file.data(), file.size());
    const Walked w = walk(&reader);
    EXPECT_EQ(w.status, ChunkStatus::kEnd);
    ASSERT_EQ(w.chunks.size(), 1u);
    EXPECT_EQ(w.chunks[0].payload_size, 8u);
}

TEST(ChunkReader, EmptyDataEndsAtOnce) {
    // A null pointer is accepted together with a size of 0.
    ChunkReader reader(nullptr, 0);
    RoqChunk chunk;
    EXPECT_EQ(reader.next(&chunk), ChunkStatus::kEnd);
    EXPECT_EQ(walk_file({}).status, ChunkStatus::kEnd);
}

TEST(ChunkHeader, NamesAndKindsOfTheKnownIds) {
    EXPECT_STREQ(chunk_name(kChunkQuadVq), "quad-VQ");
    // An unknown id yields a null pointer, so callers must check before printing the name.
    EXPECT_EQ(chunk_name(0x1012), nullptr);
    for (uint16_t id : {kChunkSoundMono, kChunkSoundStereo}) EXPECT_TRUE(is_dpcm_chunk(id) && is_sound_chunk(id));
    for (uint16_t id : {kChunkAdpcmMono, kChunkAdpcmStereo}) EXPECT_TRUE(is_adpcm_chunk(id) && is_sound_chunk(id));
    for (uint16_t id : {kChunkSignature, kChunkInfo, kChunkCodebook, kChunkQuadVq}) EXPECT_FALSE(is_sound_chunk(id));
}

}  // namespace

// RoQ files in tests, read with the project's own chunk reader (roq/chunk.h):
// their chunks in file order, whether the last one is whole, and their sound
// through roq/'s decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "roq/chunk.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    uint16_t id = 0;
    uint32_t size = 0;      // the size field (the signature's is a marker, not a payload size)
    uint16_t argument = 0;
    size_t offset = 0;      // of the 8-byte header
    Bytes payload;
    ChunkHeader header() const { return ChunkHeader{id, size, argument}; }
};

struct ChunkWalk {
    std::vector<Chunk> chunks;
    ChunkStatus status = ChunkStatus::kEnd;  // where the walk stopped
    // The last chunk ends exactly at the end of the data.
    bool complete() const { return status == ChunkStatus::kEnd; }
};

// A RoQ file from its first byte: the first 8 bytes are taken as the signature
// chunk whatever they say (no payload), then chunk after chunk. Empty data is
// complete: it holds no chunk.
ChunkWalk walk_roq(const uint8_t* data, size_t size);
// Chunks from the first byte of a run of chunks, by the chunk reader's own rules
// (a signature chunk at the start has no payload).
ChunkWalk walk_chunk_run(const uint8_t* data, size_t size);
// walk_roq over a file's bytes read as text.
ChunkWalk walk_roq(const std::string& bytes);
// walk_roq over a whole file's bytes; `complete` as ChunkWalk::complete.
std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete);

// Appends a chunk (header and payload).
void append_chunk(Bytes* out, uint16_t id, uint16_t argument, const Bytes& payload);
// Appends the signature chunk of a 30 frames per second movie.
void append_signature(Bytes* out);

// One frame's chunks, in file order: frame i is the i-th quad-VQ chunk, together
// with the codebook chunk right before it (empty when there is none).
struct FrameChunks {
    Chunk codebook;  // id 0 when absent
    Chunk quad_vq;
};
std::vector<FrameChunks> frames_of(const Bytes& file);

size_t count_chunks(const std::vector<Chunk>& chunks, uint16_t id);

// The samples of a sound chunk (DPCM or ADPCM), appended by roq/'s decoder; left
// receives the only channel of mono chunks. Other chunks add nothing.
void decode_sound_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right);
// Only DPCM chunks.
void decode_dpcm_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right);
// Only ADPCM chunks.
void decode_adpcm_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right);
// Every sound chunk of a walk, in file order.
void decode_sound(const std::vector<Chunk>& chunks, std::vector<int16_t>* left, std::vector<int16_t>* right);

}  // namespace testsupport

// The chunk layer of a RoQ file: the chunk header (format.h states its layout and
// the ids), and a reader that walks a file (or bytes in memory) chunk by chunk.
// The signature chunk at the very start of a file is the exception to the rule
// that a payload of `size` bytes follows a header: its size field is a marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "roq/format.h"

struct ChunkHeader {
    uint16_t id = 0;
    uint32_t size = 0;
    uint16_t argument = 0;
};

// Writes the header's kChunkHeaderSize bytes, lowest byte first, at out.
void put_chunk_header(uint8_t* out, const ChunkHeader& header);
// Reads kChunkHeaderSize header bytes.
ChunkHeader get_chunk_header(const uint8_t* in);

inline bool is_dpcm_chunk(uint16_t id) { return id == kChunkSoundMono || id == kChunkSoundStereo; }
inline bool is_adpcm_chunk(uint16_t id) { return id == kChunkAdpcmMono || id == kChunkAdpcmStereo; }
inline bool is_sound_chunk(uint16_t id) { return is_dpcm_chunk(id) || is_adpcm_chunk(id); }
// A short name of a known chunk id ("signature", "info", "codebook", "quad-VQ",
// "DPCM mono", ...), or null for an id this system does not know.
const char* chunk_name(uint16_t id);

// Payload bytes that follow a header read at `offset`: none for the signature
// chunk at offset 0, `size` for every other chunk.
uint64_t chunk_payload_size(const ChunkHeader& header, uint64_t offset);
// True when a payload of `payload` bytes lies within the `left` bytes that follow
// its header.
inline bool chunk_payload_fits(uint64_t payload, uint64_t left) { return payload <= left; }

enum class ChunkStatus {
    kChunk,             // a complete chunk was read
    kEnd,               // the data ends exactly after the last chunk
    kTruncatedHeader,   // fewer than 8 bytes are left: a header cut short
    kTruncatedPayload,  // the header's size runs past the end of the data
    kReadError,         // the file could not be read or measured
};
// "truncated chunk header", ... for messages.
const char* chunk_status_text(ChunkStatus status);

struct RoqChunk {
    ChunkHeader header;
    uint64_t offset = 0;            // of the header, from the start of the data
    uint64_t payload_size = 0;      // bytes of payload (0 for the signature chunk)
    const uint8_t* payload = nullptr;  // valid until the reader's next call
};

// Walks chunks from the start of the data. Over a file the size is measured once
// when the reader is made, and a chunk's payload is read only after its size has
// been checked against what is left, so nothing past the data is ever read and a
// huge size field is refused rather than allocated. After a status other than
// kChunk every further call returns that status again.
class ChunkReader {
public:
    // Reads data[start, size): `start` lets a caller pass over bytes it treats
    // itself (such as a signature it copies unexamined); offsets still count from
    // the start of the data.
    ChunkReader(const uint8_t* data, size_t size, size_t start = 0);
    // Reads `file` from its start; the caller keeps the file open while reading.
    explicit ChunkReader(FILE* file);

    // The next chunk. On kChunk, *chunk holds it; on any other status chunk->offset
    // is where reading stopped and chunk->header the header read there, if any.
    ChunkStatus next(RoqChunk* chunk);

    // Where the next chunk starts, or where reading stopped.
    uint64_t offset() const { return offset_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    bool in_memory_ = false;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
    bool measured_ = true;
    ChunkStatus stopped_ = ChunkStatus::kChunk;
    std::vector<uint8_t> buffer_;
};

/*
 * Turns RoQ bytes into owned copies of their chunks, builds RoQ data chunk by chunk, and passes
 * sound chunks on to the decoder. Both kinds of walk end in walk_from, which copies chunks until
 * the reader reports anything else. That last status travels with the chunks, so cut-off data
 * still yields the chunks before the cut. Frame grouping and sound decoding then work on the
 * copies, in file order.
 */
#include "tests/support/roq_file.h"

#include "roq/sound_decode.h"

namespace testsupport {

namespace {

// `walk` comes in by value, so chunks already in it stay ahead of those read from `start` on.
ChunkWalk walk_from(const uint8_t* data, size_t size, size_t start, ChunkWalk walk) {
    ChunkReader reader(data, size, start);
    RoqChunk c;
    while ((walk.status = reader.next(&c)) == ChunkStatus::kChunk) {
        Chunk out;
        out.id = c.header.id;
        out.size = c.header.size;
        out.argument = c.header.argument;
        out.offset = static_cast<size_t>(c.offset);
        // Copied by payload_size, not by the size field, which is only a marker in a signature
        // chunk.
        out.payload.assign(c.payload, c.payload + c.payload_size);
        walk.chunks.push_back(std::move(out));
    }
    return walk;
}

}  // namespace

ChunkWalk walk_roq(const uint8_t* data, size_t size) {
    ChunkWalk walk;
    if (size == 0) return walk;
    // get_chunk_header needs a full header, so 1 to 7 bytes stop here without a chunk.
    if (size < kChunkHeaderSize) {
        walk.status = ChunkStatus::kTruncatedHeader;
        return walk;
    }
    // The signature is taken as it is, whatever its bytes say; chunks follow it.
    const ChunkHeader signature = get_chunk_header(data);
    Chunk first;
    first.id = signature.id;
    first.size = signature.size;
    first.argument = signature.argument;
    walk.chunks.push_back(first);
    // Reading resumes at byte 8, whatever the signature's size field says.
    return walk_from(data, size, kChunkHeaderSize, std::move(walk));
}

ChunkWalk walk_chunk_run(const uint8_t* data, size_t size) { return walk_from(data, size, 0, ChunkWalk{}); }

ChunkWalk walk_roq(const std::string& bytes) {
    return walk_roq(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete) {
    ChunkWalk walk = walk_roq(file.data(), file.size());
    *complete = walk.complete();
    // A member of a local is not moved implicitly; without std::move every payload would be
    // copied.
    return std::move(walk.chunks);
}

void append_chunk(Bytes* out, uint16_t id, uint16_t argument, const Bytes& payload) {
    uint8_t header[kChunkHeaderSize];
    // No padding follows an odd payload: 3 bytes of payload add 11 bytes in all.
    put_chunk_header(header, ChunkHeader{id, static_cast<uint32_t>(payload.size()), argument});
    out->insert(out->end(), header, header + kChunkHeaderSize);
    out->insert(out->end(), payload.begin(), payload.end());
}

void append_signature(Bytes* out) {
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{kChunkSignature, kSignatureSizeMarker, kRoqFramesPerSecond});
    out->insert(out->end(), header, header + kChunkHeaderSize);
}

std::vector<FrameChunks> frames_of(const Bytes& file) {
    bool complete = false;
    // `complete` is not looked at: a cut-off file gives the frames before the cut.
    const std::vector<Chunk> chunks = walk_chunks(file, &complete);
    std::vector<FrameChunks> frames;
    Chunk pending;
    for (const Chunk& c : chunks) {
        if (c.id == kChunkCodebook) {
            pending = c;
        } else if (c.id == kChunkQuadVq) {
            FrameChunks f;
            f.codebook = pending;
            f.quad_vq = c;
            frames.push_back(std::move(f));
            // A codebook serves one frame. For codebook, quad-VQ, quad-VQ, the second frame gets
            // an empty codebook; of two codebooks in a row, the later one counts.
            pending = Chunk();
        }
    }
    return frames;
}

size_t count_chunks(const std::vector<Chunk>& chunks, uint16_t id) {
    size_t n = 0;
    for (const Chunk& c : chunks) n += c.id == id ? 1 : 0;
    return n;
}

void decode_sound_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (!is_sound_chunk(chunk.id)) return;
    ::decode_sound_chunk(chunk.header(), chunk.payload.data(), chunk.payload.size(), left, right);
}

void decode_dpcm_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (is_dpcm_chunk(chunk.id)) decode_sound_chunk(chunk, left, right);
}

void decode_adpcm_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (is_adpcm_chunk(chunk.id)) decode_sound_chunk(chunk, left, right);
}

void decode_sound(const std::vector<Chunk>& chunks, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    for (const Chunk& c : chunks) decode_sound_chunk(c, left, right);
}

}  // namespace testsupport

/*
 * Converts chunk headers to and from bytes and walks the chunks of a RoQ stream held in memory or
 * in a file. ChunkReader::next checks the bytes left, decodes the header, checks that the payload
 * fits, and only then hands out the payload and advances. The first status other than kChunk is
 * kept in stopped_ and ends the walk for good.
 */
#include "roq/chunk.h"

#include <sys/types.h>

namespace {

void put_u16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Shifting byte by byte makes the result independent of the host's byte order: size 0x00012345 is
// stored as 45 23 01 00.
void put_chunk_header(uint8_t* out, const ChunkHeader& header) {
    put_u16(out, header.id);
    out[2] = static_cast<uint8_t>(header.size & 0xFF);
    out[3] = static_cast<uint8_t>((header.size >> 8) & 0xFF);
    out[4] = static_cast<uint8_t>((header.size >> 16) & 0xFF);
    out[5] = static_cast<uint8_t>(header.size >> 24);
    put_u16(out + 6, header.argument);
}

ChunkHeader get_chunk_header(const uint8_t* in) {
    ChunkHeader header;
    header.id = static_cast<uint16_t>(in[0] | (in[1] << 8));
    // Each byte is widened before its shift, since a top byte of 128 or more shifted as a signed
    // int would reach the sign bit.
    header.size = uint32_t(in[2]) | (uint32_t(in[3]) << 8) | (uint32_t(in[4]) << 16) | (uint32_t(in[5]) << 24);
    header.argument = static_cast<uint16_t>(in[6] | (in[7] << 8));
    return header;
}

const char* chunk_name(uint16_t id) {
    switch (id) {
        case kChunkSignature: return "signature";
        case kChunkInfo: return "info";
        case kChunkCodebook: return "codebook";
        case kChunkQuadVq: return "quad-VQ";
        case kChunkSoundMono: return "DPCM mono";
        case kChunkSoundStereo: return "DPCM stereo";
        case kChunkAdpcmMono: return "ADPCM mono";
        case kChunkAdpcmStereo: return "ADPCM stereo";
        default: return nullptr;
    }
}

uint64_t chunk_payload_size(const ChunkHeader& header, uint64_t offset) {
    // Both tests matter: a signature id at a later offset is still followed by `size` bytes.
    if (offset == 0 && header.id == kChunkSignature) return 0;
    return header.size;
}

const char* chunk_status_text(ChunkStatus status) {
    switch (status) {
        case ChunkStatus::kChunk: return "chunk";
        case ChunkStatus::kEnd: return "end of data";
        case ChunkStatus::kTruncatedHeader: return "chunk header cut short";
        case ChunkStatus::kTruncatedPayload: return "chunk payload runs past the end of the data";
        case ChunkStatus::kReadError: return "read error";
    }
    return "?";
}

// A start beyond the data is clamped to its end, so the first call returns kEnd and size_ -
// offset_ cannot wrap.
ChunkReader::ChunkReader(const uint8_t* data, size_t size, size_t start)
    : data_(data), in_memory_(true), size_(size), offset_(start <= size ? start : size) {}

// measured_ turns true only after every seek succeeds; until then next reports kReadError.
ChunkReader::ChunkReader(FILE* file) : file_(file), measured_(false) {
    if (file_ == nullptr || fseeko(file_, 0, SEEK_END) != 0) return;
    const off_t end = ftello(file_);
    if (end < 0 || fseeko(file_, 0, SEEK_SET) != 0) return;
    size_ = static_cast<uint64_t>(end);
    measured_ = true;
}

ChunkStatus ChunkReader::next(RoqChunk* chunk) {
    *chunk = RoqChunk{};
    chunk->offset = offset_;
    if (stopped_ != ChunkStatus::kChunk) return stopped_;
    if (!measured_) return stopped_ = ChunkStatus::kReadError;
    const uint64_t left = size_ - offset_;
    if (left == 0) return stopped_ = ChunkStatus::kEnd;
    if (left < kChunkHeaderSize) return stopped_ = ChunkStatus::kTruncatedHeader;

    uint8_t header_bytes[kChunkHeaderSize];
    const uint8_t* header_at = nullptr;
    if (in_memory_) {
        header_at = data_ + offset_;
    } else {
        if (std::fread(header_bytes, 1, kChunkHeaderSize, file_) != kChunkHeaderSize) {
            return stopped_ = ChunkStatus::kReadError;
        }
        header_at = header_bytes;
    }
    chunk->header = get_chunk_header(header_at);
    const uint64_t payload = chunk_payload_size(chunk->header, offset_);
    // With 20 bytes of data and a header at offset 8, 4 bytes remain after it, so a size of 6
    // stops here with offset_ still 8.
    if (!chunk_payload_fits(payload, left - kChunkHeaderSize)) return stopped_ = ChunkStatus::kTruncatedPayload;

    chunk->payload_size = payload;
    if (in_memory_) {
        chunk->payload = data_ + offset_ + kChunkHeaderSize;
    } else {
        // The payload lies within the measured file, so this allocation is bounded
        // by the file's size.
        buffer_.resize(static_cast<size_t>(payload));
        // Reads continue from the file's own position, so the caller must not move it between
        // calls.
        if (payload != 0 && std::fread(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            return stopped_ = ChunkStatus::kReadError;
        }
        chunk->payload = buffer_.data();
    }
    offset_ += kChunkHeaderSize + payload;
    return ChunkStatus::kChunk;
}

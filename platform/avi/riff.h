// The RIFF layer of the AVI reader: a file read only within its bounds, little-endian
// numbers, four-character codes, and chunk headers. Knows nothing of AVI itself.
#pragma once

#include <cstddef>
#include <cstdint>

// Four-character codes as little-endian 32-bit numbers ('v' in the low byte).
constexpr uint32_t avi_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kFccRiff = avi_fourcc('R', 'I', 'F', 'F');
constexpr uint32_t kFccList = avi_fourcc('L', 'I', 'S', 'T');

inline uint16_t riff_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t riff_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t riff_le64(const uint8_t* p) { return uint64_t(riff_le32(p)) | uint64_t(riff_le32(p + 4)) << 32; }
inline void riff_put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A file opened for reading whose every read must lie wholly inside it. Reads are
// positioned (pread), so handles sharing one file keep no seek state between them.
class BoundedFile {
public:
    BoundedFile() = default;
    ~BoundedFile();
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    // Opens `path` and learns its size; false when it cannot be opened or sized.
    bool open(const char* path);
    uint64_t size() const { return size_; }
    // Reads n bytes at pos; false, with nothing promised about `out`, when any of
    // them lies outside the file or the read fails.
    bool read_at(uint64_t pos, void* out, uint64_t n) const;
    // True when [pos, pos + n) lies inside the file.
    bool holds(uint64_t pos, uint64_t n) const { return pos <= size_ && n <= size_ - pos; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// One chunk: its code, its stated size and where its data begins.
struct RiffChunk {
    uint32_t fcc = 0;
    uint32_t size = 0;
    uint64_t data = 0;  // first data byte, just after the 8-byte header

    uint64_t end() const { return data + size; }
    // Where the next chunk starts: chunks are padded to an even size.
    uint64_t next() const { return data + size + (size & 1); }
    // True when the whole data lies before `limit`.
    bool fits(uint64_t limit) const { return data <= limit && size <= limit - data; }
};

// The chunk header at `pos`; false when its 8 bytes are not in the file.
bool riff_chunk_at(const BoundedFile& file, uint64_t pos, RiffChunk* chunk);
// The list type of a LIST or RIFF chunk (its first 4 data bytes); false when the
// chunk is shorter than 4 bytes or they are not in the file.
bool riff_list_type(const BoundedFile& file, const RiffChunk& chunk, uint32_t* type);

/*
 * Reads chunk headers and list types through positioned reads that are checked against the size
 * measured when the file was opened. BoundedFile::open has to succeed first: until then the size
 * is 0 and a read of one byte or more is refused. The chunk functions fill their result only after
 * the read succeeded, and pass on a chunk's stated size as it stands, leaving the comparison with
 * a limit to RiffChunk::fits.
 */
#include "platform/avi/riff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

BoundedFile::~BoundedFile() {
    if (fd_ >= 0) close(fd_);
}

bool BoundedFile::open(const char* path) {
    // An object holds one file for its whole life, so a second open fails and keeps the first
    // descriptor.
    if (path == nullptr || fd_ >= 0) return false;
#ifdef _WIN32
    const int fd = ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return false;
    const int64_t end = _lseeki64(fd, 0, SEEK_END);
#else
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t end = lseek(fd, 0, SEEK_END);
#endif
    // Members are set only past this point, so a failed open can be tried again.
    if (end < 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    size_ = uint64_t(end);
    return true;
}

bool BoundedFile::read_at(uint64_t pos, void* out, uint64_t n) const {
    if (!holds(pos, n)) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (n > 0) {
        // Steps of at most 1 GiB fit both DWORD and ssize_t; a short read just leads to another
        // turn.
        const size_t step = n < (uint64_t(1) << 30) ? size_t(n) : size_t(1) << 30;
#ifdef _WIN32
        // A read at an offset of its own: handles sharing the file share no position.
        OVERLAPPED at{};
        at.Offset = DWORD(pos & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(pos >> 32);
        DWORD read = 0;
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
        const long long got = ReadFile(handle, bytes, DWORD(step), &read, &at) ? (long long)read : -1;
#else
        const ssize_t got = pread(fd_, bytes, step, off_t(pos));
        // Interrupted before any byte arrived: pos and n are unchanged, so the same range is read
        // again.
        if (got < 0 && errno == EINTR) continue;
#endif
        if (got <= 0) return false;  // an error, or the file shrank under us
        bytes += got;
        pos += uint64_t(got);
        n -= uint64_t(got);
    }
    return true;
}

bool riff_chunk_at(const BoundedFile& file, uint64_t pos, RiffChunk* chunk) {
    uint8_t h[8];
    if (!file.read_at(pos, h, 8)) return false;
    chunk->fcc = riff_le32(h);
    chunk->size = riff_le32(h + 4);
    chunk->data = pos + 8;
    return true;
}

bool riff_list_type(const BoundedFile& file, const RiffChunk& chunk, uint32_t* type) {
    uint8_t t[4];
    if (chunk.size < 4 || !file.read_at(chunk.data, t, 4)) return false;
    *type = riff_le32(t);
    return true;
}

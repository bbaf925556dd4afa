// What the input modules share: the byte source over a file or standard input and
// the helpers of their messages and sizes. A leaf: it calls no module and no part of
// the interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "input/input_internal.h"

#ifdef _WIN32
#include <io.h>
#endif

namespace cqinput {

ByteSource::~ByteSource() {
    // Standard input is opened with owns_ false, so descriptor 0 outlives this object.
    if (owns_ && fd_ >= 0) close(fd_);
}

bool ByteSource::open(const std::string& path) {
    if (path == "-") {
        fd_ = 0;
        owns_ = false;
#ifdef _WIN32
        _setmode(0, _O_BINARY);  // a text-mode stream would end at the first 0x1A byte
#endif
        return true;
    }
#ifdef _WIN32
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) return false;
    struct stat st;
    // A read-only open of a directory can succeed on POSIX systems, so it is refused here; errno
    // is set after close, which may itself change it.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    fd_ = fd;
    owns_ = true;
    return true;
}

// Keeps reading until n bytes have arrived, since a pipe may return fewer per call. A count below
// n therefore means the end of the data, and an error returns -1 whatever had already arrived.
long ByteSource::read_fd(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
#ifdef _WIN32
        const int got = ::_read(fd_, out + done, unsigned(std::min(n - done, size_t(1) << 30)));
#else
        const ssize_t got = ::read(fd_, out + done, n - done);
#endif
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return long(done);
}

// Small reads are served from `pending_`, refilled kChunk bytes at a time; large
// ones go straight from the file into the caller's buffer once it is drained.
long ByteSource::read(uint8_t* out, size_t n) {
    constexpr size_t kChunk = 65536;
    size_t done = 0;
    while (done < n) {
        if (pending_pos_ < pending_.size()) {
            const size_t take = std::min(n - done, pending_.size() - pending_pos_);
            std::memcpy(out + done, pending_.data() + pending_pos_, take);
            pending_pos_ += take;
            done += take;
            continue;
        }
        pending_.clear();
        pending_pos_ = 0;
        // With 12 probed bytes pending, a read of 100000 copies those 12 first, then fetches the
        // other 99988 straight into the caller's buffer, as that is at least kChunk.
        if (n - done >= kChunk) {
            const long more = read_fd(out + done, n - done);
            if (more < 0) return -1;
            return long(done) + more;
        }
        pending_.resize(kChunk);
        // One system read, not a loop to 65536: a small request on a slow pipe is served from
        // whatever has arrived instead of waiting for a full chunk.
        const long got = read_fd_some(pending_.data(), kChunk);
        if (got < 0) {
            pending_.clear();
            return -1;
        }
        pending_.resize(size_t(got));
        if (got == 0) break;
    }
    return long(done);
}

long ByteSource::read_fd_some(uint8_t* out, size_t n) {
    for (;;) {
#ifdef _WIN32
        const int got = ::_read(fd_, out, unsigned(std::min(n, size_t(1) << 30)));
#else
        const ssize_t got = ::read(fd_, out, n);
#endif
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : long(got);
    }
}

// Moves the unread bytes to the front of pending_ and tops them up to n; read later hands out the
// same bytes. The returned pointer goes into pending_, so it holds only until the next call that
// changes that buffer.
size_t ByteSource::peek(size_t n, const uint8_t** bytes) {
    const size_t have = pending_.size() - pending_pos_;
    if (have < n) {
        if (pending_pos_ > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pending_pos_));
            pending_pos_ = 0;
        }
        const size_t old = pending_.size();
        pending_.resize(n);
        const long got = read_fd(pending_.data() + old, n - old);
        // A failed read adds nothing, so the caller just sees a shorter count, as at the end of
        // the data.
        pending_.resize(old + size_t(got < 0 ? 0 : got));
    }
    *bytes = pending_.data() + pending_pos_;
    return std::min(n, pending_.size() - pending_pos_);
}

bool ByteSource::regular_file(uint64_t* size) const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != nullptr) *size = uint64_t(st.st_size);
    return true;
}

bool ByteSource::seek_to(uint64_t offset) {
    if (!regular_file(nullptr) || offset > uint64_t(INT64_MAX)) return false;
    if (lseek(fd_, off_t(offset), SEEK_SET) < 0) return false;
    // Dropped only once lseek has succeeded: after a failed seek the bytes read ahead are still
    // handed out in order.
    pending_.clear();
    pending_pos_ = 0;
    return true;
}

std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

InputError make_error(InputErrorKind kind, const std::string& name, const std::string& what, uint32_t picture) {
    InputError e;
    e.kind = kind;
    e.picture = picture;
    e.message = name + ": " + what;
    return e;
}

bool picture_size_acceptable(uint64_t width, uint64_t height) {
    // Both sides are bounded before they are multiplied, so the product cannot overflow. 16384 x
    // 4096 is exactly kMaxPixels and passes; 16384 x 16384 does not.
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

InputRatio reduce_ratio(uint64_t num, uint64_t den) {
    if (num == 0 || den == 0) return {};
    const uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    // Checked after the division, so large counts with a common factor still fit:
    // 6000000000/200000000 becomes 30/1. A ratio that remains too large comes back as unknown, {0,
    // 0}, like one with a zero term.
    if (num > UINT32_MAX || den > UINT32_MAX) return {};
    return {uint32_t(num), uint32_t(den)};
}

}  // namespace cqinput

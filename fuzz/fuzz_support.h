// Shared pieces of the fuzz targets: in-memory files reachable by path, quiet
// standard output, and a check that stops the run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace cqfuzz {

// A memory-backed file (memfd) that code under test can open by path, through
// /proc/self/fd. Closed when the object goes away.
class MemFile {
public:
    explicit MemFile(const char* name) : fd_(memfd_create(name, 0)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    const std::string& path() const { return path_; }

    // Replaces the whole content.
    void assign(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }

    std::vector<uint8_t> contents() const {
        std::vector<uint8_t> out;
        uint8_t buffer[65536];
        off_t pos = 0;
        for (;;) {
            const ssize_t n = pread(fd_, buffer, sizeof buffer, pos);
            if (n < 0) std::abort();
            if (n == 0) break;
            out.insert(out.end(), buffer, buffer + n);
            pos += n;
        }
        return out;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The programs' libraries print progress on standard output; the fuzzer reports on
// standard error, so standard output is sent nowhere.
inline void silence_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Stops the process with a message on standard error; libFuzzer reports the
// input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

#define CQ_FUZZ_CHECK(cond)                  \
    do {                                      \
        if (!(cond)) ::cqfuzz::fail(#cond);   \
    } while (0)

}  // namespace cqfuzz

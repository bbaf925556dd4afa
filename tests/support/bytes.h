// Little-endian bytes in tests: appending, reading and overwriting 16, 32 and
// 64-bit fields and four-character codes of files the tests build or edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
inline void put_fcc(Bytes& b, const char* fcc) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(fcc[i]));
}

inline uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline void set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void set64(Bytes& b, size_t at, uint64_t v) {
    set32(b, at, uint32_t(v));
    set32(b, at + 4, uint32_t(v >> 32));
}

// Position of the first occurrence of a four-character code at or after `from`;
// std::string::npos when there is none.
inline size_t find_fcc(const Bytes& b, const char* fcc, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, fcc, 4) == 0) return i;
    return std::string::npos;
}

}  // namespace testsupport

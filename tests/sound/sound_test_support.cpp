/*
 * Builds small RoQ movies in memory and computes repeatable sample signals, so tests need no
 * stored media. A movie is one growing buffer: the signature and info chunks come first, then a
 * codebook and a VQ chunk for each frame. The remaining helpers measure results: open descriptors
 * and signal-to-noise ratio.
 */
#include "tests/sound/sound_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/bytes.h"

namespace sndtest {

void append_frame(Bytes* out, int frame) {
    // The remainder keeps grey within 40..209 for frames from 0 up, so it fits a byte; frame 25
    // gives 40 + 175 % 170 = 45.
    const auto grey = static_cast<uint8_t>(40 + (frame * 7) % 170);
    // One 2x2 entry (Y0..Y3, U, V) and one 4x4 entry made of it four times.
    const Bytes codebook = {grey, grey, grey, grey, 128, 128, 0, 0, 0, 0};
    append_chunk(out, kChunkCodebook, 0x0101, codebook);
    // 16 macroblocks, all "vector" (typecode 2) with entry 0: two words of eight.
    Bytes vq;
    for (int word = 0; word < 2; ++word) {
        testsupport::put16(vq, 0xAAAA);
        // One entry index follows for each of the word's eight 2-bit codes, making 20 bytes in
        // all.
        for (int i = 0; i < 8; ++i) vq.push_back(0);
    }
    append_chunk(out, kChunkQuadVq, 0, vq);
}

Bytes make_video(int frames) {
    Bytes out(kChunkHeaderSize);
    put_chunk_header(out.data(), ChunkHeader{kChunkSignature, kSignatureSizeMarker, kRoqFramesPerSecond});
    const Bytes info = {32, 0, 32, 0, 8, 0, 4, 0};
    append_chunk(&out, kChunkInfo, 0, info);
    for (int f = 0; f < frames; ++f) append_frame(&out, f);
    return out;
}

int16_t tone(int64_t frame, int channel, int rate) {
    const double t = static_cast<double>(frame) / rate;
    const double f1 = channel == 0 ? 440.0 : 523.25;
    const double f2 = channel == 0 ? 1250.0 : 2100.0;
    const double v = 9000.0 * std::sin(2 * M_PI * f1 * t) + 4000.0 * std::sin(2 * M_PI * f2 * t);
    // The amplitudes sum to at most 13000, so the cast cannot overflow.
    return static_cast<int16_t>(std::lround(v));
}

int16_t noise(int64_t frame, int channel) {
    // A small integer hash: the same value for the same (frame, channel) everywhere.
    uint64_t x = static_cast<uint64_t>(frame) * 2654435761u + static_cast<uint64_t>(channel) * 40503u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // Going signed before subtracting lets 0..20000 become -10000..10000.
    return static_cast<int16_t>(static_cast<int32_t>(x % 20001u) - 10000);
}

int open_descriptor_count() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count - 1;  // the directory stream itself
}

double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, error = 0;
    const size_t n = std::min(reference.size(), decoded.size());
    for (size_t i = 0; i < n; ++i) {
        const double r = reference[i];
        const double e = r - decoded[i];
        signal += r * r;
        error += e * e;
    }
    // Avoids dividing by zero; empty input also ends here. Samples past the shorter vector are
    // ignored.
    if (error == 0) return 1e9;
    return 10.0 * std::log10(signal / error);
}

}  // namespace sndtest

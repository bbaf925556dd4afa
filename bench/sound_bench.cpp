// Multiplexing speed: seconds of sound woven into a video per second of run time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "sound/multiplex.h"

namespace {

// Measures multiplex_sound() on files it makes itself: a tiny synthetic video and a WAV file for
// each rate and channel count, both kSeconds long. The inputs are prepared before the timed loop,
// so an iteration covers one complete run from input files to output file. Standard output is
// redirected around the loop and restored on the failure path too.
constexpr int kSeconds = 60;

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("cq_sound_bench_" + name)).string();
}

void put16(std::vector<uint8_t>* out, unsigned v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The size field counts the payload alone, without the header.
void chunk(std::vector<uint8_t>* out, uint16_t id, uint16_t arg, const std::vector<uint8_t>& payload) {
    uint8_t header[kChunkHeaderSize];
    put_chunk_header(header, ChunkHeader{id, static_cast<uint32_t>(payload.size()), arg});
    out->insert(out->end(), header, header + kChunkHeaderSize);
    out->insert(out->end(), payload.begin(), payload.end());
}

// A 32x32 video of kSeconds * 30 frames, each a codebook and a quad-VQ chunk.
const std::string& video_file() {
    static const std::string path = [] {
        std::vector<uint8_t> v(kChunkHeaderSize);
        // The signature is a bare header whose size field holds a marker instead of a length, so
        // it is written directly; chunk() would store a payload size of 0.
        put_chunk_header(v.data(), ChunkHeader{kChunkSignature, kSignatureSizeMarker, kRoqFramesPerSecond});
        chunk(&v, kChunkInfo, 0, {32, 0, 32, 0, 8, 0, 4, 0});
        std::vector<uint8_t> vq;
        for (int w = 0; w < 2; ++w) {
            // A 32x32 picture has sixteen 8x8 blocks. Each 0xAAAA word holds eight 2-bit codes of
            // binary 10, followed by one zero byte per code, so two rounds cover the picture in 20
            // bytes.
            put16(&vq, 0xAAAA);
            vq.insert(vq.end(), 8, 0);
        }
        for (int f = 0; f < kSeconds * 30; ++f) {
            // The argument 0x0101 announces one 2x2 cell and one 4x4 entry: six bytes of luma and
            // chroma, then four cell indices, all 0.
            chunk(&v, kChunkCodebook, 0x0101, {100, 100, 100, 100, 128, 128, 0, 0, 0, 0});
            chunk(&v, kChunkQuadVq, 0, vq);
        }
        const std::string p = scratch("video.RoQ");
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(v.data(), 1, v.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

// kSeconds of a two-tone signal with a little noise.
std::string sound_file(int rate, int channels) {
    const std::string path = scratch("sound_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
    // A file from an earlier run is reused, and its name carries only rate and channels. After
    // changing kSeconds or the signal, delete the old files.
    if (std::filesystem::exists(path)) return path;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return path;
    // One second of interleaved samples, refilled for each second written.
    std::vector<int16_t> buf(static_cast<size_t>(rate) * channels);
    uint32_t seed = 1;
    for (int s = 0; s < kSeconds; ++s) {
        for (int i = 0; i < rate; ++i) {
            const double t = static_cast<double>(s) + static_cast<double>(i) / rate;
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // The tone differs per channel, 440 Hz and then 520 Hz, so stereo input is not two
                // equal channels. The noise is the top 12 bits of seed less 2048, and the peak of
                // 8000 + 3000 + 2048 = 13048 fits in 16 bits.
                const double v = 8000 * std::sin(2 * M_PI * (440 + 80 * c) * t) + 3000 * std::sin(2 * M_PI * 1900 * t) +
                                 static_cast<double>(static_cast<int>(seed >> 20) - 2048);
                buf[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(v);
            }
        }
        // The count is in single samples over all channels, not in frames: 88200 for a second of
        // 44100 Hz stereo.
        sf_write_short(f, buf.data(), static_cast<sf_count_t>(buf.size()));
    }
    sf_close(f);
    return path;
}

void BM_Multiplex(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const auto mode = static_cast<MuxMode>(state.range(2));
    const std::string sound = sound_file(rate, channels);
    const std::string& video = video_file();
    const std::string out = scratch("out.RoQ");
    // The run prints its lines on standard output; send them to /dev/null while
    // timing so that they stay out of the benchmark's table.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    for (auto _ : state) {
        if (multiplex_sound(sound.c_str(), video.c_str(), out.c_str(), mode) != 0) {
            state.SkipWithError("multiplex_sound failed");
            break;
        }
    }
    // Flushed while descriptor 1 still points to /dev/null; later, the buffered lines would come
    // out in the benchmark's table.
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    // The library divides this by the elapsed time, which UseRealTime() makes wall-clock time: ten
    // iterations in 2 seconds give 60 * 10 / 2 = 300.
    state.counters["sound_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::filesystem::remove(out);
}

// The first row is the base case, and each later row changes just one of its three arguments.
BENCHMARK(BM_Multiplex)
    ->ArgNames({"rate", "channels", "mode"})
    ->Args({22050, 2, 0})
    ->Args({22050, 1, 0})
    ->Args({11025, 2, 0})
    ->Args({44100, 2, 0})
    ->Args({48000, 2, 0})
    ->Args({22050, 2, MUX_KEEP_CHANNELS | MUX_ADPCM})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

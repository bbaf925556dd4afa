// cq-make-sample-avi: writes a sample clip, an uncompressed AVI of generated moving,
// textured pictures (24-bit, bottom-up BGR rows padded to 4 bytes) at 30 frames per
// second, with a PCM sound track of a sweeping tone. Same options, same bytes.
//
// Usage: cq-make-sample-avi OUT.avi [options]; --help lists them.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "tools/avi_writer.h"
#include "tools/make_sample_avi_options.h"

namespace {

constexpr uint32_t kFramesPerSecond = 30;
using sample_tool::Options;

[[noreturn]] void usage() {
    std::fputs(cli::usage_text(cli::describe(sample_tool::sample_tool_program())).c_str(), stdout);
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options o;
    const cli::Parsed parsed = cli::parse(sample_tool::sample_tool_program(), std::vector<std::string>(argv + 1, argv + argc), &o);
    if (cli::answer_request(parsed.request, cli::describe(sample_tool::sample_tool_program()))) std::exit(0);
    if (parsed.request != cli::Request::run || parsed.operands.size() != 1 || parsed.operands[0].empty()) usage();
    o.out = parsed.operands[0];
    return o;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Sample frames that go with video frame i: the sound up to the end of frame i
// minus the sound up to its start, so the track stays in step with the pictures.
uint32_t samples_for_frame(uint32_t i, uint32_t rate) {
    const uint64_t end = (uint64_t(i) + 1) * rate / kFramesPerSecond;
    const uint64_t begin = uint64_t(i) * rate / kFramesPerSecond;
    return uint32_t(end - begin);
}

// Picture of frame t, bottom-up BGR rows of `stride` bytes: a diagonal colour
// gradient drifting right and down, a checker texture and a bright square that
// moves across, so that both motion and detail are present.
void draw_frame(uint32_t t, const Options& o, uint32_t stride, std::vector<uint8_t>& pixels) {
    std::fill(pixels.begin(), pixels.end(), uint8_t(0));
    const uint32_t square = std::max<uint32_t>(4, std::min(o.width, o.height) / 5);
    const uint32_t sx = (t * 3) % (o.width + square) ;
    const uint32_t sy = o.height / 3 + (t % 16);
    for (uint32_t y = 0; y < o.height; ++y) {  // y = 0 is the top row
        uint8_t* row = pixels.data() + size_t(o.height - 1 - y) * stride;
        for (uint32_t x = 0; x < o.width; ++x) {
            const uint32_t u = x + 2 * t, v = y + t;
            const uint32_t checker = ((u / 8) ^ (v / 8)) & 1 ? 40 : 0;
            uint32_t r = (u * 255 / (o.width + 1) + checker) & 0xFF;
            uint32_t g = (v * 255 / (o.height + 1) + checker) & 0xFF;
            uint32_t b = ((u + v) * 2 + t * 5) & 0xFF;
            if (x + square >= sx && x < sx && y >= sy && y < sy + square) r = 250, g = 240, b = 40;
            row[x * 3 + 0] = uint8_t(b);
            row[x * 3 + 1] = uint8_t(g);
            row[x * 3 + 2] = uint8_t(r);
        }
    }
}

// Sample frames [first, first + count) of a tone sweeping from 220 Hz upwards,
// each channel a little louder than the one before.
void make_sound(uint64_t first, uint32_t count, const Options& o, std::vector<uint8_t>& out) {
    out.clear();
    for (uint32_t n = 0; n < count; ++n) {
        const double t = double(first + n) / o.rate;
        const double phase = 2.0 * M_PI * (220.0 * t + 40.0 * t * t);
        const double s = std::sin(phase);
        for (uint32_t c = 0; c < o.channels; ++c) {
            const double amp = 0.3 + 0.1 * c;
            if (o.bits == 16) {
                const int32_t v = int32_t(std::lround(s * amp * 32767.0));
                put16(out, uint32_t(uint16_t(int16_t(v))));
            } else {
                out.push_back(uint8_t(128 + std::lround(s * amp * 127.0)));
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const uint32_t stride = (o.width * 3 + 3) & ~3u;
    const uint64_t image = uint64_t(stride) * o.height;
    const uint32_t block = o.channels * o.bits / 8;  // bytes of one sample frame
    const uint64_t total_samples = o.sound ? uint64_t(o.frames) * o.rate / kFramesPerSecond : 0;

    // Layout: every frame is one '00db' chunk followed, with sound, by one '01wb' chunk.
    aviwrite::Description d;
    d.main.micro_sec_per_frame = 1000000 / kFramesPerSecond;
    d.main.max_bytes_per_sec =
        uint32_t(std::min<uint64_t>(image * kFramesPerSecond + uint64_t(o.rate) * block, 0xFFFFFFFF));
    d.main.total_frames = o.frames;
    d.main.suggested_buffer = uint32_t(image);
    d.main.width = o.width;
    d.main.height = o.height;

    aviwrite::StreamHeader video;
    video.rate = kFramesPerSecond;
    video.length = o.frames;
    video.suggested_buffer = uint32_t(image);
    video.frame[2] = uint16_t(o.width);
    video.frame[3] = uint16_t(o.height);
    // Positive height: bottom-up rows.
    video.format = aviwrite::bitmap_format(int32_t(o.width), int32_t(o.height), 24, 0, uint32_t(image));
    video.chunks = o.frames;
    d.streams.push_back(video);
    if (o.sound) {
        aviwrite::StreamHeader sound;
        sound.type = "auds";
        sound.chunk_code = "wb";
        sound.handler = 1;
        sound.scale = block;
        sound.rate = o.rate * block;  // bytes per second
        sound.length = uint32_t(total_samples);
        sound.suggested_buffer = o.rate * block;
        sound.sample_size = block;  // one sample frame
        sound.format = aviwrite::wave_format(1, uint16_t(o.channels), o.rate, uint16_t(block), uint16_t(o.bits));
        sound.chunks = o.frames;
        d.streams.push_back(sound);
    }

    // Pictures and sound are made as the writer asks for them, in file order.
    uint64_t sample = 0;
    aviwrite::ChunkSource source;
    source.size = [&](size_t stream, size_t index) {
        return stream == 0 ? uint32_t(image) : samples_for_frame(uint32_t(index), o.rate) * block;
    };
    source.bytes = [&](size_t stream, size_t index, std::vector<uint8_t>* out) {
        if (stream == 0) {
            out->resize(size_t(image));
            draw_frame(uint32_t(index), o, stride, *out);
            return;
        }
        const uint32_t count = samples_for_frame(uint32_t(index), o.rate);
        make_sound(sample, count, o, *out);
        sample += count;
    };

    if (aviwrite::file_size(d, source) - 8 > 0xFFFFFFF0ull) {
        std::printf("The clip would exceed 4 GiB; choose fewer frames or a smaller picture\n");
        return 1;
    }
    FILE* f = std::fopen(o.out.c_str(), "wb");
    if (f == nullptr) {
        std::printf("Could not create %s\n", o.out.c_str());
        return 1;
    }
    const bool written = aviwrite::write(d, source, [f](const uint8_t* data, size_t size) {
        return std::fwrite(data, 1, size, f) == size;
    });
    if (std::fclose(f) != 0 || !written) {
        std::printf("Could not write %s\n", o.out.c_str());
        return 1;
    }
    std::printf("Wrote %s: %ux%u, %u frames", o.out.c_str(), o.width, o.height, o.frames);
    if (o.sound) std::printf(", %llu samples of %u-bit sound at %u Hz, %u channels",
                             static_cast<unsigned long long>(total_samples), o.bits, o.rate, o.channels);
    std::printf("\n");
    return 0;
}

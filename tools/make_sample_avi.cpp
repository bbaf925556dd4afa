// cq-make-sample-avi: writes a sample clip, an uncompressed AVI of generated moving,
// textured pictures (24-bit, bottom-up BGR rows padded to 4 bytes) at 30 frames per
// second, with a PCM sound track of a sweeping tone. Same options, same bytes.
//
// Usage: cq-make-sample-avi OUT.avi [--width W] [--height H] [--frames N]
//                           [--rate HZ] [--channels C] [--bits 8|16] [--no-sound]
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFramesPerSecond = 30;

struct Options {
    const char* out = nullptr;
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t frames = 90;
    uint32_t rate = 22050;
    uint32_t channels = 2;
    uint32_t bits = 16;
    bool sound = true;
};

[[noreturn]] void usage() {
    std::printf(
        "Usage: cq-make-sample-avi OUT.avi [--width W] [--height H] [--frames N]\n"
        "                          [--rate HZ] [--channels C] [--bits 8|16] [--no-sound]\n"
        "Writes an uncompressed 24-bit AVI clip of generated pictures at 30 frames per\n"
        "second with a PCM sound track (defaults: 320x240, 90 frames, 22050 Hz, 2 channels,\n"
        "16 bits).\n");
    std::exit(1);
}

bool parse_number(const char* text, uint32_t min, uint32_t max, uint32_t* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = uint32_t(v);
    return true;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t* target = nullptr;
        uint32_t min = 0, max = 0;
        if (a == "--width") target = &o.width, min = 1, max = 16384;
        else if (a == "--height") target = &o.height, min = 1, max = 16384;
        else if (a == "--frames") target = &o.frames, min = 0, max = 1000000;
        else if (a == "--rate") target = &o.rate, min = 1000, max = 192000;
        else if (a == "--channels") target = &o.channels, min = 1, max = 8;
        else if (a == "--bits") target = &o.bits, min = 8, max = 16;
        else if (a == "--no-sound") {
            o.sound = false;
            continue;
        } else if (a.size() > 0 && a[0] != '-' && o.out == nullptr) {
            o.out = argv[i];
            continue;
        } else {
            usage();
        }
        if (!parse_number(value, min, max, target)) usage();
        ++i;
    }
    if (o.out == nullptr || (o.bits != 8 && o.bits != 16)) usage();
    return o;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_fcc(std::vector<uint8_t>& b, const char* fcc) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(fcc[i]));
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

struct Writer {
    FILE* f = nullptr;
    const char* path = nullptr;
    uint64_t pos = 0;
    void write(const void* p, size_t n) {
        if (n != 0 && std::fwrite(p, 1, n, f) != n) {
            std::printf("Could not write %s\n", path);
            std::exit(1);
        }
        pos += n;
    }
    void write(const std::vector<uint8_t>& b) { write(b.data(), b.size()); }
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const uint32_t stride = (o.width * 3 + 3) & ~3u;
    const uint64_t image = uint64_t(stride) * o.height;
    const uint32_t block = o.channels * o.bits / 8;  // bytes of one sample frame
    const uint64_t total_samples = o.sound ? uint64_t(o.frames) * o.rate / kFramesPerSecond : 0;

    // Layout: every frame is one '00db' chunk followed, with sound, by one '01wb' chunk.
    uint64_t movi_bytes = 4 + uint64_t(o.frames) * (8 + image + (image & 1));
    for (uint32_t i = 0; o.sound && i < o.frames; ++i) {
        const uint64_t n = uint64_t(samples_for_frame(i, o.rate)) * block;
        movi_bytes += 8 + n + (n & 1);
    }
    const uint32_t streams = o.sound ? 2 : 1;
    const uint64_t index_entries = uint64_t(o.frames) * streams;

    std::vector<uint8_t> strl_video;
    put_fcc(strl_video, "strl");
    put_fcc(strl_video, "strh");
    put32(strl_video, 56);
    put_fcc(strl_video, "vids");
    put32(strl_video, 0);                  // handler
    put32(strl_video, 0);                  // flags
    put32(strl_video, 0);                  // priority, language
    put32(strl_video, 0);                  // initial frames
    put32(strl_video, 1);                  // scale
    put32(strl_video, kFramesPerSecond);   // rate
    put32(strl_video, 0);                  // start
    put32(strl_video, o.frames);           // length
    put32(strl_video, uint32_t(image));    // suggested buffer size
    put32(strl_video, 0xFFFFFFFF);         // quality
    put32(strl_video, 0);                  // sample size
    put16(strl_video, 0), put16(strl_video, 0), put16(strl_video, o.width), put16(strl_video, o.height);
    put_fcc(strl_video, "strf");
    put32(strl_video, 40);
    put32(strl_video, 40);
    put32(strl_video, o.width);
    put32(strl_video, o.height);  // positive: bottom-up rows
    put16(strl_video, 1);
    put16(strl_video, 24);
    put32(strl_video, 0);         // uncompressed
    put32(strl_video, uint32_t(image));
    put32(strl_video, 0), put32(strl_video, 0), put32(strl_video, 0), put32(strl_video, 0);

    std::vector<uint8_t> strl_sound;
    if (o.sound) {
        put_fcc(strl_sound, "strl");
        put_fcc(strl_sound, "strh");
        put32(strl_sound, 56);
        put_fcc(strl_sound, "auds");
        put32(strl_sound, 1);  // handler
        put32(strl_sound, 0);
        put32(strl_sound, 0);
        put32(strl_sound, 0);
        put32(strl_sound, block);           // scale
        put32(strl_sound, o.rate * block);  // rate: bytes per second
        put32(strl_sound, 0);
        put32(strl_sound, uint32_t(total_samples));
        put32(strl_sound, o.rate * block);
        put32(strl_sound, 0xFFFFFFFF);
        put32(strl_sound, block);           // sample size: one sample frame
        put32(strl_sound, 0), put32(strl_sound, 0);
        put_fcc(strl_sound, "strf");
        put32(strl_sound, 16);
        put16(strl_sound, 1);  // PCM
        put16(strl_sound, o.channels);
        put32(strl_sound, o.rate);
        put32(strl_sound, o.rate * block);
        put16(strl_sound, block);
        put16(strl_sound, o.bits);
    }

    std::vector<uint8_t> hdrl;
    put_fcc(hdrl, "hdrl");
    put_fcc(hdrl, "avih");
    put32(hdrl, 56);
    put32(hdrl, 1000000 / kFramesPerSecond);
    put32(hdrl, uint32_t(std::min<uint64_t>(image * kFramesPerSecond + uint64_t(o.rate) * block, 0xFFFFFFFF)));
    put32(hdrl, 0);
    put32(hdrl, 0x10);  // has an index
    put32(hdrl, o.frames);
    put32(hdrl, 0);
    put32(hdrl, streams);
    put32(hdrl, uint32_t(image));
    put32(hdrl, o.width);
    put32(hdrl, o.height);
    put32(hdrl, 0), put32(hdrl, 0), put32(hdrl, 0), put32(hdrl, 0);
    put_fcc(hdrl, "LIST");
    put32(hdrl, uint32_t(strl_video.size()));
    hdrl.insert(hdrl.end(), strl_video.begin(), strl_video.end());
    if (o.sound) {
        put_fcc(hdrl, "LIST");
        put32(hdrl, uint32_t(strl_sound.size()));
        hdrl.insert(hdrl.end(), strl_sound.begin(), strl_sound.end());
    }

    const uint64_t riff_bytes = 4 + 8 + hdrl.size() + 8 + movi_bytes + 8 + index_entries * 16;
    if (riff_bytes > 0xFFFFFFF0ull) {
        std::printf("The clip would exceed 4 GiB; choose fewer frames or a smaller picture\n");
        return 1;
    }

    Writer w;
    w.path = o.out;
    w.f = std::fopen(o.out, "wb");
    if (w.f == nullptr) {
        std::printf("Could not create %s\n", o.out);
        return 1;
    }
    std::vector<uint8_t> head;
    put_fcc(head, "RIFF");
    put32(head, uint32_t(riff_bytes));
    put_fcc(head, "AVI ");
    put_fcc(head, "LIST");
    put32(head, uint32_t(hdrl.size()));
    w.write(head);
    w.write(hdrl);
    head.clear();
    put_fcc(head, "LIST");
    put32(head, uint32_t(movi_bytes));
    put_fcc(head, "movi");
    w.write(head);
    const uint64_t movi_code = w.pos - 4;  // index offsets count from the 'movi' code

    std::vector<uint8_t> index;
    std::vector<uint8_t> pixels(size_t(image) + (image & 1));
    std::vector<uint8_t> sound;
    uint64_t sample = 0;
    for (uint32_t i = 0; i < o.frames; ++i) {
        draw_frame(i, o, stride, pixels);
        put_fcc(index, "00db");
        put32(index, 0x10);  // key frame
        put32(index, uint32_t(w.pos - movi_code));
        put32(index, uint32_t(image));
        head.clear();
        put_fcc(head, "00db");
        put32(head, uint32_t(image));
        w.write(head);
        w.write(pixels);  // includes the pad byte of an odd size
        if (!o.sound) continue;
        const uint32_t count = samples_for_frame(i, o.rate);
        make_sound(sample, count, o, sound);
        sample += count;
        const uint32_t n = uint32_t(sound.size());
        put_fcc(index, "01wb");
        put32(index, 0x10);
        put32(index, uint32_t(w.pos - movi_code));
        put32(index, n);
        if (n & 1) sound.push_back(0);
        head.clear();
        put_fcc(head, "01wb");
        put32(head, n);
        w.write(head);
        w.write(sound);
    }
    head.clear();
    put_fcc(head, "idx1");
    put32(head, uint32_t(index.size()));
    w.write(head);
    w.write(index);
    if (std::fclose(w.f) != 0) {
        std::printf("Could not write %s\n", o.out);
        return 1;
    }
    std::printf("Wrote %s: %ux%u, %u frames", o.out, o.width, o.height, o.frames);
    if (o.sound) std::printf(", %llu samples of %u-bit sound at %u Hz, %u channels",
                             static_cast<unsigned long long>(total_samples), o.bits, o.rate, o.channels);
    std::printf("\n");
    return 0;
}

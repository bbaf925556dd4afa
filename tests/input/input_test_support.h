// Helpers of the input module tests: reading a whole clip through the interface,
// feeding bytes to standard input through a real pipe, Y4M streams built from
// known planes, and running cq-input-dump. Scratch folders, files, ffmpeg runs and
// AVI files come from the AVI reader's test helpers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "input/yuv_convert.h"
#include "platform/avi/frame_convert.h"
#include "tests/avi/avi_test_support.h"

namespace inputtest {

using avitest::Bytes;

// Everything a clip delivers, read to its end (or its first error).
struct Clip {
    InputError open_error;
    InputInfo info;
    std::vector<Bytes> pictures;  // RGBA
    std::vector<int64_t> pts;
    InputRead last = InputRead::error;
    InputError error;  // of the read that ended it, or of the end phases
    std::vector<int16_t> sound;
    bool opened() const { return !open_error.failed(); }
};

inline bool collect_sound(void* context, const int16_t* samples, size_t frames) {
    auto* clip = static_cast<Clip*>(context);
    clip->sound.insert(clip->sound.end(), samples, samples + frames * std::max<uint32_t>(clip->info.sound_channels, 1));
    return true;
}

// Reads at most `limit` pictures, then (with sound) drains the sound to the end.
inline Clip read_clip(const std::string& path, const InputOptions& options = {}, size_t limit = SIZE_MAX) {
    Clip c;
    InputClip* raw = nullptr;
    c.open_error = input_open(path, options, &raw, &c.info);
    if (c.open_error.failed()) return c;
    InputClipPtr clip(raw);
    input_set_sound_sink(clip.get(), &c, collect_sound);
    c.error = input_start_video(clip.get());
    if (c.error.failed()) return c;
    Bytes rgba(size_t(c.info.width) * c.info.height * 4, 0);
    while (c.pictures.size() < limit) {
        int64_t pts = -1;
        c.last = input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &c.error);
        if (c.last != InputRead::picture) break;
        c.pictures.push_back(rgba);
        c.pts.push_back(pts);
    }
    if (c.last == InputRead::error) return c;
    if (InputError e = input_stop_video(clip.get()); e.failed()) c.error = e;
    if (InputError e = input_release_video(clip.get()); e.failed()) c.error = e;
    if (InputError e = input_finish_sound(clip.get()); e.failed()) c.error = e;
    return c;
}

// Puts the read end of a pipe on standard input while the object lives; a thread
// writes `bytes` into it and closes it. The old standard input comes back after.
class StdinFeed {
public:
    explicit StdinFeed(Bytes bytes) : bytes_(std::move(bytes)) {
#ifdef _WIN32
        int fds[2];
        if (_pipe(fds, 65536, _O_BINARY) != 0) return;
#else
        signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not kill the test
        int fds[2];
        if (pipe(fds) != 0) return;
#endif
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        const int out = fds[1];
        writer_ = std::thread([this, out] {
            size_t done = 0;
            while (done < bytes_.size()) {
#ifdef _WIN32
                const int n = _write(out, bytes_.data() + done, unsigned(std::min<size_t>(bytes_.size() - done, 65536)));
#else
                const ssize_t n = write(out, bytes_.data() + done, bytes_.size() - done);
#endif
                if (n <= 0) break;
                done += size_t(n);
            }
            close(out);
        });
    }
    ~StdinFeed() {
        // Closing our end first lets a writer blocked on a full pipe finish.
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
        if (writer_.joinable()) writer_.join();
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

private:
    Bytes bytes_;
    int saved_ = -1;
    std::thread writer_;
};

// One 8-bit picture's planes, in Y4M order (Y, then U, then V).
struct Planes {
    uint32_t width = 0, height = 0;
    uint32_t shift_x = 1, shift_y = 1;
    bool mono = false;
    Bytes y, u, v;
    uint32_t chroma_width() const { return (width + shift_x) >> shift_x; }
    uint32_t chroma_height() const { return (height + shift_y) >> shift_y; }
};

// Planes of deterministic bytes; values span the whole 0..255 range.
inline Planes make_planes(uint32_t w, uint32_t h, uint32_t sx, uint32_t sy, bool mono, uint32_t seed) {
    Planes p;
    p.width = w;
    p.height = h;
    p.shift_x = sx;
    p.shift_y = sy;
    p.mono = mono;
    p.y = avitest::pattern(size_t(w) * h, seed);
    if (!mono) {
        p.u = avitest::pattern(size_t(p.chroma_width()) * p.chroma_height(), seed + 1000);
        p.v = avitest::pattern(size_t(p.chroma_width()) * p.chroma_height(), seed + 2000);
    }
    return p;
}

// The picture the conversion must give, pixel by pixel from yuv_to_rgb_pixel and
// the replication rule; fourth bytes `fourth`.
inline Bytes expected_rgba(const Planes& p, YuvRange range, uint8_t fourth = 0) {
    Bytes out(size_t(p.width) * p.height * 4, fourth);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t luma = p.y[size_t(y) * p.width + x];
            uint8_t u = 128, v = 128;
            if (!p.mono) {
                const size_t c = size_t(y >> p.shift_y) * p.chroma_width() + (x >> p.shift_x);
                u = p.u[c];
                v = p.v[c];
            }
            yuv_to_rgb_pixel(luma, u, v, range, &out[(size_t(y) * p.width + x) * 4]);
        }
    }
    return out;
}

inline void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

// A Y4M stream: `header` is everything after "YUV4MPEG2 " on the first line, every
// picture gets "FRAME" + frame_tags + "\n".
inline Bytes y4m_stream(const std::string& header, const std::vector<Planes>& pictures,
                        const std::string& frame_tags = "") {
    Bytes b;
    append(b, "YUV4MPEG2 " + header + "\n");
    for (const Planes& p : pictures) {
        append(b, "FRAME" + frame_tags + "\n");
        append(b, p.y);
        append(b, p.u);
        append(b, p.v);
    }
    return b;
}

// Runs cq-input-dump with the arguments (a shell fragment) and returns its output.
inline std::string run_dump(const std::string& args, int* status) {
    std::string out;
    *status = testsupport::run_shell(std::string(CQ_BUILD_DIR) + "/tools/cq-input-dump " + args, &out);
    return out;
}

// The number after `key ` on its line of cq-input-dump's output, -1 when missing.
inline long dump_value(const std::string& out, const std::string& key) {
    const size_t at = out.find("\n" + key + " ");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace inputtest

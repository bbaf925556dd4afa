// Read-and-convert rate of each input module at 640x480: pictures per second from
// opening the clip to its last picture in RGBA (items_per_second). The clips are made
// by ffmpeg in a scratch folder when the program starts:
//   Avi          uncompressed 24-bit AVI, the AVI module
//   Y4m420       YUV4MPEG2 4:2:0 file, the Y4M module and its own conversion
//   LavfH264Mp4  H.264 in mp4, libavcodec and libswscale
//   LavfMjpegAvi MJPEG AVI, libavcodec and libswscale
//   LavfPng      PNG sequence through the image2 demuxer
//   LavfH264To320x240  the mp4 again, scaled on the way
// Build with -DCMAKE_BUILD_TYPE=Release.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "input/input.h"

namespace {

constexpr int kPictures = 60;
std::string g_dir;

bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

void read_clip(benchmark::State& state, const std::string& path, InputKind kind, uint32_t scale_w, uint32_t scale_h) {
    InputOptions options;
    options.kind = kind;
    options.scale_width = scale_w;
    options.scale_height = scale_h;
    std::vector<uint8_t> rgba;
    int64_t pictures = 0;
    for (auto _ : state) {
        InputClip* raw = nullptr;
        InputInfo info;
        if (InputError e = input_open(path, options, &raw, &info); e.failed()) {
            state.SkipWithError(e.message.c_str());
            return;
        }
        InputClipPtr clip(raw);
        rgba.resize(size_t(info.width) * info.height * 4);
        if (input_start_video(clip.get()).failed()) {
            state.SkipWithError("start failed");
            return;
        }
        for (;;) {
            int64_t pts = 0;
            InputError e;
            const InputRead r = input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e);
            if (r == InputRead::error) {
                state.SkipWithError(e.message.c_str());
                return;
            }
            if (r == InputRead::end) break;
            benchmark::DoNotOptimize(rgba.data());
            ++pictures;
        }
    }
    state.SetItemsProcessed(pictures);
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/cq-input-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    const std::string src = "-f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " + std::to_string(kPictures) + " ";
    struct Clip {
        const char* name;
        std::string file;
        std::string options;
        InputKind kind;
        uint32_t scale_w = 0, scale_h = 0;
    };
    const std::vector<Clip> clips = {
        {"Avi", "clip.avi", "-c:v rawvideo -pix_fmt bgr24", InputKind::avi},
        {"Y4m420", "clip.y4m", "-pix_fmt yuv420p", InputKind::y4m},
        {"LavfH264Mp4", "clip.mp4", "-c:v libx264 -pix_fmt yuv420p", InputKind::lavf},
        {"LavfMjpegAvi", "mjpeg.avi", "-c:v mjpeg -q:v 3", InputKind::lavf},
        {"LavfPng", "shot%04d.png", "", InputKind::lavf},
        {"LavfH264To320x240", "clip.mp4", "", InputKind::lavf, 320, 240},
    };
    bool made = true;
    for (const Clip& c : clips) {
        if (c.options.empty() && c.scale_w != 0) continue;  // reuses a clip made above
        made = made && ffmpeg(src + c.options + " " + g_dir + "/" + c.file);
    }
    if (!made) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 1;
    }
    for (const Clip& c : clips) {
        if (c.kind == InputKind::lavf && !input_lavf_available()) continue;
        const std::string path = g_dir + "/" + c.file;
        benchmark::RegisterBenchmark((std::string("BM_Read/") + c.name).c_str(),
                                     [path, c](benchmark::State& s) { read_clip(s, path, c.kind, c.scale_w, c.scale_h); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}

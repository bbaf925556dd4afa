// Compares what a player shows against the source pictures.
//
//   cq-roq-measure DECODED.yuv SOURCE.rgb WIDTH HEIGHT [SHOWN.rgb]
//
// DECODED.yuv: the RoQ file as a player decoded it, full-range planar 4:4:4
// frames (ffmpeg: -f rawvideo -pix_fmt yuvj444p), turned into RGB with the
// encoder's own conversion. SOURCE.rgb: the source pictures, packed rgb24 frames.
// Prints the frame count and the RGB PSNR over the whole clip (from the mean
// squared error of every R, G, B value), and writes the shown pictures as rgb24
// to SHOWN.rgb when asked (for ffmpeg's ssim filter). Exits with 1 on bad
// arguments, unreadable files or clips of different lengths.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/color.h"

namespace {

int usage() {
    std::fputs("usage: cq-roq-measure DECODED.yuv SOURCE.rgb WIDTH HEIGHT [SHOWN.rgb]\n", stderr);
    return 1;
}

bool read_frame(std::FILE* file, std::vector<uint8_t>& into) {
    return std::fread(into.data(), 1, into.size(), file) == into.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return usage();
    const long width = std::strtol(argv[3], nullptr, 10);
    const long height = std::strtol(argv[4], nullptr, 10);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return usage();
    std::FILE* decoded = std::fopen(argv[1], "rb");
    std::FILE* source = std::fopen(argv[2], "rb");
    std::FILE* shown = argc == 6 ? std::fopen(argv[5], "wb") : nullptr;
    if (decoded == nullptr || source == nullptr || (argc == 6 && shown == nullptr)) {
        std::fputs("cq-roq-measure: cannot open the files\n", stderr);
        return 1;
    }
    const size_t plane = size_t(width) * size_t(height);
    std::vector<uint8_t> yuv(plane * 3), rgb(plane * 3), out(plane * 3);
    uint64_t frames = 0;
    double squared = 0;
    for (;;) {
        const bool have_decoded = read_frame(decoded, yuv);
        const bool have_source = read_frame(source, rgb);
        if (!have_decoded && !have_source) break;
        if (have_decoded != have_source) {
            std::fprintf(stderr, "cq-roq-measure: the clips differ in length after %llu frames\n",
                         static_cast<unsigned long long>(frames));
            return 1;
        }
        uint64_t sum = 0;
        for (size_t p = 0; p < plane; ++p) {
            const Rgb c = yuv_to_rgb(yuv[p], yuv[plane + p], yuv[2 * plane + p]);
            const uint8_t values[3] = {c.r, c.g, c.b};
            for (size_t k = 0; k < 3; ++k) {
                const int32_t d = int32_t(values[k]) - int32_t(rgb[p * 3 + k]);
                sum += uint64_t(d * d);
                out[p * 3 + k] = values[k];
            }
        }
        squared += double(sum);
        if (shown != nullptr && std::fwrite(out.data(), 1, out.size(), shown) != out.size()) {
            std::fputs("cq-roq-measure: cannot write the shown pictures\n", stderr);
            return 1;
        }
        ++frames;
    }
    if (frames == 0) {
        std::fputs("cq-roq-measure: no frames\n", stderr);
        return 1;
    }
    const double mse = squared / (double(frames) * double(plane) * 3.0);
    const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    std::printf("frames %llu psnr %.3f\n", static_cast<unsigned long long>(frames), psnr);
    if (shown != nullptr && std::fclose(shown) != 0) return 1;
    return 0;
}

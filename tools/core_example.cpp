// cq-core-example OUT.RoQ
//
// Encodes 30 generated 320x240 frames of moving, textured content through the
// encoder core's public interface and writes the video (no sound) to OUT.RoQ.
// Frame 0 is a key frame with a budget of 24000 bytes; the others get 6000 bytes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/roq_encoder.h"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kFrames = 30;
constexpr uint32_t kKeyBudget = 24000;
constexpr uint32_t kBudget = 6000;

int write_file(void* context, const uint8_t* bytes, size_t length) {
    return std::fwrite(bytes, 1, length, static_cast<std::FILE*>(context)) == length ? 1 : 0;
}

uint8_t clamp(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// A scrolling pattern of stripes and checks, with a ball that crosses the picture.
void draw(uint32_t index, std::vector<uint8_t>* pixels) {
    const int32_t ball_x = 30 + int32_t(index) * 8;
    const int32_t ball_y = 60 + int32_t((index * 5) % 120);
    uint32_t noise = 0x2545F491u;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const uint32_t u = x + index * 4;
            const uint32_t v = y + index * 2;
            int32_t r = ((u / 16 + v / 16) % 2 != 0) ? 200 : 70;
            int32_t g = int32_t((u * 2 + v) % 180) + 40;
            int32_t b = int32_t((v / 4) % 2 != 0 ? 160 : 90);
            r += int32_t(noise % 16) - 8;
            const int32_t dx = int32_t(x) - ball_x;
            const int32_t dy = int32_t(y) - ball_y;
            if (dx * dx + dy * dy < 900) {
                r = 250 - (dx * dx + dy * dy) / 8;
                g = 220 - (dx * dx + dy * dy) / 6;
                b = 40;
            }
            uint8_t* p = pixels->data() + (size_t(y) * kWidth + x) * 4;
            p[0] = clamp(r);
            p[1] = clamp(g);
            p[2] = clamp(b);
            p[3] = 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: cq-core-example OUT.RoQ\n");
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::printf("cannot create %s\n", argv[1]);
        return 1;
    }
    RoqEncoder encoder;
    if (!encoder_init(&encoder, EncoderParams{kWidth, kHeight, 1})) {
        std::printf("encoder could not be created\n");
        std::fclose(file);
        return 1;
    }
    EncoderCallbacks callbacks;
    callbacks.write_stream = &write_file;
    write_signature_chunk(&encoder, callbacks, file);
    write_info_chunk(&encoder, callbacks, file);

    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    const RgbaFrame frame{pixels.data(), kWidth, kHeight};
    int status = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        draw(i, &pixels);
        encoder.byte_budget = encoder.frame_counter == 0 ? kKeyBudget : kBudget;
        if (!encode_frame(&encoder, frame, callbacks, file)) {
            std::printf("frame %u could not be encoded\n", i);
            status = 1;
            break;
        }
        std::printf("frame %u\n", i);
    }
    encoder_release(&encoder);
    if (std::fclose(file) != 0) {
        std::printf("cannot finish writing %s\n", argv[1]);
        status = 1;
    }
    return status;
}

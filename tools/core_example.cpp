// cq-core-example OUT.RoQ
//
// Encodes 30 generated 320x240 frames of moving, textured content through the
// encoder core's public interface and writes the video (no sound) to OUT.RoQ.
// Frame 0 is a key frame with a budget of 24000 bytes; the others get 6000 bytes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/roq_encoder.h"
#include "tools/test_picture.h"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kFrames = 30;
constexpr uint32_t kKeyBudget = 24000;
constexpr uint32_t kBudget = 6000;

int write_file(void* context, const uint8_t* bytes, size_t length) {
    return std::fwrite(bytes, 1, length, static_cast<std::FILE*>(context)) == length ? 1 : 0;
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

    int status = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> pixels = moving_test_picture(kWidth, kHeight, i);
        const RgbaFrame frame{pixels.data(), kWidth, kHeight};
        encoder.byte_budget = encoder.frames_since_key == 0 ? kKeyBudget : kBudget;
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

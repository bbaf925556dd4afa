// End to end: a clip goes through the core API into a .RoQ file, an outside player
// (ffmpeg, used only to decode) turns it back into pictures, and every picture must
// equal the encoder's reconstruction of that frame exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/roq_encoder.h"
#include "frame_test_support.h"
#include "tests/support/files.h"

namespace {

using cqtest::Picture;
using Bytes = std::vector<uint8_t>;

struct Stream {
    Bytes bytes;
    std::vector<size_t> frame_starts;  // offset of each frame's first chunk
    static int write(void* context, const uint8_t* data, size_t length) {
        auto* s = static_cast<Stream*>(context);
        s->bytes.insert(s->bytes.end(), data, data + length);
        return 1;
    }
};

bool ffmpeg_available() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Every quality level: level 0, and the levels that train on badly coded blocks
// and search every motion offset.
class PlayerRoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PlayerRoundTrip, FfmpegShowsEveryReconstruction) {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not on PATH";
    constexpr uint32_t w = 128, h = 96, frames = 14, key = 6;
    // Budgets per frame: generous key frames, then a mix of tight and loose frames so
    // that every coding has its turn at both block levels.
    const uint32_t budgets[frames] = {9000, 2500, 1200, 3000, 700, 2000, 9000, 2500, 1200, 3000, 700, 2000, 1500, 900};

    RoqEncoder encoder;
    EncoderParams params{w, h, 1};
    params.quality = GetParam();
    ASSERT_TRUE(encoder_init(&encoder, params));
    EncoderCallbacks callbacks;
    callbacks.write_stream = &Stream::write;
    Stream stream;
    ASSERT_TRUE(write_signature_chunk(&encoder, callbacks, &stream));
    ASSERT_TRUE(write_info_chunk(&encoder, callbacks, &stream));

    std::vector<Picture> reconstructions;
    cqtest::TypecodeCensus total;
    for (uint32_t i = 0; i < frames; ++i) {
        if (i == key) encoder_start_key_frame(&encoder);
        encoder.byte_budget = budgets[i];
        Picture source = cqtest::moving_picture(w, h, i);
        const size_t start = stream.bytes.size();
        ASSERT_TRUE(encode_frame(&encoder, source.frame(), callbacks, &stream)) << "frame " << i;
        Picture shown(w, h);
        std::memcpy(shown.pixels.data(), encoder.previous_reconstruction.pixels, shown.pixels.size());
        reconstructions.push_back(shown);
        const std::vector<testsupport::Chunk> chunks =
            testsupport::walk_chunk_run(stream.bytes.data() + start, stream.bytes.size() - start).chunks;
        ASSERT_FALSE(chunks.empty());
        ASSERT_EQ(chunks.back().id, kChunkQuadVq);
        const testsupport::Chunk& vq = chunks.back();
        const cqtest::TypecodeCensus c = cqtest::census(vq.payload.data(), vq.payload.size(), w, h);
        for (int level = 0; level < 2; ++level)
            for (int t = 0; t < 4; ++t) total.counts[level][t] += c.counts[level][t];
    }
    encoder_release(&encoder);

    const char* names[4] = {"skip", "motion", "vector", "subdivide"};
    for (int level = 0; level < 2; ++level)
        for (int t = 0; t < 4; ++t)
            EXPECT_GT(total.counts[level][t], 0u) << names[t] << " never used at the " << (level ? "4x4" : "8x8")
                                                  << " level";

    testsupport::TempDir dir("cq-roundtrip");
    ASSERT_TRUE(dir.ok());
    const std::string movie = dir.path("clip.RoQ");
    const std::string raw = dir.path("out.yuv");
    ASSERT_TRUE(testsupport::write_file(movie, stream.bytes));
    // The decoder's own output is full-range planar 4:4:4 (yuvj444p). Asking for
    // yuv444p would add a conversion to limited range (Y' = 16 + 219 Y / 255, chroma
    // 128 + 224 (C - 128) / 255), so the decoder's format is requested as it is.
    const std::string command = "ffmpeg -v error -nostdin -y -i '" + movie +
                                "' -f rawvideo -pix_fmt yuvj444p '" + raw + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes yuv = testsupport::read_file(raw);
    const size_t plane = size_t(w) * h;
    ASSERT_EQ(yuv.size() % (3 * plane), 0u);
    ASSERT_EQ(yuv.size() / (3 * plane), size_t(frames)) << "decoded frame count";

    for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* y = yuv.data() + i * 3 * plane;
        const uint8_t* u = y + plane;
        const uint8_t* v = u + plane;
        uint32_t mismatches = 0;
        for (size_t p = 0; p < plane; ++p) {
            const Rgb rgb = yuv_to_rgb(y[p], u[p], v[p]);
            const uint8_t* expected = reconstructions[i].pixels.data() + p * 4;
            if (rgb.r != expected[0] || rgb.g != expected[1] || rgb.b != expected[2]) {
                if (mismatches++ == 0) {
                    ADD_FAILURE() << "frame " << i << " pixel (" << p % w << ", " << p / w << "): played "
                                  << int(rgb.r) << " " << int(rgb.g) << " " << int(rgb.b) << ", reconstruction "
                                  << int(expected[0]) << " " << int(expected[1]) << " " << int(expected[2]);
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PlayerRoundTrip, ::testing::Values(0u, 1u, 2u));

}  // namespace

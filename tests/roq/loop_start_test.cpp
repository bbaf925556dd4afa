// A movie's start as a looping player meets it: frames 0 and 1 must show the same
// whether the player starts afresh or comes from the movie's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roq/video_decode.h"
#include "roq_test_support.h"

namespace {

using roqtest::Bytes;

constexpr uint16_t kSkipAll = 0x0000;    // four 8x8 skips
constexpr uint16_t kVectorAll = 0xAA00;  // four 8x8 vectors, then padding
constexpr uint16_t kMotionAll = 0x5500;  // four 8x8 motions

// A codebook of two 2x2 entries and two 4x4 entries (a dark and a light one).
Bytes two_entry_codebook() {
    Bytes cb = {40, 40, 40, 40, 128, 128, 200, 200, 200, 200, 100, 150};
    const Bytes cells4x4 = {0, 0, 0, 0, 1, 1, 1, 1};
    cb.insert(cb.end(), cells4x4.begin(), cells4x4.end());
    return cb;
}

// A quad-VQ payload of a 16x16 picture: one typecode word, then `args`.
Bytes quad_vq(uint16_t word, const Bytes& args) {
    Bytes p = {uint8_t(word), uint8_t(word >> 8)};
    p.insert(p.end(), args.begin(), args.end());
    return p;
}

struct FrameSpec {
    bool codebook;
    uint16_t word;
    Bytes args;
};

Bytes movie_of(const std::vector<FrameSpec>& frames) {
    Bytes m;
    testsupport::append_signature(&m);
    testsupport::append_chunk(&m, kChunkInfo, 0, roqtest::info_payload(16, 16));
    for (const FrameSpec& f : frames) {
        if (f.codebook) testsupport::append_chunk(&m, kChunkCodebook, 0x0202, two_entry_codebook());
        testsupport::append_chunk(&m, kChunkQuadVq, 0, quad_vq(f.word, f.args));
    }
    return m;
}

const Bytes kVectors = {0, 1, 1, 0};
const Bytes kMotions = {0x88, 0x88, 0x88, 0x88};  // no displacement

TEST(LoopStart, FramesThatNeedWhatThePlayerHoldsAreFound) {
    struct Case {
        const char* name;
        std::vector<FrameSpec> frames;
        bool self_contained;
        const char* why;  // part of the reason given
    };
    const Case cases[] = {
        {"vectors, frame 1 copying frame 0", {{true, kVectorAll, kVectors}, {false, kMotionAll, kMotions}}, true, ""},
        {"frame 1 drawn with frame 0's codebook", {{true, kVectorAll, kVectors}, {false, kVectorAll, kVectors}}, true,
         ""},
        {"one frame", {{true, kVectorAll, kVectors}}, true, ""},
        {"frame 0 skips", {{true, kSkipAll, {}}, {true, kVectorAll, kVectors}}, false, "frame 0 shows"},
        {"frame 0 copies by motion", {{true, kMotionAll, kMotions}, {true, kVectorAll, kVectors}}, false,
         "frame 0 shows"},
        {"frame 1 skips to frame -1", {{true, kVectorAll, kVectors}, {true, kSkipAll, {}}}, false, "frame 1 shows"},
        {"frame 0 without a codebook", {{false, kVectorAll, kVectors}, {true, kVectorAll, kVectors}}, false,
         "frame 0:"},
        {"frame 0 naming an entry its codebook lacks", {{true, kVectorAll, {0, 1, 2, 0}}}, false, "frame 0:"},
        {"no frame", {}, false, "no frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes movie = movie_of(c.frames);
        std::string why;
        EXPECT_EQ(video_start_self_contained(movie.data(), movie.size(), &why), c.self_contained) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The encoder's own movie: a player that has played it to the end and goes back to
// frame 0 shows frames 0 and 1 as the encoder painted them, though later frames
// skip and copy.
TEST(LoopStart, EncodedMoviePlaysItsStartAgainFromItsEnd) {
    constexpr uint32_t kW = 64, kH = 48, kFrames = 8;
    std::vector<roqtest::MovieFrame> frames;
    for (uint32_t i = 0; i < kFrames; ++i) frames.push_back({roqtest::moving_rgba(kW, kH, i), i == 0 ? 3000u : 300u, i == 0});
    roqtest::Movie movie;
    ASSERT_TRUE(roqtest::encode_movie(kW, kH, frames, &movie));

    // Frame 0 codes no skip or motion, frame 1 no skip; later frames do skip.
    std::vector<QuadVqStats> stats;
    RoqVideoDecoder player;
    ChunkReader reader(movie.bytes.data(), movie.bytes.size());
    RoqChunk chunk;
    std::vector<std::pair<size_t, size_t>> start_chunks;  // frames 0 and 1: offset, size
    while (reader.next(&chunk) == ChunkStatus::kChunk) {
        const uint16_t id = chunk.header.id;
        if (id == kChunkInfo) {
            ASSERT_EQ(decode_info_chunk(&player, chunk.payload, chunk.payload_size), VideoDecodeResult::kOk);
        }
        if (stats.size() < 2 && (id == kChunkCodebook || id == kChunkQuadVq))
            start_chunks.emplace_back(size_t(chunk.offset), size_t(kChunkHeaderSize + chunk.payload_size));
        if (id == kChunkCodebook) {
            ASSERT_EQ(decode_codebook_chunk(&player, chunk.header, chunk.payload, chunk.payload_size),
                      VideoDecodeResult::kOk);
        }
        if (id == kChunkQuadVq) {
            stats.emplace_back();
            ASSERT_EQ(decode_quad_vq_chunk(&player, chunk.header, chunk.payload, chunk.payload_size, &stats.back()),
                      VideoDecodeResult::kOk);
        }
    }
    ASSERT_EQ(stats.size(), kFrames);
    for (uint32_t level = 0; level < 2; ++level) {
        EXPECT_EQ(stats[0].codings[level][kRoqSkip], 0u);
        EXPECT_EQ(stats[0].codings[level][kRoqMotion], 0u);
        EXPECT_EQ(stats[1].codings[level][kRoqSkip], 0u);
    }
    uint32_t later_skips = 0;
    for (uint32_t f = 2; f < kFrames; ++f) later_skips += stats[f].codings[0][kRoqSkip] + stats[f].codings[1][kRoqSkip];
    EXPECT_GT(later_skips, 0u) << "the movie should lean on what the player holds after its start";

    // Back to the start, from the end's pictures and codebook.
    uint32_t frame = 0;
    for (const auto& [offset, size] : start_chunks) {
        ChunkReader again(movie.bytes.data() + offset, size);
        ASSERT_EQ(again.next(&chunk), ChunkStatus::kChunk);
        if (chunk.header.id == kChunkCodebook) {
            ASSERT_EQ(decode_codebook_chunk(&player, chunk.header, chunk.payload, chunk.payload_size), VideoDecodeResult::kOk);
            continue;
        }
        ASSERT_EQ(decode_quad_vq_chunk(&player, chunk.header, chunk.payload, chunk.payload_size, nullptr),
                  VideoDecodeResult::kOk);
        size_t first = 0;
        EXPECT_TRUE(roqtest::same_rgb(player.last, movie.reconstructions[frame], &first))
            << "frame " << frame << " differs at pixel " << first;
        ++frame;
    }
    EXPECT_EQ(frame, 2u);
    std::string why;
    EXPECT_TRUE(video_start_self_contained(movie.bytes.data(), movie.bytes.size(), &why)) << why;
}

}  // namespace

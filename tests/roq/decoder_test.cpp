// The decoder's pictures against the encoder's own reconstruction, against what
// an outside player (ffmpeg, used only to decode) shows, and its answers to
// damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "roq/color.h"
#include "roq/decode.h"
#include "roq_test_support.h"
#include "tests/encoder/e2e_support.h"

namespace {

using roqtest::Bytes;

// The codings of every quad-VQ chunk of a movie, added up, from the decoder's
// own account, and the 4x4 entry count of every codebook chunk.
struct Census {
    // The first index is the level, 0 for 8x8 blocks and 1 for 4x4 blocks. The second is the
    // typecode's value, in the order skip, motion, vector, subdivide, which the names array in the
    // first test has to match.
    uint64_t codings[2][4] = {};
    // Grows in step with codebook_arguments, so index i in both vectors is the same codebook
    // chunk.
    std::vector<uint32_t> entries4x4;
    std::vector<uint16_t> codebook_arguments;
    uint64_t unread = 0;
};

// Plays the movie chunk by chunk and adds up what each chunk reports. The loop ends at any status
// but kChunk, so a movie that breaks off gives a census of its readable part. A chunk that fails
// to decode is recorded as a test failure, but counting goes on.
Census census_of(const Bytes& movie) {
    Census c;
    // One decoder serves the whole movie, because a frame may draw with an earlier frame's
    // codebook and take blocks from earlier pictures. A new decoder for each chunk would lose
    // both.
    auto decoder = std::make_unique<RoqStreamDecoder>();
    ChunkReader reader(movie.data(), movie.size());
    RoqChunk chunk;
    while (reader.next(&chunk) == ChunkStatus::kChunk) {
        QuadVqStats stats;
        EXPECT_EQ(decode_chunk(decoder.get(), chunk, &stats), RoqError::kNone);
        if (chunk.header.id == kChunkCodebook) {
            // Taken from the decoder after it has loaded the book, not from the argument: a low
            // byte of 0 can mean either no 4x4 entries or 256 of them.
            c.entries4x4.push_back(decoder->video.count4x4);
            c.codebook_arguments.push_back(chunk.header.argument);
        }
        if (chunk.header.id != kChunkQuadVq) continue;
        for (int level = 0; level < 2; ++level)
            for (int t = 0; t < 4; ++t) c.codings[level][t] += stats.codings[level][t];
        c.unread += stats.unread_bytes;
    }
    return c;
}

// The counts are asserted first because the loop indexes both lists with k. A failed ASSERT leaves
// only this helper, so the calling test carries on after it.
void expect_pictures_equal_reconstructions(const RoqDecoded& decoded, const roqtest::Movie& movie) {
    ASSERT_EQ(decoded.pictures.size(), movie.reconstructions.size());
    for (size_t k = 0; k < decoded.pictures.size(); ++k) {
        // A pixel index, not a byte offset, counted row by row. At width 128, a first difference
        // at 300 is printed as (44, 2), since 300 = 2 * 128 + 44.
        size_t first = 0;
        EXPECT_TRUE(roqtest::same_rgb(decoded.pictures[k], movie.reconstructions[k], &first))
            << "frame " << k << " differs first at pixel (" << first % movie.width << ", " << first / movie.width
            << ")";
    }
}

// 14 frames of moving pictures with a key frame in the middle (frame 6) and
// budgets that give every coding its turn at both levels.
const roqtest::Movie& mixed_movie() {
    // Encoded on the first call and then shared by the tests that ask for it, so they must treat
    // it as read-only. If encoding fails, the failure is recorded in the test that made that first
    // call.
    static const roqtest::Movie movie = [] {
        constexpr uint32_t w = 128, h = 96;
        // One budget for each frame, so this list and the frame count below have to change
        // together. Frame 6, the key frame, gets 9000, the same as frame 0.
        const uint32_t budgets[] = {9000, 2500, 1200, 3000, 700, 2000, 9000, 2500, 1200, 3000, 700, 2000, 1500, 900};
        std::vector<roqtest::MovieFrame> frames;
        for (uint32_t i = 0; i < 14; ++i) frames.push_back({roqtest::moving_rgba(w, h, i), budgets[i], i == 6});
        roqtest::Movie m;
        // EXPECT and not ASSERT, because this lambda returns a value and a failing ASSERT can only
        // leave a function that returns void.
        EXPECT_TRUE(roqtest::encode_movie(w, h, frames, &m));
        return m;
    }();
    return movie;
}

TEST(RoqDecoder, PicturesEqualTheEncodersReconstructionForEveryCoding) {
    const roqtest::Movie& movie = mixed_movie();
    const RoqDecoded decoded = decode_roq(movie.bytes.data(), movie.bytes.size());
    EXPECT_EQ(decoded.error, RoqError::kNone) << roq_error_text(decoded.error);
    EXPECT_EQ(decoded.width, movie.width);
    EXPECT_EQ(decoded.height, movie.height);
    expect_pictures_equal_reconstructions(decoded, movie);

    // Matching pictures prove little about a coding that the encoder never chose. The census makes
    // sure each of the eight level and typecode pairs occurred in the movie just compared; if an
    // encoder change drops one, this fails even though the pictures still agree.
    const Census c = census_of(movie.bytes);
    const char* names[4] = {"skip", "motion", "vector", "subdivide"};
    for (int level = 0; level < 2; ++level)
        for (int t = 0; t < 4; ++t)
            EXPECT_GT(c.codings[level][t], 0u) << names[t] << " never used at the " << (level ? "4x4" : "8x8") << " level";
    EXPECT_EQ(c.unread, 0u) << "quad-VQ payloads hold bytes after their last macroblock";
}

TEST(RoqDecoder, FrameWithAll256FourByFourEntries) {
    // 1024 flat 8x8 blocks of random colours and a budget that buys every entry:
    // each block is best drawn from one 4x4 entry, and there are more colours
    // than entries.
    constexpr uint32_t w = 256, h = 256;
    // Filling with 255 sets the alpha bytes for good: the loops below write only channels 0 to 2
    // of each pixel.
    Bytes tiles(size_t(w) * h * 4, 255);
    roqtest::Random random(99);
    for (uint32_t by = 0; by < h; by += 8) {
        for (uint32_t bx = 0; bx < w; bx += 8) {
            // One draw colours a whole 8x8 block. Its low three bytes become the channels, lowest
            // first, so 0x332211 gives 0x11, 0x22, 0x33.
            const uint32_t colour = random.next();
            for (uint32_t y = by; y < by + 8; ++y)
                for (uint32_t x = bx; x < bx + 8; ++x)
                    for (int c = 0; c < 3; ++c) tiles[(size_t(y) * w + x) * 4 + c] = uint8_t(colour >> (8 * c));
        }
    }
    // The tiles sit between two moving pictures. The third frame is not marked as a key frame, so
    // decoding is also checked on a frame that comes after the large codebook.
    std::vector<roqtest::MovieFrame> frames = {{roqtest::moving_rgba(w, h, 1), 200000, true},
                                               {tiles, 200000, true},
                                               {roqtest::moving_rgba(w, h, 2), 200000, false}};
    roqtest::Movie movie;
    ASSERT_TRUE(roqtest::encode_movie(w, h, frames, &movie));
    const Census c = census_of(movie.bytes);
    bool full = false;
    for (size_t i = 0; i < c.entries4x4.size(); ++i) {
        if (c.entries4x4[i] == 256) {
            full = true;
            // The whole argument is compared, so the 2x2 count has to be 256 as well. A count of
            // 256 leaves 0 in its byte, but 255 2x2 entries beside 256 4x4 entries would give
            // 0xFF00 and fail here.
            EXPECT_EQ(c.codebook_arguments[i], 0u) << "256 entries of each size are written as argument 0";
        }
    }
    ASSERT_TRUE(full) << "no frame used all 256 4x4 entries: " << testing::PrintToString(c.entries4x4);
    const RoqDecoded decoded = decode_roq(movie.bytes.data(), movie.bytes.size());
    EXPECT_EQ(decoded.error, RoqError::kNone) << roq_error_text(decoded.error);
    expect_pictures_equal_reconstructions(decoded, movie);
}

TEST(RoqDecoder, PicturesEqualWhatFfmpegShows) {
    // GTEST_SKIP returns from the test, so a machine without ffmpeg reports it as skipped, not as
    // passed.
    if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not on PATH";
    const roqtest::Movie& movie = mixed_movie();
    e2e::TempDir dir;
    const std::string path = dir.path("mixed.RoQ");
    ASSERT_TRUE(e2e::write_file(path, movie.bytes));
    std::vector<Bytes> shown;  // RGB, 3 bytes a pixel, through yuv_to_rgb
    ASSERT_TRUE(e2e::ffmpeg_decode_video(path, movie.width, movie.height, &shown));
    const RoqDecoded decoded = decode_roq(movie.bytes.data(), movie.bytes.size());
    ASSERT_EQ(shown.size(), decoded.pictures.size());
    for (size_t k = 0; k < shown.size(); ++k) {
        size_t differing = 0;
        for (size_t p = 0; p < size_t(movie.width) * movie.height; ++p) {
            // The two pictures have different strides: pixel 10 is bytes 30 to 32 in ffmpeg's
            // output and bytes 40 to 42 in ours. Comparing three bytes leaves our alpha out. There
            // is no tolerance, so one differing pixel fails the frame.
            if (std::memcmp(&shown[k][p * 3], &decoded.pictures[k][p * 4], 3) != 0) ++differing;
        }
        EXPECT_EQ(differing, 0u) << "frame " << k;
    }
}

// Writes typecodes with their argument bytes as a quad-VQ payload: words of
// eight typecodes, first in the top bits, each followed by its arguments.
class VqWriter {
public:
    // The code must be 0 to 3, since finish() gives it two bits and a larger value would spill
    // into its neighbour's. Skip and subdivide of an 8x8 block take no arguments, hence the empty
    // default.
    void add(uint32_t code, const Bytes& arguments = {}) {
        codes_.push_back(code);
        args_.push_back(arguments);
    }
    // Four vectors with arguments 0 to 3 show the layout. Code 2 in each of the top four slots
    // makes the word 0xAA00, and the payload is 00 AA 00 01 02 03.
    Bytes finish() const {
        Bytes out;
        for (size_t start = 0; start < codes_.size(); start += 8) {
            uint32_t word = 0;
            // The arguments wait here because their word must come before them, and it is complete
            // only after all eight slots have been visited.
            Bytes pending;
            for (size_t k = 0; k < 8; ++k) {
                // Slots past the last code keep their zero bits. Zero is the skip code, so a short
                // final group reads as if it were filled up with skips.
                if (start + k >= codes_.size()) continue;
                word |= codes_[start + k] << (14 - 2 * k);
                pending.insert(pending.end(), args_[start + k].begin(), args_[start + k].end());
            }
            // Words are stored low byte first.
            out.push_back(uint8_t(word));
            out.push_back(uint8_t(word >> 8));
            out.insert(out.end(), pending.begin(), pending.end());
        }
        return out;
    }

private:
    std::vector<uint32_t> codes_;
    std::vector<Bytes> args_;
};

// A 16x16 movie whose first frame draws its four macroblocks from four distinct
// 4x4 entries (each of four distinct 2x2 entries).
Bytes first_frame_movie() {
    Bytes file;
    roqtest::append_signature(&file);
    roqtest::append_chunk(&file, kChunkInfo, 0, roqtest::info_payload(16, 16));
    Bytes book;
    // Every formula stays within a byte up to i = 15, where the six values are 225, 30, 105, 165,
    // 184 and 65. Nothing wraps, so no two of the sixteen cells are equal.
    for (uint8_t i = 0; i < 16; ++i) {
        const Bytes cell = {uint8_t(i * 15), uint8_t(255 - i * 15), uint8_t(i * 7), uint8_t(i * 11), uint8_t(64 + i * 8),
                            uint8_t(200 - i * 9)};
        book.insert(book.end(), cell.begin(), cell.end());
    }
    // Entry e names cells 4e to 4e + 3, so entry 3 uses 12 to 15, the last ones loaded. The
    // damaged-input cases rely on 2x2 entry 16 and 4x4 entry 4 being the first that are missing.
    for (uint8_t e = 0; e < 4; ++e) book.insert(book.end(), {uint8_t(4 * e), uint8_t(4 * e + 1), uint8_t(4 * e + 2), uint8_t(4 * e + 3)});
    // 0x1004 announces 16 2x2 entries and 4 4x4 entries. At 6 and 4 bytes each that makes 96 + 16
    // = 112 bytes, exactly the length of the book.
    roqtest::append_chunk(&file, kChunkCodebook, 0x1004, book);
    VqWriter vq;
    for (uint8_t m = 0; m < 4; ++m) vq.add(kRoqVector, {m});
    roqtest::append_chunk(&file, kChunkQuadVq, 0, vq.finish());
    return file;
}

struct MotionCase {
    int8_t mean_x, mean_y;
    uint8_t byte;
    int dx, dy;  // expected displacement; outside when the block leaves the picture
    bool outside;
};

class MeanMotion : public testing::TestWithParam<MotionCase> {};

// Appends a second frame to the good movie and checks its one motion block pixel by pixel against
// the first picture, displaced by the expected amount.
TEST_P(MeanMotion, ShiftsTheSourceOfMotionBlocks) {
    const MotionCase c = GetParam();
    Bytes file = first_frame_movie();
    VqWriter vq;
    vq.add(kRoqSkip);
    vq.add(kRoqSkip);
    vq.add(kRoqSkip);
    vq.add(kRoqMotion, {c.byte});  // the bottom-right macroblock at (8, 8)
    // The means travel as two's complement bytes, x in the high half. The casts to uint8_t matter:
    // a mean y of -2 becomes 0xFE and gives 0x00FE, whereas the plain negative int would set the
    // high half too.
    const uint16_t argument = uint16_t(uint8_t(c.mean_x) << 8 | uint8_t(c.mean_y));
    roqtest::append_chunk(&file, kChunkQuadVq, argument, vq.finish());
    const RoqDecoded decoded = decode_roq(file.data(), file.size());
    // The block covers columns and rows 8 to 15 of a 16x16 picture, so displacements from -8 to 0
    // stay inside. Mean x 8 with byte 0x88 gives 8 - 8 - 8 = -8, just reaching the edge. Mean 9
    // gives -9, and byte 0x78 gives +1, which would read column 16.
    if (c.outside) {
        EXPECT_EQ(decoded.error, RoqError::kMotionOutside);
        EXPECT_EQ(decoded.pictures.size(), 1u);
        return;
    }
    ASSERT_EQ(decoded.error, RoqError::kNone) << roq_error_text(decoded.error);
    ASSERT_EQ(decoded.pictures.size(), 2u);
    const Bytes& before = decoded.pictures[0];
    const Bytes& after = decoded.pictures[1];
    for (int y = 8; y < 16; ++y) {
        for (int x = 8; x < 16; ++x) {
            const size_t to = size_t(y * 16 + x) * 4;
            // For byte 0xFD with zero means the displacement is (-7, -5), so pixel (8, 8) must
            // come from (1, 3), at byte (3 * 16 + 1) * 4 = 196. The sum is made in int, where a
            // negative displacement is harmless, and converted afterwards.
            const size_t from = size_t((y + c.dy) * 16 + x + c.dx) * 4;
            ASSERT_EQ(0, std::memcmp(&after[to], &before[from], 4)) << "pixel (" << x << ", " << y << ")";
        }
    }
    // Skipped macroblocks keep the picture from two frames back: black.
    EXPECT_EQ(after[0], 0);
    EXPECT_EQ(after[1], 0);
    EXPECT_EQ(after[2], 0);
}

// dx = 8 - high nibble - mean x, dy = 8 - low nibble - mean y.
INSTANTIATE_TEST_SUITE_P(Cases, MeanMotion,
                         testing::Values(MotionCase{0, 0, 0x88, 0, 0, false}, MotionCase{0, 0, 0xFD, -7, -5, false},
                                         MotionCase{3, 0, 0x88, -3, 0, false}, MotionCase{0, -2, 0x8A, 0, 0, false},
                                         MotionCase{4, 4, 0x88, -4, -4, false}, MotionCase{-1, 0, 0x88, 1, 0, true},
                                         MotionCase{0, 0, 0x78, 1, 0, true}, MotionCase{8, 0, 0x88, -8, 0, false},
                                         MotionCase{9, 0, 0x88, -9, 0, true}));

TEST(RoqDecoder, CodebookCountsFromArgumentAndSize) {
    struct Case {
        uint16_t argument;
        uint64_t size;
        bool ok;
        uint32_t n2, n4;
    };
    // A payload takes 6 bytes for each 2x2 entry and 4 for each 4x4 entry, so 0x0503 needs 30 + 12
    // = 42. When the low byte is 0, the bytes left after the 2x2 entries decide between no 4x4
    // entries and 256.
    const Case cases[] = {
        {0x0000, 2560, true, 256, 256},     // argument 0: 256 of each
        {0x0000, 1536, true, 256, 0},       // 256 2x2 entries, no 4x4 entries
        {0x0500, 30, true, 5, 0},           // low byte 0 and no room for 4x4 entries
        {0x0500, 30 + 1024, true, 5, 256},  // low byte 0 with room for exactly 256
        {0x0503, 42, true, 5, 3},
        {0x0003, 1548, true, 256, 3},       // high byte 0: 256 2x2 entries
        {0x0503, 41, false, 5, 3},
        {0x0503, 46, false, 5, 3},
        {0x0000, 100, false, 256, 0},
    };
    for (const Case& c : cases) {
        uint32_t n2 = 0, n4 = 0;
        EXPECT_EQ(codebook_counts(c.argument, c.size, &n2, &n4), c.ok) << std::hex << c.argument << std::dec << " " << c.size;
        // The counts are checked for refused sizes too: 0x0503 with 41 bytes still reports 5 and
        // 3.
        EXPECT_EQ(n2, c.n2) << std::hex << c.argument;
        EXPECT_EQ(n4, c.n4) << std::hex << c.argument;
    }
}

// A damaged or malformed chunk after one good frame: the good frame is kept,
// decoding stops at the bad chunk with its reason.
struct BadCase {
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    bool with_first_frame;  // the bad chunk follows the good 16x16 frame; else it follows the signature
    // Must add the bad chunk directly at the end of the file it is given. The test takes the
    // file's size before this call as the expected error offset, so a good chunk added first would
    // break that check.
    std::function<void(Bytes*)> append;
    RoqError error;
};

// Makes a header with no payload behind it, so a case can claim any size.
Bytes header_only(uint16_t id, uint32_t size, uint16_t argument) {
    Bytes b(kChunkHeaderSize);
    put_chunk_header(b.data(), ChunkHeader{id, size, argument});
    return b;
}

const BadCase kBadCases[] = {
    {"info_not_8_bytes", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkInfo, 0, {16, 0, 16, 0, 8, 0}); },
     RoqError::kBadInfo},
    {"info_side_not_multiple_of_16", false, [](Bytes* f) { roqtest::append_chunk(f, kChunkInfo, 0, roqtest::info_payload(24, 16)); },
     RoqError::kBadInfo},
    {"info_zero_height", false, [](Bytes* f) { roqtest::append_chunk(f, kChunkInfo, 0, roqtest::info_payload(16, 0)); },
     RoqError::kBadInfo},
    {"info_changes_size", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkInfo, 0, roqtest::info_payload(32, 16)); },
     RoqError::kInfoChanged},
    {"picture_too_large", false,
     [](Bytes* f) { roqtest::append_chunk(f, kChunkInfo, 0, roqtest::info_payload(65520, 65520)); },
     RoqError::kPictureTooLarge},
    {"codebook_before_info", false, [](Bytes* f) { roqtest::append_chunk(f, kChunkCodebook, 0x0100, Bytes(6, 0)); },
     RoqError::kVideoBeforeInfo},
    {"quad_vq_before_info", false, [](Bytes* f) { roqtest::append_chunk(f, kChunkQuadVq, 0, {0, 0}); },
     RoqError::kVideoBeforeInfo},
    {"codebook_size_mismatch", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkCodebook, 0x0202, Bytes(21, 0)); },
     RoqError::kBadCodebookSize},
    {"codebook_4x4_names_missing_2x2", true,
     [](Bytes* f) {
         // Twelve bytes are two 2x2 entries, numbered 0 and 1, and the 4x4 entry names number 2.
         // The total of 16 bytes is what 0x0201 calls for, so the size check passes and the entry
         // itself is what gets refused.
         Bytes book(12, 0);
         book.insert(book.end(), {0, 1, 2, 1});
         roqtest::append_chunk(f, kChunkCodebook, 0x0201, book);
     },
     RoqError::kBadCodebookEntry},
    {"vector_names_unloaded_4x4", true,
     [](Bytes* f) {
         VqWriter vq;
         vq.add(kRoqVector, {4});
         // Skips for the other three macroblocks leave the unloaded entry as the only thing wrong
         // with the payload.
         for (int i = 0; i < 3; ++i) vq.add(kRoqSkip);
         roqtest::append_chunk(f, kChunkQuadVq, 0, vq.finish());
     },
     RoqError::kEntryNotLoaded},
    {"cells_name_unloaded_2x2", true,
     [](Bytes* f) {
         VqWriter vq;
         vq.add(kRoqSubdivide);
         vq.add(kRoqSubdivide, {0, 1, 2, 16});
         // Three skips finish the 4x4 blocks of the subdivided macroblock and three more cover the
         // remaining macroblocks. With the two subdivides that is eight codes, exactly one word.
         for (int i = 0; i < 6; ++i) vq.add(kRoqSkip);
         roqtest::append_chunk(f, kChunkQuadVq, 0, vq.finish());
     },
     RoqError::kEntryNotLoaded},
    {"quad_vq_one_byte", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkQuadVq, 0, {0}); }, RoqError::kQuadVqShort},
    {"cells_missing", true,
     [](Bytes* f) { roqtest::append_chunk(f, kChunkQuadVq, 0, {0x00, 0xFF, 1, 2}); },  // 4x4 subdivide needs 4 bytes
     RoqError::kQuadVqShort},
    {"quad_vq_argument_missing", true,
     [](Bytes* f) { roqtest::append_chunk(f, kChunkQuadVq, 0, {0x00, 0x80}); },  // vector without its byte
     RoqError::kQuadVqShort},
    {"quad_vq_second_word_missing", true,
     // subdivide, four skips, subdivide: its sub-blocks' typecodes need a second word
     [](Bytes* f) { roqtest::append_chunk(f, kChunkQuadVq, 0, {0x30, 0xC0}); },
     RoqError::kQuadVqShort},
    {"motion_outside", true,
     [](Bytes* f) {
         VqWriter vq;
         vq.add(kRoqMotion, {0xFF});  // (-7, -7) from the top-left corner
         roqtest::append_chunk(f, kChunkQuadVq, 0, vq.finish());
     },
     RoqError::kMotionOutside},
    {"dpcm_stereo_odd_size", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkSoundStereo, 0, Bytes(5, 1)); },
     RoqError::kBadSoundSize},
    {"adpcm_mono_empty", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkAdpcmMono, 0, {}); },
     RoqError::kBadSoundSize},
    {"adpcm_mono_odd_without_codes", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkAdpcmMono, 0, {0x80}); },
     RoqError::kBadSoundSize},
    {"adpcm_stereo_one_byte", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkAdpcmStereo, 0, {0}); },
     RoqError::kBadSoundSize},
    {"adpcm_step_index_89", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkAdpcmMono, 0, {89, 0x12}); },
     RoqError::kBadStepIndex},
    {"adpcm_stereo_step_index_89", true, [](Bytes* f) { roqtest::append_chunk(f, kChunkAdpcmStereo, 0, {0, 89, 0x12}); },
     RoqError::kBadStepIndex},
    {"header_cut_short", true, [](Bytes* f) { f->insert(f->end(), {0x11, 0x10, 0x02}); }, RoqError::kTruncatedHeader},
    {"size_runs_past_the_end", true,
     [](Bytes* f) {
         // The size is close to the top of 32 bits, so an end computed in 32 bits would wrap:
         // 0xFFFFFFF0 + 16 is 0. The 40 bytes added below give such a wrapped end real data to
         // land in.
         const Bytes h = header_only(kChunkQuadVq, 0xFFFFFFF0u, 0);
         f->insert(f->end(), h.begin(), h.end());
         f->insert(f->end(), 40, 0);
     },
     RoqError::kTruncatedPayload},
    {"signature_marker_after_the_start", true,
     [](Bytes* f) {
         // Past the start of the file the marker gets no special treatment: it counts as an
         // ordinary payload size, larger than what is left.
         const Bytes h = header_only(kChunkSignature, kSignatureSizeMarker, 30);
         f->insert(f->end(), h.begin(), h.end());
     },
     RoqError::kTruncatedPayload},
};

class DamagedInput : public testing::TestWithParam<BadCase> {};

TEST_P(DamagedInput, KeepsFramesDecodedSoFarAndTellsWhy) {
    const BadCase& c = GetParam();
    Bytes file;
    if (c.with_first_frame) {
        file = first_frame_movie();
    } else {
        roqtest::append_signature(&file);
    }
    // Where the bad chunk's header begins, counted from the start of the file with the signature
    // included.
    const size_t bad_at = file.size();
    c.append(&file);
    const Bytes exact(file);  // nothing beyond the data to read by mistake
    const RoqDecoded decoded = decode_roq(exact.data(), exact.size());
    EXPECT_EQ(decoded.error, c.error) << roq_error_text(decoded.error);
    EXPECT_EQ(decoded.error_offset, bad_at);
    EXPECT_EQ(decoded.pictures.size(), c.with_first_frame ? 1u : 0u);
    if (c.with_first_frame) {
        const Bytes good = first_frame_movie();
        // The good movie is decoded alone to get the reference picture, so a bad chunk that
        // altered the picture already handed out would be noticed.
        const RoqDecoded reference = decode_roq(good.data(), good.size());
        ASSERT_EQ(reference.pictures.size(), 1u);
        EXPECT_EQ(decoded.pictures[0], reference.pictures[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedInput, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

TEST(RoqDecoder, CutAtEveryByteKeepsTheCompleteFrames) {
    std::vector<roqtest::MovieFrame> frames;
    // The movie is decoded again for every possible cut, so the work grows with about the square
    // of its size. Keep the pictures and budgets small.
    for (uint32_t i = 0; i < 5; ++i) frames.push_back({roqtest::moving_rgba(32, 32, i), i == 0 ? 3000u : 600u, false});
    roqtest::Movie movie;
    ASSERT_TRUE(roqtest::encode_movie(32, 32, frames, &movie));
    // Starts with 0 so that an empty input counts as ending on a boundary, where no error is
    // expected.
    std::vector<size_t> boundaries = {0};
    for (const testsupport::Chunk& chunk : testsupport::walk_chunk_run(movie.bytes.data(), movie.bytes.size()).chunks) {
        boundaries.push_back(chunk.offset + kChunkHeaderSize + chunk.payload.size());
    }
    size_t boundary = 0;  // the last chunk boundary at or before the cut
    // The upper limit is included, so the last round decodes the whole movie.
    for (size_t cut = 0; cut <= movie.bytes.size(); ++cut) {
        while (boundary + 1 < boundaries.size() && boundaries[boundary + 1] <= cut) ++boundary;
        const Bytes part(movie.bytes.begin(), movie.bytes.begin() + std::ptrdiff_t(cut));
        const RoqDecoded decoded = decode_roq(part.data(), part.size());
        // A frame counts once the cut reaches its end, even when later chunks are cut off.
        size_t complete = 0;
        while (complete < movie.frame_ends.size() && movie.frame_ends[complete] <= cut) ++complete;
        ASSERT_EQ(decoded.pictures.size(), complete) << "cut at " << cut;
        for (size_t k = 0; k < complete; ++k) {
            size_t first = 0;
            ASSERT_TRUE(roqtest::same_rgb(decoded.pictures[k], movie.reconstructions[k], &first)) << "cut " << cut;
        }
        // Bytes of an unfinished chunk. Three bytes are a cut header; a full header with none of
        // its payload is already a cut payload, because a chunk without payload would have ended
        // on a boundary.
        const size_t left = cut - boundaries[boundary];
        const RoqError expected = left == 0 ? RoqError::kNone
                                  : left < kChunkHeaderSize ? RoqError::kTruncatedHeader
                                                            : RoqError::kTruncatedPayload;
        ASSERT_EQ(decoded.error, expected) << "cut at " << cut;
        if (expected != RoqError::kNone) {
            // The offset reported is the start of the unfinished chunk, not the place of the cut.
            ASSERT_EQ(decoded.error_offset, boundaries[boundary]);
        }
    }
}

}  // namespace

/*
 * Checks that write_frame turns chosen macroblock codings into the right stream bytes and the
 * matching reconstructed picture. A test describes codings, HandFrame stores them in its workspace
 * as one-candidate frontiers, and the writer's output lands in a Sink. Two routes lead to the
 * writer: choose_all and size_output let a test fix entry numbers and sizes by hand, while
 * select_and_write leaves both to select_frontiers. Hand-numbered output is compared with literal
 * bytes; output after a real selection is played back by TestPlayer and compared with the
 * reconstruction. Codings must be stored before either route starts, because both read the
 * frontiers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/analysis.h"
#include "core/bitstream.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/selection.h"
#include "core/workspace.h"
#include "frame_test_support.h"

namespace {

using cqtest::Picture;
using cqtest::Random;

using Bytes = std::vector<uint8_t>;

// Keeping one Bytes per call lets a test check how often the writer delivered as well as what. A
// successful write is expected to make one call, even when a codebook chunk precedes the picture
// chunk.
struct Sink {
    std::vector<Bytes> calls;
    static int write(void* context, const uint8_t* bytes, size_t length) {
        // The bytes are copied because the pointer belongs to the caller, and the tests look at
        // them after write_frame has returned.
        static_cast<Sink*>(context)->calls.emplace_back(bytes, bytes + length);
        return 1;
    }
};

// One macroblock's coding as a test states it.
struct Coding {
    // The defaults describe a skip with zero vectors, so a test sets just the fields its typecode
    // uses.
    uint32_t typecode = kRoqSkip;
    uint32_t sub[4] = {};
    int8_t dx = 0, dy = 0;      // whole-block motion
    uint8_t index = 0;          // whole-block vector
    int8_t sub_dx[4] = {}, sub_dy[4] = {};
    uint8_t sub_index[4] = {};  // sub-block vectors
    uint8_t cells[4][4] = {};   // subdivided sub-blocks
};

Coding whole(uint32_t typecode, int8_t dx = 0, int8_t dy = 0, uint8_t index = 0) {
    Coding c;
    c.typecode = typecode;
    c.dx = dx;
    c.dy = dy;
    c.index = index;
    return c;
}

// A frame whose every macroblock has exactly one candidate: the given coding.
class HandFrame {
public:
    // The seed fixes both reference pictures and the codebooks, since one generator fills them in
    // that order; reordering the draws would change the data behind a seed. Failures are reported
    // with EXPECT because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    HandFrame(uint32_t width, uint32_t height, uint32_t seed)
        : width_(width), height_(height), previous_(width, height), older_(width, height) {
        Random random(seed);
        for (uint8_t& b : previous_.pixels) b = static_cast<uint8_t>(random.below(256));
        for (uint8_t& b : older_.pixels) b = static_cast<uint8_t>(random.below(256));
        encoder_.width = width;
        encoder_.height = height;
        encoder_.frames_since_key = 2;
        // Both references hold unrelated noise, so a block copied from the wrong picture or the
        // wrong offset shows up as a mismatch.
        encoder_.previous_reconstruction = previous_.frame();
        encoder_.older_reconstruction = older_.frame();
        ws_ = workspace_create();
        EXPECT_NE(ws_, nullptr);
        EXPECT_TRUE(locate_macroblocks(encoder_, ws_));
        // Macroblocks are 8x8 pixels: a 16x16 picture gives 256 / 64 = 4. frontiers_ gets its full
        // size here and is not resized later, which keeps the pointers stored by choose_all valid.
        count_ = width * height / 64;
        frontiers_.resize(count_);
        cqtest::random_codebooks(&ws_->codebooks, random);
    }
    ~HandFrame() { workspace_release(ws_); }

    // Spreads one Coding over two places: vectors and indices go into the workspace's
    // MacroblockInfo, typecodes into the macroblock's frontier.
    void code(uint32_t m, const Coding& c) {
        MacroblockInfo& info = ws_->macroblocks[m];
        info.motion_dx = c.dx;
        info.motion_dy = c.dy;
        info.vector_index = c.index;
        for (int k = 0; k < 4; ++k) {
            info.sub[k].motion_dx = c.sub_dx[k];
            info.sub[k].motion_dy = c.sub_dy[k];
            info.sub[k].vector_index = c.sub_index[k];
            std::memcpy(info.sub[k].cell_index, c.cells[k], 4);
        }
        FrontierTable& f = frontiers_[m];
        // Clearing the table first leaves candidate 0 as the sole enabled entry, so a second call
        // for the same macroblock replaces the old coding.
        std::memset(&f, 0, sizeof(f));
        f.candidates[0].typecode = c.typecode;
        std::copy(c.sub, c.sub + 4, f.candidates[0].sub_typecode);
        f.candidates[0].enabled = 1;
        f.length = 1;
    }

    // Runs the selection (which numbers the entries and sizes the output) and the writer.
    bool select_and_write(uint32_t count) {
        // One candidate per macroblock leaves no alternative to pick, so the call serves for its
        // side results: the used-entry lists, the numbering and output_size. If it fails, the
        // writer is not called.
        if (!select_frontiers(frontiers_.data(), ws_->macroblocks, ws_->codebooks, ws_, count, 0xFFFFFFFFu)) {
            return false;
        }
        return write(count);
    }
    // Sets up choices as the selection would, with the numbering left to the caller.
    void choose_all(uint32_t count) {
        // Room is made for the full frame even when count is smaller, as in the case that writes 5
        // of 8 macroblocks; choices from count on are not filled here.
        ws_->choices = static_cast<BlockChoice*>(core_alloc(sizeof(BlockChoice) * count_));
        ASSERT_NE(ws_->choices, nullptr);
        for (uint32_t m = 0; m < count; ++m) {
            // The choice borrows the candidates and the info, while the length is copied. A coding
            // set with code() therefore has to be in place before this runs.
            ws_->choices[m].frontier = frontiers_[m].candidates;
            ws_->choices[m].frontier_length = frontiers_[m].length;
            ws_->choices[m].info = &ws_->macroblocks[m];
            ws_->choices[m].position = 0;
        }
    }
    // total includes the 8-byte chunk header: callers pass 9 and 17, or payload and payload + 8.
    // The buffer is allocated at exactly this size, so the numbers have to match what the codings
    // will produce.
    void size_output(uint32_t vq_payload, uint32_t total) {
        ws_->vq_payload_size = vq_payload;
        ws_->output_size = total;
        ws_->output = static_cast<uint8_t*>(core_alloc(total));
        ASSERT_NE(ws_->output, nullptr);
    }
    // Needs choices and an output buffer in the workspace, from either route. count may be lower
    // than the number of macroblocks in the picture.
    bool write(uint32_t count) {
        EncoderCallbacks callbacks;
        callbacks.write_stream = &Sink::write;
        return write_frame(encoder_, ws_, width_, height_, count, callbacks, &sink_);
    }

    // Call this after a successful write. When the reconstruction could not be allocated, its
    // pixels pointer is null and there is nothing to copy.
    Picture reconstruction() const {
        Picture p(width_, height_);
        std::memcpy(p.pixels.data(), ws_->reconstruction.pixels, p.pixels.size());
        return p;
    }

    uint32_t width_, height_;
    Picture previous_, older_;
    RoqEncoder encoder_{};
    FrameWorkspace* ws_ = nullptr;
    uint32_t count_ = 0;
    std::vector<FrontierTable> frontiers_;
    Sink sink_;
};

// Compares a square block of the picture with source, which points at the block's first pixel.
// source_stride is in pixels, not bytes: 16 for a 16-wide reference picture, 8 for an upscaled
// vector, 2 for a 2x2 cell. The fourth byte is not compared, and the first mismatch ends this
// helper but not the calling test.
void expect_block(const Picture& got, uint32_t x, uint32_t y, uint32_t size, const uint8_t* source,
                  uint32_t source_stride, const char* what) {
    for (uint32_t r = 0; r < size; ++r)
        for (uint32_t c = 0; c < size; ++c)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(got.at(x + c, y + r)[ch], source[(r * source_stride + c) * 4 + ch])
                    << what << " at (" << x + c << ", " << y + r << ")";
}

// motion, skip, vector number 5, subdivide (skip, skip, motion (0, 0), subdivide 1 2 3 4).
// The first macroblock is given the position (8, 0) so that its vector (-1, 2)
// stays inside the picture; the bytes do not depend on the positions.
TEST(WriteFrame, SixteenBySixteenExample) {
    HandFrame f(16, 16, 3);
    f.ws_->macroblocks[0].x = 8;
    f.ws_->macroblocks[1].x = 0;
    f.code(0, whole(kRoqMotion, -1, 2));
    f.code(1, whole(kRoqSkip));
    f.code(2, whole(kRoqVector, 0, 0, 40));
    Coding sub;
    sub.typecode = kRoqSubdivide;
    const uint32_t subs[4] = {kRoqSkip, kRoqSkip, kRoqMotion, kRoqSubdivide};
    std::copy(subs, subs + 4, sub.sub);
    const uint8_t cells[4] = {10, 11, 12, 13};
    std::memcpy(sub.cells[3], cells, 4);
    f.code(3, sub);
    f.choose_all(4);
    // The stream numbers are made to differ from the codebook indices: entry 40 must be written as
    // 5 and entries 10 to 13 as 1 to 4, while the picture is still drawn from entries 40 and 10 to
    // 13.
    f.ws_->remap4x4[40] = 5;
    for (uint32_t i = 0; i < 4; ++i) f.ws_->remap2x2[10 + i] = i + 1;
    // One typecode word (2 bytes), a motion byte, a vector byte, the sub-block's motion byte and
    // four cell bytes make 9; the chunk header adds 8.
    f.size_output(9, 17);
    ASSERT_TRUE(f.write(4));
    ASSERT_EQ(f.sink_.calls.size(), 1u);
    // Typecodes are packed two bits apiece from the top of a 16-bit word: 1 0 2 3 0 0 1 3 is
    // 0x4B07, stored low byte first. A motion byte holds 8 - dx in the high nibble and 8 - dy in
    // the low one, so (-1, 2) is 0x96 and (0, 0) is 0x88.
    const Bytes expected = {0x11, 0x10, 0x09, 0, 0, 0, 0, 0, 0x07, 0x4B, 0x96, 0x05, 0x88, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(f.sink_.calls[0], expected);

    const Picture got = f.reconstruction();
    // Motion reads the previous picture at position plus vector: (8 - 1, 0 + 2) = (7, 2). Skip
    // reads the older picture at the block's own position.
    expect_block(got, 8, 0, 8, f.previous_.at(7, 2), 16, "motion block");
    expect_block(got, 0, 0, 8, f.older_.at(0, 0), 16, "skip block");
    // A whole-block vector covers 8x8 pixels, so the 4x4 rendering is enlarged before the
    // comparison.
    uint8_t large[8 * 8 * 4];
    upscale_cell4x4(f.ws_->codebooks.entries4x4[40].rendering, large);
    expect_block(got, 0, 8, 8, large, 8, "vector block");
    expect_block(got, 8, 8, 4, f.older_.at(8, 8), 16, "skip sub-block");
    expect_block(got, 12, 8, 4, f.older_.at(12, 8), 16, "skip sub-block");
    expect_block(got, 8, 12, 4, f.previous_.at(8, 12), 16, "motion sub-block");
    // Cells run left to right, then down: k = 2 lands at (12, 14).
    for (uint32_t k = 0; k < 4; ++k)
        expect_block(got, 12 + (k & 1) * 2, 12 + (k >> 1) * 2, 2, f.ws_->codebooks.entries2x2[10 + k].rendering, 2,
                     "2x2 cell");
}

// macroblocks is how many are written, which can be fewer than the picture holds. payload is the
// expected chunk content without its 8-byte header. name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct PackerCase {
    const char* name;
    uint32_t width, height, macroblocks;
    std::vector<Coding> codings;
    Bytes payload;
};

// sub has room for four typecodes; a shorter list would leave the remaining ones at skip.
Coding subdivided(std::initializer_list<uint32_t> subs) {
    Coding c;
    c.typecode = kRoqSubdivide;
    std::copy(subs.begin(), subs.end(), c.sub);
    return c;
}

std::vector<PackerCase> packer_cases() {
    std::vector<PackerCase> cases;
    // Four skips use 8 of the word's 16 bits. The filler bits are zero as well, and a skip carries
    // no argument byte.
    cases.push_back({"AllSkipIsOneWord", 16, 16, 4, {whole(kRoqSkip), whole(kRoqSkip), whole(kRoqSkip), whole(kRoqSkip)}, {0, 0}});
    {
        // A subdivided first macroblock and three skips fill one word exactly.
        cases.push_back({"ExactlyEightTypecodes", 16, 16, 4,
                         {subdivided({kRoqSkip, kRoqSkip, kRoqSkip, kRoqSkip}), whole(kRoqSkip), whole(kRoqSkip), whole(kRoqSkip)},
                         {0x00, 0xC0}});
    }
    {
        // The subdivide typecode takes the last slot of the first word, so its four sub-typecodes
        // start the second. The seven motion bytes come before that second word, because argument
        // bytes directly follow the word that holds their typecodes.
        PackerCase c{"SubdivideAsEighthTypecode", 32, 16, 8, {}, {}};
        // Vectors chosen to stay inside the picture at each macroblock's position.
        const int8_t vectors[7][2] = {{3, 1}, {-2, 1}, {1, -1}, {-7, -7}, {7, 2}, {0, 5}, {-4, -3}};
        for (const auto& v : vectors) c.codings.push_back(whole(kRoqMotion, v[0], v[1]));
        Coding last = subdivided({kRoqMotion, kRoqMotion, kRoqVector, kRoqSkip});
        last.sub_dx[0] = 2;
        last.sub_dy[0] = -3;
        last.sub_index[2] = 9;
        c.codings.push_back(last);
        // 1 x 7 then 3: 0x5557; then motion, motion, vector, five fillers: 0x5800.
        c.payload = {0x57, 0x55, 0x57, 0xA7, 0x79, 0xFF, 0x16, 0x83, 0xCB, 0x00, 0x58, 0x6B, 0x88, 0x09};
        cases.push_back(c);
    }
    {
        // Five of the eight macroblocks in a 32x16 picture are enough to need a ninth typecode:
        // four vectors, the subdivide and its four sub-typecodes.
        PackerCase c{"NineTypecodes", 32, 16, 5, {}, {}};
        for (uint8_t k = 1; k <= 4; ++k) c.codings.push_back(whole(kRoqVector, 0, 0, k));
        Coding last = subdivided({kRoqMotion, kRoqVector, kRoqSkip, kRoqSubdivide});
        // The ends of the vector range reach both ends of a nibble: 8 + 7 = 15 and 8 - 7 = 1 give
        // 0xF1.
        last.sub_dx[0] = -7;
        last.sub_dy[0] = 7;
        last.sub_index[1] = 200;
        const uint8_t cells[4] = {5, 6, 7, 8};
        std::memcpy(last.cells[3], cells, 4);
        c.codings.push_back(last);
        // 2 2 2 2 3 1 2 0 = 0xAAD8; the ninth (3) and seven fillers = 0xC000.
        c.payload = {0xD8, 0xAA, 1, 2, 3, 4, 0xF1, 0xC8, 0x00, 0xC0, 5, 6, 7, 8};
        cases.push_back(c);
    }
    return cases;
}

class Packer : public ::testing::TestWithParam<PackerCase> {};

TEST_P(Packer, WordsThenTheirArgumentBytes) {
    const PackerCase& c = GetParam();
    HandFrame f(c.width, c.height, 11);
    for (uint32_t m = 0; m < c.macroblocks; ++m) f.code(m, c.codings[m]);
    f.choose_all(c.macroblocks);
    // An identity numbering makes the index bytes in the stream equal the indices in the codings,
    // so the expected payloads can be read directly.
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        f.ws_->remap4x4[i] = i;
        f.ws_->remap2x2[i] = i;
    }
    const uint32_t payload = static_cast<uint32_t>(c.payload.size());
    f.size_output(payload, payload + 8);
    ASSERT_TRUE(f.write(c.macroblocks));
    ASSERT_EQ(f.sink_.calls.size(), 1u);
    // The size fits in one byte because the longest payload in the cases has 14 bytes.
    Bytes expected = {0x11, 0x10, uint8_t(payload), 0, 0, 0, 0, 0};
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(f.sink_.calls[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Packer, ::testing::ValuesIn(packer_cases()),
                         [](const ::testing::TestParamInfo<PackerCase>& param) { return std::string(param.param.name); });

// A random coding, with every motion vector inside the picture.
Coding random_coding(Random& random, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t kinds) {
    // Draws a vector within -7..7, cut down so that the displaced block stays inside the picture.
    // For an 8-pixel block at x = 8 in a width of 16, lo_x is -7 and hi_x is min(7, 0) = 0.
    // Callers pass blocks that lie inside the picture, so the upper bounds are at least 0.
    auto vector_for = [&](uint32_t bx, uint32_t by, uint32_t size, int8_t* dx, int8_t* dy) {
        const int32_t lo_x = std::max(-7, -int32_t(bx)), hi_x = std::min(7, int32_t(width - size - bx));
        const int32_t lo_y = std::max(-7, -int32_t(by)), hi_y = std::min(7, int32_t(height - size - by));
        *dx = int8_t(lo_x + int32_t(random.below(uint32_t(hi_x - lo_x + 1))));
        *dy = int8_t(lo_y + int32_t(random.below(uint32_t(hi_y - lo_y + 1))));
    };
    Coding c;
    // Fields are filled whether or not the drawn typecode uses them, so leftovers such as a vector
    // on a skipped block must not affect the stream or the picture.
    c.typecode = random.below(kinds);
    vector_for(x, y, 8, &c.dx, &c.dy);
    c.index = uint8_t(random.below(256));
    for (uint32_t k = 0; k < 4; ++k) {
        c.sub[k] = random.below(kinds);
        vector_for(x + (k & 1) * 4, y + (k >> 1) * 4, 4, &c.sub_dx[k], &c.sub_dy[k]);
        c.sub_index[k] = uint8_t(random.below(256));
        for (uint8_t& cell : c.cells[k]) cell = uint8_t(random.below(256));
    }
    return c;
}

struct RoundTripCase {
    uint32_t width, height, seed;
    uint32_t kinds;  // typecodes drawn from 0..kinds-1
};

class PlayerAgrees : public ::testing::TestWithParam<RoundTripCase> {};

// Whatever the codings, a player shown the written chunks draws exactly the
// reconstruction, and the chunks are exactly as long as the selection measured.
TEST_P(PlayerAgrees, PlayedPictureEqualsReconstruction) {
    const RoundTripCase c = GetParam();
    HandFrame f(c.width, c.height, c.seed);
    // The codings use a generator of their own, started from a different seed than the one that
    // filled the pictures and codebooks.
    Random random(c.seed * 7 + 1);
    for (uint32_t m = 0; m < f.count_; ++m)
        f.code(m, random_coding(random, f.ws_->macroblocks[m].x, f.ws_->macroblocks[m].y, c.width, c.height, c.kinds));
    ASSERT_TRUE(f.select_and_write(f.count_));
    ASSERT_EQ(f.sink_.calls.size(), 1u);
    const Bytes& out = f.sink_.calls[0];
    EXPECT_EQ(out.size(), f.ws_->output_size);
    // The first byte tells which chunk leads: 0x02 for a codebook chunk, 0x11 for a picture chunk.
    // The codebook is left out when no 2x2 entry is used.
    const bool has_codebook = f.ws_->used_count2x2 != 0;
    EXPECT_EQ(out[0], has_codebook ? 0x02 : 0x11);
    if (c.kinds <= 2) {
        EXPECT_FALSE(has_codebook);
    }

    // The player starts from the same two reference pictures as the encoder; otherwise its skip
    // and motion blocks would copy different pixels.
    cqtest::TestPlayer player(c.width, c.height);
    player.set_references(f.previous_, f.older_);
    const std::vector<Picture> shown = player.play(out.data(), out.size());
    ASSERT_EQ(shown.size(), 1u);
    const Picture got = f.reconstruction();
    size_t at = 0;
    EXPECT_TRUE(cqtest::same_rgb(shown[0].pixels.data(), got.pixels.data(), size_t(c.width) * c.height, &at))
        << "first difference at pixel " << at;
    // used2x2 leads from a stream number back to its codebook index. The 6 bytes compared are the
    // cell's four luma values, U and V.
    if (has_codebook) {
        // Written entries are the codebook's own cells, numbered in ascending index order.
        for (uint32_t i = 0; i < f.ws_->used_count2x2; ++i)
            EXPECT_EQ(std::memcmp(&player.cell2x2(i), &f.ws_->codebooks.entries2x2[f.ws_->used2x2[i]].cell, 6), 0);
        for (uint32_t i = 1; i < f.ws_->used_count2x2; ++i) EXPECT_LT(f.ws_->used2x2[i - 1], f.ws_->used2x2[i]);
        for (uint32_t i = 1; i < f.ws_->used_count4x4; ++i) EXPECT_LT(f.ws_->used4x4[i - 1], f.ws_->used4x4[i]);
    }
}

// With kinds 1 a frame is pure skip and with 2 it adds motion, so seeds 5 and 6 must produce no
// codebook chunk. The other cases draw from the four typecodes.
INSTANTIATE_TEST_SUITE_P(Frames, PlayerAgrees,
                         ::testing::Values(RoundTripCase{16, 16, 1, 4}, RoundTripCase{48, 32, 2, 4},
                                           RoundTripCase{64, 64, 3, 4}, RoundTripCase{32, 48, 4, 4},
                                           RoundTripCase{32, 32, 5, 1}, RoundTripCase{32, 32, 6, 2},
                                           RoundTripCase{80, 16, 7, 4}));

// Every 4x4 entry in use: the chunk's argument is 0, it carries all 256 2x2 entries
// in index order and all 256 4x4 entries, and its size is what the selection measured.
TEST(WriteFrame, AllFourByFourEntriesInUse) {
    // 128 * 128 / 64 = 256 macroblocks, one for each 4x4 entry. The cast wraps m * 7 modulo 256: m
    // = 37 gives 259, so entry 3.
    HandFrame f(128, 128, 21);
    for (uint32_t m = 0; m < f.count_; ++m) f.code(m, whole(kRoqVector, 0, 0, uint8_t(m * 7)));  // 7 is odd: a permutation
    ASSERT_TRUE(f.select_and_write(f.count_));
    ASSERT_EQ(f.sink_.calls.size(), 1u);
    const Bytes& out = f.sink_.calls[0];
    ASSERT_EQ(out.size(), f.ws_->output_size);
    // The codebook chunk is 8 + 256 * 6 + 256 * 4 = 8 + 2560 bytes. The picture chunk has its own
    // 8, then 256 typecodes in 32 two-byte words and one index byte per macroblock. Together that
    // is 2896.
    ASSERT_EQ(out.size(), 8u + 2560 + 8 + 2 * 32 + 256);
    const Bytes header = {0x02, 0x10, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00};  // 2560 bytes, argument 0
    EXPECT_TRUE(std::equal(header.begin(), header.end(), out.begin()));
    // The 4x4 entries start 1536 bytes after the first 2x2 entry. Their index bytes appear
    // unchanged because, with 256 2x2 entries written in index order, stream number and codebook
    // index are the same.
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(std::memcmp(out.data() + 8 + 6 * i, &f.ws_->codebooks.entries2x2[i].cell, 6), 0) << "2x2 " << i;
        EXPECT_EQ(std::memcmp(out.data() + 8 + 1536 + 4 * i, f.ws_->codebooks.entries4x4[i].cell.index, 4), 0)
            << "4x4 " << i;
    }
    cqtest::TestPlayer player(128, 128);
    player.set_references(f.previous_, f.older_);
    const std::vector<Picture> shown = player.play(out.data(), out.size());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(player.count4x4(), 256u);
    EXPECT_TRUE(cqtest::same_rgb(shown[0].pixels.data(), f.reconstruction().pixels.data(), 128 * 128, nullptr));
}

// Returning true makes the allocation fail, whatever its size.
bool fail_every_allocation(size_t) { return true; }

TEST(WriteFrame, FailedReconstructionWritesNothing) {
    HandFrame f(16, 16, 4);
    for (uint32_t m = 0; m < 4; ++m) f.code(m, whole(kRoqVector, 0, 0, 3));
    // The selection runs before the hook is installed, so the failure meets the writer alone.
    ASSERT_TRUE(select_frontiers(f.frontiers_.data(), f.ws_->macroblocks, f.ws_->codebooks, f.ws_, 4, 0xFFFFFFFFu));
    set_core_alloc_failure_hook(&fail_every_allocation);
    const bool written = f.write(4);
    // The hook is not tied to this frame, so it comes off before the checks and before later code
    // allocates again.
    set_core_alloc_failure_hook(nullptr);
    EXPECT_FALSE(written);
    EXPECT_TRUE(f.sink_.calls.empty());
    EXPECT_EQ(f.ws_->reconstruction.pixels, nullptr);
}

}  // namespace

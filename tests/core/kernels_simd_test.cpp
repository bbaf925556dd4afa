// Checks every fast kernel table against the scalar bodies: many random inputs from
// fixed seeds, and the extremes (all 0 against all 255, all-equal codebooks, ties at
// the first and last entry, counts 1 to 256, odd strides, garbage fourth bytes and
// spare bytes, blocks at the very end of a frame buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/analysis.h"
#include "core/color.h"
#include "core/kernels.h"
#include "core/roq_encoder.h"
#include "core/types.h"
#include "tests/core/reference/reference.h"

namespace {

// Seeded generators build pixel blocks, codebooks and cell vectors, and each kernel's answer on
// them must equal that of the scalar table, of a rule written out in the test, or of a figure
// worked out by hand. Tests on the FastKernels fixture run once per table name, with SetUp looking
// the table up before the body uses it. The plain searches and the scalar nearest-cell scans are
// checked separately, because other results are judged by them. The last tests cover how a level
// picks a table and that an encoder measures through the table it holds.
const KernelTable* fast_table(const std::string& name) {
    if (name == "sse2") return sse2_kernels();
    if (name == "avx2") return avx2_kernels();
    // An unknown name gives null just as an unavailable table does, and SetUp turns both into a
    // skip. A new name in the Values list therefore needs its own branch here, or its tests would
    // be skipped without failing.
    return nullptr;
}

// Pixel bytes drawn either from the whole range or from 0..2, which makes equal
// errors (ties) common.
struct Bytes {
    // The engine's state carries over from call to call, so the order of draws is part of each
    // test's input: adding or moving a draw changes all data that follows it. Tests
    // brace-initialise this struct as engine first, then top.
    std::mt19937 rng;
    // Inclusive upper bound of next(): 255 gives the full byte range, 2 gives the values 0, 1 and
    // 2. It does not limit below().
    uint32_t top;
    uint8_t next() { return static_cast<uint8_t>(std::uniform_int_distribution<uint32_t>(0, top)(rng)); }
    // Gives 0 to n - 1 whatever top is. n must be at least 1, since n - 1 would wrap to the
    // largest uint32_t for 0.
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    void fill(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = next();
    }
    // Colour bytes in range, fourth bytes anything.
    void fill_pixels(uint8_t* p, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) p[i * 4 + c] = next();
            // Taken straight from the engine and cut to its low 8 bits, so the fourth byte spans 0
            // to 255 even when top is 2. A kernel that counted it would then be far off among very
            // small errors.
            p[i * 4 + 3] = static_cast<uint8_t>(rng());
        }
    }
};

std::vector<CodebookEntry4x4> random_codebook4x4(Bytes& bytes, uint32_t count) {
    std::vector<CodebookEntry4x4> book(count);
    for (auto& entry : book) {
        bytes.fill_pixels(entry.rendering, 16);
        // The indices are drawn independently of the rendering, so the two do not describe the
        // same picture. Use these entries only where renderings are compared.
        bytes.fill(entry.cell.index, 4);
    }
    return book;
}

std::vector<CodebookEntry2x2> random_codebook2x2(Bytes& bytes, uint32_t count) {
    std::vector<CodebookEntry2x2> book(count);
    for (auto& entry : book) {
        bytes.fill_pixels(entry.rendering, 4);
        // Braced initialisers are evaluated left to right, so the six draws happen in a fixed
        // order and a seed gives the same cell each time.
        entry.cell = {{bytes.next(), bytes.next(), bytes.next(), bytes.next()}, bytes.next(), bytes.next()};
    }
    return book;
}

// Spare bytes get garbage: no kernel may read them into a distance.
template <typename Vector>
std::vector<Vector> random_vectors(Bytes& bytes, uint32_t count) {
    std::vector<Vector> vectors(count);
    // Writing through the object's bytes covers luma, chroma and spare bytes alike, all within the
    // generator's top.
    for (auto& v : vectors) bytes.fill(reinterpret_cast<uint8_t*>(&v), sizeof(Vector));
    return vectors;
}

// The trainer's rule written out plainly: the first entry at the least distance.
template <typename Vector>
uint32_t first_nearest(const Vector& v, const std::vector<Vector>& book, uint32_t (*distance)(const Vector&, const Vector&),
                       uint32_t* best_out) {
    // Starts from entry 0, so the book must hold at least one entry.
    uint32_t best = distance(v, book[0]);
    uint32_t index = 0;
    for (uint32_t j = 1; j < book.size(); ++j) {
        const uint32_t d = distance(v, book[j]);
        // The strict comparison is what makes the lowest index win: for distances 5, 3, 3 the
        // index moves to 1 and stays there. With <= it would end at 2.
        if (d < best) {
            best = d;
            index = j;
        }
    }
    *best_out = best;
    return index;
}

class FastKernels : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        table_ = fast_table(GetParam());
        // A skip in SetUp keeps the test body from running, so fast() never dereferences a null
        // table.
        if (table_ == nullptr) GTEST_SKIP() << GetParam() << " is not available on this CPU";
    }
    const KernelTable& fast() const { return *table_; }
    // Static because the scalar table does not depend on the test parameter.
    static const KernelTable& ref() { return scalar_kernels(); }

    const KernelTable* table_ = nullptr;
};

// ---- block_error ----------------------------------------------------------------

TEST_P(FastKernels, BlockErrorRandomSizesAndStrides) {
    struct Shape {
        uint32_t w, h;
    };
    // The sizes the encoder uses, then shapes that take the general path.
    const Shape shapes[] = {{8, 8}, {4, 4}, {2, 2}, {8, 4}, {4, 8}, {2, 8}, {8, 2}, {4, 2},
                            {2, 4}, {8, 1}, {4, 3}, {2, 5}, {3, 3}, {1, 1}, {7, 2}, {16, 2}};
    // The seed depends on top, giving 1489 for the full range and 1236 for the narrow one, so the
    // two passes do not share a random sequence.
    for (uint32_t top : {255u, 2u}) {
        Bytes bytes{std::mt19937(1234 + top), top};
        for (const Shape& s : shapes) {
            for (int round = 0; round < 300; ++round) {
                // Strides count pixels, not bytes, and run from w to w + 12. The two are drawn
                // separately so that a kernel using one stride for both blocks is found out.
                const uint32_t stride_a = s.w + bytes.below(13);
                const uint32_t stride_b = s.w + bytes.below(13);
                // Exactly as many bytes as the block touches, so reads past it are caught.
                std::vector<uint8_t> a(((s.h - 1) * size_t(stride_a) + s.w) * 4);
                // The last row has no padding behind it: an 8x8 block with stride 11 takes (7 * 11
                // + 8) * 4 = 340 bytes.
                std::vector<uint8_t> b(((s.h - 1) * size_t(stride_b) + s.w) * 4);
                // The padding between rows is filled as well, so a kernel that strays into it
                // picks up random colours instead of zeros.
                bytes.fill_pixels(a.data(), a.size() / 4);
                bytes.fill_pixels(b.data(), b.size() / 4);
                EXPECT_EQ(fast().block_error(a.data(), stride_a, b.data(), stride_b, s.w, s.h),
                          ref().block_error(a.data(), stride_a, b.data(), stride_b, s.w, s.h))
                    << s.w << "x" << s.h << " strides " << stride_a << "," << stride_b << " top " << top;
            }
        }
    }
}

// The expected sums come from per-pixel figures worked out by hand. At 0 against 255 a pixel
// contributes 195075, so an 8x8 block reaches 12484800, far beyond what a 16-bit sum can hold.
TEST_P(FastKernels, BlockErrorExtremesAndFourthBytes) {
    struct Case {
        const char* name;
        uint8_t a_rgb, a_fourth, b_rgb, b_fourth;
        uint32_t per_pixel;
    };
    const Case cases[] = {
        {"0 against 255", 0, 0, 255, 0, 3 * 255 * 255},
        {"255 against 0, fourth bytes 255 and 0", 255, 255, 0, 0, 3 * 255 * 255},
        {"equal colours, fourth bytes 0 and 255", 77, 0, 77, 255, 0},
        {"equal colours, fourth bytes 255 and 0", 200, 255, 200, 0, 0},
        {"one step apart", 128, 3, 129, 250, 3},
    };
    for (const Case& c : cases) {
        for (uint32_t size : {8u, 4u, 2u}) {
            std::vector<uint8_t> a(size * size * 4), b(size * size * 4);
            for (uint32_t i = 0; i < size * size; ++i) {
                // Only three bytes are set, so the colours stay separate from the fourth bytes
                // written just below.
                std::memset(&a[i * 4], c.a_rgb, 3);
                std::memset(&b[i * 4], c.b_rgb, 3);
                a[i * 4 + 3] = c.a_fourth;
                b[i * 4 + 3] = c.b_fourth;
            }
            const uint32_t expected = c.per_pixel * size * size;
            // The scalar kernel is held to the hand figure too; comparing the tables only with
            // each other would miss a mistake they share.
            EXPECT_EQ(ref().block_error(a.data(), size, b.data(), size, size, size), expected) << c.name;
            EXPECT_EQ(fast().block_error(a.data(), size, b.data(), size, size, size), expected)
                << c.name << " " << size << "x" << size;
        }
    }
}

// Blocks whose last pixel is the last pixel of a frame buffer of exactly the frame's
// size, as the bottom-right macroblock of a picture is.
TEST_P(FastKernels, BlocksAtTheEndOfAFrame) {
    const uint32_t width = 24, height = 16;
    Bytes bytes{std::mt19937(77), 255};
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    std::vector<uint8_t> other(frame.size());
    bytes.fill_pixels(frame.data(), width * height);
    bytes.fill_pixels(other.data(), width * height);
    for (uint32_t size : {8u, 4u, 2u}) {
        // Byte offset of the block's top-left pixel. For size 8 it is (8 * 24 + 16) * 4 = 832, and
        // the block's last pixel ends at byte 1536, exactly the buffer's size.
        const size_t offset = (size_t(height - size) * width + (width - size)) * 4;
        EXPECT_EQ(fast().block_error(&frame[offset], width, &other[offset], width, size, size),
                  ref().block_error(&frame[offset], width, &other[offset], width, size, size))
            << size;
    }
}

// The batch motion kernels: one block against 1 to 8 others, each other block in a
// buffer of its own that ends with it (reads past it are caught), random strides,
// and the extremes with garbage fourth bytes. The scalar quarters must add up to
// the 8x8 block_error, and every result must equal the scalar block_error.
TEST_P(FastKernels, BlockErrorsAgainstManyBlocks) {
    for (uint32_t top : {255u, 2u}) {
        Bytes bytes{std::mt19937(4321 + top), top};
        for (int round = 0; round < 400; ++round) {
            // Even rounds test the 8x8 quarters kernel and odd rounds the 4x4 one, 200 rounds each
            // per value of top.
            const uint32_t size = round % 2 == 0 ? 8 : 4;
            // The count stays within 1 to 8 because the pointer and result arrays below have eight
            // slots.
            const uint32_t count = 1 + bytes.below(8);
            const uint32_t stride_a = size + bytes.below(13);
            const uint32_t stride_b = size + bytes.below(13);
            std::vector<uint8_t> a(((size - 1) * size_t(stride_a) + size) * 4);
            bytes.fill_pixels(a.data(), a.size() / 4);
            std::vector<std::vector<uint8_t>> buffers(count);
            const uint8_t* others[8];
            for (uint32_t i = 0; i < count; ++i) {
                buffers[i].resize(((size - 1) * size_t(stride_b) + size) * 4);
                bytes.fill_pixels(buffers[i].data(), buffers[i].size() / 4);
                others[i] = buffers[i].data();
            }
            const std::string what = std::to_string(size) + "x" + std::to_string(size) + " count " +
                                     std::to_string(count) + " strides " + std::to_string(stride_a) + "," +
                                     std::to_string(stride_b);
            if (size == 8) {
                uint32_t fast_out[8][4];
                uint32_t ref_out[8][4];
                // The two outputs start with different patterns, so a result that neither kernel
                // writes shows up as a mismatch instead of passing as equal.
                std::memset(fast_out, 0xEE, sizeof(fast_out));
                std::memset(ref_out, 0x11, sizeof(ref_out));
                fast().block_error_quarters(a.data(), stride_a, others, stride_b, count, fast_out);
                ref().block_error_quarters(a.data(), stride_a, others, stride_b, count, ref_out);
                for (uint32_t i = 0; i < count; ++i) {
                    for (uint32_t k = 0; k < 4; ++k) {
                        EXPECT_EQ(fast_out[i][k], ref_out[i][k]) << what << " block " << i << " quarter " << k;
                        // Bit 1 of k picks the lower half and bit 0 the right half, so the
                        // quarters run top-left, top-right, bottom-left, bottom-right. For k = 3
                        // and stride 10 the offset is (4 * 10 + 4) * 4 = 176 bytes.
                        const size_t at_a = ((k >> 1) * 4 * size_t(stride_a) + (k & 1u) * 4) * 4;
                        const size_t at_b = ((k >> 1) * 4 * size_t(stride_b) + (k & 1u) * 4) * 4;
                        EXPECT_EQ(ref_out[i][k], ref().block_error(&a[at_a], stride_a, others[i] + at_b, stride_b, 4, 4));
                    }
                    EXPECT_EQ(ref_out[i][0] + ref_out[i][1] + ref_out[i][2] + ref_out[i][3],
                              ref().block_error(a.data(), stride_a, others[i], stride_b, 8, 8))
                        << what;
                }
            } else {
                uint32_t fast_out[8];
                uint32_t ref_out[8];
                std::memset(fast_out, 0xEE, sizeof(fast_out));
                std::memset(ref_out, 0x11, sizeof(ref_out));
                fast().block_errors4x4(a.data(), stride_a, others, stride_b, count, fast_out);
                ref().block_errors4x4(a.data(), stride_a, others, stride_b, count, ref_out);
                for (uint32_t i = 0; i < count; ++i) {
                    EXPECT_EQ(fast_out[i], ref_out[i]) << what << " block " << i;
                    EXPECT_EQ(ref_out[i], ref().block_error(a.data(), stride_a, others[i], stride_b, 4, 4)) << what;
                }
            }
        }
    }
    // Each quarter on its own at the largest error, the rest equal; fourth bytes
    // differ everywhere. Block i of the batch has quarter i % 4 at the maximum.
    std::vector<uint8_t> a(8 * 8 * 4, 0);
    // The other blocks keep fourth bytes of 0, so counting them would add 255 * 255 = 65025 per
    // pixel and spoil even the quarters that should be 0.
    for (uint32_t p = 0; p < 64; ++p) a[p * 4 + 3] = 255;
    std::vector<std::vector<uint8_t>> buffers(8, std::vector<uint8_t>(8 * 8 * 4, 0));
    const uint8_t* others[8];
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t p = 0; p < 64; ++p) {
            const uint32_t k = i % 4;
            // Selects the 16 pixels of quarter k. Pixel 36, for example, is at column 4 and row 4,
            // so both halves come out as 1 and it belongs to quarter 3.
            if ((p % 8) / 4 == (k & 1u) && (p / 8) / 4 == (k >> 1)) std::memset(&buffers[i][p * 4], 255, 3);
        }
        others[i] = buffers[i].data();
    }
    // A full quarter is 16 * 195075 = 3121200. Having just one non-zero quarter per block shows
    // when quarters are swapped or one leaks into another, which their sum would hide.
    uint32_t out[8][4] = {};
    fast().block_error_quarters(a.data(), 8, others, 8, 8, out);
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(out[i][k], k == i % 4 ? 16u * 3 * 255 * 255 : 0u) << i << " " << k;
    // The top-left 4x4 of each: at the maximum for blocks 0 and 4 only.
    uint32_t errors[8] = {};
    fast().block_errors4x4(a.data(), 8, others, 8, 8, errors);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(errors[i], i % 4 == 0 ? 16u * 3 * 255 * 255 : 0u) << i;
}

// ---- the plain codebook searches -----------------------------------------------------
// The searches the plane versions are defined to match (their own tests compare
// every table's plane searches with these).

// The block is an exact copy of an entry placed at some positions of an otherwise
// distant codebook: the lowest of those positions must win with error 0.
struct TieCase {
    const char* name;
    uint32_t count;
    std::vector<uint32_t> exact;  // positions holding the block's own picture
    uint32_t expected_index;
};

const TieCase kTieCases[] = {
    {"single entry", 1, {0}, 0},
    {"first and last of 256", 256, {0, 255}, 0},
    {"only the last of 256", 256, {255}, 255},
    {"only the last of 9", 9, {8}, 8},
    {"inside a batch and in the tail", 255, {250, 254}, 250},
    {"two in one batch", 256, {13, 14}, 13},
};

TEST(PlainSearches, TiesGoToTheLowestIndex) {
    for (const TieCase& c : kTieCases) {
        Bytes bytes{std::mt19937(5), 255};
        // Distant entries: colours 0..99 against a block of colours 150..255.
        Bytes low{std::mt19937(6), 99};
        // Every colour byte here is at most 99 and every one of the exact block is at least 150.
        // Each channel thus differs by 51 or more, and only the planted copies can reach error 0.
        auto book4 = random_codebook4x4(low, c.count);
        auto book2 = random_codebook2x2(low, c.count);
        CodebookEntry4x4 exact4;
        CodebookEntry2x2 exact2;
        for (uint32_t i = 0; i < 64; ++i) exact4.rendering[i] = static_cast<uint8_t>(150 + bytes.below(106));
        for (uint32_t i = 0; i < 16; ++i) exact2.rendering[i] = static_cast<uint8_t>(150 + bytes.below(106));
        exact4.cell = {{1, 2, 3, 4}};
        exact2.cell = {};
        for (uint32_t position : c.exact) {
            book4[position] = exact4;
            book2[position] = exact2;
            // Fourth bytes differ between the copies and from the block.
            for (uint32_t p = 0; p < 16; ++p) book4[position].rendering[p * 4 + 3] = static_cast<uint8_t>(position + p);
            for (uint32_t p = 0; p < 4; ++p) book2[position].rendering[p * 4 + 3] = static_cast<uint8_t>(position * 3 + p);
        }
        uint8_t block8[8 * 8 * 4];
        // The 8x8 search is given the entry drawn at double size, so the planted copies match it
        // with error 0 as they do in the 4x4 search.
        upscale_cell4x4(exact4.rendering, block8);
        // 0xEE is 238, which no case expects, so an index the search leaves unwritten fails the
        // check. It is set again before each search to keep one result from standing in for the
        // next.
        uint8_t index = 0xEE;
        EXPECT_EQ(scalar_search_vector8(block8, 8, book4.data(), c.count, &index), 0u) << "vector8 " << c.name;
        EXPECT_EQ(index, c.expected_index) << "vector8 " << c.name;
        index = 0xEE;
        // A rendering is tightly packed, so it can serve as the block itself with a stride equal
        // to its own width: 4 pixels here, 2 for the cell search below.
        EXPECT_EQ(scalar_search_vector4(exact4.rendering, 4, book4.data(), c.count, &index), 0u) << c.name;
        EXPECT_EQ(index, c.expected_index) << "vector4 " << c.name;
        index = 0xEE;
        EXPECT_EQ(scalar_search_cell2(exact2.rendering, 2, book2.data(), c.count, &index), 0u) << c.name;
        EXPECT_EQ(index, c.expected_index) << "cell2 " << c.name;
    }
}

// Codebooks whose entries are all equal (error ties everywhere, non-zero) and the
// largest errors: index 0 wins, and the error is the full sum.
TEST(PlainSearches, AllEqualAndMaximal) {
    struct Case {
        const char* name;
        uint8_t block, entry;
        uint32_t per_pixel;
    };
    const Case cases[] = {
        {"block 255, entries 0", 255, 0, 3 * 255 * 255},
        {"block 0, entries 255", 0, 255, 3 * 255 * 255},
        {"block 10, entries 11", 10, 11, 3},
    };
    for (const Case& c : cases) {
        for (uint32_t count : {1u, 8u, 256u}) {
            std::vector<CodebookEntry4x4> book4(count);
            std::vector<CodebookEntry2x2> book2(count);
            for (uint32_t e = 0; e < count; ++e) {
                std::memset(book4[e].rendering, c.entry, sizeof book4[e].rendering);
                std::memset(book2[e].rendering, c.entry, sizeof book2[e].rendering);
                // Replaces the fourth bytes that the memset above also filled. The entries stay
                // equal in colour only, so counting the fourth byte would break the tie or change
                // the error.
                for (uint32_t p = 0; p < 16; ++p) book4[e].rendering[p * 4 + 3] = static_cast<uint8_t>(e ^ p);
                for (uint32_t p = 0; p < 4; ++p) book2[e].rendering[p * 4 + 3] = static_cast<uint8_t>(255 - e);
            }
            uint8_t block[8 * 8 * 4];
            std::memset(block, c.block, sizeof block);
            uint8_t index = 0xEE;
            // One flat block with stride 8 serves all three searches, which cover 64, 16 and 4 of
            // its pixels. For 10 against 11 the errors are therefore 192, 48 and 12.
            EXPECT_EQ(scalar_search_vector8(block, 8, book4.data(), count, &index), 64 * c.per_pixel) << c.name;
            EXPECT_EQ(index, 0) << "vector8 " << c.name;
            index = 0xEE;
            EXPECT_EQ(scalar_search_vector4(block, 8, book4.data(), count, &index), 16 * c.per_pixel) << c.name;
            EXPECT_EQ(index, 0) << "vector4 " << c.name;
            index = 0xEE;
            EXPECT_EQ(scalar_search_cell2(block, 8, book2.data(), count, &index), 4 * c.per_pixel) << c.name;
            EXPECT_EQ(index, 0) << "cell2 " << c.name;
        }
    }
}

// An empty codebook leaves the starting values: no error found, index 0.
TEST(PlainSearches, OverNoEntries) {
    uint8_t block[8 * 8 * 4] = {};
    // One real element keeps the pointer valid although the count passed is 0.
    CodebookEntry4x4 book4[1] = {};
    CodebookEntry2x2 book2[1] = {};
    uint8_t index = 0xEE;
    // The largest uint32_t comes back as the error. The index must change from 0xEE to 0, so the
    // search has to write it even when it visits no entry.
    EXPECT_EQ(scalar_search_vector8(block, 8, book4, 0, &index), 0xFFFFFFFFu);
    EXPECT_EQ(index, 0);
    index = 0xEE;
    EXPECT_EQ(scalar_search_vector4(block, 8, book4, 0, &index), 0xFFFFFFFFu);
    EXPECT_EQ(index, 0);
    index = 0xEE;
    EXPECT_EQ(scalar_search_cell2(block, 8, book2, 0, &index), 0xFFFFFFFFu);
    EXPECT_EQ(index, 0);
}

// ---- the reference nearest_entry2x2 and cell distances -----------------------------

TEST(ReferenceKernels, NearestEntryTies) {
    const CellVector2x2 cell = {{40, 90, 160, 250}, 100, 170, {0xDE, 0xAD}};
    CodebookEntry2x2 exact = {};
    for (int k = 0; k < 4; ++k) {
        // Each pixel takes its own luma and the shared chroma through yuv_to_rgb, which makes the
        // entry a picture of the cell itself.
        const Rgb rgb = yuv_to_rgb(cell.y[k], cell.u, cell.v);
        exact.rendering[k * 4 + 0] = rgb.r;
        exact.rendering[k * 4 + 1] = rgb.g;
        exact.rendering[k * 4 + 2] = rgb.b;
        exact.rendering[k * 4 + 3] = 0x5A;
    }
    struct Case {
        const char* name;
        std::vector<uint32_t> exact_at;
        uint8_t expected;
    };
    const Case cases[] = {
        {"all entries equal and distant", {}, 0},
        {"exact at the last entry only", {255}, 255},
        {"exact at the first and last", {0, 255}, 0},
        {"exact in the middle twice", {100, 101}, 100},
    };
    for (const Case& c : cases) {
        // nearest_entry2x2 takes no count, so the book has to be a full one even when only a few
        // positions matter.
        std::vector<CodebookEntry2x2> book(kCodebookSize);
        for (auto& entry : book) std::memset(entry.rendering, 3, sizeof entry.rendering);
        for (uint32_t position : c.exact_at) book[position] = exact;
        EXPECT_EQ(nearest_entry2x2(cell, book.data()), c.expected) << c.name;
    }
}

TEST(ReferenceKernels, CellDistancesAtTheExtremes) {
    CellVector2x2 zero2, full2;
    std::memset(&zero2, 0, sizeof zero2);
    std::memset(&full2, 255, sizeof full2);
    zero2.spare[0] = 255;  // spare bytes never count
    full2.spare[1] = 0;
    CellVector4x4 zero4 = {{zero2, zero2, zero2, zero2}};
    CellVector4x4 full4 = {{full2, full2, full2, full2}};
    // Four luma differences of 255 give 4 * 65025 = 260100. Each chroma difference counts doubled,
    // (2 * 255)^2 = 260100, and there are two, for 780300 in all. The 4x4 distance is four times
    // that, 3121200.
    EXPECT_EQ(cell_distance2x2(zero2, full2), 780300u);
    EXPECT_EQ(cell_distance2x2(full2, zero2), 780300u);
    EXPECT_EQ(cell_distance4x4(zero4, full4), 3121200u);
    EXPECT_EQ(cell_distance4x4(full4, zero4), 3121200u);
    // Differs from zero2 in both spare bytes and nowhere else, so any distance above 0 would come
    // from them.
    CellVector2x2 spare_only = zero2;
    spare_only.spare[0] = 0;
    spare_only.spare[1] = 200;
    EXPECT_EQ(cell_distance2x2(zero2, spare_only), 0u);
}

// ---- the trainer's nearest-cell scans ---------------------------------------------

const uint32_t kTrainerSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 64, 128, 255, 256};

// Compares one scan with first_nearest over random books of each size in kTrainerSizes, 200
// queries per size and value of top. The expected answer comes from the distance function, not
// from the scalar table, so the same helper can check the scalar scan. The table argument only
// supplies the name for failure messages.
template <typename Vector>
void check_nearest_random(const KernelTable& fast, uint32_t (*fast_fn)(const Vector&, const Vector*, uint32_t, uint32_t*),
                          uint32_t (*distance)(const Vector&, const Vector&), uint32_t seed) {
    for (uint32_t top : {255u, 2u}) {
        Bytes bytes{std::mt19937(seed + top), top};
        for (uint32_t k : kTrainerSizes) {
            for (int round = 0; round < 20; ++round) {
                const auto book = random_vectors<Vector>(bytes, k);
                for (const auto& v : random_vectors<Vector>(bytes, 10)) {
                    uint32_t expected_distance = 0;
                    const uint32_t expected = first_nearest(v, book, distance, &expected_distance);
                    uint32_t got_distance = 0xDEAD;
                    EXPECT_EQ(fast_fn(v, book.data(), k, &got_distance), expected) << fast.name << " k " << k;
                    EXPECT_EQ(got_distance, expected_distance) << fast.name << " k " << k;
                }
            }
        }
    }
}

TEST_P(FastKernels, NearestCellRandom) {
    check_nearest_random<CellVector2x2>(fast(), fast().nearest_cell2x2, cell_distance2x2, 500);
    check_nearest_random<CellVector4x4>(fast(), fast().nearest_cell4x4, cell_distance4x4, 600);
}

// The scalar scan too is held to the plain rule here, since it defines the others.
TEST(ScalarKernels, NearestCellRandom) {
    check_nearest_random<CellVector2x2>(scalar_kernels(), scalar_kernels().nearest_cell2x2,
                                        cell_distance2x2, 700);
    check_nearest_random<CellVector4x4>(scalar_kernels(), scalar_kernels().nearest_cell4x4,
                                        cell_distance4x4, 800);
}

struct NearestTieCase {
    const char* name;
    uint32_t k;
    std::vector<uint32_t> zero_at;  // copies of the vector (distance 0)
    std::vector<uint32_t> near_at;  // entries at distance 1 (one luma step)
    uint32_t expected;
    // 0xFFFFFFFF is a marker, not a distance: it tells check_nearest_ties to work out the distance
    // to the distant filler entry, which differs between the 2x2 and 4x4 vectors.
    uint32_t expected_distance;
};

const NearestTieCase kNearestTies[] = {
    {"all entries equal and distant", 256, {}, {}, 0, 0xFFFFFFFF},
    {"single entry, exact", 1, {0}, {}, 0, 0},
    {"exact at the first and the last", 256, {0, 255}, {}, 0, 0},
    {"exact only at the last", 256, {255}, {}, 255, 0},
    {"exact only at the last of 7", 7, {6}, {}, 6, 0},
    {"near ties: first of two", 256, {}, {37, 200}, 37, 1},
    {"near before exact", 64, {9}, {3}, 9, 0},
    {"exact then a later exact in the tail", 13, {4, 12}, {}, 4, 0},
};

// Builds a book of distant entries for each case, plants the exact and near ones, and checks both
// index and distance. One case table serves both vector types because the planted distances, 0 and
// 1, are the same for each.
template <typename Vector>
void check_nearest_ties(const KernelTable& table, uint32_t (*fn)(const Vector&, const Vector*, uint32_t, uint32_t*),
                        uint32_t (*distance)(const Vector&, const Vector&)) {
    Vector v;
    std::memset(&v, 100, sizeof v);
    Vector distant;
    std::memset(&distant, 250, sizeof distant);
    for (const NearestTieCase& c : kNearestTies) {
        std::vector<Vector> book(c.k, distant);
        for (uint32_t j : c.zero_at) book[j] = v;
        // Runs after the exact copies are placed, so a position in both lists would end up as a
        // near one.
        for (uint32_t j : c.near_at) {
            book[j] = v;
            // Byte 0 is the first luma value, and a step from 100 to 101 gives a distance of
            // exactly 1. A chroma byte would give 4, because its difference counts doubled.
            reinterpret_cast<uint8_t*>(&book[j])[0] = 101;
        }
        // Spare bytes differ everywhere and must not matter.
        for (uint32_t j = 0; j < c.k; ++j) {
            uint8_t* bytes = reinterpret_cast<uint8_t*>(&book[j]);
            // Offset 6 is the first spare byte of a 2x2 vector, and the step of 8 reaches the same
            // byte in each quadrant of a 4x4 vector.
            for (size_t q = 6; q < sizeof(Vector); q += 8) bytes[q] = static_cast<uint8_t>(j);
        }
        // Between 100 and 250 each luma value adds 22500 and each chroma value 90000: 270000 for a
        // 2x2 vector and 1080000 for a 4x4 one.
        const uint32_t expected_distance = c.expected_distance == 0xFFFFFFFF ? distance(v, distant) : c.expected_distance;
        uint32_t got = 0xDEAD;
        EXPECT_EQ(fn(v, book.data(), c.k, &got), c.expected) << table.name << " " << c.name;
        EXPECT_EQ(got, expected_distance) << table.name << " " << c.name;
    }
}

TEST_P(FastKernels, NearestCellTies) {
    // The scalar table goes through the same cases, since their expected indices are written by
    // hand and do not come from it.
    for (const KernelTable* t : {&ref(), &fast()}) {
        check_nearest_ties<CellVector2x2>(*t, t->nearest_cell2x2, cell_distance2x2);
        check_nearest_ties<CellVector4x4>(*t, t->nearest_cell4x4, cell_distance4x4);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FastKernels, ::testing::Values("sse2", "avx2"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

// ---- choosing the table ---------------------------------------------------------------

// Each level gives its own table where the CPU runs it, else the best one below it.
TEST(KernelLevels, EachLevelGivesItsTableOrTheBestBelow) {
    const KernelTable* sse2 = sse2_kernels();
    const KernelTable* avx2 = avx2_kernels();
    const KernelTable* below_avx2 = sse2 != nullptr ? sse2 : &scalar_kernels();
    // Addresses are compared, not contents: a level must give the shared table itself and not a
    // copy.
    EXPECT_EQ(&kernels_for(KernelLevel::scalar), &scalar_kernels());
    EXPECT_EQ(&kernels_for(KernelLevel::sse2), below_avx2);
    EXPECT_EQ(&kernels_for(KernelLevel::avx2), avx2 != nullptr ? avx2 : below_avx2);
    EXPECT_EQ(&kernels_for(KernelLevel::best), &kernels_for(KernelLevel::avx2));
    EXPECT_EQ(&fastest_kernels(), &kernels_for(KernelLevel::avx2));
    EXPECT_STREQ(scalar_kernels().name, "scalar");
    if (sse2 != nullptr) {
        EXPECT_STREQ(sse2->name, "sse2");
    }
    if (avx2 != nullptr) {
        EXPECT_STREQ(avx2->name, "avx2");
    }
}

TEST(KernelLevels, EncoderInitTakesTheTableOfItsLevel) {
    for (KernelLevel level : {KernelLevel::best, KernelLevel::scalar, KernelLevel::sse2, KernelLevel::avx2}) {
        RoqEncoder encoder;
        EncoderParams params;
        params.width = 16;
        params.height = 16;
        params.kernels = level;
        ASSERT_TRUE(encoder_init(&encoder, params));
        EXPECT_EQ(encoder.kernels, &kernels_for(level)) << static_cast<int>(level);
        EXPECT_EQ(&kernels_of(encoder), &kernels_for(level));
        encoder_release(&encoder);
    }
    // An encoder that never went through encoder_init has had no level chosen for it, and
    // kernels_of must then give the fastest table.
    RoqEncoder made_by_hand;
    EXPECT_EQ(&kernels_of(made_by_hand), &fastest_kernels());
}

// Ignores the pixels and returns a number that spells out the block size, 1000088 for 8x8 and
// 1000044 for 4x4. A result thus shows both that this kernel was called and for which size.
uint32_t marked_block_error(const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t w, uint32_t h) {
    return 1000000 + w * 10 + h;
}

// Two encoders side by side, one with a marked table: each measures with its own.
TEST(KernelLevels, EachEncoderMeasuresWithItsOwnTable) {
    // A copy of the scalar table, so the entries not replaced below keep working. The encoder
    // holds only a pointer to it, so it must live as long as the encoder is used.
    KernelTable marked = scalar_kernels();
    marked.name = "marked";
    marked.block_error = marked_block_error;
    std::vector<uint8_t> pixels(size_t(16) * 16 * 4, 7);
    const RgbaFrame picture{pixels.data(), 16, 16};
    RoqEncoder plain;
    plain.width = 16;
    plain.height = 16;
    plain.frames_since_key = 2;
    // Both references are the very picture being measured, so a real kernel finds a skip error of
    // 0, which cannot be confused with the marked figures.
    plain.previous_reconstruction = picture;
    plain.older_reconstruction = picture;
    plain.kernels = &scalar_kernels();
    // Copied after every field is set, so the two encoders differ in their table alone.
    RoqEncoder odd = plain;
    odd.kernels = &marked;
    MacroblockInfo info{};
    measure_copies(&info, odd, picture);
    EXPECT_EQ(info.skip_error, 1000088u);
    EXPECT_EQ(info.sub[3].skip_error, 1000044u);
    // Cleared so that no marked figure from the first measurement can carry over into the second.
    info = MacroblockInfo{};
    measure_copies(&info, plain, picture);
    EXPECT_EQ(info.skip_error, 0u);
    EXPECT_EQ(info.sub[3].skip_error, 0u);
}

}  // namespace

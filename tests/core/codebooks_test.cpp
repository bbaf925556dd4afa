/*
 * Exercises the two ways a set of codebooks comes about, training on a frame and loading a stored
 * record, and then the fetch step that picks between them through cache callbacks. Each path ends
 * in the same checks: the record must hold the codebooks' cells byte for byte, and the pixel
 * renderings must follow from those cells. The fetch tests swap in a fake cache and an allocation
 * hook, both of which keep counts, to see which path ran. The hook is global state, so each test
 * that installs one removes it before asserting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/cell_vectors.h"
#include "core/codebooks.h"
#include "core/color.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/trainer.h"
#include "core/workspace.h"
#include "tests/core/reference/reference.h"

namespace {

// A 32 by 32 frame yields 256 cells of 2x2 and 64 cells of 4x4, so the 4x4 training has fewer
// inputs than the 256 entries it must deliver.
constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 32;

// A smooth picture with noise: enough distinct cells to fill both codebooks.
std::vector<uint8_t> test_picture(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    uint32_t state = seed;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same picture on every
            // platform. The colour channels take noise from different bits of the state. At 32 by
            // 32 no colour sum passes 255: the largest possible is blue at the last pixel, (31 +
            // 31) * 3 + 63 = 249.
            state = state * 1664525u + 1013904223u;
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 7 + (state >> 28));
            p[1] = uint8_t(y * 5 + ((state >> 20) & 31));
            p[2] = uint8_t((x + y) * 3 + ((state >> 12) & 63));
            p[3] = uint8_t(state);
        }
    return pixels;
}

// Sets the fields directly instead of calling encoder_init, so no reconstructions are allocated
// and the tests have nothing to release.
RoqEncoder test_encoder(uint32_t width = kWidth, uint32_t height = kHeight) {
    RoqEncoder encoder;
    encoder.width = width;
    encoder.height = height;
    encoder.refine_passes = 1;
    return encoder;
}

// A zeroed workspace that frees the cell vectors it may have been given.
struct Workspace {
    std::unique_ptr<FrameWorkspace> ws = std::make_unique<FrameWorkspace>();
    // The destructor body runs before the members are destroyed, so ws can still be read here.
    // After a cache hit cell_vectors is null and core_free receives that null.
    ~Workspace() { core_free(ws->cell_vectors); }
    FrameWorkspace* get() { return ws.get(); }
    const Codebooks& books() const { return ws->codebooks; }
};

// The 2x2 renderings are checked against the colour conversion first, because the 4x4 check then
// uses them as its source. An ASSERT in this helper leaves only the helper; the calling test goes
// on.
void expect_renderings_follow_cells(const Codebooks& books) {
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        const Cell2x2& cell = books.entries2x2[i].cell;
        for (uint32_t k = 0; k < 4; ++k) {
            const Rgb rgb = yuv_to_rgb(cell.y[k], cell.u, cell.v);
            const uint8_t* p = &books.entries2x2[i].rendering[k * 4];
            ASSERT_TRUE(p[0] == rgb.r && p[1] == rgb.g && p[2] == rgb.b) << "2x2 entry " << i << " pixel " << k;
        }
    }
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        for (uint32_t row = 0; row < 4; ++row)
            for (uint32_t col = 0; col < 4; ++col) {
                // Splits a position in the 4x4 block into a quadrant and a pixel inside it. For
                // row 3, column 2 the quadrant is 1 * 2 + 1 = 3 and the pixel is 1 * 2 + 0 = 2, so
                // bytes 56 to 58 of the block must equal bytes 8 to 10 of the 2x2 entry that
                // index[3] names.
                const uint32_t quadrant = (row / 2) * 2 + col / 2;
                const uint32_t pixel = (row % 2) * 2 + col % 2;
                const uint8_t* source =
                    &books.entries2x2[books.entries4x4[i].cell.index[quadrant]].rendering[pixel * 4];
                const uint8_t* p = &books.entries4x4[i].rendering[(row * 4 + col) * 4];
                // Pixels are four bytes apart but only the three colour bytes are compared; the
                // fourth may hold anything.
                ASSERT_EQ(std::memcmp(p, source, 3), 0) << "4x4 entry " << i << " at " << row << "," << col;
            }
    }
}

// Pins the record layout: 256 cells of six bytes (four y, then u and v) fill bytes 0 to 1535, and
// 256 groups of four quadrant indices follow. The last group starts at 1536 + 4 * 255 = 2556.
void expect_record_matches(const CodebookRecord& record, const Codebooks& books) {
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        ASSERT_EQ(std::memcmp(&record.bytes[6 * i], &books.entries2x2[i].cell, 6), 0) << "2x2 entry " << i;
        ASSERT_EQ(std::memcmp(&record.bytes[1536 + 4 * i], books.entries4x4[i].cell.index, 4), 0)
            << "4x4 entry " << i;
    }
}

TEST(GenerateCodebooks, RecordAndCodebooksAgreeAndComeFromTraining) {
    auto pixels = test_picture(kWidth, kHeight, 1);
    const RgbaFrame frame{pixels.data(), kWidth, kHeight};
    const RoqEncoder encoder = test_encoder();
    Workspace workspace;
    CodebookRecord record;
    // The filler makes a byte that generation leaves unwritten show up as a mismatch with the
    // codebooks.
    std::memset(record.bytes, 0xCC, sizeof(record.bytes));
    ASSERT_TRUE(generate_codebooks(encoder, workspace.get(), frame, &record));
    const Codebooks& books = workspace.books();
    EXPECT_EQ(books.count2x2, 256u);
    EXPECT_EQ(books.count4x4, 256u);
    expect_record_matches(record, books);
    expect_renderings_follow_cells(books);

    // The workspace holds the frame's cell vectors.
    std::vector<CellVector4x4> vectors(kWidth * kHeight / 16);
    // Converts the frame a second time into a separate buffer, which serves both as the expected
    // workspace content and as the input of the trainings below.
    frame_to_cell_vectors(frame, kWidth, kHeight, vectors.data());
    ASSERT_NE(workspace.get()->cell_vectors, nullptr);
    for (size_t i = 0; i < vectors.size(); ++i)
        for (int q = 0; q < 4; ++q) {
            const CellVector2x2& got = workspace.get()->cell_vectors[i].quad[q];
            ASSERT_EQ(std::memcmp(&got, &vectors[i].quad[q], 6), 0);
        }

    // Both codebooks are trained independently from those cells; each 4x4 entry keeps
    // the nearest 2x2 entries of its trained quadrants.
    CellVector2x2* trained2 = nullptr;
    CellVector4x4* trained4 = nullptr;
    uint32_t size = 0;
    // The cast reads each 4x4 vector as four consecutive 2x2 vectors, so the 64 blocks supply 256
    // training cells. It relies on CellVector4x4 being nothing but its four quads, and it fixes
    // the order in which the trainer sees the cells: block by block, not along picture rows.
    ASSERT_TRUE(train_codebook(encoder, reinterpret_cast<const CellVector2x2*>(vectors.data()),
                               kWidth * kHeight / 4, 256, &trained2, &size));
    ASSERT_TRUE(train_codebook(encoder, vectors.data(), kWidth * kHeight / 16, 256, &trained4, &size));
    uint32_t distinct_indices = 0;
    std::vector<bool> seen(256, false);
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(std::memcmp(&books.entries2x2[i].cell, &trained2[i], 6), 0) << "2x2 entry " << i;
        for (uint32_t q = 0; q < 4; ++q) {
            const uint8_t index = books.entries4x4[i].cell.index[q];
            // The search runs over the finished 2x2 codebook, so an index depends on both
            // trainings: the 2x2 entries must be final before the 4x4 quadrants are matched to
            // them.
            EXPECT_EQ(index, nearest_entry2x2(trained4[i].quad[q], books.entries2x2)) << "4x4 entry " << i;
            if (!seen[index]) ++distinct_indices;
            seen[index] = true;
        }
    }
    // The comparisons above would also hold if every quadrant mapped to one entry; this rules out
    // such a collapsed result.
    EXPECT_GT(distinct_indices, 16u) << "a varied picture uses many 2x2 entries";
    core_free(trained2);
    core_free(trained4);
}

TEST(GenerateCodebooks, SameFrameSameRecord) {
    auto pixels = test_picture(kWidth, kHeight, 9);
    const RgbaFrame frame{pixels.data(), kWidth, kHeight};
    Workspace first, second;
    CodebookRecord a, b;
    // Different fillers keep two records from agreeing on a byte that neither run wrote.
    std::memset(a.bytes, 0x11, sizeof(a.bytes));
    std::memset(b.bytes, 0x22, sizeof(b.bytes));
    ASSERT_TRUE(generate_codebooks(test_encoder(), first.get(), frame, &a));
    ASSERT_TRUE(generate_codebooks(test_encoder(), second.get(), frame, &b));
    EXPECT_EQ(std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)), 0);
    // Compares the whole struct, including the fourth byte of each pixel and the counts. That
    // works because both workspaces start zeroed, so bytes nobody writes are equal too.
    EXPECT_EQ(std::memcmp(&first.books(), &second.books(), sizeof(Codebooks)), 0);
}

struct UniformCase {
    uint32_t width, height;
    uint8_t r, g, b;
};

class UniformFrame : public ::testing::TestWithParam<UniformCase> {};

// With one colour everywhere the training input has a single distinct vector, yet both codebooks
// must still come out with 256 entries and a consistent record.
TEST_P(UniformFrame, StillGivesFullCodebooks) {
    const UniformCase c = GetParam();
    std::vector<uint8_t> pixels(size_t(c.width) * c.height * 4);
    // The fourth byte of each pixel stays at the zero the vector was created with.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = c.r;
        pixels[i + 1] = c.g;
        pixels[i + 2] = c.b;
    }
    const RgbaFrame frame{pixels.data(), c.width, c.height};
    Workspace workspace;
    CodebookRecord record;
    ASSERT_TRUE(generate_codebooks(test_encoder(c.width, c.height), workspace.get(), frame, &record));
    const Codebooks& books = workspace.books();
    EXPECT_EQ(books.count2x2, 256u);
    EXPECT_EQ(books.count4x4, 256u);
    expect_record_matches(record, books);
    expect_renderings_follow_cells(books);
    // The frame's one cell is among the 2x2 entries (not necessarily at index 0: an
    // empty entry's split can land exactly on it at a later level and win there).
    const Yuv yuv = rgb_to_yuv(c.r, c.g, c.b);
    const Cell2x2 cell{{yuv.y, yuv.y, yuv.y, yuv.y}, yuv.u, yuv.v};
    bool cell_present = false;
    for (uint32_t i = 0; i < kCodebookSize; ++i)
        cell_present = cell_present || std::memcmp(&books.entries2x2[i].cell, &cell, 6) == 0;
    EXPECT_TRUE(cell_present);
    // The 4x4 entry trained on the frame's block draws all four quadrants from the
    // lowest 2x2 entry that renders the frame's colour exactly.
    const Rgb rgb = yuv_to_rgb(yuv.y, yuv.u, yuv.v);
    // kCodebookSize stands for not found, and the loop stops at the first match, so exact ends as
    // the lowest index. Renderings are compared instead of cell bytes because different yuv values
    // can clamp to the same colour.
    uint32_t exact = kCodebookSize;
    for (uint32_t i = 0; i < kCodebookSize && exact == kCodebookSize; ++i) {
        bool same = true;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t* p = &books.entries2x2[i].rendering[k * 4];
            same = same && p[0] == rgb.r && p[1] == rgb.g && p[2] == rgb.b;
        }
        if (same) exact = i;
    }
    // Must hold before the next loop: a value of 256 could never equal a byte-sized index, and the
    // block check would then fail for a misleading reason.
    ASSERT_LT(exact, kCodebookSize);
    bool block_present = false;
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        const uint8_t* index = books.entries4x4[i].cell.index;
        block_present = block_present || (index[0] == exact && index[1] == exact && index[2] == exact &&
                                          index[3] == exact);
    }
    EXPECT_TRUE(block_present);
}

// Black and white sit at the ends of the range, and the other two cases use non-square frames, one
// wide and one tall. Even the largest, 16 by 48, has just 192 cells of 2x2 and 48 of 4x4, fewer
// than the entries asked for.
INSTANTIATE_TEST_SUITE_P(Frames, UniformFrame,
                         ::testing::Values(UniformCase{16, 16, 0, 0, 0}, UniformCase{16, 16, 255, 255, 255},
                                           UniformCase{32, 16, 200, 30, 90}, UniformCase{16, 48, 12, 240, 7}));

TEST(LoadCodebookRecord, AllZeroRecord) {
    CodebookRecord record{};
    Codebooks books;
    // Nonzero filler ensures that the zero indices and the colours checked below were written by
    // the load.
    std::memset(&books, 0xEE, sizeof(books));
    load_codebook_record(record, &books);
    EXPECT_EQ(books.count2x2, 256u);
    EXPECT_EQ(books.count4x4, 256u);
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t* p = &books.entries2x2[i].rendering[k * 4];
            // A zero cell is not black: yuv (0, 0, 0) converts to rgb (0, 135, 0). The 4x4 entries
            // show the same colour, since their zero indices all point at 2x2 entry 0.
            ASSERT_TRUE(p[0] == 0 && p[1] == 135 && p[2] == 0) << "2x2 entry " << i;
        }
        for (uint32_t q = 0; q < 4; ++q) ASSERT_EQ(books.entries4x4[i].cell.index[q], 0);
        for (uint32_t k = 0; k < 16; ++k) {
            const uint8_t* p = &books.entries4x4[i].rendering[k * 4];
            ASSERT_TRUE(p[0] == 0 && p[1] == 135 && p[2] == 0) << "4x4 entry " << i;
        }
    }
}

CodebookRecord random_record(uint32_t seed) {
    CodebookRecord record;
    uint32_t state = seed;
    for (uint8_t& byte : record.bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state; the shift leaves nine bits and the cast drops the top
        // one.
        byte = uint8_t(state >> 23);
    }
    return record;
}

// No record can be malformed in its indices: a byte spans 0 to 255, exactly the range of the 2x2
// entries. Loading therefore has to succeed for arbitrary content.
TEST(LoadCodebookRecord, AnyBytesGiveFullCodebooks) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const CodebookRecord record = random_record(seed);
        Codebooks books;
        std::memset(&books, 0, sizeof(books));
        load_codebook_record(record, &books);
        EXPECT_EQ(books.count2x2, 256u);
        EXPECT_EQ(books.count4x4, 256u);
        expect_record_matches(record, books);
        expect_renderings_follow_cells(books);
    }
}

// ---- the cache step ----

struct FakeCache {
    bool hit = false;
    CodebookRecord served{};
    int reads = 0;
    int writes = 0;
    CodebookRecord written{};
};

// Returns 1 for a hit and 0 for a miss, and leaves the record untouched on a miss. Reads are
// counted either way.
int fake_read(void* context, CodebookRecord* record) {
    auto* cache = static_cast<FakeCache*>(context);
    ++cache->reads;
    if (!cache->hit) return 0;
    *record = cache->served;
    return 1;
}

// Keeps a copy of the record for later comparison. The fetch tests expect success although this
// returns 0.
int fake_write(void* context, const CodebookRecord* record) {
    auto* cache = static_cast<FakeCache*>(context);
    ++cache->writes;
    cache->written = *record;
    return 0;
}

uint32_t g_allocations = 0;
// A hook that returns true makes the allocation fail, so returning false lets it proceed and
// merely counts it. The hook is a plain function, hence the global counter.
bool count_allocations(size_t) {
    ++g_allocations;
    return false;
}

TEST(FetchCodebooks, HitLoadsRecordWithoutGeneratingOrStoring) {
    auto pixels = test_picture(kWidth, kHeight, 3);
    const RgbaFrame frame{pixels.data(), kWidth, kHeight};
    FakeCache cache;
    cache.hit = true;
    cache.served = random_record(77);
    const EncoderCallbacks callbacks{nullptr, fake_read, fake_write};
    Workspace workspace;
    g_allocations = 0;
    set_core_alloc_failure_hook(count_allocations);
    const bool ok = fetch_codebooks(test_encoder(), workspace.get(), frame, callbacks, &cache);
    // Removed before the assertion, because a failing ASSERT_TRUE returns at once and would leave
    // the hook active for later tests.
    set_core_alloc_failure_hook(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(g_allocations, 0u) << "a hit trains nothing";
    EXPECT_EQ(workspace.get()->cell_vectors, nullptr);
    EXPECT_EQ(cache.reads, 1);
    EXPECT_EQ(cache.writes, 0);
    Codebooks expected;
    // Zeroed like the workspace, so the comparison of the whole struct is not upset by bytes that
    // loading leaves alone.
    std::memset(&expected, 0, sizeof(expected));
    load_codebook_record(cache.served, &expected);
    EXPECT_EQ(std::memcmp(&workspace.books(), &expected, sizeof(Codebooks)), 0);
}

struct CallbackCase {
    const char* name;
    bool read_present;
    bool write_present;
    bool hit;
    int reads;
    int writes;
};

class FetchCallbacks : public ::testing::TestWithParam<CallbackCase> {};

// Whatever callbacks are present, a fetch that cannot read a record must end with the same
// codebooks as direct generation, and must offer that record once if a writer exists.
TEST_P(FetchCallbacks, MissGeneratesAndOffersRecord) {
    const CallbackCase c = GetParam();
    auto pixels = test_picture(kWidth, kHeight, 5);
    const RgbaFrame frame{pixels.data(), kWidth, kHeight};
    FakeCache cache;
    cache.hit = c.hit;
    cache.served = random_record(5);
    EncoderCallbacks callbacks{nullptr, nullptr, nullptr};
    if (c.read_present) callbacks.read_codebooks = fake_read;
    if (c.write_present) callbacks.write_codebooks = fake_write;
    Workspace workspace;
    ASSERT_TRUE(fetch_codebooks(test_encoder(), workspace.get(), frame, callbacks, &cache)) << c.name;
    EXPECT_EQ(cache.reads, c.reads) << c.name;
    EXPECT_EQ(cache.writes, c.writes) << c.name;

    Workspace reference;
    CodebookRecord expected_record;
    ASSERT_TRUE(generate_codebooks(test_encoder(), reference.get(), frame, &expected_record));
    EXPECT_EQ(std::memcmp(&workspace.books(), &reference.books(), sizeof(Codebooks)), 0) << c.name;
    if (c.writes > 0) {
        EXPECT_EQ(std::memcmp(cache.written.bytes, expected_record.bytes, sizeof(expected_record.bytes)), 0) << c.name;
    }
}

// The two cases without a reader still set hit to true. With no read callback the ready record
// cannot be reached, so the fetch has to generate: reads stay 0 and writes follow write_present.
INSTANTIATE_TEST_SUITE_P(Callbacks, FetchCallbacks,
                         ::testing::Values(CallbackCase{"miss, both present", true, true, false, 1, 1},
                                           CallbackCase{"no read, write present", false, true, true, 0, 1},
                                           CallbackCase{"miss, no write", true, false, false, 1, 0},
                                           CallbackCase{"neither present", false, false, true, 0, 0}));

uint32_t g_allocations_left = 0;
bool fail_after_budget(size_t) {
    // Zero is tested before the decrement, since the unsigned counter would otherwise wrap. With a
    // budget of 2, two allocations succeed and each later one fails.
    if (g_allocations_left == 0) return true;
    --g_allocations_left;
    return false;
}

TEST(FetchCodebooks, AnyFailedAllocationFailsAndStoresNothing) {
    // Let the first `budget` allocations succeed and the rest fail, for every budget
    // until generation gets through: each earlier budget must fail cleanly.
    auto pixels = test_picture(16, 16, 11);
    const RgbaFrame frame{pixels.data(), 16, 16};
    bool succeeded = false;
    // The limit of 64 only keeps the loop finite; the final check on succeeded reports a run that
    // never got through.
    for (uint32_t budget = 0; budget < 64 && !succeeded; ++budget) {
        FakeCache cache;
        const EncoderCallbacks callbacks{nullptr, fake_read, fake_write};
        Workspace via_fetch, direct;
        CodebookRecord record;
        g_allocations_left = budget;
        set_core_alloc_failure_hook(fail_after_budget);
        const bool fetched = fetch_codebooks(test_encoder(16, 16), via_fetch.get(), frame, callbacks, &cache);
        // The fetch has used up its allowance, so the direct call gets a fresh one. Equal outcomes
        // at each budget show that fetching needs no more memory than generating.
        g_allocations_left = budget;
        const bool generated = generate_codebooks(test_encoder(16, 16), direct.get(), frame, &record);
        set_core_alloc_failure_hook(nullptr);
        EXPECT_EQ(fetched, generated) << "budget " << budget;
        EXPECT_EQ(cache.reads, 1);
        if (fetched) {
            succeeded = true;
            EXPECT_GE(budget, 3u) << "cell vectors and two trainings each need memory";
            EXPECT_EQ(cache.writes, 1);
        } else {
            EXPECT_EQ(cache.writes, 0) << "budget " << budget;
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace

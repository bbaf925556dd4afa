/*
 * Exercises codebook training from the bottom up: splitting an entry, averaging vectors into
 * centroids, assigning vectors to nearest entries, refilling empty entries, then whole runs of
 * train_codebook. Small flat cells keep the expected numbers workable by hand, and cells are
 * mostly compared by their six values so that spare bytes can be checked separately. Plain
 * function pointers serve as probes: a counting kernel table, a pass observer and an allocation
 * failure hook. These report through globals in the namespace, so a test resets them before each
 * measurement and unregisters the observer and the hook afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/kernels.h"
#include "core/memory.h"
#include "core/trainer.h"
#include "core/trainer_detail.h"

namespace {

// Spare bytes start at zero; tests that care about them write their own markers afterwards.
CellVector2x2 v2(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3, uint8_t u, uint8_t v) {
    return CellVector2x2{{y0, y1, y2, y3}, u, v, {0, 0}};
}
// With four equal luma bytes, a luma gap of d between two flat cells costs 4 * d * d. For example,
// flat(20) against flat(10) costs 4 * 100 = 400, the figure many expectations below rest on.
CellVector2x2 flat(uint8_t y, uint8_t u = 128, uint8_t v = 128) { return v2(y, y, y, y, u, v); }

// Compares the six meaningful bytes only.
bool same_cell(const CellVector2x2& a, const CellVector2x2& b) {
    return std::memcmp(a.y, b.y, 4) == 0 && a.u == b.u && a.v == b.v;
}
// Goes quadrant by quadrant because a memcmp over the whole struct would also compare the spare
// bytes inside each quadrant.
bool same_cell(const CellVector4x4& a, const CellVector4x4& b) {
    for (int q = 0; q < 4; ++q)
        if (!same_cell(a.quad[q], b.quad[q])) return false;
    return true;
}
::testing::AssertionResult cells_equal(const CellVector2x2& a, const CellVector2x2& b) {
    if (same_cell(a, b)) return ::testing::AssertionSuccess();
    // The int casts are needed because a uint8_t would be streamed as a character, not as a
    // number.
    return ::testing::AssertionFailure() << "(" << int(a.y[0]) << " " << int(a.y[1]) << " " << int(a.y[2]) << " "
                                         << int(a.y[3]) << " / " << int(a.u) << " " << int(a.v) << ") != ("
                                         << int(b.y[0]) << " " << int(b.y[1]) << " " << int(b.y[2]) << " "
                                         << int(b.y[3]) << " / " << int(b.u) << " " << int(b.v) << ")";
}

// The encoder keeps the pointer it is given, so a table passed here has to outlive the encoder's
// use. The default is the scalar table, which makes the expected values independent of what the
// CPU supports.
RoqEncoder encoder_with_passes(uint32_t passes, const KernelTable* kernels = &scalar_kernels()) {
    RoqEncoder encoder;
    encoder.width = 16;
    encoder.height = 16;
    encoder.refine_passes = passes;
    encoder.kernels = kernels;
    return encoder;
}

// ---- split ----

struct SplitCase {
    uint32_t level;
    uint8_t luma, chroma;  // a's value in every luma / chroma byte before the split
    // Expected results: a moves down and b moves up from the same starting value, each clamped to
    // 0..255.
    uint8_t a_luma, b_luma, a_chroma, b_chroma;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, TwoByTwoAndFourByFour) {
    const SplitCase c = GetParam();
    CellVector2x2 a = flat(c.luma, c.chroma, c.chroma);
    // Marker values in the spare bytes: a must keep its own and b must not receive a copy of them.
    a.spare[0] = 0x11;
    CellVector2x2 b{};
    b.spare[0] = 0x22;
    b.spare[1] = 0x33;
    split_cell2x2(&a, &b, c.level);
    EXPECT_TRUE(cells_equal(a, flat(c.a_luma, c.a_chroma, c.a_chroma)));
    EXPECT_TRUE(cells_equal(b, flat(c.b_luma, c.b_chroma, c.b_chroma)));
    EXPECT_EQ(a.spare[0], 0x11);
    EXPECT_EQ(b.spare[0], 0x22) << "spare bytes of b are not written";
    EXPECT_EQ(b.spare[1], 0x33);

    // The same row must hold for a block: each quadrant moves by the full step of the level, with
    // no further division between quadrants.
    CellVector4x4 a4{}, b4{};
    for (int q = 0; q < 4; ++q) a4.quad[q] = flat(c.luma, c.chroma, c.chroma);
    split_cell4x4(&a4, &b4, c.level);
    for (int q = 0; q < 4; ++q) {
        EXPECT_TRUE(cells_equal(a4.quad[q], flat(c.a_luma, c.a_chroma, c.a_chroma))) << "quadrant " << q;
        EXPECT_TRUE(cells_equal(b4.quad[q], flat(c.b_luma, c.b_chroma, c.b_chroma))) << "quadrant " << q;
    }
}

// The luma step is 64 halved once per level but not below 2, and the chroma step is half of it,
// not below 1. Level 3 gives 64 >> 3 = 8, so 128 becomes 120 and 136, with chroma 124 and 132.
// From level 5 on the steps stay at 2 and 1, so both halves of a mid-range entry still differ.
// Clamping makes the pair uneven: luma 250 at level 0 gives 186 and 255, not 314.
INSTANTIATE_TEST_SUITE_P(
    Levels, SplitTable,
    ::testing::Values(SplitCase{0, 128, 128, 64, 192, 96, 160}, SplitCase{1, 128, 128, 96, 160, 112, 144},
                      SplitCase{2, 128, 128, 112, 144, 120, 136}, SplitCase{3, 128, 128, 120, 136, 124, 132},
                      SplitCase{4, 128, 128, 124, 132, 126, 130}, SplitCase{5, 128, 128, 126, 130, 127, 129},
                      SplitCase{6, 128, 128, 126, 130, 127, 129}, SplitCase{7, 128, 128, 126, 130, 127, 129},
                      SplitCase{12, 128, 128, 126, 130, 127, 129},
                      // clamping at both ends
                      SplitCase{0, 250, 20, 186, 255, 0, 52}, SplitCase{0, 10, 240, 0, 74, 208, 255},
                      SplitCase{0, 0, 0, 0, 64, 0, 32}, SplitCase{0, 255, 255, 191, 255, 223, 255},
                      SplitCase{6, 1, 254, 0, 3, 253, 255}));

TEST(Split, BytesSplitIndependently) {
    // Mixed values show that clamping is per byte: U = 5 clamps to 0 on the way down yet reaches
    // 21 on the way up, while V = 250 reaches 234 and clamps to 255.
    CellVector2x2 a = v2(0, 100, 200, 255, 5, 250);
    CellVector2x2 b{};
    split_cell2x2(&a, &b, 1);  // luma by 32, chroma by 16
    EXPECT_TRUE(cells_equal(a, v2(0, 68, 168, 223, 0, 234)));
    EXPECT_TRUE(cells_equal(b, v2(32, 132, 232, 255, 21, 255)));
}

// ---- centroids and assignment ----

TEST(UpdateCentroids, TruncatedMeansAndEmptyEntriesKept) {
    const std::vector<CellVector2x2> vectors = {v2(1, 0, 255, 10, 3, 0), v2(2, 0, 254, 11, 4, 1),
                                                v2(9, 9, 9, 9, 9, 9), v2(4, 1, 255, 12, 4, 1)};
    // Entry 1 gets no vector, which is the case where a mean would divide by zero.
    const std::vector<uint32_t> assignment = {0, 0, 2, 0};
    std::vector<CellVector2x2> codebook = {flat(50), flat(60), flat(70)};
    codebook[0].spare[0] = 0x44;
    // The scratch starts with junk on purpose: update_centroids has to clear its sums and counts
    // itself, since callers reuse the buffer from pass to pass.
    std::vector<uint64_t> scratch(centroid_scratch_length(3, kCentroidLanes2x2), 0xDEAD);
    update_centroids(vectors.data(), 4, codebook.data(), 3, assignment.data(), scratch.data());
    EXPECT_TRUE(cells_equal(codebook[0], v2(2, 0, 254, 11, 3, 0)));  // 7/3, 1/3, 764/3, 33/3, 11/3, 2/3
    EXPECT_EQ(codebook[0].spare[0], 0x44);
    EXPECT_TRUE(cells_equal(codebook[1], flat(60))) << "an entry without vectors is unchanged";
    EXPECT_TRUE(cells_equal(codebook[2], v2(9, 9, 9, 9, 9, 9)));
}

TEST(UpdateCentroids, FourByFourAveragesEveryQuadrant) {
    CellVector4x4 a{}, b{};
    for (int q = 0; q < 4; ++q) {
        // The first luma byte differs per quadrant, so quadrants that were mixed up or averaged
        // together would show. The other bytes differ by one between a and b, so their means end
        // in .5 and must be truncated.
        a.quad[q] = v2(uint8_t(q), 10, 20, 30, 40, 50);
        b.quad[q] = v2(uint8_t(q + 11), 11, 21, 31, 41, 51);
    }
    const std::vector<CellVector4x4> vectors = {a, b};
    const std::vector<uint32_t> assignment = {1, 1};
    std::vector<CellVector4x4> codebook(2);
    // The fill exposes stray writes: entry 0 has no vectors and must stay 0x77 throughout, and
    // entry 1 must keep 0x77 in its spare bytes.
    std::memset(codebook.data(), 0x77, sizeof(CellVector4x4) * 2);
    std::vector<uint64_t> scratch(centroid_scratch_length(2, kCentroidLanes4x4));
    update_centroids(vectors.data(), 2, codebook.data(), 2, assignment.data(), scratch.data());
    for (int q = 0; q < 4; ++q) {
        // For quadrant 3 the inputs are 3 and 14, so the mean is 17 / 2 = 8 after truncation.
        EXPECT_TRUE(cells_equal(codebook[1].quad[q], v2(uint8_t((2 * q + 11) / 2), 10, 20, 30, 40, 50)));
        EXPECT_EQ(codebook[1].quad[q].spare[0], 0x77);
        EXPECT_TRUE(cells_equal(codebook[0].quad[q], v2(0x77, 0x77, 0x77, 0x77, 0x77, 0x77)));
    }
}

// Owns the buffers one assignment pass needs. Outputs start at 99, so a value the pass fails to
// write, such as the zero count of an empty entry, shows up in the comparison.
struct AssignFixture {
    // Declaration order matters: members are initialized in this order, and the sizes of the later
    // buffers are read from vectors and codebook after the arguments have been moved into them.
    std::vector<CellVector2x2> vectors;
    std::vector<CellVector2x2> codebook;
    std::vector<uint32_t> assignment, count, max_error, worst;
    std::vector<uint64_t> scratch;
    const KernelTable* kernels = &scalar_kernels();
    AssignFixture(std::vector<CellVector2x2> v, std::vector<CellVector2x2> c)
        : vectors(std::move(v)),
          codebook(std::move(c)),
          assignment(vectors.size(), 99),
          count(codebook.size(), 99),
          max_error(codebook.size(), 99),
          worst(codebook.size(), 99),
          scratch(centroid_scratch_length(uint32_t(codebook.size()), kCentroidLanes2x2)) {}
    // One pass both assigns and moves the centroids, so codebook holds the updated entries
    // afterwards, while assignment and max_error refer to the entries as they were before.
    void run() {
        assign_vectors(*kernels, vectors.data(), uint32_t(vectors.size()), codebook.data(), uint32_t(codebook.size()),
                       assignment.data(), count.data(), max_error.data(), worst.data(), scratch.data());
    }
};

TEST(AssignVectors, TiesGoToLowestIndexAndWorstIsFirstToReachMax) {
    // Entries 10, 30, 30, 50: 20 and 40 are equally far from two entries each.
    AssignFixture f({flat(20), flat(40), flat(30), flat(60), flat(0), flat(60)},
                    {flat(10), flat(30), flat(30), flat(50)});
    f.run();
    EXPECT_EQ(f.assignment, (std::vector<uint32_t>{0, 1, 1, 3, 0, 3}));
    EXPECT_EQ(f.count, (std::vector<uint32_t>{2, 2, 0, 2}));
    // Errors are measured before the centroids move: entry 3 reports 4 * 10 * 10 = 400 for
    // flat(60) against 50, although it ends exactly on 60. Entry 0 meets 400 twice, at vectors 0
    // and 4, and keeps the first as its worst.
    EXPECT_EQ(f.max_error, (std::vector<uint32_t>{400, 400, 0, 400}));
    EXPECT_EQ(f.worst, (std::vector<uint32_t>{0, 1, 0, 3}));
    // Centroids moved: entry 0 to (20 + 0) / 2, entry 1 to 35, entry 2 unchanged, entry 3 to 60.
    EXPECT_TRUE(cells_equal(f.codebook[0], flat(10)));
    EXPECT_TRUE(cells_equal(f.codebook[1], flat(35)));
    EXPECT_TRUE(cells_equal(f.codebook[2], flat(30)));
    EXPECT_TRUE(cells_equal(f.codebook[3], flat(60)));
}

TEST(AssignVectors, ChromaWeighsFourTimes) {
    // One unit of U (weight 4) against one unit in each of three luma bytes (3).
    AssignFixture f({flat(100, 128, 128)}, {flat(100, 129, 128), v2(101, 101, 101, 100, 128, 128)});
    f.run();
    EXPECT_EQ(f.assignment[0], 1u);
    EXPECT_EQ(f.max_error[1], 3u);
}

// Counts the trainer's nearest-entry queries through a kernel table built on the
// scalar one.
uint32_t g_nearest_calls = 0;
// Number of entries offered in the latest search, which tells whether the pass ran over the
// expected codebook size.
uint32_t g_last_k = 0;
uint32_t counting_nearest2x2(const CellVector2x2& vector, const CellVector2x2* codebook, uint32_t k,
                             uint32_t* distance) {
    ++g_nearest_calls;
    g_last_k = k;
    return scalar_kernels().nearest_cell2x2(vector, codebook, k, distance);
}
// Both cell sizes share the counters, so a test that uses both must reset the count in between.
uint32_t counting_nearest4x4(const CellVector4x4& vector, const CellVector4x4* codebook, uint32_t k,
                             uint32_t* distance) {
    ++g_nearest_calls;
    g_last_k = k;
    return scalar_kernels().nearest_cell4x4(vector, codebook, k, distance);
}

// The trainer searches prepared planes once a pass has eight entries or more.
uint32_t counting_planes2x2(const CellVector2x2& vector, const VectorPlanes2x2& planes, uint32_t* distance) {
    ++g_nearest_calls;
    g_last_k = planes.count;
    return scalar_kernels().nearest_planes2x2(vector, planes, distance);
}
uint32_t counting_planes4x4(const CellVector4x4& vector, const VectorPlanes4x4& planes, uint32_t* distance) {
    ++g_nearest_calls;
    g_last_k = planes.count;
    return scalar_kernels().nearest_planes4x4(vector, planes, distance);
}

// Copying the scalar table and replacing just the four nearest-entry functions leaves the results
// unchanged while searches are counted. The cell and the plane variants are both replaced because
// the codebook size decides which one is called.
class CountingKernels : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = scalar_kernels();
        table_.name = "counting";
        table_.nearest_cell2x2 = counting_nearest2x2;
        table_.nearest_cell4x4 = counting_nearest4x4;
        table_.nearest_planes2x2 = counting_planes2x2;
        table_.nearest_planes4x4 = counting_planes4x4;
        g_nearest_calls = 0;
    }
    KernelTable table_{};
};

TEST_F(CountingKernels, EachPassAsksTheGivenKernelOncePerVector) {
    AssignFixture f({flat(1), flat(90), flat(200)}, {flat(10), flat(20), flat(30), flat(40), flat(250)});
    f.kernels = &table_;
    f.run();
    EXPECT_EQ(g_nearest_calls, 3u);
    EXPECT_EQ(g_last_k, 5u);
    // The nearest entries are 10 for 1, 40 for 90 (50 away, against 160 for 250) and 250 for 200.
    // Five entries keep this pass on the cell functions rather than the planes.
    EXPECT_EQ(f.assignment, (std::vector<uint32_t>{0, 3, 4}));

    // A whole training of 64 vectors to 256 entries with 2 passes: 8 levels x 2 passes.
    std::vector<CellVector4x4> vectors(64);
    // Neighbouring vectors start 3 apart, so no vector equals the one before it and none skips its
    // search; otherwise the exact count below would not hold.
    for (size_t i = 0; i < vectors.size(); ++i)
        for (int q = 0; q < 4; ++q) vectors[i].quad[q] = flat(uint8_t(i * 3 + size_t(q)));
    g_nearest_calls = 0;
    CellVector4x4* book = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(train_codebook(encoder_with_passes(2, &table_), vectors.data(), 64, 256, &book, &size));
    // Sizes 2, 4, 8 and so on to 256 make 8 levels, so 64 * 8 * 2 = 1024 searches. They cross from
    // the cell functions to the planes on the way.
    EXPECT_EQ(g_nearest_calls, 64u * 8u * 2u);
    EXPECT_EQ(g_last_k, 256u);
    core_free(book);
}

// A vector whose six values equal the previous vector's (spare bytes aside) takes
// its entry and distance without a search; every other vector is searched, and
// the bookkeeping still counts each vector.
TEST_F(CountingKernels, RunsOfEqualVectorsAreSearchedOnce) {
    CellVector2x2 a_spare = flat(40);
    a_spare.spare[0] = 0xAB;
    a_spare.spare[1] = 0xCD;
    CellVector2x2 a_chroma = flat(40, 129);  // differs from flat(40) in U only
    // Eight entries or more: the planes are searched.
    std::vector<CellVector2x2> book = {flat(10), flat(30), flat(50), flat(70),
                                       flat(90), flat(110), flat(130), flat(150)};
    // Vectors 1 and 2 repeat vector 0 and reuse its result. Vector 4 has the same values too, but
    // it is searched again because a comparison reaches back just one vector and a_chroma stands
    // in between.
    AssignFixture f({flat(40), a_spare, flat(40), a_chroma, flat(40), flat(140), flat(140)}, book);
    f.kernels = &table_;
    f.run();
    EXPECT_EQ(g_nearest_calls, 4u);  // flat(40), a_chroma, flat(40), flat(140)
    // 40 lies midway between 30 and 50, and 140 midway between 130 and 150, so ties to the lowest
    // index give entries 1 and 6.
    EXPECT_EQ(f.assignment, (std::vector<uint32_t>{1, 1, 1, 1, 1, 6, 6}));
    EXPECT_EQ(f.count[1], 5u);
    EXPECT_EQ(f.count[6], 2u);
    EXPECT_EQ(f.max_error[1], 400u + 4u);  // a_chroma: four luma bytes 10 away, U one unit (weight 4)
    EXPECT_EQ(f.worst[1], 3u);
    EXPECT_EQ(f.max_error[6], 400u);
    EXPECT_EQ(f.worst[6], 5u);

    // 4x4 vectors: a quadrant's spare bytes do not break a run, a value in the
    // last quadrant does.
    std::vector<CellVector4x4> vectors(4);
    for (auto& v : vectors)
        for (auto& q : v.quad) q = flat(60);
    // Vector 1 differs in a spare byte and must continue the run; vector 3 differs in one luma
    // value and must end it. That leaves two searches, for vectors 0 and 3.
    vectors[1].quad[3].spare[1] = 9;
    vectors[3].quad[3].y[2] = 61;
    std::vector<CellVector4x4> book4(8);
    for (uint32_t e = 0; e < 8; ++e)
        for (auto& q : book4[e].quad) q = flat(uint8_t(20 * e));
    std::vector<uint32_t> assignment(4), count(8), max_error(8), worst(8);
    std::vector<uint64_t> scratch(centroid_scratch_length(8, kCentroidLanes4x4));
    g_nearest_calls = 0;
    assign_vectors(table_, vectors.data(), 4, book4.data(), 8, assignment.data(), count.data(), max_error.data(),
                   worst.data(), scratch.data());
    EXPECT_EQ(g_nearest_calls, 2u);
    EXPECT_EQ(assignment, (std::vector<uint32_t>{3, 3, 3, 3}));
    EXPECT_EQ(count[3], 4u);
    // Entry 3 is flat(60), so the run costs 0 and the changed luma byte of vector 3 costs 1 * 1,
    // which makes it the worst.
    EXPECT_EQ(max_error[3], 1u);
    EXPECT_EQ(worst[3], 3u);
}

TEST(TrainCodebook, EveryKernelTableTrainsTheSameCodebooks) {
    // Random cells with many near ties: the result must not depend on the kernel body.
    std::vector<CellVector2x2> cells(1024);
    uint32_t state = 99;
    // Six random bits times 4 give multiples of 4 from 0 to 252. The coarse grid makes equal
    // distances likely, which is where kernels with different tie rules would drift apart.
    auto next = [&state]() { return uint8_t(((state = state * 1664525u + 1013904223u) >> 26) * 4u); };
    for (auto& cell : cells) cell = v2(next(), next(), next(), next(), uint8_t(100 + next() / 2), uint8_t(100 + next() / 2));
    // The same memory is read as 256 blocks, which relies on a CellVector4x4 being four
    // consecutive cells.
    const auto* blocks = reinterpret_cast<const CellVector4x4*>(cells.data());

    std::vector<const KernelTable*> tables = {&scalar_kernels()};
    // A null table means that instruction set cannot be used here, so the comparison covers
    // whatever tables are present, with the scalar one as the reference.
    if (sse2_kernels() != nullptr) tables.push_back(sse2_kernels());
    if (avx2_kernels() != nullptr) tables.push_back(avx2_kernels());
    std::vector<std::vector<uint8_t>> results;
    for (const KernelTable* table : tables) {
        CellVector2x2* book2 = nullptr;
        CellVector4x4* book4 = nullptr;
        uint32_t size = 0;
        const bool ok2 = train_codebook(encoder_with_passes(2, table), cells.data(), 1024, 256, &book2, &size);
        const bool ok4 = train_codebook(encoder_with_passes(2, table), blocks, 256, 256, &book4, &size);
        ASSERT_TRUE(ok2 && ok4) << table->name;
        std::vector<uint8_t> bytes;
        // Collects the six values of each cell and leaves out the spare bytes, so the comparison
        // is about training results alone.
        for (uint32_t e = 0; e < 256; ++e) {
            bytes.insert(bytes.end(), book2[e].y, book2[e].y + 4);
            bytes.push_back(book2[e].u);
            bytes.push_back(book2[e].v);
            for (const CellVector2x2& quad : book4[e].quad) {
                bytes.insert(bytes.end(), quad.y, quad.y + 4);
                bytes.push_back(quad.u);
                bytes.push_back(quad.v);
            }
        }
        results.push_back(bytes);
        core_free(book2);
        core_free(book4);
    }
    for (size_t t = 1; t < results.size(); ++t) EXPECT_EQ(results[t], results[0]) << tables[t]->name;
}

// ---- refill ----

TEST(RefillEmptyEntries, OrderAndStop) {
    // The first three columns are indexed by codebook entry; worst holds a vector index and
    // matters where max_error is above zero.
    struct Case {
        const char* name;
        std::vector<uint32_t> count, max_error, worst;
        std::vector<int> expected_source;  // vector copied into each entry, -1 for untouched
    };
    // In the first case entries 0, 2 and 4 are empty. Entry 0 takes vector 1 from entry 3 (error
    // 90), entry 2 takes vector 2 from entry 5 (70), and entry 4 takes vector 4 from entry 1 (50).
    // A donor's error is spent once used, so it cannot donate twice; in the second case this
    // leaves entries 2, 4 and 5 untouched.
    const Case cases[] = {
        {"largest error first, then next largest",
         {0, 3, 0, 2, 0, 1},
         {0, 50, 0, 90, 0, 70},
         {0, 4, 0, 1, 0, 2},
         {1, -1, 2, -1, 4, -1}},
        {"stops when no error is left",
         {0, 1, 0, 1, 0, 0},
         {0, 5, 0, 0, 0, 0},
         {0, 3, 0, 0, 0, 0},
         {3, -1, -1, -1, -1, -1}},
        {"equal errors: lowest index first",
         {1, 0, 1, 1, 0, 0},
         {8, 0, 8, 8, 0, 0},
         {1, 0, 2, 4, 0, 0},
         {-1, 1, -1, -1, 2, 4}},
        {"entry 0 holds the largest error",
         {4, 0, 1, 0, 1, 1},
         {30, 0, 20, 0, 0, 0},
         {3, 0, 1, 0, 0, 0},
         {-1, 3, -1, 1, -1, -1}},
        {"no empty entries", {1, 1, 1, 1, 1, 1}, {9, 9, 9, 9, 9, 9}, {0, 1, 2, 3, 4, 5}, {-1, -1, -1, -1, -1, -1}},
    };
    std::vector<CellVector2x2> vectors;
    // Vectors hold 100 to 104 and entries 0 to 5, so an entry's value tells at once whether it was
    // refilled and from which vector.
    for (uint8_t i = 0; i < 5; ++i) vectors.push_back(flat(uint8_t(100 + i)));
    for (const Case& c : cases) {
        std::vector<CellVector2x2> codebook;
        for (uint8_t j = 0; j < 6; ++j) codebook.push_back(flat(j));
        // A working copy, because refill_empty_entries takes the errors as writable and the table
        // is const.
        std::vector<uint32_t> max_error = c.max_error;
        refill_empty_entries(codebook.data(), 6, vectors.data(), c.count.data(), max_error.data(), c.worst.data());
        for (uint32_t j = 0; j < 6; ++j) {
            const CellVector2x2 expected = c.expected_source[j] < 0 ? flat(uint8_t(j)) : vectors[c.expected_source[j]];
            EXPECT_TRUE(cells_equal(codebook[j], expected)) << c.name << ": entry " << j;
        }
    }
}

// ---- whole training ----

std::vector<uint32_t> g_pass_sizes;
// The observer is a plain function pointer and cannot carry state, hence the global list.
void record_pass(uint32_t k) { g_pass_sizes.push_back(k); }

class PassCount : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        g_pass_sizes.clear();
        set_assign_pass_observer(record_pass);
    }
    // The observer is global to the process; left registered, it would go on recording in later
    // tests.
    void TearDown() override { set_assign_pass_observer(nullptr); }
};

TEST_P(PassCount, EveryLevelRunsRefinePassesPasses) {
    const uint32_t configured = GetParam();
    // A setting of zero still has to run one pass per level.
    const uint32_t passes = configured == 0 ? 1 : configured;
    std::vector<uint32_t> expected;
    // With 3 passes the expected sequence is 2, 2, 2, 4, 4, 4 and so on up to 256, 256, 256.
    // Comparing the whole list checks order as well as the total.
    for (uint32_t k = 2; k <= 256; k *= 2)
        for (uint32_t p = 0; p < passes; ++p) expected.push_back(k);

    std::vector<CellVector2x2> vectors2(64);
    std::vector<CellVector4x4> vectors4(16);
    for (size_t i = 0; i < vectors2.size(); ++i) vectors2[i] = flat(uint8_t(i * 4), uint8_t(i), uint8_t(255 - i));
    for (size_t i = 0; i < vectors4.size(); ++i)
        for (int q = 0; q < 4; ++q) vectors4[i].quad[q] = vectors2[i * 4 + size_t(q)];

    const RoqEncoder encoder = encoder_with_passes(configured);
    CellVector2x2* book2 = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(train_codebook(encoder, vectors2.data(), 64, 256, &book2, &size));
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(g_pass_sizes, expected);
    core_free(book2);

    // The second training appends to the same list, so the passes of the first must go.
    g_pass_sizes.clear();
    CellVector4x4* book4 = nullptr;
    ASSERT_TRUE(train_codebook(encoder, vectors4.data(), 16, 256, &book4, &size));
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(g_pass_sizes, expected);
    core_free(book4);
}

INSTANTIATE_TEST_SUITE_P(Passes, PassCount, ::testing::Values(0u, 1u, 3u));

TEST(TrainCodebook, MeanSplitsIntoTwoClusters) {
    // Mean 50; split at level 0 gives (0 / 96) and (114 / 160); one pass settles the
    // two clusters exactly.
    const std::vector<CellVector2x2> vectors = {flat(0), flat(200), flat(0), flat(0)};
    for (uint32_t passes : {1u, 3u}) {
        CellVector2x2* book = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(train_codebook(encoder_with_passes(passes), vectors.data(), 4, 2, &book, &size));
        ASSERT_EQ(size, 2u);
        // The level 0 split separates the clusters: flat(0) differs from both halves by 32 in
        // chroma but by 0 or 114 in luma, and flat(200) is 86 away from the upper half against 200
        // from the lower.
        EXPECT_TRUE(cells_equal(book[0], flat(0)));
        EXPECT_TRUE(cells_equal(book[1], flat(200)));
        core_free(book);
    }
}

TEST(TrainCodebook, TieRefillAndKeptSplitValues) {
    // All vectors (100 / 128). Level 0 splits to (36 / 96) and (164 / 160): equally far,
    // so everything goes to entry 0, which becomes the mean again. Level 1 splits entry 0
    // into (68 / 112), (132 / 144) and entry 1 into (132 / 144), (196 / 176); again all
    // vectors tie and go to entry 0. Entry 1 is refilled with entry 0's worst vector
    // (the first one); entry 0's error is then spent, so entries 2 and 3 keep their
    // split values.
    const std::vector<CellVector2x2> vectors(5, flat(100));
    CellVector2x2* book = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(train_codebook(encoder_with_passes(1), vectors.data(), 5, 4, &book, &size));
    ASSERT_EQ(size, 4u);
    EXPECT_TRUE(cells_equal(book[0], flat(100)));
    EXPECT_TRUE(cells_equal(book[1], flat(100)));
    EXPECT_TRUE(cells_equal(book[2], flat(132, 144, 144)));
    // 196 is 164 + 32, so entry 1 must enter level 1 with its split value even though it was
    // empty. A refill after level 0 would have turned it into 100 and given 132 here.
    EXPECT_TRUE(cells_equal(book[3], flat(196, 176, 176)));
    core_free(book);
}

TEST(TrainCodebook, RefillTakesFirstWorstVector) {
    // Mean (100 100 100 100 / 128) splits to (36 / 96) and (164 / 160). Each vector is
    // as far from one as from the other, so all go to entry 0 and entry 1 ends empty.
    // It is refilled with entry 0's worst vector: B, the first at the largest distance
    // (A is as far, but later).
    const CellVector2x2 c = flat(100);
    // Against luma 36 the squared gaps of b are 164 and 36, twice each, and against 164 they are
    // 36 and 164, so both halves cost 56384 + 8192 = 64576. The third vector mirrors b and costs
    // the same, while c costs 24576.
    const CellVector2x2 b = v2(200, 0, 200, 0, 128, 128);
    const CellVector2x2 a = v2(0, 200, 0, 200, 128, 128);
    const std::vector<CellVector2x2> vectors = {c, b, a};
    CellVector2x2* book = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(train_codebook(encoder_with_passes(1), vectors.data(), 3, 2, &book, &size));
    ASSERT_EQ(size, 2u);
    // The mean of 100, 200 and 0 is 100 in each luma position, so entry 0 returns to the starting
    // mean.
    EXPECT_TRUE(cells_equal(book[0], flat(100)));
    EXPECT_TRUE(cells_equal(book[1], b));
    core_free(book);
}

TEST(TrainCodebook, FewerVectorsThanEntriesAndDeterminism) {
    // 16 block vectors for 256 entries: every vector must appear among the entries
    // (each is either its own cluster or refilled), and two runs agree byte for byte.
    std::vector<CellVector4x4> vectors(16);
    uint32_t state = 12345;
    for (auto& vector : vectors)
        for (auto& quad : vector.quad) {
            // The assignment inside the expression advances the generator, and the top byte is
            // taken because the low bits of such a generator repeat with short periods.
            for (auto& y : quad.y) y = uint8_t((state = state * 1103515245u + 12345u) >> 24);
            quad.u = uint8_t((state = state * 1103515245u + 12345u) >> 24);
            quad.v = uint8_t((state = state * 1103515245u + 12345u) >> 24);
        }
    CellVector4x4* first = nullptr;
    CellVector4x4* second = nullptr;
    uint32_t size = 0;
    const RoqEncoder encoder = encoder_with_passes(2);
    ASSERT_TRUE(train_codebook(encoder, vectors.data(), 16, 256, &first, &size));
    ASSERT_EQ(size, 256u);
    ASSERT_TRUE(train_codebook(encoder, vectors.data(), 16, 256, &second, &size));
    // Covers whole structs, so the spare bytes have to be reproducible as well.
    EXPECT_EQ(std::memcmp(first, second, 256 * sizeof(CellVector4x4)), 0);
    for (const CellVector4x4& vector : vectors) {
        bool present = false;
        // The position of a vector is left open, since it depends on how splits and refills fall;
        // same_cell ignores spare bytes.
        for (uint32_t e = 0; e < 256 && !present; ++e) present = same_cell(first[e], vector);
        EXPECT_TRUE(present);
    }
    core_free(first);
    core_free(second);
}

TEST(TrainCodebook, RefusesSizesThatAreNotPowersOfTwo) {
    const std::vector<CellVector2x2> vectors(4, flat(1));
    // Zero is listed along with 3 and 100 because a simple k & (k - 1) test would let it pass.
    for (uint32_t k : {0u, 3u, 100u}) {
        CellVector2x2* book = nullptr;
        uint32_t size = 0;
        EXPECT_FALSE(train_codebook(encoder_with_passes(1), vectors.data(), 4, k, &book, &size)) << k;
        EXPECT_EQ(book, nullptr);
    }
}

uint32_t g_allocations_left = 0;
// Returning true makes the allocation fail. Once the budget is used up, all further allocations
// fail too, not just one.
bool fail_after_budget(size_t) {
    if (g_allocations_left == 0) return true;
    --g_allocations_left;
    return false;
}

TEST(TrainCodebook, EveryFailedAllocationReturnsFalse) {
    const std::vector<CellVector2x2> vectors = {flat(0), flat(200), flat(7)};
    bool succeeded = false;
    // Each round lets one more allocation through, so the failure point moves step by step through
    // the training until a run succeeds. The bound of 32 ends the loop if none does, and the last
    // check then reports it.
    for (uint32_t budget = 0; budget < 32 && !succeeded; ++budget) {
        g_allocations_left = budget;
        set_core_alloc_failure_hook(fail_after_budget);
        CellVector2x2* book = nullptr;
        uint32_t size = 0;
        const bool ok = train_codebook(encoder_with_passes(1), vectors.data(), 3, 8, &book, &size);
        // Unhooked before the checks, so that allocations outside the measured call are not made
        // to fail.
        set_core_alloc_failure_hook(nullptr);
        if (ok) {
            succeeded = true;
            // Success with a budget of zero would mean that the hook was never consulted and the
            // loop had tested nothing.
            EXPECT_GT(budget, 0u);
            EXPECT_EQ(size, 8u);
            core_free(book);
        } else {
            EXPECT_EQ(book, nullptr) << "budget " << budget;
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace

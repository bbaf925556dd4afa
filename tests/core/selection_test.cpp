/*
 * Checks how a frame's codings are chosen to fit a byte budget, from the single macroblock up to
 * the whole frame. Hand-made or randomly measured candidates are pruned to frontiers, and
 * select_codings then walks down those frontiers while a usage tally keeps the frame size. The
 * pruning, the step values, the step ordering and the tally are tested alone first, then the
 * selection as a whole. Selection results are compared with a tally rebuilt from the final
 * choices, so an error in the running counts shows up. Random fixtures use fixed seeds and can be
 * rebuilt identically.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/analysis.h"
#include "core/memory.h"
#include "core/selection.h"
#include "core/workspace.h"
#include "frame_test_support.h"
#include "tests/core/reference/reference.h"

namespace {

using BitsError = std::pair<uint32_t, uint32_t>;

// A table whose first entries are the given (bits, error) candidates, all enabled.
CandidateTable table_of(const std::vector<BitsError>& candidates) {
    // Zero initialisation leaves the remaining slots disabled and the ordering null, so the table
    // has to go through prune_candidates before frontier_of can read it.
    CandidateTable t{};
    for (size_t i = 0; i < candidates.size(); ++i) {
        t.candidates[i].typecode = kRoqSubdivide;
        t.candidates[i].bits = candidates[i].first;
        t.candidates[i].error = candidates[i].second;
        t.candidates[i].enabled = 1;
    }
    return t;
}

// Stops at the first disabled entry, which gives the whole frontier because pruning puts the
// enabled candidates first.
std::vector<BitsError> frontier_of(const CandidateTable& t) {
    std::vector<BitsError> out;
    for (uint32_t i = 0; i < kCandidateCount && t.ordering[i]->enabled != 0; ++i)
        out.emplace_back(t.ordering[i]->bits, t.ordering[i]->error);
    return out;
}

// ---- pruning ----

struct PruneCase {
    // Becomes part of the generated test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    // May be in any order; pruning sorts them.
    std::vector<BitsError> candidates;
    // In the order pruning must give: bits falling, error rising.
    std::vector<BitsError> frontier;
};

class Prune : public ::testing::TestWithParam<PruneCase> {};

TEST_P(Prune, KeepsExactlyTheFrontierInOrder) {
    const PruneCase& c = GetParam();
    CandidateTable t = table_of(c.candidates);
    ASSERT_TRUE(prune_candidates(&t));
    EXPECT_EQ(frontier_of(t), c.frontier);
    // Every candidate is referenced exactly once, and only frontier members stay enabled.
    std::vector<int> seen(kCandidateCount, 0);
    // The ordering holds pointers into t.candidates, so the difference is the slot number.
    // Counting each slot once shows that the ordering is still a permutation after the repeated
    // sorts.
    for (BlockCandidate* p : t.ordering) ++seen[static_cast<size_t>(p - t.candidates)];
    for (int s : seen) EXPECT_EQ(s, 1);
    uint32_t enabled = 0;
    for (const BlockCandidate& cand : t.candidates) enabled += cand.enabled != 0;
    // Catches an enabled candidate hidden behind a disabled one, which frontier_of would not
    // reach.
    EXPECT_EQ(enabled, c.frontier.size());
}

// In NeedsASecondPass, the first pass compares neighbours: 100 bits at error 40 loses to 90 bits
// at error 20, but 138 bits at error 30 has only been compared with the 100-bit one and survives.
// Once that is gone, the second pass sets it against the 90-bit candidate and drops it. In
// MixedCostsAndTies, 58 bits falls to 50 bits at the same error of 15, since a tie in error goes
// to the cheaper one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prune,
    ::testing::Values(
        PruneCase{"CheaperAndEqualRemovesDearer", {{138, 100}, {10, 100}}, {{10, 100}}},
        PruneCase{"CheaperAndBetterRemovesDearer", {{10, 40}, {58, 50}, {2, 30}}, {{2, 30}}},
        PruneCase{"LeastErrorOfACostGroupSurvives", {{18, 50}, {18, 30}, {18, 40}, {2, 90}}, {{18, 30}, {2, 90}}},
        PruneCase{"MixedCostsAndTies",
                  {{138, 10}, {74, 20}, {58, 15}, {10, 100}, {2, 500}, {50, 15}},
                  {{138, 10}, {50, 15}, {10, 100}, {2, 500}}},
        PruneCase{"NeedsASecondPass", {{138, 30}, {100, 40}, {90, 20}}, {{90, 20}}},
        PruneCase{"ChainOfDominatedCandidates",
                  {{138, 10}, {100, 50}, {90, 40}, {80, 30}, {70, 20}},
                  {{138, 10}, {70, 20}}},
        PruneCase{"AlreadyAFrontier", {{2, 900}, {10, 500}, {42, 100}, {138, 0}},
                  {{138, 0}, {42, 100}, {10, 500}, {2, 900}}},
        PruneCase{"SingleCandidate", {{10, 7}}, {{10, 7}}}),
    [](const ::testing::TestParamInfo<PruneCase>& param) { return std::string(param.param.name); });

// Priced tables from random measurements: the frontier is strictly monotone, no
// candidate dominates a frontier member, and every dropped one is dominated.
TEST(PruneProperty, RandomMeasurementsGiveTheParetoFrontier) {
    cqtest::Random random(77);
    // The three counts give the three candidate sets: without motion and skip, with motion, and
    // with both.
    for (uint32_t counter : {0u, 1u, 2u}) {
        RoqEncoder encoder;
        encoder.width = 16;
        encoder.height = 16;
        encoder.frames_since_key = counter;
        const std::vector<CandidateTable> tables = make_candidate_tables(encoder);
        for (int round = 0; round < 50; ++round) {
            // A fresh copy each round, because pruning clears enabled flags. Its ordering points
            // into tables[0] until prune_candidates rebuilds it.
            CandidateTable t = tables[0];
            MacroblockInfo info{};
            const uint32_t scale = round % 2 == 0 ? 40u : 4000u;  // small values give many ties
            info.skip_error = random.below(scale * 8);
            info.motion_error = random.below(scale * 8);
            info.vector_error = random.below(scale * 8);
            for (SubblockInfo& s : info.sub) {
                s.skip_error = random.below(scale);
                s.motion_error = random.below(scale);
                s.vector_error = random.below(scale);
                s.subdivide_error = random.below(scale);
            }
            price_candidates(&t, info);
            // Keeps the enabled flags as they were before pruning, so that dropped candidates can
            // be checked too. Its ordering refers to t, so just the candidates are read from it.
            const CandidateTable priced = t;
            ASSERT_TRUE(prune_candidates(&t));
            const std::vector<BitsError> frontier = frontier_of(t);
            ASSERT_FALSE(frontier.empty());
            for (size_t i = 1; i < frontier.size(); ++i) {
                EXPECT_GT(frontier[i - 1].first, frontier[i].first);
                EXPECT_LT(frontier[i - 1].second, frontier[i].second);
            }
            for (const BlockCandidate& c : priced.candidates) {
                if (c.enabled == 0) continue;
                bool dominated = false;
                for (const BitsError& f : frontier) {
                    // Beating a member means being no worse in both values and better in at least
                    // one; an exact duplicate of a member is therefore allowed.
                    EXPECT_FALSE(c.bits <= f.first && c.error <= f.second &&
                                 (c.bits < f.first || c.error < f.second))
                        << "frontier member (" << f.first << ", " << f.second << ") is beaten";
                    // A kept candidate passes by matching itself, so this condition really tests
                    // the dropped ones.
                    dominated = dominated || (f.first <= c.bits && f.second <= c.error);
                }
                EXPECT_TRUE(dominated) << "dropped (" << c.bits << ", " << c.error << ") is not dominated";
            }
        }
    }
}

// ---- steps and their ordering ----

TEST(UpdateStep, StepToTheNextFrontierEntryOrNone) {
    const BlockCandidate frontier[3] = {{kRoqVector, {}, 0, 0, 42, 100, 1}, {kRoqVector, {}, 0, 0, 10, 260, 1},
                                        {kRoqVector, {}, 0, 0, 2, 300, 1}};
    // One record serves all three positions, so values left by an earlier update stay visible.
    BlockChoice choice{};
    choice.frontier = frontier;
    choice.frontier_length = 3;
    // From 42 bits at error 100 to 10 bits at error 260 saves 32 and adds 160. At the last entry
    // has_step falls to 0 while the saved and added values keep the previous 8 and 40, so has_step
    // must be read before either of them.
    const int32_t expected[3][3] = {{1, 32, 160}, {1, 8, 40}, {0, 8, 40}};  // has_step, saved, added
    for (uint32_t position = 0; position < 3; ++position) {
        choice.position = position;
        update_step(&choice);
        EXPECT_EQ(choice.has_step, uint32_t(expected[position][0])) << "position " << position;
        EXPECT_EQ(choice.saved_bits, expected[position][1]) << "position " << position;
        EXPECT_EQ(choice.added_error, expected[position][2]) << "position " << position;
    }
}

// A record with just its step filled in; it has no frontier or macroblock, so it serves for
// comparisons and not for stepping.
BlockChoice step(int32_t saved, int32_t added) {
    BlockChoice c{};
    c.has_step = 1;
    c.saved_bits = saved;
    c.added_error = added;
    return c;
}

// Zero initialisation leaves has_step at 0, which marks a block already at its cheapest coding.
BlockChoice no_step() { return BlockChoice{}; }

struct CompareCase {
    BlockChoice a, b;
    // Just -1, 0 or 1: the size of the result is not part of what is tested.
    int sign;  // of compare_choices(a, b)
};

// A negative result puts the first argument ahead. Records without a step must sort behind those
// with one, however poor, because step_with_list stops as soon as the front record has none. For
// the largest values, 136 * 12484800 = 1697932800 is still below 2^31, and the two products differ
// by just 136.
TEST(CompareChoices, LessAddedErrorPerSavedBitGoesFirst) {
    const CompareCase cases[] = {
        {step(8, 80), step(16, 320), -1},     // 10 per bit before 20 per bit
        {step(16, 320), step(8, 80), 1},
        {step(8, 80), step(32, 320), 0},      // equal ratios
        {step(128, 1), step(8, 0), 1},        // no added error beats everything
        {step(136, 12484800), step(136, 12484799), 1},  // the largest values keep their sign
        {no_step(), step(8, 12484800), 1},
        {step(8, 12484800), no_step(), -1},
        {no_step(), no_step(), 0},
    };
    for (const CompareCase& c : cases) {
        const int32_t r = compare_choices(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.saved_bits << "/" << c.a.added_error << " vs "
                                             << c.b.saved_bits << "/" << c.b.added_error;
    }
}

// ---- usage tally and sizes ----

BlockCandidate whole(uint32_t typecode) {
    // Bits and error stay 0; tests that prune or select by them fill them in afterwards.
    BlockCandidate c{};
    c.typecode = typecode;
    c.enabled = 1;
    return c;
}

BlockCandidate subdivided(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
    BlockCandidate c{};
    c.typecode = kRoqSubdivide;
    c.sub_typecode[0] = s0;
    c.sub_typecode[1] = s1;
    c.sub_typecode[2] = s2;
    c.sub_typecode[3] = s3;
    c.enabled = 1;
    return c;
}

class Tally : public ::testing::Test {
protected:
    void SetUp() override {
        // The cell table must be in place before the first tally_add, because counting a 4x4 entry
        // also counts the four 2x2 entries it is drawn from.
        std::memset(&tally_, 0, sizeof(tally_));
        // 4x4 entry 7 is drawn from 2x2 entries 1, 1, 2, 2; entry 9 from 4, 4, 4, 5.
        const uint8_t cells7[4] = {1, 1, 2, 2};
        const uint8_t cells9[4] = {4, 4, 4, 5};
        std::memcpy(tally_.cells4x4[7], cells7, 4);
        std::memcpy(tally_.cells4x4[9], cells9, 4);
        vector_block_.vector_index = 7;
        // Sub-block 0 is subdivided into 2x2 entries 3, 3, 1, 2; sub-block 1 uses 4x4 entry 7.
        const uint8_t direct[4] = {3, 3, 1, 2};
        std::memcpy(subdivided_block_.sub[0].cell_index, direct, 4);
        subdivided_block_.sub[1].vector_index = 7;
    }
    UsageTally tally_{};
    MacroblockInfo vector_block_{};
    MacroblockInfo subdivided_block_{};
    MacroblockInfo plain_{};
};

// Three 2x2 entries, one 4x4 entry, 9 typecodes and 5 argument bytes.
TEST_F(Tally, FortySevenByteFrame) {
    tally_add(subdivided(kRoqSubdivide, kRoqVector, kRoqSkip, kRoqSkip), subdivided_block_, &tally_);
    for (int i = 0; i < 4; ++i) tally_add(whole(kRoqSkip), plain_, &tally_);
    EXPECT_EQ(tally_.distinct2x2, 3u);
    EXPECT_EQ(tally_.distinct4x4, 1u);
    EXPECT_EQ(tally_.typecode_total, 9u);
    EXPECT_EQ(tally_.arg_byte_total, 5u);
    // Nine typecodes of two bits need 18 bits, which round up to two 16-bit words: 4 bytes, plus 5
    // argument bytes.
    EXPECT_EQ(vq_payload_bytes(tally_), 9u);
    // The 9 payload bytes, two 8-byte chunk headers, three 2x2 entries of 6 bytes and one 4x4
    // entry of 4 bytes: 9 + 16 + 18 + 4 = 47.
    EXPECT_EQ(frame_bytes(tally_), 47u);
    // 2x2 entry 3 twice directly; 1 and 2 once directly and twice through entry 7.
    EXPECT_EQ(tally_.refs2x2[3], 2u);
    EXPECT_EQ(tally_.refs2x2[1], 3u);
    EXPECT_EQ(tally_.refs2x2[2], 3u);
    EXPECT_EQ(tally_.uses4x4[7], 1u);
}

TEST_F(Tally, NoCodebookEntriesMeansNoCodebookChunk) {
    for (int i = 0; i < 3; ++i) tally_add(whole(kRoqMotion), plain_, &tally_);
    tally_add(subdivided(kRoqSkip, kRoqMotion, kRoqMotion, kRoqSkip), plain_, &tally_);
    EXPECT_EQ(tally_.typecode_total, 8u);
    EXPECT_EQ(tally_.arg_byte_total, 5u);
    // Eight typecodes fill one 16-bit word exactly, so 2 + 5 = 7 bytes, and a single chunk header
    // brings the frame to 15.
    EXPECT_EQ(vq_payload_bytes(tally_), 7u);
    EXPECT_EQ(frame_bytes(tally_), 15u);
}

// A 4x4 entry stays while any coding uses it; its last release frees its 2x2 entries
// unless something else still refers to them.
TEST_F(Tally, ReleasingAFourByFourEntryReleasesItsTwoByTwoEntries) {
    const BlockCandidate vec = whole(kRoqVector);
    const BlockCandidate sub = subdivided(kRoqSubdivide, kRoqVector, kRoqSkip, kRoqSkip);
    tally_add(vec, vector_block_, &tally_);
    EXPECT_EQ(tally_.distinct4x4, 1u);
    EXPECT_EQ(tally_.distinct2x2, 2u);
    const uint32_t with_vector = frame_bytes(tally_);
    // One typecode still takes a whole word, so the payload is 2 + 1 = 3 bytes. Entry 7 brings in
    // 2x2 entries 1 and 2 once each despite naming them twice, and the total is 35.
    EXPECT_EQ(with_vector, 3u + 8 + 8 + 2 * 6 + 4);
    tally_add(sub, subdivided_block_, &tally_);
    EXPECT_EQ(tally_.uses4x4[7], 2u);
    // The second coding shares 4x4 entry 7 and adds 2x2 entry 3 as the one new entry.
    EXPECT_EQ(tally_.distinct2x2, 3u);
    tally_remove(vec, vector_block_, &tally_);
    // The subdivided block still uses entry 7, so removing the vector coding frees nothing.
    EXPECT_EQ(tally_.distinct4x4, 1u);
    EXPECT_EQ(tally_.distinct2x2, 3u);
    tally_remove(sub, subdivided_block_, &tally_);
    EXPECT_EQ(tally_.distinct4x4, 0u);
    EXPECT_EQ(tally_.distinct2x2, 0u);
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        ASSERT_EQ(tally_.refs2x2[i], 0u) << i;
        ASSERT_EQ(tally_.uses4x4[i], 0u) << i;
    }
    // Stepping the vector block down to skip saves one byte of its own but the
    // codebook chunk disappears with it.
    tally_add(vec, vector_block_, &tally_);
    tally_remove(vec, vector_block_, &tally_);
    tally_add(whole(kRoqSkip), vector_block_, &tally_);
    EXPECT_EQ(frame_bytes(tally_), 2u + 8);
    // The frame falls from 35 to 10 bytes, although the block's own cost falls by a single
    // argument byte. This is why the size has to come from the tally and cannot be summed from
    // candidate bits.
    EXPECT_GT(with_vector - frame_bytes(tally_), 1u);
}

// Adding and then removing any mix of codings leaves the tally empty again.
TEST_F(Tally, RemoveMirrorsAdd) {
    cqtest::Random random(5);
    // The cells must not change between an add and its remove, or the remove would release other
    // 2x2 entries than those counted.
    for (uint32_t i = 0; i < kCodebookSize; ++i)
        for (int q = 0; q < 4; ++q) tally_.cells4x4[i][q] = static_cast<uint8_t>(random.below(256));
    std::vector<std::pair<BlockCandidate, MacroblockInfo>> added;
    // With 300 codings over 256 entries, many entries are shared, so the counts have to go well
    // above one and come back down.
    for (int n = 0; n < 300; ++n) {
        BlockCandidate c = random.below(3) == 0 ? whole(random.below(3))
                                                : subdivided(random.below(4), random.below(4), random.below(4),
                                                             random.below(4));
        MacroblockInfo info{};
        info.vector_index = static_cast<uint8_t>(random.below(256));
        for (SubblockInfo& s : info.sub) {
            s.vector_index = static_cast<uint8_t>(random.below(256));
            for (uint8_t& cell : s.cell_index) cell = static_cast<uint8_t>(random.below(256));
        }
        tally_add(c, info, &tally_);
        added.emplace_back(c, info);
    }
    // Recounts the entries in use from the reference counts, to check the running totals before
    // anything is removed.
    uint32_t distinct2 = 0, distinct4 = 0;
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        distinct2 += tally_.refs2x2[i] != 0;
        distinct4 += tally_.uses4x4[i] != 0;
    }
    EXPECT_EQ(tally_.distinct2x2, distinct2);
    EXPECT_EQ(tally_.distinct4x4, distinct4);
    for (auto it = added.rbegin(); it != added.rend(); ++it) tally_remove(it->first, it->second, &tally_);
    UsageTally empty{};
    // The cell table is input to the tally and not a count, so it is copied across before the
    // whole structures are compared.
    std::memcpy(empty.cells4x4, tally_.cells4x4, sizeof(empty.cells4x4));
    EXPECT_EQ(std::memcmp(&empty, &tally_, sizeof(UsageTally)), 0);
}

// With all 256 4x4 entries in use the codebook chunk carries all 256 2x2 entries.
TEST_F(Tally, AllFourByFourEntriesCountEveryTwoByTwoEntry) {
    MacroblockInfo info{};
    // Apart from entries 7 and 9 the cells are all 0, so just the five 2x2 entries 0, 1, 2, 4 and
    // 5 are referred to, yet the size must count 256.
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        info.vector_index = static_cast<uint8_t>(i);
        tally_add(whole(kRoqVector), info, &tally_);
    }
    EXPECT_EQ(tally_.distinct4x4, 256u);
    EXPECT_LT(tally_.distinct2x2, 256u);
    // The payload is 64 bytes of typecodes and 256 of arguments, so the frame takes 320 + 16 +
    // 1536 + 1024 = 2896 bytes.
    EXPECT_EQ(frame_bytes(tally_), vq_payload_bytes(tally_) + 8 + 8 + 6 * 256 + 4 * 256);
    // After the loop info still names entry 255. Removing it leaves 255 entries in use, so the
    // size goes back to counting five 2x2 entries: 319 + 16 + 30 + 1020 = 1385 bytes.
    tally_remove(whole(kRoqVector), info, &tally_);
    EXPECT_EQ(frame_bytes(tally_), vq_payload_bytes(tally_) + 8 + 8 + 6 * tally_.distinct2x2 + 4 * 255);
}

// ---- greedy selection ----

// A frame of macroblocks with random measurements, priced and pruned as the frame
// driver does, and random codebook cells.
class Selection : public ::testing::Test {
protected:
    // Errors are drawn below 20000 (5000, 2000 for sub-blocks) and divided by
    // `error_divisor`, so that a large divisor gives steps that add little error.
    void build(uint32_t width, uint32_t height, uint32_t counter, uint32_t seed, uint32_t error_divisor = 1) {
        cqtest::Random random(seed);
        encoder_.width = width;
        encoder_.height = height;
        encoder_.frames_since_key = counter;
        // Replaces ws_ without releasing it, so a test that builds again must release the old
        // workspace first. Equal arguments give an equal frame, which lets tests compare budgets
        // on the same data.
        ws_ = workspace_create();
        ASSERT_NE(ws_, nullptr);
        ASSERT_TRUE(locate_macroblocks(encoder_, ws_));
        tables_ = make_candidate_tables(encoder_);
        for (uint32_t i = 0; i < kCodebookSize; ++i)
            for (int q = 0; q < 4; ++q)
                ws_->codebooks.entries4x4[i].cell.index[q] = static_cast<uint8_t>(random.below(256));
        // One macroblock per 64 pixels: a 64x48 frame has 48.
        count_ = width * height / 64;
        for (uint32_t m = 0; m < count_; ++m) {
            MacroblockInfo& info = ws_->macroblocks[m];
            info.skip_error = random.below(20000) / error_divisor;
            info.motion_error = random.below(20000) / error_divisor;
            info.vector_error = random.below(20000) / error_divisor;
            info.vector_index = static_cast<uint8_t>(random.below(256));
            for (SubblockInfo& s : info.sub) {
                s.skip_error = random.below(5000) / error_divisor;
                s.motion_error = random.below(5000) / error_divisor;
                s.vector_error = random.below(5000) / error_divisor;
                s.subdivide_error = random.below(2000) / error_divisor;
                s.vector_index = static_cast<uint8_t>(random.below(256));
                for (uint8_t& c : s.cell_index) c = static_cast<uint8_t>(random.below(256));
            }
            // Pricing has to come before pruning, which sorts and drops by bits and error.
            price_candidates(&tables_[m], info);
            ASSERT_TRUE(prune_candidates(&tables_[m]));
        }
    }
    bool select(uint32_t budget, uint32_t bits_per_error = 0) {
        // Puts newly allocated frontiers in the workspace, so each call is made on a freshly built
        // one.
        return select_codings(tables_.data(), ws_->macroblocks, ws_->codebooks, ws_, count_, budget, bits_per_error);
    }
    // The tally of the choices made, built afresh.
    UsageTally tally_of_choices() const {
        UsageTally t{};
        // Copied before any coding is added, since tally_add looks up the 2x2 entries here.
        for (uint32_t i = 0; i < kCodebookSize; ++i)
            std::memcpy(t.cells4x4[i], ws_->codebooks.entries4x4[i].cell.index, 4);
        for (uint32_t m = 0; m < count_; ++m) {
            const BlockChoice& c = ws_->choices[m];
            tally_add(*choice_candidate(c, c.position), *c.info, &t);
        }
        return t;
    }
    uint64_t total_error() const {
        uint64_t sum = 0;
        for (uint32_t m = 0; m < count_; ++m) sum += choice_candidate(ws_->choices[m], ws_->choices[m].position)->error;
        return sum;
    }
    void TearDown() override { workspace_release(ws_); }

    RoqEncoder encoder_{};
    FrameWorkspace* ws_ = nullptr;
    std::vector<CandidateTable> tables_;
    uint32_t count_ = 0;
};

TEST_F(Selection, AmpleBudgetKeepsTheMostAccurateCandidates) {
    build(64, 48, 2, 1);
    // The budget is out of reach and the rate of 0 asks for no further steps, so each block must
    // stay at position 0, its dearest and most accurate coding.
    ASSERT_TRUE(select(0xFFFFFFFFu));
    for (uint32_t m = 0; m < count_; ++m) {
        EXPECT_EQ(ws_->choices[m].position, 0u);
        EXPECT_EQ(ws_->choices[m].info, &ws_->macroblocks[m]);
        // The choices walk copies of the pruned tables' frontiers.
        const BlockChoice& c = ws_->choices[m];
        // Checks that the frontier belongs to the workspace and not to the table, then that its
        // contents agree with the pruned ordering.
        EXPECT_EQ(c.frontier, ws_->frontiers[m].candidates);
        ASSERT_EQ(frontier_of(tables_[m]).size(), c.frontier_length);
        for (uint32_t p = 0; p < c.frontier_length; ++p) {
            EXPECT_EQ(c.frontier[p].bits, tables_[m].ordering[p]->bits);
            EXPECT_EQ(c.frontier[p].error, tables_[m].ordering[p]->error);
        }
    }
    EXPECT_EQ(ws_->output_size, frame_bytes(tally_of_choices()));
}

// Within an ample budget the selection steps on while a step saves more than
// bits_per_error bits per unit of error it adds: no such step is left, and a
// stricter rate steps every macroblock no further than a looser one.
TEST_F(Selection, AmpleBudgetStepsOnWhileAStepSavesEnoughBits) {
    std::vector<uint32_t> looser;
    uint32_t steps = 0;
    // From loose to strict: at 40 a step must save more than 40 bits for each unit of error it
    // adds.
    for (const uint32_t bits_per_error : {1u, 4u, 40u}) {
        // The same fixture each time, in a workspace of its own.
        workspace_release(ws_);
        // Dividing by 200 leaves whole-block errors below 100 and subdivided sub-block errors
        // below 10, small enough that some steps pay at these rates.
        build(64, 48, 2, 5, 200);
        ASSERT_TRUE(select(0xFFFFFFFFu, bits_per_error));
        std::vector<uint32_t> positions;
        for (uint32_t m = 0; m < count_; ++m) {
            const BlockChoice& c = ws_->choices[m];
            positions.push_back(c.position);
            steps += c.position;
            if (c.has_step != 0) {
                // The walk ended although the budget was met, so a step that remains must fall
                // short of the rate. The product is widened to 64 bits before comparing.
                EXPECT_LE(uint64_t(c.saved_bits), uint64_t(bits_per_error) * uint64_t(c.added_error))
                    << "macroblock " << m << " at " << bits_per_error << " bits per error";
            }
            if (!looser.empty()) {
                // Both runs follow the same frontiers, and a stricter rate can just stop earlier
                // on each.
                EXPECT_LE(positions[m], looser[m]) << "macroblock " << m;
            }
        }
        EXPECT_EQ(ws_->output_size, frame_bytes(tally_of_choices()));
        looser = positions;
    }
    // Without this the test would pass even if no block ever moved.
    EXPECT_GT(steps, 0u) << "the fixture must have steps worth taking";
}

struct CheapestCase {
    // Used as the encoder's frames_since_key, which decides the codings allowed.
    uint32_t counter;
    uint32_t bits;  // of the cheapest candidate
};

class SelectionBudgetZero : public Selection, public ::testing::WithParamInterface<CheapestCase> {};

TEST_P(SelectionBudgetZero, EveryMacroblockEndsAtItsCheapestCandidate) {
    build(64, 32, GetParam().counter, 2 + GetParam().counter);
    // No frame fits in 0 bytes, so the walk goes on until the front record has no step left.
    ASSERT_TRUE(select(0));
    for (uint32_t m = 0; m < count_; ++m) {
        const BlockChoice& c = ws_->choices[m];
        EXPECT_EQ(c.has_step, 0u);
        const BlockCandidate& chosen = *choice_candidate(c, c.position);
        EXPECT_EQ(chosen.bits, GetParam().bits);
        // On a key frame the cheapest subdivision has four vector sub-blocks and costs 10 + 8 * 4
        // = 42 bits, so the 10-bit vector coding is the floor.
        if (GetParam().counter == 0) {
            EXPECT_EQ(chosen.typecode, kRoqVector);
        }
        if (GetParam().counter >= 2) {
            EXPECT_EQ(chosen.typecode, kRoqSkip);
        }
        if (GetParam().counter == 1) {
            const MacroblockInfo& info = *c.info;
            // Motion and vector both cost 10 bits and pruning keeps the one with less error. An
            // exact tie is left unchecked.
            if (info.vector_error != info.motion_error) {
                EXPECT_EQ(chosen.typecode, info.vector_error < info.motion_error ? kRoqVector : kRoqMotion);
            }
        }
    }
    EXPECT_EQ(ws_->output_size, frame_bytes(tally_of_choices()));
}

INSTANTIATE_TEST_SUITE_P(ByCounter, SelectionBudgetZero,
                         ::testing::Values(CheapestCase{0, 10}, CheapestCase{1, 10}, CheapestCase{2, 2}));

// Over a sweep of budgets: the size is exact, within the budget whenever the
// cheapest codings allow it, a larger budget never gives more error, and the
// remapping lists exactly the entries the choices use.
TEST_F(Selection, BudgetSweepMeetsTheBudgetExactly) {
    build(64, 64, 2, 9);
    ASSERT_TRUE(select(0));
    // All 64 blocks end at skip: 128 bits of typecodes make 16 bytes, and the chunk header brings
    // the frame to 24.
    const uint32_t cheapest = ws_->output_size;
    workspace_release(ws_);
    build(64, 64, 2, 9);
    ASSERT_TRUE(select(0xFFFFFFFFu));
    const uint32_t dearest = ws_->output_size;
    workspace_release(ws_);
    // Cleared so that TearDown does not release the same workspace twice if the next assertion
    // ends the test.
    ws_ = nullptr;
    ASSERT_LT(cheapest, dearest);
    uint64_t previous_error = UINT64_MAX;
    // Starts below the least size and ends past the greatest, so both out-of-range cases are
    // covered. The + 1 keeps the step from being 0 when the range is narrower than 37 bytes.
    for (uint32_t budget = cheapest - 5; budget <= dearest + 5; budget += (dearest - cheapest) / 37 + 1) {
        build(64, 64, 2, 9);
        ASSERT_TRUE(select(budget));
        const UsageTally t = tally_of_choices();
        EXPECT_EQ(ws_->output_size, frame_bytes(t)) << "budget " << budget;
        EXPECT_EQ(ws_->vq_payload_size, vq_payload_bytes(t));
        // Below the cheapest size the budget cannot be met, and the selection still succeeds with
        // the smallest frame it can give.
        if (budget >= cheapest) {
            EXPECT_LE(ws_->output_size, budget);
        }
        const uint64_t error = total_error();
        // The order of steps does not depend on the budget, so a larger one stops at the same
        // point of the walk or earlier, with no more error added.
        EXPECT_LE(error, previous_error) << "budget " << budget;
        previous_error = error;
        // Lists and numbers.
        EXPECT_EQ(ws_->used_count2x2, t.distinct2x2);
        EXPECT_EQ(ws_->used_count4x4, t.distinct4x4);
        // The next new number for each kind. Used entries are numbered in rising index order: if 3
        // and 7 were the first two in use, used2x2 would begin 3, 7 and remap2x2[7] would be 1.
        uint32_t n2 = 0, n4 = 0;
        for (uint32_t i = 0; i < kCodebookSize; ++i) {
            if (t.refs2x2[i] != 0) {
                EXPECT_EQ(ws_->used2x2[n2], i);
                EXPECT_EQ(ws_->remap2x2[i], n2);
                ++n2;
            }
            if (t.uses4x4[i] != 0) {
                EXPECT_EQ(ws_->used4x4[n4], i);
                EXPECT_EQ(ws_->remap4x4[i], n4);
                ++n4;
            }
        }
        workspace_release(ws_);
        ws_ = nullptr;
    }
}

// Two macroblocks with identical frontiers at 10 added error per saved bit:
//   (subdivide into four motions: 42 bits, error 0) -> (motion: 10 bits, 320) -> (skip: 2 bits, 400).
class EqualRatios : public ::testing::TestWithParam<std::pair<uint32_t, std::vector<uint32_t>>> {};

TEST_P(EqualRatios, FrontRecordStepsFirstAndStaysInFrontOnATie) {
    const uint32_t budget = GetParam().first;
    const std::vector<uint32_t> positions = GetParam().second;
    // The codings here are motion and skip, which use no codebook entries, so zeroed measurements
    // and the workspace's codebook contents do not affect the sizes.
    CandidateTable tables[2] = {};
    MacroblockInfo infos[2] = {};
    for (CandidateTable& t : tables) {
        t.candidates[0] = subdivided(kRoqMotion, kRoqMotion, kRoqMotion, kRoqMotion);
        t.candidates[0].bits = 42;
        t.candidates[0].error = 0;
        t.candidates[1] = whole(kRoqMotion);
        t.candidates[1].bits = 10;
        t.candidates[1].error = 320;
        t.candidates[2] = whole(kRoqSkip);
        t.candidates[2].bits = 2;
        t.candidates[2].error = 400;
        ASSERT_TRUE(prune_candidates(&t));
    }
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    // At budget 13 the first block steps from 20 to 15 to 14 bytes and is then exhausted; the
    // second steps once to 11, which fits, giving positions 2 and 1. Had the front record moved
    // behind its equal after one step, both blocks would stand at 1.
    ASSERT_TRUE(select_codings(tables, infos, ws->codebooks, ws, 2, budget));
    EXPECT_EQ(ws->choices[0].position, positions[0]) << "budget " << budget;
    EXPECT_EQ(ws->choices[1].position, positions[1]) << "budget " << budget;
    workspace_release(ws);
}

// Sizes: both subdivided 20 bytes; first at motion 15, at skip 14; then the second
// at motion 11, at skip 10.
INSTANTIATE_TEST_SUITE_P(Budgets, EqualRatios,
                         ::testing::Values(std::make_pair(20u, std::vector<uint32_t>{0, 0}),
                                           std::make_pair(15u, std::vector<uint32_t>{1, 0}),
                                           std::make_pair(14u, std::vector<uint32_t>{2, 0}),
                                           std::make_pair(13u, std::vector<uint32_t>{2, 1}),
                                           std::make_pair(10u, std::vector<uint32_t>{2, 2}),
                                           std::make_pair(0u, std::vector<uint32_t>{2, 2})));

// A later macroblock with a cheaper step goes first in the initial order.
TEST(SelectionOrder, BestRatioStepsFirstWhateverItsPosition) {
    CandidateTable tables[3] = {};
    MacroblockInfo infos[3] = {};
    const uint32_t motion_error[3] = {320, 320, 40};  // 10, 10 and 1.25 per bit
    for (int m = 0; m < 3; ++m) {
        // The error stays 0 from the initialisation, so the whole motion error counts as added by
        // the step.
        tables[m].candidates[0] = subdivided(kRoqMotion, kRoqMotion, kRoqMotion, kRoqMotion);
        tables[m].candidates[0].bits = 42;
        tables[m].candidates[1] = whole(kRoqMotion);
        tables[m].candidates[1].bits = 10;
        tables[m].candidates[1].error = motion_error[m];
        ASSERT_TRUE(prune_candidates(&tables[m]));
    }
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    // Three subdivided blocks: 15 typecodes (2 words) + 12 bytes + 8 = 24; one step
    // to motion leaves 11 typecodes and 9 bytes: 21.
    ASSERT_TRUE(select_codings(tables, infos, ws->codebooks, ws, 3, 21));
    // Macroblock 2 adds 40 for 32 bits and sorts ahead of the two at 320; its one step already
    // meets the budget.
    EXPECT_EQ(ws->choices[0].position, 0u);
    EXPECT_EQ(ws->choices[1].position, 0u);
    EXPECT_EQ(ws->choices[2].position, 1u);
    // The list starts as 2, 0, 1. After its step macroblock 2 has nowhere left to go and sinks to
    // the end, while 0 and 1 keep their order because they tie.
    EXPECT_EQ(ws->choice_order[0], &ws->choices[0]);
    EXPECT_EQ(ws->choice_order[1], &ws->choices[1]);
    EXPECT_EQ(ws->choice_order[2], &ws->choices[2]);
    EXPECT_EQ(ws->output_size, 21u);
    workspace_release(ws);
}

// 256 macroblocks each drawing its own 4x4 entry: every 2x2 entry is listed under
// its own index, and the frame size counts all 256 of them.
TEST(SelectionAllEntries, EveryTwoByTwoEntryIsNumberedAsItself) {
    constexpr uint32_t n = 256;
    std::vector<CandidateTable> tables(n);
    std::vector<MacroblockInfo> infos(n);
    FrameWorkspace* ws = workspace_create();
    ASSERT_NE(ws, nullptr);
    // The remainder limits the cells to 2x2 entries 0 to 6, so the 256 entries expected below
    // cannot come from the references alone.
    for (uint32_t i = 0; i < kCodebookSize; ++i)
        for (int q = 0; q < 4; ++q) ws->codebooks.entries4x4[i].cell.index[q] = static_cast<uint8_t>((i * 4 + q) % 7);
    for (uint32_t m = 0; m < n; ++m) {
        std::memset(&tables[m], 0, sizeof(CandidateTable));
        tables[m].candidates[0] = whole(kRoqVector);
        tables[m].candidates[0].bits = 10;
        // Entries are taken in reverse, so numbering them by first use instead of by index would
        // fail the checks below.
        infos[m].vector_index = static_cast<uint8_t>(255 - m);
        ASSERT_TRUE(prune_candidates(&tables[m]));
    }
    ASSERT_TRUE(select_codings(tables.data(), infos.data(), ws->codebooks, ws, n, 0xFFFFFFFFu));
    EXPECT_EQ(ws->used_count4x4, 256u);
    // With all 256 4x4 entries in use, the 2x2 list has to be complete and each entry keeps its
    // own number, including the 249 that no cell refers to.
    EXPECT_EQ(ws->used_count2x2, 256u);
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        EXPECT_EQ(ws->used2x2[i], i);
        EXPECT_EQ(ws->remap2x2[i], i);
        EXPECT_EQ(ws->used4x4[i], i);
        EXPECT_EQ(ws->remap4x4[i], i);
    }
    // 256 typecodes of two bits fill 32 words of 2 bytes, and each block adds one argument byte:
    // 64 + 256 = 320.
    EXPECT_EQ(ws->vq_payload_size, 2u * 32 + 256);
    EXPECT_EQ(ws->output_size, ws->vq_payload_size + 8 + 8 + 6 * 256 + 4 * 256);
    workspace_release(ws);
}

}  // namespace

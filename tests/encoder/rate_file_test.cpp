// The rate file's bytes: what is written is read back exactly (floats by their bit
// pattern), and a file cut anywhere, changed in any byte, or holding a curve no
// first pass makes is refused with its reason, reading nothing past its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "encoder/rate_file.h"
#include "tests/support/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each field a value of its own, so that two fields swapped or dropped by the writer or the
// reader show up. The key holds a negative number, and the payload limit needs more than 32 bits:
// cut to 32 it would come back as 0x3456789A.
RateFacts sample_facts(uint32_t frames) {
    RateFacts facts;
    facts.key = CacheKey{2, 640, 480, 1, 24000, 1001, 90000, 30000, -5};
    facts.frame_cap = 65536;
    facts.payload_limit = 0x123456789Au;
    facts.frames = frames;
    facts.records_digest = 0x0102030405060708u;
    facts.picture_digest = 0xF0E0D0C0B0A09080u;
    return facts;
}

// Takes at most kRateCurvePoints points, as it copies into the curve's own array without a check.
// An empty list gives a count of 0.
RateCurve curve_of(std::vector<RatePoint> points) {
    RateCurve curve;
    curve.count = uint32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) curve.points[i] = points[i];
    return curve;
}

// Frames with no point, one, and every point, errors of awkward bit patterns.
RatePlan sample_plan() {
    RatePlan plan;
    plan.curves.push_back(curve_of({}));
    // Minus zero equals 0.0f under ==, so only a comparison of bits can tell whether its sign came
    // through.
    plan.curves.push_back(curve_of({{4000, -0.0f}}));
    std::vector<RatePoint> full;
    const float errors[] = {0.0f, std::numeric_limits<float>::denorm_min(), 1.0f / 3.0f, 12345.678f, 1e30f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(), 7.0f};
    // Sizes fall by 1000 from 90000, as the points of a curve run from large to small. The errors
    // array must have at least kRateCurvePoints entries.
    for (uint32_t i = 0; i < kRateCurvePoints; ++i) full.push_back({90000 - 1000 * i, errors[i]});
    plan.curves.push_back(curve_of(full));
    // One budget for each curve, in the same order, with both ends of the 32-bit range among them.
    plan.budgets = {0, 4000, 0xFFFFFFFFu};
    // The tests pass this count on to sample_facts, so that the header and the plan agree on the
    // number of frames.
    plan.frames = uint32_t(plan.curves.size());
    return plan;
}

// Copying the bytes keeps the exact pattern, so that 0.0f and -0.0f, or two infinities, are
// compared as they are stored.
uint32_t float_bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Turns the reader's null, which means success, into an empty text, so that accepted and refused
// files are checked with the same string comparison.
std::string reason(const Bytes& bytes) {
    RateFacts facts;
    RatePlan plan;
    const char* why = read_rate_file_bytes(bytes, &facts, &plan);
    return why == nullptr ? "" : why;
}

TEST(RateFile, WhatIsWrittenIsReadBackExactly) {
    const RatePlan plan = sample_plan();
    const RateFacts facts = sample_facts(plan.frames);
    const Bytes bytes = rate_file_bytes(facts, plan);
    RateFacts read;
    RatePlan back;
    // Stops the test here on failure, as all that follows compares what this call filled in.
    ASSERT_EQ(read_rate_file_bytes(bytes, &read, &back), nullptr);
    uint8_t key[kCacheKeyBytes];
    uint8_t read_key[kCacheKeyBytes];
    // Both keys are compared in their written form, which covers the whole key in one comparison
    // and leaves out any padding of the struct.
    put_cache_key(facts.key, key);
    put_cache_key(read.key, read_key);
    EXPECT_EQ(std::memcmp(key, read_key, kCacheKeyBytes), 0);
    EXPECT_EQ(read.frame_cap, facts.frame_cap);
    EXPECT_EQ(read.payload_limit, facts.payload_limit);
    EXPECT_EQ(read.frames, facts.frames);
    EXPECT_EQ(read.records_digest, facts.records_digest);
    EXPECT_EQ(read.picture_digest, facts.picture_digest);
    EXPECT_EQ(back.frames, plan.frames);
    // Compared with the facts, not with the plan that was written: sample_plan sets no digests,
    // and the plan read back takes them from the header.
    EXPECT_EQ(back.records_digest, facts.records_digest);
    EXPECT_EQ(back.picture_digest, facts.picture_digest);
    // The sizes have to agree before the loop indexes both plans side by side.
    ASSERT_EQ(back.curves.size(), plan.curves.size());
    for (size_t f = 0; f < plan.curves.size(); ++f) {
        ASSERT_EQ(back.curves[f].count, plan.curves[f].count) << "frame " << f;
        for (uint32_t i = 0; i < plan.curves[f].count; ++i) {
            EXPECT_EQ(back.curves[f].points[i].bytes, plan.curves[f].points[i].bytes) << f << "/" << i;
            EXPECT_EQ(float_bits(back.curves[f].points[i].error), float_bits(plan.curves[f].points[i].error))
                << f << "/" << i;
        }
    }
    EXPECT_EQ(back.budgets, plan.budgets);
    // The same facts and curves give the same bytes.
    EXPECT_EQ(rate_file_bytes(read, back), bytes);
}

TEST(RateFile, EveryCutAndEveryChangedByteIsRefused) {
    const RatePlan plan = sample_plan();
    const Bytes bytes = rate_file_bytes(sample_facts(plan.frames), plan);
    // Starts at an empty file and ends one byte short of the full one. A cut within the first
    // eight bytes gets this same reason, not the one for a foreign file or another version.
    for (size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_EQ(reason(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size))), "is cut short or damaged")
            << size << " bytes";
    }
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(reason(longer), "is cut short or damaged");
    for (size_t at = 0; at < bytes.size(); ++at) {
        Bytes changed = bytes;
        // Flipping one bit makes the byte differ whatever it held.
        changed[at] ^= 0x10;
        // Bytes 0 to 3 are the tag and 4 to 7 the version. A change there breaks the digest as
        // well, so these reasons only come out if the reader looks at tag and version before the
        // digest.
        const std::string why = at < 4 ? "is not a rate file of this program"
                                : at < 8 ? "was written by another version of this program"
                                         : "is cut short or damaged";
        EXPECT_EQ(reason(changed), why) << "byte " << at;
    }
}

// A file whose digest holds, with a first frame's record as no first pass writes it.
Bytes with_first_record(const Bytes& record) {
    RatePlan none;
    // A file of no frames is the header and the 8-byte digest, so taking off 8 leaves the header's
    // length. The header has the same length for any number of frames.
    const size_t header = rate_file_bytes(sample_facts(0), none).size() - 8;
    RatePlan one;
    one.curves.push_back(curve_of({}));
    one.budgets.push_back(0);
    Bytes bytes = rate_file_bytes(sample_facts(1), one);
    // Keeps the header, which says one frame, and drops the frame's record and the old digest. The
    // given record then takes their place.
    bytes.resize(header);
    bytes.insert(bytes.end(), record.begin(), record.end());
    // The digest is taken anew over header and record; with the old one the file would be refused
    // before its curve was looked at.
    const uint64_t digest = rate_digest(bytes.data(), bytes.size());
    testsupport::put64(bytes, digest);
    return bytes;
}

Bytes le32(std::vector<uint32_t> values) {
    Bytes out;
    for (const uint32_t v : values) testsupport::put32(out, v);
    return out;
}

TEST(RateFile, CurvesNoFirstPassMakesAreRefused) {
    // A record is a count, then size and error bits for each point, then the frame's budget. So
    // {2, 500, one, 400, one, 450} is a curve with points of 500 and 400 bytes and a budget of
    // 450.
    const uint32_t one = float_bits(1.0f);
    // The well-formed record first, so that the others fail for their curve alone.
    EXPECT_EQ(reason(with_first_record(le32({2, 500, one, 400, one, 450}))), "");
    const std::vector<uint32_t> too_many = {kRateCurvePoints + 1, 900, one, 800, one, 700, one, 600, one, 500,
                                            one, 400, one, 300, one, 200, one, 100, one};
    EXPECT_EQ(reason(with_first_record(le32(too_many))), "is cut short or damaged");
    EXPECT_EQ(reason(with_first_record(le32({2, 500, one, 500, one}))), "is cut short or damaged");
    EXPECT_EQ(reason(with_first_record(le32({2, 400, one, 500, one}))), "is cut short or damaged");
    // No points follow this count. Multiplied by the 8 bytes of a point in 32 bits it would wrap
    // to 0xFFFFFFF8, so the count has to be refused by itself.
    EXPECT_EQ(reason(with_first_record(le32({0xFFFFFFFFu}))), "is cut short or damaged");
}

Bytes le64(uint64_t value) {
    Bytes out;
    testsupport::put64(out, value);
    return out;
}

// The layout every build reads and writes, field by field, little-endian.
TEST(RateFile, LayoutIsLittleEndianFieldByField) {
    RatePlan plan;
    plan.curves.push_back(curve_of({{70000, 2.5f}, {1000, 9.0f}}));
    plan.budgets.push_back(30000);
    plan.frames = 1;
    Bytes expected = {'C', 'Q', 'r', 'c'};
    // The negative key field is stored as its two's complement, 0xFFFFFFFB. The last group is the
    // one frame's record: count 2, 70000 with the bits of 2.5f, 1000 with the bits of 9.0f, then
    // the budget 30000.
    for (const Bytes& part : {le32({kRateFileVersion, 2, 640, 480, 1, 24000, 1001, 90000, 30000, uint32_t(-5), 65536}),
                              le64(0x123456789Au), le32({1}), le64(0x0102030405060708u), le64(0xF0E0D0C0B0A09080u),
                              le32({2, 70000, 0x40200000u, 1000, 0x41100000u, 30000})}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // The digest covers all bytes before it, tag and version included, and comes last.
    const Bytes digest = le64(rate_digest(expected.data(), expected.size()));
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(rate_file_bytes(sample_facts(1), plan), expected);
}

// 64-bit FNV-1a: its published values, the same on every platform.
TEST(RateFile, DigestIsFnv1a64) {
    EXPECT_EQ(rate_digest("", 0), 0xcbf29ce484222325u);
    EXPECT_EQ(rate_digest("a", 1), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(rate_digest("foobar", 6), 0x85944171f73967e8u);
    // The third argument is the digest so far, so bytes hashed in pieces give the same value as in
    // one go.
    EXPECT_EQ(rate_digest("bar", 3, rate_digest("foo", 3)), rate_digest("foobar", 6));
}

}  // namespace

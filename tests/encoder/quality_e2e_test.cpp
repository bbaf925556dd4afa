// cinequant's "-quality N": each level above 0 keeps its codebooks in a cache file
// of its own beside level 0's, never reads or writes the other's, and gives the
// same files at every thread count as an in-process encode on one thread with the
// plain scalar kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "e2e_support.h"
#include "encoder/run_outputs.h"
#include "tests/support/bytes.h"

namespace {

using namespace e2e;

Bytes join(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& record : records) out.insert(out.end(), record.begin(), record.end());
    return out;
}

AviLayout clip_layout() {
    AviLayout layout;
    layout.width = 64;
    layout.height = 48;
    layout.frames = 8;
    return layout;
}

ReferenceResult reference(const std::string& clip, uint32_t quality, KernelLevel kernels = KernelLevel::best) {
    ReferenceOptions options;
    options.kernels = kernels;
    options.key_budget = ratio_budget(600, 64, 48);
    options.motion_budget = ratio_budget(200, 64, 48);
    options.quality = quality;
    return reference_encode(clip, options);
}

// A level's cache file: its header ("CQcb" and the facts its codebooks depend on),
// then its records.
Bytes level_records_of(const Bytes& cache) {
    if (cache.size() < kCacheHeaderSize || std::memcmp(cache.data(), "CQcb", 4) != 0) return {};
    return Bytes(cache.begin() + kCacheHeaderSize, cache.end());
}

class QualityCache : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QualityCache, EachLevelReadsAndWritesOnlyItsOwnFile) {
    const uint32_t level = GetParam();
    const std::string q = std::to_string(level);
    const std::string own_cache = "clip.q" + q + ".cbc";
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(clip_layout())));
    const ReferenceResult expected = reference(dir.path("clip.avi"), level);
    ASSERT_TRUE(expected.ok) << expected.error;
    const Bytes level_records = join(expected.generated);
    ASSERT_EQ(level_records.size(), 8u * 2560);

    // Level 0 first: its cache and its video.
    ASSERT_EQ(run_cinequant(dir.dir(), {"clip.avi"}).status, 0);
    const Bytes plain_roq = read_file(dir.path("clip.RoQ"));
    const Bytes plain_cache = read_file(dir.path("clip.cbc"));
    ASSERT_EQ(plain_cache.size(), 8u * 2560);
    ASSERT_NE(plain_cache, level_records) << "the level must train codebooks of its own";

    // The level beside it: its own file, level 0's untouched.
    ASSERT_EQ(run_cinequant(dir.dir(), {"-quality", q, "clip.avi"}).status, 0);
    const Bytes level_roq = read_file(dir.path("clip.RoQ"));
    EXPECT_EQ(level_roq, expected.roq);
    EXPECT_NE(level_roq, plain_roq);
    const Bytes level_cache = read_file(dir.path(own_cache));
    EXPECT_EQ(level_records_of(level_cache), level_records);
    EXPECT_EQ(read_file(dir.path("clip.cbc")), plain_cache);

    // Level 0's file holding other records changes nothing for the level...
    const Bytes stranger(8 * 2560, 0x5A);
    ASSERT_TRUE(write_file(dir.path("clip.cbc"), stranger));
    ASSERT_EQ(run_cinequant(dir.dir(), {"-quality", q, "clip.avi"}).status, 0);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq);
    EXPECT_EQ(read_file(dir.path("clip.cbc")), stranger);
    EXPECT_EQ(read_file(dir.path(own_cache)), level_cache);

    // ... and its own file holding records without its header is found out, not
    // used, and made anew: the video is the one a run without a cache makes.
    ASSERT_TRUE(write_file(dir.path(own_cache), stranger));
    const RunResult stranger_run = run_cinequant(dir.dir(), {"-quality", q, "clip.avi"});
    ASSERT_EQ(stranger_run.status, 0);
    EXPECT_NE(stranger_run.out.find("Codebook cache " + own_cache + " has no header of this program's caches"),
              std::string::npos)
        << stranger_run.out;
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq);
    EXPECT_EQ(read_file(dir.path(own_cache)), level_cache);

    // And level 0 never reads the level's file.
    ASSERT_TRUE(write_file(dir.path("clip.cbc"), plain_cache));
    ASSERT_EQ(run_cinequant(dir.dir(), {"clip.avi"}).status, 0);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), plain_roq);
    EXPECT_EQ(read_file(dir.path(own_cache)), level_cache);
}

INSTANTIATE_TEST_SUITE_P(Levels, QualityCache, ::testing::Values(1u, 2u));

// Which cache file a run uses: level 0's name for 0 and below, the level's own
// above it, the highest level's for any level beyond.
TEST(QualityCacheName, FollowsTheLevel) {
    const struct {
        const char* value;
        const char* cache;
    } cases[] = {{"0", "clip.cbc"}, {"-3", "clip.cbc"}, {"1", "clip.q1.cbc"}, {"2", "clip.q2.cbc"},
                 {"9", "clip.q2.cbc"}};
    const std::vector<std::string> all = {"clip.cbc", "clip.q1.cbc", "clip.q2.cbc"};
    for (const auto& c : cases) {
        TempDir dir;
        AviLayout layout = clip_layout();
        layout.frames = 2;
        ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
        const RunResult run = run_cinequant(dir.dir(), {"-quality", c.value, "clip.avi"});
        ASSERT_EQ(run.status, 0) << c.value << "\n" << run.out;
        for (const std::string& name : all) {
            EXPECT_EQ(file_exists(dir.path(name)), name == c.cache) << "-quality " << c.value << ": " << name;
        }
    }
}

class QualityThreads : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QualityThreads, SameFilesAsTheScalarOneThreadEncode) {
    const std::string q = std::to_string(GetParam());
    TempDir source;
    AviLayout layout = clip_layout();
    layout.frames = 10;
    ASSERT_TRUE(write_file(source.path("clip.avi"), make_avi(layout)));
    const ReferenceResult expected = reference(source.path("clip.avi"), GetParam(), KernelLevel::scalar);
    ASSERT_TRUE(expected.ok) << expected.error;
    for (const char* threads : {"1", "2", "3"}) {
        TempDir dir;
        ASSERT_TRUE(write_file(dir.path("clip.avi"), read_file(source.path("clip.avi"))));
        const RunResult run = run_cinequant(dir.dir(), {"-threads", threads, "-quality", q, "clip.avi"});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq) << threads << " threads";
        EXPECT_EQ(level_records_of(read_file(dir.path("clip.q" + q + ".cbc"))), join(expected.generated))
            << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, QualityThreads, ::testing::Values(1u, 2u));

// The same layout with every picture's bytes changed: another clip of the same size
// and length. Picture chunks are the "00db" chunks whose size is a whole picture.
Bytes other_clip(const AviLayout& layout) {
    Bytes avi = make_avi(layout);
    const uint32_t picture = layout.width * layout.height * 3;
    for (size_t at = 0; at + 8 + picture <= avi.size(); ++at) {
        if (std::memcmp(&avi[at], "00db", 4) != 0) continue;
        const uint32_t size = testsupport::get32(avi, at + 4);
        if (size != picture) continue;
        for (size_t i = 0; i < picture; ++i) avi[at + 8 + i] = static_cast<uint8_t>(avi[at + 8 + i] * 7 + i);
        at += 8 + picture - 1;
    }
    return avi;
}

// A cache left by another run, of another clip or with other options that change
// the codebooks, is found out and made anew: the movie and the cache are those of a
// run without a cache, byte for byte, and one line says why.
struct MismatchCase {
    const char* label;
    bool other_clip;                     // the first run codes another clip
    std::vector<std::string> first;      // the first run's options
    std::vector<std::string> second;     // the options of the run checked
    const char* cache;                   // the cache file both runs use
    const char* line;                    // the start of the line that says why
};

class CacheOfAnotherRun : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(CacheOfAnotherRun, MovieAndCacheAsWithoutACache) {
    const MismatchCase& c = GetParam();
    const AviLayout layout = clip_layout();
    const Bytes clip = make_avi(layout);
    const auto with_clip = [](std::vector<std::string> args) {
        args.push_back("clip.avi");
        return args;
    };

    TempDir cold;
    ASSERT_TRUE(write_file(cold.path("clip.avi"), clip));
    std::vector<std::string> cold_args = c.second;
    cold_args.push_back("-forceregen");
    ASSERT_EQ(run_cinequant(cold.dir(), with_clip(cold_args)).status, 0);

    TempDir dir;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), c.other_clip ? other_clip(layout) : clip));
    ASSERT_EQ(run_cinequant(dir.dir(), with_clip(c.first)).status, 0);
    ASSERT_TRUE(file_exists(dir.path(c.cache)));
    ASSERT_NE(read_file(dir.path(c.cache)), read_file(cold.path(c.cache))) << "the first run must leave another cache";
    ASSERT_TRUE(write_file(dir.path("clip.avi"), clip));
    const RunResult run = run_cinequant(dir.dir(), with_clip(c.second));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(std::string("\nCodebook cache ") + c.cache + " " + c.line), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), read_file(cold.path("clip.RoQ")));
    EXPECT_EQ(read_file(dir.path(c.cache)), read_file(cold.path(c.cache)));
}

const char* const kFrame0 = "holds other codebooks for frame 0";
const char* const kOtherOptions = "was made with another size, pacing, budgets or key rate";

INSTANTIATE_TEST_SUITE_P(
    Runs, CacheOfAnotherRun,
    ::testing::Values(MismatchCase{"OtherClip", true, {}, {}, "clip.cbc", kFrame0},
                      MismatchCase{"OtherSize", false, {"-size", "48x32"}, {"-size", "64x32"}, "clip.cbc", kFrame0},
                      MismatchCase{"OtherClipAtLevel2", true, {"-quality", "2"}, {"-quality", "2"}, "clip.q2.cbc",
                                   kFrame0},
                      MismatchCase{"OtherBudgetsAtLevel2", false, {"-quality", "2", "-io10k", "300", "-po10k", "90"},
                                   {"-quality", "2"}, "clip.q2.cbc", kOtherOptions},
                      MismatchCase{"OtherKeyRateAtLevel1", false, {"-quality", "1", "-keyrate", "3"},
                                   {"-quality", "1"}, "clip.q1.cbc", kOtherOptions},
                      MismatchCase{"OtherPacingAtLevel2", false, {"-quality", "2", "-inrate", "24"},
                                   {"-quality", "2"}, "clip.q2.cbc", kOtherOptions}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

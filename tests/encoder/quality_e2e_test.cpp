// cinequant's "-quality N": each level above 0 keeps its codebooks in a cache file
// of its own beside level 0's, never reads or writes the other's, and gives the
// same files at every thread count as an in-process encode on one thread with the
// plain scalar kernels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernels.h"
#include "e2e_support.h"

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
    EXPECT_EQ(read_file(dir.path(own_cache)), level_records);
    EXPECT_EQ(read_file(dir.path("clip.cbc")), plain_cache);

    // Level 0's file holding other records changes nothing for the level...
    const Bytes stranger(8 * 2560, 0x5A);
    ASSERT_TRUE(write_file(dir.path("clip.cbc"), stranger));
    ASSERT_EQ(run_cinequant(dir.dir(), {"-quality", q, "clip.avi"}).status, 0);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq);
    EXPECT_EQ(read_file(dir.path("clip.cbc")), stranger);
    EXPECT_EQ(read_file(dir.path(own_cache)), level_records);

    // ... while its own file is what it reads: other records there change the video.
    ASSERT_TRUE(write_file(dir.path(own_cache), stranger));
    ASSERT_EQ(run_cinequant(dir.dir(), {"-quality", q, "clip.avi"}).status, 0);
    EXPECT_NE(read_file(dir.path("clip.RoQ")), expected.roq);
    EXPECT_EQ(read_file(dir.path(own_cache)), stranger) << "a cache that was read is not rewritten";

    // And level 0 never reads the level's file.
    ASSERT_TRUE(write_file(dir.path("clip.cbc"), plain_cache));
    ASSERT_EQ(run_cinequant(dir.dir(), {"clip.avi"}).status, 0);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), plain_roq);
    EXPECT_EQ(read_file(dir.path(own_cache)), stranger);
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
        EXPECT_EQ(read_file(dir.path("clip.q" + q + ".cbc")), join(expected.generated)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, QualityThreads, ::testing::Values(1u, 2u));

}  // namespace

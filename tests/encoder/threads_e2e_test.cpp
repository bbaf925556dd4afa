// cinequant gives the same files whatever "-threads" says: a clip made by
// cq-make-sample-avi, encoded with 1, 2 and 3 threads and with every core, yields
// byte-identical RoQ and cache files, and those equal an in-process encode of the
// clip on one thread with the plain scalar kernels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

const std::string kSampleTool = std::string(CQ_BUILD_DIR) + "/tools/cq-make-sample-avi";

struct ClipCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t frames;
    int32_t key_interval;
    std::vector<std::string> budget_args;  // extra options besides -threads
    uint32_t key_budget_ratio;
    uint32_t motion_budget_ratio;
};

class ThreadCounts : public ::testing::TestWithParam<ClipCase> {};

Bytes join(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& record : records) out.insert(out.end(), record.begin(), record.end());
    return out;
}

TEST_P(ThreadCounts, SameRoqAndCacheFilesAsTheScalarOneThreadEncode) {
    const ClipCase c = GetParam();
    TempDir source;
    const std::string clip = source.path("clip.avi");
    const std::string make = kSampleTool + " " + clip + " --width " + std::to_string(c.width) + " --height " +
                             std::to_string(c.height) + " --frames " + std::to_string(c.frames) +
                             " --no-sound > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const Bytes clip_bytes = read_file(clip);
    ASSERT_FALSE(clip_bytes.empty());

    // The reference: this process, one thread, scalar kernels.
    ReferenceOptions options;
    options.kernels = KernelLevel::scalar;
    options.key_budget = ratio_budget(c.key_budget_ratio, c.width, c.height);
    options.motion_budget = ratio_budget(c.motion_budget_ratio, c.width, c.height);
    options.key_interval = c.key_interval;
    const ReferenceResult expected = reference_encode(clip, options);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(expected.frames, c.frames);

    const std::vector<std::vector<std::string>> thread_args = {{"-threads", "1"}, {"-threads", "2"},
                                                               {"-threads", "3"}, {}, {"-threads", "0"}};
    for (const auto& threads : thread_args) {
        const std::string label = threads.empty() ? "default" : threads[0] + " " + threads[1];
        TempDir dir;
        ASSERT_TRUE(write_file(dir.path("clip.avi"), clip_bytes));
        std::vector<std::string> args = threads;
        args.insert(args.end(), c.budget_args.begin(), c.budget_args.end());
        args.push_back("-keyrate");
        args.push_back(std::to_string(c.key_interval));
        args.push_back("clip.avi");
        const RunResult run = run_cinequant(dir.dir(), args);
        ASSERT_EQ(run.status, 0) << label << "\n" << run.out << run.err;
        EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq) << label;
        EXPECT_EQ(read_file(dir.path("clip.cbc")), join(expected.generated)) << label;

        // A second run over the cache it left reads the records back: same video.
        const RunResult again = run_cinequant(dir.dir(), args);
        ASSERT_EQ(again.status, 0) << label << "\n" << again.out;
        EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq) << label << ", from the cache";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ThreadCounts,
    ::testing::Values(ClipCase{"KeyEveryFifth", 64, 48, 12, 5, {}, 600, 200},
                      ClipCase{"TightBudgets", 96, 64, 8, 3, {"-io10k", "150", "-po10k", "40"}, 150, 40},
                      ClipCase{"SmallestPicture", 16, 16, 6, 4, {}, 600, 200}),
    [](const ::testing::TestParamInfo<ClipCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace

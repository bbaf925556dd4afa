// "-filesize" and "-kbps": the movie lands within 97-100% of the size asked for at
// every quality level, with and without sound; the same bytes at every thread count
// and as a scalar-kernel encode in this process; ffmpeg shows what the encoder
// reconstructed; fitted pictures are measured as they are coded; the id-engine
// chunk limit holds; a size too small is refused with the smallest one that works
// and nothing written; bad values are usage errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "e2e_support.h"
#include "tests/support/clips.h"

namespace {

using namespace e2e;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 96;
constexpr uint32_t kFrames = 60;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct SizeCase {
    const char* name;
    uint32_t quality;
    double sound_seconds;
    double fraction;  // of the clip's best file (every frame at its most accurate coding)
};

class SizedRuns : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizedRuns, LandWithinTheSizeTheSameAtEveryThreadCountAndKernelLevel) {
    const SizeCase c = GetParam();
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kWidth, kHeight, kFrames, c.sound_seconds);
    const std::vector<std::string> level = {"-quality", std::to_string(c.quality), "-nevercache"};
    const RunResult best =
        run_cinequant(dir.dir(), with(level, {"-io10k", "10000", "-po10k", "10000", "clip.avi", "-o", "best.RoQ"}));
    ASSERT_EQ(best.status, 0) << best.out;
    const uint64_t size = static_cast<uint64_t>(double(file_size(dir.path("best.RoQ"))) * c.fraction);

    Bytes first;
    for (const char* threads : {"1", "2"}) {
        const std::string out = std::string("t") + threads + ".RoQ";
        const RunResult run = run_cinequant(
            dir.dir(), with(level, {"-threads", threads, "-filesize", std::to_string(size), "clip.avi", "-o", out}));
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Pass 1 of 2"), std::string::npos);
        EXPECT_NE(run.out.find("Pass 2 of 2"), std::string::npos);
        const Bytes movie = read_file(dir.path(out));
        EXPECT_LE(movie.size(), size) << threads;
        EXPECT_GE(double(movie.size()), 0.97 * double(size)) << threads;
        if (first.empty()) first = movie;
        EXPECT_EQ(movie, first) << "-threads " << threads;
    }
    if (c.sound_seconds != 0) return;

    // Without sound the movie is the video alone: an encode in this process, one
    // thread, scalar kernels, gives the same bytes, and ffmpeg shows its pictures.
    ReferenceOptions options;
    options.file_size = size;
    options.quality = c.quality;
    options.kernels = KernelLevel::scalar;
    options.keep_reconstructions = true;
    const ReferenceResult expected = reference_encode(dir.path("clip.avi"), options);
    ASSERT_TRUE(expected.ok) << expected.error;
    EXPECT_EQ(first, expected.roq);
    std::vector<Bytes> decoded;
    ASSERT_TRUE(ffmpeg_decode_video(dir.path("t1.RoQ"), kWidth, kHeight, &decoded));
    ASSERT_EQ(decoded.size(), expected.reconstructions.size());
    for (size_t f = 0; f < decoded.size(); ++f) EXPECT_EQ(decoded[f], expected.reconstructions[f]) << "frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Rate, SizedRuns,
                         ::testing::Values(SizeCase{"level0", 0, 0, 0.5}, SizeCase{"level1", 1, 0, 0.6},
                                           SizeCase{"level2", 2, 0, 0.5}, SizeCase{"level0_sound", 0, 2.0, 0.8},
                                           SizeCase{"level2_sound", 2, 2.0, 0.8}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// Both passes read the pictures as the movie codes them: fitted into another shape,
// with or without -size. At level 0 a frame's codebooks are trained from its picture
// alone, so the cache the first pass writes is the one a fixed-budget run of the same
// pictures writes; pictures of another size or shape would give others (and a clip
// size that is no multiple of 16, pictures of another size than the encoder's).
TEST(SizedRun, FittedPicturesAreMeasuredAsTheyAreCoded) {
    struct FitCase {
        uint32_t width;
        uint32_t height;
        std::vector<std::string> options;
    };
    const FitCase cases[] = {{152, 90, {"-fit", "pad"}}, {160, 96, {"-fit", "pad", "-size", "128x128"}},
                             {160, 96, {"-fit", "crop", "-display", "1:1"}}};
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.options[1] + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        TempDir dir;
        testsupport::make_clip(dir.path("clip.avi"), c.width, c.height, 20, 0);
        const std::vector<std::string> fit = with(c.options, {"clip.avi"});
        const RunResult best = run_cinequant(
            dir.dir(), with(fit, {"-io10k", "10000", "-po10k", "10000", "-cache", "best.cbc", "-o", "best.RoQ"}));
        ASSERT_EQ(best.status, 0) << best.out;
        const uint64_t size = uint64_t(file_size(dir.path("best.RoQ"))) / 2;
        const RunResult run = run_cinequant(
            dir.dir(), with(fit, {"-filesize", std::to_string(size), "-cache", "sized.cbc", "-o", "sized.RoQ"}));
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_LE(uint64_t(file_size(dir.path("sized.RoQ"))), size);
        EXPECT_GE(double(file_size(dir.path("sized.RoQ"))), 0.97 * double(size));
        EXPECT_EQ(read_file(dir.path("sized.cbc")), read_file(dir.path("best.cbc")));
    }
}

TEST(SizedRun, KbpsIsTheSizeOverTheMoviesLength) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kWidth, kHeight, kFrames, 0);
    // 120 kbit/s over 2 s: 30,000 bytes.
    const RunResult run = run_cinequant(dir.dir(), {"-kbps", "120", "clip.avi"});
    ASSERT_EQ(run.status, 0) << run.out;
    const uint64_t bytes = file_size(dir.path("clip.RoQ"));
    EXPECT_LE(bytes, 30000u);
    EXPECT_GE(bytes, 29100u);
}

TEST(SizedRun, KeepsTheIdEngineChunkLimit) {
    TempDir dir;
    // Noise: every frame at its most accurate coding would take more than a chunk may.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"nullsrc=s=512x512:r=30,geq=r='random(1)*255':g='random(2)*255':"
                       "b='random(3)*255'\" -frames:v 4 -c:v rawvideo -pix_fmt bgr24 '" +
                       dir.path("noise.avi") + "'"));
    const RunResult run =
        run_cinequant(dir.dir(), {"-target", "id3", "-keyrate", "2", "-filesize", "320k", "noise.avi"});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes movie = read_file(dir.path("noise.RoQ"));
    EXPECT_LE(movie.size(), 320000u);
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(movie, &complete);
    EXPECT_TRUE(complete);
    uint32_t largest = 0;
    for (size_t i = 1; i < chunks.size(); ++i) largest = std::max(largest, chunks[i].size);
    EXPECT_LE(largest, 65528u);
    EXPECT_GT(largest, 50000u);  // the limit is what binds, not the size
}

TEST(SizedRun, TooSmallASizeIsRefusedWithTheSmallestThatWorksAndNothingWritten) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kWidth, kHeight, kFrames, 1.0);
    ASSERT_TRUE(write_file(dir.path("clip.RoQ"), Bytes{'o', 'l', 'd'}));
    const RunResult run = run_cinequant(dir.dir(), {"-filesize", "2000", "clip.avi"});
    EXPECT_EQ(run.status, 1);
    const std::string says = "this movie cannot be made in fewer than ";
    const size_t at = run.out.find(says);
    ASSERT_NE(at, std::string::npos) << run.out;
    const uint64_t least = std::stoull(run.out.substr(at + says.size()));
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi"}));

    // The smallest size named is one the movie can be made in.
    const RunResult fits = run_cinequant(dir.dir(), {"-filesize", std::to_string(least), "clip.avi"});
    ASSERT_EQ(fits.status, 0) << fits.out;
    EXPECT_LE(file_size(dir.path("clip.RoQ")), least);
    EXPECT_GE(double(file_size(dir.path("clip.RoQ"))), 0.97 * double(least));
}

TEST(SizedRun, BadValuesAndClashingOptionsAreUsageErrors) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), 32, 32, 2, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"-filesize", "0"},           {"-filesize", "4G"},          {"-filesize", "12x"},
        {"-filesize", "-5"},          {"-kbps", "0"},               {"-kbps", "fast"},
        {"-filesize", "1M", "-kbps", "500"}, {"-filesize", "1M", "-io10k", "300"}, {"-kbps", "500", "-pbits", "8000"},
    };
    for (const auto& args : cases) {
        const RunResult run = run_cinequant(dir.dir(), with(args, {"clip.avi"}));
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[1];
        EXPECT_NE(run.out.find("Usage: cinequant"), std::string::npos) << args[0] << " " << args[1];
        EXPECT_FALSE(file_exists(dir.path("clip.RoQ"))) << args[0] << " " << args[1];
    }
    const RunResult piped = run_cinequant(dir.dir(), {"-filesize", "1M", "-o", "out.RoQ", "-"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.out.find("standard input cannot be read again"), std::string::npos) << piped.out;
    EXPECT_FALSE(file_exists(dir.path("out.RoQ")));
}

}  // namespace

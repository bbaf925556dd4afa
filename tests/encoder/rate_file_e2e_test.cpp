// The rate file beside the codebook cache: a sized run over measurements kept of
// the same clip and options codes the bytes of the run that measured them, at any
// thread count, without measuring. A rate file that does not hold for the run
// (other options, cut short, changed, garbage, another clip's cache, a cache cut
// short or gone, another clip, -forceregen) is named with the reason it is not used,
// every frame is measured, and the movie, the cache and the new rate file are those
// of a run in a folder of its own; a clip that can no longer be read leaves it as it
// was. Runs that keep no cache keep no rate file, nor do clips whose length is not
// known before they are read; a run that fails or is killed after measuring leaves
// none and keeps a good one; a movie or a folder in its place is refused before
// anything is read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "tests/support/clips.h"

namespace {

using namespace e2e;

constexpr uint32_t kSide = 64;
constexpr uint32_t kFrames = 24;
const std::string kMeasured = "Pass 1 of 2: measuring every frame";
const std::string kTaken = "Pass 1 of 2: using the measurements kept in run.cbr";

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool says(const RunResult& run, const std::string& line) {
    return run.out.find("\n" + line + "\n") != std::string::npos;
}

// Another clip of the same size, length and pace: ffmpeg's second test picture.
void make_other_clip(const std::string& path) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(kSide) + "x" + std::to_string(kSide) +
                       ":rate=30 -frames:v " + std::to_string(kFrames) + " -c:v rawvideo -pix_fmt bgr24 '" + path +
                       "'"));
}

// "-quality Q -filesize S": S a share of the clip's best file (every frame at its
// most accurate coding), so that the sizes of the frames are chosen.
std::vector<std::string> sized_options(const TempDir& dir, uint32_t quality, double share = 0.5) {
    const std::vector<std::string> level = {"-quality", std::to_string(quality)};
    const RunResult best = run_cinequant(
        dir.dir(), with(level, {"-nevercache", "-io10k", "10000", "-po10k", "10000", "clip.avi", "-o", "best.RoQ"}));
    EXPECT_EQ(best.status, 0) << best.out;
    const int64_t size = file_size(dir.path("best.RoQ"));
    std::remove(dir.path("best.RoQ").c_str());
    return with(level, {"-filesize", std::to_string(int64_t(double(size) * share))});
}

// A sized run of clip.avi with its cache at run.cbc (its rate file run.cbr).
RunResult sized_run(const TempDir& dir, const std::vector<std::string>& options, const std::string& movie) {
    return run_cinequant(dir.dir(), with(options, {"-cache", "run.cbc", "clip.avi", "-o", movie}));
}

// ---- Kept measurements ----------------------------------------------------------------

struct KeptCase {
    const char* name;
    uint32_t quality;
    double sound_seconds;
    double share;  // of the best file
};

class KeptMeasurements : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptMeasurements, GiveTheBytesOfTheRunThatMeasured) {
    const KeptCase c = GetParam();
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, c.sound_seconds);
    const std::vector<std::string> options = sized_options(dir, c.quality, c.share);
    const RunResult cold = sized_run(dir, with(options, {"-threads", "2"}), "cold.RoQ");
    ASSERT_EQ(cold.status, 0) << cold.out;
    EXPECT_TRUE(says(cold, kMeasured)) << cold.out;
    const Bytes cache = read_file(dir.path("run.cbc"));
    const Bytes rates = read_file(dir.path("run.cbr"));
    ASSERT_FALSE(rates.empty());
    const uint64_t cache_inode = inode_of(dir.path("run.cbc"));
    const uint64_t rates_inode = inode_of(dir.path("run.cbr"));

    const RunResult warm = sized_run(dir, with(options, {"-threads", "1"}), "warm.RoQ");
    ASSERT_EQ(warm.status, 0) << warm.out;
    EXPECT_TRUE(says(warm, kTaken)) << warm.out;
    EXPECT_EQ(warm.out.find(kMeasured), std::string::npos) << warm.out;
    EXPECT_EQ(warm.out.find("Rate file"), std::string::npos) << warm.out;
    EXPECT_EQ(read_file(dir.path("warm.RoQ")), read_file(dir.path("cold.RoQ")));
    // Both files are only read.
    EXPECT_EQ(read_file(dir.path("run.cbc")), cache);
    EXPECT_EQ(read_file(dir.path("run.cbr")), rates);
    EXPECT_EQ(inode_of(dir.path("run.cbc")), cache_inode);
    EXPECT_EQ(inode_of(dir.path("run.cbr")), rates_inode);
}

INSTANTIATE_TEST_SUITE_P(RateFile, KeptMeasurements,
                         ::testing::Values(KeptCase{"level0", 0, 0, 0.5}, KeptCase{"level1_sound", 1, 1.0, 0.8},
                                           KeptCase{"level2", 2, 0, 0.5}),
                         [](const ::testing::TestParamInfo<KeptCase>& i) { return std::string(i.param.name); });

// ---- Rate files that do not hold ------------------------------------------------------

struct StaleCase {
    const char* name;
    uint32_t quality;
    // What changes after the run that measured (given that run's options).
    std::function<void(const TempDir&, const std::vector<std::string>&)> change;
    std::vector<std::string> options;  // of the next run, after the first run's
    std::string why;
    bool cache_read = false;  // the cache stays as it is: the next run only reads it
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

void cut_file(const std::string& path, int64_t keep) {
    Bytes bytes = read_file(path);
    bytes.resize(size_t(keep));
    ASSERT_TRUE(write_file(path, bytes));
}

void flip_middle_byte(const std::string& path) {
    Bytes bytes = read_file(path);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(write_file(path, bytes));
}

// Another clip of the same size and length coded with the same options, and its
// cache (or its rate file) put in the place of this clip's.
void put_other_clips(const TempDir& dir, const std::vector<std::string>& options, const char* extension) {
    make_other_clip(dir.path("other.avi"));
    const RunResult other =
        run_cinequant(dir.dir(), with(options, {"-cache", "other.cbc", "other.avi", "-o", "o.RoQ"}));
    ASSERT_EQ(other.status, 0) << other.out;
    ASSERT_TRUE(write_file(dir.path(std::string("run") + extension),
                           read_file(dir.path(std::string("other") + extension))));
}

void other_clips_cache(const TempDir& dir, const std::vector<std::string>& options) {
    put_other_clips(dir, options, ".cbc");
}

void other_clips_rate_file(const TempDir& dir, const std::vector<std::string>& options) {
    put_other_clips(dir, options, ".cbr");
}

void other_clip(const TempDir& dir, const std::vector<std::string>&) {
    make_other_clip(dir.path("other.avi"));
    ASSERT_TRUE(write_file(dir.path("clip.avi"), read_file(dir.path("other.avi"))));
}

class StaleRateFile : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleRateFile, IsNamedWithItsReasonAndMadeAnewFromMeasuringEveryFrame) {
    const StaleCase& c = GetParam();
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, 0);
    const std::vector<std::string> options = sized_options(dir, c.quality);
    const RunResult first = sized_run(dir, options, "first.RoQ");
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_TRUE(file_exists(dir.path("run.cbr")));
    if (c.change) c.change(dir, options);
    if (HasFatalFailure()) return;

    const std::vector<std::string> next = with(options, c.options);
    const uint64_t cache_inode = inode_of(dir.path("run.cbc"));
    const RunResult run = sized_run(dir, next, "movie.RoQ");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(says(run, "Rate file run.cbr " + c.why + ": every frame is measured again")) << run.out;
    EXPECT_TRUE(says(run, kMeasured)) << run.out;
    if (c.cache_read) {
        // Looking at the rate file left the cache to the first pass as it found it.
        EXPECT_EQ(run.out.find("Codebook cache"), std::string::npos) << run.out;
        EXPECT_EQ(inode_of(dir.path("run.cbc")), cache_inode);
    }

    // The clip as it now is, coded in a folder of its own.
    TempDir fresh;
    ASSERT_TRUE(write_file(fresh.path("clip.avi"), read_file(dir.path("clip.avi"))));
    const RunResult reference = sized_run(fresh, next, "movie.RoQ");
    ASSERT_EQ(reference.status, 0) << reference.out;
    EXPECT_EQ(read_file(dir.path("movie.RoQ")), read_file(fresh.path("movie.RoQ")));
    EXPECT_EQ(read_file(dir.path("run.cbc")), read_file(fresh.path("run.cbc")));
    EXPECT_EQ(read_file(dir.path("run.cbr")), read_file(fresh.path("run.cbr")));

    // The rate file made anew is taken by the run after it.
    std::vector<std::string> again;
    for (const std::string& option : next) {
        if (option != "-forceregen") again.push_back(option);
    }
    const RunResult after = sized_run(dir, again, "again.RoQ");
    ASSERT_EQ(after.status, 0) << after.out;
    EXPECT_TRUE(says(after, kTaken)) << after.out;
    EXPECT_EQ(read_file(dir.path("again.RoQ")), read_file(fresh.path("movie.RoQ")));
}

std::vector<StaleCase> stale_cases() {
    const std::string cache_name = "codebook cache run.cbc";
    return {
        // The level-0 cache holds for any budgets.
        {"OtherMovieSize", 0, nullptr, {"-filesize", "9000"},
         "was measured with another picture size, pacing, quality, key rate or movie size", true},
        {"OtherTarget", 0, nullptr, {"-target", "id3"}, "was measured for other players (-target)", true},
        {"CutShort", 0,
         [](const TempDir& d, const std::vector<std::string>&) {
             cut_file(d.path("run.cbr"), file_size(d.path("run.cbr")) / 2);
         },
         {}, "is cut short or damaged", true},
        {"OneByteChanged", 0,
         [](const TempDir& d, const std::vector<std::string>&) { flip_middle_byte(d.path("run.cbr")); }, {},
         "is cut short or damaged", true},
        {"Garbage", 0,
         [](const TempDir& d, const std::vector<std::string>&) {
             ASSERT_TRUE(write_file(d.path("run.cbr"), Bytes(300, 0x5A)));
         },
         {}, "is not a rate file of this program", true},
        {"RateFileOfAnotherClip", 0, other_clips_rate_file, {},
         "does not go with " + cache_name + ", which holds other codebooks", true},
        {"RateFileOfAnotherClipLevel2", 2, other_clips_rate_file, {},
         "does not go with " + cache_name + ", which holds other codebooks", true},
        {"OtherClipsCache", 0, other_clips_cache, {},
         "does not go with " + cache_name + ", which holds other codebooks"},
        {"OtherClipsCacheLevel2", 2, other_clips_cache, {},
         "does not go with " + cache_name + ", which holds other codebooks"},
        {"CacheCutShort", 0,
         [](const TempDir& d, const std::vector<std::string>&) {
             cut_file(d.path("run.cbc"), file_size(d.path("run.cbc")) - 2560);
         },
         {}, "does not go with " + cache_name + ", which holds another number of frames"},
        {"CacheRemoved", 0,
         [](const TempDir& d, const std::vector<std::string>&) { std::remove(d.path("run.cbc").c_str()); }, {},
         "goes with " + cache_name + ", which is missing or made anew"},
        {"OtherClip", 0, other_clip, {}, "was measured over another clip (its first picture differs)"},
        {"OtherClipLevel2", 2, other_clip, {}, "was measured over another clip (its first picture differs)"},
        {"ForceRegen", 0, nullptr, {"-forceregen"}, "is not read with -forceregen"},
    };
}

INSTANTIATE_TEST_SUITE_P(RateFile, StaleRateFile, ::testing::ValuesIn(stale_cases()),
                         [](const ::testing::TestParamInfo<StaleCase>& i) { return std::string(i.param.name); });

// A clip whose first picture can no longer be read: the rate file cannot be checked,
// the first pass says what is wrong, and the rate file stays as it was.
TEST(RateFile, AClipThatCannotBeReadLeavesItAsItWas) {
    TempDir dir;
    AviLayout layout;
    layout.width = kSide;
    layout.height = kSide;
    layout.frames = kFrames;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    const std::vector<std::string> options = sized_options(dir, 0);
    ASSERT_EQ(sized_run(dir, options, "movie.RoQ").status, 0);
    const Bytes rates = read_file(dir.path("run.cbr"));
    layout.stored_size = {kSide * kSide * 3 - 1};
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    const RunResult run = sized_run(dir, options, "movie.RoQ");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(says(run, "Rate file run.cbr cannot be checked: the clip's first picture cannot be read: every frame "
                          "is measured again"))
        << run.out;
    EXPECT_NE(run.out.find("\n\nThe first pass could not read picture 0 of clip.avi: "), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir.path("run.cbr")), rates);
}

// ---- Runs that keep no rate file --------------------------------------------------------

TEST(RateFile, RunsThatKeepNoCacheKeepNoRateFile) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, 0);
    const std::vector<std::string> options = sized_options(dir, 0);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> left;  // the folder afterwards
    } cases[] = {
        {{"-nevercache", "clip.avi", "-o", "movie.RoQ"}, {"clip.avi", "movie.RoQ"}},
        {{"-nevercache", "-cache", "run.cbc", "clip.avi", "-o", "movie.RoQ"}, {"clip.avi", "movie.RoQ"}},
        // A movie on a device keeps a cache only where -cache says.
        {{"clip.avi", "-o", "/dev/null"}, {"clip.avi"}},
        // Nothing is beside a cache that is a device.
        {{"-cache", "/dev/null", "clip.avi", "-o", "movie.RoQ"}, {"clip.avi", "movie.RoQ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const RunResult run = run_cinequant(dir.dir(), with(options, c.args));
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(says(run, kMeasured)) << run.out;
        EXPECT_EQ(list_dir(dir.dir()), c.left);
        EXPECT_FALSE(file_exists("/dev/null.cbr"));
        std::remove(dir.path("movie.RoQ").c_str());
    }
}

TEST(RateFile, AClipWhoseLengthIsNotKnownKeepsNone) {
    TempDir dir;
    // Written through a pipe, the file tells no length before it is read.
    ASSERT_EQ(testsupport::run_shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x64:rate=30 -frames:v 24 "
                                     "-c:v ffv1 -f matroska - | cat > '" + dir.path("clip.mkv") + "'"),
              0);
    const std::vector<std::string> args = {"-filesize", "30000", "-cache", "run.cbc", "clip.mkv", "-o", "movie.RoQ"};
    const RunResult run = run_cinequant(dir.dir(), args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(says(run, kMeasured)) << run.out;
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.mkv", "movie.RoQ", "run.cbc"}));
    // One put there is not read, and stays.
    const Bytes planted(200, 0x5A);
    ASSERT_TRUE(write_file(dir.path("run.cbr"), planted));
    const RunResult again = run_cinequant(dir.dir(), args);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(says(again, "Rate file run.cbr cannot be checked against a clip whose length is not known before it "
                            "is read: every frame is measured again"))
        << again.out;
    EXPECT_EQ(read_file(dir.path("run.cbr")), planted);
}

TEST(RateFile, NeverCacheReadsAKeptRateFileAndWritesNone) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, 0);
    const std::vector<std::string> options = sized_options(dir, 0);
    ASSERT_EQ(sized_run(dir, options, "cold.RoQ").status, 0);
    const RunResult taken = sized_run(dir, with(options, {"-nevercache"}), "movie.RoQ");
    ASSERT_EQ(taken.status, 0) << taken.out;
    EXPECT_TRUE(says(taken, kTaken)) << taken.out;
    EXPECT_EQ(read_file(dir.path("movie.RoQ")), read_file(dir.path("cold.RoQ")));
    // The cache alone: -nevercache measures and keeps nothing.
    std::remove(dir.path("run.cbr").c_str());
    const RunResult measured = sized_run(dir, with(options, {"-nevercache"}), "movie.RoQ");
    ASSERT_EQ(measured.status, 0) << measured.out;
    EXPECT_TRUE(says(measured, kMeasured)) << measured.out;
    EXPECT_EQ(read_file(dir.path("movie.RoQ")), read_file(dir.path("cold.RoQ")));
    EXPECT_FALSE(file_exists(dir.path("run.cbr")));
}

TEST(RateFile, AMovieOnADeviceKeepsItBesideTheCacheNamed) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, 0);
    const std::vector<std::string> options = sized_options(dir, 0);
    const RunResult cold = sized_run(dir, options, "/dev/null");
    ASSERT_EQ(cold.status, 0) << cold.out;
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.avi", "run.cbc", "run.cbr"}));
    const RunResult warm = sized_run(dir, options, "/dev/null");
    ASSERT_EQ(warm.status, 0) << warm.out;
    EXPECT_TRUE(says(warm, kTaken)) << warm.out;
}

// ---- Failed and killed runs ---------------------------------------------------------------

enum class Left { none, unchanged, fresh };

struct FailureCase {
    const char* name;
    bool kept_before;  // a good rate file of the clip and options is there before the run
    std::vector<std::string> options;  // after the sized options
    std::string kill_at;
    int status;
    Left left;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedAfterMeasuring : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedAfterMeasuring, LeavesNoRateFileOrTheGoodOneThatWasThere) {
    const FailureCase& c = GetParam();
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, 0);
    const std::vector<std::string> options = sized_options(dir, 0);
    TempDir fresh;
    ASSERT_TRUE(write_file(fresh.path("clip.avi"), read_file(dir.path("clip.avi"))));
    ASSERT_EQ(sized_run(fresh, options, "cold.RoQ").status, 0);
    if (c.kept_before) {
        ASSERT_TRUE(write_file(dir.path("run.cbc"), read_file(fresh.path("run.cbc"))));
        ASSERT_TRUE(write_file(dir.path("run.cbr"), read_file(fresh.path("run.cbr"))));
    }
    const uint64_t rates_inode = inode_of(dir.path("run.cbr"));

    std::vector<std::string> env;
    if (!c.kill_at.empty()) env.push_back("CINEQUANT_TEST_KILL_AT=" + c.kill_at);
    StartedRun started = start_program(cinequant_program(), dir.dir(),
                                       with(with(options, c.options), {"-cache", "run.cbc", "clip.avi", "-o", "m.RoQ"}),
                                       env);
    const RunResult run = finish_run(&started);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(says(run, kMeasured)) << run.out;
    switch (c.left) {
        case Left::none:
            for (const std::string& name : list_dir(dir.dir())) EXPECT_NE(name.rfind("run.cbr", 0), 0u) << name;
            break;
        case Left::unchanged:
            EXPECT_EQ(read_file(dir.path("run.cbr")), read_file(fresh.path("run.cbr")));
            EXPECT_EQ(inode_of(dir.path("run.cbr")), rates_inode);
            break;
        case Left::fresh:
            EXPECT_EQ(read_file(dir.path("run.cbc")), read_file(fresh.path("run.cbc")));
            EXPECT_EQ(read_file(dir.path("run.cbr")), read_file(fresh.path("run.cbr")));
            break;
    }
    if (c.left == Left::none) return;
    // What is left holds: the next run takes it and codes the movie of a fresh run.
    const RunResult next = sized_run(dir, options, "next.RoQ");
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_TRUE(says(next, kTaken)) << next.out;
    EXPECT_EQ(read_file(dir.path("next.RoQ")), read_file(fresh.path("cold.RoQ")));
}

INSTANTIATE_TEST_SUITE_P(
    RateFile, FailedAfterMeasuring,
    ::testing::Values(FailureCase{"KilledInTheSecondPass", false, {}, "frame:2", 128 + SIGKILL, Left::none},
                      FailureCase{"KilledInTheSecondPassOverAKeptOne", true, {"-forceregen"}, "frame:2", 128 + SIGKILL,
                                  Left::unchanged},
                      FailureCase{"SizeTooSmallOverAKeptOne", true, {"-filesize", "900"}, "", 1, Left::unchanged},
                      // The cache and its rate file are in place together before the sound is woven.
                      FailureCase{"KilledAfterTheVideo", false, {}, "video", 128 + SIGKILL, Left::fresh}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// ---- Names ------------------------------------------------------------------------------

TEST(RateFile, AMovieOrAFolderInItsPlaceIsRefusedBeforeAnythingIsRead) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), kSide, kSide, kFrames, 0);
    ASSERT_EQ(::mkdir(dir.path("run.cbr").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-filesize", "9000", "clip.avi", "-o", "clip.cbr"},
         "The movie clip.cbr would replace the rate file clip.cbr: give another -o PATH"},
        {{"-kbps", "300", "-cache", "out.cbc", "clip.avi", "-o", "./out.cbr"},
         "The movie ./out.cbr would replace the rate file out.cbr: give another -o PATH"},
        {{"-filesize", "9000", "-cache", "run.cbc", "clip.avi"},
         "The rate file run.cbr is a folder: give a file name with -cache PATH"},
    };
    for (const auto& c : cases) {
        const RunResult run = run_cinequant(dir.dir(), c.args);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("\n" + c.line + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Encoding"), std::string::npos) << run.out;
        EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.avi", "run.cbr"}));
    }
    // A run that keeps no rate file takes a clip named as one.
    ASSERT_TRUE(write_file(dir.path("take.cbr"), read_file(dir.path("clip.avi"))));
    const RunResult fixed = run_cinequant(dir.dir(), {"take.cbr"});
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_TRUE(file_exists(dir.path("take.RoQ")));
}

}  // namespace

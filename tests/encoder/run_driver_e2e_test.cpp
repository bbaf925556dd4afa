// End-to-end runs of the built cinequant program: command line, names, cache file,
// budgets, key-frame cadence, progress bar and the clips at the edges of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

std::string opening(const std::string& input, uint32_t width, uint32_t height) {
    return console_opening(input, width, height);
}

// The whole console text of a good run over a clip without sound.
std::string good_run_text(const std::string& input, uint32_t width, uint32_t height) {
    // The bar is 76 marks wide when full, with no line end of its own before kVideoDone. This
    // holds for clips of at least one frame; a clip of none prints no marks.
    return opening(input, width, height) + std::string(76, '*') + kVideoDone + kFinished;
}

// The first 24 bytes of a movie: two chunk heads of 8 bytes each, then the second one's 8 bytes of
// data, which begin with width and height as 16-bit little-endian numbers. A width of 320 is
// stored as 0x40, 0x01.
Bytes stream_header(uint32_t width, uint32_t height) {
    return {0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00, 0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
            static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
            static_cast<uint8_t>(height >> 8), 0x08, 0x00, 0x04, 0x00};
}

// Names each parameterised test after its row. GoogleTest wants these names unique within a suite
// and made of letters and digits, so a new row needs a label that keeps to that.
template <class Case>
std::string label_of(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.label;
}

// Joins the first `count` records into the bytes of a cache file. A count above the number of
// records takes them all without a complaint, so callers that need an exact number check it first.
Bytes join_records(const std::vector<Bytes>& records, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count && i < records.size(); ++i) out.insert(out.end(), records[i].begin(), records[i].end());
    return out;
}

// The default budgets of a clip.
ReferenceOptions default_budgets(uint32_t width, uint32_t height) {
    // Ratios are in ten-thousandths of the picture's size at 24 bits a pixel. For 320 x 240 that
    // is 230400 bytes, so 600 gives 13824 and 200 gives 4608.
    ReferenceOptions options;
    options.key_budget = ratio_budget(600, width, height);
    options.motion_budget = ratio_budget(200, width, height);
    return options;
}

bool write_clip(const std::string& path, const AviLayout& layout) { return write_file(path, make_avi(layout)); }

// ---- Usage errors ----------------------------------------------------------------------

struct UsageCase {
    const char* label;
    // The whole command line after the program's name, in order; the order matters to the rows
    // that place an option after the clip.
    std::vector<std::string> args;
    std::string err;  // what was wrong, on standard error after "cinequant: "; none for no argument
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// A readable clip lies in the directory for every row, so a refusal comes from the command line
// and not from a missing file. What was wrong goes to standard error, while the banner and the
// usage text go to standard output.
TEST_P(UsageErrors, PrintUsageExitOneAndCreateNothing) {
    TempDir dir;
    AviLayout layout;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    const RunResult run = run_cinequant(dir.dir(), GetParam().args);
    EXPECT_EQ(run.status, 1);
    // With no argument at all nothing is wrong enough to name, so standard error stays empty.
    EXPECT_EQ(run.err, GetParam().err.empty() ? "" : "cinequant: " + GetParam().err + "\n");
    const std::string expected_start = kBanner + testsupport::kUsageLine;
    // The checks below start from the end of this text, so the test stops if it is not there.
    ASSERT_EQ(run.out.compare(0, expected_start.size(), expected_start), 0) << run.out;
    // Two credit lines, indented by three spaces, then an empty line.
    size_t pos = expected_start.size();
    // The wording of the credits is left open: each line must only begin with three spaces and
    // have something after them.
    for (int line = 0; line < 2; ++line) {
        const size_t end = run.out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(run.out.compare(pos, 3, "   "), 0) << "credit line " << line;
        EXPECT_GT(end - pos, 3u) << "credit line " << line;
        pos = end + 1;
    }
    // Begins with the empty line after the credits and runs to the very end of the output. An
    // option added, renamed or described anew in the program must be changed here too, character
    // by character.
    const std::string rest =
        "\n"
        "   Generates input.RoQ (video), input.cbc (codebook cache), and input.wav\n"
        "Options\n"
        "  -isize bits    Sets bit maximum for key (I) frames (Default 1:20 ratio)\n"
        "  -psize bits    Sets bit maximum for motion (P) frames (Default 1:50 ratio\n"
        "  -io10k N       Sets bit maximum proportional to size for I frames\n"
        "  -po10k N       Sets bit maximum proportional to size for P frames\n"
        "  -keyrate rate  Sets rate of keyframes (1/30th sec)\n"
        "  -nevercache    Don't save generated codebooks\n"
        "  -forceregen    Force codebook regeneration\n"
        "  -nomux         Don't automatically multiplex audio/video after\n"
        "  -threads N     Sets the number of encoding threads (default: every core)\n"
        "  -quality N     Spends more time for better pictures: 0 (default), 1, 2\n"
        "  -psnr          Reports the PSNR of the coded frames against the clip at the end\n"
        "  -o PATH        Writes the movie to PATH, the cache and WAV beside it (needed for input -)\n"
        "  -cache PATH    Keeps the codebook cache at PATH (the only cache when -o is - or a device)\n"
        "  -input KIND    Reads the input as avi, y4m or lavf (default: chosen from its first bytes)\n"
        "  -inrate R      Takes the clip as R frames/s, R a number or N/D (default: the clip's, else 30)\n"
        "  -keepframes    Codes every picture once instead of pacing the clip to 30 frames/s\n"
        "  -sound FILE    Weaves the sound of FILE into the movie instead of the clip's\n"
        "  -size WxH      Scales every picture to W x H (multiples of 16)\n"
        "  -display W:H   The shape of the screen players show the movie on, e.g. 4:3 (default: the frame's)\n"
        "  -fit MODE      stretch (default), pad (black bars) or crop: how pictures fill that shape\n"
        "  -loop          Makes a movie whose end leads back to its start without a jump\n"
        "  -target T      q3 (id3), doom3, etlegacy, daemon, ffmpeg or any (default): what those players take\n"
        "  -wait          Waits for Enter before ending\n"
        "\n"
        "  io10k and po10k values determine size by (original x N) / 10000\n"
        "  For example, a value of 200 will limit each video frame to 1/50th of its\n"
        "  original size as uncompressed RGB data\n";
    // Comparing the whole remainder, not just its start, also catches anything printed after the
    // usage text.
    EXPECT_EQ(run.out.substr(pos), rest);
    // The clip is still the only file: a refused command line must not leave an empty movie or
    // cache behind.
    EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{"clip.avi"});
}

// Each row gives the message without its "cinequant: " prefix and line end, which the test adds.
// Several rows pair a valid option with a bad one, so that the message has to name the one that is
// wrong.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrors,
    ::testing::Values(
        UsageCase{"NoArgument", {}, ""}, UsageCase{"UnknownOption", {"-x", "clip.avi"}, "unknown option -x"},
        UsageCase{"OptionNamesAreCaseSensitive", {"-IBITS", "100", "clip.avi"}, "unknown option -IBITS"},
        UsageCase{"UnknownOptionAfterTheClip", {"clip.avi", "-x"}, "unknown option -x"},
        UsageCase{"BadValueAfterTheClip", {"clip.avi", "-quality", "high"},
                  "bad value for -quality: high (0, 1, 2 (above 2 is 2))"},
        UsageCase{"ThresholdBelongsToThePreviewOnly", {"-threshold", "5", "clip.avi"}, "unknown option -threshold"},
        UsageCase{"ValueOptionWithoutValue", {"-ibits"}, "-ibits needs a value"},
        UsageCase{"LastValueOptionWithoutValue", {"-nomux", "-keyrate"}, "-keyrate needs a value"},
        UsageCase{"OnlyFlagOptions", {"-nomux", "-nevercache", "-forceregen"}, "no clip named"},
        UsageCase{"OnlyValueOptions", {"-keyrate", "5", "-io10k", "300"}, "no clip named"},
        UsageCase{"UnknownOptionAfterValidOnes", {"-keyrate", "5", "-bogus", "clip.avi"}, "unknown option -bogus"},
        // Option values are numbers: an optional sign and digits, nothing else.
        UsageCase{"ValueWithTrailingLetter", {"-keyrate", "1x", "clip.avi"}, "bad value for -keyrate: 1x (a whole number)"},
        UsageCase{"ValueOfLettersOnly", {"-threads", "x", "clip.avi"}, "bad value for -threads: x (0 (every core) or more)"},
        UsageCase{"NegativeThreadCount", {"-threads", "-2", "clip.avi"},
                  "bad value for -threads: -2 (0 (every core) or more)"},
        UsageCase{"ValueWithLeadingSpace", {"-io10k", " 300", "clip.avi"}, "bad value for -io10k:  300 (a whole number)"},
        UsageCase{"SignWithoutDigits", {"-po10k", "-", "clip.avi"}, "bad value for -po10k: - (a whole number)"},
        // The size options: a size that is none, and the two given together.
        UsageCase{"SizeInAnotherUnit", {"-filesize", "1.5MB", "clip.avi"},
                  "bad value for -filesize: 1.5MB (bytes, or with k, M (1000s), KiB, MiB (1024s))"},
        UsageCase{"TwoSizes", {"-filesize", "4M", "-kbps", "800", "clip.avi"},
                  "-filesize and -kbps both set the size: give one"}),
    label_of<UsageCase>);

// A lone dash names standard input as the clip, which needs a name for the movie.
TEST(CommandLine, LoneDashWithoutOutputNameIsRefused) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(AviLayout{})));
    // The dash has to be taken as the clip's name and the option after it still parsed; otherwise
    // the run would end with the usage text instead of this message.
    const RunResult run = run_cinequant(dir.dir(), {"-", "-keyrate", "5"});
    EXPECT_EQ(run.status, 1);
    // Unlike a usage error, this refusal is one line on standard output after the banner, with no
    // usage text.
    EXPECT_EQ(run.out, kBanner + "Reading the clip from standard input needs -o PATH for the movie\n");
    EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{"clip.avi"});
}

// ---- Names --------------------------------------------------------------------------------

struct NameCase {
    const char* label;
    std::string subdir;  // created before the clip is written
    // The clip's path as typed, relative to the run's directory; the console repeats it unchanged.
    std::string input;
    // Expected path of the outputs without .RoQ or .cbc, relative to the same directory.
    std::string base;
};

class NameDerivation : public ::testing::TestWithParam<NameCase> {};

// Runs a two-frame clip under each name, then looks for the movie and the cache at the expected
// base. The content checks make sure that the files found there are real outputs of this clip and
// not just names.
TEST_P(NameDerivation, OutputsBesideTheBaseName) {
    const NameCase& c = GetParam();
    TempDir dir;
    if (!c.subdir.empty()) {
        // The path is put in single quotes for the shell, so a row's directory must not contain
        // one.
        ASSERT_EQ(std::system(("mkdir -p '" + dir.path(c.subdir) + "'").c_str()), 0);
    }
    AviLayout layout;
    layout.frames = 2;
    ASSERT_TRUE(write_clip(dir.path(c.input), layout));
    const RunResult run = run_cinequant(dir.dir(), {c.input});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, good_run_text(c.input, 32, 32));
    const Bytes roq = read_file(dir.path(c.base + ".RoQ"));
    // Guards the slice below, which would run past the end of a shorter or missing file.
    ASSERT_GE(roq.size(), 24u) << c.base + ".RoQ";
    EXPECT_EQ(Bytes(roq.begin(), roq.begin() + 24), stream_header(32, 32));
    EXPECT_EQ(frames_of(roq).size(), 2u);
    // The cache holds one record of 2560 bytes for each frame.
    EXPECT_EQ(file_size(dir.path(c.base + ".cbc")), 2 * 2560);
}

// Each component stays below the 255 bytes that common Linux file systems allow for one name, so
// that only the length of the whole path is put to the test.
const std::string kLongComponent(200, 'n');
// Six components of 200 characters and five slashes make 1205 characters, and "/clip.avi" brings
// the input to 1214. That is still under Linux's path limit of 4096.
const std::string kLongDirs = kLongComponent + "/" + kLongComponent + "/" + kLongComponent + "/" + kLongComponent +
                              "/" + kLongComponent + "/" + kLongComponent;

// The base ends before the last dot of the file name, unless that dot is the name's first
// character. So movie.final.avi gives movie.final, while .avi keeps its whole name and its movie
// is .avi.RoQ.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, NameDerivation,
    ::testing::Values(NameCase{"Plain", "", "clip.avi", "clip"},
                      NameCase{"TwoDots", "", "movie.final.avi", "movie.final"},
                      NameCase{"NoExtension", "", "clip", "clip"},
                      NameCase{"OnlyLeadingDot", "", ".avi", ".avi"},
                      // Only a '.' of the file name itself cuts the base name.
                      NameCase{"DotInDirectoryName", "old.clips", "old.clips/intro", "old.clips/intro"},
                      NameCase{"DotsInDirectoryAndName", "proj.v2", "proj.v2/intro.final.avi", "proj.v2/intro.final"},
                      NameCase{"HiddenFileInDirectory", "sub", "sub/.avi", "sub/.avi"},
                      NameCase{"NameLongerThanAnyFixedBuffer", kLongDirs, kLongDirs + "/clip.avi",
                               kLongDirs + "/clip"}),
    label_of<NameCase>);

// Both options leave a trace in the directory: the movie has the name given by -o, and no cache
// lies beside it. Had either been ignored after the clip's name, the listing would differ.
TEST(CommandLine, OptionsAfterTheInputNameApply) {
    TempDir dir;
    AviLayout layout;
    layout.frames = 2;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi", "-nevercache", "-o", "out.RoQ"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, good_run_text("clip.avi", 32, 32));
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.avi", "out.RoQ"}));
}

// ---- The codebook cache ---------------------------------------------------------------------

enum class CacheAtStart { kAbsent, kComplete, kLonger, kOneShort, kEmpty, kPartRecord };
// Whose records the cache at the start holds.
enum class CacheOwner { kThisClip, kOtherClip };
// What the cache file holds after the run.
enum class CacheAfter { kAbsent, kUnchanged, kFresh, kCompleted };

// One row of the table: the cache file before the run, the options, and what the run must do with
// them. The movie has no field, as it has to be the same in every row.
struct CacheCase {
    const char* label;
    CacheAtStart start;
    CacheOwner owner;
    std::vector<std::string> options;
    bool reads_cache;      // frames take records from the file while it has them
    CacheAfter after;      // kCompleted: the records read, then the ones this run trained
    // Only a pointer is kept, and some rows take it from a std::string, so those strings have to
    // live as long as the table; they are constants at namespace scope for that reason.
    const char* refusal;   // the line that says the file is not this clip's cache, or ""
    bool refused_at_frame_0 = false;  // the refusal comes at the end of the video
};

class CacheTable : public ::testing::TestWithParam<CacheCase> {};

// The cache at the start holds records of this clip or of another one. Whatever it
// holds, the movie is the one a run without a cache makes: a cache of another clip
// is found out (by its size, or by frame 0 trained again) and not used.
TEST_P(CacheTable, FramesAndFileFollowTheTable) {
    const CacheCase& c = GetParam();
    TempDir dir;
    AviLayout layout;
    // Six frames of 48 x 32. The row kinds below are counted against these six: 6 records are
    // complete, 5 are one short, 8 are too many.
    layout.width = 48;
    layout.height = 32;
    layout.frames = 6;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));

    TempDir other_dir;
    // The other clip differs in picture size, depth and length. Its eight frames supply more
    // records than this clip has frames.
    AviLayout other = layout;
    other.width = 64;
    other.height = 64;
    other.frames = 8;
    other.bit_count = 24;
    ASSERT_TRUE(write_clip(other_dir.path("other.avi"), other));
    ReferenceOptions other_options = default_budgets(64, 64);
    const ReferenceResult other_ref = reference_encode(other_dir.path("other.avi"), other_options);
    ASSERT_TRUE(other_ref.ok) << other_ref.error;
    // join_records would quietly give fewer than the eight records asked for, and the rows for a
    // longer cache would then test something else.
    ASSERT_EQ(other_ref.generated.size(), 8u);

    size_t records_at_start = 0;
    switch (c.start) {
        case CacheAtStart::kAbsent: break;
        case CacheAtStart::kComplete: records_at_start = 6; break;
        // Eight records exist for the other clip only, so this start must go with
        // CacheOwner::kOtherClip. With this clip's six records, the range copied into `offered`
        // below would reach past their end.
        case CacheAtStart::kLonger: records_at_start = 8; break;
        case CacheAtStart::kOneShort: records_at_start = 5; break;
        case CacheAtStart::kEmpty: records_at_start = 0; break;
        case CacheAtStart::kPartRecord: records_at_start = 3; break;
    }
    // The in-process encode without a cache gives both the movie that every row must produce and
    // the six records of a cache made anew.
    ReferenceOptions fresh_options = default_budgets(48, 32);
    const ReferenceResult fresh = reference_encode(dir.path("clip.avi"), fresh_options);
    ASSERT_TRUE(fresh.ok);
    const std::vector<Bytes>& source = c.owner == CacheOwner::kThisClip ? fresh.generated : other_ref.generated;
    Bytes cache_at_start = join_records(source, records_at_start);
    if (c.start == CacheAtStart::kPartRecord) {
        // Three whole records and part of a fourth: not a cache of whole records.
        cache_at_start.insert(cache_at_start.end(), source[3].begin(), source[3].begin() + 100);
    }
    // An empty cache is written as a file of no bytes, which the table treats differently from no
    // file: under -nevercache an absent one must stay absent.
    if (c.start != CacheAtStart::kAbsent) {
        ASSERT_TRUE(write_file(dir.path("clip.cbc"), cache_at_start));
    }

    std::vector<std::string> args = c.options;
    args.push_back("clip.avi");
    const RunResult run = run_cinequant(dir.dir(), args);
    EXPECT_EQ(run.status, 0);
    std::string expected_text = good_run_text("clip.avi", 48, 32);
    if (c.refusal[0] != '\0') {
        // A file refused for its size is reported right after the picture size, before any frame
        // is coded. One refused for frame 0 is reported only after the video is done, so the line
        // goes in at another place of the same text.
        const std::string after = c.refused_at_frame_0 ? kVideoDone : "Video size: 48 x 32\n";
        expected_text.insert(expected_text.find(after) + after.size(), std::string(c.refusal) + "\n");
    }
    EXPECT_EQ(run.out, expected_text);

    // What the file's records give when read in order: the frames of a run without
    // a cache, and what is left to train.
    const std::vector<Bytes> offered(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(records_at_start));
    ReferenceOptions options = default_budgets(48, 32);
    // The options keep a pointer to `offered`, which therefore has to outlive the encode below.
    // Null makes the reference train every frame.
    options.cache = c.reads_cache ? &offered : nullptr;
    const ReferenceResult expected = reference_encode(dir.path("clip.avi"), options);
    ASSERT_TRUE(expected.ok) << expected.error;
    size_t expected_hits = 0;
    for (bool hit : expected.hits) expected_hits += hit ? 1 : 0;
    // Checks the row against the reference: a complete cache gives 6 hits, one that is a record
    // short gives 5, and an empty one 0. Where the cache is not read there must be none.
    EXPECT_EQ(expected_hits, c.reads_cache ? std::min<size_t>(records_at_start, 6) : 0u);
    const Bytes roq = read_file(dir.path("clip.RoQ"));
    // Compared with the encode that had no cache, not with `expected`, so that an error shared by
    // the program and the reference in reading a cache cannot hide.
    EXPECT_EQ(roq, fresh.roq) << "a cache must never make the movie differ from a run without one";

    // Nothing but the clip, the movie and the cache: no temporary file stays.
    std::vector<std::string> names{"clip.RoQ", "clip.avi"};
    // The names are listed in byte order, where the capital R of clip.RoQ comes before the small
    // letters. The cache's name goes last, so adding it at the end keeps that order.
    if (c.after != CacheAfter::kAbsent) names.push_back("clip.cbc");
    EXPECT_EQ(list_dir(dir.dir()), names);
    switch (c.after) {
        case CacheAfter::kAbsent:
            break;
        case CacheAfter::kUnchanged:
            // Applies to a complete cache that was read and also to a cache refused under
            // -nevercache: even a file of another clip is not touched then.
            EXPECT_EQ(read_file(dir.path("clip.cbc")), cache_at_start) << "the cache file must stay as it was";
            break;
        case CacheAfter::kFresh:
            EXPECT_EQ(read_file(dir.path("clip.cbc")), join_records(fresh.generated, 6));
            break;
        case CacheAfter::kCompleted: {
            // The records it had, then those of the frames it lacked, as this run trained them.
            Bytes completed = cache_at_start;
            // The reference's generated records are only those it had to train itself. For a cache
            // of five records that is the sixth alone, for an empty one all six.
            const Bytes trained = join_records(expected.generated, expected.generated.size());
            completed.insert(completed.end(), trained.begin(), trained.end());
            EXPECT_EQ(expected.generated.size(), 6 - records_at_start);
            EXPECT_EQ(read_file(dir.path("clip.cbc")), completed);
            break;
        }
    }
}

// The message as it stands when -nevercache is given. Without that option the program also
// replaces the file, and the text goes on with " and is made anew", which the strings below add.
const char* const kNoWholeRecords =
    "Codebook cache clip.cbc does not hold a whole number of records: it belongs to another clip, so it is not used";
const char* const kMoreRecords =
    "Codebook cache clip.cbc holds more records than the clip has frames: it belongs to another clip, so it is not "
    "used";
const std::string kNoWholeRecordsMadeAnew = std::string(kNoWholeRecords) + " and is made anew";
const std::string kMoreRecordsMadeAnew = std::string(kMoreRecords) + " and is made anew";
// This refusal is for a file whose size gives nothing away: it holds whole records, and no more of
// them than the clip has frames. Only training frame 0 and comparing the result tells that it is
// foreign.
const char* const kOtherFrame0 =
    "Codebook cache clip.cbc holds other codebooks for frame 0: it was made from another clip or at another size, so "
    "it is not used";
const std::string kOtherFrame0MadeAnew = std::string(kOtherFrame0) + " and is made anew";

// -nevercache stops writing but not reading, and -forceregen stops reading but not writing. With
// both, a cache that is there is neither used nor changed, and one that is not there is not made.
INSTANTIATE_TEST_SUITE_P(
    RunDriver, CacheTable,
    ::testing::Values(
        CacheCase{"AbsentNoOption", CacheAtStart::kAbsent, CacheOwner::kThisClip, {}, false, CacheAfter::kFresh, ""},
        CacheCase{"AbsentNeverCache", CacheAtStart::kAbsent, CacheOwner::kThisClip, {"-nevercache"}, false,
                  CacheAfter::kAbsent, ""},
        CacheCase{"AbsentForceRegen", CacheAtStart::kAbsent, CacheOwner::kThisClip, {"-forceregen"}, false,
                  CacheAfter::kFresh, ""},
        CacheCase{"AbsentBoth", CacheAtStart::kAbsent, CacheOwner::kThisClip, {"-forceregen", "-nevercache"}, false,
                  CacheAfter::kAbsent, ""},
        CacheCase{"CompleteNoOption", CacheAtStart::kComplete, CacheOwner::kThisClip, {}, true, CacheAfter::kUnchanged,
                  ""},
        CacheCase{"CompleteNeverCache", CacheAtStart::kComplete, CacheOwner::kThisClip, {"-nevercache"}, true,
                  CacheAfter::kUnchanged, ""},
        CacheCase{"CompleteForceRegen", CacheAtStart::kComplete, CacheOwner::kThisClip, {"-forceregen"}, false,
                  CacheAfter::kFresh, ""},
        CacheCase{"CompleteBoth", CacheAtStart::kComplete, CacheOwner::kThisClip, {"-nevercache", "-forceregen"},
                  false, CacheAfter::kUnchanged, ""},
        // As many records as frames, of another clip: frame 0 trained again shows it.
        CacheCase{"CompleteOfAnotherClip", CacheAtStart::kComplete, CacheOwner::kOtherClip, {}, false,
                  CacheAfter::kFresh, kOtherFrame0MadeAnew.c_str(), true},
        CacheCase{"CompleteOfAnotherClipNeverCache", CacheAtStart::kComplete, CacheOwner::kOtherClip, {"-nevercache"},
                  false, CacheAfter::kUnchanged, kOtherFrame0, true},
        // More records than frames, or a size that is no whole number of records: the
        // file belongs to another clip and is neither read nor kept.
        CacheCase{"LongerThanTheClip", CacheAtStart::kLonger, CacheOwner::kOtherClip, {}, false, CacheAfter::kFresh,
                  kMoreRecordsMadeAnew.c_str()},
        CacheCase{"LongerThanTheClipNeverCache", CacheAtStart::kLonger, CacheOwner::kOtherClip, {"-nevercache"}, false,
                  CacheAfter::kUnchanged, kMoreRecords},
        CacheCase{"PartOfARecord", CacheAtStart::kPartRecord, CacheOwner::kOtherClip, {}, false, CacheAfter::kFresh,
                  kNoWholeRecordsMadeAnew.c_str()},
        CacheCase{"PartOfARecordNeverCache", CacheAtStart::kPartRecord, CacheOwner::kOtherClip, {"-nevercache"},
                  false, CacheAfter::kUnchanged, kNoWholeRecords},
        // Fewer records than frames: read as far as they go, then completed.
        CacheCase{"OneRecordShort", CacheAtStart::kOneShort, CacheOwner::kThisClip, {}, true, CacheAfter::kCompleted,
                  ""},
        CacheCase{"OneRecordShortNeverCache", CacheAtStart::kOneShort, CacheOwner::kThisClip, {"-nevercache"}, true,
                  CacheAfter::kUnchanged, ""},
        CacheCase{"OneRecordShortForceRegen", CacheAtStart::kOneShort, CacheOwner::kThisClip, {"-forceregen"}, false,
                  CacheAfter::kFresh, ""},
        CacheCase{"OneRecordShortOfAnotherClip", CacheAtStart::kOneShort, CacheOwner::kOtherClip, {}, false,
                  CacheAfter::kFresh, kOtherFrame0MadeAnew.c_str(), true},
        CacheCase{"Empty", CacheAtStart::kEmpty, CacheOwner::kThisClip, {}, true, CacheAfter::kCompleted, ""},
        CacheCase{"EmptyForceRegen", CacheAtStart::kEmpty, CacheOwner::kThisClip, {"-forceregen"}, false,
                  CacheAfter::kFresh, ""}),
    label_of<CacheCase>);

// A second run with other budgets takes every codebook from the cache the first run
// wrote and gives what a fresh run with those budgets gives.
TEST(RunDriver, SecondRunWithOtherBudgetsReusesTheCache) {
    TempDir dir;
    AviLayout layout;
    layout.width = 64;
    layout.height = 48;
    layout.frames = 8;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    ASSERT_EQ(run_cinequant(dir.dir(), {"clip.avi"}).status, 0);
    const Bytes first_roq = read_file(dir.path("clip.RoQ"));
    const Bytes cache = read_file(dir.path("clip.cbc"));
    // Eight records for eight frames: the cache is complete, so the second run has no need to
    // train or to add to it.
    ASSERT_EQ(cache.size(), 8u * 2560);

    // Both ratios and the key-frame interval change. None of them may influence the codebooks, or
    // the records of the first run would be wrong for the second.
    const std::vector<std::string> other_budgets = {"-io10k", "250", "-po10k", "60", "-keyrate", "3"};
    std::vector<std::string> args = other_budgets;
    args.push_back("clip.avi");
    const RunResult second = run_cinequant(dir.dir(), args);
    ASSERT_EQ(second.status, 0);
    const Bytes second_roq = read_file(dir.path("clip.RoQ"));
    EXPECT_EQ(read_file(dir.path("clip.cbc")), cache);

    TempDir fresh_dir;
    ASSERT_TRUE(write_clip(fresh_dir.path("clip.avi"), layout));
    args = other_budgets;
    // Put in front of the same budget options, so that the two runs differ in their use of the
    // cache and in nothing else.
    args.insert(args.begin(), {"-forceregen", "-nevercache"});
    args.push_back("clip.avi");
    ASSERT_EQ(run_cinequant(fresh_dir.dir(), args).status, 0);
    const Bytes fresh_roq = read_file(fresh_dir.path("clip.RoQ"));
    EXPECT_FALSE(file_exists(fresh_dir.path("clip.cbc")));

    // Without this check the comparison at the end would also pass if the program ignored the new
    // options in both runs.
    EXPECT_NE(second_roq, first_roq) << "the other budgets must change the frames";
    const std::vector<FrameChunks> second_frames = frames_of(second_roq);
    const std::vector<FrameChunks> fresh_frames = frames_of(fresh_roq);
    ASSERT_EQ(second_frames.size(), 8u);
    ASSERT_EQ(fresh_frames.size(), 8u);
    // Comparing the codebooks frame by frame first names the frame where a difference begins; the
    // comparison of whole files after it would not.
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(second_frames[i].codebook.argument, fresh_frames[i].codebook.argument) << "frame " << i;
        EXPECT_EQ(second_frames[i].codebook.payload, fresh_frames[i].codebook.payload) << "frame " << i;
    }
    EXPECT_EQ(second_roq, fresh_roq);

    // And the records are this clip's own: the in-process encode generates them.
    const ReferenceResult reference = reference_encode(dir.path("clip.avi"), default_budgets(64, 48));
    ASSERT_TRUE(reference.ok);
    // The records on disk equal those trained in this process, so the cache was filled from this
    // clip and in frame order.
    EXPECT_EQ(join_records(reference.generated, 8), cache);
    EXPECT_EQ(reference.roq, first_roq);
}

// ---- Budgets -------------------------------------------------------------------------------

struct BudgetCase {
    const char* label;
    std::vector<std::string> options;
    // Both budgets are in bytes for a frame of 320 x 240, whatever unit the options of the row
    // use.
    uint32_t key_budget;
    uint32_t motion_budget;
};

class Budgets320x240 : public ::testing::TestWithParam<BudgetCase> {};

// Codes three frames with a key frame every second one, so that both budgets come into play. The
// movie has to equal the reference made with the row's byte figures, and the size of each frame is
// then checked on its own.
TEST_P(Budgets320x240, FramesAreCodedWithTheDerivedBudgets) {
    const BudgetCase& c = GetParam();
    TempDir dir;
    AviLayout layout;
    layout.width = 320;
    layout.height = 240;
    layout.frames = 3;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    std::vector<std::string> args = c.options;
    // The interval goes in front of the row's own options and must match key_interval of the
    // reference below.
    args.insert(args.begin(), {"-keyrate", "2"});
    args.push_back("clip.avi");
    const RunResult run = run_cinequant(dir.dir(), args);
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes roq = read_file(dir.path("clip.RoQ"));

    ReferenceOptions options;
    options.key_budget = c.key_budget;
    options.motion_budget = c.motion_budget;
    options.key_interval = 2;
    const ReferenceResult expected = reference_encode(dir.path("clip.avi"), options);
    ASSERT_TRUE(expected.ok) << expected.error;
    EXPECT_EQ(roq, expected.roq);

    // Frames 0 and 2 are key frames, frame 1 a motion frame; each stays within its
    // budget, or, when even the cheapest codings cannot meet it, a key frame is left
    // with every macroblock at its cheapest coding, one whole-block vector.
    const std::vector<FrameChunks> frames = frames_of(roq);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // A frame's size counts the 8-byte head of each chunk as well as its data. A codebook id
        // of 0 means that the frame has no codebook chunk, which then adds nothing.
        const uint32_t bytes = (frames[i].codebook.id != 0 ? 8 + frames[i].codebook.size : 0) + 8 +
                               frames[i].quad_vq.size;
        const uint32_t budget = i == 1 ? c.motion_budget : c.key_budget;
        if (bytes > budget) {
            // One code for each block of 8 x 8 pixels, 1200 of them in a 320 x 240 frame.
            const TypecodeCounts counts = count_typecodes(frames[i].quad_vq.payload, 320 * 240 / 64);
            // Only a key frame may be over its budget, and only with all 1200 blocks under code 2
            // and none under code 3. A motion frame over its budget fails here whatever its codes
            // are.
            EXPECT_TRUE(i != 1 && counts.count[2] == 320 * 240 / 64 && counts.count[3] == 0)
                << "frame " << i << " is over its budget of " << budget << " with " << bytes << " bytes";
        }
    }
    // The budget binds: another budget gives other bytes.
    if (std::string(c.label) != "Defaults") return;
    // Three quarters of the defaults are 10368 and 3456 bytes. If the movie came out the same with
    // these, the budgets would not be limiting the frames, and the equality above would prove
    // little.
    options.key_budget = c.key_budget * 3 / 4;
    options.motion_budget = c.motion_budget * 3 / 4;
    EXPECT_NE(roq, reference_encode(dir.path("clip.avi"), options).roq);
}

// Bits are divided by 8 and rounded up: 20000 gives 2500 and 16001 gives 2001. Ratios are
// ten-thousandths of 230400 bytes: 300 gives 6912 and 100 gives 2304. Of two -io10k options the
// 400 counts, giving 9216, and -ibits 40000 gives 5000 despite the ratio beside it. A side that is
// not set keeps its default.
INSTANTIATE_TEST_SUITE_P(
    RunDriver, Budgets320x240,
    ::testing::Values(BudgetCase{"Defaults", {}, 13824, 4608},
                      BudgetCase{"KeyBitsGiven", {"-ibits", "20000"}, 2500, 4608},
                      BudgetCase{"MotionBitsGiven", {"-pbits", "16001"}, 13824, 2001},
                      BudgetCase{"Ratios", {"-io10k", "300", "-po10k", "100"}, 6912, 2304},
                      BudgetCase{"RepeatedOptionKeepsTheLast", {"-io10k", "100", "-io10k", "400"}, 9216, 4608},
                      BudgetCase{"BitsWinOverRatio", {"-io10k", "300", "-ibits", "40000"}, 5000, 4608}),
    label_of<BudgetCase>);

// Many expectations in this file take their budgets from ratio_budget. Written-out numbers pin the
// helper itself, so that a mistake in it cannot shift the expected movies unseen.
TEST(RunDriver, BudgetHelperMatchesTheDocumentedFigures) {
    EXPECT_EQ(ratio_budget(600, 320, 240), 13824u);
    EXPECT_EQ(ratio_budget(200, 320, 240), 4608u);
    EXPECT_EQ(ratio_budget(600, 640, 480), 55296u);
}

// 600 x 640 x 480 x 24 exceeds 32 bits; the key frame must get the true budget of
// 55296 bytes, not the 1609 bytes of the wrapped product.
TEST(RunDriver, LargeFrameBudgetDoesNotWrap) {
    TempDir dir;
    AviLayout layout;
    layout.width = 640;
    layout.height = 480;
    // One frame is enough, as the first frame is a key frame and has the larger product.
    layout.frames = 1;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    ASSERT_EQ(run_cinequant(dir.dir(), {"-nevercache", "clip.avi"}).status, 0);
    const Bytes roq = read_file(dir.path("clip.RoQ"));
    ReferenceOptions options;
    // Written as numbers and not taken from ratio_budget, so that the expectation does not depend
    // on arithmetic that might wrap in the same way.
    options.key_budget = 55296;
    options.motion_budget = 18432;
    const ReferenceResult expected = reference_encode(dir.path("clip.avi"), options);
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(roq, expected.roq);
    const std::vector<FrameChunks> frames = frames_of(roq);
    ASSERT_EQ(frames.size(), 1u);
    // The product is 4423680000; less 2^32 it is 128712704, which divided by 80000 and rounded up
    // gives 1609 bytes. A frame larger than that cannot have been held to the wrapped budget.
    EXPECT_GT(frames[0].quad_vq.size + frames[0].codebook.size, 1609u);
}

// ---- Key frames ------------------------------------------------------------------------------

struct KeyCase {
    const char* label;
    // The value as typed on the command line, kept as text so that a row can hold a sign.
    std::string keyrate;
    // The same interval as a number for the reference encode. It is signed, as zero and negative
    // values are allowed and mean that only frame 0 is a key frame.
    int32_t interval;
};

class KeyFrames : public ::testing::TestWithParam<KeyCase> {};

// Checks the cadence twice: the movie must equal the reference coded with the same interval, and
// the block codes of each frame must show whether it is a key frame, as the reference says.
TEST_P(KeyFrames, KeyFramesFallOnTheCadence) {
    const KeyCase& c = GetParam();
    TempDir dir;
    AviLayout layout;
    layout.width = 64;
    layout.height = 48;
    layout.frames = 8;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    const RunResult run = run_cinequant(dir.dir(), {"-keyrate", c.keyrate, "clip.avi"});
    ASSERT_EQ(run.status, 0);
    const Bytes roq = read_file(dir.path("clip.RoQ"));
    ReferenceOptions options = default_budgets(64, 48);
    options.key_interval = c.interval;
    const ReferenceResult expected = reference_encode(dir.path("clip.avi"), options);
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(roq, expected.roq);

    // A key frame codes every macroblock from its own codebooks: no skip, no motion.
    // The motion frames of this clip do use them, so the cadence shows in the file.
    const std::vector<FrameChunks> frames = frames_of(roq);
    ASSERT_EQ(frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // 64 x 48 pixels make 48 blocks of 8 x 8. The count has to succeed before its numbers say
        // anything, hence the check on `ok`.
        const TypecodeCounts counts = count_typecodes(frames[i].quad_vq.payload, 64 * 48 / 64);
        ASSERT_TRUE(counts.ok) << "frame " << i;
        // Codes 0 and 1 are the skip and the motion code, the two that take a block from an
        // earlier picture.
        const bool refers_back = counts.count[0] + counts.count[1] > 0;
        if (expected.key[i]) {
            EXPECT_FALSE(refers_back) << "key frame " << i;
        } else {
            EXPECT_TRUE(refers_back) << "motion frame " << i;
        }
    }
}

// Over the eight frames an interval of 3 makes frames 0, 3 and 6 key frames, 4 makes 0 and 4, and
// 1 makes them all. 0 and -2 leave frame 0 alone.
INSTANTIATE_TEST_SUITE_P(RunDriver, KeyFrames,
                         ::testing::Values(KeyCase{"EveryFrame", "1", 1}, KeyCase{"OnlyTheFirst", "0", 0},
                                           KeyCase{"EveryThird", "3", 3}, KeyCase{"NegativeOnlyTheFirst", "-2", -2},
                                           KeyCase{"ExplicitPlusSign", "+4", 4}),
                         label_of<KeyCase>);

// ---- Progress bar and clips at the edges ---------------------------------------------------

TEST(RunDriver, TenFrameClipFillsTheBar) {
    TempDir dir;
    AviLayout layout;
    // 76 marks do not divide evenly by ten frames: the count after each frame is rounded down, 7
    // after the first and 15 after the second. The tenth must still bring it to exactly 76.
    layout.frames = 10;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, good_run_text("clip.avi", 32, 32));
}

// A frame whose data is cut short stops the run right after the previous frame's
// marks: the marks standing then are those of the frames done. A failed run leaves
// the files of an earlier run as they were (a cache it would have completed too)
// and no temporary file.
class ProgressMarks : public ::testing::TestWithParam<uint32_t> {};

// The parameter is both the number of frames coded before the failure and the index of the frame
// that is cut.
TEST_P(ProgressMarks, MarksAfterFrameDone) {
    const uint32_t done = GetParam();
    TempDir dir;
    AviLayout layout;
    layout.frames = 10;
    layout.stored_size.assign(10, -1);
    // A 32 x 32 picture at 3 bytes a pixel takes 3072 bytes; this frame stores 3071, a single byte
    // too few. The frames before it are intact.
    layout.stored_size[done] = 32 * 32 * 3 - 1;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    // Filler that no run could produce, so that any rewriting of the old movie, even in part,
    // shows in the comparison below.
    const Bytes old_roq(1000, 0x5A);
    // Two whole records for a clip of ten frames: the size alone gives no reason to refuse this
    // file, so the run gets as far as frames it would have to add to it.
    Bytes old_cache(2 * 2560);
    for (size_t i = 0; i < old_cache.size(); ++i) old_cache[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(write_file(dir.path("clip.RoQ"), old_roq));
    ASSERT_TRUE(write_file(dir.path("clip.cbc"), old_cache));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 1);
    // The marks are done * 76 / 10 rounded down: 7 after one frame, 15 after two, 38 after five
    // and 68 after nine. The bar is then ended and an empty line follows before the message.
    const std::string before = opening("clip.avi", 32, 32) + std::string(done * 76 / 10, '*') + "\n\n";
    ASSERT_EQ(run.out.compare(0, before.size(), before), 0) << run.out;
    const std::string message = run.out.substr(before.size());
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // message begins with the text. The code after it is left open.
    EXPECT_EQ(message.rfind("Error: AVIStreamGetFrame failed.  Code ", 0), 0u) << message;
    EXPECT_EQ(message.find(kFinished), std::string::npos);

    // The same three names as before the run: what the failed run had written so far is gone.
    EXPECT_EQ(list_dir(dir.dir()), (std::vector<std::string>{"clip.RoQ", "clip.avi", "clip.cbc"}));
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), old_roq);
    EXPECT_EQ(read_file(dir.path("clip.cbc")), old_cache);
}

// From a failure after the first frame to one at the very last frame, where nearly the whole movie
// had been made and must still be dropped.
INSTANTIATE_TEST_SUITE_P(RunDriver, ProgressMarks, ::testing::Values(1u, 2u, 5u, 9u));

// A clip without pictures is not an error: the run ends with status 0, prints no marks, and writes
// both outputs. The movie is its 24-byte header alone and the cache an empty file.
TEST(RunDriver, ClipOfNoFrames) {
    TempDir dir;
    AviLayout layout;
    layout.width = 48;
    layout.height = 16;
    layout.frames = 0;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, opening("clip.avi", 48, 16) + kVideoDone + kFinished);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), stream_header(48, 16));
    EXPECT_EQ(file_size(dir.path("clip.cbc")), 0);
}

struct SizeCase {
    const char* label;
    uint32_t width;
    uint32_t height;
    // Written as WxH, in the form that -size takes.
    const char* fitting;  // the -size the message offers
};

class RefusedSizes : public ::testing::TestWithParam<SizeCase> {};

// The size is refused after the clip was opened and its size printed, but before an output is
// created, so the directory still holds the clip alone.
TEST_P(RefusedSizes, EndAfterInitializingEncoder) {
    const SizeCase& c = GetParam();
    TempDir dir;
    AviLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.frames = 2;
    ASSERT_TRUE(write_clip(dir.path("clip.avi"), layout));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 1);
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    // The whole output is compared, so nothing may follow the message, neither a bar nor the
    // closing lines of a good run.
    EXPECT_EQ(run.out, kBanner + "Encoding AVI file: clip.avi\nVideo size: " + size +
                           "\nInitializing encoder\nPictures of " + size +
                           " cannot be encoded: width and height must be multiples of 16, from 16 to 65535; try -size " +
                           c.fitting + "\n");
    EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{"clip.avi"});
}

// The size offered is the clip's own with each side cut down to a multiple of 16: 40 becomes 32,
// 20 becomes 16 and 33 becomes 32. A side that already fits is left as it is.
INSTANTIATE_TEST_SUITE_P(RunDriver, RefusedSizes,
                         ::testing::Values(SizeCase{"WidthNotMultipleOf16", 40, 32, "32x32"},
                                           SizeCase{"HeightNotMultipleOf16", 32, 20, "32x16"},
                                           SizeCase{"OddWidth", 33, 16, "32x16"}),
                         label_of<SizeCase>);

}  // namespace

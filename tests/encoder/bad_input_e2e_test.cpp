// cinequant on damaged clips and on a full disk: one clear message, status 1, no
// crash and nothing read past the data (the suite also runs under the sanitizers,
// whose reports would show on standard error).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

template <class Case>
std::string label_of(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.label;
}

void set32(Bytes* b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t find_fcc(const Bytes& b, const char* fcc, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, fcc, 4) == 0) return i;
    }
    return std::string::npos;
}

// Files of an earlier run, which a failed run must leave as they were.
const Bytes kOldRoq(700, 0x5A);
const Bytes kOldCache(2 * 2560, 0xC3);

bool place_old_outputs(const TempDir& dir) {
    return write_file(dir.path("clip.RoQ"), kOldRoq) && write_file(dir.path("clip.cbc"), kOldCache);
}

// The earlier files are untouched and the run left nothing else (no temporary file).
void expect_old_outputs_only(const TempDir& dir, std::vector<std::string> others) {
    others.push_back("clip.RoQ");
    others.push_back("clip.cbc");
    std::sort(others.begin(), others.end());
    EXPECT_EQ(list_dir(dir.dir()), others);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), kOldRoq);
    EXPECT_EQ(read_file(dir.path("clip.cbc")), kOldCache);
}

AviLayout base_layout() {
    AviLayout layout;
    layout.width = 32;
    layout.height = 32;
    layout.frames = 6;
    return layout;
}

// ---- Clips that cannot be opened -----------------------------------------------------

struct OpenCase {
    const char* label;
    std::function<bool(const std::string& path)> make;  // writes the input; false on setup failure
};

class UnopenableInput : public ::testing::TestWithParam<OpenCase> {};

TEST_P(UnopenableInput, FailsAtFileOpen) {
    TempDir dir;
    ASSERT_TRUE(GetParam().make(dir.path("clip.avi")));
    const bool clip_written = file_exists(dir.path("clip.avi"));
    ASSERT_TRUE(place_old_outputs(dir));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string start = kBanner + "Encoding AVI file: clip.avi\n";
    ASSERT_EQ(run.out.compare(0, start.size(), start), 0) << run.out;
    const std::string rest = run.out.substr(start.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("Error: AVIFileOpen failed\\.  Code [1-9a-f][0-9a-f]*\n"))) << rest;
    // The outputs of an earlier run stay as they were.
    expect_old_outputs_only(dir, clip_written ? std::vector<std::string>{"clip.avi"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, UnopenableInput,
    ::testing::Values(
        OpenCase{"Missing", [](const std::string&) { return true; }},
        OpenCase{"Empty", [](const std::string& p) { return write_file(p, {}); }},
        OpenCase{"NotAnAvi",
                 [](const std::string& p) {
                     const std::string text = "This is a text file, not a clip.\n";
                     return write_file(p, Bytes(text.begin(), text.end()));
                 }},
        OpenCase{"WaveFileNotAvi",
                 [](const std::string& p) {
                     Bytes b = make_avi(base_layout());
                     std::memcpy(b.data() + 8, "WAVE", 4);
                     return write_file(p, b);
                 }},
        OpenCase{"CutInsideTheHeaders",
                 [](const std::string& p) {
                     Bytes b = make_avi(base_layout());
                     b.resize(100);
                     return write_file(p, b);
                 }},
        OpenCase{"CutRightAfterTheHeaders",
                 [](const std::string& p) {
                     Bytes b = make_avi(base_layout());
                     b.resize(find_fcc(b, "movi") - 8);
                     return write_file(p, b);
                 }},
        OpenCase{"HeaderListSizeBeyondTheFile",
                 [](const std::string& p) {
                     Bytes b = make_avi(base_layout());
                     set32(&b, 16, 0x7FFFFFF0u);  // size of LIST hdrl
                     return write_file(p, b);
                 }},
        OpenCase{"AbsurdDimensions", [](const std::string& p) {
                     Bytes b = make_avi(base_layout());
                     const size_t avih = find_fcc(b, "avih");
                     set32(&b, avih + 8 + 32, 0x7FFFFFFFu);
                     set32(&b, avih + 8 + 36, 0x7FFFFFFFu);
                     const size_t strf = find_fcc(b, "strf");
                     set32(&b, strf + 8 + 4, 0x7FFFFFFFu);
                     set32(&b, strf + 8 + 8, 0x7FFFFFFFu);
                     return write_file(p, b);
                 }}),
    label_of<OpenCase>);

// ---- Clips that fail while frames are read -------------------------------------------

struct FrameFailCase {
    const char* label;
    std::function<Bytes()> make;
    uint32_t frames_done;  // frames encoded before the failure
};

class FrameReadFailure : public ::testing::TestWithParam<FrameFailCase> {};

TEST_P(FrameReadFailure, StopsAfterTheFramesDone) {
    const FrameFailCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), c.make()));
    ASSERT_TRUE(place_old_outputs(dir));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string before = console_opening("clip.avi", 32, 32) + std::string(c.frames_done * 76 / 6, '*') + "\n\n";
    ASSERT_EQ(run.out.compare(0, before.size(), before), 0) << run.out;
    const std::string rest = run.out.substr(before.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("Error: AVIStreamGetFrame failed\\.  Code [1-9a-f][0-9a-f]*\n")))
        << rest;

    // The frames done went to temporary files only: the earlier files stay as they were.
    expect_old_outputs_only(dir, {"clip.avi"});
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, FrameReadFailure,
    ::testing::Values(
        FrameFailCase{"CutInsideMovi",
                      [] {
                          AviLayout layout = base_layout();
                          layout.write_idx1 = false;
                          Bytes b = make_avi(layout);
                          // Keep frames 0..3 whole and half of frame 4.
                          size_t pos = find_fcc(b, "movi") + 4;
                          for (int f = 0; f < 4; ++f) pos += 8 + 32 * 32 * 3;
                          b.resize(pos + 8 + 32 * 32 * 3 / 2);
                          return b;
                      },
                      4},
        FrameFailCase{"CutInsideMoviWithIndex",
                      [] {
                          Bytes b = make_avi(base_layout());
                          size_t pos = find_fcc(b, "movi") + 4;
                          for (int f = 0; f < 2; ++f) pos += 8 + 32 * 32 * 3;
                          b.resize(pos + 100);
                          return b;
                      },
                      2},
        FrameFailCase{"FirstFrameOfZeroSize",
                      [] {
                          AviLayout layout = base_layout();
                          layout.stored_size = {0};
                          return make_avi(layout);
                      },
                      0},
        FrameFailCase{"FrameShorterThanItsPicture",
                      [] {
                          AviLayout layout = base_layout();
                          layout.stored_size = {-1, -1, -1, 32 * 32 * 3 - 4};
                          return make_avi(layout);
                      },
                      3}),
    label_of<FrameFailCase>);

// ---- Damage the reader works around ----------------------------------------------------

struct RecoverCase {
    const char* label;
    AviLayout layout;
};

AviLayout with_index_past_end() {
    AviLayout layout = base_layout();
    layout.idx1_first_video_past_end = true;
    return layout;
}
AviLayout with_empty_middle_frame() {
    AviLayout layout = base_layout();
    layout.stored_size = {-1, -1, 0};
    return layout;
}
AviLayout without_index() {
    AviLayout layout = base_layout();
    layout.write_idx1 = false;
    return layout;
}

class RecoveredInput : public ::testing::TestWithParam<RecoverCase> {};

// An index entry pointing past the end is ignored in favour of the frames found in
// 'movi'; a frame of zero size repeats the picture before it.
TEST_P(RecoveredInput, EncodesEveryFrame) {
    const RecoverCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(c.layout)));
    const RunResult run = run_cinequant(dir.dir(), {"clip.avi"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, console_opening("clip.avi", 32, 32) + std::string(76, '*') + kVideoDone + kFinished);

    std::vector<Bytes> frames;
    ASSERT_TRUE(reader_frames(dir.path("clip.avi"), &frames));
    ASSERT_EQ(frames.size(), 6u);
    for (uint32_t f = 0; f < 6; ++f) {
        const uint32_t shown = f < c.layout.stored_size.size() && c.layout.stored_size[f] == 0 ? f - 1 : f;
        Bytes expected(32 * 32 * 3);
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                for (int k = 0; k < 3; ++k) expected[(y * 32 + x) * 3 + static_cast<uint32_t>(k)] = pattern_byte(x, y, shown, 2 - k);
            }
        }
        EXPECT_TRUE(frames[f] == expected) << "frame " << f;
    }
    ReferenceOptions options;
    options.key_budget = ratio_budget(600, 32, 32);
    options.motion_budget = ratio_budget(200, 32, 32);
    const ReferenceResult expected = reference_encode(dir.path("clip.avi"), options);
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(read_file(dir.path("clip.RoQ")), expected.roq);
}

INSTANTIATE_TEST_SUITE_P(BadInput, RecoveredInput,
                         ::testing::Values(RecoverCase{"IndexPointsPastTheEnd", with_index_past_end()},
                                           RecoverCase{"ZeroSizeFrameInTheMiddle", with_empty_middle_frame()},
                                           RecoverCase{"NoIndex", without_index()}),
                         label_of<RecoverCase>);

// ---- A full disk ----------------------------------------------------------------------------

// A small tmpfs in which the clip stands as a symbolic link, so that only the outputs
// take its room.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        mount_point_ = outside_.path("disk");
        ASSERT_EQ(::mkdir(mount_point_.c_str(), 0755), 0);
        if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=8k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount(mount_point_.c_str());
    }
    std::string place_clip(const Bytes& clip) {
        const std::string target = outside_.path("clip.avi");
        write_file(target, clip);
        const std::string link = mount_point_ + "/clip.avi";
        if (::symlink(target.c_str(), link.c_str()) != 0) return "";
        return link;
    }

    TempDir outside_;
    std::string mount_point_;
    bool mounted_ = false;
};

struct DiskCase {
    std::vector<std::string> options;
    std::vector<std::string> files_named;  // the message names one of these
};

TEST_F(FullDisk, WritesThatDoNotFitEndTheRun) {
    const DiskCase cases[] = {
        {{}, {"clip.RoQ", "clip.cbc"}},
        {{"-nevercache", "-keyrate", "1"}, {"clip.RoQ"}},
    };
    AviLayout layout;
    layout.width = 64;
    layout.height = 64;
    layout.frames = 12;
    ASSERT_FALSE(place_clip(make_avi(layout)).empty());
    for (const DiskCase& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("clip.avi");
        const RunResult run = run_cinequant(mount_point_, args);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find(kFinished), std::string::npos);
        bool named = false;
        for (const std::string& name : c.files_named) {
            named = named || run.out.find("Could not write " + name + ": " + std::strerror(ENOSPC) + "\n") !=
                                 std::string::npos;
        }
        EXPECT_TRUE(named) << run.out;
        // The partial files were temporary and are gone: the disk holds the clip alone.
        EXPECT_EQ(list_dir(mount_point_), std::vector<std::string>{"clip.avi"});
    }
}

TEST_F(FullDisk, SoundThatDoesNotFitEndsTheRun) {
    AviLayout layout;
    layout.width = 16;
    layout.height = 16;
    layout.frames = 2;
    layout.sound = true;
    layout.sound_frames = 22050;  // 88200 bytes of 16-bit stereo sound
    ASSERT_FALSE(place_clip(make_avi(layout)).empty());
    const RunResult run = run_cinequant(mount_point_, {"-nevercache", "-nomux", "clip.avi"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "");
    const std::string expected_tail = kVideoDone + "22050 audio samples\nCould not write WAV file clip.wav: " +
                                      std::strerror(ENOSPC) + "\n";
    ASSERT_GE(run.out.size(), expected_tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - expected_tail.size()), expected_tail) << run.out;
    // With -nomux the video was complete and in place before the sound stage; the WAV
    // file that did not fit is gone with its temporary name.
    EXPECT_GT(file_size(mount_point_ + "/clip.RoQ"), 24);
    EXPECT_EQ(list_dir(mount_point_), (std::vector<std::string>{"clip.RoQ", "clip.avi"}));
}

}  // namespace

namespace {

// ---- Outputs that cannot be created ------------------------------------------------------

// A folder standing at an output's final name is refused before anything is read or
// coded: the message names the output and the option that names it, and no file is made.
struct CreateCase {
    const char* label;
    const char* directory;  // a folder standing where an output is to be moved
    std::vector<std::string> options;
    std::string message;    // all the run prints after its banner
    std::vector<std::string> left;  // what the folder holds after the run
};

class OutputNotCreated : public ::testing::TestWithParam<CreateCase> {};

TEST_P(OutputNotCreated, MessageAndStatusOne) {
    const CreateCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(base_layout())));
    ASSERT_EQ(::mkdir(dir.path(c.directory).c_str(), 0755), 0);
    std::vector<std::string> args = c.options;
    args.push_back("clip.avi");
    const RunResult run = run_cinequant(dir.dir(), args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "cinequant - Simple RoQ video converter\n" + c.message) << run.out;
    EXPECT_EQ(list_dir(dir.dir()), c.left);
    // The folder is still an empty folder.
    EXPECT_EQ(list_dir(dir.path(c.directory)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, OutputNotCreated,
    ::testing::Values(CreateCase{"RoqFile", "clip.RoQ", {}, "The movie clip.RoQ is a folder: give a file name with -o PATH\n",
                                 {"clip.RoQ", "clip.avi"}},
                      CreateCase{"CacheFile", "clip.cbc", {"-forceregen"},
                                 "The codebook cache clip.cbc is a folder: give a file name with -cache PATH\n",
                                 {"clip.avi", "clip.cbc"}},
                      CreateCase{"WavFileWithNomux", "clip.wav", {"-nomux"},
                                 "The WAV file clip.wav is a folder: give a file name with -o PATH\n",
                                 {"clip.avi", "clip.wav"}}),
    label_of<CreateCase>);

}  // namespace

// The soundweave program: banner, usage, argument handling and exit status.
#include <gtest/gtest.h>

#include <string>

#include "tests/sound/sound_test_support.h"
#include "tests/support/console_text.h"

namespace {

using sndtest::Bytes;

const std::string& kHead = testsupport::kSoundweaveHead;

struct CliCase {
    const char* name;
    const char* args;        // %W sound file, %V video, %O output, %D the directory
    int status;
    const char* after_head;  // printed after the three lines; %D replaced as above
    uint16_t sound_id;       // expected sound chunk id in the output, 0: no output file
};

class Soundweave : public ::testing::TestWithParam<CliCase> {};

std::string fill(std::string s, const sndtest::TempDir& dir) {
    const std::pair<const char*, std::string> keys[] = {
        {"%W", dir.path("in.wav")}, {"%M", dir.path("mono.wav")}, {"%V", dir.path("v.RoQ")},
        {"%O", dir.path("out.RoQ")}, {"%D", dir.path("")}};
    for (const auto& [key, value] : keys) {
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
            s.replace(at, 2, value);
    }
    return s;
}

TEST_P(Soundweave, OutputAndStatus) {
    const CliCase c = GetParam();
    sndtest::TempDir dir;
    ASSERT_TRUE(sndtest::write_wav(dir.path("in.wav"), 22050, 2, 22050,
                                   [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
    ASSERT_TRUE(sndtest::write_wav(dir.path("mono.wav"), 22050, 1, 22050,
                                   [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
    ASSERT_TRUE(sndtest::write_file(dir.path("v.RoQ"), sndtest::make_video(5)));
    std::string out;
    // Run from the temp directory so that a relative "-adpcm" names nothing there.
    const int status =
        testsupport::run_shell("cd '" + dir.path("") + "' && '" SOUNDWEAVE_PATH "' " + fill(c.args, dir), &out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, kHead + fill(c.after_head, dir));
    const std::string output = dir.path("out.RoQ");
    if (c.sound_id == 0) {
        EXPECT_FALSE(sndtest::file_exists(output));
        return;
    }
    bool complete = false;
    const auto chunks = sndtest::walk_chunks(sndtest::read_file(output), &complete);
    ASSERT_TRUE(complete);
    ASSERT_GT(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].id, c.sound_id);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Soundweave,
    ::testing::Values(
        CliCase{"no_arguments", "", 1, "", 0}, CliCase{"two_arguments", "%W %V", 1, "", 0},
        CliCase{"five_arguments", "-adpcm %W %V %O extra", 1, "", 0},
        CliCase{"adpcm_last", "%W %V %O -adpcm", 1, "", 0},
        CliCase{"adpcm_in_capitals", "-ADPCM %W %V %O", 1, "", 0},
        // stereo DPCM: 8 + 11760, then 8 + 1470 for each of the 5 frames
        CliCase{"dpcm_run", "%W %V %O", 0, "Multiplexing... Done\n19158 bytes of compressed audio added\n", kChunkSoundStereo},
        CliCase{"mono_dpcm_is_stereo", "%M %V %O", 0,
                "Multiplexing... Done\n19158 bytes of compressed audio added\n", kChunkSoundStereo},
                // stereo ADPCM: 8 + 5882, then 8 + 737 per frame
        CliCase{"adpcm_stereo", "-adpcm %W %V %O", 0,
                "Multiplexing... Done\n9615 bytes of compressed audio added\n", kChunkAdpcmStereo},
        // mono ADPCM: 8 + 2941, then 8 + 369 per frame (735 is odd)
        CliCase{"adpcm_mono", "-adpcm %M %V %O", 0, "Multiplexing... Done\n4834 bytes of compressed audio added\n",
                kChunkAdpcmMono},
        // three arguments beginning with -adpcm: a DPCM run whose sound file is "-adpcm"
        CliCase{"adpcm_as_sound_path", "-adpcm %V %O", 1, "Could not open sound file -adpcm\n", 0},
        CliCase{"missing_video", "%W %Dnone.RoQ %O", 1, "Could not open video file\n", 0},
        CliCase{"output_not_creatable", "%W %V %Dno/dir/out.RoQ", 1, "Could not open output file\n", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

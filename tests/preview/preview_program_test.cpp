// cinequant-preview runs that end before a window is needed, or because none can
// be opened: command line, messages that differ from the console build, exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/preview/preview_test_support.h"
#include "tests/support/console_text.h"

namespace {

using namespace preview_test;

using testsupport::kBanner;
const std::string& kThresholdLine = testsupport::kThresholdUsageLine;
const std::string& kNomuxLine = testsupport::kNomuxUsageLine;

// The console build's usage text, as cinequant prints it, with the preview's one
// extra line after the "-nomux" line.
std::string usage_with_threshold(const std::string& dir) {
    const ProgramRun console = run_program({program_path("encoder/cinequant")}, dir);
    std::string text = console.out;
    const size_t nomux = text.find(kNomuxLine);
    if (console.status != 1 || nomux == std::string::npos) return "cinequant printed no usage text: " + text;
    return text.insert(nomux + kNomuxLine.size(), kThresholdLine);
}

class PreviewProgram : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(make_temp_dir());
        make_clip(*dir_ + "/clip.avi", 64, 48, 3, 0.2);
        make_clip(*dir_ + "/odd.avi", 100, 64, 2, 0);
        FILE* junk = std::fopen((*dir_ + "/junk.avi").c_str(), "wb");
        if (junk != nullptr) {
            std::fputs("this is not a clip\n", junk);
            std::fclose(junk);
        }
    }
    static void TearDownTestSuite() {
        remove_tree(*dir_);
        delete dir_;
    }
    static std::string* dir_;
};
std::string* PreviewProgram::dir_ = nullptr;

TEST_F(PreviewProgram, CommandLineErrorsPrintTheUsageWithTheThresholdLine) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-threshold"},
        {"clip.avi", "-threshold"},  // options after the clip are read too
        {"-nomux", "-threshold"},
        {"-threshold", "200"},       // options only, no input name
        {"-thresh", "5", "clip.avi"},
        {"-x", "clip.avi"},
    };
    const std::string usage = usage_with_threshold(*dir_);
    for (const auto& args : cases) {
        std::vector<std::string> argv = {program_path("preview/cinequant-preview")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        const ProgramRun run = run_program(argv, *dir_, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(run.status, 1) << joined;
        EXPECT_EQ(run.out, usage) << joined;
    }
}

TEST_F(PreviewProgram, AviFailuresPrintTheCodeAndItsNumberInTheErrorRange) {
    const struct {
        const char* input;
        const char* line;
    } cases[] = {
        {"missing.avi", "Error: AVIFileOpen failed.  Code 8004406f   AVI err 111\n"},
        {"junk.avi", "Error: AVIFileOpen failed.  Code 80044066   AVI err 102\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = run_program(
            {program_path("preview/cinequant-preview"), "-threshold", "200", c.input}, *dir_, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(run.status, 1) << c.input;
        EXPECT_EQ(run.out, std::string(kBanner) + "Encoding AVI file: " + c.input + "\n" + c.line) << c.input;
    }
}

TEST_F(PreviewProgram, RefusedPictureSizeStillPrintsTheCancelHintAndNoEncoderLine) {
    const ProgramRun run = run_program({program_path("preview/cinequant-preview"), "odd.avi"}, *dir_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string(kBanner) +
                           "Encoding AVI file: odd.avi\n"
                           "Video size: 100 x 64\n"
                           "Press Shift-Q to cancel encode!\n"
                           "Pictures of 100 x 64 cannot be encoded: width and height must be multiples of 16, from 16 "
                           "to 65535; try -size 96x64\n");
    EXPECT_FALSE(file_exists(*dir_ + "/odd.RoQ"));
    EXPECT_FALSE(file_exists(*dir_ + "/odd.cbc"));
}

// Without an X display there is no window: the run ends with status -1 (255) right
// after the stream header, printing nothing of its own. SDL's fall-back drivers
// (text terminal, framebuffer) must not step in, whatever the terminal or the
// driver asked for in the environment.
TEST_F(PreviewProgram, WithoutADisplayEndsWithStatus255AndPrintsNothingOfItsOwn) {
    const struct {
        const char* name;
        EnvChanges env;
    } cases[] = {
        {"no display, terminal known", {{"DISPLAY", std::nullopt}, {"TERM", "xterm"}, {"SDL_VIDEODRIVER", std::nullopt}}},
        {"no display, no terminal", {{"DISPLAY", std::nullopt}, {"TERM", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}}},
        {"terminal driver asked for", {{"DISPLAY", std::nullopt}, {"TERM", "xterm"}, {"SDL_VIDEODRIVER", "caca"}}},
        {"unreachable display", {{"DISPLAY", ":4999"}, {"TERM", "xterm"}}},
    };
    for (const auto& c : cases) {
        std::remove((*dir_ + "/clip.RoQ").c_str());
        std::remove((*dir_ + "/clip.cbc").c_str());
        const ProgramRun run = run_program({program_path("preview/cinequant-preview"), "clip.avi"}, *dir_, c.env);
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_EQ(run.out, std::string(kBanner) +
                               "Encoding AVI file: clip.avi\n"
                               "Video size: 64 x 48\n"
                               "Press Shift-Q to cancel encode!\n"
                               "Starting video\n")
            << c.name;
        // The stream header was written to a temporary file before the window was
        // asked for; the failed run leaves none of its files.
        EXPECT_FALSE(file_exists(*dir_ + "/clip.RoQ")) << c.name;
        EXPECT_FALSE(file_exists(*dir_ + "/clip.cbc")) << c.name;
        EXPECT_FALSE(file_exists(*dir_ + "/clip.wav")) << c.name;
    }
}

}  // namespace

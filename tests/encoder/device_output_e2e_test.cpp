// The movie written to standard output ("-o -", /dev/stdout, piped or redirected) or
// to a device (/dev/null): standard output holds the movie and nothing else, every
// message goes to standard error, and no file is named after the device: the cache
// is kept only where "-cache PATH" says, the WAV file of the sound stage is a
// temporary file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

struct DeviceCase {
    const char* label;
    std::string args;                  // before the clip's name
    std::string redirect;              // how standard output is taken
    bool movie_on_stdout;              // standard output holds the movie (else the messages)
    std::vector<std::string> files;    // the folder's files after the run
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

class MovieToDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(MovieToDevice, StandardOutputHoldsOnlyTheMovieAndNoFileIsDerived) {
    const DeviceCase& c = GetParam();
    AviLayout layout;
    layout.frames = 4;
    layout.sound = true;
    layout.channels = 1;
    TempDir reference;
    ASSERT_TRUE(write_file(reference.path("clip.avi"), make_avi(layout)));
    ASSERT_EQ(run_cinequant(reference.dir(), {"clip.avi"}).status, 0);

    TempDir dir;
    TempDir out;  // standard output and error, outside the folder checked
    ASSERT_TRUE(write_file(dir.path("clip.avi"), make_avi(layout)));
    const std::string command = "cd '" + dir.dir() + "' && '" + testsupport::cinequant_path() + "' " + c.args +
                                " clip.avi < /dev/null 2> '" + out.path("err") + "' " + c.redirect + " '" +
                                out.path("out") + "'";
    ASSERT_EQ(testsupport::run_shell(command), 0) << testsupport::read_text(out.path("err"));

    const std::string printed = testsupport::read_text(out.path("out"));
    const std::string err = testsupport::read_text(out.path("err"));
    const std::string& messages = c.movie_on_stdout ? err : printed;
    if (c.movie_on_stdout) {
        EXPECT_EQ(read_file(out.path("out")), read_file(reference.path("clip.RoQ")));
    } else {
        EXPECT_EQ(err, "");
    }
    EXPECT_EQ(messages.rfind("cinequant - Simple RoQ video converter\n", 0), 0u) << messages;
    EXPECT_NE(messages.find(testsupport::kFinishedLine), std::string::npos) << messages;
    EXPECT_EQ(list_dir(dir.dir()), c.files);
    if (file_exists(dir.path("given.cbc"))) {
        EXPECT_EQ(read_file(dir.path("given.cbc")), read_file(reference.path("clip.cbc")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cinequant, MovieToDevice,
    ::testing::Values(
        DeviceCase{"DashRedirectedToAFile", "-o -", ">", true, {"clip.avi"}},
        DeviceCase{"DashIntoAPipe", "-o -", "| cat >", true, {"clip.avi"}},
        DeviceCase{"DevStdoutRedirectedToAFile", "-o /dev/stdout", ">", true, {"clip.avi"}},
        DeviceCase{"DevStdoutIntoAPipe", "-o /dev/stdout", "| cat >", true, {"clip.avi"}},
        DeviceCase{"CacheWhereItIsAsked", "-o - -cache given.cbc", ">", true, {"clip.avi", "given.cbc"}},
        DeviceCase{"DevNull", "-o /dev/null", ">", false, {"clip.avi"}}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

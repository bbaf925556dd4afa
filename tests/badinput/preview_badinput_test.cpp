// cinequant-preview on bad input, with no display: input that is refused before the
// window would open gets the same message as cinequant and status 1; input that
// gets as far as the window ends with status 255 there, having printed nothing
// after "Starting video". A failed run leaves no file of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/badinput/badinput_support.h"

using namespace badinput;

namespace {

struct PreviewCase {
    const char* label;
    // Changes the bytes of a valid 16x16 two-frame clip; null writes no clip.
    std::function<void(Bytes*)> mutate;
    std::vector<std::string> args;
    int status;
    std::string last;  // the start of the last line of standard output
    std::string err = "";  // standard error: what was wrong with the command line
};

void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.label; }

// Offset of the first 'strf' chunk's data: the video stream's BITMAPINFOHEADER.
size_t video_format(const Bytes& b) {
    for (const RiffChunk& k : riff_chunks(b)) {
        if (k.fcc == fcc("strf")) return k.pos + 8;
    }
    return 0;
}
size_t movi_data(const Bytes& b) {
    for (const RiffChunk& k : riff_chunks(b)) {
        if (k.fcc == fcc("LIST") && k.list_type == fcc("movi")) return k.pos + 12;
    }
    return 0;
}

std::vector<PreviewCase> preview_cases() {
    return {
        {"NoArguments", nullptr, {}, 1, "  original size as uncompressed RGB data"},
        {"UnknownOption", nullptr, {"-x", "clip.avi"}, 1, "  original size as uncompressed RGB data",
         "cinequant-preview: unknown option -x\n"},
        {"UnwritableFolder", nullptr, {"/proc/clip.avi"}, 1, "Could not open RoQ file"},
        {"NotAnAvi", [](Bytes* b) { set32(b, 8, fcc("WAVE")); }, {"clip.avi"}, 1,
         "Error: AVIFileOpen failed.  Code 80044066"},
        {"EmptyFile", [](Bytes* b) { b->clear(); }, {"clip.avi"}, 1, "Error: AVIFileOpen failed.  Code 80044066"},
        {"PictureSizeOverflows32Bits",
         [](Bytes* b) {
             set32(b, video_format(*b) + 4, 65536);
             set32(b, video_format(*b) + 8, 65536);
         },
         {"clip.avi"}, 1, "Error: AVIFileOpen failed.  Code 80044066"},
        // Refused by the encoder set-up, with the size and the rule.
        {"WidthZero", [](Bytes* b) { set32(b, video_format(*b) + 4, 0); }, {"clip.avi"}, 1,
         "Pictures of 0 x 16 cannot be encoded: width and height must be multiples of 16, from 16 to 65535; try -size "
         "16x16"},
        {"HeightAbove65535", [](Bytes* b) { set32(b, video_format(*b) + 8, 65552); }, {"clip.avi"}, 1,
         "Pictures of 16 x 65552 cannot be encoded: width and height must be multiples of 16, from 16 to 65535; try "
         "-size 16x65520"},
        {"NoVideoStream",
         [](Bytes* b) {
             for (const RiffChunk& k : riff_chunks(*b)) {
                 if (k.fcc == fcc("strh")) {
                     set32(b, k.pos + 8, fcc("auds"));
                     break;
                 }
             }
         },
         {"clip.avi"}, 1, "Error: AVIStreamOpenFromFile failed.  Code 80044065"},
        // Frames are read only once the window is open.
        {"FramesMissingReachWindow", [](Bytes* b) { b->resize(movi_data(*b)); }, {"clip.avi"}, 255,
         "Starting video"},
        {"ValidClipReachesWindow", [](Bytes*) {}, {"clip.avi"}, 255, "Starting video"},
    };
}

class PreviewTable : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTable, EndsWithDefinedMessageAndStatus) {
    Scratch s;
    if (GetParam().mutate) {
        ASSERT_TRUE(make_clip(s.path("clip.avi"), {"--width", "16", "--height", "16", "--frames", "2", "--no-sound"}));
        Bytes bytes = read_file(s.path("clip.avi"));
        ASSERT_GT(video_format(bytes), 0u);
        ASSERT_GT(movi_data(bytes), 0u);
        GetParam().mutate(&bytes);
        write_file(s.path("clip.avi"), bytes);
    }
    const ProgramRun run = run_program(preview_path(), GetParam().args, s.dir());
    EXPECT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.status, GetParam().status) << run.out;
    EXPECT_EQ(last_line(run.out).rfind(GetParam().last, 0), 0u) << run.out;
    // Every run here fails: none leaves a file of its own.
    EXPECT_EQ(list_dir(s.dir()), GetParam().mutate ? std::vector<std::string>{"clip.avi"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, PreviewTable, ::testing::ValuesIn(preview_cases()),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

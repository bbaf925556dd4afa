// roqinfo on inputs that are not whole movies, and on outputs it cannot write:
// a defined last line and status, never a crash or a sanitizer report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "tests/badinput/badinput_support.h"

namespace {

using namespace badinput;

// A 16x16 two-frame movie with sound, written by cinequant.
const Bytes& movie() {
    // Built on the first call and shared by the whole table, so the offsets from nth_chunk match
    // the bytes that the cases damage. A failed step leaves it empty.
    static const Bytes bytes = [] {
        Scratch s;
        // Sound is left on because the case that damages the chunk at offset 8 expects a DPCM
        // stereo chunk there, right after the 8-byte signature.
        if (!make_clip(s.path("clip.avi"), {"--width", "16", "--height", "16", "--frames", "2"})) return Bytes();
        const ProgramRun run = run_program(cinequant_path(), {"clip.avi"}, s.dir());
        if (!run.exited || run.status != 0) return Bytes();
        return read_file(s.path("clip.RoQ"));
    }();
    return bytes;
}

// The size field follows the 16-bit id, hence the 2: a chunk at 8 has its size in bytes 10 to 13.
// The movie is taken by value, so the shared copy stays intact.
Bytes with_size(Bytes b, size_t chunk_at, uint32_t size) {
    set32(&b, chunk_at + 2, size);
    return b;
}

struct RoqinfoCase {
    const char* label;
    // Writes the files into the folder and returns the arguments.
    std::function<std::vector<std::string>(const Scratch&)> prepare;
    int status;
    std::string last;  // the last line of standard output
    // When set: the last line, worked out from the movie's layout (offsets).
    std::function<std::string()> last_of = nullptr;
};

// Counts from 1 and gives 0 when the movie holds fewer than n chunks with this id.
size_t nth_chunk(uint16_t id, int n) {
    bool complete = false;
    int seen = 0;
    for (const Chunk& c : walk_chunks(movie(), &complete)) {
        if (c.id == id && ++seen == n) return c.offset;
    }
    return 0;
}

// Options go before the file name: {"-dump", "/proc/roqinfo"} becomes -dump /proc/roqinfo in.RoQ.
std::vector<std::string> movie_as(const Scratch& s, const Bytes& bytes, std::vector<std::string> options = {}) {
    write_file(s.path("in.RoQ"), bytes);
    options.push_back("in.RoQ");
    return options;
}

// The table is built when GoogleTest registers the tests. Work on movie() sits inside lambdas, so
// cinequant runs only once a test needs it.
std::vector<RoqinfoCase> cases() {
    const std::string stopped = "reading stopped at offset ";
    return {
        {"Missing", [](const Scratch&) { return std::vector<std::string>{"absent.RoQ"}; }, 1, "Could not open absent.RoQ"},
        {"Folder",
         [](const Scratch& s) {
             // Linux lets a folder be opened for reading but fails the read, so the expected
             // message is a read error at offset 0.
             mkdir(s.path("folder.RoQ").c_str(), 0755);
             return std::vector<std::string>{"folder.RoQ"};
         },
         1, stopped + "0 (after 0 frames): read error"},
        {"Empty", [](const Scratch& s) { return movie_as(s, {}); }, 0, "sound            none"},
        {"SevenBytes", [](const Scratch& s) { return movie_as(s, Bytes(movie().begin(), movie().begin() + 7)); }, 1,
         stopped + "0 (after 0 frames): chunk header cut short"},
        {"FirstChunkClaims4GiB",
         [](const Scratch& s) { return movie_as(s, with_size(movie(), 8, 0xFFFFFFFFu)); }, 1,
         stopped + "8 (after 0 frames, DPCM stereo chunk): chunk payload runs past the end of the data"},
        {"SecondQuadVqClaims4GiB",
         [](const Scratch& s) { return movie_as(s, with_size(movie(), nth_chunk(kChunkQuadVq, 2), 0xFFFFFFF8u), {"-frames"}); },
         1, "",
         [] {
             // The claimed size 0xFFFFFFF8 plus the 8-byte header is exactly 2^32, which a 32-bit
             // sum would wrap to 0. The first quad-VQ chunk is untouched, so one frame is counted.
             return "reading stopped at offset " + std::to_string(nth_chunk(kChunkQuadVq, 2)) +
                    " (after 1 frames, quad-VQ chunk): chunk payload runs past the end of the data";
         }},
        {"QuadVqShortByOne",
         [](const Scratch& s) {
             const size_t at = nth_chunk(kChunkQuadVq, 1);
             Bytes b = movie();
             const uint32_t size = get32(b, at + 2);
             // The payload loses its last byte, which then reads as the start of the next header.
             return movie_as(s, with_size(b, at, size - 1));
         },
         1, "",
         [] {
             return "reading stopped at offset " + std::to_string(nth_chunk(kChunkQuadVq, 1)) +
                    " (after 0 frames, quad-VQ chunk): quad-VQ payload ends before the last macroblock";
         }},
        {"WavFile",
         [](const Scratch& s) {
             // The leading "RI" reads as the little-endian id 0x4952. The size then starts with
             // "FF", at least 0x4646 or 17990 bytes, while 100 stereo frames take only about 400.
             make_wav(s.path("in.RoQ"), 22050, 2, 100);
             return std::vector<std::string>{"in.RoQ"};
         },
         1, stopped + "0 (after 0 frames, chunk 0x4952): chunk payload runs past the end of the data"},
        {"DumpIntoUnwritableFolder", [](const Scratch& s) { return movie_as(s, movie(), {"-dump", "/proc/roqinfo"}); },
         1, "Could not write /proc/roqinfo/00000.png"},
        {"SoundIntoUnwritableFolder", [](const Scratch& s) { return movie_as(s, movie(), {"-sound", "/proc/x.wav"}); },
         1, "Could not write /proc/x.wav"},
        {"CompareWithText",
         [](const Scratch& s) {
             const std::string text = "not a clip\n";
             write_file(s.path("notes.txt"), Bytes(text.begin(), text.end()));
             return movie_as(s, movie(), {"-compare", "notes.txt"});
         },
         1, "Could not open clip notes.txt: not a clip libavformat reads (Invalid data found when processing input)"},
        {"CompareWithAMissingClip", [](const Scratch& s) { return movie_as(s, movie(), {"-compare", "absent.avi"}); },
         1, "Could not open clip absent.avi: the file cannot be opened (AVIFileOpen failed, code 8004406f)"},
    };
}

void PrintTo(const RoqinfoCase& c, std::ostream* os) { *os << c.label; }

class RoqinfoTable : public ::testing::TestWithParam<RoqinfoCase> {};

TEST_P(RoqinfoTable, EndsWithDefinedMessageAndStatus) {
    // Must come before prepare: SevenBytes takes begin() + 7, which is invalid on an empty movie.
    ASSERT_FALSE(movie().empty());
    Scratch s;
    const RoqinfoCase& c = GetParam();
    const std::vector<std::string> args = c.prepare(s);
    const ProgramRun run = run_program(roqinfo_path(), args, s.dir());
    EXPECT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
    // Sanitizers report on standard error, so this check catches a report even when the status and
    // last line match.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(last_line(run.out), c.last_of ? c.last_of() : c.last) << run.out;
}

// The label becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, RoqinfoTable, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

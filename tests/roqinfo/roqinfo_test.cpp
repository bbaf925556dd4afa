// roqinfo run as a person runs it: on the encoder's own movies, on hand-made files
// that each break one player requirement, and on damaged files.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "roq/decode.h"
#include "roq/pacing.h"
#include "roq/psnr.h"
#include "tests/encoder/e2e_support.h"
#include "tests/roq/roq_test_support.h"
#include "tests/support/bytes.h"

namespace {

using roqtest::Bytes;

// The path must be absolute, since some commands below change directory before they start a
// program from it.
const std::string kBuild = CQ_BUILD_DIR;


// A status of -1 means that no command has been run yet. Callers read 0 as success, 1 as a
// reported failure and 128 or more as a crash.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a shell command with standard error merged into the output.
Outcome run(const std::string& command) {
    Outcome r;
    // Input comes from /dev/null so that a program can't wait for a terminal. In a command joined
    // with &&, the redirections bind to the last program, which is the one whose output the tests
    // read.
    r.status = testsupport::run_shell(command + " </dev/null 2>&1", &r.out);
    return r;
}

// The arguments reach the shell unchanged, so a caller must quote any path that could hold spaces.
Outcome roqinfo(const std::string& args) { return run(kBuild + "/roqinfo/roqinfo " + args); }

// Line ends are dropped and blank lines inside the text are kept. A final newline adds no empty
// entry, so tests can compare the number of lines exactly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A movie written by the programs: a generated clip with sound, coded by
// cinequant (which weaves the sound in); soundweave_args re-weaves the sound of
// the clip with those arguments when not empty.
struct ProgramMovie {
    // Both paths below lie in this directory, so the struct must stay in scope for as long as a
    // test uses the clip or the movie.
    e2e::TempDir dir;
    std::string clip, movie;
};

// The assertions require a void return, which is why the result goes through a pointer. A failed
// assertion leaves this helper but not the calling test, which then goes on with missing files.
void make_program_movie(ProgramMovie* m, uint32_t width, uint32_t height, uint32_t frames,
                        const std::string& sample_args = "") {
    m->clip = m->dir.path("clip.avi");
    // This is the name cinequant itself derives from clip.avi; it isn't passed on the command
    // line, so the two must agree.
    m->movie = m->dir.path("clip.RoQ");
    const Outcome made = run(kBuild + "/tools/cq-make-sample-avi '" + m->clip + "' --width " + std::to_string(width) +
                         " --height " + std::to_string(height) + " --frames " + std::to_string(frames) + " " + sample_args);
    ASSERT_EQ(made.status, 0) << made.out;
    // cinequant runs inside the temporary directory with a bare file name, so its outputs land
    // beside the clip.
    const Outcome coded = run("cd '" + m->dir.dir() + "' && " + kBuild + "/encoder/cinequant clip.avi");
    ASSERT_EQ(coded.status, 0) << coded.out;
}

// ---- Summary and frame table ----------------------------------------------------------

TEST(Roqinfo, SeveralMoviesOneAfterTheOtherStatusOneWhenAnyFails) {
    ProgramMovie small;
    make_program_movie(&small, 64, 48, 10);
    ProgramMovie square;
    make_program_movie(&square, 64, 64, 10);
    const std::string missing = small.dir.path("missing.RoQ");
    // The output for a single movie serves below as the exact opening of the output for three
    // names.
    const Outcome alone = roqinfo("'" + small.movie + "'");
    ASSERT_EQ(alone.status, 0) << alone.out;

    const Outcome both = roqinfo("'" + small.movie + "' '" + missing + "' '" + square.movie + "'");
    EXPECT_EQ(both.status, 1) << both.out;
    // Each summary as the movie alone gives it, in the order given.
    EXPECT_EQ(both.out.rfind(alone.out + "\nCould not open " + missing + "\n\nfile             " + square.movie, 0), 0u)
        << both.out;
    EXPECT_TRUE(contains(both.out, "picture          64 x 64\n")) << both.out;

    // -check over several: 64x48 breaks the id3 rules, 64x64 breaks none.
    const Outcome checked = roqinfo("-check id3 '" + small.movie + "' '" + square.movie + "'");
    // 64 x 48 fails because 48 is not a power of two. One failing movie sets the status for the
    // whole run, although the second one passes.
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_TRUE(contains(checked.out, "1 requirement of id3 players broken\n\n")) << checked.out;
    EXPECT_TRUE(contains(checked.out, "\nno requirement of id3 players is broken\n")) << checked.out;
    // The movie is named once before the option and once after it, so this also shows that options
    // may follow a file name.
    const Outcome fine = roqinfo("'" + square.movie + "' -check id3 '" + square.movie + "'");
    EXPECT_EQ(fine.status, 0) << fine.out;
}

TEST(Roqinfo, SummaryOfTheEncodersMovie) {
    ProgramMovie m;
    // 45 frames last 1.5 s, which takes 33075 sample frames. That is the lead block of 5880 plus
    // exactly 37 blocks of 735, so the sound ends without a short block.
    make_program_movie(&m, 64, 48, 45);
    const Outcome r = roqinfo("'" + m.movie + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    const Bytes file = e2e::read_file(m.movie);
    EXPECT_TRUE(contains(r.out, "file             " + m.movie + ", " + std::to_string(file.size()) + " bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "frames           45 (1.50 s at 30 frames per second)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "picture          64 x 48\n")) << r.out;
    char rate[64];
    // The rate counts the whole file, sound and headers included, with 1000 bits to the kilobit.
    std::snprintf(rate, sizeof rate, "bit rate         %.1f kbit/s\n", double(file.size()) * 8 / 1.5 / 1000);
    EXPECT_TRUE(contains(r.out, rate)) << r.out;
    // 22050 Hz stereo for 1.5 s: the lead block and 735 a frame after it until the sound ends.
    EXPECT_TRUE(contains(r.out, "sound            DPCM stereo, 33075 sample frames (1.50 s at 22050 Hz), lead block 5880\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "sync             in step")) << r.out;
    EXPECT_FALSE(contains(r.out, "reading stopped")) << r.out;
}

TEST(Roqinfo, SoundAt11025HzStaysInStep) {
    // Chunks of 734 and 736 sample frames in turn keep within one sample frame of 735.
    ProgramMovie m;
    // One movie frame covers 11025 / 30 = 367.5 samples of this clip. Taking 367 and 368 in turn
    // and doubling them for 22050 Hz gives the two chunk lengths.
    make_program_movie(&m, 32, 32, 30, "--rate 11025");
    const Outcome r = roqinfo("'" + m.movie + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "sync             in step")) << r.out;
}

TEST(Roqinfo, SoundOutOfStepIsShown) {
    Bytes file;
    roqtest::append_signature(&file);
    // DPCM mono has one byte per sample frame, so the payload length is also the length of the
    // sound. Zero bytes leave the predictor at 0, which is silence.
    roqtest::append_chunk(&file, kChunkSoundMono, 0, Bytes(5880, 0));
    std::vector<roqtest::MovieFrame> frames;
    for (uint32_t i = 0; i < 4; ++i) frames.push_back({roqtest::moving_rgba(16, 16, i), 800, false});
    roqtest::Movie movie;
    ASSERT_TRUE(roqtest::encode_movie(16, 16, frames, &movie));
    // Chunks of the movie after its signature, with 735, 735, 800, 735 sample frames behind the frames.
    const uint32_t sound[] = {735, 735, 800, 735};
    // The copy starts behind the movie's own signature because the file already has one. The first
    // slice therefore brings the info chunk along with frame 0.
    size_t at = kChunkHeaderSize;
    for (size_t k = 0; k < 4; ++k) {
        file.insert(file.end(), movie.bytes.begin() + std::ptrdiff_t(at), movie.bytes.begin() + std::ptrdiff_t(movie.frame_ends[k]));
        at = movie.frame_ends[k];
        roqtest::append_chunk(&file, kChunkSoundMono, 0, Bytes(sound[k], 0));
    }
    e2e::TempDir dir;
    ASSERT_TRUE(e2e::write_file(dir.path("m.RoQ"), file));
    const Outcome r = roqinfo(dir.path("m.RoQ"));
    EXPECT_EQ(r.status, 0) << r.out;
    // 5880 + 735 + 735 + 800 + 735 = 8885.
    EXPECT_TRUE(contains(r.out, "sound            DPCM mono, 8885 sample frames")) << r.out;
    // Frames count from 0, so the block of 800 belongs to frame 2, and 800 - 735 = 65. Frame 3 is
    // still 65 away, but the report names the place where the drift first appears.
    EXPECT_TRUE(contains(r.out, "sync             out of step: 65 sample frames away from 735 a frame at frame 2\n")) << r.out;
}

TEST(Roqinfo, FrameTableAgreesWithTheChunks) {
    ProgramMovie m;
    make_program_movie(&m, 64, 64, 12);
    const Outcome r = roqinfo("-frames '" + m.movie + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    // One heading line comes before the 12 frames, which is why the rows are read from index k +
    // 1.
    ASSERT_EQ(lines.size(), 13u) << r.out;
    // What each frame brought, walked here: codebook and quad-VQ chunks and the
    // sound chunks right behind the quad-VQ chunk.
    const Bytes file = e2e::read_file(m.movie);
    std::vector<std::array<uint64_t, 4>> expected;  // offset, codebook, quad-VQ, sound bytes
    std::array<uint64_t, 4> current{};
    for (const testsupport::Chunk& chunk : testsupport::walk_chunk_run(file.data(), file.size()).chunks) {
        const uint64_t bytes = kChunkHeaderSize + chunk.payload.size();
        // The codebook size waits here until the quad-VQ chunk closes the frame. A frame without a
        // codebook keeps 0, because the record is cleared after each frame.
        if (chunk.id == kChunkCodebook) current[1] = bytes;
        if (chunk.id == kChunkQuadVq) {
            // The offset in the table is that of the quad-VQ chunk, not of the codebook in front
            // of it.
            current[0] = chunk.offset;
            current[2] = bytes;
            expected.push_back(current);
            current = {};
        }
        // Sound goes to the frame before it. The lead block comes while the list is still empty
        // and so is counted for no frame.
        if (is_sound_chunk(chunk.id) && !expected.empty()) expected.back()[3] += bytes;
    }
    ASSERT_EQ(expected.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        std::istringstream line(lines[k + 1]);
        uint64_t frame, offset, codebook, vq, sound, e2, e4;
        std::string big, small;
        // The two block statistics are words joined by slashes, so they are read as text and the
        // first is split afterwards.
        line >> frame >> offset >> codebook >> vq >> sound >> e2 >> e4 >> big >> small;
        EXPECT_EQ(frame, k);
        EXPECT_EQ(offset, expected[k][0]) << lines[k + 1];
        EXPECT_EQ(codebook, expected[k][1]) << lines[k + 1];
        EXPECT_EQ(vq, expected[k][2]) << lines[k + 1];
        EXPECT_EQ(sound, expected[k][3]) << lines[k + 1];
        // The 8x8 codings cover the 64 macroblocks.
        uint32_t s = 0, mo = 0, v = 0, d = 0;
        ASSERT_EQ(std::sscanf(big.c_str(), "%u/%u/%u/%u", &s, &mo, &v, &d), 4) << big;
        EXPECT_EQ(s + mo + v + d, 64u) << lines[k + 1];
        EXPECT_TRUE(contains(lines[k + 1], "(0, 0)")) << "mean motion of the encoder's chunks";
    }
    // The payload is 735 sample frames of two bytes, 1470, and the chunk header adds 8.
    EXPECT_EQ(expected[0][3], 1478u) << "one 735-frame stereo chunk behind the first frame";
}

// ---- -check -----------------------------------------------------------------------------------

// A 32x32 movie that breaks no rule of either kind: signature, a lead sound
// chunk, info, then per frame a codebook and a quad-VQ chunk and a sound chunk.
struct Parts {
    // The pieces are kept apart so that a case can leave one out, change it or put another chunk
    // between them before joining the file.
    uint32_t width = 32, height = 32;
    Bytes signature, lead, info, body;
    std::vector<Bytes> frames;  // each frame's codebook and quad-VQ chunks (body holds them with sound)
};

// The defaults suit most cases; other sizes are for rules about the picture's sides. The function
// returns a value, so a refusal by the encoder is recorded with EXPECT and doesn't end the test.
Parts clean_parts(uint32_t width = 32, uint32_t height = 32) {
    Parts p;
    p.width = width;
    p.height = height;
    roqtest::append_signature(&p.signature);
    // DPCM stereo takes two bytes per sample frame, so the lead block of 5880 is 11760 bytes long.
    roqtest::append_chunk(&p.lead, kChunkSoundStereo, 0, Bytes(2 * 5880, 0));
    std::vector<roqtest::MovieFrame> frames;
    for (uint32_t i = 0; i < 3; ++i) frames.push_back({roqtest::moving_rgba(width, height, i), 2000, false});
    roqtest::Movie movie;
    EXPECT_TRUE(roqtest::encode_movie(width, height, frames, &movie));
    // The movie opens with the 8-byte signature, followed by the info chunk of 8 header and 8
    // payload bytes. The first frame therefore begins at offset 24.
    p.info.assign(movie.bytes.begin() + 8, movie.bytes.begin() + 24);
    size_t at = 24;
    for (size_t end : movie.frame_ends) {
        // Each frame is cut from the end of the one before it. It is stored without sound in
        // frames and with a sound chunk behind it in body, so cases can use either form.
        p.frames.emplace_back(movie.bytes.begin() + std::ptrdiff_t(at), movie.bytes.begin() + std::ptrdiff_t(end));
        p.body.insert(p.body.end(), p.frames.back().begin(), p.frames.back().end());
        roqtest::append_chunk(&p.body, kChunkSoundStereo, 0, Bytes(2 * 735, 0));
        at = end;
    }
    return p;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The argument is given apart from the entry counts so that a case can make the two disagree. Its
// high byte states the 2x2 entries and its low byte the 4x4 entries, with 0 able to mean 256.
Bytes codebook_chunk(uint16_t argument, size_t entries2x2, size_t entries4x4) {
    Bytes payload(entries2x2 * 6, 128);
    // The 4x4 entries hold four 2x2 indices of 0, so they stay within range even when there is a
    // single 2x2 entry.
    payload.insert(payload.end(), entries4x4 * 4, 0);
    Bytes chunk;
    roqtest::append_chunk(&chunk, kChunkCodebook, argument, payload);
    return chunk;
}

// The rule texts broken for the players of each target named; a target not named
// breaks none.
using Broken = std::map<std::string, std::set<std::string>>;

struct CheckCase {
    const char* name;
    // A function instead of finished bytes, so the encoder runs when the case is tested and not
    // while the table is being set up.
    std::function<Bytes()> make;
    Broken broken;
};

// These texts must match what roqinfo prints character for character, because the tests compare
// whole rule texts as sets. A changed wording in the program has to be changed here too.
const std::string kSignatureRule = "the file starts with the signature chunk (id 0x1084, size 0xFFFFFFFF)";
const std::string kInfoBeforeVideo = "an info chunk comes before any codebook or quad-VQ chunk";
const std::string kPowerOfTwo = "width and height are powers of two up to 512";
const std::string kPayload = "no chunk payload is larger than 65528 bytes";
const std::string kNoAdpcm = "no ADPCM sound chunks (0x1030, 0x1031)";
const std::string kFull4x4 = "no codebook chunk has 256 4x4 entries with fewer than 256 2x2 entries";
const std::string kZeroArgument = "a codebook chunk with argument 0 has 256 4x4 entries";
const std::string kFourHeights = "the width is not 4 times the height";
const std::string kInfoFirst = "the first chunk after the signature, sound chunks aside, is the info chunk";
const std::string kSixteen = "width and height are multiples of 16";
const std::string kKnownIds = "every chunk id is a known one";
const std::string kReadsToEnd = "the file reads to its end";
const std::string kSixteenUpTo4096 = "width and height are multiples of 16 up to 4096";
const std::string kPayload131064 = "no chunk payload is larger than 131064 bytes";
const std::string kBlockPositions = "(width / 16) x (height / 16) x 20 is at most 32768";
const std::string kNoEmptyChunk = "no chunk has a size of 0";
const std::string kCodebookExact =
    "a codebook chunk holds 6 bytes for each 2x2 entry and 4 for each 4x4 entry its argument states (or the 2x2 "
    "entries alone)";
const std::string kSignatureRate = "the signature chunk gives 30 frames a second";
const std::string kNoSkipInFrame1 = "frame 1 has no skip block (the players show black there)";

// Every target's name, and what -check NAME takes besides.
const std::vector<std::string> kCheckedTargets = {"any", "q3", "ffmpeg", "doom3", "etlegacy", "daemon"};

// A rule broken by every target's players.
Broken everywhere(const std::set<std::string>& rules) {
    // The result has an entry for every target in the list, so a new target joins these cases
    // without a change to them.
    Broken b;
    for (const std::string& t : kCheckedTargets) b[t] = rules;
    return b;
}
Broken with(Broken b, const std::string& target, const std::set<std::string>& rules) {
    // The given set replaces the target's rules and is not added to them. A rule that still
    // applies to that target has to be listed again.
    b[target] = rules;
    return b;
}

// A quad-VQ chunk that skips every 8x8 block of a 32x32 picture (16 two-bit codes of 0).
Bytes all_skip_chunk() {
    Bytes chunk;
    roqtest::append_chunk(&chunk, kChunkQuadVq, 0, Bytes(4, 0));
    return chunk;
}

const CheckCase kCheckCases[] = {
    {"clean", [] { const Parts p = clean_parts(); return join({p.signature, p.lead, p.info, p.body}); }, {}},
    {"signature_size_not_the_marker",
     [] {
         Parts p = clean_parts();
         // The size becomes 0 while the argument stays 30, so the frame rate rule still holds. The
         // zero size is expected under the signature rule here, not as an empty chunk.
         put_chunk_header(p.signature.data(), ChunkHeader{kChunkSignature, 0, 30});
         return join({p.signature, p.lead, p.info, p.body});
     },
     everywhere({kSignatureRule})},
    {"no_info_chunk", [] { const Parts p = clean_parts(); return join({p.signature, p.lead, p.body}); },
     with(with(everywhere({kReadsToEnd}), "q3", {kInfoBeforeVideo, kReadsToEnd}), "ffmpeg", {kInfoFirst, kReadsToEnd})},
    {"side_not_a_power_of_two",
     [] { const Parts p = clean_parts(48, 32); return join({p.signature, p.lead, p.info, p.body}); },
     {{"q3", {kPowerOfTwo}}}},
    {"payload_over_65528",
     [] {
         const Parts p = clean_parts();
         Bytes big;
         // One byte over the smaller limit. It is still within the larger one, so etlegacy isn't
         // among the expected failures.
         roqtest::append_chunk(&big, kChunkSoundMono, 0, Bytes(65529, 0));
         return join({p.signature, p.lead, p.info, p.body, big});
     },
     {{"q3", {kPayload}}, {"doom3", {kPayload}}, {"daemon", {kPayload}}}},
    {"payload_over_131064",
     [] {
         const Parts p = clean_parts();
         Bytes big;
         // One byte over the larger limit, which breaks the smaller one as well. The other three
         // targets therefore keep the rule text with their own limit.
         roqtest::append_chunk(&big, kChunkSoundMono, 0, Bytes(131065, 0));
         return join({p.signature, p.lead, p.info, p.body, big});
     },
     {{"q3", {kPayload}}, {"doom3", {kPayload}}, {"daemon", {kPayload}}, {"etlegacy", {kPayload131064}}}},
    {"adpcm_chunk",
     [] {
         const Parts p = clean_parts();
         Bytes adpcm;
         // The payload is two starting bytes and then one byte for each stereo sample frame. The
         // same chunk breaks differently worded rules: q3 names ADPCM, while ffmpeg and etlegacy
         // report an id they don't know.
         roqtest::append_chunk(&adpcm, kChunkAdpcmStereo, 0, Bytes(2 + 735, 0));
         return join({p.signature, p.lead, p.info, p.body, adpcm});
     },
     {{"q3", {kNoAdpcm}}, {"ffmpeg", {kKnownIds}}, {"etlegacy", {kKnownIds}}}},
    {"all_4x4_entries_few_2x2_entries",
     [] {
         const Parts p = clean_parts();
         // The argument 0x0100 states one 2x2 entry and, through its low byte of 0, 256 4x4
         // entries. The chunk goes ahead of the ordinary frames, so the video after it remains
         // complete.
         return join({p.signature, p.lead, p.info, codebook_chunk(0x0100, 1, 256), p.body});
     },
     {{"q3", {kFull4x4}}}},
    {"argument_0_without_4x4_entries",
     [] {
         const Parts p = clean_parts();
         // An argument of 0 states 256 entries of both kinds, but the payload of 256 * 6 = 1536
         // bytes ends after the 2x2 entries. The file still reads to its end, so only the q3 rule
         // is expected.
         return join({p.signature, p.lead, p.info, codebook_chunk(0x0000, 256, 0), p.body});
     },
     {{"q3", {kZeroArgument}}}},
    {"width_four_heights",
     [] { const Parts p = clean_parts(64, 16); return join({p.signature, p.lead, p.info, p.body}); },
     {{"q3", {kFourHeights}}}},
    {"info_not_first",
     [] {
         const Parts p = clean_parts();
         // A second signature chunk, of no payload, right after the lead sound.
         Bytes second(kChunkHeaderSize);
         // The size field is a plain 0, so daemon counts it as an empty chunk. The file's first
         // chunk is still a proper signature, and the signature rule holds.
         put_chunk_header(second.data(), ChunkHeader{kChunkSignature, 0, 30});
         return join({p.signature, p.lead, second, p.info, p.body});
     },
     {{"ffmpeg", {kInfoFirst}}, {"daemon", {kNoEmptyChunk}}}},
    {"side_not_a_multiple_of_16",
     [] {
         const Parts p = clean_parts();
         Bytes info;
         // A side of 8 is a power of two but not a multiple of 16, so q3's size rule holds while
         // the others' rules break. Reading can't go on with such a picture, which adds the read
         // rule for every target.
         roqtest::append_chunk(&info, kChunkInfo, 0, roqtest::info_payload(8, 8));
         return join({p.signature, p.lead, info, p.body});
     },
     with(with(everywhere({kSixteen, kReadsToEnd}), "q3", {kReadsToEnd}), "daemon", {kSixteenUpTo4096, kReadsToEnd})},
    {"unknown_chunk_id",
     [] {
         const Parts p = clean_parts();
         Bytes unknown;
         // The payload of three bytes can be stepped over by its size, so the file still reads to
         // its end.
         roqtest::append_chunk(&unknown, 0x1013, 0, {1, 2, 3});
         return join({p.signature, p.lead, p.info, unknown, p.body});
     },
     {{"ffmpeg", {kKnownIds}}, {"etlegacy", {kKnownIds}}}},
    {"cut_short",
     [] {
         const Parts p = clean_parts();
         Bytes file = join({p.signature, p.lead, p.info, p.body});
         // The last chunk is 1478 bytes long with its header, so taking 100 off leaves the header
         // whole and cuts the payload.
         file.erase(file.end() - 100, file.end());  // inside the last sound chunk
         return file;
     },
     everywhere({kReadsToEnd})},
    {"side_of_4112",
     [] { const Parts p = clean_parts(4112, 16); return join({p.signature, p.info, p.frames[0]}); },
     {{"q3", {kPowerOfTwo}}, {"daemon", {kSixteenUpTo4096}}}},
    {"too_many_block_positions",
     [] {
         const Parts p = clean_parts();
         Bytes info;
         // 1024 x 512 gives 64 x 32 x 20 = 40960 positions, over the limit of 32768. The info
         // chunk alone shows this, so the file needs no frames.
         roqtest::append_chunk(&info, kChunkInfo, 0, roqtest::info_payload(1024, 512));
         return join({p.signature, info});
     },
     {{"q3", {kPowerOfTwo}}, {"doom3", {kBlockPositions}}}},
    {"empty_sound_chunk",
     [] {
         const Parts p = clean_parts();
         Bytes empty;
         roqtest::append_chunk(&empty, kChunkSoundMono, 0, {});
         return join({p.signature, p.lead, p.info, p.body, empty});
     },
     {{"daemon", {kNoEmptyChunk}}}},
    {"codebook_with_a_spare_byte",
     [] {
         const Parts p = clean_parts();
         Bytes codebook = codebook_chunk(0x0200, 2, 0);
         // Two 2x2 entries take 12 bytes, so 13 fits no reading of the argument. The size field
         // must be rewritten to count the extra byte, or it would be taken for the start of
         // another chunk.
         codebook.push_back(0);
         testsupport::set32(codebook, 2, uint32_t(codebook.size() - kChunkHeaderSize));
         return join({p.signature, p.info, p.frames[0], codebook});
     },
     with(everywhere({kReadsToEnd}), "daemon", {kCodebookExact, kReadsToEnd})},
    {"signature_rate_24",
     [] {
         Parts p = clean_parts();
         // The size marker is kept and the argument alone changes to 24, so the signature rule
         // still holds.
         put_chunk_header(p.signature.data(), ChunkHeader{kChunkSignature, kSignatureSizeMarker, 24});
         return join({p.signature, p.lead, p.info, p.body});
     },
     {{"doom3", {kSignatureRate}}}},
    {"skip_in_frame_1",
     [] {
         const Parts p = clean_parts();
         // Frames count from 0, so the skipping chunk stands in for the second picture. It needs
         // no codebook because it codes no block.
         return join({p.signature, p.info, p.frames[0], all_skip_chunk(), p.frames[2]});
     },
     {{"daemon", {kNoSkipInFrame1}}}},
    {"skip_in_frame_2",
     [] {
         const Parts p = clean_parts();
         // The same chunk one frame later breaks nothing, which pins the rule to frame 1.
         return join({p.signature, p.info, p.frames[0], p.frames[1], all_skip_chunk()});
     },
     {}},
};

std::set<std::string> rules_printed(const std::string& out) {
    std::set<std::string> rules;
    for (const std::string& line : lines_of(out)) {
        // The text sought is 12 characters long, and what follows it up to the line's end is the
        // rule. The set drops repeats and order, so the tests compare which rules are broken and
        // not how they are listed.
        const size_t at = line.find("; required: ");
        if (at != std::string::npos) rules.insert(line.substr(at + 12));
    }
    return rules;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, ListsExactlyTheBrokenRequirements) {
    const CheckCase& c = GetParam();
    e2e::TempDir dir;
    const std::string path = dir.path("case.RoQ");
    ASSERT_TRUE(e2e::write_file(path, c.make()));
    std::vector<std::string> names = kCheckedTargets;
    names.push_back("id3");  // the q3 row under its older name
    for (const std::string& name : names) {
        // Both q3 names look up one set of expectations, while the output must use the name that
        // was given. A target missing from the map is expected to pass.
        const auto found = c.broken.find(name == "id3" ? "q3" : name);
        const std::set<std::string> expected = found == c.broken.end() ? std::set<std::string>{} : found->second;
        const Outcome r = roqinfo("-check " + name + " '" + path + "'");
        EXPECT_EQ(rules_printed(r.out), expected) << name << ":\n" << r.out;
        EXPECT_EQ(r.status, expected.empty() ? 0 : 1) << name << ":\n" << r.out;
        if (expected.empty()) {
            EXPECT_TRUE(contains(r.out, "no requirement of " + name + " players is broken")) << r.out;
        } else {
            // The text stops before the plural ending, so it fits both one requirement and
            // several.
            EXPECT_TRUE(contains(r.out, std::to_string(expected.size()) + " requirement")) << r.out;
        }
    }
    // -check all: a line per target, "plays" or the first rule broken.
    const Outcome all = roqinfo("-check all '" + path + "'");
    const std::vector<std::string> lines = lines_of(all.out);
    // With -check all, a broken rule doesn't set the status, since a file may suit some players
    // and not others. The status is 1 only when the file can't be read to its end, which the "any"
    // entry shows.
    const bool damaged = c.broken.count("any") != 0 && c.broken.at("any").count(kReadsToEnd) != 0;
    EXPECT_EQ(all.status, damaged ? 1 : 0) << all.out;
    ASSERT_GE(lines.size(), kCheckedTargets.size()) << all.out;
    // The lines come in the order of kCheckedTargets, so that list must follow the program's own
    // order.
    for (size_t i = 0; i < kCheckedTargets.size(); ++i) {
        const std::string& name = kCheckedTargets[i];
        const std::string& line = lines[i];
        // Names are padded to 10 columns, so "any" is followed by seven spaces and the verdict
        // starts at column 10.
        EXPECT_EQ(line.substr(0, 10), (name + "          ").substr(0, 10)) << all.out;
        const auto found = c.broken.find(name);
        if (found == c.broken.end()) {
            EXPECT_EQ(line.substr(10, 5), "plays") << line;
        } else {
            EXPECT_EQ(line.substr(10, 15), "does not play: ") << line;
            // The line gives a single rule. The test accepts any of the expected ones, because the
            // map doesn't say which the program finds first.
            EXPECT_EQ(found->second.count(*rules_printed(line).begin()), 1u) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Check, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

TEST(Roqinfo, CheckPlacesTheFirstBreakAndCountsTheRest) {
    Parts p = clean_parts();
    Bytes adpcm;
    roqtest::append_chunk(&adpcm, kChunkAdpcmMono, 0, {3, 0x12});
    const Bytes head = join({p.signature, p.lead, p.info});
    // One ADPCM chunk stands before the first frame and two after the last. The report must give
    // the offset of the first, which equals the length of head, and count the other two.
    const Bytes file = join({head, adpcm, p.body, adpcm, adpcm});
    e2e::TempDir dir;
    ASSERT_TRUE(e2e::write_file(dir.path("m.RoQ"), file));
    const Outcome r = roqinfo("-check id3 " + dir.path("m.RoQ"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "offset " + std::to_string(head.size()) + " (frame 0): ADPCM mono chunk (and 2 more); required: " +
                                    kNoAdpcm + "\n"))
        << r.out;
}

TEST(Roqinfo, CheckOnTheProgramsOwnOutputs) {
    // 256 x 128 with DPCM sound: both kinds of player take it.
    ProgramMovie m;
    make_program_movie(&m, 256, 128, 10);
    for (const std::string kind : {"id3", "ffmpeg"}) {
        const Outcome r = roqinfo("-check " + kind + " '" + m.movie + "'");
        EXPECT_EQ(r.status, 0) << kind << ": " << r.out;
        // The whole output is compared, so a passing check may print nothing besides this line.
        EXPECT_EQ(r.out, "no requirement of " + kind + " players is broken\n");
    }
    // The same video woven with ADPCM sound by soundweave: neither takes it.
    // (cinequant -nomux leaves the clip's sound in clip.wav and the video alone.)
    const Outcome video = run("cd '" + m.dir.dir() + "' && " + kBuild + "/encoder/cinequant -nomux clip.avi");
    ASSERT_EQ(video.status, 0) << video.out;
    const std::string adpcm = m.dir.path("adpcm.RoQ");
    // soundweave reads the WAV and the silent movie and writes a third file. The run with -nomux
    // has to come first, because it makes clip.wav and leaves clip.RoQ without sound.
    const Outcome woven = run(kBuild + "/soundweave/soundweave -adpcm '" + m.dir.path("clip.wav") + "' '" + m.movie +
                              "' '" + adpcm + "'");
    ASSERT_EQ(woven.status, 0) << woven.out;
    const Outcome id3 = roqinfo("-check id3 '" + adpcm + "'");
    EXPECT_EQ(id3.status, 1);
    EXPECT_EQ(rules_printed(id3.out), std::set<std::string>{kNoAdpcm}) << id3.out;
    const Outcome ff = roqinfo("-check ffmpeg '" + adpcm + "'");
    EXPECT_EQ(ff.status, 1);
    EXPECT_EQ(rules_printed(ff.out), std::set<std::string>{kKnownIds}) << ff.out;
    // 320 x 240 is not for id3 players.
    ProgramMovie wide;
    // 320 and 240 are multiples of 16 and their ratio isn't 4, so the power-of-two rule is the
    // single one broken.
    make_program_movie(&wide, 320, 240, 3);
    const Outcome r = roqinfo("-check id3 '" + wide.movie + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(rules_printed(r.out), std::set<std::string>{kPowerOfTwo}) << r.out;
    EXPECT_TRUE(contains(r.out, "320 x 240")) << r.out;
}

// ---- -dump, -sound ------------------------------------------------------------------------------

bool read_png(const std::string& path, uint32_t* width, uint32_t* height, Bytes* rgba) {
    png_image image;
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set between the two read calls: the size macro below depends on it, and it
    // makes libpng deliver four bytes a pixel whatever the file holds.
    image.format = PNG_FORMAT_RGBA;
    rgba->assign(PNG_IMAGE_SIZE(image), 0);
    *width = image.width;
    *height = image.height;
    // A row stride of 0 means tightly packed rows, the layout of the decoded pictures. This call
    // also releases what the first one allocated.
    return png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
}

TEST(Roqinfo, DumpedPicturesReadBackAsTheDecodedOnes) {
    ProgramMovie m;
    make_program_movie(&m, 48, 32, 9);
    const Bytes file = e2e::read_file(m.movie);
    const RoqDecoded decoded = decode_roq(file.data(), file.size());
    ASSERT_EQ(decoded.pictures.size(), 9u);
    const std::string all = m.dir.path("all");
    Outcome r = roqinfo("-dump '" + all + "' '" + m.movie + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "9 pictures written to " + all + "\n");
    std::vector<std::string> names = e2e::list_dir(all);
    ASSERT_EQ(names.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        char name[16];
        // Names are the frame number in five digits, so the order by name is the order of the
        // frames.
        std::snprintf(name, sizeof name, "%05zu.png", k);
        EXPECT_EQ(names[k], name);
        uint32_t w = 0, h = 0;
        Bytes rgba;
        ASSERT_TRUE(read_png(all + "/" + name, &w, &h, &rgba)) << name;
        ASSERT_EQ(w, 48u);
        ASSERT_EQ(h, 32u);
        size_t first = 0;
        // The comparison covers R, G and B; the alpha byte is left out.
        EXPECT_TRUE(roqtest::same_rgb(rgba, decoded.pictures[k], &first)) << name << " pixel " << first;
    }
    const std::string some = m.dir.path("some");
    r = roqinfo("-dump '" + some + "' -range 3:5 '" + m.movie + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Both ends of the range are included, and the files keep their frame numbers from the movie
    // instead of starting at 00000.
    EXPECT_EQ(e2e::list_dir(some), (std::vector<std::string>{"00003.png", "00004.png", "00005.png"}));
}

TEST(Roqinfo, SoundReadsBackAsTheDecodedSound) {
    ProgramMovie m;
    make_program_movie(&m, 32, 32, 20, "--channels 1");
    const Bytes file = e2e::read_file(m.movie);
    const RoqDecoded decoded = decode_roq(file.data(), file.size());
    // The clip has one channel, yet the movie has two, so the WAV below must have two as well.
    ASSERT_EQ(decoded.sound_channels, 2u) << "cinequant weaves stereo chunks";
    const std::string wav = m.dir.path("out.wav");
    const Outcome r = roqinfo("-sound '" + wav + "' '" + m.movie + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::to_string(decoded.left.size()) + " sample frames written to " + wav + "\n");
    // libsndfile requires a zeroed format field when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    ASSERT_EQ(info.channels, 2);
    ASSERT_EQ(info.frames, sf_count_t(decoded.left.size()));
    // The WAV is interleaved, left first, so sample frame i sits at 2 * i and 2 * i + 1.
    std::vector<int16_t> samples(decoded.left.size() * 2);
    EXPECT_EQ(sf_read_short(sf, samples.data(), sf_count_t(samples.size())), sf_count_t(samples.size()));
    sf_close(sf);
    for (size_t i = 0; i < decoded.left.size(); ++i) {
        ASSERT_EQ(samples[2 * i], decoded.left[i]) << i;
        ASSERT_EQ(samples[2 * i + 1], decoded.right[i]) << i;
    }
}

// ---- -compare --------------------------------------------------------------------------------------

class Compare : public testing::TestWithParam<int> {};

TEST_P(Compare, PairsFramesByThePacingRule) {
    if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not on PATH";
    const int rate = GetParam();
    e2e::TempDir dir;
    const std::string clip = dir.path("clip.avi");
    ASSERT_TRUE(e2e::ffmpeg("-f lavfi -i testsrc=size=32x32:rate=" + std::to_string(rate) +
                            " -frames:v 12 -c:v rawvideo -pix_fmt bgr24 '" + clip + "'"));
    std::vector<Bytes> rgb;  // the clip through the AVI reader, 3 bytes a pixel
    ASSERT_TRUE(e2e::reader_frames(clip, &rgb));
    ASSERT_EQ(rgb.size(), 12u);
    std::vector<Bytes> sources;
    for (const Bytes& p : rgb) {
        // The reader gives no alpha, so the fourth byte is set to 255 beforehand and the copy
        // fills the other three.
        Bytes rgba(32 * 32 * 4, 255);
        for (size_t i = 0; i < 32 * 32; ++i) std::memcpy(&rgba[i * 4], &p[i * 3], 3);
        sources.push_back(rgba);
    }
    // The movie codes each output frame from the picture the pacing rule names.
    const uint64_t count = paced_frame_count(12, uint32_t(rate), 1);
    std::vector<roqtest::MovieFrame> frames;
    // The movie is built with the same pacing functions as the expected lines below, so a source
    // frame may be used more than once or not at all. Every seventh frame starts a key frame, so
    // both kinds of frame are compared.
    for (uint64_t k = 0; k < count; ++k) frames.push_back({sources[paced_source_frame(k, uint32_t(rate), 1)], 600, k % 7 == 0});
    roqtest::Movie movie;
    ASSERT_TRUE(roqtest::encode_movie(32, 32, frames, &movie));
    ASSERT_TRUE(e2e::write_file(dir.path("movie.RoQ"), movie.bytes));

    const Outcome r = roqinfo("-compare '" + clip + "' '" + dir.path("movie.RoQ") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    // One line per movie frame and a last line with the totals.
    ASSERT_EQ(lines.size(), count + 1) << r.out;
    uint64_t total = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t j = paced_source_frame(k, uint32_t(rate), 1);
        // The error is taken from the encoder's own reconstruction, while roqinfo decodes the
        // file. The printed values therefore agree only if the decoder paints the same pictures.
        const uint64_t sse = rgba_sse(movie.reconstructions[k].data(), sources[j].data(), 32 * 32);
        total += sse;
        char expected[96];
        std::snprintf(expected, sizeof expected, "frame %5llu  source %5llu  PSNR %6.2f dB", (unsigned long long)k,
                      (unsigned long long)j, psnr_db(sse, 32 * 32));
        EXPECT_EQ(lines[k], expected);
    }
    char global[32];
    // The global figure comes from the squared errors summed over the pixels of every frame. It
    // isn't the mean of the frames' PSNR values, which the line gives separately.
    std::snprintf(global, sizeof global, "global %.2f dB", psnr_db(total, 32 * 32 * count));
    EXPECT_TRUE(contains(lines.back(), "PSNR mean ")) << lines.back();
    EXPECT_TRUE(contains(lines.back(), global)) << lines.back();
}

// The rates cover a clip at the movie's 30 frames per second, one at half of it, one that doesn't
// divide it and one at twice it.
INSTANTIATE_TEST_SUITE_P(Rates, Compare, testing::Values(30, 15, 25, 60));

TEST(Roqinfo, CompareRefusesAClipOfAnotherSize) {
    ProgramMovie m;
    make_program_movie(&m, 32, 32, 3);
    ProgramMovie other;
    make_program_movie(&other, 48, 32, 3);
    // The clip is 48 pixels wide and the movie 32. The message must name this reason, so the
    // status alone isn't enough.
    const Outcome r = roqinfo("-compare '" + other.clip + "' '" + m.movie + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Comparison stopped: the clip's pictures are not the movie's size")) << r.out;
    const Outcome missing = roqinfo("-compare '" + m.dir.path("none.avi") + "' '" + m.movie + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.out, "Could not open clip")) << missing.out;
}

// ---- Damaged files and the command line -------------------------------------------------------------

TEST(Roqinfo, CutFilesReportWhatWasReadableAndWhereReadingStopped) {
    ProgramMovie m;
    make_program_movie(&m, 32, 32, 6);
    const Bytes file = e2e::read_file(m.movie);
    // Offset 0 is the first boundary, so the cuts begin with an empty file, which is expected to
    // read as a movie of 0 frames.
    std::vector<uint64_t> boundaries = {0};
    std::vector<uint64_t> vq_ends;
    for (const testsupport::Chunk& chunk : testsupport::walk_chunk_run(file.data(), file.size()).chunks) {
        const uint64_t end = chunk.offset + kChunkHeaderSize + chunk.payload.size();
        boundaries.push_back(end);
        if (chunk.id == kChunkQuadVq) vq_ends.push_back(end);
    }
    ASSERT_EQ(vq_ends.size(), 6u);
    e2e::TempDir dir;
    const std::string path = dir.path("cut.RoQ");
    for (size_t b = 0; b + 1 < boundaries.size(); ++b) {
        const uint64_t start = boundaries[b], next = boundaries[b + 1];
        // Each chunk is cut at its start, inside its header and halfway through its payload. For
        // the info chunk at offsets 8 to 24 these are 8, 11 and 20.
        for (const uint64_t cut : {start, start + 3, start + 8 + (next - start - 8) / 2}) {
            // The signature has no payload, so its third cut falls at 8, the start of the next
            // chunk, which is tested there.
            if (cut >= next) continue;
            ASSERT_TRUE(e2e::write_file(path, Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut))));
            const Outcome r = roqinfo("'" + path + "'");
            size_t frames = 0;
            while (frames < vq_ends.size() && vq_ends[frames] <= cut) ++frames;
            // A frame counts once its quad-VQ chunk is whole; losing the sound behind it doesn't
            // take the frame away.
            EXPECT_TRUE(contains(r.out, "frames           " + std::to_string(frames) + " (")) << "cut " << cut << "\n" << r.out;
            if (cut == start) {
                EXPECT_EQ(r.status, 0) << "a cut between chunks leaves a shorter, sound file\n" << r.out;
                EXPECT_FALSE(contains(r.out, "reading stopped")) << r.out;
            } else {
                EXPECT_EQ(r.status, 1) << "cut " << cut << "\n" << r.out;
                // A chunk header is 8 bytes, so fewer left over means a cut header and 8 or more a
                // cut payload. The offset reported is the start of the broken chunk, not the place
                // of the cut.
                const std::string why = cut - start < 8 ? "chunk header cut short" : "chunk payload runs past the end of the data";
                EXPECT_TRUE(contains(r.out, "reading stopped at offset " + std::to_string(start) + " (after " +
                                                std::to_string(frames) + " frames"))
                    << "cut " << cut << "\n" << r.out;
                EXPECT_TRUE(contains(r.out, why)) << "cut " << cut << "\n" << r.out;
            }
        }
    }
}

TEST(Roqinfo, BadSizeFieldsStopTheWalkWithoutACrash) {
    ProgramMovie m;
    make_program_movie(&m, 32, 32, 4);
    const Bytes file = e2e::read_file(m.movie);
    const std::vector<testsupport::Chunk> chunks = testsupport::walk_chunk_run(file.data(), file.size()).chunks;
    e2e::TempDir dir;
    const std::string path = dir.path("bad.RoQ");
    // The walk starts at 1 so that the signature stays as it was and the damage falls on the
    // chunks behind it.
    for (size_t i = 1; i < chunks.size(); ++i) {
        // Positive values replace the size and negative ones are added to it. The two large values
        // reach far past the end of the file and also have the top bit of a 32-bit number set.
        for (const int64_t change : {int64_t(0xFFFFFFF0u), int64_t(1) << 31, int64_t(-1), int64_t(-7)}) {
            const testsupport::Chunk& c = chunks[i];
            // A size can't go below 0, so chunks too short for the change are left out.
            if (change < 0 && int64_t(c.size) + change < 0) continue;
            Bytes bad = file;
            ChunkHeader h = c.header();
            // Lowering the last chunk's size by 1 or 7 leaves that many bytes behind it, fewer
            // than a header needs, so reading stops there as well.
            h.size = change > 0 ? uint32_t(change) : uint32_t(int64_t(h.size) + change);
            put_chunk_header(bad.data() + c.offset, h);
            ASSERT_TRUE(e2e::write_file(path, bad));
            const Outcome r = roqinfo("-frames '" + path + "'");
            // A shell reports a program ended by a signal as 128 plus the signal's number, so a
            // lower status means roqinfo ended by itself. The test stops at once if it didn't.
            ASSERT_LT(r.status, 128) << "crashed on chunk " << i << " size " << h.size << "\n" << r.out;
            if (change > 0) {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_TRUE(contains(r.out, "reading stopped at offset " + std::to_string(c.offset) + " ")) << r.out;
            } else {
                // A short size leaves the rest misread: reading stops somewhere at or after the chunk.
                EXPECT_EQ(r.status, 1) << "chunk " << i << " id " << c.id << "\n" << r.out;
                EXPECT_TRUE(contains(r.out, "reading stopped at offset ")) << r.out;
            }
        }
    }
}

TEST(Roqinfo, UsageErrors) {
    // The cases are no movie at all, a missing or unknown target, a range without -dump, a range
    // that runs backwards or isn't numeric, an unknown option, and -dump with two movies. None of
    // the named files exists, so the usage line shows that the arguments were refused first.
    for (const std::string args : {"", "-check", "-check id4 x.RoQ", "-range 1:2 x.RoQ", "-dump d -range 2:1 x.RoQ",
                                   "-dump d -range a:b x.RoQ", "-bogus x.RoQ", "-dump d a.RoQ b.RoQ"}) {
        const Outcome r = roqinfo(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_TRUE(contains(r.out, testsupport::kRoqinfoUsageLine)) << args << "\n" << r.out;
    }
    const Outcome missing = roqinfo("/nonexistent/x.RoQ");
    EXPECT_EQ(missing.status, 1);
    // A file that can't be opened is not a usage error: the message stands alone, without the
    // usage line.
    EXPECT_EQ(missing.out, "Could not open /nonexistent/x.RoQ\n");
}

}  // namespace

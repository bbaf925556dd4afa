// Every player target end to end, one row each: a clip of a size the target
// refuses (refused before anything is written, with a -size that then passes
// roqinfo -check), and a clip it takes, whose movie is walked chunk by chunk for
// every rule of the target's players, and checked by roqinfo -check NAME. For
// doom3 the sound beside the movie is decoded and measured.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "roq/decode.h"
#include "roq/format.h"
#include "tests/encoder/e2e_support.h"

using namespace e2e;

namespace {

struct TargetRow {
    const char* name;
    uint32_t refused_width, refused_height;
    const char* refusal;    // the start of the refusal line
    const char* suggested;  // the -size it names
    uint32_t width, height; // a size the target takes
    uint64_t payload_limit; // 0: none
    bool sound_in_movie;
    bool ogg_beside;
    bool unknown_ids_stop;
    bool daemon_rules;      // no chunk of size 0, exact codebook sizes, no skip in frame 1
    bool fit_hint = false;  // the suggested size would stretch the clip's shape: the line names -fit pad
};

const TargetRow kRows[] = {
    {"any", 72, 48, "Pictures of 72 x 48 cannot be encoded: width and height must be multiples of 16, from 16 to 65535; ",
     "64x48", 64, 48, 0, true, false, false, false},
    {"q3", 64, 48, "Pictures of 64 x 48 do not suit -target q3: each side must be a power of two up to 512; ", "64x32",
     64, 64, 65528, true, false, false, false, true},
    {"ffmpeg", 72, 48, "Pictures of 72 x 48 do not suit -target ffmpeg: each side must be a multiple of 16; ", "64x48",
     64, 48, 0, true, false, true, false, true},
    {"doom3", 1024, 512,
     "Pictures of 1024 x 512 do not suit -target doom3: (width / 16) x (height / 16) x 20 must be at most 32768; ",
     "912x448", 64, 48, 65528, false, true, false, false},
    {"etlegacy", 72, 48, "Pictures of 72 x 48 do not suit -target etlegacy: each side must be a multiple of 16; ",
     "64x48", 64, 48, 131064, true, false, true, false, true},
    {"daemon", 4112, 16,
     "Pictures of 4112 x 16 do not suit -target daemon: each side must be a multiple of 16 up to 4096; ", "4096x16",
     64, 48, 65528, false, false, false, true},
};

class Targets : public ::testing::TestWithParam<TargetRow> {};

int roqinfo_check(const std::string& target, const std::string& movie, std::string* out) {
    return testsupport::run_shell("'" + testsupport::roqinfo_path() + "' -check " + target + " '" + movie + "' 2>&1",
                                  out);
}

TEST_P(Targets, RefusesWhatItsPlayersDoNotTakeBeforeWritingAnything) {
    const TargetRow& row = GetParam();
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), row.refused_width, row.refused_height, 2, 0);
    const RunResult refused = run_cinequant(dir.dir(), {"-target", row.name, "clip.avi"});
    EXPECT_EQ(refused.status, 1);
    const std::string line = std::string(row.refusal) + "try -size " + row.suggested +
                             (row.fit_hint ? " -fit pad (keeps the clip's shape)" : "") + "\n";
    EXPECT_NE(refused.out.find(line), std::string::npos) << refused.out;
    EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{"clip.avi"});

    const RunResult fitted = run_cinequant(dir.dir(), {"-target", row.name, "-size", row.suggested, "clip.avi"});
    ASSERT_EQ(fitted.status, 0) << fitted.out;
    std::string check;
    EXPECT_EQ(roqinfo_check(row.name, dir.path("clip.RoQ"), &check), 0) << check;
}

// A codebook chunk's size as its argument states it (a count of 0 standing for 256).
bool codebook_size_as_stated(const Chunk& c) {
    const uint32_t n2 = (c.argument >> 8) != 0 ? c.argument >> 8 : 256;
    const uint32_t n4 = (c.argument & 0xFF) != 0 ? c.argument & 0xFF : 256;
    return c.size == 6 * n2 + 4 * n4 || c.size == 6 * n2;
}

TEST_P(Targets, EveryFrameKeepsToItsPlayersRules) {
    const TargetRow& row = GetParam();
    TempDir dir;
    // A second of the moving test picture, with a second of sound.
    testsupport::make_clip(dir.path("clip.avi"), row.width, row.height, 30, 1.0);
    const RunResult run = run_cinequant(dir.dir(), {"-target", row.name, "clip.avi"});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes file = read_file(dir.path("clip.RoQ"));
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(file, &complete);
    ASSERT_TRUE(complete);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].argument & 0xFF, 30u) << "the signature's frame rate";

    RoqStreamDecoder decoder;
    size_t sound_chunks = 0;
    uint32_t frame = 0;
    for (size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        SCOPED_TRACE("chunk " + std::to_string(i) + " id " + std::to_string(c.id));
        if (row.payload_limit != 0) {
            EXPECT_LE(c.size, row.payload_limit);
        }
        if (row.unknown_ids_stop) {
            EXPECT_NE(chunk_name(c.id), nullptr);
            EXPECT_FALSE(is_adpcm_chunk(c.id));
        }
        if (row.daemon_rules) {
            EXPECT_NE(c.size, 0u);
            if (c.id == kChunkCodebook) {
                EXPECT_TRUE(codebook_size_as_stated(c)) << c.size << " " << c.argument;
            }
        }
        if (is_sound_chunk(c.id)) ++sound_chunks;
        RoqChunk roq_chunk{c.header(), c.offset, c.payload.size(), c.payload.data()};
        QuadVqStats stats;
        ASSERT_EQ(decode_chunk(&decoder, roq_chunk, &stats), RoqError::kNone);
        if (c.id != kChunkQuadVq) continue;
        if (row.daemon_rules && frame == 1) {
            EXPECT_EQ(stats.codings[0][kRoqSkip] + stats.codings[1][kRoqSkip], 0u) << "skip blocks in frame 1";
        }
        ++frame;
    }
    EXPECT_EQ(frame, 30u);
    if (row.sound_in_movie) {
        EXPECT_GT(sound_chunks, 0u);
    } else {
        EXPECT_EQ(sound_chunks, 0u);
    }
    EXPECT_EQ(run.out.find("No sound is written: ") != std::string::npos, !row.sound_in_movie && !row.ogg_beside)
        << run.out;

    const std::string ogg = dir.path("clip.ogg");
    EXPECT_EQ(file_exists(ogg), row.ogg_beside);
    if (row.ogg_beside) {
        EXPECT_NE(run.out.find("Sound written beside the movie to clip.ogg: 22050 sample frames at 22050 Hz"),
                  std::string::npos)
            << run.out;
        SF_INFO info{};
        SNDFILE* sound = sf_open(ogg.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
        EXPECT_EQ(info.samplerate, 22050);
        std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
        const sf_count_t read = sf_readf_short(sound, samples.data(), info.frames);
        sf_close(sound);
        EXPECT_EQ(read, sf_count_t(frame) * 735);
        // The clip's sine is there from frame 0 on, not silence.
        double energy = 0;
        for (size_t i = 0; i < 735 * size_t(info.channels) && i < samples.size(); ++i) {
            energy += double(samples[i]) * samples[i];
        }
        EXPECT_GT(energy, 735.0 * 100 * 100);
    }

    std::string check;
    EXPECT_EQ(roqinfo_check(row.name, dir.path("clip.RoQ"), &check), 0) << check;
    EXPECT_NE(check.find("no requirement of " + std::string(row.name) + " players is broken"), std::string::npos)
        << check;
}

INSTANTIATE_TEST_SUITE_P(Rows, Targets, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TargetRow>& p) { return std::string(p.param.name); });

// The sound beside a doom3 movie is as long as the movie, whatever the sound's
// own length: cut where the sound runs on, silence where it ends early.
TEST(TargetsDoom3, SoundBesideIsCutOrPaddedToTheMovie) {
    for (const double seconds : {0.5, 3.0}) {
        TempDir dir;
        testsupport::make_clip(dir.path("clip.avi"), 32, 32, 30, seconds);
        const RunResult run = run_cinequant(dir.dir(), {"-target", "doom3", "clip.avi"});
        ASSERT_EQ(run.status, 0) << run.out;
        SF_INFO info{};
        SNDFILE* sound = sf_open(dir.path("clip.ogg").c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr);
        std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
        sf_readf_short(sound, samples.data(), info.frames);
        sf_close(sound);
        EXPECT_EQ(info.frames, 30 * 735) << seconds;
        if (seconds < 1) {
            // The last quarter second is silence.
            for (size_t i = samples.size() - 5000; i < samples.size(); ++i) ASSERT_LE(std::abs(samples[i]), 64) << i;
        }
    }
}

// A folder at the OGG file's name is refused before the encode; a second run
// gives the same bytes.
TEST(TargetsDoom3, OggFollowsTheOutputRules) {
    TempDir dir;
    testsupport::make_clip(dir.path("clip.avi"), 32, 32, 10, 1.0);
    ASSERT_EQ(testsupport::run_shell("mkdir '" + dir.path("clip.ogg") + "'"), 0);
    const RunResult folder = run_cinequant(dir.dir(), {"-target", "doom3", "clip.avi"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.out.find("The OGG file clip.ogg is a folder: give a file name with -o PATH\n"), std::string::npos)
        << folder.out;
    EXPECT_FALSE(file_exists(dir.path("clip.RoQ")));
    ASSERT_EQ(testsupport::run_shell("rmdir '" + dir.path("clip.ogg") + "'"), 0);

    ASSERT_EQ(run_cinequant(dir.dir(), {"-target", "doom3", "-nevercache", "clip.avi"}).status, 0);
    const Bytes first = read_file(dir.path("clip.ogg"));
    ASSERT_EQ(run_cinequant(dir.dir(), {"-target", "doom3", "-nevercache", "-o", "again.RoQ", "clip.avi"}).status, 0);
    EXPECT_EQ(read_file(dir.path("again.ogg")), first);
    EXPECT_FALSE(first.empty());
}

}  // namespace

// soundweave on bad input: a RoQ video and a WAV file cut at every chunk boundary,
// sizes that overflow 32 bits, files of the wrong kind, outputs that cannot be
// written. Every run must end by exit, print nothing on standard error, and end
// with the expected message and status. A finished output is checked against the
// interleaving rule: the video's signature, then its complete chunks in order
// without its DPCM sound chunks, with one new sound chunk after the signature and
// after every quad-VQ chunk while the sound lasts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/badinput/badinput_support.h"

using namespace badinput;

namespace {

constexpr int kWavFrames = 8000;  // 22050 Hz stereo: more than 5880 + 2 x 735

// The inputs: a 2-frame RoQ video that already holds a DPCM sound chunk (cinequant
// on a clip with sound) and a WAV file.
struct Inputs {
    Bytes video;
    Bytes wav;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs i;
        Scratch s;
        if (!make_clip(s.path("clip.avi"), {"--width", "16", "--height", "16", "--frames", "2", "--rate", "22050",
                                            "--channels", "1", "--bits", "16"})) {
            return i;
        }
        const ProgramRun run = run_program(cinequant_path(), {"clip.avi"}, s.dir());
        if (!run.exited || run.status != 0) return i;
        i.video = read_file(s.path("clip.RoQ"));
        if (!make_wav(s.path("sound.wav"), 22050, 2, kWavFrames)) return i;
        i.wav = read_file(s.path("sound.wav"));
        return i;
    }();
    return in;
}

void expect_clean(const ProgramRun& run) {
    EXPECT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.err, "");
}

// Sound bytes the run reports for blocks of the given sizes (8-byte header and one
// byte per sample and channel, stereo).
uint32_t dpcm_bytes(const std::vector<uint32_t>& blocks) {
    uint32_t total = 0;
    for (uint32_t e : blocks) total += e == 0 ? 0 : 8 + 2 * e;
    return total;
}

// Checks `out` against the interleaving of `video` with a sound of `sound_frames`
// frames at 22050 Hz; returns the sizes of the sound blocks written.
std::vector<uint32_t> expect_interleaving(const Bytes& video, const Bytes& out, uint32_t sound_frames) {
    std::vector<uint32_t> blocks;
    if (video.size() < 8) {
        EXPECT_TRUE(out.empty());
        return blocks;
    }
    uint32_t left = sound_frames;
    auto next_block = [&](uint32_t wanted) {
        const uint32_t e = left < wanted ? left : wanted;
        left -= e;
        if (e != 0) blocks.push_back(e);
        return e;
    };
    // Expected bytes, with the places of the new sound chunks marked by their size.
    struct Piece {
        size_t begin, size;
        uint32_t sound;  // non-zero: a new sound chunk of that many samples
    };
    std::vector<Piece> pieces{{0, 8, 0}};
    if (uint32_t e = next_block(5880)) pieces.push_back({0, 0, e});
    // The signature is copied as it is; the complete chunks after it are walked.
    ChunkReader reader(video.data(), video.size(), kChunkHeaderSize);
    ::RoqChunk chunk;
    while (reader.next(&chunk) == ChunkStatus::kChunk) {
        if (!is_dpcm_chunk(chunk.header.id)) pieces.push_back({size_t(chunk.offset), size_t(8 + chunk.payload_size), 0});
        if (chunk.header.id == kChunkQuadVq) {
            if (uint32_t e = next_block(735)) pieces.push_back({0, 0, e});
        }
    }
    size_t at = 0;
    for (const Piece& p : pieces) {
        if (p.sound == 0) {
            EXPECT_GE(out.size() - at, p.size);
            if (out.size() - at < p.size) return blocks;
            EXPECT_EQ(std::memcmp(out.data() + at, video.data() + p.begin, p.size), 0) << "at " << at;
            at += p.size;
        } else {
            EXPECT_GE(out.size() - at, 8 + 2 * size_t(p.sound));
            if (out.size() - at < 8 + 2 * size_t(p.sound)) return blocks;
            const ChunkHeader header = get_chunk_header(out.data() + at);
            EXPECT_EQ(header.id, kChunkSoundStereo);
            EXPECT_EQ(header.size, 2 * p.sound);
            at += 8 + 2 * size_t(p.sound);
        }
    }
    EXPECT_EQ(at, out.size());
    return blocks;
}

std::string count_line(const std::vector<uint32_t>& blocks) {
    return std::to_string(dpcm_bytes(blocks)) + " bytes of compressed audio added";
}
const std::string kTruncated = "The video file is truncated: only its complete chunks were copied";
const std::string kNotRoq = "Video file video.RoQ is not a RoQ video: it does not begin with the RoQ signature chunk";

TEST(SoundweaveBadInput, VideoCutAtEveryChunkBoundary) {
    const Inputs& in = inputs();
    ASSERT_FALSE(in.video.empty());
    ASSERT_FALSE(in.wav.empty());
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(in.video, &complete);
    ASSERT_TRUE(complete);
    bool has_dpcm = false;
    std::vector<size_t> cuts{0, 4, in.video.size()};
    std::vector<bool> at_boundary;
    for (const Chunk& c : chunks) {
        has_dpcm = has_dpcm || c.id == kChunkSoundStereo;
        if (c.offset == 0) continue;  // the signature: cut at 0 and 4 above, its end below
        cuts.push_back(c.offset);
        cuts.push_back(c.offset + 8);
        if (c.size > 1) cuts.push_back(c.offset + 8 + c.size / 2);
    }
    ASSERT_TRUE(has_dpcm) << "the video must hold a sound chunk to drop";
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(in.video.size()));
        const Bytes video(in.video.begin(), in.video.begin() + ptrdiff_t(cut));
        Scratch s;
        write_file(s.path("video.RoQ"), video);
        write_file(s.path("sound.wav"), in.wav);
        const ProgramRun run = run_program(soundweave_path(), {"sound.wav", "video.RoQ", "out.RoQ"}, s.dir());
        expect_clean(run);
        if (cut < 8) {
            // Without its whole signature chunk the file is no RoQ video: refused
            // before anything is written.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.out), kNotRoq);
            EXPECT_EQ(list_dir(s.dir()), (std::vector<std::string>{"sound.wav", "video.RoQ"}));
            continue;
        }
        EXPECT_EQ(run.status, 0);
        const std::vector<uint32_t> blocks = expect_interleaving(video, read_file(s.path("out.RoQ")), kWavFrames);
        bool whole = false;
        walk_chunks(video, &whole);
        if (whole && !video.empty()) {
            EXPECT_EQ(last_line(run.out), count_line(blocks));
        } else {
            EXPECT_EQ(last_line(run.out), kTruncated);
            EXPECT_NE(run.out.find(count_line(blocks) + "\n"), std::string::npos) << run.out;
        }
    }
}

TEST(SoundweaveBadInput, SoundCutAtEveryChunkBoundary) {
    const Inputs& in = inputs();
    ASSERT_FALSE(in.video.empty());
    ASSERT_FALSE(in.wav.empty());
    std::vector<size_t> cuts = riff_cut_points(in.wav);
    size_t data_begin = 0;
    for (const RiffChunk& k : riff_chunks(in.wav)) {
        if (k.fcc == fcc("data")) data_begin = k.pos + 8;
    }
    ASSERT_GT(data_begin, 0u);
    for (size_t extra : {size_t(1), size_t(2), size_t(3), size_t(4 * 5880 + 2), size_t(4 * 6000)}) {
        cuts.push_back(data_begin + extra);
    }
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(in.wav.size()));
        Scratch s;
        write_file(s.path("video.RoQ"), in.video);
        write_file(s.path("sound.wav"), Bytes(in.wav.begin(), in.wav.begin() + ptrdiff_t(cut)));
        const ProgramRun run = run_program(soundweave_path(), {"sound.wav", "video.RoQ", "out.RoQ"}, s.dir());
        expect_clean(run);
        if (cut < data_begin) {
            // Without its data chunk header the file is no sound file.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.out), "Could not open sound file sound.wav");
            EXPECT_FALSE(exists(s.path("out.RoQ")));
            continue;
        }
        EXPECT_EQ(run.status, 0);
        const uint32_t frames = uint32_t((cut - data_begin) / 4);  // whole stereo 16-bit frames
        const std::vector<uint32_t> blocks = expect_interleaving(in.video, read_file(s.path("out.RoQ")), frames);
        EXPECT_EQ(last_line(run.out), count_line(blocks));
    }
}

// One soundweave run on prepared files.
struct SoundweaveCase {
    const char* label;
    // Writes the files into the folder and returns the arguments.
    std::function<std::vector<std::string>(const Scratch&, const Inputs&)> prepare;
    int status;
    std::string last;      // the last line of standard output
    bool interleaved;      // out.RoQ follows the interleaving of video.RoQ with the whole sound
};

void PrintTo(const SoundweaveCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::string> standard(const Scratch& s, const Inputs& in, const Bytes& video, const Bytes& wav) {
    write_file(s.path("video.RoQ"), video);
    write_file(s.path("sound.wav"), wav);
    (void)in;
    return {"sound.wav", "video.RoQ", "out.RoQ"};
}

Bytes with32(Bytes b, size_t at, uint32_t v) {
    set32(&b, at, v);
    return b;
}

std::vector<SoundweaveCase> soundweave_cases() {
    return {
        {"SoundIsRoqFile",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             return std::vector<std::string>{"video.RoQ", "video.RoQ", "out.RoQ"};
         },
         1, "Could not open sound file video.RoQ", false},
        {"SoundHasThreeChannels",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             make_wav(s.path("three.wav"), 22050, 3, 1000);
             return std::vector<std::string>{"three.wav", "video.RoQ", "out.RoQ"};
         },
         1, "Sound file three.wav has 3 channels; only 1 or 2 channels are supported", false},
        {"WavDataSizeOverflows",
         [](const Scratch& s, const Inputs& in) { return standard(s, in, in.video, with32(in.wav, 40, 0xFFFFFFFFu)); },
         0, "", true},
        {"WavRiffSizeOverflows",
         [](const Scratch& s, const Inputs& in) { return standard(s, in, in.video, with32(in.wav, 4, 0xFFFFFFFFu)); },
         0, "", true},
        {"WavRateZero",
         [](const Scratch& s, const Inputs& in) { return standard(s, in, in.video, with32(in.wav, 24, 0)); }, 1,
         "Could not open sound file sound.wav", false},
        {"VideoIsWavFile",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             return std::vector<std::string>{"sound.wav", "sound.wav", "out.RoQ"};
         },
         1, "Video file sound.wav is not a RoQ video: it does not begin with the RoQ signature chunk", false},
        {"VideoChunkSizeOverflows",
         [](const Scratch& s, const Inputs& in) {
             // The first chunk after the signature claims 4 GiB.
             return standard(s, in, with32(in.video, 10, 0xFFFFFFFFu), in.wav);
         },
         0, kTruncated, false},
        {"VideoMissing",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             return std::vector<std::string>{"sound.wav", "absent.RoQ", "out.RoQ"};
         },
         1, "Could not open video file", false},
        {"VideoIsFolder",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             mkdir(s.path("folder.RoQ").c_str(), 0755);
             return std::vector<std::string>{"sound.wav", "folder.RoQ", "out.RoQ"};
         },
         1, "Video file folder.RoQ is not a RoQ video: it does not begin with the RoQ signature chunk", false},
        {"OutputIsFolder",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             mkdir(s.path("out.RoQ").c_str(), 0755);
             return std::vector<std::string>{"sound.wav", "video.RoQ", "out.RoQ"};
         },
         1, "Could not write output file out.RoQ", false},
        {"OutputInUnwritableFolder",
         [](const Scratch& s, const Inputs& in) {
             standard(s, in, in.video, in.wav);
             return std::vector<std::string>{"sound.wav", "video.RoQ", "/proc/out.RoQ"};
         },
         1, "Could not open output file", false},
    };
}

class SoundweaveTable : public ::testing::TestWithParam<SoundweaveCase> {};

TEST_P(SoundweaveTable, EndsWithDefinedMessageAndStatus) {
    const Inputs& in = inputs();
    ASSERT_FALSE(in.video.empty());
    ASSERT_FALSE(in.wav.empty());
    Scratch s;
    const std::vector<std::string> args = GetParam().prepare(s, in);
    const ProgramRun run = run_program(soundweave_path(), args, s.dir());
    expect_clean(run);
    EXPECT_EQ(run.status, GetParam().status) << run.out;
    if (GetParam().interleaved) {
        const std::vector<uint32_t> blocks = expect_interleaving(in.video, read_file(s.path("out.RoQ")), kWavFrames);
        EXPECT_EQ(last_line(run.out), count_line(blocks));
    } else {
        EXPECT_EQ(last_line(run.out), GetParam().last) << run.out;
    }
    // A failed run leaves no output (a folder standing at its name stays a folder),
    // and no run leaves a temporary file.
    if (GetParam().status != 0 && GetParam().label != std::string("OutputIsFolder")) {
        EXPECT_FALSE(exists(s.path("out.RoQ")));
    }
    for (const std::string& name : list_dir(s.dir())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SoundweaveTable, ::testing::ValuesIn(soundweave_cases()),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

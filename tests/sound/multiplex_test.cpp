/*
 * Runs multiplex_sound on WAV and RoQ files generated in a temporary directory, then compares the
 * output chunks, the printed text and the result with values worked out here. For the layout
 * cases, expected_blocks decides which file frames belong to each block, code_blocks turns the
 * blocks into chunk bytes with one fresh coder, and check_order picks the sound chunks out of the
 * real output for a byte comparison. Other tests cover resampled rates, refused input, failed
 * writes, open descriptors and truncated videos, and one reads blocks straight from the sound
 * reader. Runs of the multiplexer go through run_mux, so the printed text can be checked as well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound/multiplex.h"
#include "sound/sound_coders.h"
#include "sound/sound_input.h"
#include "tests/sound/sound_test_support.h"

namespace {

using sndtest::Bytes;
using sndtest::Chunk;

// Returns the result of multiplex_sound and hands back through printed what it wrote to stdout.
// The capture works on the file descriptor, so stdio's buffer is flushed before it starts, to keep
// earlier text out, and again after the call, to get the last text in.
int run_mux(const std::string& sound, const std::string& video, const std::string& out, MuxMode mode,
            std::string* printed) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int result = multiplex_sound(sound.c_str(), video.c_str(), out.c_str(), mode);
    std::fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    return result;
}

// One block as the rate rules define it: counts and samples at 22050 Hz, taken
// straight from the generator that wrote the file.
struct Block {
    uint32_t count = 0;
    std::vector<int16_t> left, right;
};

// Block 0 goes ahead of the video and each video frame adds one more, so there are at most
// video_frames + 1 blocks. Fewer come back when the sound runs out, and code_blocks then makes one
// chunk for each block in the list.
std::vector<Block> expected_blocks(int rate, int channels, int64_t sound_frames, int video_frames) {
    std::vector<Block> blocks;
    int64_t frame = 0;  // next unread frame of the file
    for (int b = 0; b <= video_frames; ++b) {
        // At 30 video frames a second, 22050 / 30 = 735 samples belong to each frame; the first
        // block holds eight frames' worth, 8 * 735 = 5880.
        const uint32_t wanted = b == 0 ? 5880 : 735;
        int64_t to_read = wanted;
        // Each file frame is played twice at this rate, and 735 is odd, so no whole number of file
        // frames yields it. Reading 367 for odd blocks and 368 for even ones gives 734 + 736 =
        // 1470 samples over two video frames, with no drift.
        if (rate == 11025) to_read = b == 0 ? 2940 : (b % 2 == 1 ? 367 : 368);
        if (rate == 44100) to_read = 2 * wanted;
        // The last block takes what is left. Once the file is used up this is 0, which leaves the
        // block empty and ends the loop below.
        const int64_t got = std::min(to_read, sound_frames - frame);
        Block block;
        auto push = [&](int64_t f) {
            // For a mono file channels - 1 is 0, so both sides get the same channel; for a stereo
            // file the right side gets channel 1.
            block.left.push_back(sndtest::tone(f, 0, rate));
            block.right.push_back(sndtest::tone(f, channels - 1, rate));
        };
        for (int64_t k = 0; k < got; ++k) {
            if (rate == 11025) {
                push(frame + k);
                push(frame + k);
            } else if (rate == 44100) {
                // Keeps the first frame of each pair, and only if its partner was read too. With
                // got = 501, k runs over 0, 2, ... 498, which gives 250 samples, and frame 500 is
                // left out.
                if (k % 2 == 0 && k + 1 < got) push(frame + k);
            } else {
                push(frame + k);
            }
        }
        // Advances by file frames read, not by samples produced; the two differ at 11025 and 44100
        // Hz.
        frame += got;
        block.count = static_cast<uint32_t>(block.left.size());
        // Tests the samples produced rather than the frames read: a single leftover frame at 44100
        // Hz makes no sample and so must make no block.
        if (block.count == 0) break;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The sound chunks a fresh coder writes for these blocks.
std::vector<Bytes> code_blocks(const std::vector<Block>& blocks, unsigned out_channels, bool adpcm) {
    // One coder handles all the blocks in order, so any state it carries from one chunk to the
    // next is the same as in a continuous run. A new coder for each block could give different
    // bytes from the second chunk on.
    auto coder = std::make_unique<SoundCoder>();
    reset_sound_coder(coder.get());
    std::vector<Bytes> chunks;
    for (const Block& b : blocks) {
        std::copy(b.left.begin(), b.left.end(), coder->left_samples);
        std::copy(b.right.begin(), b.right.end(), coder->right_samples);
        // Mono chunks are requested only when the file itself is mono, and then both sample arrays
        // hold the same values. A mono file written as stereo needs no special step for the same
        // reason.
        if (out_channels == 2) {
            adpcm ? write_adpcm_stereo_chunk(coder.get(), b.count) : write_dpcm_stereo_chunk(coder.get(), b.count);
        } else {
            adpcm ? write_adpcm_mono_chunk(coder.get(), b.count) : write_dpcm_mono_chunk(coder.get(), b.count);
        }
        // Copies the chunk out before the next block is coded into the same coder. The bytes
        // include the chunk header, which is why the test compares them with chunk_to_bytes and
        // not with the payload alone.
        chunks.emplace_back(coder->chunk, coder->chunk + coder->chunk_length);
    }
    return chunks;
}

// Builds the chunk again from its parsed parts, so that one comparison covers id, argument, size
// and payload.
Bytes chunk_to_bytes(const Chunk& c) {
    Bytes out;
    sndtest::append_chunk(&out, c.id, c.argument, c.payload);
    return out;
}

// Checks the order: signature, first sound chunk, info, then per frame codebook,
// quad-VQ and (while there is sound) one sound chunk. Returns the sound chunks.
std::vector<Chunk> check_order(const std::vector<Chunk>& chunks, int frames, size_t sound_chunks) {
    std::vector<Chunk> sound;
    // Position of the next unchecked chunk. Reading through at() makes an output with too few
    // chunks throw, which GoogleTest reports as a failure, instead of reading past the end. The
    // checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    size_t i = 0;
    EXPECT_EQ(chunks.at(i++).id, kChunkSignature);
    if (sound_chunks > 0) {
        EXPECT_TRUE(is_sound_chunk(chunks.at(i).id));
        sound.push_back(chunks.at(i++));
    }
    EXPECT_EQ(chunks.at(i++).id, kChunkInfo);
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(chunks.at(i++).id, kChunkCodebook) << "frame " << f;
        EXPECT_EQ(chunks.at(i++).id, kChunkQuadVq) << "frame " << f;
        // The first sound chunk is already counted, so with 6 sound chunks frames 0 to 4 must each
        // carry one and later frames must carry none.
        if (sound.size() < sound_chunks) {
            EXPECT_TRUE(is_sound_chunk(chunks.at(i).id)) << "frame " << f;
            sound.push_back(chunks.at(i++));
        }
    }
    // Nothing may follow the last frame's chunks.
    EXPECT_EQ(i, chunks.size());
    return sound;
}

// The entire text of a successful run without resampling. The byte count covers the sound chunks
// with their headers, not only the payloads.
std::string done_text(int64_t bytes) {
    return "Multiplexing... Done\n" + std::to_string(bytes) + " bytes of compressed audio added\n";
}

struct LayoutCase {
    const char* name;
    int rate;
    int channels;
    // Mode 0 means DPCM with mono widened to stereo; the two flags change one of these choices
    // each.
    MuxMode mode;
    // Counted at the file's own rate, so 11025 * 2 and 44100 * 2 are both two seconds.
    int64_t sound_frames;
    int video_frames;
};

class MuxLayout : public ::testing::TestWithParam<LayoutCase> {};

// Predicts the sound chunks from the tone generator alone and never reads the WAV back, so a
// mistake in reading, rate handling or coding shows up as differing bytes.
TEST_P(MuxLayout, ChunksInOrderWithTheCodedSound) {
    const LayoutCase c = GetParam();
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
    ASSERT_TRUE(sndtest::write_wav(wav, c.rate, c.channels, c.sound_frames,
                                   [&](int64_t f, int ch) { return sndtest::tone(f, ch, c.rate); }));
    const Bytes input = sndtest::make_video(c.video_frames);
    ASSERT_TRUE(sndtest::write_file(video, input));
    std::string printed;
    ASSERT_EQ(run_mux(wav, video, out, c.mode, &printed), 0) << printed;

    // Without MUX_KEEP_CHANNELS the output is stereo whatever the file holds.
    const unsigned out_channels = (c.mode & MUX_KEEP_CHANNELS) ? static_cast<unsigned>(c.channels) : 2u;
    const bool adpcm = (c.mode & MUX_ADPCM) != 0;
    const auto blocks = expected_blocks(c.rate, c.channels, c.sound_frames, c.video_frames);
    const auto expected = code_blocks(blocks, out_channels, adpcm);

    bool complete = false;
    const auto chunks = sndtest::walk_chunks(sndtest::read_file(out), &complete);
    ASSERT_TRUE(complete);
    const auto sound = check_order(chunks, c.video_frames, expected.size());
    ASSERT_EQ(sound.size(), expected.size());
    int64_t total = 0;
    const uint16_t id = adpcm ? (out_channels == 2 ? kChunkAdpcmStereo : kChunkAdpcmMono)
                              : (out_channels == 2 ? kChunkSoundStereo : kChunkSoundMono);
    for (size_t k = 0; k < sound.size(); ++k) {
        EXPECT_EQ(sound[k].id, id);
        EXPECT_EQ(chunk_to_bytes(sound[k]), expected[k]) << "sound chunk " << k << " of " << blocks[k].count;
        // Adds the 8 header bytes to each payload. A full stereo DPCM chunk counts 8 + 735 * 2 =
        // 1478 bytes and the first one 8 + 5880 * 2 = 11768.
        total += 8 + sound[k].size;
    }
    EXPECT_EQ(printed, done_text(total));
    // The video's own chunks pass unchanged.
    bool in_complete = false;
    const auto in_chunks = sndtest::walk_chunks(input, &in_complete);
    std::vector<Bytes> kept;
    for (const Chunk& ch : chunks)
        if (!is_sound_chunk(ch.id) && ch.id != kChunkSignature) kept.push_back(chunk_to_bytes(ch));
    // The one extra input chunk is the signature, which was left out of kept. This is fatal
    // because the loop below indexes in_chunks by the size of kept.
    ASSERT_EQ(kept.size() + 1, in_chunks.size());
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], chunk_to_bytes(in_chunks[k + 1]));
}

// The short cases fix where the sound stops. In r22050_short_sound the block counts are 5880, four
// times 735, then 100, so 6 sound chunks are spread over 12 frames. In r11025_short_sound they are
// 5880, 734, 736 and 100. The lambda turns each case's name into the test's name, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rates, MuxLayout,
    ::testing::Values(
        // 22050 Hz stereo with enough sound: 1 + N chunks, 11768 + N * 1478 bytes
        LayoutCase{"r22050_stereo_dpcm", 22050, 2, 0, 22050 * 2, 20},
        LayoutCase{"r22050_mono_to_stereo", 22050, 1, 0, 22050, 10},
        LayoutCase{"r22050_mono_keep_dpcm", 22050, 1, MUX_KEEP_CHANNELS, 22050, 10},
        LayoutCase{"r22050_mono_adpcm", 22050, 1, MUX_KEEP_CHANNELS | MUX_ADPCM, 22050, 10},
        LayoutCase{"r22050_stereo_adpcm", 22050, 2, MUX_KEEP_CHANNELS | MUX_ADPCM, 22050, 10},
        LayoutCase{"r22050_stereo_adpcm_forced_stereo", 22050, 1, MUX_ADPCM, 22050, 6},
        // 11025 Hz: 5880 first, then 734 and 736 in turn
        LayoutCase{"r11025_mono", 11025, 1, 0, 11025 * 2, 30},
        LayoutCase{"r11025_stereo_adpcm", 11025, 2, MUX_KEEP_CHANNELS | MUX_ADPCM, 11025 * 2, 31},
        // 44100 Hz: every second frame; an odd last frame is dropped
        LayoutCase{"r44100_stereo", 44100, 2, 0, 44100 * 2, 12},
        LayoutCase{"r44100_mono_short_odd", 44100, 1, MUX_KEEP_CHANNELS, 11760 + 735 * 2 * 3 + 501, 12},
        // sound shorter than the video: a short last chunk, then only video
        LayoutCase{"r22050_short_sound", 22050, 2, 0, 5880 + 735 * 4 + 100, 12},
        LayoutCase{"r22050_sound_ends_in_first_block", 22050, 2, 0, 1000, 5},
        LayoutCase{"r11025_short_sound", 11025, 1, 0, 2940 + 367 + 368 + 50, 8},
        // no frames at all: no sound chunk
        LayoutCase{"empty_sound", 22050, 2, 0, 0, 4},
        // a video without frames gets only the first chunk
        LayoutCase{"no_quad_vq", 22050, 2, 0, 22050, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// If every block read 367 file frames, each video frame would lose one sample and the sound would
// be 300 samples short by the end of this video.
TEST(MuxLayout, ElevenKilohertzKeepsInStepWithTheVideo) {
    // 300 frames (10 s) of video and more sound than that: every two frames get
    // exactly 1470 samples, so the total is 5880 + 300 * 735.
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
    // Twelve seconds are 132300 file frames, more than the 2940 + 150 * 735 = 113190 that the
    // video uses, so the video's length sets the total.
    ASSERT_TRUE(sndtest::write_wav(wav, 11025, 2, 11025 * 12, [](int64_t f, int ch) { return sndtest::tone(f, ch, 11025); }));
    ASSERT_TRUE(sndtest::write_file(video, sndtest::make_video(300)));
    std::string printed;
    ASSERT_EQ(run_mux(wav, video, out, 0, &printed), 0);
    bool complete = false;
    const auto chunks = sndtest::walk_chunks(sndtest::read_file(out), &complete);
    std::vector<int16_t> left, right;
    sndtest::decode_sound(chunks, &left, &right);
    EXPECT_EQ(left.size(), 5880u + 300u * 735u);
    EXPECT_EQ(right.size(), left.size());
}

// The old sound chunks stand both before and after the frame and have different lengths, so
// dropping them works only if each one is skipped by its own size.
TEST(MuxLayout, EverySoundChunkAlreadyInTheVideoIsDroppedDpcmAndAdpcm) {
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
    // The 100 frames fit in the first block, so one new chunk is expected and the video frame gets
    // none. Its size is 8 + 100 * 2 = 208 bytes, the number in the printed text.
    ASSERT_TRUE(sndtest::write_wav(wav, 22050, 1, 100, [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
    Bytes v = sndtest::make_video(0);
    sndtest::append_chunk(&v, kChunkSoundStereo, 0, Bytes(10, 1));
    sndtest::append_frame(&v, 0);
    sndtest::append_chunk(&v, kChunkSoundMono, 0, Bytes(2000, 2));
    sndtest::append_chunk(&v, kChunkAdpcmMono, 0x55AA, Bytes(5, 3));
    sndtest::append_chunk(&v, kChunkAdpcmStereo, 0x1234, Bytes(7, 4));
    sndtest::append_chunk(&v, 0x0000, 0, Bytes(3, 5));  // an odd id 0 chunk is copied like any other
    ASSERT_TRUE(sndtest::write_file(video, v));
    std::string printed;
    ASSERT_EQ(run_mux(wav, video, out, 0, &printed), 0);
    bool complete = false;
    const auto chunks = sndtest::walk_chunks(sndtest::read_file(out), &complete);
    ASSERT_TRUE(complete);
    std::vector<uint16_t> ids;
    for (const Chunk& c : chunks) ids.push_back(c.id);
    // The new sound is the only sound: the old DPCM and ADPCM chunks are all gone.
    const std::vector<uint16_t> want = {kChunkSignature, kChunkSoundStereo, kChunkInfo, kChunkCodebook, kChunkQuadVq,
                                        0x0000};
    EXPECT_EQ(ids, want);
    EXPECT_EQ(chunks[5].payload, Bytes(3, 5));
    EXPECT_EQ(printed, done_text(8 + 200));
}

// Rates other than 11025, 22050 and 44100 Hz are resampled to 22050 Hz.
struct ResampleCase {
    int rate;
    int channels;
};

class MuxResample : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(MuxResample, WarnsAndDeliversTheToneAt22050) {
    const ResampleCase c = GetParam();
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
    // One second shorter than the video, so all of the resampled sound fits in the output and its
    // length can be measured.
    const int64_t frames = c.rate * 3;  // 3 s of sound
    ASSERT_TRUE(sndtest::write_wav(wav, c.rate, c.channels, frames, [&](int64_t f, int ch) { return sndtest::tone(f, ch, c.rate); }));
    ASSERT_TRUE(sndtest::write_file(video, sndtest::make_video(120)));  // 4 s of video
    std::string printed;
    ASSERT_EQ(run_mux(wav, video, out, 0, &printed), 0);
    // The line about the rates the players take comes only with a resampling that fails.
    const std::string head =
        "Resampling the sound from " + std::to_string(c.rate) + " Hz to 22050 Hz\nMultiplexing... Done\n";
    // Only the start is compared, because the byte count that follows depends on how many samples
    // the resampler delivers.
    EXPECT_EQ(printed.substr(0, head.size()), head);
    bool complete = false;
    const auto chunks = sndtest::walk_chunks(sndtest::read_file(out), &complete);
    ASSERT_TRUE(complete);
    std::vector<uint32_t> counts;
    // Mode 0 gives stereo DPCM for mono files too, with one byte per channel and sample, so half
    // the size is the sample count.
    for (const Chunk& ch : chunks)
        if (ch.id == kChunkSoundStereo) counts.push_back(ch.size / 2);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 5880u);
    // The last chunk is left out because its size depends on rounding: 5880 + 82 * 735 is exactly
    // 66150, so one sample less makes the last chunk 734 and one more adds a chunk of 1.
    for (size_t k = 1; k + 1 < counts.size(); ++k) EXPECT_EQ(counts[k], 735u) << k;
    std::vector<int16_t> left, right;
    sndtest::decode_sound(chunks, &left, &right);
    // 3 s of sound at 22050 Hz, give or take the resampler's rounding of the end.
    EXPECT_NEAR(static_cast<double>(left.size()), 3.0 * 22050, 2.0);
    // The decoded sound is the same tone, now at 22050 Hz (skip the filter's start).
    std::vector<int16_t> ref_l, ref_r, got_l, got_r;
    // Leaves out 200 samples at each end. Writing the limit as i + 200 < size avoids the unsigned
    // wrap that size - 200 would give for a very short result.
    for (size_t i = 200; i + 200 < left.size(); ++i) {
        ref_l.push_back(sndtest::tone(static_cast<int64_t>(i), 0, 22050));
        ref_r.push_back(sndtest::tone(static_cast<int64_t>(i), c.channels - 1, 22050));
        got_l.push_back(left[i]);
        got_r.push_back(right[i]);
    }
    // Resampling and DPCM both lose precision, so the samples are not compared for equality; above
    // 30 dB the error has less than a thousandth of the signal's power.
    EXPECT_GT(sndtest::snr_db(ref_l, got_l), 30.0);
    EXPECT_GT(sndtest::snr_db(ref_r, got_r), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, MuxResample,
                         ::testing::Values(ResampleCase{48000, 2}, ResampleCase{48000, 1}, ResampleCase{8000, 1},
                                           ResampleCase{32000, 2}, ResampleCase{96000, 2}));

TEST(SoundInput, ElevenKilohertzReadPatternAndRates) {
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav");
    // Each sample's value is its own frame number, so the values read back show exactly which file
    // frame each output sample came from. The highest, 11024, fits in 16 bits.
    ASSERT_TRUE(sndtest::write_wav(wav, 11025, 1, 11025, [](int64_t f, int) { return static_cast<int16_t>(f); }));
    SoundInput in;
    ASSERT_EQ(sound_input_open(&in, wav.c_str()), SoundOpenResult::kOk);
    EXPECT_EQ(in.handling, SoundRateHandling::kDouble);
    int16_t l[kMaxBlockSamples], r[kMaxBlockSamples];
    ASSERT_EQ(sound_input_read_block(&in, 5880, l, r), 5880u);
    EXPECT_EQ(l[0], 0);
    EXPECT_EQ(l[1], 0);
    // The first block reads 2940 file frames and doubles them, so its last sample is frame 2939.
    EXPECT_EQ(l[5879], 2939);
    int16_t next = 2940;
    // Every call asks for 735; the reader itself alternates the count it returns, so the sequence
    // also depends on the calls made before.
    const uint32_t pattern[] = {734, 736, 734, 736};
    for (uint32_t want : pattern) {
        ASSERT_EQ(sound_input_read_block(&in, 735, l, r), want);
        EXPECT_EQ(l[0], next);
        // For the first count, 734, the last sample is 2940 + 367 - 1 = 3306 and the next block
        // must start at 3307. Checking both ends shows that no frame is skipped or repeated
        // between blocks. The right side is checked here because a mono file must fill it too.
        EXPECT_EQ(r[want - 1], next + static_cast<int16_t>(want / 2 - 1));
        next = static_cast<int16_t>(next + want / 2);
    }
}

// Bad input: a message, the result 1, no output file.
struct FailCase {
    // Each case spoils just one of the three paths, so the expected message belongs to that one
    // cause.
    const char* name;
    const char* sound;   // "good", "missing", "text", "three", "lowrate"
    const char* video;   // "good", "missing"
    const char* output;  // "good", "nodir"
    // The test replaces the first %S itself; it is not a printf format.
    const char* message;  // with %S for the sound path
};

class MuxFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(MuxFailure, MessageResultAndNoOutput) {
    const FailCase c = GetParam();
    sndtest::TempDir dir;
    std::string sound = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
    // The value "missing" matches none of the branches below, so the path is passed on without a
    // file behind it.
    const std::string s = c.sound;
    if (s == "good") {
        ASSERT_TRUE(sndtest::write_wav(sound, 22050, 2, 1000, [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
    }
    if (s == "text") {
        ASSERT_TRUE(sndtest::write_file(sound, Bytes(100, 'x')));
    }
    if (s == "three") {
        // The third channel repeats the first, since the tone is asked for channels 0 and 1 only.
        ASSERT_TRUE(sndtest::write_wav(sound, 22050, 3, 1000, [](int64_t f, int ch) { return sndtest::tone(f, ch % 2, 22050); }));
    }
    if (s == "lowrate") {
        ASSERT_TRUE(sndtest::write_wav(sound, 50, 1, 100, [](int64_t f, int) { return static_cast<int16_t>(f); }));
    }
    if (std::string(c.video) == "good") {
        ASSERT_TRUE(sndtest::write_file(video, sndtest::make_video(3)));
    }
    if (std::string(c.output) == "nodir") out = dir.path("no/such/dir/out.RoQ");
    std::string expected = c.message;
    const size_t at = expected.find("%S");
    // Messages about the video or the output have no placeholder, and replace() would throw if
    // given npos.
    if (at != std::string::npos) expected.replace(at, 2, sound);
    // Taken after the input files are written and just before the run, so a difference afterwards
    // comes from the run, including the paths that stop early.
    const int fds = sndtest::open_descriptor_count();
    std::string printed;
    EXPECT_EQ(run_mux(sound, video, out, 0, &printed), 1);
    EXPECT_EQ(printed, expected);
    EXPECT_FALSE(sndtest::file_exists(out));
    EXPECT_EQ(sndtest::open_descriptor_count(), fds) << "a file was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MuxFailure,
    ::testing::Values(FailCase{"missing_sound", "missing", "good", "good", "Could not open sound file %S\n"},
                      FailCase{"unreadable_sound", "text", "good", "good", "Could not open sound file %S\n"},
                      FailCase{"three_channels", "three", "good", "good",
                               "Sound file %S has 3 channels; only 1 or 2 channels are supported\n"},
                      // 22050 / 50 is beyond what the resampler can convert
                      FailCase{"rate_beyond_resampling", "lowrate", "good", "good",
                               "Only 11025, 22050, and 44100 sampling rates are supported\n"
                               "Could not resample the sound from 50 Hz to 22050 Hz\n"},
                      FailCase{"missing_video", "good", "missing", "good", "Could not open video file\n"},
                      FailCase{"output_not_creatable", "good", "good", "nodir", "Could not open output file\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// On Linux /dev/full can be opened but writes to it fail with a full-disk error, so the run gets
// past its opening checks and fails while writing. The parametrised cases are registered under the
// prefix Cases/, so this plain TEST can share their suite name.
TEST(MuxFailure, FailedWriteIsReported) {
    if (!sndtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ");
    ASSERT_TRUE(sndtest::write_wav(wav, 22050, 2, 22050, [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
    ASSERT_TRUE(sndtest::write_file(video, sndtest::make_video(30)));
    const int fds = sndtest::open_descriptor_count();
    std::string printed;
    EXPECT_EQ(run_mux(wav, video, "/dev/full", 0, &printed), 1);
    EXPECT_EQ(printed, "Multiplexing... Failed\nCould not write output file /dev/full\n");
    EXPECT_EQ(sndtest::open_descriptor_count(), fds);
}

TEST(MuxFailure, SuccessfulRunClosesEveryFile) {
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
    // A rate of 48000 Hz sends the run through the resampler, so anything that path leaves open is
    // counted too.
    ASSERT_TRUE(sndtest::write_wav(wav, 48000, 2, 48000, [](int64_t f, int ch) { return sndtest::tone(f, ch, 48000); }));
    ASSERT_TRUE(sndtest::write_file(video, sndtest::make_video(10)));
    const int fds = sndtest::open_descriptor_count();
    std::string printed;
    EXPECT_EQ(run_mux(wav, video, out, 0, &printed), 0);
    EXPECT_EQ(sndtest::open_descriptor_count(), fds);
}

// A truncated video: only its complete chunks are copied (with the sound they
// earn), the run says so and succeeds. The output equals that of the video's
// complete part.
struct TruncCase {
    const char* name;
    int frames;      // complete frames of make_video
    size_t cut;      // bytes removed from the end (0: none) ...
    size_t add;      // ... or stray bytes added after the last complete chunk
    bool dpcm_tail;  // the cut chunk is an old DPCM chunk
};

class MuxTruncated : public ::testing::TestWithParam<TruncCase> {};

// Runs the multiplexer on the damaged video and on a video made of just its complete chunks. The
// two outputs must be identical, and the printed text may differ only by the closing line about
// the truncation.
TEST_P(MuxTruncated, CopiesCompleteChunksOnly) {
    const TruncCase c = GetParam();
    sndtest::TempDir dir;
    const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), whole = dir.path("whole.RoQ");
    const std::string out = dir.path("out.RoQ"), out_whole = dir.path("out_whole.RoQ");
    ASSERT_TRUE(sndtest::write_wav(wav, 22050, 2, 22050, [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
    Bytes complete_part = sndtest::make_video(c.frames);
    Bytes v = complete_part;
    if (c.dpcm_tail) sndtest::append_chunk(&v, kChunkSoundStereo, 0, Bytes(400, 9));
    else sndtest::append_frame(&v, c.frames);
    v.resize(v.size() - c.cut);
    // Discards the appended frame again and puts stray bytes in its place; cut has no effect in
    // such a case. Three bytes are too few for an 8-byte chunk header.
    if (c.add > 0) {
        v = complete_part;
        v.insert(v.end(), c.add, 0x11);
    }
    ASSERT_TRUE(sndtest::write_file(video, v));
    // The complete part: the signature and every chunk that lies wholly in the file.
    bool ends_clean = true;
    // The complete part is worked out again from the damaged bytes because a cut in the appended
    // frame's quad-VQ chunk leaves its codebook chunk whole, and that chunk must still be copied.
    const auto walked = sndtest::walk_chunks(v, &ends_clean);
    ASSERT_FALSE(ends_clean);
    // The 8-byte signature is taken as raw bytes, so the loop that rebuilds the other chunks
    // starts at 1.
    complete_part.assign(v.begin(), v.begin() + 8);
    for (size_t k = 1; k < walked.size(); ++k) {
        const Bytes b = chunk_to_bytes(walked[k]);
        complete_part.insert(complete_part.end(), b.begin(), b.end());
    }
    ASSERT_TRUE(sndtest::write_file(whole, complete_part));
    std::string printed, printed_whole;
    ASSERT_EQ(run_mux(wav, video, out, 0, &printed), 0);
    ASSERT_EQ(run_mux(wav, whole, out_whole, 0, &printed_whole), 0);
    EXPECT_EQ(printed, printed_whole + "The video file is truncated: only its complete chunks were copied\n");
    EXPECT_EQ(sndtest::read_file(out), sndtest::read_file(out_whole));
}

// In old_sound_cut the damaged chunk is one that would be dropped anyway, yet the truncation must
// still be reported. In first_frame_cut no frame is complete.
INSTANTIATE_TEST_SUITE_P(Cases, MuxTruncated,
                         ::testing::Values(TruncCase{"payload_cut", 4, 5, 0, false},
                                           TruncCase{"quad_vq_header_cut", 4, 20 + 3, 0, false},
                                           TruncCase{"stray_bytes", 4, 0, 3, false},
                                           TruncCase{"old_sound_cut", 4, 1, 0, true},
                                           TruncCase{"first_frame_cut", 0, 2, 0, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A video shorter than the signature chunk is no RoQ video: refused before anything
// is written.
TEST(MuxTruncated, VideoShorterThanItsSignature) {
    // The signature chunk is 8 bytes long, so these lengths run from an empty file to one byte
    // short. Each round has its own directory, so the check for a missing output cannot be upset
    // by an earlier round.
    for (size_t length : {0u, 1u, 5u, 7u}) {
        sndtest::TempDir dir;
        const std::string wav = dir.path("in.wav"), video = dir.path("v.RoQ"), out = dir.path("out.RoQ");
        ASSERT_TRUE(sndtest::write_wav(wav, 22050, 2, 22050, [](int64_t f, int ch) { return sndtest::tone(f, ch, 22050); }));
        Bytes v = sndtest::make_video(0);
        // Cuts down a valid video, so the bytes that remain are correct and only the length can
        // cause the refusal.
        v.resize(length);
        ASSERT_TRUE(sndtest::write_file(video, v));
        std::string printed;
        ASSERT_EQ(run_mux(wav, video, out, 0, &printed), 1) << length;
        EXPECT_EQ(printed, "Video file " + video + " is not a RoQ video: it does not begin with the RoQ signature chunk\n");
        EXPECT_FALSE(sndtest::file_exists(out)) << length;
    }
}

}  // namespace

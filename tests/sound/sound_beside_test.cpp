// The OGG file beside a movie, streamed page by page: the page rewriter against
// whole pages and split bytes, and the file decoded by libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <vector>

#include "roq/format.h"
#include "sound/sound_beside.h"
#include "tests/sound/sound_test_support.h"

namespace {

using sndtest::Bytes;
using sndtest::TempDir;

struct Collected {
    Bytes bytes;
    std::vector<size_t> writes;  // the length of each write
    size_t fail_at = SIZE_MAX;   // the write that fails
};

OggSink sink_into(Collected* out) {
    return OggSink{out, [](void* context, const uint8_t* bytes, size_t length) {
                       auto* c = static_cast<Collected*>(context);
                       if (c->writes.size() == c->fail_at) return false;
                       c->writes.push_back(length);
                       c->bytes.insert(c->bytes.end(), bytes, bytes + length);
                       return true;
                   }};
}

// The OGG of 1.5 s of a stereo tone at 44100 Hz, for a movie of `frames` frames.
Bytes coded(const TempDir& dir, uint64_t frames, Collected* out) {
    const std::string wav = dir.path("tone.wav");
    EXPECT_TRUE(sndtest::write_wav(wav, 44100, 2, 66150, [](int64_t f, int c) { return sndtest::tone(f, c, 44100); }));
    SoundOpenResult result = SoundOpenResult::kCannotOpen;
    EXPECT_TRUE(encode_sound_beside(wav.c_str(), frames, sink_into(out), &result));
    EXPECT_EQ(result, SoundOpenResult::kOk);
    return out->bytes;
}

sf_count_t decoded_frames(const TempDir& dir, const Bytes& ogg) {
    const std::string path = dir.path("out.ogg");
    EXPECT_TRUE(sndtest::write_file(path, ogg));
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    std::vector<short> samples(size_t(info.channels) * 4096);
    sf_count_t total = 0;
    for (sf_count_t got; (got = sf_readf_short(file, samples.data(), 4096)) > 0;) total += got;
    sf_close(file);
    EXPECT_EQ(info.samplerate, int(kSoundRate));
    return total;
}

TEST(SoundBeside, StreamsWholePagesThatDecodeToTheMoviesLength) {
    TempDir dir;
    for (const uint64_t frames : {30u, 60u, 90u}) {  // cut, exact, followed by silence
        Collected out;
        const Bytes ogg = coded(dir, frames, &out);
        ASSERT_FALSE(ogg.empty());
        // Every write is one page, with the fixed serial.
        size_t at = 0;
        for (const size_t length : out.writes) {
            ASSERT_EQ(std::memcmp(&ogg[at], "OggS", 4), 0);
            EXPECT_EQ(ogg[at + 14] | ogg[at + 15] << 8 | ogg[at + 16] << 16 | uint32_t(ogg[at + 17]) << 24,
                      0x51524F51u);
            at += length;
        }
        EXPECT_EQ(at, ogg.size());
        // libogg drops pages whose checksum is wrong: the length shows each one is right.
        EXPECT_EQ(decoded_frames(dir, ogg), sf_count_t(frames * kSoundFramesPerVideoFrame)) << frames;
        Collected again;
        EXPECT_EQ(coded(dir, frames, &again), ogg) << "the same sound gives the same bytes";
    }
}

TEST(SoundBeside, RewriterJoinsPagesSplitAnywhere) {
    TempDir dir;
    Collected whole;
    const Bytes ogg = coded(dir, 45, &whole);
    // The rewritten pages again, fed one byte, then 7, then 1000 at a time.
    for (const size_t step : {size_t(1), size_t(7), size_t(1000)}) {
        Collected out;
        OggSerialRewriter pages(0x51524F51u, sink_into(&out));
        for (size_t at = 0; at < ogg.size(); at += step) {
            ASSERT_TRUE(pages.add(&ogg[at], std::min(step, ogg.size() - at)));
        }
        EXPECT_TRUE(pages.finished());
        EXPECT_EQ(out.bytes, ogg) << step;
        EXPECT_EQ(out.writes, whole.writes) << step;
    }
    // Another serial changes the serial field and the checksum of every page.
    Collected other;
    OggSerialRewriter pages(7, sink_into(&other));
    ASSERT_TRUE(pages.add(ogg.data(), ogg.size()));
    ASSERT_EQ(other.bytes.size(), ogg.size());
    EXPECT_EQ(other.bytes[14], 7);
    EXPECT_NE(std::memcmp(&other.bytes[22], &ogg[22], 4), 0);
}

TEST(SoundBeside, RefusesWhatIsNoPageAndStopsWhenTheSinkFails) {
    TempDir dir;
    Collected out;
    OggSerialRewriter junk(1, sink_into(&out));
    const Bytes text(64, 'x');
    EXPECT_FALSE(junk.add(text.data(), text.size()));
    EXPECT_FALSE(junk.finished());
    EXPECT_TRUE(out.bytes.empty());

    Collected whole;
    const Bytes ogg = coded(dir, 45, &whole);
    Collected cut;
    OggSerialRewriter half(1, sink_into(&cut));
    ASSERT_TRUE(half.add(ogg.data(), ogg.size() - 1));
    EXPECT_FALSE(half.finished()) << "the last page is not whole";

    const std::string wav = dir.path("tone.wav");
    Collected failing;
    // A page of sound, after the header pages (a write that fails while libsndfile
    // opens the stream leaves its coder's memory behind, inside the library).
    failing.fail_at = 3;
    SoundOpenResult result = SoundOpenResult::kOk;
    EXPECT_FALSE(encode_sound_beside(wav.c_str(), 45, sink_into(&failing), &result));
    EXPECT_EQ(failing.writes.size(), 3u);
}

}  // namespace

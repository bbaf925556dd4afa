// Fuzz target of the chunk interleaver: the input is a RoQ video, multiplexed with a
// small sound file generated once per process (22050 Hz stereo, five blocks: the
// first of 5880 samples, three of 735, a last one of 100). The output is checked
// against a model of the interleaving: the video's signature, then its complete
// chunks in order without its DPCM sound chunks, with one new sound chunk after the
// signature and after every quad-VQ chunk while sound lasts, and nothing else.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "roq/chunk.h"
#include "sound/multiplex.h"

namespace {

constexpr uint32_t kSoundFrames = 5880 + 3 * 735 + 100;
constexpr uint32_t kSoundBlocks = 5;
constexpr uint32_t kBlockSizes[kSoundBlocks] = {5880, 735, 735, 735, 100};

std::string g_sound_path;

void remove_sound_file() { std::remove(g_sound_path.c_str()); }

// Writes the sound file once; aborts when that is impossible.
void make_sound_file() {
    g_sound_path = "/tmp/cq-fuzz-sound-" + std::to_string(getpid()) + ".wav";
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(g_sound_path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) cqfuzz::fail("cannot write the sound file");
    std::vector<short> samples(size_t(kSoundFrames) * 2);
    for (uint32_t i = 0; i < kSoundFrames; ++i) {
        samples[2 * i] = short(9000.0 * std::sin(double(i) * 0.05));
        samples[2 * i + 1] = short(7000.0 * std::sin(double(i) * 0.013 + 1.0));
    }
    if (sf_write_short(sf, samples.data(), sf_count_t(samples.size())) != sf_count_t(samples.size())) {
        cqfuzz::fail("short write of the sound file");
    }
    sf_close(sf);
    std::atexit(remove_sound_file);
}

struct Piece {
    bool ours = false;    // a sound chunk the run adds
    uint32_t block = 0;   // which sound block, for ours
    size_t begin = 0;     // bytes of the video, for a copied chunk
    size_t size = 0;
};

// The expected output as a list of pieces.
std::vector<Piece> model(const uint8_t* video, size_t size) {
    std::vector<Piece> pieces;
    if (size < 8) return pieces;
    uint32_t blocks = 0;
    pieces.push_back({false, 0, 0, 8});
    pieces.push_back({true, blocks++, 0, 0});
    // The signature is copied unexamined; the complete chunks after it are walked
    // (an incomplete last chunk is not copied); every sound chunk of the video, DPCM
    // and ADPCM alike, is replaced by the run's own.
    ChunkReader reader(video, size, 8);
    RoqChunk chunk;
    while (reader.next(&chunk) == ChunkStatus::kChunk) {
        const uint16_t id = chunk.header.id;
        if (!is_sound_chunk(id)) pieces.push_back({false, 0, size_t(chunk.offset), size_t(8 + chunk.payload_size)});
        if (id == kChunkQuadVq && blocks < kSoundBlocks) pieces.push_back({true, blocks++, 0, 0});
    }
    return pieces;
}

void check_output(const uint8_t* video, size_t size, const std::vector<uint8_t>& out, bool adpcm) {
    const std::vector<Piece> pieces = model(video, size);
    size_t at = 0;
    for (const Piece& piece : pieces) {
        if (!piece.ours) {
            CQ_FUZZ_CHECK(out.size() - at >= piece.size);
            CQ_FUZZ_CHECK(std::memcmp(out.data() + at, video + piece.begin, piece.size) == 0);
            at += piece.size;
            continue;
        }
        CQ_FUZZ_CHECK(out.size() - at >= 8);
        const ChunkHeader header = get_chunk_header(out.data() + at);
        const uint32_t payload = header.size;
        CQ_FUZZ_CHECK(header.id == (adpcm ? kChunkAdpcmStereo : kChunkSoundStereo));
        CQ_FUZZ_CHECK(out.size() - at - 8 >= payload);
        // A DPCM stereo chunk holds one byte per sample and channel.
        if (!adpcm) CQ_FUZZ_CHECK(payload == 2 * kBlockSizes[piece.block]);
        at += 8 + size_t(payload);
    }
    CQ_FUZZ_CHECK(at == out.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cqfuzz::silence_stdout();
    make_sound_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cqfuzz::MemFile video("video");
    static cqfuzz::MemFile output("output");
    video.assign(data, size);
    const MuxMode modes[] = {0, MUX_KEEP_CHANNELS | MUX_ADPCM};
    for (MuxMode mode : modes) {
        output.assign(nullptr, 0);
        const int result = multiplex_sound(g_sound_path.c_str(), video.path().c_str(), output.path().c_str(), mode);
        // A video that does not begin with the RoQ signature is refused before
        // anything is written; every other one is woven.
        const bool signed_video = size >= kChunkHeaderSize && get_chunk_header(data).id == kChunkSignature &&
                                  get_chunk_header(data).size == kSignatureSizeMarker;
        if (!signed_video) {
            CQ_FUZZ_CHECK(result == 1);
            CQ_FUZZ_CHECK(output.contents().empty());
            continue;
        }
        CQ_FUZZ_CHECK(result == 0);
        check_output(data, size, output.contents(), (mode & MUX_ADPCM) != 0);
    }
    return 0;
}

// Fuzz target of the decoder and of roqinfo's walk: the input is a RoQ file.
// Decoding never reads past the data (the sanitizers watch), stops with an error
// code at a place inside the data, keeps whole pictures of the announced size for
// the frames decoded so far, and roqinfo's walk (with its printed forms) agrees
// with the decoder on how far the file reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "roq/chunk.h"
#include "roq/decode.h"
#include "roqinfo/inspect.h"

namespace {

// Pictures of up to 256 x 256 keep each run fast; larger sizes stop with
// kPictureTooLarge, which the invariants below allow like any other stop.
constexpr uint64_t kMaxPixels = 256 * 256;

FILE* g_sink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_sink = std::fopen("/dev/null", "w");
    if (g_sink == nullptr) cqfuzz::fail("cannot open /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy: any read past the end lands outside the allocation.
    const std::vector<uint8_t> bytes(data, data + size);
    const RoqDecoded decoded = decode_roq(bytes.data(), bytes.size(), kMaxPixels);

    CQ_FUZZ_CHECK(decoded.error_offset <= size);
    if (decoded.error == RoqError::kNone) CQ_FUZZ_CHECK(decoded.error_offset == 0);
    const size_t picture_bytes = size_t(decoded.width) * decoded.height * 4;
    if (!decoded.pictures.empty()) CQ_FUZZ_CHECK(picture_bytes != 0);
    for (const std::vector<uint8_t>& picture : decoded.pictures) CQ_FUZZ_CHECK(picture.size() == picture_bytes);
    CQ_FUZZ_CHECK(decoded.sound_channels <= 2);
    if (decoded.sound_channels == 2) CQ_FUZZ_CHECK(decoded.right.size() == decoded.left.size());
    if (decoded.sound_channels < 2) CQ_FUZZ_CHECK(decoded.right.empty());
    // Every sample comes from a payload byte or nibble: no more samples than two per byte.
    CQ_FUZZ_CHECK(decoded.left.size() <= 2 * size);

    auto decoder = std::make_unique<RoqStreamDecoder>();
    decoder->video.max_pixels = kMaxPixels;
    ChunkReader reader(bytes.data(), bytes.size());
    uint32_t frames_seen = 0;
    const Inspection in = inspect_roq(&reader, decoder.get(), [&](uint32_t k, const RoqStreamDecoder& d) {
        CQ_FUZZ_CHECK(k == frames_seen);
        CQ_FUZZ_CHECK(k < decoded.pictures.size() && d.video.last == decoded.pictures[k]);
        ++frames_seen;
    });
    CQ_FUZZ_CHECK(in.frames.size() == decoded.pictures.size());
    CQ_FUZZ_CHECK(in.error == decoded.error);
    CQ_FUZZ_CHECK(in.error_offset == decoded.error_offset);
    CQ_FUZZ_CHECK(in.sound_frames == decoded.left.size() || decoded.sound_channels == 0);
    print_summary(g_sink, "fuzz.RoQ", in);
    print_frames(g_sink, in);
    for (const TargetRules& target : kTargets) print_check(g_sink, in, target);
    print_check_all(g_sink, in);
    print_stop(g_sink, in);
    return 0;
}

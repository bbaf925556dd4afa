/*
 * Covers the encoder's life from initialisation to release, and the exact bytes of the chunks that
 * open a stream. Initialisation owns two reconstruction buffers, so the tests check that it either
 * delivers both or leaves both pointers null, also when memory runs out halfway. The stream tests
 * collect what the write callback receives and compare it with literal bytes, then check the chunk
 * header fields on their own in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/roq_encoder.h"

namespace {

struct InitCase {
    uint32_t width, height;
    bool accepted;
};

class EncoderInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(EncoderInit, DimensionRule) {
    const InitCase c = GetParam();
    RoqEncoder encoder;
    // A stale count, so that the zero expected after a successful start proves a reset.
    encoder.frames_since_key = 9;
    const bool ok = encoder_init(&encoder, EncoderParams{c.width, c.height, 2});
    ASSERT_EQ(ok, c.accepted) << c.width << "x" << c.height;
    if (ok) {
        EXPECT_EQ(encoder.width, c.width);
        EXPECT_EQ(encoder.height, c.height);
        EXPECT_EQ(encoder.frames_since_key, 0u);
        for (const RgbaFrame* picture : {&encoder.previous_reconstruction, &encoder.older_reconstruction}) {
            EXPECT_NE(picture->pixels, nullptr);
            EXPECT_EQ(picture->width, c.width);
            EXPECT_EQ(picture->height, c.height);
        }
        // The two pictures need separate storage, or writing one would overwrite the other.
        EXPECT_NE(encoder.previous_reconstruction.pixels, encoder.older_reconstruction.pixels);
        // The whole picture is writable (the sanitizer build checks the bounds).
        const size_t last = size_t(c.width) * c.height * 4 - 1;
        encoder.previous_reconstruction.pixels[last] = 1;
        encoder.older_reconstruction.pixels[last] = 1;
    } else {
        EXPECT_EQ(encoder.previous_reconstruction.pixels, nullptr);
        EXPECT_EQ(encoder.older_reconstruction.pixels, nullptr);
    }
    // Release also runs after a refused initialisation and must succeed there with both pointers
    // null.
    EXPECT_TRUE(encoder_release(&encoder));
    EXPECT_EQ(encoder.previous_reconstruction.pixels, nullptr);
    EXPECT_EQ(encoder.older_reconstruction.pixels, nullptr);
}

// Accepted sides are nonzero multiples of 16 up to 65520. The value 4294967280 is a multiple of 16
// whose low 16 bits are 65520, so it would pass if the size were narrowed before the range check.
INSTANTIATE_TEST_SUITE_P(Sizes, EncoderInit,
                         ::testing::Values(InitCase{16, 16, true}, InitCase{65520, 16, true},
                                           InitCase{16, 65520, true}, InitCase{320, 240, true},
                                           InitCase{65536, 16, false}, InitCase{16, 65536, false},
                                           InitCase{0, 16, false}, InitCase{16, 0, false},
                                           InitCase{24, 16, false}, InitCase{16, 24, false},
                                           InitCase{65535, 16, false}, InitCase{0, 0, false},
                                           InitCase{4294967280u, 16, false}));

// A request for zero passes is raised to one; the other values tried are kept as given.
TEST(EncoderInit, RefinePasses) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {3, 3}, {8, 8}};
    for (const auto& [given, kept] : cases) {
        RoqEncoder encoder;
        encoder.refine_passes = 77;
        ASSERT_TRUE(encoder_init(&encoder, EncoderParams{16, 16, given}));
        EXPECT_EQ(encoder.refine_passes, kept) << given;
        encoder_release(&encoder);
    }
}

uint32_t g_allocations_left = 0;
bool fail_after_budget(size_t) {
    // Testing for zero first keeps the unsigned counter from wrapping; once the budget is spent,
    // all further allocations fail.
    if (g_allocations_left == 0) return true;
    --g_allocations_left;
    return false;
}

TEST(EncoderInit, FailedAllocationLeavesNothingAllocated) {
    // The leak checker of the sanitizer build reports a reconstruction left behind.
    for (uint32_t budget : {0u, 1u}) {
        RoqEncoder encoder;
        // A budget of 0 fails the first reconstruction. A budget of 1 fails the second, when the
        // first already exists and has to be given back.
        g_allocations_left = budget;
        set_core_alloc_failure_hook(fail_after_budget);
        const bool ok = encoder_init(&encoder, EncoderParams{32, 16, 1});
        set_core_alloc_failure_hook(nullptr);
        EXPECT_FALSE(ok) << "budget " << budget;
        EXPECT_EQ(encoder.previous_reconstruction.pixels, nullptr) << "budget " << budget;
        EXPECT_EQ(encoder.older_reconstruction.pixels, nullptr) << "budget " << budget;
    }
    RoqEncoder encoder;
    // Two allocations are enough for the whole initialisation, which shows that the budgets above
    // stop at each of its steps.
    g_allocations_left = 2;
    set_core_alloc_failure_hook(fail_after_budget);
    const bool ok = encoder_init(&encoder, EncoderParams{32, 16, 1});
    set_core_alloc_failure_hook(nullptr);
    EXPECT_TRUE(ok);
    encoder_release(&encoder);
}

TEST(Encoder, StartKeyFrameResetsCounter) {
    RoqEncoder encoder;
    ASSERT_TRUE(encoder_init(&encoder, EncoderParams{16, 16, 1}));
    encoder.frames_since_key = 5;
    EXPECT_TRUE(encoder_start_key_frame(&encoder));
    EXPECT_EQ(encoder.frames_since_key, 0u);
    encoder_release(&encoder);
}

struct Stream {
    std::vector<std::vector<uint8_t>> calls;
};

int record_stream(void* context, const uint8_t* bytes, size_t length) {
    // Copies the bytes, so they stay valid after the writer's buffer is gone, and stores one entry
    // per call, which lets the test see that each chunk arrives in a single call.
    static_cast<Stream*>(context)->calls.emplace_back(bytes, bytes + length);
    return -1;  // ignored
}

struct HeaderCase {
    uint32_t width, height;
    std::vector<uint8_t> info;
};

// Both chunks start with an eight-byte header. In the info chunk the payload size 8 is followed by
// width and height, low byte first: 320 is 0x0140 and appears as 40 01, 240 appears as F0 00.
TEST(StreamHeader, SignatureThenInfoChunk) {
    const HeaderCase cases[] = {
        {320, 240, {0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x08, 0x00, 0x04, 0x00}},
        {16, 16, {0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x08, 0x00, 0x04, 0x00}},
        {65520, 16, {0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0x10, 0x00, 0x08, 0x00, 0x04, 0x00}},
    };
    const std::vector<uint8_t> signature = {0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00};
    for (const HeaderCase& c : cases) {
        RoqEncoder encoder;
        ASSERT_TRUE(encoder_init(&encoder, EncoderParams{c.width, c.height, 1}));
        Stream stream;
        const EncoderCallbacks callbacks{record_stream, nullptr, nullptr};
        EXPECT_TRUE(write_signature_chunk(&encoder, callbacks, &stream));
        EXPECT_TRUE(write_info_chunk(&encoder, callbacks, &stream));
        ASSERT_EQ(stream.calls.size(), 2u);
        EXPECT_EQ(stream.calls[0], signature);
        EXPECT_EQ(stream.calls[1], c.info) << c.width << "x" << c.height;
        encoder_release(&encoder);
    }
}

// Fields are laid out as a 16-bit id, a 32-bit size and a 16-bit argument, so size 0x12345678
// becomes 78 56 34 12 at offsets 2 to 5. The values with the top bit set catch sign extension when
// the bytes are put back together.
TEST(ChunkHeader, BytesLowestFirstAndBack) {
    struct Case {
        ChunkHeader header;
        uint8_t bytes[8];
    };
    const Case cases[] = {
        {{0x1011, 0x12345678u, 0xABCD}, {0x11, 0x10, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}},
        {{0x1084, 0xFFFFFFFFu, 30}, {0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00}},
        {{0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xFFFF, 0x80000001u, 0x8001}, {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0x01, 0x80}},
    };
    for (const Case& c : cases) {
        // Two bytes longer than a header, so a write past the eighth byte lands on filler inside
        // the array.
        uint8_t out[10];
        std::fill(std::begin(out), std::end(out), uint8_t(0x5A));
        put_chunk_header(out, c.header);
        EXPECT_TRUE(std::equal(out, out + 8, c.bytes)) << std::hex << c.header.id;
        EXPECT_EQ(out[8], 0x5A) << "writes exactly 8 bytes";
        // Reads the literal bytes instead of out, which keeps the reader's result independent of
        // the writer's.
        const ChunkHeader back = get_chunk_header(c.bytes);
        EXPECT_EQ(back.id, c.header.id);
        EXPECT_EQ(back.size, c.header.size);
        EXPECT_EQ(back.argument, c.header.argument);
    }
}

}  // namespace

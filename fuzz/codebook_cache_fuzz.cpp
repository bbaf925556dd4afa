// Fuzz target of the codebook cache path: the input is the content of a cache file,
// read as consecutive 2560-byte records (a short tail is a miss). Every record goes
// once through fetch_codebooks on its own, then a 16x16 clip of generated pictures
// is encoded with the records offered by read_codebooks, one per frame, plus one
// frame past the last record, which misses and trains its codebooks. The chunks
// the encoder emits are checked for a consistent layout.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/codebooks.h"
#include "core/roq_encoder.h"
#include "core/workspace.h"
#include "fuzz/fuzz_support.h"
#include "roq/video_decode.h"

namespace {

constexpr uint32_t kSize = 16;
constexpr uint32_t kMaxFrames = 3;

struct Context {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t next = 0;  // offset of the next record
    uint32_t reads = 0;
    uint32_t hits = 0;
    uint32_t writes = 0;
    std::vector<std::vector<uint8_t>> writes_seen;  // bytes of every write_stream call
};

int read_record(void* context, CodebookRecord* record) {
    auto* c = static_cast<Context*>(context);
    ++c->reads;
    if (c->size - c->next < kCodebookRecordSize) return 0;
    std::memcpy(record->bytes, c->data + c->next, kCodebookRecordSize);
    c->next += kCodebookRecordSize;
    ++c->hits;
    return 1;
}

int write_record(void* context, const CodebookRecord*) {
    ++static_cast<Context*>(context)->writes;
    return 1;
}

int write_stream(void* context, const uint8_t* bytes, size_t length) {
    static_cast<Context*>(context)->writes_seen.emplace_back(bytes, bytes + length);
    return 1;
}

void paint(std::vector<uint8_t>* pixels, uint32_t frame) {
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            uint8_t* p = pixels->data() + (size_t(y) * kSize + x) * 4;
            p[0] = uint8_t(x * 7 + frame * 13);
            p[1] = uint8_t(y * 5 + x * y);
            p[2] = uint8_t((x ^ y) * 9 + frame * 31);
            p[3] = 0;
        }
    }
}

// The bytes of one encode_frame call: an optional codebook chunk whose argument
// reads unambiguously as its entry counts, then one quad-VQ chunk, and nothing after.
void check_frame_chunks(const std::vector<uint8_t>& bytes) {
    ChunkReader reader(bytes.data(), bytes.size());
    RoqChunk chunk;
    bool saw_codebook = false;
    bool saw_quad_vq = false;
    ChunkStatus status;
    while ((status = reader.next(&chunk)) == ChunkStatus::kChunk) {
        CQ_FUZZ_CHECK(!saw_quad_vq);
        if (chunk.header.id == kChunkCodebook) {
            CQ_FUZZ_CHECK(!saw_codebook && chunk.offset == 0);
            saw_codebook = true;
            uint32_t n2 = 0, n4 = 0;
            CQ_FUZZ_CHECK(codebook_counts(chunk.header.argument, chunk.payload_size, &n2, &n4));
        } else {
            CQ_FUZZ_CHECK(chunk.header.id == kChunkQuadVq);
            saw_quad_vq = true;
        }
    }
    CQ_FUZZ_CHECK(status == ChunkStatus::kEnd && saw_quad_vq);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t records = size / kCodebookRecordSize;
    const uint32_t frames = records + 1 < kMaxFrames ? uint32_t(records + 1) : kMaxFrames;

    RoqEncoder encoder;
    EncoderParams params;
    params.width = kSize;
    params.height = kSize;
    params.refine_passes = 1;
    CQ_FUZZ_CHECK(encoder_init(&encoder, params));
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    const RgbaFrame frame{pixels.data(), kSize, kSize};

    // Each record alone through the cache step: a hit loads exactly its bytes.
    for (size_t r = 0; r < records && r < kMaxFrames; ++r) {
        Context c;
        c.data = data + r * kCodebookRecordSize;
        c.size = kCodebookRecordSize;
        EncoderCallbacks callbacks;
        callbacks.write_stream = write_stream;
        callbacks.read_codebooks = read_record;
        callbacks.write_codebooks = write_record;
        FrameWorkspace* workspace = workspace_create();
        CQ_FUZZ_CHECK(workspace != nullptr);
        CQ_FUZZ_CHECK(fetch_codebooks(encoder, workspace, frame, callbacks, &c));
        CQ_FUZZ_CHECK(c.hits == 1 && c.writes == 0);
        const Codebooks& books = workspace->codebooks;
        CQ_FUZZ_CHECK(books.count2x2 == 256 && books.count4x4 == 256);
        for (uint32_t i = 0; i < 256; ++i) {
            CQ_FUZZ_CHECK(std::memcmp(&books.entries2x2[i].cell, c.data + 6 * i, 6) == 0);
            CQ_FUZZ_CHECK(std::memcmp(&books.entries4x4[i].cell, c.data + kRecord4x4Offset + 4 * i, 4) == 0);
        }
        workspace_release(workspace);
    }

    // The clip: budgets vary with the input so that rate control is exercised too.
    Context c;
    c.data = data;
    c.size = size;
    EncoderCallbacks callbacks;
    callbacks.write_stream = write_stream;
    callbacks.read_codebooks = read_record;
    callbacks.write_codebooks = write_record;
    CQ_FUZZ_CHECK(write_signature_chunk(&encoder, callbacks, &c));
    CQ_FUZZ_CHECK(write_info_chunk(&encoder, callbacks, &c));
    const uint32_t key_budget = 64 + uint32_t(size % 1500);
    const uint32_t motion_budget = 16 + uint32_t(size % 500);
    for (uint32_t f = 0; f < frames; ++f) {
        if (f == 0) {
            encoder_start_key_frame(&encoder);
            encoder.byte_budget = key_budget;
        } else {
            encoder.byte_budget = motion_budget;
        }
        paint(&pixels, f);
        const size_t before = c.writes_seen.size();
        CQ_FUZZ_CHECK(encode_frame(&encoder, frame, callbacks, &c));
        CQ_FUZZ_CHECK(c.writes_seen.size() == before + 1);
        check_frame_chunks(c.writes_seen.back());
    }
    // One read per frame; every frame past the records misses and offers its record.
    CQ_FUZZ_CHECK(c.reads == frames);
    CQ_FUZZ_CHECK(c.hits == (records < frames ? records : frames));
    CQ_FUZZ_CHECK(c.writes == frames - c.hits);
    encoder_release(&encoder);
    return 0;
}

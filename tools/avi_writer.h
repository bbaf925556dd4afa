// Writes AVI files from a description of their headers and of the chunks of each
// stream: the sample clip tool and the tests' hand-made clips (damaged and unusual
// layouts: index kinds, 'rec ' groups, OpenDML parts) all come from here.
//
// Chunks are laid out in rounds: round i holds chunk i of every stream that has
// one, in stream order. Chunk data is asked for in file order, one chunk at a time,
// and the file is handed to the sink front to back, so that a clip larger than
// memory can be written: the writer first lays the file out from the chunk sizes
// alone, then writes it with every size field already known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace aviwrite {

using Bytes = std::vector<uint8_t>;

// The 'avih' fields (the stream count comes from the streams).
struct MainHeader {
    uint32_t micro_sec_per_frame = 33333;
    uint32_t max_bytes_per_sec = 0;
    uint32_t padding_granularity = 0;
    uint32_t flags = 0x10;  // 0x10: the file has an index
    uint32_t total_frames = 0;
    uint32_t initial_frames = 0;
    uint32_t suggested_buffer = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One stream: its 'strh' fields, its 'strf' bytes and how many chunks it has.
struct StreamHeader {
    const char* type = "vids";        // "vids" or "auds"
    const char* chunk_code = "db";    // after the stream number in chunk ids ("00db")
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint32_t priority = 0;            // wPriority and wLanguage
    uint32_t initial_frames = 0;
    uint32_t scale = 1;
    uint32_t rate = 30;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t suggested_buffer = 0;
    uint32_t quality = 0xFFFFFFFFu;
    uint32_t sample_size = 0;
    uint16_t frame[4] = {0, 0, 0, 0};  // rcFrame: left, top, right, bottom
    Bytes format;                      // the 'strf' bytes
    size_t chunks = 0;                 // chunks of the stream in 'movi'
};

enum class IndexKind { none, idx1_relative, idx1_absolute, opendml };

struct Description {
    MainHeader main;
    std::vector<StreamHeader> streams;
    IndexKind index = IndexKind::idx1_relative;
    bool rec_groups = false;       // every round of chunks inside a LIST 'rec '
    size_t rounds_per_part = 0;    // OpenDML: rounds of chunks in each RIFF part (0: all in one)
    bool dmlh = false;             // a LIST 'odml' with a 'dmlh' of dmlh_frames
    uint32_t dmlh_frames = 0;
    // Puts a chunk of stream 0 that no index lists at the front of the first 'movi':
    // found only by a reader that walks the list instead of using the index.
    bool decoy = false;
    // The idx1 offset of stream 0's first chunk, when >= 0, instead of its true one.
    int64_t first_video_index_offset = -1;
};

// The chunks' sizes, and their bytes (exactly that many), asked for in file order.
struct ChunkSource {
    std::function<uint32_t(size_t stream, size_t index)> size;
    std::function<void(size_t stream, size_t index, Bytes* out)> bytes;
};

// Receives the file front to back; false stops the writing.
using Sink = std::function<bool(const uint8_t* data, size_t size)>;

// Bytes of the whole file.
uint64_t file_size(const Description& description, const ChunkSource& chunks);
// Writes the file; false when the sink refused bytes or a chunk's bytes did not
// match its size.
bool write(const Description& description, const ChunkSource& chunks, const Sink& sink);
// The file in memory, from every stream's chunks (chunks[stream][index]); each
// stream's `chunks` count is taken from them.
Bytes build(Description description, const std::vector<std::vector<Bytes>>& chunks);

// 'strf' bytes of a video stream: a BITMAPINFOHEADER with biClrUsed = palette
// entries, followed by the palette.
Bytes bitmap_format(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t image_size = 0,
                    const std::vector<uint32_t>& palette = {});
// 'strf' bytes of a sound stream: a WAVEFORMAT (16 bytes), or a WAVEFORMATEX with a
// zero cbSize (18 bytes) when with_extra_size.
Bytes wave_format(uint16_t format_tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits,
                  bool with_extra_size = false);

// "NNxx": stream number in two digits, then the kind of chunk.
std::string chunk_id(size_t stream, const char* code);

}  // namespace aviwrite

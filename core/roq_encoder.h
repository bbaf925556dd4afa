// Public interface of the RoQ video encoder core: the encoder state, its creation
// parameters, the caller-supplied callbacks and the per-frame driver.
//
// The core never touches files. Everything it emits goes through write_stream;
// codebook records are exchanged with a cache through read_codebooks and
// write_codebooks. All operations return true on success, false on failure; the
// only failures are refused dimensions and exhausted memory. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/quality_policy.h"
#include "core/types.h"
#include "roq/chunk.h"  // ChunkHeader, the chunk ids, put_chunk_header

// The instruction set an encoder's kernels use. `best` is the fastest this CPU
// runs; a level the CPU lacks falls back to the best one below it (avx2 to sse2
// to scalar), so creation never fails for it. Every level gives the same bytes.
enum class KernelLevel : uint32_t { best, scalar, sse2, avx2 };

struct KernelTable;
struct RateCurve;

struct EncoderParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refine_passes = 0;  // 0 stands for 1
    uint32_t threads = 1;        // encoding threads; 0 stands for every core
    // Quality level: 0 is the plain encoder; higher levels spend more time for
    // better pictures at the same budgets (quality_policy.h). Above the highest level
    // means the highest.
    uint32_t quality = 0;
    KernelLevel kernels = KernelLevel::best;
    // The largest chunk payload the movie's players read (roq/targets.h); 0: none
    // named. The levels above 0 code every frame within it (quality_byte_budget).
    uint64_t payload_limit = 0;
};

struct EncoderCallbacks {
    // Must be present. Receives the bytes of whole chunks; the result is not examined.
    int (*write_stream)(void* context, const uint8_t* bytes, size_t length) = nullptr;
    // Optional. Fills the record with the next cached record and returns non-zero,
    // or returns 0 for a miss. Absent means every frame misses.
    int (*read_codebooks)(void* context, CodebookRecord* record) = nullptr;
    // Optional. Stores the record just generated; the result is not examined.
    int (*write_codebooks)(void* context, const CodebookRecord* record) = nullptr;
};

struct EncoderEngine;

struct RoqEncoder {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refine_passes = 1;
    uint32_t frames_since_key = 0;  // frames coded since the last key frame
    uint32_t frame_number = 0;      // frames coded since encoder_init: the number of the next one
    uint32_t byte_budget = 0;    // set by the caller before every frame
    uint64_t payload_limit = 0;  // EncoderParams::payload_limit
    RgbaFrame previous_reconstruction{};  // frame N-1: reference of motion codings
    RgbaFrame older_reconstruction{};     // frame N-2: reference of skip codings
    uint32_t threads = 1;                 // threads encode_frame works with
    // The worker threads and their scratch, from encoder_init to encoder_release;
    // null runs everything on the calling thread. The output is the same either way.
    EncoderEngine* engine = nullptr;
    // The quality level's settings, resolved once by encoder_init (quality_policy.h).
    QualitySettings quality{};
    // The kernel bodies this encoder calls (kernels.h), chosen by encoder_init from
    // EncoderParams::kernels; null stands for the fastest the CPU runs.
    const KernelTable* kernels = nullptr;
    // When set by the caller, encode_frame also measures the frame's rate/error
    // curve into it (rate_control.h); the frame is coded as without it.
    RateCurve* rate_curve = nullptr;
};

// Refuses sizes the format does not allow (picture_size_allowed), and fails
// when a reconstruction cannot be allocated (nothing is left allocated then).
bool encoder_init(RoqEncoder* encoder, const EncoderParams& params);
bool encoder_release(RoqEncoder* encoder);
bool encoder_start_key_frame(RoqEncoder* encoder);

// 84 10 FF FF FF FF 1E 00
bool write_signature_chunk(const RoqEncoder* encoder, const EncoderCallbacks& callbacks, void* context);
// 01 10 08 00 00 00 00 00, width, height (16-bit LE), 08 00 04 00
bool write_info_chunk(const RoqEncoder* encoder, const EncoderCallbacks& callbacks, void* context);

// Codes one frame (width x height pixels, rows top to bottom) and emits its chunks
// in a single write_stream call. On false nothing was written and the encoder is
// as it was before the call.
bool encode_frame(RoqEncoder* encoder, const RgbaFrame& frame, const EncoderCallbacks& callbacks,
                  void* context);

// Announces the picture that follows the one the next encode_frame call codes.
// While that call codes its frame, a spare thread trains the announced picture's
// codebooks, and the call after takes them instead of training again if it gets
// the same pixels and the cache has no record for it. Training ahead starts only
// after a frame that missed the cache, so a warm cache costs nothing extra.
// `next` must stay readable and unchanged until the next encode_frame call
// returns. The output never depends on announcements. Returns false, doing
// nothing, when the encoder has no spare thread, next's size is not the
// encoder's, memory for the copy runs out, or the encoder's quality level is
// above 0 (those levels train on what the frame before leaves badly coded).
bool encoder_look_ahead(RoqEncoder* encoder, const RgbaFrame& next);

// The outputs of an encoder run as the encoder core sees them: the RoQ file and
// the codebook cache behind the three EncoderCallbacks, both written under
// temporary names and moved into place only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/roq_encoder.h"
#include "encoder/options.h"
#include "platform/files/safe_output.h"
#include "roq/targets.h"

// What a cache's codebooks depend on besides the clip's pictures. Level 0 trains
// every frame from its own picture, so its cache (plain 2,560-byte records, the
// format other tools read) is checked by training frame 0 again and comparing.
// Above level 0 a frame's codebooks also depend on the frames coded before, the
// budgets and the key rate: those caches begin with a header of these facts, and
// frame 0 is checked as well.
struct CacheKey {
    uint32_t quality = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pacing_mode = 0;  // PacingMode
    uint32_t rate_num = 0;     // the rate the clip is taken at
    uint32_t rate_den = 0;
    uint32_t key_budget = 0;
    uint32_t motion_budget = 0;
    int32_t key_frame_interval = 0;
};

// The header of a cache above level 0: "CQcb", then the key's nine fields, 32-bit
// little-endian (put_cache_key).
constexpr size_t kCacheKeyBytes = 36;
constexpr size_t kCacheHeaderSize = 4 + kCacheKeyBytes;
void put_cache_key(const CacheKey& key, uint8_t* out);

struct CacheFile {
    SafeOutput out;              // created when records are written
    FILE* in = nullptr;          // open when records are read
    bool regenerate = false;     // every read is a miss
    bool do_not_store = false;   // every write is a no-op
    bool completing = false;     // the cache read is shorter than the clip: copy it and add the rest
    // The cache read must first show that it belongs to this clip and these options:
    // frame 0 is trained again and its record compared with the cache's first.
    bool verifying = false;
    bool never_store = false;    // "-nevercache"
    CodebookRecord first_record; // the cache's record of frame 0, while verifying
    std::string path;
    CacheKey key;
    bool has_header = false;     // above level 0
    std::string note;            // the line of a cache found wrong at frame 0, for the end of the video
};

// Sizes of the chunks written, for the players' limits.
struct ChunkTally {
    uint32_t largest_payload = 0;
    uint32_t frames_over_limit = 0;  // frames with a chunk payload over kQ3ChunkPayloadLimit
};

// The largest chunk payload id-engine players read.
constexpr uint32_t kQ3ChunkPayloadLimit = uint32_t(target_rules(Target::q3).payload_limit);

// A sized run's rate file (encoder/rate_file.h), written with the cache.
struct RateFileOutput {
    std::string path;            // empty: the run keeps none
    std::vector<uint8_t> bytes;  // empty: nothing to write
    SafeOutput out;
};

struct RunFiles {
    SafeOutput roq;
    uint32_t roq_bytes = 0;  // running count, wraps like the 32-bit counter it is
    CacheFile cache;
    RateFileOutput rates;
    ChunkTally chunks;
    // A frame that repeats the picture before it takes that picture's codebooks.
    const RoqEncoder* encoder = nullptr;
    bool (*is_repeat)(const void* context, uint32_t position) = nullptr;
    const void* repeat_context = nullptr;
    CodebookRecord last_record;
    bool have_last_record = false;
    // "-loop": the movie's bytes up to its second frame, kept to be checked.
    bool keep_start = false;
    uint32_t start_frames = 0;
    std::vector<uint8_t> start;

    RunFiles() = default;
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    ~RunFiles();
};

// The callbacks over a RunFiles context.
EncoderCallbacks run_file_callbacks();

// Opens the codebook cache as the options and the existing file say: an existing
// cache is read, a new one written. Returns false (after the message) when a cache
// that must be written cannot be created.
bool open_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings);

// Once the clip's length is known (`frame_count` 0: not known): a cache whose size
// is no whole number of records, that holds more records than the clip has frames,
// or whose header (above level 0) holds another key, belongs to another clip or
// other options and is made anew, after a line that says so; a cache shorter than
// the clip (left by a stopped run) is completed. A cache that passes is still
// checked at frame 0 (CacheFile::verifying).
bool check_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings, uint32_t frame_count,
                 const CacheKey& key);

// The cache's records as this run reads them: its file at its first record, when
// the cache is read as it is (neither dropped, completed nor written) and holds
// exactly `frames` records; else null. The file stays the cache's.
FILE* cache_records(CacheFile* cache, uint32_t frames);
// The cache's file, given to the caller to read and close: the cache is then left
// as it is, nothing of it verified at frame 0, completed or written.
FILE* release_cache_reading(CacheFile* cache);

// Moves a written cache into place. A cache being completed that this run did not
// read to its end (a stopped run) keeps its remaining records.
bool finish_cache(CacheFile* cache);

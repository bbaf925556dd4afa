#include "encoder/run_outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/avi/riff.h"
#include "roq/chunk.h"

namespace {

// Notes the payload sizes of the chunks of one frame (the encoder writes a frame's
// chunks in one call).
// Keeps the movie's start for "-loop": its bytes up to the second frame.
void tally_chunks(ChunkTally* tally, const uint8_t* bytes, size_t length, RunFiles* files) {
    ChunkReader reader(bytes, length);
    RoqChunk chunk;
    bool over = false;
    const bool keep = files->keep_start && files->start_frames < 2;
    if (keep) files->start.insert(files->start.end(), bytes, bytes + length);
    while (reader.next(&chunk) == ChunkStatus::kChunk) {
        if (keep && chunk.header.id == kChunkQuadVq) ++files->start_frames;
        if (chunk.offset == 0 && chunk.header.id == kChunkSignature) continue;
        const uint32_t payload = chunk.header.size;
        if (payload > tally->largest_payload) tally->largest_payload = payload;
        if (payload > kQ3ChunkPayloadLimit) over = true;
    }
    if (over) ++tally->frames_over_limit;
}

int write_stream(void* context, const uint8_t* bytes, size_t length) {
    auto* files = static_cast<RunFiles*>(context);
    files->roq_bytes += static_cast<uint32_t>(length);
    tally_chunks(&files->chunks, bytes, length, files);
    return files->roq.write(bytes, length) ? 1 : 0;
}

// Asked by the frame's place in the clip: the pacing answers for the latest
// positions only, and frames since the key frame restart at every key frame.
bool frame_repeats(const RunFiles& files) {
    return files.is_repeat != nullptr && files.encoder != nullptr && files.have_last_record &&
           files.is_repeat(files.repeat_context, files.encoder->frame_number);
}

void cache_header(const CacheKey& key, uint8_t* out) {
    std::memcpy(out, "CQcb", 4);
    put_cache_key(key, out + 4);
}

// Creates the cache file to write, with its header above level 0.
bool create_cache_output(CacheFile* cache) {
    if (!safe_output_create(&cache->out, cache->path)) return false;
    if (!cache->has_header) return true;
    uint8_t header[kCacheHeaderSize];
    cache_header(cache->key, header);
    return cache->out.write(header, sizeof header);
}

// The cache read is not this clip's (or these options'): it is dropped, and made
// anew from the records this run trains. The line that says so is printed at once
// before the frames, and kept for the end of the video when the frames have begun.
void drop_cache(CacheFile* cache, const char* why, bool during_frames) {
    const std::string line = "Codebook cache " + cache->path + " " + why + ", so it is not used" +
                             (cache->never_store ? "" : " and is made anew") + "\n";
    if (during_frames) {
        cache->note = line;
    } else {
        std::fputs(line.c_str(), stdout);
    }
    safe_output_discard(&cache->out);
    if (cache->in != nullptr) std::fclose(cache->in);
    cache->in = nullptr;
    cache->regenerate = true;
    cache->completing = false;
    cache->verifying = false;
    cache->do_not_store = cache->never_store;
}

int read_codebooks(void* context, CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    CacheFile& cache = files->cache;
    if (cache.verifying) {
        // Frame 0 is trained again: write_codebooks compares its record with this one.
        if (std::fread(cache.first_record.bytes, 1, kCodebookRecordSize, cache.in) != kCodebookRecordSize) {
            drop_cache(&cache, "cannot be read: it belongs to another clip", true);
            if (!cache.do_not_store && !create_cache_output(&cache)) cache.out.failed = true;
        }
        return 0;
    }
    if (!cache.regenerate && cache.in != nullptr &&
        std::fread(record->bytes, 1, kCodebookRecordSize, cache.in) == kCodebookRecordSize) {
        // A cache being completed is copied record by record into its new file.
        if (cache.completing) cache.out.write(record->bytes, kCodebookRecordSize);
    } else if (frame_repeats(*files)) {
        // A repeated picture costs no training: it takes the codebooks it had, and
        // a cache being written gets its record all the same.
        *record = files->last_record;
        if (!cache.do_not_store) cache.out.write(record->bytes, kCodebookRecordSize);
    } else {
        return 0;
    }
    files->last_record = *record;
    files->have_last_record = true;
    return 1;
}

int write_codebooks(void* context, const CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    files->last_record = *record;
    files->have_last_record = true;
    CacheFile& cache = files->cache;
    if (cache.verifying) {
        cache.verifying = false;
        if (std::memcmp(cache.first_record.bytes, record->bytes, kCodebookRecordSize) == 0) {
            // This clip's cache: the rest is read from it (and copied, when completing).
            return !cache.completing || cache.out.write(record->bytes, kCodebookRecordSize) ? 1 : 0;
        }
        drop_cache(&cache, "holds other codebooks for frame 0: it was made from another clip or at another size",
                   true);
        if (!cache.do_not_store && !create_cache_output(&cache)) {
            cache.out.failed = true;
            cache.out.error = errno;
            return 0;
        }
    }
    if (files->cache.do_not_store) return 1;
    return files->cache.out.write(record->bytes, kCodebookRecordSize) ? 1 : 0;
}

}  // namespace

void put_cache_key(const CacheKey& key, uint8_t* out) {
    const uint32_t fields[] = {key.quality,    key.width,      key.height,        key.pacing_mode,
                               key.rate_num,   key.rate_den,   key.key_budget,    key.motion_budget,
                               static_cast<uint32_t>(key.key_frame_interval)};
    static_assert(sizeof fields == kCacheKeyBytes);
    for (size_t i = 0; i < std::size(fields); ++i) riff_put_le32(out + 4 * i, fields[i]);
}

RunFiles::~RunFiles() {
    if (cache.in != nullptr) std::fclose(cache.in);
}

EncoderCallbacks run_file_callbacks() {
    EncoderCallbacks callbacks;
    callbacks.write_stream = write_stream;
    callbacks.read_codebooks = read_codebooks;
    callbacks.write_codebooks = write_codebooks;
    return callbacks;
}

bool open_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings) {
    cache->path = cache_path;
    cache->regenerate = settings.force_regen;
    cache->never_store = settings.never_cache;
    cache->do_not_store = settings.never_cache;
    if (!cache->regenerate) {
        cache->in = std::fopen(cache_path.c_str(), "rb");
        if (cache->in != nullptr) {
            cache->do_not_store = true;
        } else {
            cache->regenerate = true;
        }
    }
    // A cache to write is created now, so that a folder it cannot go into is known
    // before the clip is read; its header follows once the clip's facts are.
    if (!cache->do_not_store && !safe_output_create(&cache->out, cache_path)) {
        std::printf("Could not open codebook cache file %s: %s\n", cache_path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

bool report_cache_failure(const CacheFile& cache) {
    const int error = cache.out.error != 0 ? cache.out.error : errno;
    std::printf("Could not open codebook cache file %s: %s\n", cache.path.c_str(), std::strerror(error));
    return false;
}

// Why a cache of `size` bytes cannot be this run's; null when it may be.
const char* cache_mismatch(CacheFile* cache, int64_t size, uint32_t frame_count, int64_t* records) {
    int64_t data = size;
    if (cache->has_header) {
        uint8_t header[kCacheHeaderSize];
        uint8_t expected[kCacheHeaderSize];
        cache_header(cache->key, expected);
        if (size < int64_t(kCacheHeaderSize) ||
            std::fread(header, 1, sizeof header, cache->in) != sizeof header || std::memcmp(header, expected, 4) != 0) {
            return "has no header of this program's caches: it belongs to another clip";
        }
        if (std::memcmp(header, expected, sizeof header) != 0) {
            return "was made with another size, pacing, budgets or key rate";
        }
        data -= int64_t(kCacheHeaderSize);
    }
    *records = data / int64_t(kCodebookRecordSize);
    if (size < 0 || data % int64_t(kCodebookRecordSize) != 0) {
        return "does not hold a whole number of records: it belongs to another clip";
    }
    if (frame_count != 0 && *records > int64_t(frame_count)) {
        return "holds more records than the clip has frames: it belongs to another clip";
    }
    return nullptr;
}

}  // namespace

bool check_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings, uint32_t frame_count,
                 const CacheKey& key) {
    cache->path = cache_path;
    cache->key = key;
    cache->has_header = key.quality != 0;
    if (cache->in == nullptr) {
        if (cache->do_not_store || !cache->has_header) return true;
        uint8_t header[kCacheHeaderSize];
        cache_header(key, header);
        if (!cache->out.write(header, sizeof header)) return report_cache_failure(*cache);
        return true;
    }
    struct stat st {};
    const int64_t size = fstat(fileno(cache->in), &st) == 0 ? int64_t(st.st_size) : -1;
    int64_t records = 0;
    if (const char* wrong = cache_mismatch(cache, size, frame_count, &records)) {
        drop_cache(cache, wrong, false);
    } else {
        cache->verifying = records > 0;
        if ((frame_count == 0 || records < int64_t(frame_count)) && !settings.never_cache) {
            cache->completing = true;
            cache->do_not_store = false;
        } else {
            return true;
        }
    }
    if (!cache->do_not_store && !create_cache_output(cache)) return report_cache_failure(*cache);
    return true;
}

FILE* cache_records(CacheFile* cache, uint32_t frames) {
    const bool as_it_is =
        cache->in != nullptr && !cache->regenerate && !cache->completing && cache->out.temp_path.empty();
    if (!as_it_is) return nullptr;
    struct stat st {};
    const int64_t start = cache->has_header ? int64_t(kCacheHeaderSize) : 0;
    const int64_t size = start + int64_t(frames) * int64_t(kCodebookRecordSize);
    if (fstat(fileno(cache->in), &st) != 0 || int64_t(st.st_size) != size ||
        std::fseek(cache->in, long(start), SEEK_SET) != 0) {
        return nullptr;
    }
    return cache->in;
}

FILE* release_cache_reading(CacheFile* cache) {
    FILE* reading = cache->in;
    cache->in = nullptr;
    cache->verifying = false;
    cache->completing = false;
    cache->do_not_store = true;
    return reading;
}

bool finish_cache(CacheFile* cache) {
    if (cache->out.temp_path.empty()) return true;
    if (cache->completing && cache->in != nullptr) {
        uint8_t record[kCodebookRecordSize];
        while (std::fread(record, 1, sizeof record, cache->in) == sizeof record) cache->out.write(record, sizeof record);
    }
    return safe_output_commit(&cache->out);
}

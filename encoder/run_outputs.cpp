#include "encoder/run_outputs.h"

#include <sys/stat.h>

#include <cstring>

#include "roq/chunk.h"

namespace {

// Notes the payload sizes of the chunks of one frame (the encoder writes a frame's
// chunks in one call).
void tally_chunks(ChunkTally* tally, const uint8_t* bytes, size_t length) {
    ChunkReader reader(bytes, length);
    RoqChunk chunk;
    bool over = false;
    while (reader.next(&chunk) == ChunkStatus::kChunk) {
        if (chunk.offset == 0 && chunk.header.id == kChunkSignature) continue;
        const uint32_t payload = chunk.header.size;
        if (payload > tally->largest_payload) tally->largest_payload = payload;
        if (payload > kId3ChunkPayloadLimit) over = true;
    }
    if (over) ++tally->frames_over_limit;
}

int write_stream(void* context, const uint8_t* bytes, size_t length) {
    auto* files = static_cast<RunFiles*>(context);
    files->roq_bytes += static_cast<uint32_t>(length);
    tally_chunks(&files->chunks, bytes, length);
    return files->roq.write(bytes, length) ? 1 : 0;
}

// Asked by the frame's place in the clip: the pacing answers for the latest
// positions only, and frames since the key frame restart at every key frame.
bool frame_repeats(const RunFiles& files) {
    return files.is_repeat != nullptr && files.encoder != nullptr && files.have_last_record &&
           files.is_repeat(files.repeat_context, files.encoder->frame_number);
}

int read_codebooks(void* context, CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    CacheFile& cache = files->cache;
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
    if (files->cache.do_not_store) return 1;
    return files->cache.out.write(record->bytes, kCodebookRecordSize) ? 1 : 0;
}

}  // namespace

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
    cache->regenerate = settings.force_regen;
    cache->do_not_store = settings.never_cache;
    if (!cache->regenerate) {
        cache->in = std::fopen(cache_path.c_str(), "rb");
        if (cache->in != nullptr) {
            cache->do_not_store = true;
        } else {
            cache->regenerate = true;
        }
    }
    if (!cache->do_not_store && !safe_output_create(&cache->out, cache_path)) {
        std::printf("Could not open codebook cache file\n");
        return false;
    }
    return true;
}

bool check_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings, uint32_t frame_count) {
    if (cache->in == nullptr) return true;
    struct stat st {};
    const int64_t size = fstat(fileno(cache->in), &st) == 0 ? int64_t(st.st_size) : -1;
    const int64_t records = size / int64_t(kCodebookRecordSize);
    const char* wrong = nullptr;
    if (size < 0 || size % int64_t(kCodebookRecordSize) != 0) {
        wrong = "does not hold a whole number of records";
    } else if (frame_count != 0 && records > int64_t(frame_count)) {
        wrong = "holds more records than the clip has frames";
    }
    if (wrong != nullptr) {
        std::printf("Codebook cache %s %s: it belongs to another clip, so it is not used%s\n", cache_path.c_str(),
                    wrong, settings.never_cache ? "" : " and is made anew");
        std::fclose(cache->in);
        cache->in = nullptr;
        cache->regenerate = true;
        cache->do_not_store = settings.never_cache;
    } else if ((frame_count == 0 || records < int64_t(frame_count)) && !settings.never_cache) {
        cache->completing = true;
        cache->do_not_store = false;
    } else {
        return true;
    }
    if (!cache->do_not_store && !safe_output_create(&cache->out, cache_path)) {
        std::printf("Could not open codebook cache file\n");
        return false;
    }
    return true;
}

bool finish_cache(CacheFile* cache) {
    if (cache->out.temp_path.empty()) return true;
    if (cache->completing && cache->in != nullptr) {
        uint8_t record[kCodebookRecordSize];
        while (std::fread(record, 1, sizeof record, cache->in) == sizeof record) cache->out.write(record, sizeof record);
    }
    return safe_output_commit(&cache->out);
}

/*
 * Saves what the first pass measured for each frame, so that a later run which matches it can skip
 * the measuring. Reading goes through take_rate_file: the file's bytes are checked and decoded,
 * then compared with the run's settings, the codebook cache and the clip's first picture, and one
 * mismatch is enough to have every frame measured again. Writing takes two steps: keep_rate_file
 * builds the bytes in memory and finish_rate_file puts them on disk. The functions that reject a
 * file return the end of a sentence that begins with the file's path, and a null pointer or an
 * empty string means there is no objection.
 */
#include "encoder/rate_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/avi/riff.h"
#include "roq/targets.h"

namespace {

constexpr char kMagic[4] = {'C', 'Q', 'r', 'c'};
// Magic, version, key, cap, payload limit, frames and the two digests.
constexpr size_t kHeaderBytes = 4 + 4 + kCacheKeyBytes + 4 + 8 + 4 + 8 + 8;
// The trailer is one 64-bit digest over everything before it.
constexpr size_t kTrailerBytes = 8;
// Far more than a frame's record holds: a larger file is no rate file of its frames.
constexpr uint64_t kMostFrameBytes = 1024;

struct Writer {
    std::vector<uint8_t> bytes;
    void put_u32(uint32_t value) {
        uint8_t le[4];
        riff_put_le32(le, value);
        bytes.insert(bytes.end(), le, le + 4);
    }
    // The low half goes first, so the eight bytes are little-endian as riff_le64 reads them:
    // 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
    void put_u64(uint64_t value) {
        put_u32(static_cast<uint32_t>(value));
        put_u32(static_cast<uint32_t>(value >> 32));
    }
    void put_f32(float value) {
        // The float's bit pattern is stored, so get_f32 gives back exactly the value that was
        // measured.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        put_u32(bits);
    }
};

// Reads within `size` bytes; past them every value is 0 and `ok` false.
struct Reader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ok = true;
    // Once a read has failed `ok` stays false, so callers may read several fields and test it
    // once. The unsigned subtraction needs `at` to be no greater than `size`; it stays so because
    // the getters advance only after this has agreed.
    bool has(size_t length) {
        ok = ok && size - at >= length;
        return ok;
    }
    uint32_t get_u32() {
        if (!has(4)) return 0;
        at += 4;
        return riff_le32(data + at - 4);
    }
    uint64_t get_u64() {
        if (!has(8)) return 0;
        at += 8;
        return riff_le64(data + at - 8);
    }
    float get_f32() {
        const uint32_t bits = get_u32();
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

void put_curve(const RateCurve& curve, Writer* out) {
    out->put_u32(curve.count);
    for (uint32_t i = 0; i < curve.count; ++i) {
        out->put_u32(curve.points[i].bytes);
        out->put_f32(curve.points[i].error);
    }
}

// A curve as the first pass makes them: at most kRateCurvePoints, bytes falling.
RateCurve get_curve(Reader* in) {
    RateCurve curve;
    const uint32_t count = in->get_u32();
    // The count comes from the file and is checked before the loop, which would otherwise write
    // past the curve's points.
    if (count > kRateCurvePoints) {
        in->ok = false;
        return curve;
    }
    for (uint32_t i = 0; i < count && in->ok; ++i) {
        curve.points[i].bytes = in->get_u32();
        curve.points[i].error = in->get_f32();
        // Sizes must fall strictly: 900, 700, 400 is accepted, while 900, 900 fails the whole
        // file.
        if (i != 0 && curve.points[i].bytes >= curve.points[i - 1].bytes) in->ok = false;
    }
    // A curve that failed part way is left with no points rather than with some of them.
    curve.count = in->ok ? count : 0;
    return curve;
}

// One frame's record: what the plan keeps for it. A field is added to both of
// these, in the same place, and kRateFileVersion moves on.
void put_frame(const RatePlan& plan, size_t frame, Writer* out) {
    put_curve(plan.curves[frame], out);
    out->put_u32(plan.budgets[frame]);
}

bool get_frame(Reader* in, RatePlan* plan) {
    plan->curves.push_back(get_curve(in));
    plan->budgets.push_back(in->get_u32());
    return in->ok;
}

// The key's layout is left to put_cache_key, so get_key has to read the fields in the order and
// widths written there.
void put_key(const CacheKey& key, Writer* out) {
    uint8_t bytes[kCacheKeyBytes];
    put_cache_key(key, bytes);
    out->bytes.insert(out->bytes.end(), bytes, bytes + sizeof bytes);
}

// Comparing the written form covers exactly what the file stores, and padding inside the struct
// cannot make equal keys differ.
bool same_key(const CacheKey& a, const CacheKey& b) {
    uint8_t first[kCacheKeyBytes];
    uint8_t second[kCacheKeyBytes];
    put_cache_key(a, first);
    put_cache_key(b, second);
    return std::memcmp(first, second, kCacheKeyBytes) == 0;
}

CacheKey get_key(Reader* in) {
    CacheKey key;
    key.quality = in->get_u32();
    key.width = in->get_u32();
    key.height = in->get_u32();
    key.pacing_mode = in->get_u32();
    key.rate_num = in->get_u32();
    key.rate_den = in->get_u32();
    key.key_budget = in->get_u32();
    key.motion_budget = in->get_u32();
    key.key_frame_interval = static_cast<int32_t>(in->get_u32());
    return key;
}

}  // namespace

// This is the FNV-1a step, with the product wrapping at 64 bits. Passing an earlier result as
// `digest` continues it: digesting A and then B equals digesting A and B joined, which lets
// cache_digest work record by record.
uint64_t rate_digest(const void* bytes, size_t length, uint64_t digest) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        digest ^= p[i];
        digest *= 0x100000001b3u;
    }
    return digest;
}

// The plan must hold a curve and a budget for each of facts.frames frames. The field order here is
// the one read_rate_file_bytes expects, and the digest goes last because it covers all the bytes
// before it.
std::vector<uint8_t> rate_file_bytes(const RateFacts& facts, const RatePlan& plan) {
    Writer out;
    out.bytes.assign(kMagic, kMagic + sizeof kMagic);
    out.put_u32(kRateFileVersion);
    put_key(facts.key, &out);
    out.put_u32(facts.frame_cap);
    out.put_u64(facts.payload_limit);
    out.put_u32(facts.frames);
    out.put_u64(facts.records_digest);
    out.put_u64(facts.picture_digest);
    for (size_t frame = 0; frame < facts.frames; ++frame) put_frame(plan, frame, &out);
    out.put_u64(rate_digest(out.bytes.data(), out.bytes.size()));
    return out.bytes;
}

// Returns null when the bytes are accepted. On a refusal `facts` and `plan` may already be partly
// filled, so callers should pass objects they can throw away.
const char* read_rate_file_bytes(const std::vector<uint8_t>& bytes, RateFacts* facts, RatePlan* plan) {
    constexpr const char* kDamaged = "is cut short or damaged";
    if (bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return "is not a rate file of this program";
    }
    Reader in{bytes.data(), bytes.size()};
    in.at = sizeof kMagic;
    // The version is looked at before the length and the digest, so a file with another layout is
    // reported as such and not as damaged.
    if (bytes.size() >= 8 && in.get_u32() != kRateFileVersion) return "was written by another version of this program";
    if (bytes.size() < kHeaderBytes + kTrailerBytes) return kDamaged;
    const size_t body = bytes.size() - kTrailerBytes;
    if (rate_digest(bytes.data(), body) != riff_le64(bytes.data() + body)) return kDamaged;
    // From here the reader ends at the trailer, so a frame's record cannot take digest bytes for
    // its own.
    in.size = body;
    facts->key = get_key(&in);
    facts->frame_cap = in.get_u32();
    facts->payload_limit = in.get_u64();
    facts->frames = in.get_u32();
    facts->records_digest = in.get_u64();
    facts->picture_digest = in.get_u64();
    // Every frame's record takes 8 bytes at least.
    if (facts->frames > (body - kHeaderBytes) / 8) return kDamaged;
    plan->curves.clear();
    plan->curves.reserve(facts->frames);
    plan->budgets.clear();
    plan->budgets.reserve(facts->frames);
    for (uint32_t frame = 0; frame < facts->frames; ++frame) {
        if (!get_frame(&in, plan)) return kDamaged;
    }
    // Bytes left over after the last record mean that the frame count and the contents disagree.
    if (in.at != body) return kDamaged;
    plan->frames = facts->frames;
    plan->records_digest = facts->records_digest;
    plan->picture_digest = facts->picture_digest;
    return nullptr;
}

// The two digests are not set here: a kept file's digests are checked against the cache and the
// clip themselves, and a new file takes them from the plan.
RateFacts expected_rate_facts(const RunSettings& settings, const CacheKey& key, uint64_t payload_limit,
                              uint32_t frames) {
    RateFacts facts;
    facts.key = key;
    facts.frame_cap = frame_budget_cap(settings.target);
    facts.payload_limit = payload_limit;
    facts.frames = frames;
    return facts;
}

namespace {

using FileOwner = std::unique_ptr<FILE, FilePtrCloser>;

// The whole file, when it is no longer than a rate file of `frames` frames may be.
const char* read_whole(FILE* file, uint32_t frames, std::vector<uint8_t>* bytes) {
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) return "cannot be read";
    const uint64_t size = uint64_t(st.st_size);
    // The limit is applied before any memory is taken. For 100 frames it is 102400 bytes plus
    // header and trailer. An empty file passes here and is refused by read_rate_file_bytes.
    if (size > kHeaderBytes + kTrailerBytes + uint64_t(frames) * kMostFrameBytes) return "is cut short or damaged";
    bytes->resize(size_t(size));
    if (size != 0 && std::fread(bytes->data(), 1, bytes->size(), file) != bytes->size()) return "cannot be read";
    return nullptr;
}

// Compares only what can be known without reading the cache or the clip; the digests are left to
// cache_mismatch and picture_mismatch.
std::string header_mismatch(const RateFacts& kept, const RateFacts& expected) {
    if (!same_key(kept.key, expected.key)) {
        return "was measured with another picture size, pacing, quality, key rate or movie size";
    }
    if (kept.frame_cap != expected.frame_cap || kept.payload_limit != expected.payload_limit) {
        return "was measured for other players (-target)";
    }
    if (kept.frames != expected.frames) {
        return "was measured over " + std::to_string(kept.frames) + " frames, and the clip has " +
               std::to_string(expected.frames);
    }
    return std::string();
}

// The digest of the cache's records, when it holds `frames` of them and they can be read.
const char* cache_digest(CacheFile* cache, uint32_t frames, uint64_t* digest) {
    FILE* records = cache_records(cache, frames);
    if (records == nullptr) return "holds another number of frames";
    *digest = kRateDigestStart;
    uint8_t record[kCodebookRecordSize];
    for (uint32_t frame = 0; frame < frames; ++frame) {
        if (std::fread(record, 1, sizeof record, records) != sizeof record) return "cannot be read";
        *digest = rate_digest(record, sizeof record, *digest);
    }
    return nullptr;
}

// Whether the cache holds the records the measurements were taken with. Its reading
// is left where it was, for the first pass should the rate file not be taken.
std::string cache_mismatch(CacheFile* cache, const RateFacts& kept) {
    const std::string name = "codebook cache " + cache->path;
    if (cache->in == nullptr) return "goes with " + name + ", which is missing or made anew";
    const long at = std::ftell(cache->in);
    uint64_t digest = 0;
    const char* wrong = cache_digest(cache, kept.frames, &digest);
    // The position is put back even when the digest could not be formed, and failing to do so
    // replaces whatever reason was found before.
    if (at < 0 || std::fseek(cache->in, at, SEEK_SET) != 0) wrong = "cannot be read";
    if (wrong != nullptr) return "does not go with " + name + ", which " + wrong;
    if (digest != kept.records_digest) return "does not go with " + name + ", which holds other codebooks";
    return std::string();
}

std::string picture_mismatch(const RunSettings& settings, const RateFacts& kept) {
    uint64_t digest = 0;
    if (std::string why; !first_picture_digest(settings, &digest, &why)) return "cannot be checked: " + why;
    if (digest != kept.picture_digest) return "was measured over another clip (its first picture differs)";
    return std::string();
}

// Why the rate file cannot be taken; empty when it can (`kept` and `read` then
// hold it). `absent` when there is no file.
std::string rate_file_mismatch(const RunSettings& settings, const RateFacts& expected, RunFiles* files,
                               RateFacts* kept, RatePlan* read, bool* absent) {
    const FileOwner file(std::fopen(files->rates.path.c_str(), "rb"));
    if (file == nullptr) {
        *absent = errno == ENOENT;
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    // Tested after the file was opened, so a run with -forceregen prints this reason only when
    // there is a rate file to pass over.
    if (settings.force_regen) return "is not read with -forceregen";
    if (expected.frames == 0) return "cannot be checked against a clip whose length is not known before it is read";
    std::vector<uint8_t> bytes;
    if (const char* why = read_whole(file.get(), expected.frames, &bytes)) return why;
    if (const char* why = read_rate_file_bytes(bytes, kept, read)) return why;
    if (std::string why = header_mismatch(*kept, expected); !why.empty()) return why;
    if (std::string why = cache_mismatch(&files->cache, *kept); !why.empty()) return why;
    if (std::string why = picture_mismatch(settings, *kept); !why.empty()) return why;
    // The second pass reads the cache from its first record.
    if (cache_records(&files->cache, kept->frames) == nullptr) {
        return "cannot be checked: codebook cache " + files->cache.path + " cannot be read";
    }
    return std::string();
}

}  // namespace

// Returns true when the plan is filled from the file and the first pass is not needed. A missing
// file gives false without a message, any other refusal prints its reason.
bool take_rate_file(const RunSettings& settings, const RateFacts& expected, RunFiles* files, RatePlan* plan) {
    if (files->rates.path.empty()) return false;
    // Decoding goes into these locals, so `plan` is untouched unless every check has passed.
    RateFacts kept;
    RatePlan read;
    bool absent = false;
    const std::string why = rate_file_mismatch(settings, expected, files, &kept, &read, &absent);
    if (absent) return false;
    if (!why.empty()) {
        std::printf("Rate file %s %s: every frame is measured again\n", files->rates.path.c_str(), why.c_str());
        return false;
    }
    plan->curves = std::move(read.curves);
    plan->budgets = std::move(read.budgets);
    plan->frames = read.frames;
    plan->records_digest = read.records_digest;
    plan->picture_digest = read.picture_digest;
    // The plan takes over the cache's open reading, which rate_file_mismatch has just set to the
    // first record for the second pass.
    plan->codebooks.reset(release_cache_reading(&files->cache));
    return true;
}

// Only fills files->rates.bytes; nothing reaches the disk before finish_rate_file. A plan whose
// frame count differs from the expected one is not kept, since its header would not describe its
// records.
void keep_rate_file(const RunSettings& settings, const RateFacts& expected, const RatePlan& plan, RunFiles* files) {
    if (files->rates.path.empty() || settings.never_cache || expected.frames == 0 || plan.frames != expected.frames) {
        return;
    }
    RateFacts facts = expected;
    facts.records_digest = plan.records_digest;
    facts.picture_digest = plan.picture_digest;
    files->rates.bytes = rate_file_bytes(facts, plan);
}

// Empty bytes mean that there is nothing to keep, which counts as success.
bool finish_rate_file(RateFileOutput* rates) {
    if (rates->bytes.empty()) return true;
    if (!safe_output_create(&rates->out, rates->path)) {
        rates->out.failed = true;
        // errno is saved at once, before another call can change it.
        rates->out.error = errno;
        return false;
    }
    // The commit runs only after the whole write has succeeded.
    return rates->out.write(rates->bytes.data(), rates->bytes.size()) && safe_output_commit(&rates->out);
}

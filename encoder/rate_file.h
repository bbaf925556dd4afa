// The rate file: what a sized run's first pass measured, kept beside the codebook
// cache ("clip.cbr" beside "clip.cbc": options.h, rate_file_name), so that a later
// sized run of the same clip with the same options takes it instead of measuring
// every frame again, and codes the same bytes.
//
// Only a run that keeps its cache writes one (not with -nevercache, not beside no
// cache or a device), and only for a clip whose length is known before it is read
// and that held that many frames. It is written under a temporary name and moved
// into place after the cache (finish_rate_file), so that a failed or killed run
// never leaves one that belongs to no cache.
//
// A run takes it when all of this holds, and else prints one line that says why
// and measures every frame: not -forceregen; its header holds this run's cache key,
// frame cap, payload limit and number of frames (a clip whose length is only
// expected must be expected to hold exactly that many; one whose length is not
// known never takes one); the cache is read as it is and holds exactly that many
// records, whose digest is the one the first pass took; the clip's first picture,
// read as the first pass reads it, has the digest it had. The second pass then
// reads its codebooks from the cache in order.
//
// Layout, little-endian, floats by their bit pattern:
//   "CQrc", u32 version (kRateFileVersion)
//   the cache key as the cache's header holds it (run_outputs.h: put_cache_key)
//   u32 frame cap, u64 payload limit, u32 frames
//   u64 digest of the codebook records the frames took, in order
//   u64 digest of the clip's first picture (its RGBA bytes)
//   one record per frame (rate_file.cpp: put_frame, get_frame)
//   u64 digest of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/options.h"
#include "encoder/rate_passes.h"
#include "encoder/run_outputs.h"

// A frame's record changes with this number.
constexpr uint32_t kRateFileVersion = 2;

// 64-bit FNV-1a of the bytes, continued from `digest`.
constexpr uint64_t kRateDigestStart = 0xcbf29ce484222325u;
uint64_t rate_digest(const void* bytes, size_t length, uint64_t digest = kRateDigestStart);

// What the measurements hold for: the first pass's options and what it read.
struct RateFacts {
    CacheKey key;
    uint32_t frame_cap = 0;      // frame_budget_cap of the target
    uint64_t payload_limit = 0;  // the target's, as the encoder got it
    uint32_t frames = 0;
    uint64_t records_digest = 0;
    uint64_t picture_digest = 0;
};

// The file's bytes for the facts and the plan's curves (plan.frames of them).
std::vector<uint8_t> rate_file_bytes(const RateFacts& facts, const RatePlan& plan);
// The facts and curves of a file's bytes. Null, or why they are no rate file of
// this version: not one at all, another version, cut short, damaged.
const char* read_rate_file_bytes(const std::vector<uint8_t>& bytes, RateFacts* facts, RatePlan* plan);

// This run's facts that a rate file must hold before any digest is looked at.
RateFacts expected_rate_facts(const RunSettings& settings, const CacheKey& key, uint64_t payload_limit,
                              uint32_t frames);

// Before the first pass: takes the rate file at files->rates.path when it holds for
// this run (expected: expected_rate_facts), and then gives the plan its curves and
// the cache's reading. Else false, after a line saying why when a file was there.
bool take_rate_file(const RunSettings& settings, const RateFacts& expected, RunFiles* files, RatePlan* plan);

// After a first pass that measured: the rate file the run is to write, held until
// finish_rate_file, when the run keeps one.
void keep_rate_file(const RunSettings& settings, const RateFacts& expected, const RatePlan& plan, RunFiles* files);

// Writes the rate file kept and moves it into place (after finish_cache). False
// when it could not be written (files->rates.out says why).
bool finish_rate_file(RateFileOutput* rates);

// What roqinfo learns from a RoQ file in one walk over its chunks: the facts of
// the summary, one record per frame, the rules of each target's players that the
// file breaks, and where and why reading stopped when the file is damaged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "roq/decode.h"
#include "roq/targets.h"

// What one frame's chunks held. A frame's chunks are those after the previous
// quad-VQ chunk up to its own quad-VQ chunk; the sound chunks right behind that
// quad-VQ chunk (before the next frame's first chunk) are counted with it too.
struct FrameRecord {
    uint64_t offset = 0;          // of the quad-VQ chunk
    uint64_t codebook_bytes = 0;  // whole chunks, headers included
    uint64_t vq_bytes = 0;
    uint64_t sound_bytes = 0;
    uint64_t sound_frames = 0;    // sample frames in its sound chunks
    uint32_t entries2x2 = 0;      // of the frame's codebook chunk (0 without one)
    uint32_t entries4x4 = 0;
    QuadVqStats vq;
};

// The requirements -check knows. Which of them a target's players hold, and their
// numbers, come from its row (roq/targets.h).
enum class CheckRule {
    kSignatureFirst,       // every row: id 0x1084, size 0xFFFFFFFF at offset 0
    kInfoBeforeVideo,      // an info chunk before any codebook or quad-VQ chunk
    kSides,                // the row's rule on each side
    kPayloadLimit,         // no chunk payload over the row's limit
    kNoAdpcm,              // no ADPCM chunks
    kFull4x4NeedsFull2x2,  // no codebook with 256 4x4 entries and fewer than 256 2x2 entries
    kZeroArgumentNeeds4x4, // a codebook argument of 0 stands for 256 4x4 entries there
    kWidthNotFourHeights,  // width is not 4 x height
    kBlockPositions,       // the row's table of block positions
    kInfoFirst,            // the first chunk after the signature, sound aside, is the info chunk
    kKnownIds,             // every chunk id is one the players know
    kNoEmptyChunk,         // no chunk of size 0
    kCodebookSizeExact,    // a codebook chunk's size is what its argument states
    kSignatureRate,        // the signature chunk's frame rate is the one the players read
    kNoSkipInFrame1,       // frame 1 has no skip block
    kNoSoundChunks,        // a note only: the players leave sound chunks unplayed
    kReadsToEnd,           // every row: the file is not damaged
};

// A rule whose breaking the players live with (the check notes it, it fails nothing).
bool rule_is_note(CheckRule rule);

struct CheckProblem {
    CheckRule rule;
    uint64_t offset = 0;  // where it is broken first
    uint32_t frame = 0;   // frames complete before that place
    uint64_t count = 1;   // places in the file that break it
    std::string detail;   // of the first place
};


struct Inspection {
    uint64_t file_size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<FrameRecord> frames;
    uint64_t largest_payload = 0;
    uint16_t largest_id = 0;
    uint64_t largest_offset = 0;
    bool any_chunk = false;
    // Sound.
    uint64_t dpcm_chunks = 0;
    uint64_t adpcm_chunks = 0;
    uint32_t sound_channels = 0;  // the most any sound chunk has
    bool mixed_channels = false;
    uint64_t sound_frames = 0;
    uint64_t lead_frames = 0;     // sample frames before the first quad-VQ chunk
    uint64_t max_drift = 0;       // largest distance from 735 a frame after the lead
    uint32_t drift_frame = 0;     // frame where that distance was first reached
    // Rules broken for each target (by the order of kTargets), one record per
    // rule, in the order of the file.
    std::vector<CheckProblem> problems[kTargetCount];
    // Why the walk stopped early (kNone: it read the whole file).
    RoqError error = RoqError::kNone;
    uint64_t error_offset = 0;
    uint16_t error_id = 0;
    bool error_has_header = false;
};

// Walks the chunks of `reader`, decoding as it goes. `on_frame` (may be empty) is
// called after each decoded frame with its number and the decoder, whose
// video.last is the frame's picture. Sound is kept in the decoder when
// `keep_sound`. Stops at the first chunk that cannot be read or decoded.
Inspection inspect_roq(ChunkReader* reader, RoqStreamDecoder* decoder,
                       const std::function<void(uint32_t, const RoqStreamDecoder&)>& on_frame);

// What the rule asks, with the row's numbers.
std::string rule_text(CheckRule rule, const TargetRules& target);

// The printed forms.
void print_summary(FILE* out, const std::string& name, const Inspection& inspection);
void print_frames(FILE* out, const Inspection& inspection);
// Prints one line per rule of the target that the file breaks (and per note);
// returns how many rules are broken.
size_t print_check(FILE* out, const Inspection& inspection, const TargetRules& target);
// One line per target: whether the file plays there, else the first rule it breaks.
// Returns the number of targets where it does not play.
size_t print_check_all(FILE* out, const Inspection& inspection);
// "stopped at offset ... (frame N, chunk ...): why" when the walk stopped early.
void print_stop(FILE* out, const Inspection& inspection);

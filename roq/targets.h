// The players a movie can be made for, and what each takes: one row per target,
// read by the encoder (the sizes it suggests and accepts, the budgets it caps) and
// by roqinfo (the rules it checks), so that a size the encoder suggests for a
// target always passes that target's checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "roq/format.h"

// The rows of kTargets, in order.
enum class Target : uint8_t { any, q3, ffmpeg, doom3, etlegacy, daemon };
constexpr size_t kTargetCount = 6;

// Where a target's players take the movie's sound from.
enum class SoundPlacement : uint8_t {
    in_file,  // 22050 Hz DPCM chunks in the movie
    beside,   // none in the movie: an OGG Vorbis file beside it, NAME.ogg (sound chunks are dropped)
    none,     // the players ignore sound: none is written
};

// The rules a picture size may break, in the order they are checked.
enum class PictureRule : uint8_t {
    kSides,                // each side a power of two up to largest_side, or else a multiple of 16 up to it
    kWidthNotFourHeights,  // the width is not 4 times the height
    kBlockPositions,       // (width / 16) x (height / 16) x 20 within the row's block_positions
};
constexpr PictureRule kPictureRules[] = {PictureRule::kSides, PictureRule::kWidthNotFourHeights,
                                         PictureRule::kBlockPositions};

// What the players of a target read the file by. Each rule here is read both by
// the encoder (it codes nothing that breaks one) and by roqinfo -check (it walks
// the file for each).
struct StreamRules {
    SoundPlacement sound;
    uint8_t signature_rate;      // the frame rate the players read from the signature chunk; 0: not read
    bool empty_chunk_stops;      // a chunk of size 0 stops the players
    bool codebook_size_exact;    // a codebook chunk's size is 6 x (2x2 entries) + 4 x (4x4 entries), or the 2x2 part
    bool no_skip_in_frame1;      // frame 1 (the second) shows black where it skips: the players do not copy
                                 // frame 0 into their second picture buffer
    bool unknown_id_stops;       // the players stop at a chunk id they do not know (ADPCM ids included)
    bool info_before_video;      // an info chunk before any codebook or quad-VQ chunk
    bool info_first;             // the first chunk after the signature, sound aside, is the info chunk
    bool dpcm_only;              // no ADPCM sound chunks
    bool codebook_argument_rules;// 256 4x4 entries need 256 2x2 entries; argument 0 stands for 256 4x4 entries
};

struct TargetRules {
    Target target;
    const char* name;
    const char* players;         // who plays it, for messages and the manual
    uint32_t largest_side;       // each side at most this
    bool power_of_two;           // each side a power of two
    bool width_not_four_heights; // players that double motion offsets at 4:1 mishandle it
    uint32_t block_positions;    // the players' table of block positions; 0: no limit
    uint64_t payload_limit;      // the largest chunk payload the players read; 0: no limit
    StreamRules stream;
};

namespace target_rows {
using S = SoundPlacement;
//                                   sound       rate  empty  cbsize skip1  unknown infoBV infoF dpcm  cbarg
inline constexpr StreamRules kAny{S::in_file, 0, false, false, false, false, false, false, false, false};
inline constexpr StreamRules kQ3{S::in_file, 0, false, false, false, false, true, false, true, true};
inline constexpr StreamRules kFfmpeg{S::in_file, 0, false, false, false, true, false, true, false, false};
inline constexpr StreamRules kDoom3{S::beside, 30, false, false, false, false, false, false, false, false};
inline constexpr StreamRules kEtlegacy{S::in_file, 0, false, false, false, true, false, false, false, false};
inline constexpr StreamRules kDaemon{S::none, 0, true, true, true, false, false, false, false, false};
}  // namespace target_rows

inline constexpr TargetRules kTargets[] = {
    {Target::any, "any", "players that take any multiple of 16", kMaxSide, false, false, 0, 0, target_rows::kAny},
    {Target::q3, "q3", "Quake III ports, OpenJK, W:ET", 512, true, true, 0, 65528, target_rows::kQ3},
    {Target::ffmpeg, "ffmpeg", "players built on ffmpeg", kMaxSide, false, false, 0, 0, target_rows::kFfmpeg},
    {Target::doom3, "doom3", "Doom 3 ports", kMaxSide, false, false, 32768, 65528, target_rows::kDoom3},
    {Target::etlegacy, "etlegacy", "ET: Legacy", kMaxSide, false, false, 0, 131064, target_rows::kEtlegacy},
    {Target::daemon, "daemon", "Daemon (Unvanquished)", 4096, false, false, 0, 65528, target_rows::kDaemon},
};
static_assert(sizeof kTargets / sizeof kTargets[0] == kTargetCount, "one row per Target");

// Other names a row is known by: "id3" is the q3 row's older name.
struct TargetAlias {
    const char* name;
    Target target;
};
inline constexpr TargetAlias kTargetAliases[] = {{"id3", Target::q3}};

constexpr const TargetRules& target_rules(Target target) { return kTargets[static_cast<uint8_t>(target)]; }
static_assert(target_rules(Target::daemon).target == Target::daemon, "rows in the order of Target");

// The row named `name` (or an alias of it), or null.
const TargetRules* find_target(std::string_view name);

// Whether a row holds a rule (every row holds kSides).
bool target_has_rule(const TargetRules& rules, PictureRule rule);
// Whether width x height breaks `rule` of the row (false where the row lacks it).
bool breaks_picture_rule(const TargetRules& rules, PictureRule rule, uint32_t width, uint32_t height);
// The first rule of the row that width x height breaks; false when it breaks none.
bool first_broken_picture_rule(const TargetRules& rules, uint32_t width, uint32_t height, PictureRule* rule);
// What the rule asks, as a statement ("width and height are powers of two up to 512")
// or as a demand ("each side must be a power of two up to 512").
enum class Phrasing : uint8_t { statement, demand };
std::string picture_rule_text(const TargetRules& rules, PictureRule rule, Phrasing phrasing = Phrasing::statement);

// A size near width x height (any positive sides) that the format allows and that
// breaks no rule of the row: each side the nearest the row allows (a power of two,
// or a multiple of 16 rounded down), made smaller where a rule on both sides together
// asks for it.
void suggest_picture_size(const TargetRules& rules, uint32_t width, uint32_t height, uint32_t* out_width,
                          uint32_t* out_height);

// Whether a codebook chunk's payload is exactly what its argument states: 6 bytes
// for each 2x2 entry and 4 for each 4x4 entry (a count of 0 in the argument
// standing for 256), or the 2x2 entries alone.
bool codebook_size_exact(uint16_t argument, uint64_t payload_size);

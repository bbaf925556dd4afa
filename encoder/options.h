// Command line, file names and byte budgets of an encoder run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/input.h"
#include "platform/cli/cli.h"
#include "roq/targets.h"

struct RunSettings {
    int32_t key_frame_bits = 0;     // 0: derived from key_frame_ratio
    int32_t motion_frame_bits = 0;  // 0: derived from motion_frame_ratio
    int32_t key_frame_ratio = 600;  // ten-thousandths of the raw 24-bit frame size
    int32_t motion_frame_ratio = 200;
    int32_t key_frame_interval = 120;
    int32_t threshold = 0;  // accepted by the preview build, changes nothing
    int32_t threads = 0;    // 0: every core
    int32_t quality = 0;    // encoder quality level; 0 is the plain encoder
    bool never_cache = false;
    bool force_regen = false;
    bool no_mux = false;
    bool psnr = false;  // report the quality of the coded frames at the end
    bool keep_frames = false;  // code every picture once, whatever the clip's rate
    bool wait = false;         // "-wait": wait for Enter before ending
    uint32_t in_rate_num = 0;  // "-inrate": the clip's rate; 0 when not given
    uint32_t in_rate_den = 0;
    uint32_t size_width = 0;   // "-size": pictures scaled to this size; 0 when not given
    uint32_t size_height = 0;
    FitMode fit = FitMode::stretch;  // "-fit": how pictures of another shape fill the frame
    uint32_t display_width = 0;      // "-display W:H": the shape the frame is shown at; 0: its own
    uint32_t display_height = 0;
    bool loop = false;               // "-loop": frames 0 and 1 depend on nothing a player holds from the end
    Target target = Target::any;  // "-target": the players the movie is made for (roq/targets.h)
    uint64_t file_size = 0;     // "-filesize": the whole movie in at most this many bytes; 0 when not given
    uint32_t kbps = 0;          // "-kbps": the whole movie at this rate; 0 when not given
    uint32_t budget_options = 0;  // how many of -ibits, -pbits, -io10k, -po10k were given
    InputKind input_kind = InputKind::automatic;
    std::string output_path;   // "-o": the RoQ file; empty: the input's base name + ".RoQ"
    std::string sound_path;    // "-sound": the sound to weave in instead of the clip's
    std::string cache_path;    // "-cache": the codebook cache; empty: named after the movie
    std::string input_name;    // the clip of this run; "-" is standard input
    std::vector<std::string> input_names;  // every clip named: a batch when more than one
};

struct OptionSyntax {
    bool accepts_threshold = false;  // the preview build's "-threshold N"
    bool accepts_threads = false;    // "-threads N"
};

// Reads a decimal integer the forgiving way of the command line: leading white
// space, an optional sign, digits up to the first other character; no digits give
// 0. Values outside the 32-bit range saturate.
int32_t parse_number(const char* text);

// An option's numeric value: an optional sign and decimal digits, nothing else
// (values beyond 32 bits saturate as in parse_number). False for anything else.
bool parse_option_value(const char* text, int32_t* value);

// The program's option table: cinequant's, or the preview's with "-threshold N".
const cli::Program<RunSettings>& encoder_program(const OptionSyntax& syntax);

// Parses argv[1..]: options before or after the clip names, "--" ends the options.
// A usage error also when no clip is named. input_name is the first clip.
cli::Parsed parse_encoder_command_line(const std::vector<std::string>& args, const OptionSyntax& syntax,
                                       RunSettings* settings);

// The same for a run: nothing when the usage text is to be printed (a usage error,
// or a request for help or the version).
std::optional<RunSettings> parse_command_line(const std::vector<std::string>& args, const OptionSyntax& syntax);

// The usage lines of the options both programs list after the classic ones.
inline constexpr const char* kThreadsUsageLine =
    "  -threads N     Sets the number of encoding threads (default: every core)\n";
// The usage line of "-quality N", listed after "-threads N".
inline constexpr const char* kQualityUsageLine =
    "  -quality N     Spends more time for better pictures: 0 (default), 1, 2\n";

// "24", "23.976", "24000/1001": a positive rate as a reduced fraction; false for
// anything else (zero, signs, other characters, terms beyond 32 bits).
bool parse_rate(const std::string& text, uint32_t* num, uint32_t* den);
// "512x256": both sides positive multiples of 16 up to 65535; false otherwise.
bool parse_size(const std::string& text, uint32_t* width, uint32_t* height);

// "4:3", "16:9": a shape of two positive whole numbers up to 65535; false otherwise.
bool parse_display(const std::string& text, uint32_t* width, uint32_t* height);
// "stretch", "pad", "crop".
bool parse_fit(const std::string& text, FitMode* mode);
// The name parse_fit takes for a mode.
const char* fit_name(FitMode mode);

// "4M", "1500k", "2MiB", "3000000": a positive byte count, with k and M for powers
// of 1000, KiB and MiB for powers of 1024; false for anything else.
bool parse_file_size(const std::string& text, uint64_t* bytes);
// True when the run codes to a size ("-filesize" or "-kbps") instead of per-frame budgets.
inline bool sized_run(const RunSettings& settings) { return settings.file_size != 0 || settings.kbps != 0; }

// The usage text, made from the program's option table.
std::string usage_text(const OptionSyntax& syntax);

// The input name without its extension: cut at the last '.' of the file name
// itself (after the last '/'), unless that '.' begins the file name. A '.' in a
// folder name plays no part.
std::string derive_base_name(const std::string& input_name);

// The files of a run: the RoQ file at "-o PATH" or at the input's base name +
// ".RoQ"; the cache (unless "-cache PATH" names it), the WAV file and the
// video-only file beside it, named after the RoQ path's own base name; the rate
// file of a sized run named after the cache.
struct OutputNames {
    std::string roq;
    std::string cache;
    std::string rates;  // what a sized run's first pass measured (encoder/rate_file.h)
    std::string wav;
    std::string video_only;
    std::string ogg;  // the sound beside the movie, for players that read it there (-target doom3)
};
OutputNames output_names(const RunSettings& settings);
// The rate file kept beside a cache: its path with a trailing ".cbc" made ".cbr",
// any other name with ".cbr" added; none beside no cache.
std::string rate_file_name(const std::string& cache_path);

// How the run's clip is read: its module, and the pictures scaled or fitted as the
// options say. Without -size, pictures fitted to another shape take the clip's own
// size made one the target's players take (a multiple of 16, rounded down, for any
// player). Every reading of the clip (a sized run reads it twice) takes these.
InputOptions clip_input_options(const RunSettings& settings);

// The quality level the encoder gets: below 0 is 0, above the highest level is the
// highest. Above level 0 the cache file's name says the level (base + ".q1.cbc"),
// so that no level reads another's codebooks.
uint32_t quality_level(const RunSettings& settings);

// The most a frame's chunks may take, headers included, for the target's players
// (UINT32_MAX: no limit).
uint32_t frame_budget_cap(Target target);

// Byte budget of a frame: an explicit bit count when non-zero, else
// ratio x width x height x 24 / 10000 formed in 64 bits and limited to 32 bits;
// then (bits + 7) / 8.
uint32_t frame_byte_budget(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height);
uint32_t derived_frame_bits(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height);

// Command line, file names and byte budgets of an encoder run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    std::string input_name;
};

struct OptionSyntax {
    bool accepts_threshold = false;  // the preview build's "-threshold N"
    bool accepts_threads = false;    // "-threads N"
};

// Reads a decimal integer the forgiving way of the command line: leading white
// space, an optional sign, digits up to the first other character; no digits give
// 0. Values outside the 32-bit range saturate.
int32_t parse_number(const char* text);

// Parses argv[1..]. Returns nothing when the usage text is to be printed: no
// arguments, an unknown option, an option lacking its value, or no input name.
std::optional<RunSettings> parse_command_line(const std::vector<std::string>& args, const OptionSyntax& syntax);

// The usage line of "-threads N", which both programs list last among the options.
inline constexpr const char* kThreadsUsageLine =
    "  -threads N     Sets the number of encoding threads (default: every core)\n";
// The usage line of "-quality N", listed after "-threads N".
inline constexpr const char* kQualityUsageLine =
    "  -quality N     Spends more time for better pictures: 0 (default), 1, 2\n";

// The usage text, line by line. `extra_lines` go after the "-nomux" line.
std::string usage_text(const std::vector<std::string>& extra_lines);

// The input name without its extension: cut at the last '.' that is not the
// first character; directory separators play no part.
std::string derive_base_name(const std::string& input_name);

// Byte budget of a frame: an explicit bit count when non-zero, else
// ratio x width x height x 24 / 10000 formed in 64 bits and limited to 32 bits;
// then (bits + 7) / 8.
uint32_t frame_byte_budget(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height);
uint32_t derived_frame_bits(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height);

#include "encoder/options.h"

#include <cctype>
#include <cstring>
#include <limits>

int32_t parse_number(const char* text) {
    const char* p = text;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    int64_t value = 0;
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > limit) value = limit;
        ++p;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

std::optional<RunSettings> parse_command_line(const std::vector<std::string>& args, const OptionSyntax& syntax) {
    if (args.empty()) return std::nullopt;
    RunSettings settings;
    struct ValueOption {
        const char* name;
        int32_t RunSettings::*field;
        bool enabled;
    };
    const ValueOption value_options[] = {
        {"-ibits", &RunSettings::key_frame_bits, true},
        {"-pbits", &RunSettings::motion_frame_bits, true},
        {"-io10k", &RunSettings::key_frame_ratio, true},
        {"-po10k", &RunSettings::motion_frame_ratio, true},
        {"-keyrate", &RunSettings::key_frame_interval, true},
        {"-threshold", &RunSettings::threshold, syntax.accepts_threshold},
        {"-threads", &RunSettings::threads, syntax.accepts_threads},
        {"-quality", &RunSettings::quality, true},
    };
    struct FlagOption {
        const char* name;
        bool RunSettings::*field;
    };
    const FlagOption flag_options[] = {
        {"-nevercache", &RunSettings::never_cache},
        {"-forceregen", &RunSettings::force_regen},
        {"-nomux", &RunSettings::no_mux},
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool matched = false;
        for (const ValueOption& option : value_options) {
            if (option.enabled && arg == option.name) {
                if (i + 1 >= args.size()) return std::nullopt;
                settings.*option.field = parse_number(args[i + 1].c_str());
                ++i;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        for (const FlagOption& option : flag_options) {
            if (arg == option.name) {
                settings.*option.field = true;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (!arg.empty() && arg[0] == '-') return std::nullopt;
        settings.input_name = arg;
        return settings;
    }
    return std::nullopt;  // only options: there is no input to encode
}

std::string usage_text(const std::vector<std::string>& extra_lines) {
    std::string text =
        "Usage: cinequant [options] input.avi\n"
        "   Encodes uncompressed 24-bit AVI clips into RoQ movies with sound\n"
        "   Codebooks are cached so that later runs of the same clip train nothing\n"
        "\n"
        "   Generates input.RoQ (video), input.cbc (codebook cache), and input.wav\n"
        "Options\n"
        "  -isize bits    Sets bit maximum for key (I) frames (Default 1:20 ratio)\n"
        "  -psize bits    Sets bit maximum for motion (P) frames (Default 1:50 ratio\n"
        "  -io10k N       Sets bit maximum proportional to size for I frames\n"
        "  -po10k N       Sets bit maximum proportional to size for P frames\n"
        "  -keyrate rate  Sets rate of keyframes (1/30th sec)\n"
        "  -nevercache    Don't save generated codebooks\n"
        "  -forceregen    Force codebook regeneration\n"
        "  -nomux         Don't automatically multiplex audio/video after\n";
    for (const std::string& line : extra_lines) text += line;
    text +=
        "\n"
        "  io10k and po10k values determine size by (original x N) / 10000\n"
        "  For example, a value of 200 will limit each video frame to 1/50th of its\n"
        "  original size as uncompressed RGB data\n";
    return text;
}

std::string derive_base_name(const std::string& input_name) {
    const size_t dot = input_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return input_name;
    return input_name.substr(0, dot);
}

uint32_t derived_frame_bits(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height) {
    if (explicit_bits != 0) return static_cast<uint32_t>(explicit_bits);
    // The magnitude |ratio| x width x height x 24 can exceed even 64 bits (a ratio
    // near 2^31 with frames near 65535 x 65535): it is formed unsigned and saturates.
    const bool negative = ratio < 0;
    const uint64_t magnitude = negative ? uint64_t(-int64_t(ratio)) : uint64_t(ratio);
    uint64_t product = 0;
    const bool overflow = __builtin_mul_overflow(magnitude, uint64_t(width), &product) ||
                          __builtin_mul_overflow(product, uint64_t(height), &product) ||
                          __builtin_mul_overflow(product, uint64_t(24), &product);
    const uint64_t bits = overflow ? UINT64_MAX : product / 10000;
    // A negative ratio gives a negative count, which wraps as an unsigned one.
    if (negative) return static_cast<uint32_t>(0u - static_cast<uint32_t>(bits));
    if (bits > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(bits);
}

uint32_t frame_byte_budget(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height) {
    const uint64_t bits = derived_frame_bits(explicit_bits, ratio, width, height);
    return static_cast<uint32_t>((bits + 7) / 8);
}

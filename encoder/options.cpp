#include "encoder/options.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "core/quality_policy.h"
#include "roq/format.h"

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

namespace {

enum class TextOption : uint8_t { output, input, inrate, sound, size, target, cache };

std::optional<TextOption> text_option(const std::string& arg) {
    if (arg == "-o") return TextOption::output;
    if (arg == "-input") return TextOption::input;
    if (arg == "-inrate") return TextOption::inrate;
    if (arg == "-sound") return TextOption::sound;
    if (arg == "-size") return TextOption::size;
    if (arg == "-target") return TextOption::target;
    if (arg == "-cache") return TextOption::cache;
    return std::nullopt;
}

bool apply_text_option(TextOption option, const std::string& value, RunSettings* settings) {
    switch (option) {
        case TextOption::output:
            settings->output_path = value;
            return !value.empty();
        case TextOption::sound:
            settings->sound_path = value;
            return !value.empty();
        case TextOption::cache:
            settings->cache_path = value;
            return !value.empty();
        case TextOption::input:
            return value != "automatic" && input_kind_from_name(value, &settings->input_kind);
        case TextOption::inrate:
            return parse_rate(value, &settings->in_rate_num, &settings->in_rate_den);
        case TextOption::size:
            return parse_size(value, &settings->size_width, &settings->size_height);
        case TextOption::target:
            if (value == "any") settings->target = PlayerTarget::any;
            else if (value == "id3") settings->target = PlayerTarget::id3;
            else return false;
            return true;
    }
    return false;
}

// Digits only, at least one, value up to `limit`.
bool parse_digits(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > limit) return false;
    *value = v;
    return true;
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

bool parse_rate(const std::string& text, uint32_t* num, uint32_t* den) {
    uint64_t n = 0;
    uint64_t d = 1;
    if (const size_t slash = text.find('/'); slash != std::string::npos) {
        if (!parse_digits(text.substr(0, slash), UINT32_MAX, &n) || !parse_digits(text.substr(slash + 1), UINT32_MAX, &d)) {
            return false;
        }
    } else if (const size_t dot = text.find('.'); dot != std::string::npos) {
        const std::string whole = text.substr(0, dot);
        const std::string fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 6) return false;
        uint64_t w = 0;
        uint64_t f = 0;
        if ((!whole.empty() && !parse_digits(whole, 100000, &w)) || !parse_digits(fraction, 999999, &f)) return false;
        for (size_t i = 0; i < fraction.size(); ++i) d *= 10;
        n = w * d + f;
    } else if (!parse_digits(text, UINT32_MAX, &n)) {
        return false;
    }
    if (n == 0 || d == 0) return false;
    const uint64_t g = gcd(n, d);
    n /= g;
    d /= g;
    if (n > UINT32_MAX || d > UINT32_MAX) return false;
    *num = static_cast<uint32_t>(n);
    *den = static_cast<uint32_t>(d);
    return true;
}

bool parse_size(const std::string& text, uint32_t* width, uint32_t* height) {
    const size_t x = text.find('x');
    uint64_t w = 0;
    uint64_t h = 0;
    if (x == std::string::npos || !parse_digits(text.substr(0, x), kMaxSide, &w) ||
        !parse_digits(text.substr(x + 1), kMaxSide, &h)) {
        return false;
    }
    if (!picture_size_allowed(static_cast<uint32_t>(w), static_cast<uint32_t>(h))) return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

bool parse_option_value(const char* text, int32_t* value) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != '\0') return false;
    *value = parse_number(text);
    return true;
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
        {"-psnr", &RunSettings::psnr},
        {"-keepframes", &RunSettings::keep_frames},
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool matched = false;
        for (const ValueOption& option : value_options) {
            if (option.enabled && arg == option.name) {
                if (i + 1 >= args.size()) return std::nullopt;
                if (!parse_option_value(args[i + 1].c_str(), &(settings.*option.field))) return std::nullopt;
                if (option.field == &RunSettings::threads && settings.threads < 0) return std::nullopt;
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
        if (const auto text = text_option(arg)) {
            if (i + 1 >= args.size() || !apply_text_option(*text, args[i + 1], &settings)) return std::nullopt;
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-' && arg != "-") return std::nullopt;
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
    const size_t slash = input_name.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input_name.rfind('.');
    if (dot == std::string::npos || dot <= name_start) return input_name;
    return input_name.substr(0, dot);
}

uint32_t quality_level(const RunSettings& settings) {
    return quality_settings(settings.quality > 0 ? static_cast<uint32_t>(settings.quality) : 0).level;
}

OutputNames output_names(const RunSettings& settings) {
    OutputNames names;
    const std::string base =
        derive_base_name(settings.output_path.empty() ? settings.input_name : settings.output_path);
    names.roq = settings.output_path.empty() ? base + ".RoQ" : settings.output_path;
    const uint32_t level = quality_level(settings);
    names.cache = !settings.cache_path.empty() ? settings.cache_path
                                               : base + (level == 0 ? "" : ".q" + std::to_string(level)) + ".cbc";
    names.wav = base + ".wav";
    names.video_only = base + "_video.RoQ";
    return names;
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

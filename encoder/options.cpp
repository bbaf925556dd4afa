/*
 * Turns the encoder's command line into a RunSettings and derives from it what a run needs: input
 * options, quality level, output names and frame budgets. The text parsers check single values,
 * small apply functions store the results in RunSettings fields, and encoder_options gathers these
 * functions in a table that make_program joins with the help texts. parse_encoder_command_line
 * hands that table to cli::parse and then checks what depends on several options at once. The
 * functions after it read finished settings, so they belong after a successful parse. The parsers
 * that return a bool write their outputs only on success.
 */
#include "encoder/options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <utility>

#include "core/quality_policy.h"
#include "roq/chunk.h"
#include "roq/format.h"
#include "roq/targets.h"

// Lenient by design of its loop: it skips leading white space, takes one sign, and stops at the
// first character that is no digit, so "12abc" gives 12 and text without digits gives 0. Callers
// that must refuse such text go through parse_option_value, which checks the form first.
int32_t parse_number(const char* text) {
    const char* p = text;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    int64_t value = 0;
    // One more than the greatest int32_t, because the negative side reaches 2^31: "-2147483648"
    // has to come through unchanged.
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Clamping at every digit keeps value at 2^31 or less, so the next value * 10 + 9 stays
        // far inside 64 bits however many digits follow.
        if (value > limit) value = limit;
        ++p;
    }
    if (negative) value = -value;
    // Only the positive side still needs a clamp: 2^31 becomes 2147483647, while -2^31 already
    // fits the result.
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

namespace {

// Digits only, at least one, value up to `limit`.
bool parse_digits(const std::string& text, uint64_t limit, uint64_t* value) {
    // Nineteen digits are at most 10^19 - 1, which fits 64 bits, so the loop below cannot overflow
    // and the limit can wait until the end. Leading zeros count towards the nineteen.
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

// Euclid's algorithm. gcd(a, 0) is a, so the result is zero only when both arguments are;
// parse_rate rules zeros out before it divides by the result.
uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// Reads a rate as N/D, as a decimal or as a whole number, and returns it as a fraction in lowest
// terms. "23.976" becomes 23976/1000 and then 2997/125; "30" becomes 30/1. Signs, spaces and
// exponents are refused, since every part goes through parse_digits.
bool parse_rate(const std::string& text, uint32_t* num, uint32_t* den) {
    uint64_t n = 0;
    uint64_t d = 1;
    // The slash is looked for first, so a text with both marks, such as "29.97/1", is taken as N/D
    // and refused for the dot in its numerator.
    if (const size_t slash = text.find('/'); slash != std::string::npos) {
        if (!parse_digits(text.substr(0, slash), UINT32_MAX, &n) || !parse_digits(text.substr(slash + 1), UINT32_MAX, &d)) {
            return false;
        }
    } else if (const size_t dot = text.find('.'); dot != std::string::npos) {
        const std::string whole = text.substr(0, dot);
        const std::string fraction = text.substr(dot + 1);
        // A dot needs one to six digits after it: "30." is refused. The whole part may be missing,
        // so ".5" gives 1/2.
        if (fraction.empty() || fraction.size() > 6) return false;
        uint64_t w = 0;
        uint64_t f = 0;
        if ((!whole.empty() && !parse_digits(whole, 100000, &w)) || !parse_digits(fraction, 999999, &f)) return false;
        // The denominator comes from the number of digits written, not from the value of f: "1.05"
        // has f = 5 and d = 100, which makes n = 1 * 100 + 5 = 105 and, reduced, 21/20.
        for (size_t i = 0; i < fraction.size(); ++i) d *= 10;
        n = w * d + f;
    } else if (!parse_digits(text, UINT32_MAX, &n)) {
        return false;
    }
    // This has to come before the reduction: it refuses a rate of zero and a division by zero, and
    // it keeps g above 0 for the divisions below.
    if (n == 0 || d == 0) return false;
    const uint64_t g = gcd(n, d);
    n /= g;
    d /= g;
    // Tested after the reduction, because a decimal may exceed 32 bits only until it is reduced:
    // "5000.000000" starts as 5000000000/1000000 and ends as 5000/1.
    if (n > UINT32_MAX || d > UINT32_MAX) return false;
    *num = static_cast<uint32_t>(n);
    *den = static_cast<uint32_t>(d);
    return true;
}

// Splits at the first lower-case x; a second one ends up in the height text, where parse_digits
// refuses it. The limit kMaxSide is applied to each side before picture_size_allowed judges the
// pair.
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

// Both numbers are kept as written, without reduction, so "16:9" and "32:18" give different pairs.
// Zero is refused on either side.
bool parse_display(const std::string& text, uint32_t* width, uint32_t* height) {
    const size_t colon = text.find(':');
    uint64_t w = 0;
    uint64_t h = 0;
    if (colon == std::string::npos || !parse_digits(text.substr(0, colon), 65535, &w) ||
        !parse_digits(text.substr(colon + 1), 65535, &h) || w == 0 || h == 0) {
        return false;
    }
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

namespace {
// The one table behind both parse_fit and fit_name, so a name added here is parsed and printed
// alike. The names are matched exactly, capitals included.
constexpr std::pair<const char*, FitMode> kFitNames[] = {
    {"stretch", FitMode::stretch}, {"pad", FitMode::pad}, {"crop", FitMode::crop}};
}  // namespace

bool parse_fit(const std::string& text, FitMode* mode) {
    for (const auto& [name, value] : kFitNames) {
        if (text == name) {
            *mode = value;
            return true;
        }
    }
    return false;
}

const char* fit_name(FitMode mode) {
    for (const auto& [name, value] : kFitNames) {
        if (value == mode) return name;
    }
    // Reached only for a value that is not in the table; callers thus get a printable name and
    // never null.
    return "stretch";
}

// Finds the unit by the end of the text, then scales the count: "1.5M" gives count 1, part 5 and
// scale 10, so 1 * 1000000 + 5 * 1000000 / 10 = 1500000 bytes. Case matters, so "4m" is refused.
bool parse_file_size(const std::string& text, uint64_t* bytes) {
    static const struct {
        const char* suffix;
        uint64_t unit;
    } kUnits[] = {{"MiB", 1024 * 1024}, {"KiB", 1024}, {"M", 1000 * 1000}, {"k", 1000}, {"", 1}};
    // The empty suffix matches any text that is not empty and therefore has to stay last in
    // kUnits; placed earlier, it would take "4M" as a plain count and refuse it.
    for (const auto& unit : kUnits) {
        const size_t length = std::strlen(unit.suffix);
        // The text must be longer than the suffix. A bare "M" is passed over here, reaches the
        // empty suffix as a count, and fails there for want of digits.
        if (text.size() <= length || text.compare(text.size() - length, length, unit.suffix) != 0) continue;
        // With a unit the count may have a fraction ("1.5M"), whose bytes are rounded down.
        const std::string count_text = text.substr(0, text.size() - length);
        // Plain bytes are never split at a dot: "1.5" stays whole and parse_digits refuses it.
        // With npos, the substr below takes the entire count.
        const size_t point = unit.unit == 1 ? std::string::npos : count_text.find('.');
        const std::string whole = count_text.substr(0, point);
        const std::string fraction = point == std::string::npos ? "" : count_text.substr(point + 1);
        uint64_t count = 0;
        uint64_t part = 0;
        // At most a petabyte: far beyond any movie, and safe to multiply.
        if (!parse_digits(whole, 1000000000000000ull / unit.unit, &count) ||
            (point != std::string::npos && (fraction.size() > 6 || !parse_digits(fraction, 999999, &part)))) {
            return false;
        }
        uint64_t scale = 1;
        for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        // Multiplying before dividing keeps the fraction from vanishing in integer arithmetic.
        // part * unit.unit is at most about 10^12, so it cannot overflow.
        const uint64_t size = count * unit.unit + part * unit.unit / scale;
        // A size can still round down to nothing, as "0.0001k" does (1 * 1000 / 10000). Refusing
        // zero also leaves file_size == 0 free to mean that no size was given, which
        // rate_option_conflict relies on.
        if (size == 0) return false;
        *bytes = size;
        return true;
    }
    return false;
}

// Checks the form and leaves the value to parse_number. The whole text must be an optional sign
// and at least one digit, so "1x", " 5" and "-" are refused, while a number too large for int32_t
// is accepted and saturates.
bool parse_option_value(const char* text, int32_t* value) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != '\0') return false;
    *value = parse_number(text);
    return true;
}

namespace {

using Group = cli::Group;
using Opt = cli::Option<RunSettings>;

// A numeric option's value into a field; `minimum` refuses what lies below it.
template <int32_t RunSettings::*Field, int32_t Minimum = INT32_MIN>
bool apply_number(RunSettings& s, const std::string& value) {
    // The field is a template argument, so each use is a function of its own that the option table
    // can hold as a plain function pointer. The default minimum, INT32_MIN, refuses nothing.
    int32_t number = 0;
    if (!parse_option_value(value.c_str(), &number) || number < Minimum) return false;
    s.*Field = number;
    return true;
}

// A per-frame budget: counted, since a size-targeted run refuses them.
template <int32_t RunSettings::*Field>
bool apply_budget(RunSettings& s, const std::string& value) {
    // Counts the option itself, not its effect: a budget given with its default value, or with 0,
    // still has to clash with -filesize or -kbps, and the field alone could not show that it was
    // given.
    ++s.budget_options;
    return apply_number<Field>(s, value);
}

// The value is ignored: being named is all a flag needs, and naming it twice changes nothing.
template <bool RunSettings::*Field>
bool apply_flag(RunSettings& s, const std::string&) {
    s.*Field = true;
    return true;
}

template <int32_t RunSettings::*Field>
std::string show_number(const RunSettings& s) {
    return std::to_string(s.*Field);
}

// The path is stored before it is judged, so after a false return output_path is empty.
// apply_cache and apply_sound work the same way.
bool apply_output(RunSettings& s, const std::string& value) {
    s.output_path = value;
    return !value.empty();
}

bool apply_cache(RunSettings& s, const std::string& value) {
    s.cache_path = value;
    return !value.empty();
}

bool apply_sound(RunSettings& s, const std::string& value) {
    s.sound_path = value;
    return !value.empty();
}

bool apply_input(RunSettings& s, const std::string& value) {
    // "automatic" is turned away before the name lookup, so that choice can only come from leaving
    // -input out.
    return value != "automatic" && input_kind_from_name(value, &s.input_kind);
}

bool apply_target(RunSettings& s, const std::string& value) {
    const TargetRules* rules = find_target(value);
    // An unknown name leaves the target as it was. Aliases end up alike, because what is stored is
    // the target of the rules found and not the text.
    if (rules != nullptr) s.target = rules->target;
    return rules != nullptr;
}

// The options that code the whole movie to a size (rate_passes.h). The classic
// usage text keeps its lines; --help, the man page and the tables list them.
std::vector<Opt> rate_options() {
    return {
        {{"-filesize"}, "SIZE", Group::quality, "Codes the whole movie (sound included) into 97-100% of SIZE bytes",
         "bytes, or with k, M (1000s), KiB, MiB (1024s)",
         [](RunSettings& s, const std::string& v) { return parse_file_size(v, &s.file_size); }, nullptr, nullptr,
         false, "4M", "4G"},
        {{"-kbps"}, "N", Group::quality, "Codes the whole movie (sound included) at N kilobits a second",
         "1 or more", [](RunSettings& s, const std::string& v) {
             int32_t n = 0;
             // At least 1, because kbps == 0 stands for "not given" in rate_option_conflict.
             if (!parse_option_value(v.c_str(), &n) || n < 1) return false;
             s.kbps = static_cast<uint32_t>(n);
             return true;
         },
         nullptr, nullptr, false, "800", "0"},
    };
}

// Why the size options cannot be taken as given, or null.
const char* rate_option_conflict(const RunSettings& s) {
    // Both fields are non-zero only when their options were given, since each option refuses a
    // value of zero.
    if (s.file_size != 0 && s.kbps != 0) return "-filesize and -kbps both set the size: give one";
    if (sized_run(s) && s.budget_options != 0) {
        return "-filesize and -kbps choose every frame's budget: -ibits, -pbits, -io10k, -po10k cannot be given too";
    }
    return nullptr;
}

// Builds the table in three steps: the classic options, the two that depend on `syntax`, and the
// rest, with the size options then placed after -quality. Where a numeric option ends in two
// sample values, its apply function takes the first and refuses the second: -threads takes "2",
// and its minimum of 0 refuses "-2".
std::vector<Opt> encoder_options(const OptionSyntax& syntax) {
    std::vector<Opt> options = {
        {{"-ibits", "-isize"}, "N", Group::quality, "Bit budget of key frames (0: from -io10k)", "a whole number",
         apply_budget<&RunSettings::key_frame_bits>, show_number<&RunSettings::key_frame_bits>,
         "  -isize bits    Sets bit maximum for key (I) frames (Default 1:20 ratio)\n", true, "20000", "1x"},
        {{"-pbits", "-psize"}, "N", Group::quality, "Bit budget of motion frames (0: from -po10k)", "a whole number",
         apply_budget<&RunSettings::motion_frame_bits>, show_number<&RunSettings::motion_frame_bits>,
         "  -psize bits    Sets bit maximum for motion (P) frames (Default 1:50 ratio\n", true, "8000", "x"},
        {{"-io10k"}, "N", Group::quality, "Key-frame budget in ten-thousandths of the raw 24-bit frame",
         "a whole number", apply_budget<&RunSettings::key_frame_ratio>, show_number<&RunSettings::key_frame_ratio>,
         "  -io10k N       Sets bit maximum proportional to size for I frames\n", true, "300", " 5"},
        {{"-po10k"}, "N", Group::quality, "Motion-frame budget in ten-thousandths of the raw 24-bit frame",
         "a whole number", apply_budget<&RunSettings::motion_frame_ratio>,
         show_number<&RunSettings::motion_frame_ratio>,
         "  -po10k N       Sets bit maximum proportional to size for P frames\n", true, "100", "-"},
        {{"-keyrate"}, "N", Group::quality, "A key frame every N frames (0: only the first)", "a whole number",
         apply_number<&RunSettings::key_frame_interval>, show_number<&RunSettings::key_frame_interval>,
         "  -keyrate rate  Sets rate of keyframes (1/30th sec)\n", true, "30", "1.5"},
        {{"-nevercache"}, nullptr, Group::output, "Writes no codebook cache", "", apply_flag<&RunSettings::never_cache>,
         nullptr, "  -nevercache    Don't save generated codebooks\n"},
        {{"-forceregen"}, nullptr, Group::output, "Ignores the codebook cache and writes it anew", "",
         apply_flag<&RunSettings::force_regen>, nullptr, "  -forceregen    Force codebook regeneration\n"},
        {{"-nomux"}, nullptr, Group::sound, "Leaves the sound in a WAV file beside the movie", "",
         apply_flag<&RunSettings::no_mux>, nullptr, "  -nomux         Don't automatically multiplex audio/video after\n"},
    };
    if (syntax.accepts_threshold) {
        options.push_back({{"-threshold"}, "N", Group::quality, "Accepted for old scripts; changes nothing",
                           "a whole number", apply_number<&RunSettings::threshold>, nullptr,
                           "  -threshold N   Sets motion/skip search threshold (default 64 max 765)\n", true, "200",
                           "x"});
    }
    if (syntax.accepts_threads) {
        options.push_back({{"-threads"}, "N", Group::other, "Encoding threads (the output is the same for every count)",
                           "0 (every core) or more", apply_number<&RunSettings::threads, 0>,
                           [](const RunSettings&) { return std::string("0, every core"); }, kThreadsUsageLine, true, "2",
                           "-2"});
    }
    const std::vector<Opt> rest = {
        {{"-quality"}, "N", Group::quality, "Spends more time for better pictures", "0, 1, 2 (above 2 is 2)",
         apply_number<&RunSettings::quality>, show_number<&RunSettings::quality>, kQualityUsageLine, true, "1", "high"},
        {{"-psnr"}, nullptr, Group::quality, "Reports the PSNR of the coded frames against the clip at the end", "",
         apply_flag<&RunSettings::psnr>},
        {{"-o"}, "PATH", Group::output, "Writes the movie to PATH, the cache and WAV beside it (one clip only)", "",
         apply_output, [](const RunSettings&) { return std::string("the clip's name with .RoQ"); },
         "  -o PATH        Writes the movie to PATH, the cache and WAV beside it (needed for input -)\n", true,
         "out.RoQ", ""},
        {{"-cache"}, "PATH", Group::output, "Keeps the codebook cache at PATH (the only cache when -o is - or a device)",
         "", apply_cache, [](const RunSettings&) { return std::string("beside the movie, named after it"); }, nullptr,
         true, "clip.cbc", ""},
        {{"-input"}, "KIND", Group::input, "Reads the clip as that kind", "avi, y4m, lavf", apply_input,
         [](const RunSettings&) { return std::string("chosen from the first bytes"); },
         "  -input KIND    Reads the input as avi, y4m or lavf (default: chosen from its first bytes)\n", true, "y4m",
         "mp4"},
        {{"-inrate"}, "R", Group::input, "Takes the clip as R frames a second", "a number or N/D, above 0",
         [](RunSettings& s, const std::string& v) { return parse_rate(v, &s.in_rate_num, &s.in_rate_den); },
         [](const RunSettings&) { return std::string("the clip's, else 30"); },
         "  -inrate R      Takes the clip as R frames/s, R a number or N/D (default: the clip's, else 30)\n", true,
         "24000/1001", "0"},
        {{"-keepframes"}, nullptr, Group::input, "Codes every picture once instead of pacing the clip to 30 frames/s",
         "", apply_flag<&RunSettings::keep_frames>},
        {{"-sound"}, "FILE", Group::sound, "Weaves the sound of FILE into the movie instead of the clip's", "",
         apply_sound, nullptr, nullptr, true, "music.wav", ""},
        {{"-size"}, "WxH", Group::picture, "Scales every picture to W x H", "multiples of 16 up to 65535",
         [](RunSettings& s, const std::string& v) { return parse_size(v, &s.size_width, &s.size_height); },
         [](const RunSettings&) { return std::string("the clip's size"); },
         "  -size WxH      Scales every picture to W x H (multiples of 16)\n", true, "256x128", "100x100"},
        {{"-display"}, "W:H", Group::picture, "The shape of the screen area players stretch the movie over",
         "two whole numbers, 1 to 65535",
         [](RunSettings& s, const std::string& v) { return parse_display(v, &s.display_width, &s.display_height); },
         [](const RunSettings&) { return std::string("the frame's own shape"); },
         "  -display W:H   The shape of the screen players show the movie on, e.g. 4:3 (default: the frame's)\n", true,
         "4:3", "4x3"},
        {{"-fit"}, "MODE", Group::picture, "How pictures of another shape fill the display", "stretch, pad, crop",
         [](RunSettings& s, const std::string& v) { return parse_fit(v, &s.fit); },
         [](const RunSettings&) { return std::string("stretch"); },
         "  -fit MODE      stretch (default), pad (black bars) or crop: how pictures fill that shape\n", true, "pad",
         "zoom"},
        {{"-loop"}, nullptr, Group::output, "Makes a movie whose end leads back to its start without a jump", "",
         apply_flag<&RunSettings::loop>},
        {{"-target"}, "T", Group::target, "The players the movie is made for: their picture sizes, chunk limits, sound",
         "q3 (or id3), doom3, etlegacy, daemon, ffmpeg, any", apply_target,
         [](const RunSettings&) { return std::string("any"); },
         "  -target T      q3 (id3), doom3, etlegacy, daemon, ffmpeg or any (default): what those players take\n", true,
         "doom3", "quake"},
        {{"-wait"}, nullptr, Group::other, "Waits for Enter before ending", "", apply_flag<&RunSettings::wait>},
    };
    // The search for -quality has to follow this insertion: growing the vector may move its
    // elements, which would leave an iterator taken earlier dangling.
    options.insert(options.end(), rest.begin(), rest.end());
    const std::vector<Opt> rate = rate_options();
    // After -quality, with the other options that say how good and how large.
    const auto quality = std::find_if(options.begin(), options.end(), [](const Opt& o) { return o.names[0] == "-quality"; });
    // Needs an option whose first name is "-quality". Without one, find_if returns end(), and
    // quality + 1 would lie past the end of the vector; keep that name first if the option gains
    // others.
    options.insert(quality + 1, rate.begin(), rate.end());
    return options;
}

cli::Program<RunSettings> make_program(const OptionSyntax& syntax) {
    cli::Program<RunSettings> p;
    // accepts_threshold alone tells the two programs apart, here and in the summary;
    // accepts_threads only adds an option.
    p.name = syntax.accepts_threshold ? "cinequant-preview" : "cinequant";
    p.summary = syntax.accepts_threshold ? "codes video clips into RoQ movies and shows every frame as it is coded"
                                         : "codes video clips into RoQ movies with sound";
    p.synopsis = {"[options] CLIP...", "[options] -o OUTPUT.RoQ CLIP"};
    p.usage_head =
        "Usage: cinequant [options] input.avi\n"
        "   Encodes uncompressed 24-bit AVI clips into RoQ movies with sound\n"
        "   Codebooks are cached so that later runs of the same clip train nothing\n"
        "\n"
        "   Generates input.RoQ (video), input.cbc (codebook cache), and input.wav\n"
        "Options\n";
    p.usage_tail =
        "\n"
        "  io10k and po10k values determine size by (original x N) / 10000\n"
        "  For example, a value of 200 will limit each video frame to 1/50th of its\n"
        "  original size as uncompressed RGB data\n";
    p.options = encoder_options(syntax);
    const std::string name = p.name;
    p.examples = {
        name + " clip.mp4                      # clip.RoQ with the clip's sound, clip.cbc beside it",
        name + " -quality 2 -target q3 -size 512x256 intro.avi -o base/video/intro.RoQ",
        name + " -target doom3 -size 512x512 -display 16:9 -filesize 4M trailer.mp4  # 4 MB, trailer.ogg beside",
        name + " -nomux *.avi                  # a batch: one movie per clip, the sound left in WAV files",
    };
    p.man_notes = {
        "Codes each clip (AVI, Y4M, or anything libavformat reads) into a RoQ movie at 30 frames a second, with the "
        "clip's sound (or that of -sound FILE) woven in. The codebooks of every frame are kept in a cache beside "
        "the movie, so that a later run of the same clip and options trains nothing and gives the same bytes. "
        "A run to a size (-filesize, -kbps) also keeps what its first pass measured beside the cache (clip.cbr "
        "beside clip.cbc), so that a later such run skips that pass.",
        "Options may stand before or after the clip names; -- ends the options. With several clips each is coded "
        "as if run alone, a line per clip sums the batch up at the end, and the status is 1 when any failed.",
        "The output is the same, byte for byte, whatever the build, processor or thread count.",
    };
    return p;
}

}  // namespace

// All four programs are built on the first call and live until the process ends, so the returned
// reference stays valid and repeated calls cost only a lookup. The language makes this first
// initialisation happen once even when threads race to it.
const cli::Program<RunSettings>& encoder_program(const OptionSyntax& syntax) {
    static const cli::Program<RunSettings> programs[2][2] = {
        {make_program({false, false}), make_program({false, true})},
        {make_program({true, false}), make_program({true, true})}};
    // The bools index as 0 and 1, threshold first, so the table's rows and columns must keep the
    // order of the braces above: programs[1][0] is built from {true, false}.
    return programs[syntax.accepts_threshold][syntax.accepts_threads];
}

cli::Parsed parse_encoder_command_line(const std::vector<std::string>& args, const OptionSyntax& syntax,
                                       RunSettings* settings) {
    // The options go straight into *settings, so when a check below turns the run down, *settings
    // already holds what was parsed, but no input names.
    cli::Parsed parsed = cli::parse(encoder_program(syntax), args, settings);
    // Anything but a run goes back untouched, before the check for clip names, so a request that
    // needs no clip is not turned into a usage error.
    if (parsed.request != cli::Request::run) return parsed;
    if (parsed.operands.empty()) {
        parsed.request = cli::Request::usage_error;
        parsed.error = "no clip named";
        return parsed;
    }
    // Checked only once every option is in, because the options may come in any order and the
    // clash shows only in the finished settings.
    if (const char* conflict = rate_option_conflict(*settings); conflict != nullptr) {
        parsed.request = cli::Request::usage_error;
        parsed.error = conflict;
        return parsed;
    }
    settings->input_names = parsed.operands;
    settings->input_name = parsed.operands[0];
    return parsed;
}

// Short form for callers that need only the settings. The result is empty for every request other
// than a run, not just for errors, and the error text is dropped.
std::optional<RunSettings> parse_command_line(const std::vector<std::string>& args, const OptionSyntax& syntax) {
    RunSettings settings;
    if (parse_encoder_command_line(args, syntax, &settings).request != cli::Request::run) return std::nullopt;
    return settings;
}

std::string usage_text(const OptionSyntax& syntax) { return cli::usage_text(cli::describe(encoder_program(syntax))); }

// Cuts the last extension and keeps the directory: "in/clip.v2.avi" gives "in/clip.v2".
std::string derive_base_name(const std::string& input_name) {
    const size_t slash = input_name.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input_name.rfind('.');
    // The dot must lie inside the file name and not begin it. "dir.v2/clip" has its last dot
    // before the name, and "in/.clip" right at its start; both come back whole.
    if (dot == std::string::npos || dot <= name_start) return input_name;
    return input_name.substr(0, dot);
}

InputOptions clip_input_options(const RunSettings& settings) {
    InputOptions options;
    options.kind = settings.input_kind;
    options.scale_width = settings.size_width;
    options.scale_height = settings.size_height;
    options.fit = settings.fit;
    options.display = {settings.display_width, settings.display_height};
    // The target is captured by value, so the function stays usable after `settings` is gone. Its
    // rules are looked up at each call.
    options.choose_size = [target = settings.target](uint32_t sw, uint32_t sh, uint32_t* w, uint32_t* h) {
        suggest_picture_size(target_rules(target), sw, sh, w, h);
    };
    return options;
}

uint32_t quality_level(const RunSettings& settings) {
    // A negative -quality counts as 0; without this test the cast would turn -1 into a huge level.
    return quality_settings(settings.quality > 0 ? static_cast<uint32_t>(settings.quality) : 0).level;
}

// Derives every name from one base. "in/clip.avi" without -o gives in/clip.RoQ, in/clip.cbc,
// in/clip.cbr and in/clip.wav; with -o out/a.RoQ at level 2 the caches become out/a.q2.cbc and
// out/a.q2.cbr.
OutputNames output_names(const RunSettings& settings) {
    OutputNames names;
    const std::string base =
        derive_base_name(settings.output_path.empty() ? settings.input_name : settings.output_path);
    // An explicit path is used as written, with no extension added or changed.
    names.roq = settings.output_path.empty() ? base + ".RoQ" : settings.output_path;
    const uint32_t level = quality_level(settings);
    // The level is part of the default name, so that runs at different levels do not share a
    // cache. A path given with -cache gets no such mark.
    names.cache = !settings.cache_path.empty() ? settings.cache_path
                                               : base + (level == 0 ? "" : ".q" + std::to_string(level)) + ".cbc";
    // Has to follow the line above, since it is built from the final cache name; -cache thus moves
    // both files.
    names.rates = rate_file_name(names.cache);
    names.wav = base + ".wav";
    names.video_only = base + "_video.RoQ";
    names.ogg = base + ".ogg";
    return names;
}

// Swaps a final ".cbc" for ".cbr" and otherwise appends it, so "store" gives "store.cbr". The
// result differs from the cache path either way, except that an empty path stays empty.
std::string rate_file_name(const std::string& cache_path) {
    if (cache_path.empty()) return cache_path;
    const std::string ending = ".cbc";
    // The length test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the ending.
    if (cache_path.size() >= ending.size() &&
        cache_path.compare(cache_path.size() - ending.size(), ending.size(), ending) == 0) {
        return cache_path.substr(0, cache_path.size() - ending.size()) + ".cbr";
    }
    return cache_path + ".cbr";
}

// Gives the bit budget of one frame: the explicit count if there is one, else ratio
// ten-thousandths of the raw frame. Ratio 300 at 512x256 gives 300 * 512 * 256 * 24 / 10000 =
// 94371 bits, rounded down.
uint32_t derived_frame_bits(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height) {
    // Zero means "not given". A negative count is passed on wrapped, so -1 becomes 4294967295.
    if (explicit_bits != 0) return static_cast<uint32_t>(explicit_bits);
    // The magnitude |ratio| x width x height x 24 can exceed even 64 bits (a ratio
    // near 2^31 with frames near 65535 x 65535): it is formed unsigned and saturates.
    const bool negative = ratio < 0;
    // Widened before it is negated, since the negative of INT32_MIN does not fit 32 bits.
    const uint64_t magnitude = negative ? uint64_t(-int64_t(ratio)) : uint64_t(ratio);
    uint64_t product = 0;
    // Each call returns true when its product does not fit, and || stops at the first that does.
    // `product` is then unusable, which is why the next line looks at `overflow` before dividing.
    const bool overflow = __builtin_mul_overflow(magnitude, uint64_t(width), &product) ||
                          __builtin_mul_overflow(product, uint64_t(height), &product) ||
                          __builtin_mul_overflow(product, uint64_t(24), &product);
    const uint64_t bits = overflow ? UINT64_MAX : product / 10000;
    // A negative ratio gives a negative count, which wraps as an unsigned one.
    if (negative) return static_cast<uint32_t>(0u - static_cast<uint32_t>(bits));
    if (bits > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(bits);
}

// Rounds up to whole bytes: 94371 bits become 11797 bytes, one more than the 11796 that would hold
// only 94368.
uint32_t frame_byte_budget(int32_t explicit_bits, int32_t ratio, uint32_t width, uint32_t height) {
    // Held in 64 bits so that adding 7 cannot wrap: a saturated 4294967295 gives 536870912 bytes,
    // where 32-bit arithmetic would give 0.
    const uint64_t bits = derived_frame_bits(explicit_bits, ratio, width, height);
    return static_cast<uint32_t>((bits + 7) / 8);
}

uint32_t frame_budget_cap(Target target) {
    const uint64_t limit = target_rules(target).payload_limit;
    // A payload limit of 0 means the target sets none, so the cap becomes the greatest value and
    // lowers no budget.
    if (limit == 0) return UINT32_MAX;
    // A frame's budget counts both of its chunks with their headers, so this cap
    // keeps every quad-VQ payload within the players' limit.
    return uint32_t(limit + kChunkHeaderSize);
}

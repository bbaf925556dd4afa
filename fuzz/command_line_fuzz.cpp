// Fuzz target of the command-line parsers: the input is split at NUL bytes into
// arguments, which go to parse_command_line (console and preview syntax), the
// soundweave argument parser, derive_base_name and parse_number. Each result is
// compared with a plain model of the rules written here.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "encoder/options.h"
#include "fuzz/fuzz_support.h"
#include "soundweave/arguments.h"

namespace {

// Splitting stops once this many arguments exist and the rest of the input is dropped, which
// bounds the work of the parsing passes.
constexpr size_t kMaxArgs = 64;

// strtoll reads the longest numeric prefix and gives 0 when there is none, so "12x" is 12 and
// "abc" is 0. It saturates at the long long limits, so the clamps also cover longer digit strings:
// "3000000000" becomes 2147483647.
int32_t model_number(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// Drops the last extension but keeps the folder: "dir/clip.tar.gz" gives "dir/clip.tar". The
// folder is split off first so that a dot in it is not taken for an extension: "a.b/clip" comes
// back unchanged.
std::string model_base_name(const std::string& name) {
    std::string file = name;
    std::string folder;
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
        folder = name.substr(0, slash + 1);
        file = name.substr(slash + 1);
    }
    const size_t dot = file.rfind('.');
    // A dot in first place belongs to the name, so "dir/.avi" is returned whole.
    if (dot == std::string::npos || dot == 0) return name;
    return folder + file.substr(0, dot);
}

// A value the command line accepts: an optional sign, then digits only.
bool model_is_number(const std::string& text) {
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Refuses the empty string as well as a sign with no digits after it.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Walks the arguments once from left to right. An empty result stands for a help or version
// request and for a refused command line alike. A repeated option overwrites its earlier value,
// while input names accumulate.
std::optional<RunSettings> model_parse(const std::vector<std::string>& args, const OptionSyntax& syntax) {
    RunSettings s;
    // These words count as requests only when they stand alone. Beside other arguments they can
    // still be an option's value, or an input name after "--"; otherwise they are refused as
    // unknown options.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version" || args[0] == "--man" ||
                             args[0] == "--markdown")) {
        return std::nullopt;
    }
    bool options_end = false;
    uint32_t budgets_given = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" each argument is an input name, even an empty one, a second "--" or something
        // like "-loop".
        if (options_end) {
            s.input_names.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        // Options with an integer value only choose a destination here, so the checks on the value
        // are written once below. An option the syntax does not accept leaves this null and ends
        // up refused as unknown.
        int32_t* value = nullptr;
        const bool budget = a == "-ibits" || a == "-isize" || a == "-pbits" || a == "-psize" || a == "-io10k" ||
                            a == "-po10k";
        // Counts appearances, not values, so a budget option given with 0 or with its default
        // still conflicts with a size for the whole movie.
        budgets_given += budget ? 1 : 0;
        if (a == "-ibits" || a == "-isize") value = &s.key_frame_bits;
        else if (a == "-pbits" || a == "-psize") value = &s.motion_frame_bits;
        else if (a == "-io10k") value = &s.key_frame_ratio;
        else if (a == "-po10k") value = &s.motion_frame_ratio;
        else if (a == "-keyrate") value = &s.key_frame_interval;
        else if (a == "-threshold" && syntax.accepts_threshold) value = &s.threshold;
        else if (a == "-threads" && syntax.accepts_threads) value = &s.threads;
        else if (a == "-quality") value = &s.quality;
        if (value != nullptr) {
            // The next argument is taken as the value whatever it starts with, so "-quality -5"
            // stores -5 rather than reading "-5" as an option.
            if (i + 1 == args.size() || !model_is_number(args[i + 1])) return std::nullopt;
            *value = model_number(args[++i]);
            // Comparing the pointer tells which field was just written. Zero threads passes; the
            // other integer options accept negative values here.
            if (value == &s.threads && s.threads < 0) return std::nullopt;
            continue;
        }
        // Options with a word for a value. Rates and sizes have parsers of their own,
        // tested on their own; here only whether a value is taken matters.
        if (a == "-o" || a == "-sound" || a == "-input" || a == "-target" || a == "-inrate" || a == "-size" ||
            a == "-cache" || a == "-display" || a == "-fit" || a == "-filesize" || a == "-kbps") {
            // The value may look like an option: "-o -loop" sets the output path to "-loop" and
            // leaves the loop flag alone.
            if (i + 1 == args.size()) return std::nullopt;
            const std::string& v = args[++i];
            bool ok = true;
            // The comma puts both the store and the check under the if. A refused value may
            // already be stored, but s is discarded when ok is false.
            if (a == "-o") s.output_path = v, ok = !v.empty();
            if (a == "-cache") s.cache_path = v, ok = !v.empty();
            if (a == "-display") ok = parse_display(v, &s.display_width, &s.display_height);
            if (a == "-fit") {
                ok = v == "stretch" || v == "pad" || v == "crop";
                // An unknown word falls to stretch here, which has no effect because ok is already
                // false.
                s.fit = v == "pad" ? FitMode::pad : v == "crop" ? FitMode::crop : FitMode::stretch;
            }
            if (a == "-filesize") ok = parse_file_size(v, &s.file_size);
            if (a == "-kbps") {
                // Zero is refused because a kbps of 0 means "not given" in the checks after the
                // loop. Oversized values clamp to 2147483647, which fits the unsigned field.
                ok = model_is_number(v) && model_number(v) >= 1;
                if (ok) s.kbps = uint32_t(model_number(v));
            }
            if (a == "-sound") s.sound_path = v, ok = !v.empty();
            if (a == "-input") {
                ok = v == "avi" || v == "y4m" || v == "lavf";
                s.input_kind = v == "avi" ? InputKind::avi : v == "y4m" ? InputKind::y4m : InputKind::lavf;
            }
            if (a == "-target") {
                const std::pair<const char*, Target> names[] = {
                    {"any", Target::any},       {"q3", Target::q3},         {"id3", Target::q3},
                    {"ffmpeg", Target::ffmpeg}, {"doom3", Target::doom3},   {"etlegacy", Target::etlegacy},
                    {"daemon", Target::daemon}};
                // Cleared first, so only a match in the table accepts the word. Two of its words,
                // "q3" and "id3", choose the same target.
                ok = false;
                for (const auto& [name, target] : names) {
                    if (v == name) ok = true, s.target = target;
                }
            }
            if (a == "-inrate") ok = parse_rate(v, &s.in_rate_num, &s.in_rate_den);
            if (a == "-size") ok = parse_size(v, &s.size_width, &s.size_height);
            if (!ok) return std::nullopt;
            continue;
        }
        // What is left is a plain flag, an unknown option or an input name. A lone "-" and an
        // empty argument count as input names.
        if (a == "-nevercache") s.never_cache = true;
        else if (a == "-forceregen") s.force_regen = true;
        else if (a == "-nomux") s.no_mux = true;
        else if (a == "-psnr") s.psnr = true;
        else if (a == "-keepframes") s.keep_frames = true;
        else if (a == "-wait") s.wait = true;
        else if (a == "-loop") s.loop = true;
        else if (a != "-" && !a.empty() && a[0] == '-') return std::nullopt;
        else s.input_names.push_back(a);
    }
    // Tested after the loop because input names may come before, between or after the options.
    if (s.input_names.empty()) return std::nullopt;
    // A size for the whole movie is given once, and chooses every frame's budget.
    if (s.file_size != 0 && s.kbps != 0) return std::nullopt;
    if ((s.file_size != 0 || s.kbps != 0) && budgets_given != 0) return std::nullopt;
    s.input_name = s.input_names[0];
    return s;
}

// Covers each field model_parse can set. A field added to RunSettings has to be added here too, or
// a difference in it goes unnoticed.
bool same(const RunSettings& a, const RunSettings& b) {
    return a.key_frame_bits == b.key_frame_bits && a.motion_frame_bits == b.motion_frame_bits &&
           a.key_frame_ratio == b.key_frame_ratio && a.motion_frame_ratio == b.motion_frame_ratio &&
           a.key_frame_interval == b.key_frame_interval && a.threshold == b.threshold && a.threads == b.threads &&
           a.quality == b.quality &&
           a.never_cache == b.never_cache && a.force_regen == b.force_regen && a.no_mux == b.no_mux &&
           a.psnr == b.psnr && a.keep_frames == b.keep_frames && a.in_rate_num == b.in_rate_num &&
           a.in_rate_den == b.in_rate_den && a.size_width == b.size_width && a.size_height == b.size_height &&
           a.target == b.target && a.input_kind == b.input_kind && a.output_path == b.output_path &&
           a.sound_path == b.sound_path && a.input_name == b.input_name && a.input_names == b.input_names &&
           a.wait == b.wait && a.cache_path == b.cache_path && a.display_width == b.display_width &&
           a.display_height == b.display_height && a.fit == b.fit && a.loop == b.loop && a.file_size == b.file_size &&
           a.kbps == b.kbps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    size_t start = 0;
    // Runs one step past the last byte so that a final piece without a closing NUL is still added.
    // Testing i == size first keeps data[size] from being read.
    for (size_t i = 0; i <= size && args.size() < kMaxArgs; ++i) {
        if (i == size || data[i] == 0) {
            // Empty arguments are kept when a NUL closes them, but the end of the input adds none:
            // "a\0\0b" gives "a", "" and "b", while "a\0" gives just "a".
            if (i > start || i < size) args.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
            start = i + 1;
        }
    }

    for (const std::string& a : args) {
        CQ_FUZZ_CHECK(parse_number(a.c_str()) == model_number(a));
        CQ_FUZZ_CHECK(derive_base_name(a) == model_base_name(a));
    }

    // The two low bits of variant switch the two optional options, covering the four combinations;
    // variant 2 accepts -threads but not -threshold.
    for (int variant = 0; variant < 4; ++variant) {
        OptionSyntax syntax;
        syntax.accepts_threshold = (variant & 1) != 0;
        syntax.accepts_threads = (variant & 2) != 0;
        const std::optional<RunSettings> got = parse_command_line(args, syntax);
        const std::optional<RunSettings> want = model_parse(args, syntax);
        CQ_FUZZ_CHECK(got.has_value() == want.has_value());
        // The check before this one guarantees that want holds a value whenever got does.
        if (got) CQ_FUZZ_CHECK(same(*got, *want));
    }

    // The pointers borrow from the strings in args, so args must stay unchanged while argv is in
    // use.
    std::vector<const char*> argv;
    argv.push_back("soundweave");
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Taken before the closing null pointer is added, so argc counts the program name and the
    // arguments only.
    const int argc = int(argv.size());
    argv.push_back(nullptr);
    const std::optional<SoundweaveArguments> sw = parse_soundweave_arguments(argc, argv.data());
    // The count is tested first because argv[1] is null when there are no arguments. With "-adpcm"
    // and just two more words argc is 4, so the word is then expected as the sound path.
    const bool adpcm = argc == 5 && std::strcmp(argv[1], "-adpcm") == 0;
    CQ_FUZZ_CHECK(sw.has_value() == (argc == 4 || adpcm));
    if (sw) {
        // Skips the "-adpcm" word when present, so the three paths sit at 1 to 3 or at 2 to 4,
        // both below argc.
        const int first = adpcm ? 2 : 1;
        CQ_FUZZ_CHECK(sw->sound_path == argv[size_t(first)]);
        CQ_FUZZ_CHECK(sw->video_path == argv[size_t(first) + 1]);
        CQ_FUZZ_CHECK(sw->output_path == argv[size_t(first) + 2]);
        CQ_FUZZ_CHECK(sw->mode == (adpcm ? (MUX_KEEP_CHANNELS | MUX_ADPCM) : 0u));
    }
    return 0;
}

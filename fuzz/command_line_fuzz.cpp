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
#include <string>
#include <vector>

#include "encoder/options.h"
#include "fuzz/fuzz_support.h"
#include "soundweave/arguments.h"

namespace {

constexpr size_t kMaxArgs = 64;

int32_t model_number(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

std::string model_base_name(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::optional<RunSettings> model_parse(const std::vector<std::string>& args, const OptionSyntax& syntax) {
    RunSettings s;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        int32_t* value = nullptr;
        if (a == "-ibits") value = &s.key_frame_bits;
        else if (a == "-pbits") value = &s.motion_frame_bits;
        else if (a == "-io10k") value = &s.key_frame_ratio;
        else if (a == "-po10k") value = &s.motion_frame_ratio;
        else if (a == "-keyrate") value = &s.key_frame_interval;
        else if (a == "-threshold" && syntax.accepts_threshold) value = &s.threshold;
        else if (a == "-threads" && syntax.accepts_threads) value = &s.threads;
        else if (a == "-quality") value = &s.quality;
        if (value != nullptr) {
            if (i + 1 == args.size()) return std::nullopt;
            *value = model_number(args[++i]);
            continue;
        }
        if (a == "-nevercache") s.never_cache = true;
        else if (a == "-forceregen") s.force_regen = true;
        else if (a == "-nomux") s.no_mux = true;
        else if (!a.empty() && a[0] == '-') return std::nullopt;
        else {
            s.input_name = a;
            return s;
        }
    }
    return std::nullopt;
}

bool same(const RunSettings& a, const RunSettings& b) {
    return a.key_frame_bits == b.key_frame_bits && a.motion_frame_bits == b.motion_frame_bits &&
           a.key_frame_ratio == b.key_frame_ratio && a.motion_frame_ratio == b.motion_frame_ratio &&
           a.key_frame_interval == b.key_frame_interval && a.threshold == b.threshold && a.threads == b.threads &&
           a.quality == b.quality &&
           a.never_cache == b.never_cache && a.force_regen == b.force_regen && a.no_mux == b.no_mux &&
           a.input_name == b.input_name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() < kMaxArgs; ++i) {
        if (i == size || data[i] == 0) {
            if (i > start || i < size) args.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
            start = i + 1;
        }
    }

    for (const std::string& a : args) {
        CQ_FUZZ_CHECK(parse_number(a.c_str()) == model_number(a));
        CQ_FUZZ_CHECK(derive_base_name(a) == model_base_name(a));
    }

    for (int variant = 0; variant < 4; ++variant) {
        OptionSyntax syntax;
        syntax.accepts_threshold = (variant & 1) != 0;
        syntax.accepts_threads = (variant & 2) != 0;
        const std::optional<RunSettings> got = parse_command_line(args, syntax);
        const std::optional<RunSettings> want = model_parse(args, syntax);
        CQ_FUZZ_CHECK(got.has_value() == want.has_value());
        if (got) CQ_FUZZ_CHECK(same(*got, *want));
    }

    std::vector<const char*> argv;
    argv.push_back("soundweave");
    for (const std::string& a : args) argv.push_back(a.c_str());
    const int argc = int(argv.size());
    argv.push_back(nullptr);
    const std::optional<SoundweaveArguments> sw = parse_soundweave_arguments(argc, argv.data());
    const bool adpcm = argc == 5 && std::strcmp(argv[1], "-adpcm") == 0;
    CQ_FUZZ_CHECK(sw.has_value() == (argc == 4 || adpcm));
    if (sw) {
        const int first = adpcm ? 2 : 1;
        CQ_FUZZ_CHECK(sw->sound_path == argv[size_t(first)]);
        CQ_FUZZ_CHECK(sw->video_path == argv[size_t(first) + 1]);
        CQ_FUZZ_CHECK(sw->output_path == argv[size_t(first) + 2]);
        CQ_FUZZ_CHECK(sw->mode == (adpcm ? (MUX_KEEP_CHANNELS | MUX_ADPCM) : 0u));
    }
    return 0;
}

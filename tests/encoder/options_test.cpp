/*
 * Checks the encoder's option layer without encoding anything: text goes into the parsing, budget
 * and naming functions, and the returned values are compared with constants written out here. Most
 * tests walk a local table of inputs and expected results, streaming the input into the failure
 * message so that a broken row can be found. A refused command line shows up as an empty optional,
 * or as a request other than `run` from parse_encoder_command_line. The tests share no mutable
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/options.h"

namespace {

// A dot cuts the name only when it lies in the last path component and is not that component's
// first character. So ".avi" and "dir/.avi" stay whole, while "..avi" is cut at its second dot and
// leaves ".". "clip." loses just the dot, and the dot in "dir.v2/clip" belongs to the folder.
TEST(BaseName, CutsAtTheLastDotOfTheFileNameItself) {
    const struct {
        const char* input;
        const char* base;
    } cases[] = {
        {"movie.final.avi", "movie.final"}, {"clip", "clip"},
        {".avi", ".avi"},                   {"dir.v2/clip", "dir.v2/clip"},
        {"proj.v2/intro.avi", "proj.v2/intro"}, {"a/b/c.avi", "a/b/c"},
        {"clip.", "clip"},                  {"..avi", "."},
        {"dir/.avi", "dir/.avi"},           {"./clip.avi", "./clip"},
        {"../x.y/.hidden.avi", "../x.y/.hidden"}, {"dir.d/", "dir.d/"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_base_name(c.input), c.base) << c.input;
}

// The base name must come back whole, so a fixed-size path buffer inside derive_base_name would
// fail here.
TEST(BaseName, HandlesNamesOfAnyLength) {
    const std::string long_name = std::string(5000, 'x') + ".avi";
    EXPECT_EQ(derive_base_name(long_name), std::string(5000, 'x'));
}

// parse_number is lenient: it skips leading white space, takes one sign, stops at the first
// character that is not a digit and gives 0 when no digit was read. Values outside int32_t stick
// at the nearest limit, so "99999999999" gives 2147483647. The command line is stricter:
// UsageCases below expects "1x" and " 5" to be refused as option values.
TEST(Numbers, ReadLikeTheCommandLineDoes) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"20000", 20000}, {"  42", 42},        {"-7", -7},          {"+5", 5},
        {"12abc", 12},    {"abc", 0},          {"", 0},             {"-", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"\t\n 3", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
}

// Runs the parser with only the threshold switch chosen by the caller; the rest of OptionSyntax
// keeps its defaults. An empty result means the arguments were refused.
std::optional<RunSettings> parse(std::vector<std::string> args, bool threshold = false) {
    OptionSyntax syntax;
    syntax.accepts_threshold = threshold;
    return parse_command_line(args, syntax);
}

TEST(CommandLine, ValueOptionsFlagsAndInputName) {
    // "-pbits" stands after two input names and still takes effect, so a name does not end the
    // options. "-io10k" is left out on purpose: the 600 expected for key_frame_ratio is the
    // default, while the 300 was given.
    const auto settings = parse({"-ibits", "20000", "-po10k", "300", "-keyrate", "0", "-nevercache",
                                 "-forceregen", "-nomux", "clip.avi", "more", "-pbits", "9"});
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->key_frame_bits, 20000);
    EXPECT_EQ(settings->motion_frame_bits, 9);
    EXPECT_EQ(settings->key_frame_ratio, 600);
    EXPECT_EQ(settings->motion_frame_ratio, 300);
    EXPECT_EQ(settings->key_frame_interval, 0);
    EXPECT_TRUE(settings->never_cache);
    EXPECT_TRUE(settings->force_regen);
    EXPECT_TRUE(settings->no_mux);
    // input_name repeats the first entry of input_names.
    EXPECT_EQ(settings->input_name, "clip.avi");
    EXPECT_EQ(settings->input_names, (std::vector<std::string>{"clip.avi", "more"}));
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
    // Only the first "--" is consumed. The second one and "-keyrate" after it are plain names,
    // which is why the key frame interval keeps its default of 120 and no missing value is
    // reported.
    const auto settings = parse({"-nomux", "--", "-clip.avi", "--", "-keyrate"});
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(settings->no_mux);
    EXPECT_EQ(settings->key_frame_interval, 120);
    EXPECT_EQ(settings->input_names, (std::vector<std::string>{"-clip.avi", "--", "-keyrate"}));
}

// An option that needs a value takes the next argument whatever it begins with, so "-5" is read as
// a number and not as an unknown option. The later -io10k replaces the 100.
TEST(CommandLine, RepeatedOptionOverwritesAndValueMayLookLikeAnOption) {
    const auto settings = parse({"-io10k", "100", "-io10k", "-5", "clip.avi"});
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->key_frame_ratio, -5);
}

TEST(CommandLine, UsageCases) {
    const std::vector<std::vector<std::string>> usage_cases = {
        {"-keyrate", "1x", "c.avi"},     // a value that is not a number
        {"-ibits", "", "c.avi"},         // an empty value
        {"-io10k", " 5", "c.avi"},       // white space is not part of a number
        {"-po10k", "-", "c.avi"},        // a sign alone
        {},                          // no argument
        {"-x", "clip.avi"},          // unknown option before the name
        {"-keyrate"},                // value missing
        {"-nomux", "-nevercache"},   // only options: no input name
        {"c.avi", "-x"},             // unknown option after the name
        {"c.avi", "-keyrate"},       // value missing after the name
        {"-threshold", "200", "c.avi"},  // only the preview build knows it
    };
    for (const auto& args : usage_cases) {
        // The row without arguments has no args[0], so the message must test for it first.
        EXPECT_FALSE(parse(args).has_value()) << (args.empty() ? "(none)" : args[0]);
    }
}

TEST(CommandLine, DisplayAndFit) {
    const std::vector<std::vector<std::string>> usage_cases = {
        {"-display", "4x3", "c.avi"},      // W:H, not WxH
        {"-display", "4:", "c.avi"},       // a side missing
        {"-display", "0:3", "c.avi"},      // a side of 0
        {"-display", "4:3:1", "c.avi"},    // more than two numbers
        {"-display", "65536:1", "c.avi"},  // above 65535
        {"-display", "-4:3", "c.avi"},     // a sign
        {"-display", "1.5:1", "c.avi"},    // not whole
        {"-fit", "zoom", "c.avi"},         // not a mode
        {"-fit", "PAD", "c.avi"},          // modes are lower case
        {"-fit", "", "c.avi"},
        {"c.avi", "-fit"},                 // value missing
    };
    for (const auto& args : usage_cases) {
        EXPECT_FALSE(parse(args).has_value()) << args[0] << " " << args[1];
    }
    const auto s = parse({"-display", "16:9", "-fit", "crop", "-loop", "c.avi"});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->display_width, 16u);
    EXPECT_EQ(s->display_height, 9u);
    EXPECT_EQ(s->fit, FitMode::crop);
    EXPECT_TRUE(s->loop);
    // Without -display both sides are 0. An explicit side of 0 is refused above, so 0 cannot be
    // confused with a given shape.
    const auto plain = parse({"c.avi"});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->fit, FitMode::stretch);
    EXPECT_EQ(plain->display_width, 0u);
    EXPECT_FALSE(plain->loop);
}

TEST(CommandLine, ThresholdWhenAccepted) {
    const auto settings = parse({"-threshold", "200", "c.avi"}, true);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->threshold, 200);
    EXPECT_FALSE(parse({"c.avi", "-threshold"}, true).has_value());  // after the name: its value is missing
    EXPECT_FALSE(parse({"-threshold"}, true).has_value());
}

// With 0 explicit bits the budget is ratio x width x height x 24 / 10000: 600 x 320 x 240 x 24 /
// 10000 = 110592 bits, or 13824 bytes. Explicit bits override the ratio, and bytes are rounded up,
// so 1 bit still gives 1 byte.
TEST(Budgets, DefaultsAndExplicitBits) {
    // 320x240 with the default ratios: 110592 and 36864 bits.
    EXPECT_EQ(derived_frame_bits(0, 600, 320, 240), 110592u);
    EXPECT_EQ(frame_byte_budget(0, 600, 320, 240), 13824u);
    EXPECT_EQ(derived_frame_bits(0, 200, 320, 240), 36864u);
    EXPECT_EQ(frame_byte_budget(0, 200, 320, 240), 4608u);
    EXPECT_EQ(frame_byte_budget(20000, 600, 320, 240), 2500u);
    EXPECT_EQ(frame_byte_budget(1, 600, 320, 240), 1u);
}

TEST(Budgets, LargeFramesDoNotWrap) {
    // 600 x 640 x 480 x 24 exceeds 32 bits; the budget is the true one.
    EXPECT_EQ(derived_frame_bits(0, 600, 640, 480), 442368u);
    EXPECT_EQ(frame_byte_budget(0, 600, 640, 480), 55296u);
    // A product beyond 32 bits even after the division is limited to 32 bits.
    EXPECT_EQ(derived_frame_bits(0, 2147483647, 65520, 65520), 0xFFFFFFFFu);
    // 0xFFFFFFFF bits round up to 0x20000000 bytes. Adding 7 before dividing by 8 in 32-bit
    // arithmetic would wrap and give 0.
    EXPECT_EQ(frame_byte_budget(0, 2147483647, 65520, 65520), 0x20000000u);
    // A negative ratio: the negative count wraps, also when its magnitude saturates.
    EXPECT_EQ(derived_frame_bits(0, -600, 320, 240), 0u - 110592u);
    // The full product here is about 2.2e20, too large even for 64 bits. Its magnitude is limited
    // to 0xFFFFFFFF first and negated afterwards, which modulo 2^32 leaves 1.
    EXPECT_EQ(derived_frame_bits(0, -2147483647 - 1, 65520, 65520), 1u);
}

// -threads is an unknown option until the syntax accepts it. Leaving it out and passing 0 both
// give 0, and a negative count is refused although "+2" is fine.
TEST(Options, ThreadsOnlyWhereAccepted) {
    OptionSyntax syntax;
    EXPECT_FALSE(parse_command_line({"-threads", "2", "c.avi"}, syntax).has_value());
    syntax.accepts_threads = true;
    const struct {
        std::vector<std::string> args;
        int32_t threads;
    } cases[] = {
        {{"c.avi"}, 0}, {{"-threads", "3", "c.avi"}, 3}, {{"-threads", "0", "c.avi"}, 0},
        {{"-threads", "+2", "c.avi"}, 2}, {{"-nomux", "-threads", "1", "-keyrate", "5", "c.avi"}, 1},
    };
    for (const auto& c : cases) {
        const auto settings = parse_command_line(c.args, syntax);
        ASSERT_TRUE(settings.has_value()) << c.args.size();
        EXPECT_EQ(settings->threads, c.threads);
        EXPECT_EQ(settings->input_name, "c.avi");
    }
    EXPECT_FALSE(parse_command_line({"c.avi", "-threads"}, syntax).has_value());
    EXPECT_FALSE(parse_command_line({"-threads"}, syntax).has_value());
    for (const char* bad : {"x", "-2", "2.5", "0x4", "-"}) {
        EXPECT_FALSE(parse_command_line({"-threads", bad, "c.avi"}, syntax).has_value()) << bad;
    }
    EXPECT_EQ(std::string(kThreadsUsageLine),
              "  -threads N     Sets the number of encoding threads (default: every core)\n");
}

// -quality needs no switch in OptionSyntax. The parser checks only that the value is a number and
// does not clamp it: -4 comes back as -4.
TEST(Options, QualityLevel) {
    const OptionSyntax syntax;
    const struct {
        std::vector<std::string> args;
        int32_t quality;
    } cases[] = {
        {{"c.avi"}, 0}, {{"-quality", "2", "c.avi"}, 2}, {{"-quality", "1", "-nomux", "c.avi"}, 1},
        {{"-quality", "-4", "c.avi"}, -4},
    };
    for (const auto& c : cases) {
        const auto settings = parse_command_line(c.args, syntax);
        ASSERT_TRUE(settings.has_value()) << c.args.size();
        EXPECT_EQ(settings->quality, c.quality);
        EXPECT_EQ(settings->input_name, "c.avi");
    }
    EXPECT_FALSE(parse_command_line({"-quality"}, syntax).has_value());
    EXPECT_FALSE(parse_command_line({"-quality", "x", "c.avi"}, syntax).has_value());
    EXPECT_EQ(std::string(kQualityUsageLine),
              "  -quality N     Spends more time for better pictures: 0 (default), 1, 2\n");
}

TEST(Usage, ClassicLinesFirstAndThePreviewsExtraLine) {
    OptionSyntax syntax;
    syntax.accepts_threads = true;
    const std::string text = usage_text(syntax);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the usage line.
    EXPECT_EQ(text.rfind("Usage: cinequant [options] input.avi\n", 0), 0u);
    EXPECT_NE(text.find("\n\n   Generates input.RoQ (video), input.cbc (codebook cache), and input.wav\nOptions\n"
                        "  -isize bits    Sets bit maximum for key (I) frames (Default 1:20 ratio)\n"
                        "  -psize bits    Sets bit maximum for motion (P) frames (Default 1:50 ratio\n"),
              std::string::npos);
    EXPECT_NE(text.find("  -nomux         Don't automatically multiplex audio/video after\n" + std::string(kThreadsUsageLine)),
              std::string::npos);
    EXPECT_NE(text.find("\n\n  io10k and po10k values determine size by (original x N) / 10000\n"), std::string::npos);
    const std::string line = "  -threshold N   Sets motion/skip search threshold (default 64 max 765)\n";
    syntax.accepts_threshold = true;
    const std::string extra = usage_text(syntax);
    EXPECT_NE(extra.find("after\n" + line + kThreadsUsageLine), std::string::npos);
    // Together with the search above, the equal sizes show that the threshold line is inserted
    // just before the threads line and adds nothing else to the length.
    EXPECT_EQ(extra.size(), text.size() + line.size());
}

}  // namespace

// A final ".cbc" in exactly this case is replaced by ".cbr"; other non-empty names get ".cbr"
// appended, so "clip.CBC" becomes "clip.CBC.cbr". An empty cache name gives an empty rate name.
TEST(Options, RateFileNamedAfterTheCache) {
    const struct {
        const char* cache;
        const char* rates;
    } cases[] = {
        {"clip.cbc", "clip.cbr"},
        {"clip.q2.cbc", "clip.q2.cbr"},
        {"out/take.cbc", "out/take.cbr"},
        {"proj.cbc/take", "proj.cbc/take.cbr"},
        {"codebooks", "codebooks.cbr"},
        {"clip.CBC", "clip.CBC.cbr"},
        {"clip.cbc.old", "clip.cbc.old.cbr"},
        {".cbc", ".cbr"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rate_file_name(c.cache), c.rates) << c.cache;
    RunSettings settings;
    settings.input_name = "clip.avi";
    settings.quality = 1;
    EXPECT_EQ(output_names(settings).rates, "clip.q1.cbr");
    // An explicit cache path takes over the rate file's name completely: the ".q1" that quality 1
    // added above is gone.
    settings.cache_path = "keep/books";
    EXPECT_EQ(output_names(settings).rates, "keep/books.cbr");
}

// k and M are powers of 1000, KiB and MiB powers of 1024, and the spelling is case-sensitive.
// "1.333333KiB" is 1365.33 bytes and rounds down to 1365; "0.0001k" is a tenth of a byte, rounds
// down to 0 and is refused like a plain 0.
TEST(Options, FileSizes) {
    const struct {
        const char* text;
        uint64_t bytes;  // 0: refused
    } cases[] = {
        {"4M", 4000000},  {"1500k", 1500000}, {"2MiB", 2097152}, {"3000000", 3000000}, {"1KiB", 1024},
        {"0", 0},         {"", 0},            {"k", 0},          {"4G", 0},            {"-1", 0},
        {"1m", 0},        {"12x", 0},         {"2 M", 0},        {"0k", 0},            {"4MB", 0},
        // A count with a unit may have a fraction of up to six digits, rounded down to bytes.
        {"1.5M", 1500000}, {"2.5MiB", 2621440}, {"0.5k", 500},   {"1.333333KiB", 1365}, {"1.5", 0},
        {".5M", 0},        {"1.M", 0},          {"1.2.3M", 0},   {"1.0000001M", 0},     {"0.0001k", 0},
    };
    for (const auto& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(parse_file_size(c.text, &bytes), c.bytes != 0) << c.text;
        // After a refusal the content of `bytes` is not checked, so callers must go by the return
        // value.
        if (c.bytes != 0) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// A file size and a bit rate exclude each other, and both exclude the frame budgets tried here,
// whichever comes first. The two ratios may still be combined with each other.
TEST(Options, SizeOptionsRefuseEachOtherAndFrameBudgets) {
    // The two switches are set by position, so reordering the members of OptionSyntax would change
    // what this test turns on.
    const OptionSyntax syntax{false, true};
    const struct {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"-filesize", "4M", "a.avi"}, true},
        {{"-kbps", "800", "a.avi"}, true},
        {{"-filesize", "4M", "-kbps", "800", "a.avi"}, false},
        {{"-filesize", "4M", "-io10k", "300", "a.avi"}, false},
        {{"-po10k", "100", "-kbps", "800", "a.avi"}, false},
        {{"-kbps", "800", "-ibits", "9000", "a.avi"}, false},
        {{"-filesize", "4M", "-psize", "9000", "a.avi"}, false},
        {{"-kbps", "0", "a.avi"}, false},
        {{"-kbps", "-3", "a.avi"}, false},
        {{"-filesize", "0", "a.avi"}, false},
        {{"-io10k", "300", "-po10k", "100", "a.avi"}, true},
    };
    for (const auto& c : cases) {
        RunSettings settings;
        const cli::Parsed parsed = parse_encoder_command_line(c.args, syntax, &settings);
        // The message reads args[2], so each row needs at least three arguments.
        EXPECT_EQ(parsed.request == cli::Request::run, c.ok) << c.args[0] << " " << c.args[1] << " " << c.args[2];
    }
}

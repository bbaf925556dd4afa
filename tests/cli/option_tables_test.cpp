// Every program's option table against the program built from it: each option of
// the table is taken with a good value and refused with a bad one (the usage text,
// status 1); --help and the man page list every option; --version names the version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/options.h"
#include "roqinfo/command_line.h"
#include "soundweave/arguments.h"
#include "tools/input_dump_options.h"
#include "tools/make_sample_avi_options.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace {

using testsupport::ProgramRun;

// Plain, case-sensitive substring search. An empty part is found in any text, so a check with an
// empty expected string would pass without testing anything.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs a program with dir as its working folder, so files written under relative names land there.
// The program's own path becomes argv[0], and args must hold only what follows it.
ProgramRun run_in(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
    testsupport::ProgramCall call;
    call.argv = {program};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.dir = dir;
    call.env = {{"DISPLAY", std::nullopt}};
    call.alarm_seconds = 60;
    return testsupport::run_program(call);
}

// One program: its path, its table, what a run needs beside the option under test.
template <class Settings>
struct ProgramUnderTest {
    std::string path;
    // Borrowed, not owned: the table must stay alive as long as this struct is in use.
    const cli::Program<Settings>* table;
    std::vector<std::string> operands;  // names that do not exist: a run that gets past parsing fails at once
    std::string usage_start;            // how the usage text begins
    // Options that stand only with another: that one and its value.
    std::vector<std::pair<std::string, std::vector<std::string>>> companions;
};

// Drives the real program once per spelling of an option for the good value and, where a bad value
// is listed, twice more for the bad and the missing one. The usage text in standard output is what
// tells a refusal from an accepted option.
template <class Settings>
void check_every_option(const ProgramUnderTest<Settings>& p) {
    testsupport::TempDir dir;
    // Built in this process from the table and then sought in the program's output, so a program
    // whose usage text has drifted from its table fails the refusal checks.
    const std::string usage = cli::usage_text(cli::describe(*p.table));
    ASSERT_FALSE(p.table->options.empty());
    for (const cli::Option<Settings>& option : p.table->options) {
        for (const std::string& name : option.names) {
            std::vector<std::string> base;
            // Companions are keyed by the option's first name, so its other spellings get the same
            // ones. For roqinfo's -range the good run is "-dump /nonexistent/frames -range", the
            // good value, then "/nonexistent/movie.RoQ".
            for (const auto& [needing, with] : p.companions) {
                if (needing == option.names[0]) base = with;
            }
            std::vector<std::string> good = base;
            good.push_back(name);
            if (option.value != nullptr) good.push_back(option.good_value);
            good.insert(good.end(), p.operands.begin(), p.operands.end());
            // The exit status is not checked here: the operand does not exist, so a run that
            // accepts the option still fails later. Only the absence of the usage text shows that
            // parsing succeeded.
            const ProgramRun taken = run_in(dir.dir(), p.path, good);
            EXPECT_TRUE(taken.exited) << name;
            EXPECT_FALSE(contains(taken.out, usage)) << name << " " << option.good_value << "\n" << taken.out;
            // Looks for just the opening words too, which catches a usage text that differs
            // further down from the one built above.
            EXPECT_FALSE(contains(taken.out, p.usage_start)) << name << "\n" << taken.out;

            // An option with a value but no bad value, where any text is acceptable, leaves here
            // as well, so its missing-value run is skipped too.
            if (option.value == nullptr || option.bad_value == nullptr) continue;
            std::vector<std::string> bad = base;
            bad.push_back(name);
            bad.push_back(option.bad_value);
            bad.insert(bad.end(), p.operands.begin(), p.operands.end());
            const ProgramRun refused = run_in(dir.dir(), p.path, bad);
            EXPECT_EQ(refused.status, 1) << name << " '" << option.bad_value << "'";
            EXPECT_TRUE(contains(refused.out, usage)) << name << " '" << option.bad_value << "'\n" << refused.out;
            // And the value missing altogether.
            std::vector<std::string> missing = base;
            // The operands go before the name this time. With the name in front, the first operand
            // would be taken as its value and nothing would be missing.
            missing.insert(missing.end(), p.operands.begin(), p.operands.end());
            missing.push_back(name);
            const ProgramRun lacking = run_in(dir.dir(), p.path, missing);
            EXPECT_EQ(lacking.status, 1) << name;
            EXPECT_TRUE(contains(lacking.out, usage)) << name << " without a value\n" << lacking.out;
        }
    }
    // All runs share this one folder, so a file left by any of them shows up here, though not
    // which run wrote it.
    EXPECT_EQ(testsupport::list_dir(dir.dir()), std::vector<std::string>{}) << "a run left files";
}

// --help and the man page name every option of the table; --version the version.
template <class Settings>
void check_help_man_version(const ProgramUnderTest<Settings>& p) {
    testsupport::TempDir dir;
    const ProgramRun help = run_in(dir.dir(), p.path, {"--help"});
    const ProgramRun short_help = run_in(dir.dir(), p.path, {"-h"});
    const ProgramRun man = run_in(dir.dir(), p.path, {"--man"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(short_help.out, help.out);
    EXPECT_EQ(man.status, 0);
    EXPECT_TRUE(contains(help.out, p.usage_start)) << help.out;
    EXPECT_TRUE(contains(help.out, "Examples:")) << help.out;
    EXPECT_TRUE(contains(man.out, ".TH ")) << man.out;
    for (const cli::Option<Settings>& option : p.table->options) {
        for (const std::string& name : option.names) {
            // The name must stand between separators: two spaces or a comma and space before it, a
            // space or line end after it. A bare search for "-h" would also succeed inside
            // "--help".
            EXPECT_TRUE(contains(help.out, "  " + name + " ") || contains(help.out, ", " + name + " ") ||
                        contains(help.out, "  " + name + "\n") || contains(help.out, ", " + name + "\n"))
                << name << " is not in --help";
            std::string roff_name;
            // The man page source writes each hyphen as a backslash and hyphen, so "--help" is
            // sought as "\-\-help".
            for (const char c : name) roff_name += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_TRUE(contains(man.out, roff_name)) << name << " is not in the man page";
        }
        // The help string must appear in one unbroken piece; wrapping or re-indenting it in the
        // output would fail this check.
        EXPECT_TRUE(contains(help.out, option.help)) << option.names[0];
    }
    const ProgramRun version = run_in(dir.dir(), p.path, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The part after the last slash. Without a slash rfind gives npos, and adding 1 wraps to 0,
    // which keeps the whole path.
    const std::string name = p.path.substr(p.path.rfind('/') + 1);
    // Searching backwards from position 0 can match only at the start, so the name and version
    // must open the output.
    EXPECT_EQ(version.out.rfind(name + " " + std::string(CQ_PROJECT_VERSION), 0), 0u) << version.out;
    EXPECT_TRUE(contains(version.out, "libsndfile ")) << version.out;
    EXPECT_TRUE(contains(version.out, "libavcodec ")) << version.out;
}

ProgramUnderTest<RunSettings> cinequant() {
    OptionSyntax syntax;
    syntax.accepts_threads = true;
    return {testsupport::cinequant_path(), &encoder_program(syntax), {"/nonexistent/clip.avi"},
            "Usage: cinequant [options] input.avi\n", {}};
}

// Shares the encoder's table builder with cinequant() and adds the threshold switch. The expected
// usage line therefore still says cinequant. The syntax flags must be set before the table is
// requested.
ProgramUnderTest<RunSettings> preview() {
    OptionSyntax syntax;
    syntax.accepts_threads = true;
    syntax.accepts_threshold = true;
    return {testsupport::preview_path(), &encoder_program(syntax), {"/nonexistent/clip.avi"},
            "Usage: cinequant [options] input.avi\n", {}};
}

// The -range option is accepted only together with -dump, hence the companion entry.
ProgramUnderTest<RoqinfoOptions> roqinfo() {
    return {testsupport::roqinfo_path(), &roqinfo_program(), {"/nonexistent/movie.RoQ"},
            "Usage: roqinfo [options] FILE.RoQ\n", {{"-range", {"-dump", "/nonexistent/frames"}}}};
}

ProgramUnderTest<sample_tool::Options> sample_tool_under_test() {
    return {testsupport::sample_tool_path(), &sample_tool::sample_tool_program(), {"/nonexistent/clip.avi"},
            "Usage: cq-make-sample-avi OUT.avi", {}};
}

ProgramUnderTest<DumpOptions> input_dump_under_test() {
    return {testsupport::build_program("tools/cq-input-dump"), &input_dump_program(), {"/nonexistent/clip.avi"},
            "Usage: cq-input-dump ", {}};
}

TEST(OptionTables, CinequantTakesEveryOptionOfItsTable) { check_every_option(cinequant()); }
TEST(OptionTables, ToolsTakeEveryOptionOfTheirTables) {
    check_every_option(sample_tool_under_test());
    check_every_option(input_dump_under_test());
}
TEST(OptionTables, PreviewTakesEveryOptionOfItsTable) { check_every_option(preview()); }
TEST(OptionTables, RoqinfoTakesEveryOptionOfItsTable) { check_every_option(roqinfo()); }

TEST(OptionTables, SoundweaveTakesEveryOptionOfItsTableFirst) {
    // soundweave's arguments are positional: an option only as the first of four.
    for (const auto& option : soundweave_program().options) {
        for (const std::string& name : option.names) {
            // Calls the parser directly instead of starting the program. The count of 5 covers the
            // program name, the option and three file names.
            const char* taken[] = {"soundweave", name.c_str(), "s.wav", "v.RoQ", "o.RoQ"};
            const auto args = parse_soundweave_arguments(5, taken);
            ASSERT_TRUE(args.has_value()) << name;
            EXPECT_NE(args->mode, 0) << name;
            // The same five strings with the option moved to the end must be refused, not read as
            // a file name.
            const char* last[] = {"soundweave", "s.wav", "v.RoQ", "o.RoQ", name.c_str()};
            EXPECT_FALSE(parse_soundweave_arguments(5, last).has_value()) << name;
        }
    }
}

TEST(OptionTables, HelpManAndVersionOfEveryProgram) {
    check_help_man_version(cinequant());
    check_help_man_version(preview());
    check_help_man_version(roqinfo());
    check_help_man_version(sample_tool_under_test());
    check_help_man_version(input_dump_under_test());
    // Operands and companions can stay empty because the help check reads only the path, the table
    // and the usage start.
    check_help_man_version(ProgramUnderTest<SoundweaveArguments>{
        testsupport::soundweave_path(), &soundweave_program(), {}, "Usage: soundweave [-adpcm]", {}});
}

TEST(OptionTables, ReadmeShowsTheTablesAsTheProgramsPrintThem) {
    const std::string readme = testsupport::read_text(std::string(CQ_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    testsupport::TempDir dir;
    for (const std::string& program :
         {testsupport::cinequant_path(), testsupport::roqinfo_path(), testsupport::soundweave_path()}) {
        const ProgramRun table = run_in(dir.dir(), program, {"--markdown"});
        ASSERT_EQ(table.status, 0) << program;
        ASSERT_TRUE(contains(table.out, "| option |")) << table.out;
        // The printed table must occur in the README byte for byte, so a change to an option's
        // text needs the README updated with it.
        EXPECT_TRUE(contains(readme, table.out))
            << program << "'s options differ from README.md; the table it prints now:\n" << table.out;
    }
    // The preview's one option of its own.
    EXPECT_TRUE(contains(readme, "`-threshold N`"));
}

TEST(OptionTables, IsizeAndPsizeOfTheUsageTextAreTheBitBudgets) {
    OptionSyntax syntax;
    // This parser takes the arguments without a program name, unlike the soundweave one above. The
    // two values differ so that swapped fields would be noticed.
    const auto named = parse_command_line({"-isize", "20000", "-psize", "8000", "c.avi"}, syntax);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->key_frame_bits, 20000);
    EXPECT_EQ(named->motion_frame_bits, 8000);
}

}  // namespace

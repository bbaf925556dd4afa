// Command lines from one option table per program. The table gives each option once
// (names, value, accepted range, live default, one line of help, group) and the
// parser, the usage lines, --help, the man page and the tests that go over every
// option are all made from it, so none of them can drift from the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Where an option is listed in --help and the man page, in this order.
enum class Group : uint8_t { input, output, picture, quality, sound, target, other };
const char* group_title(Group group);

// One option of a program. `Settings` is the program's own settings record.
template <class Settings>
struct Option {
    std::vector<std::string> names;  // the first is the main name, the others are aliases
    const char* value = nullptr;     // the value's name ("N", "PATH"); nullptr: a flag
    Group group = Group::other;
    const char* help = "";           // one line
    const char* range = "";          // the values taken, in words ("0 to 2"); "" for flags and free text
    // Applies the option; `value` is "" for a flag. False refuses the value.
    bool (*apply)(Settings& settings, const std::string& value) = nullptr;
    // The default as shown to the user, read from a fresh Settings record; nullptr: none.
    std::string (*shown_default)(const Settings& settings) = nullptr;
    // The option's line in the classic usage text (its whole text, "\n" included);
    // nullptr: a line is made from the name, the value and the help.
    const char* usage_line = nullptr;
    bool in_usage = true;            // listed in the usage text
    // Values a test gives the option: one it takes, one it refuses (nullptr: the
    // option takes every value, as a free file name does).
    const char* good_value = "";
    const char* bad_value = nullptr;
};

// A program's whole command-line description.
template <class Settings>
struct Program {
    const char* name = "";
    const char* summary = "";             // one line: what the program does
    std::vector<std::string> synopsis;    // "[options] CLIP..." forms, without the name
    std::string usage_head;               // the usage text before the option lines
    std::string usage_tail;               // after them
    std::vector<Option<Settings>> options;
    std::vector<std::string> examples;    // whole commands, each with a line of comment
    std::vector<std::string> man_notes;   // paragraphs for the man page's DESCRIPTION
};

// What a command line asks for.
enum class Request : uint8_t { run, usage_error, help, version, man, markdown };

struct Parsed {
    Request request = Request::run;
    std::vector<std::string> operands;  // the arguments that are no option or value
    std::string error;                  // for a usage error: what was wrong
};

// Recognises --help/-h, --version, --man and --markdown (the option table as the
// README shows it) when each is the only argument. Otherwise options may stand before or after the operands; "--" ends
// the options. A value option takes the next argument whatever it holds.
template <class Settings>
Parsed parse(const Program<Settings>& program, const std::vector<std::string>& args, Settings* settings);

// The first option whose names hold `name`, or nullptr.
template <class Settings>
const Option<Settings>* find_option(const Program<Settings>& program, const std::string& name);

// The common parts, with the option table flattened to text.
struct OptionText {
    std::string names;     // "-ibits N, -isize N"
    std::string help;
    std::string range;
    std::string shown_default;
    Group group = Group::other;
    std::string usage_line;  // empty: not in the usage text
};
struct ProgramText {
    std::string name;
    std::string summary;
    std::vector<std::string> synopsis;
    std::string usage_head;
    std::string usage_tail;
    std::vector<OptionText> options;
    std::vector<std::string> examples;
    std::vector<std::string> man_notes;
};

std::string usage_text(const ProgramText& text);
std::string help_text(const ProgramText& text);
std::string man_page(const ProgramText& text);
// The options as a Markdown table, grouped as in --help.
std::string markdown_table(const ProgramText& text);
// Prints what a help, version, man or markdown request asks for; false for the others.
bool answer_request(Request request, const ProgramText& text);
// What was wrong with a command line, as one line on standard error ("NAME: what"),
// beside the usage text the program prints on standard output.
void print_usage_reason(const char* program, const std::string& error);
// "<program> <version> (commit <hash>)" and a line of the libraries it was built with.
std::string version_text(const std::string& program);
std::string usage_line(const std::string& names_and_value, const std::string& help);

template <class Settings>
ProgramText describe(const Program<Settings>& program) {
    ProgramText text{program.name, program.summary, program.synopsis, program.usage_head, program.usage_tail,
                     {}, program.examples, program.man_notes};
    const Settings fresh{};
    for (const Option<Settings>& option : program.options) {
        OptionText o;
        for (const std::string& name : option.names) {
            if (!o.names.empty()) o.names += ", ";
            o.names += name;
            if (option.value != nullptr) o.names += std::string(" ") + option.value;
        }
        o.help = option.help;
        o.range = option.range;
        if (option.shown_default != nullptr) o.shown_default = option.shown_default(fresh);
        o.group = option.group;
        if (option.in_usage) {
            o.usage_line = option.usage_line != nullptr
                               ? option.usage_line
                               : usage_line(option.names[0] + (option.value != nullptr ? std::string(" ") + option.value : ""),
                                            option.help);
        }
        text.options.push_back(o);
    }
    return text;
}

template <class Settings>
const Option<Settings>* find_option(const Program<Settings>& program, const std::string& name) {
    for (const Option<Settings>& option : program.options) {
        for (const std::string& n : option.names) {
            if (n == name) return &option;
        }
    }
    return nullptr;
}

template <class Settings>
Parsed parse(const Program<Settings>& program, const std::vector<std::string>& args, Settings* settings) {
    Parsed parsed;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        parsed.request = Request::help;
        return parsed;
    }
    if (args.size() == 1 && args[0] == "--version") {
        parsed.request = Request::version;
        return parsed;
    }
    if (args.size() == 1 && args[0] == "--man") {
        parsed.request = Request::man;
        return parsed;
    }
    if (args.size() == 1 && args[0] == "--markdown") {
        parsed.request = Request::markdown;
        return parsed;
    }
    bool options_end = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        const Option<Settings>* option = options_end ? nullptr : find_option(program, arg);
        if (option == nullptr) {
            if (!options_end && arg.size() > 1 && arg[0] == '-') {
                parsed.request = Request::usage_error;
                parsed.error = "unknown option " + arg;
                return parsed;
            }
            parsed.operands.push_back(arg);
            continue;
        }
        std::string value;
        if (option->value != nullptr) {
            if (i + 1 >= args.size()) {
                parsed.request = Request::usage_error;
                parsed.error = arg + " needs a value";
                return parsed;
            }
            value = args[++i];
        }
        if (!option->apply(*settings, value)) {
            parsed.request = Request::usage_error;
            parsed.error = "bad value for " + arg + ": " + value;
            if (option->range[0] != '\0') parsed.error += std::string(" (") + option->range + ")";
            return parsed;
        }
    }
    return parsed;
}

}  // namespace cli

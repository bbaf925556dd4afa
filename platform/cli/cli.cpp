/*
 * Turns a flattened option table into the texts a program prints about itself: usage, help, man
 * page, Markdown table and version. The builders take a ProgramText, as describe() makes it, and
 * return a string without keeping any state between calls. Help, man page and Markdown walk
 * kGroups on the outside and the options on the inside, so options come out by group and, within a
 * group, in table order. answer_request picks the builder for a parsed request and writes its text
 * to standard output; print_usage_reason writes to standard error.
 */
#include "platform/cli/cli.h"

#include <cstdio>

#include "cq_build_info.h"

namespace cli {

namespace {

// The section order of all grouped texts. An option whose group is missing here would be left out
// of them without any error, so a new Group value must be added here as well as to group_title.
constexpr Group kGroups[] = {Group::input, Group::output,  Group::picture, Group::quality,
                             Group::sound, Group::target, Group::other};

// "values: X; default: Y" or the part of it that applies.
std::string values_and_default(const OptionText& option) {
    // Range "0 to 2" with default "1" gives "values: 0 to 2; default: 1". With both empty the
    // result is empty, which callers test to leave out the parentheses.
    std::string text;
    if (!option.range.empty()) text = "values: " + option.range;
    if (!option.shown_default.empty()) text += (text.empty() ? "" : "; ") + std::string("default: ") + option.shown_default;
    return text;
}

// Text for roff: backslashes doubled, hyphens as minus signs, no leading dot or quote.
std::string roff(const std::string& text) {
    // One pass over the input, so the backslashes added for hyphens are not escaped again.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line starting with a dot or a quote would be taken as a roff request and vanish from the
    // page; the zero-width \& in front makes it plain text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string upper(std::string text) {
    // Changes ASCII letters only, whatever the locale; other bytes pass through.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

const char* group_title(Group group) {
    switch (group) {
        case Group::input: return "Input";
        case Group::output: return "Output";
        case Group::picture: return "Picture";
        case Group::quality: return "Quality and size";
        case Group::sound: return "Sound";
        case Group::target: return "Target";
        case Group::other: return "Other";
    }
    // Reached only by a value outside the enumerators.
    return "Other";
}

std::string usage_line(const std::string& names_and_value, const std::string& help) {
    char start[64];
    // Help starts at column 17 (2 + 14 + 1) for names of up to 14 characters; longer ones push it
    // right. snprintf cuts the start at 63 characters.
    std::snprintf(start, sizeof start, "  %-14s ", names_and_value.c_str());
    return start + help + "\n";
}

std::string usage_text(const ProgramText& text) {
    std::string out = text.usage_head;
    // Each line brings its own newline, and an option kept out of the usage text has an empty line
    // here, so it adds nothing.
    for (const OptionText& option : text.options) out += option.usage_line;
    return out + text.usage_tail;
}

std::string help_text(const ProgramText& text) {
    std::string out;
    // The classic usage line first, then the other forms.
    const size_t usage = text.usage_head.find("Usage: ");
    if (usage != std::string::npos) {
        const size_t end = text.usage_head.find('\n', usage);
        out += text.usage_head.substr(usage, end == std::string::npos ? std::string::npos : end - usage) + "\n";
    }
    for (const std::string& form : text.synopsis) {
        // Skips a form that the usage line already shows: after "Usage: prog CLIP" the form "CLIP"
        // is not repeated. The test compares all of the output so far, so it can match only until
        // another form is added. The seven spaces match the width of "Usage: ".
        if (out != "Usage: " + text.name + " " + form + "\n") out += "       " + text.name + " " + form + "\n";
    }
    out += text.summary + std::string("\n");
    for (const Group group : kGroups) {
        // This group is titled even without options, because --help and --version are not in the
        // table. Other groups get their title with their first option, so an empty group leaves no
        // heading.
        bool titled = group == Group::other;
        if (titled) out += "\nOther:\n  -h, --help             Prints this text\n  --version              Prints the version and the libraries\n";
        for (const OptionText& option : text.options) {
            if (option.group != group) continue;
            if (!titled) {
                out += std::string("\n") + group_title(group) + ":\n";
                titled = true;
            }
            char start[64];
            std::snprintf(start, sizeof start, "  %-22s ", option.names.c_str());
            out += start;
            // Names wider than the 22-character column move the help to a new line, indented by 25
            // = 2 + 22 + 1 to stay aligned.
            if (option.names.size() > 22) out += "\n" + std::string(25, ' ');
            out += option.help;
            const std::string extra = values_and_default(option);
            if (!extra.empty()) out += " (" + extra + ")";
            out += "\n";
        }
    }
    if (!text.examples.empty()) {
        out += "\nExamples:\n";
        for (const std::string& example : text.examples) out += "  " + example + "\n";
    }
    return out;
}

std::string man_page(const ProgramText& text) {
    std::string out = ".TH " + upper(roff(text.name)) + " 1 \"\" \"" + roff(text.name) + " " CQ_VERSION
                      "\" \"User Commands\"\n";
    out += ".SH NAME\n" + roff(text.name) + " \\- " + roff(text.summary) + "\n";
    out += ".SH SYNOPSIS\n";
    for (const std::string& form : text.synopsis) out += ".B " + roff(text.name) + "\n" + roff(form) + "\n.br\n";
    out += ".SH DESCRIPTION\n";
    for (const std::string& note : text.man_notes) out += ".PP\n" + roff(note) + "\n";
    out += ".SH OPTIONS\n";
    for (const Group group : kGroups) {
        bool titled = false;
        for (const OptionText& option : text.options) {
            if (option.group != group) continue;
            if (!titled) {
                out += ".SS " + std::string(group_title(group)) + "\n";
                titled = true;
            }
            // .TP takes the next line as the tag and what follows as its indented text, so names
            // and help must stay on separate lines.
            out += ".TP\n.B " + roff(option.names) + "\n" + roff(option.help);
            const std::string extra = values_and_default(option);
            if (!extra.empty()) out += " (" + roff(extra) + ")";
            out += "\n";
        }
    }
    // Written by hand since the parser handles these outside the table; they follow the options of
    // Group::other, the last in kGroups.
    out += ".TP\n.B \\-h, \\-\\-help\nPrints the options with their defaults, and examples.\n";
    out += ".TP\n.B \\-\\-version\nPrints the version and the libraries the program was built with.\n";
    if (!text.examples.empty()) {
        out += ".SH EXAMPLES\n";
        for (const std::string& example : text.examples) out += ".PP\n" + roff(example) + "\n";
    }
    out += ".SH EXIT STATUS\n0 when every run succeeded; 1 for a usage error or when a run failed.\n";
    return out;
}

std::string markdown_table(const ProgramText& text) {
    std::string out = "| option | what | values | default |\n|---|---|---|---|\n";
    for (const Group group : kGroups) {
        bool titled = false;
        for (const OptionText& option : text.options) {
            if (option.group != group) continue;
            std::string names;
            // Splits at the ", " that describe() puts between names, so "-ibits N, -isize N"
            // becomes two separately quoted names.
            for (size_t start = 0; start < option.names.size();) {
                const size_t comma = option.names.find(", ", start);
                const std::string one = option.names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                names += (names.empty() ? "" : ", ") + ("`" + one + "`");
                start = comma == std::string::npos ? option.names.size() : comma + 2;
            }
            std::string values = option.range;
            // A bare pipe would end the table cell. The insertion moves the pipe to at + 1, so the
            // search resumes at at + 2; resuming earlier would find the same pipe forever.
            for (size_t at = values.find('|'); at != std::string::npos; at = values.find('|', at + 2)) values.insert(at, "\\");
            out += "| " + (titled ? std::string() : "**" + std::string(group_title(group)) + "** ") + names + " | " +
                   option.help + " | " + values + " | " + option.shown_default + " |\n";
            titled = true;
        }
    }
    return out;
}

void print_usage_reason(const char* program, const std::string& error) {
    // parse() sets an error only for usage errors, so other outcomes print nothing.
    if (error.empty()) return;
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    std::fflush(stderr);
}

bool answer_request(Request request, const ProgramText& text) {
    switch (request) {
        case Request::help: std::fputs(help_text(text).c_str(), stdout); return true;
        case Request::version: std::fputs(version_text(text.name).c_str(), stdout); return true;
        case Request::man: std::fputs(man_page(text).c_str(), stdout); return true;
        case Request::markdown: std::fputs(markdown_table(text).c_str(), stdout); return true;
        case Request::run:
        case Request::usage_error: break;
    }
    // False tells the caller that nothing was printed and that the run or the usage error is still
    // its to handle.
    return false;
}

std::string version_text(const std::string& program) {
    std::string out = program + " " CQ_VERSION;
    // CQ_COMMIT must be a string literal, as it is both indexed and joined to its neighbours; when
    // empty, the whole parenthesis is dropped.
    if (CQ_COMMIT[0] != '\0') out += " (commit " CQ_COMMIT ")";
    out += "\nbuilt with " CQ_LIBRARIES "\n";
    return out;
}

}  // namespace cli

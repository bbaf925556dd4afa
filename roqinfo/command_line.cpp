/*
 * Describes the options of roqinfo in one table and turns an argument list into RoqinfoOptions.
 * cli::parse works from that table, whose callbacks store each value and return false to refuse
 * it. Rules that involve several options are checked only after parsing, in
 * parse_roqinfo_command_line, so the order of options on the command line does not matter to them.
 */
#include "roqinfo/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Accepts decimal digits only and leaves *value alone on failure.
bool parse_count(const std::string& text, uint64_t* value) {
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge count, so the
    // first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Anything after the digits is refused, such as "12x".
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

bool apply_range(RoqinfoOptions& o, const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    if (!parse_count(text.substr(0, colon), &o.range_first) || !parse_count(text.substr(colon + 1), &o.range_last)) {
        return false;
    }
    o.range = o.range_first <= o.range_last;
    return o.range;
}

bool apply_check(RoqinfoOptions& o, const std::string& name) {
    const TargetRules* target = find_target(name);
    // No row or alias in the target table is called "all", so the lookup gives null for it and
    // this flag tells it from an unknown name. It is assigned on every call, so a later target
    // name clears an earlier "all".
    o.check_all = name == "all";
    if (target == nullptr && !o.check_all) return false;
    // For "all" check_target keeps its previous value, so readers have to look at check_all first.
    if (target != nullptr) o.check_target = target->target;
    // Keeps the name as typed: "id3" stays "id3" here while check_target becomes q3.
    o.check_name = name;
    o.check = true;
    return true;
}

// Help texts, usage lines and callbacks sit together in each option's row, and a change to an
// option has to reach all of them.
cli::Program<RoqinfoOptions> make_program() {
    using Group = cli::Group;
    cli::Program<RoqinfoOptions> p;
    p.name = "roqinfo";
    p.summary = "shows what a RoQ movie holds, checks it against a kind of player, dumps its pictures and sound";
    p.synopsis = {"[options] FILE.RoQ...", "-check TARGET|all FILE.RoQ..."};
    p.usage_head =
        "roqinfo - shows what a RoQ movie holds\n"
        "Usage: roqinfo [options] FILE.RoQ\n"
        "  (no option)       summary of the movie\n";
    // Rows are filled by position, so the order of the values matters. Where a row ends in two
    // sample values, its callback takes the first and refuses the second, as with "0:0" and "2:1"
    // for -range.
    p.options = {
        {{"-frames"}, nullptr, Group::output, "one line per frame", "",
         [](RoqinfoOptions& o, const std::string&) { return o.frames = true; }, nullptr,
         "  -frames           one line per frame\n"},
        {{"-check"}, "NAME", Group::target,
         "every requirement of that target's players the file breaks; all: a line for each target",
         "q3 (or id3), doom3, etlegacy, daemon, ffmpeg, any, all", apply_check, nullptr,
         "  -check NAME       every requirement of the players of target NAME (q3, id3, doom3, etlegacy,\n"
         "                    daemon, ffmpeg, any) the file breaks; -check all: a line for each target\n",
         true, "daemon", "id4"},
        {{"-dump"}, "DIR", Group::picture, "the decoded frames as DIR/NNNNN.png", "",
         [](RoqinfoOptions& o, const std::string& v) {
             o.dump_dir = v;
             // An empty directory is refused because an empty dump_dir later means that -dump was
             // not given.
             return !v.empty();
         },
         nullptr, "  -dump DIR         the decoded frames as DIR/NNNNN.png\n", true, "pictures", ""},
        {{"-range"}, "A:B", Group::picture, "with -dump: only frames A to B (counted from 0, both included)",
         "A <= B, both counted from 0", apply_range, nullptr,
         "  -range A:B        with -dump: only frames A to B (counted from 0, both included)\n", true, "0:0", "2:1"},
        {{"-sound"}, "FILE", Group::sound, "the decoded sound as a 16-bit WAV file", "",
         [](RoqinfoOptions& o, const std::string& v) {
             o.sound_path = v;
             // Refused when empty for the same reason: sound_path doubles as the sign that -sound
             // was given.
             return !v.empty();
         },
         nullptr, "  -sound FILE.wav   the decoded sound as a 16-bit WAV file\n", true, "sound.wav", ""},
        {{"-compare"}, "CLIP", Group::quality, "PSNR of every frame against the source clip", "",
         [](RoqinfoOptions& o, const std::string& v) {
             o.compare_clip = v;
             // As above, an empty compare_clip stands for no -compare.
             return !v.empty();
         },
         nullptr, "  -compare CLIP     PSNR of every frame against the source clip (AVI)\n", true, "clip.avi", ""},
    };
    p.examples = {
        "roqinfo movie.RoQ                      # the summary",
        "roqinfo -check q3 intro.RoQ end.RoQ    # what Quake III players would refuse in two movies",
        "roqinfo -check all movie.RoQ           # which targets' players take the movie",
        "roqinfo -dump frames -range 0:9 movie.RoQ   # the first ten pictures as PNG files",
    };
    p.man_notes = {
        "roqinfo reads RoQ movies and prints a summary of each (size, frames, picture, bit rate, sound), or one "
        "line per frame, or the requirements of a kind of player that a movie breaks. It can write the decoded "
        "pictures as PNG files and the decoded sound as a WAV file, and measure each frame against the clip it was "
        "made from.",
        "Several movies are looked at one after the other; the status is 1 when any of them fails. Options that "
        "write files (-dump, -sound, -compare) take one movie.",
    };
    return p;
}

}  // namespace

// The table is built on the first call and kept until the program ends, so callers may hold on to
// the reference.
const cli::Program<RoqinfoOptions>& roqinfo_program() {
    static const cli::Program<RoqinfoOptions> program = make_program();
    return program;
}

cli::Parsed parse_roqinfo_command_line(const std::vector<std::string>& args, RoqinfoOptions* options) {
    cli::Parsed parsed = cli::parse(roqinfo_program(), args, options);
    // Any request other than run goes back untouched, without the checks below, so options->movies
    // is not filled in then.
    if (parsed.request != cli::Request::run) return parsed;
    options->movies = parsed.operands;
    const bool writes_files = !options->dump_dir.empty() || !options->sound_path.empty() || !options->compare_clip.empty();
    // Only the first rule broken is reported: "-range 0:9" with no movie gives "no movie named",
    // not the missing -dump.
    if (options->movies.empty()) {
        parsed.error = "no movie named";
    } else if (options->range && options->dump_dir.empty()) {
        // -check, -frames and the plain summary accept several movies; only the three options in
        // writes_files limit the list to one.
        parsed.error = "-range needs -dump";
    } else if (writes_files && options->movies.size() > 1) {
        parsed.error = "-dump, -sound and -compare take one movie";
    }
    // Callers can go by `request` alone, as a set error always turns it into usage_error here.
    if (!parsed.error.empty()) parsed.request = cli::Request::usage_error;
    return parsed;
}

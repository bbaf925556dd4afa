// The option table of cq-make-sample-avi, shared by the tool and the tests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/cli/cli.h"

namespace sample_tool {

// Collects the settings of a sample clip and the table that fills them from text. Numeric rows go
// through apply_number, which hands the field's limits to parse_sample_number, while show_number
// turns the field's current value back into text. The member initialisers are therefore the
// defaults that a fresh Options shows. The output path has no row in the table.
struct Options {
    std::string out;
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t frames = 90;
    uint32_t rate = 22050;
    uint32_t channels = 2;
    uint32_t bits = 16;
    bool sound = true;
};

// Accepts plain decimal text within min and max, both included, and writes to out only on success,
// so a refused value leaves the field as it was.
inline bool parse_sample_number(const std::string& text, uint32_t min, uint32_t max, uint32_t* out) {
    // strtoull would skip leading blanks and take a sign, turning "-3" into a huge number; asking
    // for a digit first rules both out.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // errno catches values beyond 64 bits and *end trailing text such as "64px". The limits are
    // checked on the 64-bit value, before narrowing, so 4294967297 cannot slip through as 1.
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = uint32_t(v);
    return true;
}

// The field and its limits are template arguments, so each instance is a plain function that fits
// a table row without captured state.
template <uint32_t Options::*Field, uint32_t Min, uint32_t Max>
bool apply_number(Options& o, const std::string& value) {
    return parse_sample_number(value, Min, Max, &(o.*Field));
}

template <uint32_t Options::*Field>
std::string show_number(const Options& o) {
    return std::to_string(o.*Field);
}

inline const cli::Program<Options>& sample_tool_program() {
    static const cli::Program<Options> p = [] {
        using Group = cli::Group;
        cli::Program<Options> t;
        t.name = "cq-make-sample-avi";
        t.summary = "writes an uncompressed 24-bit AVI clip of generated pictures at 30 frames/s with a PCM tone";
        t.synopsis = {"OUT.avi [options]"};
        t.usage_head = "Usage: cq-make-sample-avi OUT.avi [options]\n";
        t.usage_tail =
            "Writes an uncompressed 24-bit AVI clip of generated pictures at 30 frames per\n"
            "second with a PCM sound track. Same options, same bytes.\n";
        // The limits appear twice in a numeric row, as help text and as template arguments, and
        // must be changed together. The --no-sound setter negates its assignment because storing
        // false must still report success.
        t.options = {
            {{"--width"}, "W", Group::picture, "Picture width", "1 to 16384",
             apply_number<&Options::width, 1, 16384>, show_number<&Options::width>, nullptr, true, "64", "0"},
            {{"--height"}, "H", Group::picture, "Picture height", "1 to 16384",
             apply_number<&Options::height, 1, 16384>, show_number<&Options::height>, nullptr, true, "48", "abc"},
            {{"--frames"}, "N", Group::picture, "Pictures in the clip", "0 to 1000000",
             apply_number<&Options::frames, 0, 1000000>, show_number<&Options::frames>, nullptr, true, "3", "-3"},
            {{"--rate"}, "HZ", Group::sound, "Sound sampling rate", "1000 to 192000",
             apply_number<&Options::rate, 1000, 192000>, show_number<&Options::rate>, nullptr, true, "44100", "999"},
            {{"--channels"}, "C", Group::sound, "Sound channels", "1 to 8",
             apply_number<&Options::channels, 1, 8>, show_number<&Options::channels>, nullptr, true, "1", "9"},
            {{"--bits"}, "B", Group::sound, "Bits a sample", "8, 16",
             [](Options& o, const std::string& v) {
                 // The range alone would let 9 to 15 through, so the second test narrows it: 12 is
                 // parsed and then refused.
                 return parse_sample_number(v, 8, 16, &o.bits) && (o.bits == 8 || o.bits == 16);
             },
             show_number<&Options::bits>, nullptr, true, "8", "12"},
            {{"--no-sound"}, nullptr, Group::sound, "Writes no sound track", "",
             [](Options& o, const std::string&) { return !(o.sound = false); }},
        };
        t.examples = {"cq-make-sample-avi sample.avi --width 320 --height 240 --frames 90",
                      "cq-make-sample-avi tiny.avi --width 64 --height 48 --frames 5 --no-sound",
                      "cq-make-sample-avi mono.avi --channels 1 --bits 8 --rate 11025"};
        return t;
    }();
    return p;
}

}  // namespace sample_tool

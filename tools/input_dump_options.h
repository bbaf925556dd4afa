// The option table of cq-input-dump, shared by the tool and the tests.
#pragma once

#include <cstdio>
#include <string>

#include "input/input.h"
#include "platform/cli/cli.h"

// Holds what the command line sets and the table that sets it. Each option row carries a setter
// that stores the text in a DumpOptions and returns whether the value was acceptable. The path
// setters assign first and then test for emptiness, so an empty file name is refused, and an empty
// path left in the struct means that output was not asked for. The clip operand is not stored
// here.
struct DumpOptions {
    InputOptions input;
    std::string rgba_path;
    std::string sound_path;
    bool quiet = false;
};

// Built once, on the first call, by the lambda; later calls return a reference to the same table,
// which lives until the program ends.
inline const cli::Program<DumpOptions>& input_dump_program() {
    static const cli::Program<DumpOptions> p = [] {
        using Group = cli::Group;
        cli::Program<DumpOptions> t;
        t.name = "cq-input-dump";
        t.summary = "reads a clip through the input modules and prints what they deliver";
        t.synopsis = {"[options] CLIP"};
        t.usage_head = "Usage: cq-input-dump [-input avi|y4m|lavf] [-size WxH] [-rgba FILE] [-sound FILE] [-quiet] input\n";
        t.options = {
            {{"-input"}, "KIND", Group::input, "Reads the clip with that module", "avi, y4m, lavf",
             [](DumpOptions& o, const std::string& v) { return input_kind_from_name(v, &o.input.kind); },
             [](const DumpOptions&) { return std::string("chosen from the first bytes"); }, nullptr, false, "y4m",
             "mp4"},
            {{"-size"}, "WxH", Group::picture, "Scales the pictures to W x H", "two numbers above 0",
             [](DumpOptions& o, const std::string& v) {
                 unsigned w = 0, h = 0;
                 char end = 0;
                 // The trailing %c catches leftovers: "64x48" converts 2 items and passes,
                 // "64x48z" converts 3 and "64" only 1, so both fail. Width and height are stored
                 // only after all tests, so a refused value leaves the options unchanged.
                 if (std::sscanf(v.c_str(), "%ux%u%c", &w, &h, &end) != 2 || w == 0 || h == 0) return false;
                 o.input.scale_width = w;
                 o.input.scale_height = h;
                 return true;
             },
             nullptr, nullptr, false, "64x48", "64"},
            {{"-rgba"}, "FILE", Group::output, "Writes every picture, width x height x 4 bytes, to FILE", "",
             [](DumpOptions& o, const std::string& v) { return !(o.rgba_path = v).empty(); }, nullptr, nullptr, false,
             "pictures.rgba", ""},
            {{"-sound"}, "FILE", Group::sound, "Writes the sound as interleaved 16-bit samples to FILE", "",
             [](DumpOptions& o, const std::string& v) { return !(o.sound_path = v).empty(); }, nullptr, nullptr, false,
             "sound.raw", ""},
            {{"-quiet"}, nullptr, Group::other, "Leaves out the line of each picture", "",
             [](DumpOptions& o, const std::string&) { return o.quiet = true; }, nullptr, nullptr, false},
        };
        t.examples = {"cq-input-dump clip.mp4", "cq-input-dump -quiet -size 320x240 -rgba pictures.rgba clip.mkv",
                      "ffmpeg -i clip.mov -f yuv4mpegpipe - | cq-input-dump -input y4m -"};
        return t;
    }();
    return p;
}


/*
 * Makes, inspects and patches input files for the bad-input tests and runs programs on them. A
 * test typically makes a valid clip, loads its bytes, finds fields and boundaries through
 * riff_chunks and riff_cut_points, then overwrites a field or cuts the data before running a
 * program on the result. The functions share no state.
 */
#include "tests/badinput/badinput_support.h"

#include <algorithm>
#include <cmath>

namespace badinput {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    testsupport::ProgramCall call;
    call.argv = {program};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.dir = dir;
    call.env = {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}};
    call.alarm_seconds = 0;
    return testsupport::run_program(call);
}

// The tool runs in /tmp while exists looks from the test's own folder, so path should be absolute.
// A zero status without a file still counts as failure.
bool make_clip(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> args{path};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = run_program(sample_tool_path(), args, "/tmp");
    return run.exited && run.status == 0 && exists(path);
}

bool make_wav(const std::string& path, int rate, int channels, int frames) {
    return testsupport::write_wav(path, rate, channels, frames, [channels](int64_t frame, int channel) {
        return short(8000.0 * std::sin(double(frame * channels + channel) * 0.03));
    });
}

// Little-endian, as RIFF stores its numbers. The caller must make sure that at + 4 does not pass
// the end of b.
uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void set16(Bytes* b, size_t at, uint16_t v) {
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}
void set32(Bytes* b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}

namespace {

void walk_riff(const Bytes& b, size_t begin, size_t end, int depth, std::vector<RiffChunk>* out) {
    size_t pos = begin;
    while (pos + 8 <= end) {
        RiffChunk c;
        c.pos = pos;
        c.fcc = get32(b, pos);
        c.size = get32(b, pos + 4);
        c.depth = depth;
        const bool list = c.fcc == fcc("RIFF") || c.fcc == fcc("LIST");
        if (list && pos + 12 <= end) c.list_type = get32(b, pos + 8);
        out->push_back(c);
        // A size field may claim more than is there, so a list's children are walked no further
        // than the enclosing end.
        const size_t data_end = std::min<size_t>(end, pos + 8 + size_t(c.size));
        if (list) walk_riff(b, pos + 12, data_end, depth + 1, out);
        // Chunks start at even offsets: a size of 267 advances by 8 + 267 + 1 = 276.
        pos += 8 + size_t(c.size) + (c.size & 1);
    }
}

}  // namespace

std::vector<RiffChunk> riff_chunks(const Bytes& file) {
    std::vector<RiffChunk> out;
    walk_riff(file, 0, file.size(), 0, &out);
    return out;
}

std::vector<size_t> riff_cut_points(const Bytes& file) {
    std::vector<size_t> cuts{file.size()};
    for (const RiffChunk& c : riff_chunks(file)) {
        cuts.push_back(c.pos);
        cuts.push_back(c.pos + 8);
        if (c.list_type != 0) cuts.push_back(c.pos + 12);
    }
    // Neighbouring chunks yield the same offset twice: a RIFF header at 0 gives 0, 8 and 12, and
    // its first child starts at 12 again.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    while (!cuts.empty() && cuts.back() > file.size()) cuts.pop_back();
    return cuts;
}

std::string last_line(const std::string& text) {
    std::string t = text;
    // Just one closing line break is dropped, so "a\nb\n" gives "b" but "a\n\n" gives an empty
    // line.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace badinput

// cq-input-dump: reads a clip through the input modules and says what they see.
//
//   cq-input-dump [-input avi|y4m|lavf] [-size WxH] [-rgba FILE] [-sound FILE] [-quiet] input
//
// Prints the clip's facts, one line per picture with its pts (not with -quiet),
// then the number of pictures and sound sample frames read and the process's peak
// memory. -rgba writes every picture (width x height x 4 bytes) to FILE, -sound the
// sound as interleaved signed 16-bit little-endian samples. "-" as input is
// standard input. Status 0 after reading the whole clip, 1 on any failure (the
// module's message is printed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/input.h"
#include "tools/input_dump_options.h"
#include "platform/avi/frame_convert.h"

namespace {

// Options select a clip, whose pictures main pulls one at a time while its sound is pushed into
// store_sound, a callback registered on the clip. The sink is set before video starts, and after
// the last picture video is stopped, then released, then the sound finished. A single RGBA buffer
// is reused for all pictures, and one SoundOut carries the output file and running count between
// the callback and main. Input errors end the run through fail; the totals are printed once both
// output files are closed.
int usage() {
    std::fputs(cli::usage_text(cli::describe(input_dump_program())).c_str(), stdout);
    return 1;
}

// Scans the Linux process status text for the line of the peak resident set. Gives -1 when the
// file cannot be opened or has no such line.
long peak_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The label is 6 characters long, so parsing starts right after it; strtol skips the
        // padding and stops at the unit. "VmHWM:   5120 kB" gives 5120.
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

// State behind the sink's void pointer. A null file means the sound is counted but not stored;
// channels must be set before the first samples arrive, as it turns sample frames into samples.
struct SoundOut {
    FILE* file = nullptr;
    uint64_t frames = 0;
    uint32_t channels = 0;
};

bool store_sound(void* context, const int16_t* samples, size_t frames) {
    auto* out = static_cast<SoundOut*>(context);
    // Counted before the file test, so the sound_frames total is right without -sound too.
    out->frames += frames;
    if (out->file == nullptr) return true;
    const size_t count = frames * out->channels;
    std::vector<uint8_t> bytes(count * 2);
    // Bytes are split by hand so that the file is little-endian on any host. The cast to unsigned
    // keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE FF.
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = uint8_t(uint16_t(samples[i]));
        bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), out->file) == bytes.size();
}

int fail(const InputError& e) {
    std::printf("error %s\n", e.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    DumpOptions dump;
    const cli::Parsed parsed = cli::parse(input_dump_program(), std::vector<std::string>(argv + 1, argv + argc), &dump);
    // An answered request ends with status 0. Whatever else is not a plain run with exactly one
    // non-empty operand gets the usage text and status 1.
    if (cli::answer_request(parsed.request, cli::describe(input_dump_program()))) return 0;
    if (parsed.request != cli::Request::run || parsed.operands.size() != 1 || parsed.operands[0].empty()) return usage();
    const std::string& input = parsed.operands[0];
    const InputOptions& options = dump.input;
    const std::string& rgba_path = dump.rgba_path;
    const std::string& sound_path = dump.sound_path;
    const bool quiet = dump.quiet;

    InputClip* raw = nullptr;
    InputInfo info;
    if (InputError e = input_open(input, options, &raw, &info); e.failed()) return fail(e);
    // Ownership passes to the smart pointer only after a successful open, so the later early
    // returns need no explicit close.
    InputClipPtr clip(raw);
    std::printf("kind %s\n", input_kind_name(info.kind));
    std::printf("size %ux%u source %ux%u\n", info.width, info.height, info.source_width, info.source_height);
    std::printf("frames %u\n", info.frame_count);
    std::printf("rate %u/%u\n", info.rate.num, info.rate.den);
    std::printf("time_base %u/%u\n", info.time_base.num, info.time_base.den);
    if (info.has_sound) {
        std::printf("sound %u Hz %u channels\n", info.sound_rate, info.sound_channels);
    } else {
        std::printf("sound none\n");
    }

    SoundOut sound;
    sound.channels = info.sound_channels;
    if (!sound_path.empty()) {
        sound.file = std::fopen(sound_path.c_str(), "wb");
        if (sound.file == nullptr) return fail(InputError{InputErrorKind::cannot_open, nullptr, 0, 0, "cannot create " + sound_path});
    }
    input_set_sound_sink(clip.get(), &sound, store_sound);
    FILE* rgba_file = nullptr;
    if (!rgba_path.empty()) {
        rgba_file = std::fopen(rgba_path.c_str(), "wb");
        if (rgba_file == nullptr) return fail(InputError{InputErrorKind::cannot_open, nullptr, 0, 0, "cannot create " + rgba_path});
    }

    if (InputError e = input_start_video(clip.get()); e.failed()) return fail(e);
    size_t bytes = 0;
    // The buffer follows info.width and info.height, not the source size printed beside them, and
    // the same two values fix the size of each picture in the -rgba file.
    if (!rgba_frame_bytes(info.width, info.height, &bytes)) return fail(InputError{InputErrorKind::memory, nullptr, 0, 0, "picture too large"});
    std::vector<uint8_t> rgba(bytes);
    uint32_t pictures = 0;
    for (;;) {
        int64_t pts = 0;
        InputError e;
        // Three outcomes: error ends the run, end leaves the loop, and anything else means the
        // buffer holds a picture to print and store.
        const InputRead r = input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e);
        if (r == InputRead::error) return fail(e);
        if (r == InputRead::end) break;
        if (!quiet) std::printf("picture %u pts %lld\n", pictures, static_cast<long long>(pts));
        if (rgba_file != nullptr && std::fwrite(rgba.data(), 1, rgba.size(), rgba_file) != rgba.size()) {
            return fail(InputError{InputErrorKind::cannot_open, nullptr, 0, 0, "cannot write " + rgba_path});
        }
        ++pictures;
    }
    if (InputError e = input_stop_video(clip.get()); e.failed()) return fail(e);
    if (InputError e = input_release_video(clip.get()); e.failed()) return fail(e);
    if (InputError e = input_finish_sound(clip.get()); e.failed()) return fail(e);
    // fclose flushes what stdio still buffers, so a full disk may show up only here; its result
    // decides the status.
    if (rgba_file != nullptr && std::fclose(rgba_file) != 0) return 1;
    if (sound.file != nullptr && std::fclose(sound.file) != 0) return 1;
    std::printf("pictures %u\n", pictures);
    std::printf("sound_frames %llu\n", static_cast<unsigned long long>(sound.frames));
    std::printf("peak_kib %ld\n", peak_kib());
    return 0;
}

#include "encoder/run_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/options.h"
#include "encoder/paced_pictures.h"
#include "encoder/rate_file.h"
#include "encoder/rate_passes.h"
#include "encoder/run_outputs.h"
#include "encoder/sound_stage.h"
#include "input/input.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"
#include "platform/avi/riff.h"
#include "platform/console/console.h"
#include "platform/files/safe_output.h"
#include "roq/pacing.h"
#include "roq/psnr.h"
#include "roq/targets.h"
#include "roq/video_decode.h"
#include "sound/sound_input.h"

namespace {

void default_avi_error(const char* operation, uint32_t code) {
    std::printf("Error: %s failed.  Code %x\n", operation, code);
}

int fail(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    return 1;
}

int fail_avi(const RunHooks& hooks, const char* operation, uint32_t code) {
    (hooks.print_avi_error != nullptr ? hooks.print_avi_error : default_avi_error)(operation, code);
    std::fflush(stdout);
    return 1;
}

int fail_write(const SafeOutput& output, const char* prefix) {
    std::printf("%sCould not write %s: %s\n", prefix, output.final_path.c_str(), safe_output_error(output).c_str());
    std::fflush(stdout);
    return 1;
}

// A failure of the input module: the classic line for a failed reader call, else
// the module's own message.
int fail_input(const RunHooks& hooks, const InputError& error, const char* prefix = "") {
    std::fputs(prefix, stdout);
    if (error.kind == InputErrorKind::reader_call) return fail_avi(hooks, error.call, error.code);
    std::printf("%s\n", error.message.c_str());
    std::fflush(stdout);
    return 1;
}

// Console progress. Through a pipe or into a file: a ruler, then 76 marks between
// brackets as frames complete. On a terminal: one line redrawn in place, at most ten
// times a second, with the frames done of the total, the rate and the time left.
struct ConsoleProgress {
    uint32_t marks = 0;
    bool terminal = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
};

int console_before_frames(void* context, uint32_t, uint32_t) {
    auto* progress = static_cast<ConsoleProgress*>(context);
    progress->marks = 0;
    progress->terminal = output_is_terminal();
    progress->start = std::chrono::steady_clock::now();
    progress->shown = progress->start - std::chrono::seconds(1);
    if (progress->terminal) return 0;
    std::printf("0%%                 25%%                50%%                75%%              100%%\n");
    std::printf("[%76s]\r[", "");
    std::fflush(stdout);
    return 0;
}

// "1:05" or "1:02:05".
std::string clock_text(double seconds) {
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

void terminal_progress(ConsoleProgress* progress, uint32_t done, uint32_t total) {
    const auto now = std::chrono::steady_clock::now();
    const bool last = total != 0 && done >= total;
    if (!last && now - progress->shown < std::chrono::milliseconds(100)) return;
    progress->shown = now;
    const double elapsed = std::chrono::duration<double>(now - progress->start).count();
    const double rate = elapsed > 0 ? done / elapsed : 0;
    std::string line = "\rframe " + std::to_string(done);
    if (total != 0) line += " of " + std::to_string(total);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, ", %.1f frames/s", rate);
    line += numbers;
    if (total != 0 && rate > 0) line += ", " + clock_text(done >= total ? 0 : (total - done) / rate) + " left";
    std::fputs((line + "   ").c_str(), stdout);
    std::fflush(stdout);
}

bool console_after_frame(void* context, const RoqEncoder&, uint32_t done, uint32_t total, uint32_t) {
    auto* progress = static_cast<ConsoleProgress*>(context);
    if (progress->terminal) {
        terminal_progress(progress, done, total);
        return false;
    }
    // A clip whose length is not known shows its marks when it ends; one whose length
    // was only expected never shows more than 76.
    if (total == 0) return false;
    const uint64_t target = done >= total ? 76 : uint64_t(done) * 76 / total;
    bool printed = false;
    while (progress->marks < target) {
        std::putchar('*');
        ++progress->marks;
        printed = true;
    }
    if (printed) std::fflush(stdout);
    return false;
}

// "-psnr": every frame's error against the picture it coded.
struct QualityTally {
    uint32_t frames = 0;
    double sum_db = 0;
    uint64_t sse = 0;
    uint64_t pixels = 0;
    double worst_db = 0;
    uint32_t worst_frame = 0;  // counted from 0
};

void quality_add(QualityTally* tally, uint64_t sse, uint64_t pixels) {
    const double db = psnr_db(sse, pixels);
    if (tally->frames == 0 || db < tally->worst_db) {
        tally->worst_db = db;
        tally->worst_frame = tally->frames;
    }
    ++tally->frames;
    tally->sum_db += db;
    tally->sse += sse;
    tally->pixels += pixels;
}

void print_quality(const QualityTally& tally) {
    if (tally.frames == 0) return;
    std::printf("PSNR (RGB): mean %.2f dB over %u frames, overall %.2f dB, worst %.2f dB at frame %u\n",
                tally.sum_db / tally.frames, tally.frames, psnr_db(tally.sse, tally.pixels), tally.worst_db,
                tally.worst_frame);
}

// Hooks of the frame loop, over the run's files and the program's hooks.
struct LoopContext {
    RunFiles* files = nullptr;
    const RunHooks* hooks = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int refused_status = 0;  // what the program's before_frames hook asked for
    QualityTally* quality = nullptr;  // "-psnr": the coded pictures' errors
};

// The ruler (or the preview window), then the note that pictures are read.
bool loop_before_frames(void* context) {
    auto* loop = static_cast<LoopContext*>(context);
    const RunHooks& hooks = *loop->hooks;
    if (hooks.before_frames != nullptr) {
        loop->refused_status = hooks.before_frames(hooks.context, loop->width, loop->height);
        if (loop->refused_status != 0) return false;
    }
    if (hooks.after_decompressor_open != nullptr) hooks.after_decompressor_open(hooks.context);
    return true;
}

bool loop_outputs_ok(void* context) {
    const RunFiles& files = *static_cast<LoopContext*>(context)->files;
    return !files.roq.failed && !files.cache.out.failed;
}

bool loop_after_frame(void* context, const RoqEncoder& encoder, const uint8_t* picture, uint32_t done,
                      uint32_t total) {
    auto* loop = static_cast<LoopContext*>(context);
    if (loop->quality != nullptr) {
        // The reconstruction is the picture a player shows for this frame.
        const size_t pixels = size_t(encoder.width) * encoder.height;
        quality_add(loop->quality, rgba_sse(picture, encoder.previous_reconstruction.pixels, pixels), pixels);
    }
    test_kill_point(("frame:" + std::to_string(done)).c_str());
    const RunHooks& hooks = *loop->hooks;
    return hooks.after_frame != nullptr && hooks.after_frame(hooks.context, encoder, done, total, loop->files->roq_bytes);
}

// Prints the message of a failed frame loop; returns the exit status.
int report_clip_failure(const ClipResult& result, const RunFiles& files, const RunHooks& hooks) {
    switch (result.status) {
        case ClipStatus::complete:
        case ClipStatus::stopped:
            return 0;
        case ClipStatus::refused:
            std::fflush(stdout);
            return result.refused_status;
        case ClipStatus::header_failed:
            std::fflush(stdout);
            return 1;
        case ClipStatus::encode_failed:
            return fail(hooks.encode_failed_message);
        case ClipStatus::too_long:
            return fail("\n\nThe clip is too long: a movie holds at most 4294967295 frames\n");
        case ClipStatus::write_failed: {
            const char* prefix = result.frames_encoded == 0 ? "" : "\n\n";
            return fail_write(files.roq.failed ? files.roq : files.cache.out, prefix);
        }
        case ClipStatus::read_failed:
            break;
    }
    const PictureError& error = result.picture_error;
    switch (error.failure) {
        case PictureFailure::no_reader:
            std::printf("Failed to open frame %i\n", static_cast<int>(error.picture));
            std::fflush(stdout);
            return 1;
        case PictureFailure::not_24_bit:
            return fail("\n\nOnly 24-bit input video is supported");
        case PictureFailure::compressed:
            return fail("\n\nCompressed BMP streams are not supported");
        case PictureFailure::short_data:
            std::printf("\n\nFrame %u holds less picture data than its size requires\n", error.picture);
            std::fflush(stdout);
            return 1;
        case PictureFailure::input_error:
            std::printf("\n\n%s\n", error.message.c_str());
            std::fflush(stdout);
            return 1;
        case PictureFailure::source_error:
        case PictureFailure::none:
        case PictureFailure::end_of_clip:
            break;
    }
    std::fputs("\n\n", stdout);
    return fail_avi(hooks, error.operation != nullptr ? error.operation : kAviNameGetFrame, error.code);
}

// Whether pictures of width x height stretch the clip's own shape (source_width x
// source_height) by more than 2% on either side.
bool stretches_shape(uint32_t width, uint32_t height, uint32_t source_width, uint32_t source_height) {
    const uint64_t a = uint64_t(width) * source_height;
    const uint64_t b = uint64_t(height) * source_width;
    return (a > b ? a - b : b - a) * 50 > (a < b ? a : b);
}

// False, after a line naming a -size that fits, when the target's players do not
// take pictures of width x height (and, where that size would stretch the clip's
// own shape and the pictures are stretched, the -fit that keeps it).
bool picture_suits_target(const RunSettings& settings, const InputInfo& info) {
    const uint32_t width = info.width;
    const uint32_t height = info.height;
    // Sizes no player takes are refused with the encoder, below.
    if (settings.target == Target::any) return true;
    const TargetRules& target = target_rules(settings.target);
    PictureRule broken_rule;
    if (!first_broken_picture_rule(target, width, height, &broken_rule)) return true;
    uint32_t w = 0;
    uint32_t h = 0;
    suggest_picture_size(target, width, height, &w, &h);
    const bool keep_shape = settings.fit == FitMode::stretch && info.source_width != 0 && info.source_height != 0 &&
                            stretches_shape(w, h, info.source_width, info.source_height);
    std::printf("Pictures of %u x %u do not suit -target %s: %s; try -size %ux%u%s\n", width, height, target.name,
                picture_rule_text(target, broken_rule, Phrasing::demand).c_str(), w, h,
                keep_shape ? " -fit pad (keeps the clip's shape)" : "");
    return false;
}

// The module that will read `path`: forced by "-input", else chosen from the
// first bytes of a file (standard input is left to the modules' own choice).
InputKind expected_input_kind(const RunSettings& settings) {
    if (settings.input_kind != InputKind::automatic) return settings.input_kind;
    uint8_t head[12] = {};
    size_t got = 0;
    if (settings.input_name != "-") {
#ifdef _WIN32
        const int fd = open(settings.input_name.c_str(), O_RDONLY | O_BINARY | O_NOINHERIT);
#else
        const int fd = open(settings.input_name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
        if (fd >= 0) {
            const ssize_t n = read(fd, head, sizeof head);
            got = n > 0 ? size_t(n) : 0;
            close(fd);
        }
    }
    return input_choose_kind(settings.input_name, head, got);
}

void print_encoding_line(InputKind kind, const std::string& input_name) {
    const char* what = kind == InputKind::avi ? "AVI file" : kind == InputKind::y4m ? "Y4M stream" : "clip";
    std::printf("Encoding %s: %s\n", what, input_name == "-" ? "standard input" : input_name.c_str());
}

// ---- The run in phases: open, choose the sound route, encode, finish --------------

// A phase's result when the run goes on (any other value is the exit status).
constexpr int kGoOn = -1;

// Phase 1: the clip open, its pictures' buffer, and its pacing.
struct OpenedClip {
    InputClipPtr clip;
    InputInfo info;
    PacingChoice pacing;
    size_t rgba_bytes = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> rgba{nullptr, &std::free};
    uint32_t frame_count = 0;  // frames of the movie (only expected for an open-ended clip)
};

// Phase 2: where the movie's sound comes from. At most one of the routes is taken:
// the clip's stored sound copied after the video, sound decoded into a WAV file
// while the clip is read (from the clip or the "-sound" file), or the "-sound" file
// woven in as it is.
struct SoundRoute {
    StoredClipSound stored;
    SafeOutput captured_wav;
    CapturedSound captured;
    InputClipPtr sound_clip;  // a second reader, of the "-sound" file or of an AVI clip whose sound only libavcodec decodes
    std::string sound_file;   // woven in as it is, through libsndfile
    SoundRoute() = default;
    SoundRoute(const SoundRoute&) = delete;
    SoundRoute& operator=(const SoundRoute&) = delete;
};

// Phase 3: the encoded video.
struct EncodedVideo {
    QualityTally quality;
    uint64_t frames = 0;
};

// Pacing that would turn a few pictures into a great many frames is refused before
// any work: a rate under 1 or over 240 frames a second, given or read, or a movie of
// more than 4 times as many frames as the clip has pictures. "-keepframes" codes
// every picture once whatever the rate.
int refuse_runaway_pacing(const RunSettings& settings, const InputInfo& info, const PacingChoice& pacing) {
    if (settings.keep_frames || pacing.rate_assumed) return kGoOn;
    const uint64_t num = pacing.rate_num;
    const uint64_t den = pacing.rate_den;
    const char* whose = settings.in_rate_num != 0 ? "the rate given with -inrate" : "the clip's frame rate";
    const std::string name = settings.input_name == "-" ? "standard input" : settings.input_name;
    if (num < den || num > den * 240) {
        std::printf("%s: %s, %s frames/s, is %s: players show 30 frames a second. Give the clip's rate with -inrate "
                    "(1 to 240), or code every picture once with -keepframes\n",
                    name.c_str(), whose, format_rate(pacing.rate_num, pacing.rate_den).c_str(),
                    num < den ? "under 1" : "over 240");
        return fail("");
    }
    if (info.frame_count != 0 && pacing.frames > uint64_t(info.frame_count) * 4) {
        std::printf("%s: at %s frames/s (%s), its %u pictures would become %llu frames, more than 4 times as many. "
                    "Give the clip's rate with -inrate, or code every picture once with -keepframes\n",
                    name.c_str(), format_rate(pacing.rate_num, pacing.rate_den).c_str(), whose, info.frame_count,
                    static_cast<unsigned long long>(pacing.frames));
        return fail("");
    }
    return kGoOn;
}

// The pacing lines; a refused rate ends the run.
int report_pacing(const RunSettings& settings, const InputInfo& info, const PacingChoice& pacing) {
    const uint32_t rate_num = pacing.rate_num;
    const uint32_t rate_den = pacing.rate_den;
    if (settings.in_rate_num != 0) {
        std::printf("Taking the clip as %s frames/s (-inrate)\n", format_rate(rate_num, rate_den).c_str());
    } else if (pacing.rate_assumed) {
        std::printf("The clip gives no frame rate: taking it as 30 frames/s (-inrate sets another)\n");
    } else if (pacing.implausible) {
        std::printf("%s: a frame rate of %u/%u frames/s is not plausible; give the clip's rate with -inrate\n",
                    settings.input_name.c_str(), rate_num, rate_den);
        return fail("");
    }
    const bool at_30 = uint64_t(rate_num) == uint64_t(rate_den) * 30;
    if (!at_30 && settings.keep_frames) {
        const uint64_t percent = (uint64_t(rate_den) * 30 * 100 + rate_num / 2) / rate_num;
        std::printf("Warning: -keepframes codes every picture at 30 frames/s: the movie will play at %llu%% of "
                    "the clip's speed\n",
                    static_cast<unsigned long long>(percent));
    } else if (!at_30 && info.frame_count != 0) {
        std::printf("Pacing %s frames/s to 30 frames/s: %u pictures become %llu frames\n",
                    format_rate(rate_num, rate_den).c_str(), info.frame_count,
                    static_cast<unsigned long long>(pacing.frames));
    } else if (!at_30) {
        std::printf("Pacing %s frames/s to 30 frames/s\n", format_rate(rate_num, rate_den).c_str());
    }
    if (pacing.frames > UINT32_MAX) return fail("The paced movie would hold more than 4294967295 frames\n");
    return refuse_runaway_pacing(settings, info, pacing);
}

// Opens the clip and its video stream, and paces it. The first line names the clip
// and the module that reads it (an AVI file whose pictures need a decoder is read by
// libavformat); when the clip cannot be opened, the kind its name and first bytes
// suggest.
int open_clip(const RunSettings& settings, const RunHooks& hooks, OpenedClip* opened) {
    avi_file_init();
    InputClip* clip = nullptr;
    InputError input_error = input_open(settings.input_name, clip_input_options(settings), &clip, &opened->info);
    opened->clip.reset(clip);
    const InputInfo& info = opened->info;
    const InputKind shown_kind = !input_error.failed()          ? info.kind
                                 : settings.input_name == "-" ? settings.input_kind
                                                                : expected_input_kind(settings);
    print_encoding_line(shown_kind, settings.input_name);
    if (input_error.failed()) return fail_input(hooks, input_error);
    std::printf("Video size: %i x %i\n", static_cast<int>(info.source_width), static_cast<int>(info.source_height));
    if (hooks.after_size_line != nullptr) hooks.after_size_line(hooks.context);
    if (settings.fit != FitMode::stretch) {
        const std::string shown = settings.display_width != 0 ? std::to_string(settings.display_width) + ":" +
                                                                    std::to_string(settings.display_height)
                                                              : "its own shape";
        std::printf("Fitting the pictures into %u x %u shown at %s (-fit %s)\n", info.width, info.height,
                    shown.c_str(), fit_name(settings.fit));
    } else if (settings.size_width != 0) {
        std::printf("Scaling the pictures to %u x %u (bicubic)\n", info.width, info.height);
    }
    // calloc leaves a large buffer to the system's zeroed pages, so a header that
    // claims a huge picture costs no time before its size is refused.
    if (rgba_frame_bytes(info.width, info.height, &opened->rgba_bytes)) {
        const size_t bytes = opened->rgba_bytes == 0 ? 1 : opened->rgba_bytes;
        opened->rgba.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    }
    if (opened->rgba == nullptr) return fail("Could not create conversion map\n");

    input_error = input_start_video(opened->clip.get());
    if (input_error.failed()) return fail_input(hooks, input_error);

    // Pacing: players show 30 frames a second, so a clip at another rate is coded
    // as a viewer at 30 frames a second would see it.
    opened->pacing = choose_pacing(info, settings.in_rate_num, settings.in_rate_den, settings.keep_frames);
    if (const int status = report_pacing(settings, info, opened->pacing); status != kGoOn) return status;
    opened->frame_count = static_cast<uint32_t>(opened->pacing.frames);

    // Player targets (sizes the format does not allow are refused with the encoder, below).
    if (!picture_suits_target(settings, info)) return fail("");
    return kGoOn;
}

// A second reader whose decoded sound goes into the WAV file: of the "-sound" file
// (`sound_only`) or of the clip itself. False, with the error, when it cannot be had.
bool capture_with_lavf(const std::string& path, bool sound_only, const OutputNames& names, SoundRoute* route,
                       InputError* error, bool* capture_opened) {
    InputOptions sound_options;
    sound_options.kind = InputKind::lavf;
    sound_options.sound_only = sound_only;
    InputClip* other = nullptr;
    InputInfo other_info;
    *error = input_open(path, sound_options, &other, &other_info);
    route->sound_clip.reset(other);
    *capture_opened = false;
    if (error->failed() || (!sound_only && (!other_info.has_sound || other_info.sound_rate == 0))) return false;
    if (!begin_sound_capture(&route->captured, &route->captured_wav, names.wav, other_info.sound_rate,
                             other_info.sound_channels)) {
        return false;
    }
    *capture_opened = true;
    *error = input_set_sound_sink(route->sound_clip.get(), &route->captured, capture_sound_samples);
    return !error->failed();
}

// "-sound FILE": libsndfile weaves what it reads; what it cannot read (AAC, more
// than two channels) libavcodec may decode into the WAV file like a clip's sound.
int choose_sound_file(const RunSettings& settings, const RunHooks& hooks, const OutputNames& names,
                      SoundRoute* route) {
    SoundInput probe;
    const SoundOpenResult opened_sound = sound_input_open(&probe, settings.sound_path.c_str());
    const int channels = probe.channels;
    const int probe_rate = probe.sample_rate;
    sound_input_close(&probe);
    if (opened_sound == SoundOpenResult::kBadRate || opened_sound == SoundOpenResult::kNoResampler) {
        // Known now rather than after the video.
        std::printf("Only 11025, 22050, and 44100 sampling rates are supported\n");
        std::printf("Could not resample the sound from %d Hz to 22050 Hz\n", probe_rate);
        return fail("");
    }
    if (opened_sound != SoundOpenResult::kCannotOpen && opened_sound != SoundOpenResult::kBadChannels) {
        route->sound_file = settings.sound_path;
        return kGoOn;
    }
    if (input_lavf_available()) {
        InputError e;
        bool capture_opened = false;
        if (capture_with_lavf(settings.sound_path, true, names, route, &e, &capture_opened)) return kGoOn;
        if (!capture_opened && e.failed()) {
            std::printf("Could not open sound file %s\n", e.message.c_str());
            return fail("");
        }
        if (!capture_opened) return fail("Could not open WAV file\n");
        return fail_input(hooks, e);
    }
    if (opened_sound == SoundOpenResult::kCannotOpen) {
        std::printf("Could not open sound file %s\n", settings.sound_path.c_str());
        return fail("");
    }
    std::printf("Sound file %s has %d channels; only 1 or 2 channels are supported\n", settings.sound_path.c_str(),
                channels);
    return fail("");
}

// The clip's own sound, as its module delivers it. Sound stored in a form that
// cannot be copied may still be decoded by libavcodec; else the movie has none.
int choose_clip_sound(const RunSettings& settings, const RunHooks& hooks, const OutputNames& names,
                      const OpenedClip& opened, SoundRoute* route) {
    InputSoundRoute kind = InputSoundRoute::none;
    InputStoredSound stored;
    std::string why;
    const InputError e = input_sound_route(opened.clip.get(), &kind, &stored, &why);
    if (e.failed()) return fail_input(hooks, e);
    switch (kind) {
        case InputSoundRoute::none:
            return kGoOn;
        case InputSoundRoute::stored:
            route->stored.clip = opened.clip.get();
            route->stored.format = stored;
            return kGoOn;
        case InputSoundRoute::decoded: {
            const InputInfo& info = opened.info;
            if (!begin_sound_capture(&route->captured, &route->captured_wav, names.wav, info.sound_rate,
                                     info.sound_channels)) {
                return fail("Could not open WAV file\n");
            }
            const InputError sink = input_set_sound_sink(opened.clip.get(), &route->captured, capture_sound_samples);
            if (sink.failed()) return fail_input(hooks, sink);
            return kGoOn;
        }
        case InputSoundRoute::not_copyable:
            break;
    }
    bool decoded = false;
    if (input_lavf_available()) {
        InputError ignored;
        bool capture_opened = false;
        decoded = capture_with_lavf(settings.input_name, false, names, route, &ignored, &capture_opened);
        if (decoded) {
            std::printf("The clip's sound cannot be copied (%s): it is decoded instead\n", why.c_str());
        } else {
            route->sound_clip.reset();
            safe_output_discard(&route->captured_wav);
            route->captured = CapturedSound{};
        }
    }
    if (!decoded) std::printf("Sound skipped: %s. The movie will have no sound\n", why.c_str());
    return kGoOn;
}

// The route of the movie's sound, or none for players that ignore it.
int choose_sound(const RunSettings& settings, const RunHooks& hooks, const OutputNames& names,
                 const OpenedClip& opened, SoundRoute* route) {
    const TargetRules& target = target_rules(settings.target);
    if (target.stream.sound == SoundPlacement::none) {
        std::printf("No sound is written: %s players ignore the sound of RoQ movies (-target %s)\n", target.players,
                    target.name);
        return kGoOn;
    }
    return settings.sound_path.empty() ? choose_clip_sound(settings, hooks, names, opened, route)
                                       : choose_sound_file(settings, hooks, names, route);
}

// Whether the movie itself will carry the sound: not with -nomux, nor for players
// that take it from elsewhere or not at all (the target's row).
bool sound_in_movie(const RunSettings& settings) {
    return !settings.no_mux && target_rules(settings.target).stream.sound == SoundPlacement::in_file;
}

// The frame loop's plan and the encoder's settings for the clip.
void plan_encoder(const RunSettings& settings, const OpenedClip& opened, ClipPlan* plan, EncoderParams* params) {
    const uint32_t width = opened.info.width;
    const uint32_t height = opened.info.height;
    plan->width = width;
    plan->height = height;
    plan->frame_count = opened.frame_count;
    // Only the AVI reader knows its length for certain; other clips run to their end.
    plan->open_ended = opened.info.kind != InputKind::avi;
    plan->key_frame_interval = settings.key_frame_interval;
    plan->key_budget = frame_byte_budget(settings.key_frame_bits, settings.key_frame_ratio, width, height);
    plan->motion_budget = frame_byte_budget(settings.motion_frame_bits, settings.motion_frame_ratio, width, height);
    // A sized run's first pass codes as a fixed-budget run with these budgets would.
    if (sized_run(settings)) {
        first_pass_budgets(settings, opened.frame_count,
                           sound_in_movie(settings) && (opened.info.has_sound || !settings.sound_path.empty()),
                           &plan->key_budget, &plan->motion_budget);
    }
    // A frame's budget counts both of its chunks with their headers, so this cap
    // keeps every quad-VQ payload within the players' limit.
    const uint32_t cap = frame_budget_cap(settings.target);
    if (plan->key_budget > cap) plan->key_budget = cap;
    if (plan->motion_budget > cap) plan->motion_budget = cap;
    // Nothing else of the row asks anything of the encoder's choices: it writes no
    // chunk of size 0 (no codebook chunk without entries, no empty quad-VQ chunk),
    // every codebook chunk's size is exactly its entries', the signature says 30
    // frames a second, and no frame before frame 2 skips (skip copies need two
    // frames coded since the key frame).
    params->payload_limit = target_rules(settings.target).payload_limit;
    params->width = width;
    params->height = height;
    params->refine_passes = 1;
    // 0 (and anything below) uses every core; the output is the same for every count.
    params->threads = settings.threads > 0 ? static_cast<uint32_t>(settings.threads) : 0;
    params->quality = quality_level(settings);
}

// What the run's codebooks depend on besides the pictures (see CacheKey).
CacheKey cache_key(const RunSettings& settings, const OpenedClip& opened) {
    ClipPlan plan;
    EncoderParams params;
    plan_encoder(settings, opened, &plan, &params);
    CacheKey key;
    key.quality = params.quality;
    key.width = plan.width;
    key.height = plan.height;
    key.pacing_mode = static_cast<uint32_t>(opened.pacing.rule.mode);
    key.rate_num = opened.pacing.rate_num;
    key.rate_den = opened.pacing.rate_den;
    key.key_budget = plan.key_budget;
    key.motion_budget = plan.motion_budget;
    key.key_frame_interval = plan.key_frame_interval;
    return key;
}

// False (after the message) for a picture size the encoder cannot code.
bool size_encodable(uint32_t width, uint32_t height) {
    if (picture_size_allowed(width, height)) return true;
    uint32_t w = 0;
    uint32_t h = 0;
    suggest_picture_size(target_rules(Target::any), width, height, &w, &h);
    std::printf("Pictures of %u x %u cannot be encoded: width and height must be multiples of %u, "
                "from %u to %u; try -size %ux%u\n",
                width, height, kSideStep, kSideStep, kMaxSide, w, h);
    std::fflush(stdout);
    return false;
}

// ---- Sized runs ("-filesize", "-kbps") ----------------------------------------------

// The sound's samples at 22050 Hz, as the weaving will take them (none where the
// sound stays out of the movie).
uint64_t sound_samples(const RunSettings& settings, const SoundRoute& sound) {
    if (!sound_in_movie(settings)) return 0;
    if (!sound.sound_file.empty()) return count_file_sound(sound.sound_file);
    if (sound.stored.clip != nullptr) {
        // The WAVE format's sample rate (bytes 4 to 7).
        const uint32_t rate = riff_le32(sound.stored.format.wave_format + 4);
        return samples_at_22050(sound.stored.format.frames, rate);
    }
    if (sound.captured.wav == nullptr) return 0;
    return count_decoded_sound(sound.sound_clip != nullptr && !settings.sound_path.empty() ? settings.sound_path
                                                                                          : settings.input_name,
                               true);
}

void pass_progress_start(void* context) { console_before_frames(context, 0, 0); }

void pass_progress_frame(void* context, uint32_t done, uint32_t total) {
    console_after_frame(context, RoqEncoder{}, done, total, 0);
}

// The first pass, or what an earlier one measured of the same clip with the same
// options (encoder/rate_file.h); false when the first pass failed.
bool measure_frames(const RunSettings& settings, const ClipPlan& plan, const EncoderParams& params, RunFiles* files,
                    RatePlan* rate) {
    const RateFacts expected = expected_rate_facts(settings, files->cache.key, params.payload_limit, plan.frame_count);
    if (take_rate_file(settings, expected, files, rate)) {
        std::printf("Pass 1 of 2: using the measurements kept in %s\n", files->rates.path.c_str());
        return true;
    }
    std::printf("Pass 1 of 2: measuring every frame\n");
    ConsoleProgress progress;
    const PassProgress shown{&progress, pass_progress_start, pass_progress_frame};
    if (!run_first_pass(settings, plan, params, files, shown, rate)) return false;
    std::printf("\n");
    keep_rate_file(settings, expected, *rate, files);
    return true;
}

// The first pass, then the second pass's budgets for the size asked for; a size
// below the smallest the movie can be made in is refused here, before the movie
// is written.
int prepare_sized_run(const RunSettings& settings, const SoundRoute& sound, const ClipPlan& plan,
                      const EncoderParams& params, RunFiles* files, RatePlan* rate, RateController* control) {
    if (!measure_frames(settings, plan, params, files, rate)) return fail("");
    const uint64_t frames = rate->frames;
    const uint64_t sound_bytes = woven_sound_bytes(sound_samples(settings, sound), frames);
    const uint64_t target = sized_run_target(settings, frames);
    const uint64_t least = movie_header_bytes() + curves_least_bytes(rate->curves.data(), rate->curves.size()) +
                           sound_bytes;
    if (target < least) {
        std::printf("%s asks for %llu bytes: this movie cannot be made in fewer than %llu bytes (every frame as "
                    "small as the format allows%s); nothing was written\n",
                    settings.file_size != 0 ? "-filesize" : "-kbps", static_cast<unsigned long long>(target),
                    static_cast<unsigned long long>(least), sound_bytes != 0 ? ", and the sound" : "");
        return fail("");
    }
    start_rate_control(rate, sized_video_bytes(target, sound_bytes), &files->roq_bytes, control);
    control->files = files;
    std::printf("Pass 2 of 2: coding the movie to %llu bytes\n", static_cast<unsigned long long>(target));
    return kGoOn;
}

// Codes every frame into the run's files, then reads the rest of the sound and
// closes the video stream.
int encode_video(const RunSettings& settings, const RunHooks& hooks, OpenedClip* opened, SoundRoute* sound,
                 RunFiles* files, EncodedVideo* encoded) {
    std::fputs(hooks.before_encoder_init, stdout);
    if (!size_encodable(opened->info.width, opened->info.height)) return 1;
    ClipPlan plan;
    EncoderParams params;
    plan_encoder(settings, *opened, &plan, &params);
    RatePlan rate;
    RateController control;
    EncoderCallbacks callbacks = run_file_callbacks();
    void* callback_context = files;
    if (sized_run(settings)) {
        const int status = prepare_sized_run(settings, *sound, plan, params, files, &rate, &control);
        if (status != kGoOn) return status;
        plan.frame_budget = rate_frame_budget;
        plan.budget_context = &control;
        callbacks = second_pass_callbacks();
        callback_context = &control;
    }
    RoqEncoder encoder;
    if (!encoder_init(&encoder, params)) return fail("Not enough memory for the encoder\n");
    struct EncoderCloser {
        RoqEncoder* encoder;
        ~EncoderCloser() {
            if (encoder != nullptr) encoder_release(encoder);
        }
    } encoder_owner{&encoder};
    std::printf("Starting video\n");

    InputPictures module_pictures{opened->clip.get(), opened->rgba_bytes};
    PacedPictures paced;
    if (!paced_pictures_init(&paced, PictureStream{&module_pictures, read_input_picture}, opened->pacing.rule,
                             plan.width, plan.height)) {
        return fail("Could not create conversion map\n");
    }
    LoopContext loop{files, &hooks, plan.width, plan.height};
    if (settings.psnr) loop.quality = &encoded->quality;
    ClipLoopHooks loop_hooks;
    loop_hooks.context = &loop;
    loop_hooks.before_frames = loop_before_frames;
    loop_hooks.outputs_ok = loop_outputs_ok;
    loop_hooks.after_frame = loop_after_frame;
    ClipPictures pictures{&paced, paced_read, paced_is_repeat};
    files->encoder = &encoder;
    files->is_repeat = paced_is_repeat;
    files->repeat_context = &paced;
    ClipResult result =
        encode_clip(&encoder, pictures, plan, opened->rgba.get(), callbacks, callback_context, loop_hooks);
    if (result.status == ClipStatus::refused) result.refused_status = loop.refused_status;
    encoded->frames = result.frames_encoded;
    if (result.status != ClipStatus::complete && result.status != ClipStatus::stopped) {
        return report_clip_failure(result, *files, hooks);
    }
    if (plan.open_ended && result.frames_encoded == 0) {
        // A stream that ends before its first picture makes no movie: an empty one
        // would play as nothing and replace a good file of the same name.
        std::printf("\n\n%s: the clip holds no pictures\n",
                    settings.input_name == "-" ? "standard input" : settings.input_name.c_str());
        return fail("");
    }
    if (plan.open_ended && hooks.after_frame != nullptr) {
        // The length was only expected: the progress ends full.
        hooks.after_frame(hooks.context, encoder, result.frames_encoded, result.frames_encoded, files->roq_bytes);
    }
    // The rest of the sound, to the end of the clip.
    InputClip* clip = opened->clip.get();
    if (sound->captured.wav != nullptr) {
        const InputError e = input_finish_sound(sound->sound_clip != nullptr ? sound->sound_clip.get() : clip);
        if (e.failed()) return fail_input(hooks, e, "\n\n");
    }
    if (const InputError e = input_stop_video(clip); e.failed()) return fail_input(hooks, e);
    if (hooks.after_decompressor_close != nullptr) hooks.after_decompressor_close(hooks.context);
    encoder_owner.encoder = nullptr;
    encoder_release(&encoder);
    return kGoOn;
}

// The lines after the video, the files moved into place, and the sound woven in.
int finish_outputs(const RunSettings& settings, const RunHooks& hooks, const OutputNames& names,
                   OpenedClip* opened, SoundRoute* sound, RunFiles* files, const EncodedVideo& encoded) {
    std::printf("\n\nVideo compression complete!\n\n");
    if (settings.loop) std::printf("Loops: its first two frames need nothing a player holds from its end\n");
    std::fputs(files->cache.note.c_str(), stdout);
    if (settings.psnr) print_quality(encoded.quality);
    if (files->chunks.frames_over_limit != 0 && settings.target == Target::any) {
        std::printf("%u frames have a chunk of more than %u bytes (the largest holds %u): id-engine players stop "
                    "at such chunks (-target id3 keeps within their limits)\n",
                    files->chunks.frames_over_limit, kQ3ChunkPayloadLimit, files->chunks.largest_payload);
    }
    if (const InputError e = input_release_video(opened->clip.get()); e.failed()) return fail_input(hooks, e);

    if (!safe_output_close(&files->roq)) return fail_write(files->roq, "");
    // The cache is complete with the video: it is moved into place before the sound
    // step, whose failures do not make it less valid.
    if (!finish_cache(&files->cache)) return fail_write(files->cache.out, "");
    // What a sized run measured goes with the cache now in place, so it follows it.
    if (!finish_rate_file(&files->rates)) return fail_write(files->rates.out, "");
    test_kill_point("video");

    SoundStageHooks sound_hooks;
    sound_hooks.context = hooks.context;
    sound_hooks.print_avi_error = hooks.print_avi_error != nullptr ? hooks.print_avi_error : default_avi_error;
    sound_hooks.after_wav_create = hooks.after_wav_create;
    const SoundDestination destination{target_rules(settings.target).stream.sound, encoded.frames};
    const SoundStageResult sound_result = run_sound_stage(sound->stored, &sound->captured, sound->sound_file, names,
                                                          settings.no_mux, destination, &files->roq, sound_hooks);
    if (sound_result == SoundStageResult::failed) return fail("");

    if (sized_run(settings)) report_sized_result(settings, encoded.frames, names.roq);
    avi_file_exit();
    std::printf("Finished!  Press 'Enter' to exit\n");
    std::fflush(stdout);
    return sound_result == SoundStageResult::done ? 0 : 1;
}

// No output may be one of the inputs, also through links and "..": writing it
// would replace the clip or the sound with the movie (or a sized run's rate file).
// Refused before anything is read. Standard input and image-sequence patterns name
// no file to compare.
int refuse_outputs_among_inputs(const RunSettings& settings, const OutputNames& names) {
    // Only a sized run keeps a rate file.
    const std::string rates = sized_run(settings) ? names.rates : std::string();
    const struct {
        const std::string& path;
        const char* what;
    } outputs[] = {{names.roq, "movie"},
                   {names.cache, "codebook cache"},
                   {rates, "rate file"},
                   {names.wav, "WAV file"},
                   {names.video_only, "video-only movie"},
                   {names.ogg, "OGG file"}};
    const struct {
        const std::string& path;
        const char* what;
    } inputs[] = {{settings.input_name, "clip"}, {settings.sound_path, "sound file"}};
    // A folder where a file is to be kept (the WAV file only with "-nomux"; the
    // video-only file only when weaving fails; the OGG file for players that take
    // the sound beside the movie) is known now too.
    const bool sound_beside = target_rules(settings.target).stream.sound == SoundPlacement::beside;
    const struct {
        const std::string& path;
        const char* what;
        const char* option;
    } kept[] = {{names.roq, "movie", "-o PATH"},
                {names.cache, "codebook cache", "-cache PATH"},
                {rates, "rate file", "-cache PATH"},
                {settings.no_mux ? names.wav : std::string(), "WAV file", "-o PATH"},
                {sound_beside ? names.ogg : std::string(), "OGG file", "-o PATH"}};
    for (const auto& output : kept) {
        struct stat st {};
        if (!output.path.empty() && stat(output.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::printf("The %s %s is a folder: give a file name with %s\n", output.what, output.path.c_str(),
                        output.option);
            return fail("");
        }
    }
    for (const auto& output : outputs) {
        for (const auto& input : inputs) {
            if (output.path.empty() || input.path.empty() || input.path == "-") continue;
            if (same_existing_file(output.path.c_str(), input.path.c_str())) {
                std::printf("The %s %s would replace the %s %s: give another -o PATH\n", output.what,
                            output.path.c_str(), input.what, input.path.c_str());
                return fail("");
            }
        }
    }
    // Nor may the movie take the rate file's name (-o clip.cbr): each would replace the other.
    if (!rates.empty() && (std::filesystem::path(rates).lexically_normal() ==
                               std::filesystem::path(names.roq).lexically_normal() ||
                           same_existing_file(rates.c_str(), names.roq.c_str()))) {
        std::printf("The movie %s would replace the rate file %s: give another -o PATH\n", names.roq.c_str(),
                    rates.c_str());
        return fail("");
    }
    return kGoOn;
}

// True when the movie goes to standard output: "-o -", or a name of what standard
// output is (/dev/stdout, /proc/self/fd/1, ...).
bool names_standard_output(const std::string& path) {
    if (path == "-") return true;
    struct stat out {};
    struct stat named {};
    return !path.empty() && fstat(1, &out) == 0 && stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

// A movie written to a device or a pipe. On standard output, every message goes to
// standard error instead: the program's standard output becomes its standard error
// and the movie is written to a copy of the descriptor it had. No name is derived
// from a device's: the cache is kept only where "-cache PATH" says.
bool movie_to_device(RunSettings* settings) {
    const std::string& path = settings->output_path;
    if (path.empty() || (path != "-" && !names_device(path))) return true;
    if (names_standard_output(path)) {
#ifdef _WIN32
        // Windows has no name for a copy of a descriptor to write the movie through.
        return false;
#else
        std::fflush(stdout);
        const int movie = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (movie < 0 || dup2(2, 1) < 0) return false;
        settings->output_path = "/dev/fd/" + std::to_string(movie);
#endif
    }
    if (settings->cache_path.empty()) {
        settings->never_cache = true;
        settings->force_regen = true;
    }
    return true;
}

// The run's file names. For a movie written to a device or pipe, the WAV file of the
// sound stage is a file of the system's temporary folder, and a video that cannot
// be woven with its sound goes where the movie goes.
OutputNames run_output_names(const RunSettings& settings) {
    OutputNames names = output_names(settings);
    // A cache that is a device or a pipe has nothing beside it to keep a rate file in.
    if (names_device(names.cache)) names.rates.clear();
    if (settings.output_path.empty() || !names_device(settings.output_path)) return names;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    names.wav = folder + "/cinequant-" + std::to_string(getpid()) + ".wav";
    names.video_only = names.roq;
    // The sound kept beside a movie on a device is named after the clip.
    names.ogg = settings.input_name == "-" ? std::string() : derive_base_name(settings.input_name) + ".ogg";
    if (settings.cache_path.empty()) {
        names.cache.clear();
        names.rates.clear();
    }
    return names;
}

// What the end of a batch says of one clip.
struct ClipReport {
    uint64_t frames = 0;
    std::string movie;
};

// Codes one clip as a run of its own; returns its exit status.
int encode_one(const RunSettings& settings, const RunHooks& hooks, ClipReport* report) {
    if (settings.input_name == "-" && settings.output_path.empty()) {
        return fail("Reading the clip from standard input needs -o PATH for the movie\n");
    }
    if (sized_run(settings) && settings.input_name == "-") {
        return fail("-filesize and -kbps read the clip twice, and standard input cannot be read again: save the "
                    "clip to a file and name that\n");
    }
    if (settings.size_width != 0 && !input_lavf_available()) {
        return fail("-size needs libswscale, which this build of cinequant does not have\n");
    }
    if (settings.fit != FitMode::stretch && !input_lavf_available()) {
        return fail("-fit pad and -fit crop need libswscale, which this build of cinequant does not have\n");
    }
    const OutputNames names = run_output_names(settings);
    if (target_rules(settings.target).stream.sound == SoundPlacement::beside && names.ogg.empty()) {
        return fail("-target doom3 keeps the sound in a file beside the movie: give -o a file name\n");
    }
    if (const int status = refuse_outputs_among_inputs(settings, names); status != kGoOn) return status;
    report->movie = names.roq;

    // Output files, under temporary names until they are complete: the RoQ file,
    // then the codebook cache (and, when a sized run has measured, its rate file).
    auto files = std::make_unique<RunFiles>();
    if (!safe_output_create(&files->roq, names.roq)) {
        std::printf("Could not open RoQ file %s: %s\n", names.roq.c_str(), std::strerror(errno));
        return fail("");
    }
    if (!open_cache(&files->cache, names.cache, settings)) return fail("");
    files->rates.path = names.rates;

    OpenedClip opened;
    if (const int status = open_clip(settings, hooks, &opened); status != kGoOn) return status;
    // The sound is looked at before any work is done, so that a stream the run
    // cannot use is known now rather than after the video.
    SoundRoute sound;
    if (const int sound_status = choose_sound(settings, hooks, names, opened, &sound); sound_status != kGoOn) {
        return sound_status;
    }
    if (!check_cache(&files->cache, names.cache, settings, opened.frame_count, cache_key(settings, opened))) {
        return fail("");
    }

    EncodedVideo encoded;
    files->keep_start = settings.loop;
    const int status = encode_video(settings, hooks, &opened, &sound, files.get(), &encoded);
    report->frames = encoded.frames;
    if (status != kGoOn) return status;
    if (std::string why; settings.loop && !video_start_self_contained(files->start.data(), files->start.size(), &why)) {
        std::printf("\n\n%s cannot loop: %s\n", names.roq.c_str(), why.c_str());
        return fail("");
    }
    return finish_outputs(settings, hooks, names, &opened, &sound, files.get(), encoded);
}

// The line a batch ends with for one clip.
void print_batch_line(const std::string& clip, const ClipReport& report, double seconds, int status) {
    std::error_code error;
    const uintmax_t bytes = status == 0 ? std::filesystem::file_size(report.movie, error) : 0;
    std::printf("  %s: %llu frames, %llu bytes, %.1f s, %s\n", clip.c_str(),
                static_cast<unsigned long long>(report.frames), static_cast<unsigned long long>(error ? 0 : bytes),
                seconds, status == 0 ? "done" : "failed");
}

// Several clips: each coded as if run alone, a line for each at the end.
int encode_batch(const RunSettings& batch, const RunHooks& hooks) {
    std::vector<ClipReport> reports(batch.input_names.size());
    std::vector<double> seconds(batch.input_names.size());
    std::vector<int> statuses(batch.input_names.size());
    int failed = 0;
    for (size_t i = 0; i < batch.input_names.size(); ++i) {
        RunSettings settings = batch;
        settings.input_name = batch.input_names[i];
        settings.input_names = {settings.input_name};
        const auto start = std::chrono::steady_clock::now();
        statuses[i] = encode_one(settings, hooks, &reports[i]);
        seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (statuses[i] != 0) ++failed;
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%zu clips, %d failed:\n", batch.input_names.size(), failed);
    for (size_t i = 0; i < batch.input_names.size(); ++i) {
        print_batch_line(batch.input_names[i], reports[i], seconds[i], statuses[i]);
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

}  // namespace

RunHooks console_hooks() {
    static ConsoleProgress progress;
    RunHooks hooks;
    hooks.context = &progress;
    hooks.before_frames = console_before_frames;
    hooks.after_frame = console_after_frame;
    return hooks;
}

int run_encoder_program(int argc, char** argv, const RunHooks& hooks) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    OptionSyntax syntax;
    syntax.accepts_threshold = hooks.accepts_threshold;
    syntax.accepts_threads = true;
    RunSettings settings;
    const cli::Parsed parsed = parse_encoder_command_line(args, syntax, &settings);
    const cli::Program<RunSettings>& program = encoder_program(syntax);
    if (cli::answer_request(parsed.request, cli::describe(program))) return 0;
    constexpr const char* kBannerLine = "cinequant - Simple RoQ video converter\n";
    if (parsed.request == cli::Request::usage_error) {
        // A bare "cinequant" asks for the usage text; anything else is told what was wrong.
        if (!args.empty()) cli::print_usage_reason(program.name, parsed.error);
        std::fputs(kBannerLine, stdout);
        std::fputs(cli::usage_text(cli::describe(program)).c_str(), stdout);
        std::fflush(stdout);
        return 1;
    }
    // The banner comes after the choice of where messages go, since a movie on
    // standard output moves them to standard error.
    const bool kept = movie_to_device(&settings);
    std::fputs(kBannerLine, stdout);
    if (!kept) return fail("Could not keep standard output for the movie: give -o a file name\n");
    int status = 0;
    if (settings.input_names.size() > 1 && !settings.output_path.empty()) {
        status = fail("-o names one movie: with several clips each movie is named after its clip\n");
    } else if (settings.input_names.size() > 1) {
        status = encode_batch(settings, hooks);
    } else {
        ClipReport report;
        status = encode_one(settings, hooks, &report);
    }
    if (settings.wait || console_closes_at_exit()) {
        if (status != 0) std::printf("Press 'Enter' to exit\n");
        std::fflush(stdout);
        (void)std::getchar();
    }
    return status;
}

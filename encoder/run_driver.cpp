#include "encoder/run_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/quality.h"
#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/options.h"
#include "encoder/paced_pictures.h"
#include "encoder/run_outputs.h"
#include "encoder/sound_stage.h"
#include "input/input.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"
#include "platform/files/safe_output.h"
#include "roq/pacing.h"
#include "roq/psnr.h"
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

// A failure of the input module: the classic line for AVI calls, else the module's
// own message.
int fail_input(const RunHooks& hooks, const InputError& error, const char* prefix = "") {
    std::fputs(prefix, stdout);
    if (error.kind == InputErrorKind::avi_call) return fail_avi(hooks, error.avi_operation, error.avi_code);
    std::printf("%s\n", error.message.c_str());
    std::fflush(stdout);
    return 1;
}

// Console progress: a ruler, then 76 marks between brackets as frames complete.
struct ConsoleProgress {
    uint32_t marks = 0;
};

int console_before_frames(void* context, uint32_t, uint32_t) {
    static_cast<ConsoleProgress*>(context)->marks = 0;
    std::printf("0%%                 25%%                50%%                75%%              100%%\n");
    std::printf("[%76s]\r[", "");
    std::fflush(stdout);
    return 0;
}

bool console_after_frame(void* context, const RoqEncoder&, uint32_t done, uint32_t total, uint32_t) {
    auto* progress = static_cast<ConsoleProgress*>(context);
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

bool valid_picture_size(uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width % 16 == 0 && height % 16 == 0 && width <= 65535 && height <= 65535;
}

bool power_of_two_up_to_512(uint32_t side) { return side >= 1 && side <= 512 && (side & (side - 1)) == 0; }

// The power of two up to 512 nearest to `side` (ties go to the smaller), at least 16.
uint32_t nearest_id3_side(uint32_t side) {
    uint32_t best = 16;
    for (uint32_t p = 16; p <= 512; p *= 2) {
        const uint32_t d_best = side > best ? side - best : best - side;
        const uint32_t d_p = side > p ? side - p : p - side;
        if (d_p < d_best) best = p;
    }
    return best;
}

// A size the encoder takes, close to width x height: each side rounded down to a
// multiple of 16 (up to 16 at the least).
void nearest_encodable_size(uint32_t width, uint32_t height, uint32_t* w, uint32_t* h) {
    *w = width < 16 ? 16 : (width > 65535 ? 65520 : width / 16 * 16);
    *h = height < 16 ? 16 : (height > 65535 ? 65520 : height / 16 * 16);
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
    std::printf("cinequant - Simple RoQ video converter\n");

    std::vector<std::string> args(argv + 1, argv + argc);
    OptionSyntax syntax;
    syntax.accepts_threshold = hooks.accepts_threshold;
    syntax.accepts_threads = true;
    const std::optional<RunSettings> parsed = parse_command_line(args, syntax);
    if (!parsed) {
        std::vector<std::string> extra;
        if (hooks.extra_usage_lines[0] != '\0') extra.emplace_back(hooks.extra_usage_lines);
        extra.emplace_back(kThreadsUsageLine);
        extra.emplace_back(kQualityUsageLine);
        extra.emplace_back(kPsnrUsageLine);
        extra.emplace_back(kInputUsageLines);
        std::fputs(usage_text(extra).c_str(), stdout);
        std::fflush(stdout);
        return 1;
    }
    const RunSettings& settings = *parsed;
    if (settings.input_name == "-" && settings.output_path.empty()) {
        return fail("Reading the clip from standard input needs -o PATH for the movie\n");
    }
    if (settings.size_width != 0 && !input_lavf_available()) {
        return fail("-size needs libswscale, which this build of cinequant does not have\n");
    }
    const OutputNames names = output_names(settings);

    // Output files, under temporary names until they are complete: the RoQ file,
    // then the codebook cache.
    auto files = std::make_unique<RunFiles>();
    if (!safe_output_create(&files->roq, names.roq)) return fail("Could not open RoQ file\n");
    if (!open_cache(&files->cache, names.cache, settings)) return fail("");
    const EncoderCallbacks callbacks = run_file_callbacks();

    // The clip: its size and length, then its video stream.
    avi_file_init();
    // The first line names the clip and the module that reads it (an AVI file whose
    // pictures need a decoder is read by libavformat); when the clip cannot be opened,
    // the kind its name and first bytes suggest.
    const bool from_pipe = settings.input_name == "-";
    InputOptions input_options;
    input_options.kind = settings.input_kind;
    input_options.scale_width = settings.size_width;
    input_options.scale_height = settings.size_height;
    InputClip* opened = nullptr;
    InputInfo info;
    InputError input_error = input_open(settings.input_name, input_options, &opened, &info);
    InputClipPtr clip(opened);
    const InputKind shown_kind = !input_error.failed() ? info.kind
                                 : from_pipe           ? settings.input_kind
                                                       : expected_input_kind(settings);
    print_encoding_line(shown_kind, settings.input_name);
    if (input_error.failed()) return fail_input(hooks, input_error);
    const uint32_t width = info.width;
    const uint32_t height = info.height;
    std::printf("Video size: %i x %i\n", static_cast<int>(info.source_width), static_cast<int>(info.source_height));
    if (hooks.after_size_line != nullptr) hooks.after_size_line(hooks.context);
    if (settings.size_width != 0) {
        std::printf("Scaling the pictures to %u x %u (bicubic)\n", width, height);
    }

    size_t rgba_bytes = 0;
    // calloc leaves a large buffer to the system's zeroed pages, so a header that
    // claims a huge picture costs no time before its size is refused.
    std::unique_ptr<uint8_t, decltype(&std::free)> rgba(nullptr, &std::free);
    if (rgba_frame_bytes(width, height, &rgba_bytes)) {
        rgba.reset(static_cast<uint8_t*>(std::calloc(rgba_bytes == 0 ? 1 : rgba_bytes, 1)));
    }
    if (rgba == nullptr) return fail("Could not create conversion map\n");

    input_error = input_start_video(clip.get());
    if (input_error.failed()) return fail_input(hooks, input_error);

    // Pacing: players show 30 frames a second, so a clip at another rate is coded
    // as a viewer at 30 frames a second would see it.
    const PacingChoice pacing = choose_pacing(info, settings.in_rate_num, settings.in_rate_den, settings.keep_frames);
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
    const PacingRule& rule = pacing.rule;
    const uint64_t frame_count = pacing.frames;
    if (!at_30 && settings.keep_frames) {
        const uint64_t percent = (uint64_t(rate_den) * 30 * 100 + rate_num / 2) / rate_num;
        std::printf("Warning: -keepframes codes every picture at 30 frames/s: the movie will play at %llu%% of "
                    "the clip's speed\n",
                    static_cast<unsigned long long>(percent));
    } else if (!at_30 && info.frame_count != 0) {
        std::printf("Pacing %s frames/s to 30 frames/s: %u pictures become %llu frames\n",
                    format_rate(rate_num, rate_den).c_str(), info.frame_count,
                    static_cast<unsigned long long>(frame_count));
    } else if (!at_30) {
        std::printf("Pacing %s frames/s to 30 frames/s\n", format_rate(rate_num, rate_den).c_str());
    }
    if (frame_count > UINT32_MAX) return fail("The paced movie would hold more than 4294967295 frames\n");

    // Player targets.
    if (settings.target == PlayerTarget::id3 && (!power_of_two_up_to_512(width) || !power_of_two_up_to_512(height))) {
        std::printf("Pictures of %u x %u do not suit -target id3: each side must be a power of two up to 512; "
                    "try -size %ux%u\n",
                    width, height, nearest_id3_side(width), nearest_id3_side(height));
        return fail("");
    }

    // The sound is looked at before any work is done, so that a stream the run
    // cannot use is known now rather than after the video.
    SoundStageHooks sound_hooks;
    sound_hooks.context = hooks.context;
    sound_hooks.print_avi_error = hooks.print_avi_error != nullptr ? hooks.print_avi_error : default_avi_error;
    sound_hooks.after_wav_create = hooks.after_wav_create;
    ClipSound sound;
    struct SoundCloser {
        ClipSound* sound;
        ~SoundCloser() { release_clip_sound(sound); }
    } sound_owner{&sound};
    SafeOutput captured_wav;
    CapturedSound captured;
    InputClipPtr sound_clip;  // a second reader of an AVI clip whose sound only libavcodec decodes
    std::string sound_file = settings.sound_path;  // woven in as it is, through libsndfile
    if (!settings.sound_path.empty()) {
        SoundInput probe;
        const SoundOpenResult opened_sound = sound_input_open(&probe, settings.sound_path.c_str());
        const int channels = probe.channels;
        sound_input_close(&probe);
        if (opened_sound != SoundOpenResult::kCannotOpen && opened_sound != SoundOpenResult::kBadChannels) {
            // libsndfile reads it.
        } else if (input_lavf_available()) {
            // What libsndfile cannot read (AAC, more than two channels) libavcodec may
            // decode: its sound goes into the WAV file like a clip's.
            InputOptions sound_options;
            sound_options.kind = InputKind::lavf;
            sound_options.sound_only = true;
            InputClip* other = nullptr;
            InputInfo other_info;
            const InputError e = input_open(settings.sound_path, sound_options, &other, &other_info);
            sound_clip.reset(other);
            if (e.failed()) {
                std::printf("Could not open sound file %s\n", e.message.c_str());
                return fail("");
            }
            if (!begin_sound_capture(&captured, &captured_wav, names.wav, other_info.sound_rate,
                                     other_info.sound_channels)) {
                return fail("Could not open WAV file\n");
            }
            input_error = input_set_sound_sink(sound_clip.get(), &captured, capture_sound_samples);
            if (input_error.failed()) return fail_input(hooks, input_error);
            sound_file.clear();
        } else if (opened_sound == SoundOpenResult::kCannotOpen) {
            std::printf("Could not open sound file %s\n", settings.sound_path.c_str());
            return fail("");
        } else {
            std::printf("Sound file %s has %d channels; only 1 or 2 channels are supported\n",
                        settings.sound_path.c_str(), channels);
            return fail("");
        }
    } else if (info.kind == InputKind::avi) {
        AviStream* stream = nullptr;
        if (input_avi_sound_stream(clip.get(), &stream) != kAviOk) stream = nullptr;
        std::string why;
        const SoundProbe probe = probe_clip_sound(stream, &sound, sound_hooks, &why);
        if (probe == SoundProbe::failed) return fail("");
        if (probe == SoundProbe::skipped) {
            // Samples that cannot be copied may still be decoded.
            bool decoded = false;
            if (input_lavf_available()) {
                InputOptions sound_options;
                sound_options.kind = InputKind::lavf;
                InputClip* other = nullptr;
                InputInfo other_info;
                const InputError e = input_open(settings.input_name, sound_options, &other, &other_info);
                sound_clip.reset(other);
                decoded = !e.failed() && other_info.has_sound && other_info.sound_rate != 0 &&
                          begin_sound_capture(&captured, &captured_wav, names.wav, other_info.sound_rate,
                                              other_info.sound_channels) &&
                          !input_set_sound_sink(sound_clip.get(), &captured, capture_sound_samples).failed();
                if (decoded) {
                    std::printf("The clip's sound cannot be copied (%s): it is decoded instead\n", why.c_str());
                } else {
                    sound_clip.reset();
                    safe_output_discard(&captured_wav);
                    captured = CapturedSound{};
                }
            }
            if (!decoded) std::printf("Sound skipped: %s. The movie will have no sound\n", why.c_str());
        }
    } else if (info.has_sound) {
        if (!begin_sound_capture(&captured, &captured_wav, names.wav, info.sound_rate, info.sound_channels)) {
            return fail("Could not open WAV file\n");
        }
        input_error = input_set_sound_sink(clip.get(), &captured, capture_sound_samples);
        if (input_error.failed()) return fail_input(hooks, input_error);
    }

    if (!check_cache(&files->cache, names.cache, settings, static_cast<uint32_t>(frame_count))) return fail("");

    // The encoder.
    std::fputs(hooks.before_encoder_init, stdout);
    if (!valid_picture_size(width, height)) {
        uint32_t w = 0;
        uint32_t h = 0;
        nearest_encodable_size(width, height, &w, &h);
        std::printf("Pictures of %u x %u cannot be encoded: width and height must be multiples of 16, "
                    "from 16 to 65535; try -size %ux%u\n",
                    width, height, w, h);
        std::fflush(stdout);
        return 1;
    }
    ClipPlan plan;
    plan.width = width;
    plan.height = height;
    plan.frame_count = static_cast<uint32_t>(frame_count);
    // Only the AVI reader knows its length for certain; other clips run to their end.
    plan.open_ended = info.kind != InputKind::avi;
    plan.key_frame_interval = settings.key_frame_interval;
    plan.key_budget = frame_byte_budget(settings.key_frame_bits, settings.key_frame_ratio, width, height);
    plan.motion_budget = frame_byte_budget(settings.motion_frame_bits, settings.motion_frame_ratio, width, height);
    if (settings.target == PlayerTarget::id3) {
        // A frame's budget counts both of its chunks with their headers, so this cap
        // keeps every quad-VQ payload within the players' limit.
        constexpr uint32_t kId3FrameBytes = kId3ChunkPayloadLimit + 8;
        if (plan.key_budget > kId3FrameBytes) plan.key_budget = kId3FrameBytes;
        if (plan.motion_budget > kId3FrameBytes) plan.motion_budget = kId3FrameBytes;
    }
    RoqEncoder encoder;
    EncoderParams params;
    params.width = width;
    params.height = height;
    params.refine_passes = 1;
    // 0 (and anything below) uses every core; the output is the same for every count.
    params.threads = settings.threads > 0 ? static_cast<uint32_t>(settings.threads) : 0;
    params.quality = quality_level(settings);
    if (!encoder_init(&encoder, params)) return fail("Not enough memory for the encoder\n");
    struct EncoderCloser {
        RoqEncoder* encoder;
        ~EncoderCloser() {
            if (encoder != nullptr) encoder_release(encoder);
        }
    } encoder_owner{&encoder};
    std::printf("Starting video\n");

    // The frame loop.
    InputPictures module_pictures{clip.get(), rgba_bytes};
    PacedPictures paced;
    if (!paced_pictures_init(&paced, PictureStream{&module_pictures, read_input_picture}, rule, width, height)) {
        return fail("Could not create conversion map\n");
    }
    LoopContext loop{files.get(), &hooks, width, height};
    QualityTally quality;
    if (settings.psnr) loop.quality = &quality;
    ClipLoopHooks loop_hooks;
    loop_hooks.context = &loop;
    loop_hooks.before_frames = loop_before_frames;
    loop_hooks.outputs_ok = loop_outputs_ok;
    loop_hooks.after_frame = loop_after_frame;
    ClipPictures pictures{&paced, paced_read, paced_is_repeat};
    files->encoder = &encoder;
    files->is_repeat = paced_is_repeat;
    files->repeat_context = &paced;
    ClipResult result = encode_clip(&encoder, pictures, plan, rgba.get(), callbacks, files.get(), loop_hooks);
    if (result.status == ClipStatus::refused) result.refused_status = loop.refused_status;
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
    if (captured.wav != nullptr) {
        input_error = input_finish_sound(sound_clip != nullptr ? sound_clip.get() : clip.get());
        if (input_error.failed()) return fail_input(hooks, input_error, "\n\n");
    }
    input_error = input_stop_video(clip.get());
    if (input_error.failed()) return fail_input(hooks, input_error);
    if (hooks.after_decompressor_close != nullptr) hooks.after_decompressor_close(hooks.context);
    encoder_owner.encoder = nullptr;
    encoder_release(&encoder);
    std::printf("\n\nVideo compression complete!\n\n");
    if (settings.psnr) print_quality(quality);
    if (files->chunks.frames_over_limit != 0) {
        std::printf("%u frames have a chunk of more than %u bytes (the largest holds %u): id-engine players stop "
                    "at such chunks (-target id3 keeps within their limits)\n",
                    files->chunks.frames_over_limit, kId3ChunkPayloadLimit, files->chunks.largest_payload);
    }
    input_error = input_release_video(clip.get());
    if (input_error.failed()) return fail_input(hooks, input_error);

    if (!safe_output_close(&files->roq)) return fail_write(files->roq, "");
    // The cache is complete with the video: it is moved into place before the sound
    // step, whose failures do not make it less valid.
    if (!finish_cache(&files->cache)) return fail_write(files->cache.out, "");
    test_kill_point("video");

    const SoundStageResult sound_result =
        run_sound_stage(&sound, &captured, sound_file, names, settings.no_mux, &files->roq, sound_hooks);
    if (sound_result == SoundStageResult::failed) return fail("");

    avi_file_exit();
    std::printf("Finished!  Press 'Enter' to exit\n");
    std::fflush(stdout);
    (void)std::getchar();
    return sound_result == SoundStageResult::done ? 0 : 1;
}

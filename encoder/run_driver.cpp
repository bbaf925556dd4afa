#include "encoder/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/options.h"
#include "encoder/paced_pictures.h"
#include "encoder/run_outputs.h"
#include "encoder/sound_stage.h"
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
    const uint64_t target = total == 0 ? 76 : uint64_t(done) * 76 / total;
    bool printed = false;
    while (progress->marks < target) {
        std::putchar('*');
        ++progress->marks;
        printed = true;
    }
    if (printed) std::fflush(stdout);
    return false;
}

// The clip's pictures as the frame loop reads them: the AVI frame reader and the
// conversion of its 24-bit pictures.
struct AviPictures {
    AviGetFrame* frames = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

bool read_avi_picture(void* context, uint32_t position, uint8_t* rgba, PictureError* error) {
    auto* source = static_cast<AviPictures*>(context);
    if (source->frames == nullptr) {
        error->failure = PictureFailure::no_reader;
        return false;
    }
    const uint8_t* dib = nullptr;
    size_t dib_size = 0;
    uint32_t code = avi_stream_get_frame(source->frames, static_cast<int32_t>(position), &dib, &dib_size);
    if (code == kAviOk && (dib == nullptr || dib_size < kBitmapInfoHeaderSize)) code = kAviErrBadSize;
    if (code != kAviOk) {
        *error = PictureError{PictureFailure::source_error, kAviNameGetFrame, code};
        return false;
    }
    const AviBitmapInfoHeader header = avi_decode_bitmap_header(dib);
    if (header.biBitCount != 24) {
        error->failure = PictureFailure::not_24_bit;
        return false;
    }
    if (header.biCompression != kBiRgb) {
        error->failure = PictureFailure::compressed;
        return false;
    }
    if (dib_to_rgba(dib + kBitmapInfoHeaderSize, dib_size - kBitmapInfoHeaderSize, source->width, source->height,
                    rgba) == nullptr) {
        error->failure = PictureFailure::short_data;
        return false;
    }
    return true;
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

// An AVI clip paced to 30 frames per second: frame k reads picture source_of(k).
struct AviPacedPictures {
    AviPictures avi;
    uint32_t rate_num = 30;  // 30/1: every picture once
    uint32_t rate_den = 1;
    uint32_t source_of(uint32_t k) const { return static_cast<uint32_t>(paced_source_frame(k, rate_num, rate_den)); }
};

bool read_paced_avi_picture(void* context, uint32_t position, uint8_t* rgba, PictureError* error) {
    auto* paced = static_cast<AviPacedPictures*>(context);
    return read_avi_picture(&paced->avi, paced->source_of(position), rgba, error);
}

bool paced_avi_repeats(const void* context, uint32_t position) {
    const auto* paced = static_cast<const AviPacedPictures*>(context);
    return position > 0 && paced->source_of(position) == paced->source_of(position - 1);
}

// Hooks of the frame loop, over the run's files and the program's hooks.
struct LoopContext {
    RunFiles* files = nullptr;
    const RunHooks* hooks = nullptr;
    AviPictures* pictures = nullptr;
    AviStream* video = nullptr;
    int refused_status = 0;  // what the program's before_frames hook asked for
    QualityTally* quality = nullptr;  // "-psnr": the coded pictures' errors
};

// The ruler (or the preview window), then the frame reader.
bool loop_before_frames(void* context) {
    auto* loop = static_cast<LoopContext*>(context);
    const RunHooks& hooks = *loop->hooks;
    if (hooks.before_frames != nullptr) {
        loop->refused_status = hooks.before_frames(hooks.context, loop->pictures->width, loop->pictures->height);
        if (loop->refused_status != 0) return false;
    }
    loop->pictures->frames = avi_stream_get_frame_open(loop->video);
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

// Prints the message of a failed frame loop; returns the exit status. `source_of`
// maps a frame to the clip's picture for the messages that name one.
int report_clip_failure(const ClipResult& result, const RunFiles& files, const RunHooks& hooks,
                        const AviPacedPictures& paced) {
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
            std::printf("Failed to open frame %i\n", static_cast<int>(paced.source_of(result.failed_position)));
            std::fflush(stdout);
            return 1;
        case PictureFailure::not_24_bit:
            return fail("\n\nOnly 24-bit input video is supported");
        case PictureFailure::compressed:
            return fail("\n\nCompressed BMP streams are not supported");
        case PictureFailure::short_data:
            std::printf("\n\nFrame %u holds less picture data than its size requires\n",
                        paced.source_of(result.failed_position));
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

// Rates of a clip outside these bounds are refused: below one picture in 100
// seconds or above 1000 pictures a second.
bool plausible_rate(uint32_t num, uint32_t den) {
    return num != 0 && den != 0 && uint64_t(num) * 100 >= den && uint64_t(num) <= uint64_t(den) * 1000;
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
    const OutputNames names = output_names(settings);

    // Output files, under temporary names until they are complete: the RoQ file,
    // then the codebook cache.
    auto files = std::make_unique<RunFiles>();
    if (!safe_output_create(&files->roq, names.roq)) return fail("Could not open RoQ file\n");
    if (!open_cache(&files->cache, names.cache, settings)) return fail("");
    const EncoderCallbacks callbacks = run_file_callbacks();

    // The clip: its size and length, then its video stream.
    avi_file_init();
    std::printf("Encoding AVI file: %s\n", settings.input_name.c_str());
    AviFile* avi_file = nullptr;
    uint32_t code = avi_file_open(&avi_file, settings.input_name.c_str());
    if (code != kAviOk) return fail_avi(hooks, kAviNameFileOpen, code);
    AviFileInfo file_info;
    code = avi_file_info(avi_file, &file_info);
    if (code != kAviOk) {
        avi_file_release(avi_file);
        return fail_avi(hooks, kAviNameFileInfo, code);
    }
    code = avi_file_release(avi_file);
    if (code != 0) return fail_avi(hooks, kAviNameFileRelease, code);
    const uint32_t width = file_info.dwWidth;
    const uint32_t height = file_info.dwHeight;
    const uint32_t picture_count = file_info.dwLength;
    std::printf("Video size: %i x %i\n", static_cast<int>(width), static_cast<int>(height));
    if (hooks.after_size_line != nullptr) hooks.after_size_line(hooks.context);

    size_t rgba_bytes = 0;
    // calloc leaves a large buffer to the system's zeroed pages, so a header that
    // claims a huge picture costs no time before its size is refused.
    std::unique_ptr<uint8_t, decltype(&std::free)> rgba(nullptr, &std::free);
    if (rgba_frame_bytes(width, height, &rgba_bytes)) {
        rgba.reset(static_cast<uint8_t*>(std::calloc(rgba_bytes == 0 ? 1 : rgba_bytes, 1)));
    }
    if (rgba == nullptr) return fail("Could not create conversion map\n");

    AviStream* video = nullptr;
    code = avi_stream_open_from_file(&video, settings.input_name.c_str(), kStreamTypeVideo, 0);
    if (code != kAviOk) return fail_avi(hooks, kAviNameStreamOpen, code);
    struct StreamCloser {
        AviStream* stream;
        ~StreamCloser() {
            if (stream != nullptr) avi_stream_release(stream);
        }
    } video_owner{video};
    AviStreamInfo video_info;
    code = avi_stream_info(video, &video_info);
    if (code != kAviOk) return fail_avi(hooks, kAviNameStreamInfo, code);

    // Pacing: players show 30 frames a second, so a clip at another rate is coded
    // as a viewer at 30 frames a second would see it.
    AviPacedPictures paced;
    paced.avi.width = width;
    paced.avi.height = height;
    uint32_t rate_num = video_info.dwRate;
    uint32_t rate_den = video_info.dwScale;
    if (settings.in_rate_num != 0) {
        rate_num = settings.in_rate_num;
        rate_den = settings.in_rate_den;
        std::printf("Taking the clip as %s frames/s (-inrate)\n", format_rate(rate_num, rate_den).c_str());
    } else if (rate_num == 0 || rate_den == 0) {
        rate_num = 30;
        rate_den = 1;
        std::printf("The clip gives no frame rate: taking it as 30 frames/s (-inrate sets another)\n");
    } else if (!plausible_rate(rate_num, rate_den)) {
        std::printf("The clip's frame rate of %u/%u frames/s is not plausible: give its rate with -inrate\n",
                    rate_num, rate_den);
        return fail("");
    }
    const bool at_30 = uint64_t(rate_num) == uint64_t(rate_den) * 30;
    uint32_t frame_count = picture_count;
    if (!at_30 && settings.keep_frames) {
        const uint64_t percent = (uint64_t(rate_den) * 30 * 100 + rate_num / 2) / rate_num;
        std::printf("Warning: -keepframes codes every picture at 30 frames/s: the movie will play at %llu%% of the "
                    "clip's speed\n",
                    static_cast<unsigned long long>(percent));
    } else if (!at_30) {
        const uint64_t frames = paced_frame_count(picture_count, rate_num, rate_den);
        if (frames > UINT32_MAX) return fail("The paced movie would hold more than 4294967295 frames\n");
        frame_count = static_cast<uint32_t>(frames);
        paced.rate_num = rate_num;
        paced.rate_den = rate_den;
        std::printf("Pacing %s frames/s to 30 frames/s: %u pictures become %u frames\n",
                    format_rate(rate_num, rate_den).c_str(), picture_count, frame_count);
    }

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
    if (!settings.sound_path.empty()) {
        SoundInput probe;
        const SoundOpenResult opened = sound_input_open(&probe, settings.sound_path.c_str());
        sound_input_close(&probe);
        if (opened == SoundOpenResult::kCannotOpen) {
            std::printf("Could not open sound file %s\n", settings.sound_path.c_str());
            return fail("");
        }
        if (opened == SoundOpenResult::kBadChannels) {
            std::printf("Sound file %s has %d channels; only 1 or 2 channels are supported\n",
                        settings.sound_path.c_str(), probe.channels);
            return fail("");
        }
    } else if (probe_clip_sound(settings.input_name, &sound, sound_hooks) == SoundProbe::failed) {
        return fail("");
    }

    if (!check_cache(&files->cache, names.cache, settings, frame_count)) return fail("");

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
    plan.frame_count = frame_count;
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
    if (!encoder_init(&encoder, params)) return fail("Not enough memory for the encoder\n");
    struct EncoderCloser {
        RoqEncoder* encoder;
        ~EncoderCloser() {
            if (encoder != nullptr) encoder_release(encoder);
        }
    } encoder_owner{&encoder};
    std::printf("Starting video\n");

    // The frame loop.
    LoopContext loop{files.get(), &hooks, &paced.avi, video};
    QualityTally quality;
    if (settings.psnr) loop.quality = &quality;
    ClipLoopHooks loop_hooks;
    loop_hooks.context = &loop;
    loop_hooks.before_frames = loop_before_frames;
    loop_hooks.outputs_ok = loop_outputs_ok;
    loop_hooks.after_frame = loop_after_frame;
    ClipPictures pictures{&paced, read_paced_avi_picture, paced_avi_repeats};
    files->encoder = &encoder;
    files->is_repeat = paced_avi_repeats;
    files->repeat_context = &paced;
    ClipResult result = encode_clip(&encoder, pictures, plan, rgba.get(), callbacks, files.get(), loop_hooks);
    if (result.status == ClipStatus::refused) result.refused_status = loop.refused_status;
    if (result.status != ClipStatus::complete && result.status != ClipStatus::stopped) {
        avi_stream_get_frame_close(paced.avi.frames);
        return report_clip_failure(result, *files, hooks, paced);
    }
    code = avi_stream_get_frame_close(paced.avi.frames);
    if (code != kAviOk) return fail_avi(hooks, kAviNameGetFrameClose, code);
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
    video_owner.stream = nullptr;
    code = avi_stream_release(video);
    if (code != 0) return fail_avi(hooks, kAviNameStreamRelease, code);

    if (!safe_output_close(&files->roq)) return fail_write(files->roq, "");
    // The cache is complete with the video: it is moved into place before the sound
    // step, whose failures do not make it less valid.
    if (!finish_cache(&files->cache)) return fail_write(files->cache.out, "");
    test_kill_point("video");

    const bool sound_ok =
        run_sound_stage(&sound, settings.sound_path, names, settings.no_mux, &files->roq, sound_hooks);

    avi_file_exit();
    std::printf("Finished!  Press 'Enter' to exit\n");
    std::fflush(stdout);
    (void)std::getchar();
    return sound_ok ? 0 : 1;
}

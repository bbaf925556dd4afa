#include "encoder/run_driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/options.h"
#include "encoder/sound_stage.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"
#include "platform/files/safe_output.h"
#include "roq/psnr.h"

namespace {

// The outputs of a run. Both files are written under temporary names (SafeOutput)
// and moved into place only when complete.
struct CacheFile {
    SafeOutput out;              // created when records are written
    FILE* in = nullptr;          // open when records are read
    bool regenerate = false;     // every read is a miss
    bool do_not_store = false;   // every write is a no-op
    bool completing = false;     // the cache read is shorter than the clip: copy it and add the rest
    uint32_t records_read = 0;
};

struct RunFiles {
    SafeOutput roq;
    uint32_t roq_bytes = 0;  // running count, wraps like the 32-bit counter it is
    CacheFile cache;
    ~RunFiles() {
        if (cache.in != nullptr) std::fclose(cache.in);
    }
};

int write_stream_callback(void* context, const uint8_t* bytes, size_t length) {
    auto* files = static_cast<RunFiles*>(context);
    files->roq_bytes += static_cast<uint32_t>(length);
    return files->roq.write(bytes, length) ? 1 : 0;
}

int read_codebooks_callback(void* context, CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    CacheFile& cache = files->cache;
    if (cache.regenerate || cache.in == nullptr) return 0;
    if (std::fread(record->bytes, 1, kCodebookRecordSize, cache.in) != kCodebookRecordSize) return 0;
    ++cache.records_read;
    // A cache being completed is copied record by record into its new file.
    if (cache.completing) cache.out.write(record->bytes, kCodebookRecordSize);
    return 1;
}

int write_codebooks_callback(void* context, const CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    if (files->cache.do_not_store) return 1;
    return files->cache.out.write(record->bytes, kCodebookRecordSize) ? 1 : 0;
}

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
            std::printf("Failed to open frame %i\n", static_cast<int>(result.failed_position));
            std::fflush(stdout);
            return 1;
        case PictureFailure::not_24_bit:
            return fail("\n\nOnly 24-bit input video is supported");
        case PictureFailure::compressed:
            return fail("\n\nCompressed BMP streams are not supported");
        case PictureFailure::short_data:
            std::printf("\n\nFrame %u holds less picture data than its size requires\n", result.failed_position);
            std::fflush(stdout);
            return 1;
        case PictureFailure::source_error:
        case PictureFailure::none:
            break;
    }
    std::fputs("\n\n", stdout);
    return fail_avi(hooks, error.operation != nullptr ? error.operation : kAviNameGetFrame, error.code);
}

// Opens the codebook cache as the options and the existing file say: an existing
// cache is read, a new one written. Returns false (after the message) when a cache
// that must be written cannot be created.
bool open_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings) {
    cache->regenerate = settings.force_regen;
    cache->do_not_store = settings.never_cache;
    if (!cache->regenerate) {
        cache->in = std::fopen(cache_path.c_str(), "rb");
        if (cache->in != nullptr) {
            cache->do_not_store = true;
        } else {
            cache->regenerate = true;
        }
    }
    if (!cache->do_not_store && !safe_output_create(&cache->out, cache_path)) {
        std::printf("Could not open codebook cache file\n");
        return false;
    }
    return true;
}

// Once the clip's length is known: a cache whose size is no whole number of records,
// or that holds more records than the clip has frames, belongs to another clip and
// is made anew; a cache shorter than the clip (left by a stopped run) is completed.
bool check_cache(CacheFile* cache, const std::string& cache_path, const RunSettings& settings, uint32_t frame_count) {
    if (cache->in == nullptr) return true;
    struct stat st {};
    const int64_t size = fstat(fileno(cache->in), &st) == 0 ? int64_t(st.st_size) : -1;
    const int64_t records = size / int64_t(kCodebookRecordSize);
    const char* wrong = nullptr;
    if (size < 0 || size % int64_t(kCodebookRecordSize) != 0) {
        wrong = "does not hold a whole number of records";
    } else if (records > int64_t(frame_count)) {
        wrong = "holds more records than the clip has frames";
    }
    if (wrong != nullptr) {
        std::printf("Codebook cache %s %s: it belongs to another clip, so it is not used%s\n", cache_path.c_str(),
                    wrong, settings.never_cache ? "" : " and is made anew");
        std::fclose(cache->in);
        cache->in = nullptr;
        cache->regenerate = true;
        cache->do_not_store = settings.never_cache;
    } else if (records < int64_t(frame_count) && !settings.never_cache) {
        cache->completing = true;
        cache->do_not_store = false;
    } else {
        return true;
    }
    if (!cache->do_not_store && !safe_output_create(&cache->out, cache_path)) {
        std::printf("Could not open codebook cache file\n");
        return false;
    }
    return true;
}

// Moves a written cache into place. A cache being completed that this run did not
// read to its end (a stopped run) keeps its remaining records.
bool finish_cache(CacheFile* cache) {
    if (cache->out.temp_path.empty()) return true;
    if (cache->completing && cache->in != nullptr) {
        uint8_t record[kCodebookRecordSize];
        while (std::fread(record, 1, sizeof record, cache->in) == sizeof record) cache->out.write(record, sizeof record);
    }
    return safe_output_commit(&cache->out);
}

bool valid_picture_size(uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width % 16 == 0 && height % 16 == 0 && width <= 65535 && height <= 65535;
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
        std::fputs(usage_text(extra).c_str(), stdout);
        std::fflush(stdout);
        return 1;
    }
    const RunSettings& settings = *parsed;

    // Output files, under temporary names until they are complete: the RoQ file,
    // then the codebook cache.
    const std::string base_name = derive_base_name(settings.input_name);
    auto files = std::make_unique<RunFiles>();
    if (!safe_output_create(&files->roq, base_name + ".RoQ")) return fail("Could not open RoQ file\n");
    const std::string cache_path = base_name + ".cbc";
    if (!open_cache(&files->cache, cache_path, settings)) return fail("");
    EncoderCallbacks callbacks;
    callbacks.write_stream = write_stream_callback;
    callbacks.read_codebooks = read_codebooks_callback;
    callbacks.write_codebooks = write_codebooks_callback;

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
    const uint32_t frame_count = file_info.dwLength;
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

    ClipPlan plan;
    plan.width = width;
    plan.height = height;
    plan.frame_count = frame_count;
    plan.key_frame_interval = settings.key_frame_interval;
    plan.key_budget = frame_byte_budget(settings.key_frame_bits, settings.key_frame_ratio, width, height);
    plan.motion_budget = frame_byte_budget(settings.motion_frame_bits, settings.motion_frame_ratio, width, height);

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
    if (probe_clip_sound(settings.input_name, &sound, sound_hooks) == SoundProbe::failed) return fail("");

    if (!check_cache(&files->cache, cache_path, settings, frame_count)) return fail("");

    // The encoder.
    std::fputs(hooks.before_encoder_init, stdout);
    if (!valid_picture_size(width, height)) {
        std::printf("Pictures of %u x %u cannot be encoded: width and height must be multiples of 16, "
                    "from 16 to 65535\n",
                    width, height);
        std::fflush(stdout);
        return 1;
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
    AviPictures pictures_source;
    pictures_source.width = width;
    pictures_source.height = height;
    LoopContext loop{files.get(), &hooks, &pictures_source, video};
    QualityTally quality;
    if (settings.psnr) loop.quality = &quality;
    ClipLoopHooks loop_hooks;
    loop_hooks.context = &loop;
    loop_hooks.before_frames = loop_before_frames;
    loop_hooks.outputs_ok = loop_outputs_ok;
    loop_hooks.after_frame = loop_after_frame;
    ClipPictures pictures{&pictures_source, read_avi_picture};
    ClipResult result = encode_clip(&encoder, pictures, plan, rgba.get(), callbacks, files.get(), loop_hooks);
    if (result.status == ClipStatus::refused) result.refused_status = loop.refused_status;
    if (result.status != ClipStatus::complete && result.status != ClipStatus::stopped) {
        avi_stream_get_frame_close(pictures_source.frames);
        return report_clip_failure(result, *files, hooks);
    }
    code = avi_stream_get_frame_close(pictures_source.frames);
    if (code != kAviOk) return fail_avi(hooks, kAviNameGetFrameClose, code);
    if (hooks.after_decompressor_close != nullptr) hooks.after_decompressor_close(hooks.context);
    encoder_owner.encoder = nullptr;
    encoder_release(&encoder);
    std::printf("\n\nVideo compression complete!\n\n");
    if (settings.psnr) print_quality(quality);
    video_owner.stream = nullptr;
    code = avi_stream_release(video);
    if (code != 0) return fail_avi(hooks, kAviNameStreamRelease, code);

    if (!safe_output_close(&files->roq)) return fail_write(files->roq, "");
    // The cache is complete with the video: it is moved into place before the sound
    // step, whose failures do not make it less valid.
    if (!finish_cache(&files->cache)) return fail_write(files->cache.out, "");
    test_kill_point("video");

    const bool sound_ok = run_sound_stage(&sound, base_name, settings.no_mux, &files->roq, sound_hooks);

    avi_file_exit();
    std::printf("Finished!  Press 'Enter' to exit\n");
    std::fflush(stdout);
    (void)std::getchar();
    return sound_ok ? 0 : 1;
}

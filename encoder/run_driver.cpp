#include "encoder/run_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/quality.h"
#include "core/roq_encoder.h"
#include "encoder/options.h"
#include "encoder/sound_stage.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"

namespace {

// An output file whose every write is checked: a full disk or an I/O error must
// not let the run report a damaged file as a success.
struct CheckedFile {
    FILE* file = nullptr;
    std::string path;
    bool failed = false;
    uint32_t bytes_written = 0;  // running count, wraps like the 32-bit counter it is

    bool write(const void* bytes, size_t length) {
        if (failed || file == nullptr) return false;
        if (length != 0 && std::fwrite(bytes, 1, length, file) != length) failed = true;
        return !failed;
    }
    // Flushes and closes; false when anything written could not be stored.
    bool close() {
        if (file == nullptr) return !failed;
        if (std::fflush(file) != 0) failed = true;
        if (std::fclose(file) != 0) failed = true;
        file = nullptr;
        return !failed;
    }
};

struct CacheFile {
    CheckedFile out;             // open when records are written
    FILE* in = nullptr;          // open when records are read
    bool regenerate = false;     // every read is a miss
    bool do_not_store = false;   // every write is a no-op
};

struct RunFiles {
    CheckedFile roq;
    CacheFile cache;
};

int write_stream_callback(void* context, const uint8_t* bytes, size_t length) {
    auto* files = static_cast<RunFiles*>(context);
    files->roq.bytes_written += static_cast<uint32_t>(length);
    return files->roq.write(bytes, length) ? 1 : 0;
}

int read_codebooks_callback(void* context, CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    if (files->cache.regenerate || files->cache.in == nullptr) return 0;
    return std::fread(record->bytes, 1, kCodebookRecordSize, files->cache.in) == kCodebookRecordSize ? 1 : 0;
}

int write_codebooks_callback(void* context, const CodebookRecord* record) {
    auto* files = static_cast<RunFiles*>(context);
    if (files->cache.do_not_store) return 1;
    return files->cache.out.write(record->bytes, kCodebookRecordSize) ? 1 : 0;
}

void default_avi_error(const char* operation, uint32_t code) {
    std::printf("Error: %s failed.  Code %x\n", operation, code);
}

[[noreturn]] void fail(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::exit(1);
}

[[noreturn]] void fail_avi(const RunHooks& hooks, const char* operation, uint32_t code) {
    (hooks.print_avi_error != nullptr ? hooks.print_avi_error : default_avi_error)(operation, code);
    std::fflush(stdout);
    std::exit(1);
}

[[noreturn]] void fail_write(const std::string& path, const char* prefix) {
    std::printf("%sCould not write %s: %s\n", prefix, path.c_str(), std::strerror(errno));
    std::fflush(stdout);
    std::exit(1);
}

// A write error on either output ends the run, naming the file.
void check_outputs(RunFiles& files, const char* prefix) {
    if (files.roq.failed) fail_write(files.roq.path, prefix);
    if (files.cache.out.failed) fail_write(files.cache.out.path, prefix);
}

// Console progress: a ruler, then 76 marks between brackets as frames complete.
struct ConsoleProgress {
    uint32_t marks = 0;
};

void console_before_frames(void* context, uint32_t, uint32_t) {
    static_cast<ConsoleProgress*>(context)->marks = 0;
    std::printf("0%%                 25%%                50%%                75%%              100%%\n");
    std::printf("[%76s]\r[", "");
    std::fflush(stdout);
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
        std::fputs(usage_text(extra).c_str(), stdout);
        std::fflush(stdout);
        return 1;
    }
    const RunSettings& settings = *parsed;

    // Output files: the RoQ file, then the codebook cache.
    const std::string base_name = derive_base_name(settings.input_name);
    auto files = std::make_unique<RunFiles>();
    files->roq.path = base_name + ".RoQ";
    files->roq.file = std::fopen(files->roq.path.c_str(), "wb");
    if (files->roq.file == nullptr) fail("Could not open RoQ file\n");

    files->cache.regenerate = settings.force_regen;
    files->cache.do_not_store = settings.never_cache;
    // A quality level's codebooks are its own: above level 0 the cache file's name
    // says the level, beside level 0's.
    const uint32_t quality = settings.quality > 0 ? static_cast<uint32_t>(settings.quality) : 0;
    const uint32_t level = quality < kHighestQuality ? quality : kHighestQuality;
    const std::string cache_path = base_name + (level == 0 ? "" : ".q" + std::to_string(level)) + ".cbc";
    if (!files->cache.regenerate) {
        files->cache.in = std::fopen(cache_path.c_str(), "rb");
        if (files->cache.in != nullptr) {
            files->cache.do_not_store = true;
        } else {
            files->cache.regenerate = true;
        }
    }
    if (!files->cache.do_not_store) {
        files->cache.out.path = cache_path;
        files->cache.out.file = std::fopen(cache_path.c_str(), "wb");
        if (files->cache.out.file == nullptr) fail("Could not open codebook cache file\n");
    }
    EncoderCallbacks callbacks;
    callbacks.write_stream = write_stream_callback;
    callbacks.read_codebooks = read_codebooks_callback;
    callbacks.write_codebooks = write_codebooks_callback;

    // The clip: its size and length, then its video stream.
    avi_file_init();
    std::printf("Encoding AVI file: %s\n", settings.input_name.c_str());
    AviFile* avi_file = nullptr;
    uint32_t code = avi_file_open(&avi_file, settings.input_name.c_str());
    if (code != kAviOk) fail_avi(hooks, kAviNameFileOpen, code);
    AviFileInfo file_info;
    code = avi_file_info(avi_file, &file_info);
    if (code != kAviOk) fail_avi(hooks, kAviNameFileInfo, code);
    code = avi_file_release(avi_file);
    if (code != 0) fail_avi(hooks, kAviNameFileRelease, code);
    const uint32_t width = file_info.dwWidth;
    const uint32_t height = file_info.dwHeight;
    const uint32_t frame_count = file_info.dwLength;
    std::printf("Video size: %i x %i\n", static_cast<int>(width), static_cast<int>(height));
    if (hooks.after_size_line != nullptr) hooks.after_size_line(hooks.context);

    size_t rgba_bytes = 0;
    // calloc leaves a large buffer to the system's zeroed pages, so a header that
    // claims a huge picture costs no time before the encoder refuses its size.
    std::unique_ptr<uint8_t, decltype(&std::free)> rgba(nullptr, &std::free);
    if (rgba_frame_bytes(width, height, &rgba_bytes)) {
        rgba.reset(static_cast<uint8_t*>(std::calloc(rgba_bytes == 0 ? 1 : rgba_bytes, 1)));
    }
    if (rgba == nullptr) fail("Could not create conversion map\n");

    const uint32_t key_budget =
        frame_byte_budget(settings.key_frame_bits, settings.key_frame_ratio, width, height);
    const uint32_t motion_budget =
        frame_byte_budget(settings.motion_frame_bits, settings.motion_frame_ratio, width, height);

    AviStream* video = nullptr;
    code = avi_stream_open_from_file(&video, settings.input_name.c_str(), kStreamTypeVideo, 0);
    if (code != kAviOk) fail_avi(hooks, kAviNameStreamOpen, code);
    AviStreamInfo video_info;
    code = avi_stream_info(video, &video_info);
    if (code != kAviOk) fail_avi(hooks, kAviNameStreamInfo, code);

    // The encoder and the stream header.
    std::fputs(hooks.before_encoder_init, stdout);
    RoqEncoder encoder;
    EncoderParams params;
    params.width = width;
    params.height = height;
    params.refine_passes = 1;
    // 0 (and anything below) uses every core; the output is the same for every count.
    params.threads = settings.threads > 0 ? static_cast<uint32_t>(settings.threads) : 0;
    params.quality = level;
    // Like every other failure of the run, these end the process at once: the
    // clip's stream and the files stay open and reachable until the end.
    if (!encoder_init(&encoder, params)) {
        std::fflush(stdout);
        std::exit(1);
    }
    std::printf("Starting video\n");
    if (!write_signature_chunk(&encoder, callbacks, files.get()) ||
        !write_info_chunk(&encoder, callbacks, files.get())) {
        std::fflush(stdout);
        std::exit(1);
    }
    check_outputs(*files, "");
    if (hooks.before_frames != nullptr) hooks.before_frames(hooks.context, width, height);

    // The frame loop. With a spare thread the encoder trains a picture's codebooks
    // while the frame before it is coded, so each picture is read and converted one
    // frame early, into the second buffer, and announced. A picture that cannot be
    // read early is read again in its turn, where its failure is reported as ever.
    AviGetFrame* frames = avi_stream_get_frame_open(video);
    if (hooks.after_decompressor_open != nullptr) hooks.after_decompressor_open(hooks.context);
    std::unique_ptr<uint8_t, decltype(&std::free)> ahead(nullptr, &std::free);
    if (encoder.threads > 1 && frame_count > 1) ahead.reset(static_cast<uint8_t*>(std::malloc(rgba_bytes)));
    // Reads the picture at `position` into `into`; with `report`, a failure ends
    // the run with its message, otherwise it only returns false.
    auto read_picture = [&](uint32_t position, uint8_t* into, bool report) {
        const uint8_t* dib = nullptr;
        size_t dib_size = 0;
        code = avi_stream_get_frame(frames, static_cast<int32_t>(position), &dib, &dib_size);
        if (code != kAviOk) {
            if (!report) return false;
            std::fputs("\n\n", stdout);
            fail_avi(hooks, kAviNameGetFrame, code);
        }
        if (dib == nullptr || dib_size < kBitmapInfoHeaderSize) {
            if (!report) return false;
            std::fputs("\n\n", stdout);
            fail_avi(hooks, kAviNameGetFrame, kAviErrBadSize);
        }
        const AviBitmapInfoHeader header = avi_decode_bitmap_header(dib);
        if (header.biBitCount != 24 || header.biCompression != kBiRgb) {
            if (!report) return false;
            if (header.biBitCount != 24) fail("\n\nOnly 24-bit input video is supported");
            fail("\n\nCompressed BMP streams are not supported");
        }
        if (dib_to_rgba(dib + kBitmapInfoHeaderSize, dib_size - kBitmapInfoHeaderSize, width, height, into) ==
            nullptr) {
            if (!report) return false;
            std::printf("\n\nFrame %u holds less picture data than its size requires\n", position);
            std::fflush(stdout);
            std::exit(1);
        }
        return true;
    };
    int32_t countdown = 0;
    bool read_early = false;  // rgba already holds the picture at `position`
    for (uint32_t position = 0; position < frame_count; ++position) {
        if (frames == nullptr) {
            std::printf("Failed to open frame %i\n", static_cast<int>(position));
            std::fflush(stdout);
            std::exit(1);
        }
        if (!read_early) read_picture(position, rgba.get(), true);

        if (countdown == 0) {
            encoder_start_key_frame(&encoder);
            encoder.byte_budget = key_budget;
            countdown = settings.key_frame_interval;
        } else {
            encoder.byte_budget = motion_budget;
        }
        --countdown;  // wraps like the 32-bit counter it models only after 2^31 frames

        read_early = ahead != nullptr && position + 1 < frame_count && read_picture(position + 1, ahead.get(), false);
        if (read_early) encoder_look_ahead(&encoder, RgbaFrame{ahead.get(), width, height});
        if (!encode_frame(&encoder, RgbaFrame{rgba.get(), width, height}, callbacks, files.get())) {
            fail(hooks.encode_failed_message);
        }
        if (read_early) std::swap(rgba, ahead);
        check_outputs(*files, "\n\n");
        if (hooks.after_frame != nullptr &&
            hooks.after_frame(hooks.context, encoder, position + 1, frame_count, files->roq.bytes_written)) {
            break;
        }
    }
    code = avi_stream_get_frame_close(frames);
    if (code != kAviOk) fail_avi(hooks, kAviNameGetFrameClose, code);
    if (hooks.after_decompressor_close != nullptr) hooks.after_decompressor_close(hooks.context);
    encoder_release(&encoder);
    std::printf("\n\nVideo compression complete!\n\n");
    code = avi_stream_release(video);
    if (code != 0) fail_avi(hooks, kAviNameStreamRelease, code);

    if (!files->roq.close()) fail_write(files->roq.path, "");
    if (files->cache.out.file != nullptr && std::fflush(files->cache.out.file) != 0) files->cache.out.failed = true;
    check_outputs(*files, "");

    SoundStageHooks sound_hooks;
    sound_hooks.context = hooks.context;
    sound_hooks.print_avi_error = hooks.print_avi_error != nullptr ? hooks.print_avi_error : default_avi_error;
    sound_hooks.after_wav_create = hooks.after_wav_create;
    const bool sound_ok = run_sound_stage(settings.input_name, base_name, settings.no_mux, sound_hooks);

    // The cache stays open to the end; a failure to store it is still reported.
    if (!files->cache.out.close()) fail_write(files->cache.out.path, "");
    if (files->cache.in != nullptr) std::fclose(files->cache.in);

    avi_file_exit();
    std::printf("Finished!  Press 'Enter' to exit\n");
    std::fflush(stdout);
    (void)std::getchar();
    return sound_ok ? 0 : 1;
}

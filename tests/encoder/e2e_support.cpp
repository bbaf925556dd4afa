/*
 * Gives the encoder's end-to-end tests their helpers: snapshots of folders, runs of the built
 * program, readers of RoQ chunks and typecodes, an encode made inside the test process, and
 * decoders to compare results with. The in-process encode drives the library's own pacing, rate
 * and clip-loop code, while one sink object, passed as context to each callback, gathers the
 * stream, the cache hits, the generated codebooks and the reconstructions. Pictures come back as
 * packed 24-bit RGB whichever decoder made them, so their byte vectors can be compared directly.
 * Decodes by ffmpeg pass through a temporary file that is read and then removed.
 */
#include "tests/encoder/e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/color.h"
#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/paced_pictures.h"
#include "encoder/rate_passes.h"
#include "encoder/run_outputs.h"
#include "input/input.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"
#include "roq/sound_decode.h"
#include "roq/video_decode.h"
#include "tools/avi_writer.h"

namespace e2e {

// ---- Files ------------------------------------------------------------------------

Tree snapshot(const std::string& dir) {
    Tree tree;
    std::error_code ec;
    // The error_code forms keep the walk from throwing: a folder that cannot be opened gives an
    // empty tree, and an error while advancing ends the walk with what was gathered so far.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::string name = std::filesystem::relative(path, dir, ec).string();
        TreeEntry entry;
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as a folder. The link's target text stands in for its contents.
        if (it->is_symlink(ec)) {
            entry.kind = 'l';
            const std::string target = std::filesystem::read_symlink(path, ec).string();
            entry.bytes.assign(target.begin(), target.end());
        } else if (it->is_directory(ec)) {
            entry.kind = 'd';
        } else {
            entry.bytes = read_file(path.string());
        }
        // "<name>.XXXXXX.part": the six characters are the random part of the name.
        const std::string suffix = ".part";
        // The 7 is the dot plus six random characters. "clip.RoQ.a1B2c3.part" has 20 characters,
        // so the dot is looked for at 20 - 5 - 7 = 8 and the name becomes "clip.RoQ.*.part". The
        // strict > demands at least one character before that dot.
        if (name.size() > suffix.size() + 7 && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name[name.size() - suffix.size() - 7] == '.') {
            name = name.substr(0, name.size() - suffix.size() - 7) + ".*.part";
            const std::string first = name;
            // Two temporary files of one output reduce to the same name, so later ones get "#2",
            // "#3" and so on instead of replacing the first. Directory order is unspecified, so
            // which file gets which number is not fixed.
            for (int copy = 2; tree.count(name) != 0; ++copy) name = first + "#" + std::to_string(copy);
        }
        tree[name] = std::move(entry);
    }
    return tree;
}

// Uses lstat, so a symbolic link reports its own inode and not its target's. 0 means the path
// could not be examined; two failed lookups therefore compare equal.
uint64_t inode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

// ---- Programs ------------------------------------------------------------------------

std::string cinequant_program() { return testsupport::cinequant_path(); }

StartedRun start_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    testsupport::ProgramCall call;
    call.argv = {program};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.dir = dir;
    for (const std::string& entry : env) {
        // Splits at the first '=', so a value may hold further ones: "A=b=c" sets A to "b=c". An
        // entry without '=' is skipped.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) call.env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return testsupport::start_program(call);
}

RunResult run_cinequant(const std::string& dir, const std::vector<std::string>& args) {
    testsupport::ProgramCall call;
    call.argv = {testsupport::cinequant_path()};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.dir = dir;
    return testsupport::run_program(call);
}

// ---- RoQ files ------------------------------------------------------------------------

Bytes video_chunks_only(const Bytes& file) {
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(file, &complete);
    Bytes out;
    bool first = true;
    size_t pos = 0;
    for (const Chunk& c : chunks) {
        // The first chunk counts as its 8 header bytes alone, since the size field of a RoQ file's
        // signature is not a payload length. Every later chunk is its 8-byte header plus its
        // payload.
        const size_t length = first ? 8 : 8 + c.size;
        if (!is_dpcm_chunk(c.id)) {
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                       file.begin() + static_cast<std::ptrdiff_t>(pos + length));
        }
        // Advances over sound chunks as well; pos must follow the input file even when nothing is
        // copied, or the next video chunk would be cut from the wrong place.
        pos += length;
        first = false;
    }
    return out;
}

TypecodeCounts count_typecodes(const Bytes& payload, uint32_t macroblocks) {
    TypecodeCounts counts;
    QuadVqStats stats;
    // A payload the census rejects returns the counts as constructed. Otherwise the two groups of
    // codings are added per typecode, and ok also requires that no payload byte was left unread.
    if (!quad_vq_census(payload.data(), payload.size(), macroblocks, &stats)) return counts;
    for (int t = 0; t < 4; ++t) counts.count[t] = stats.codings[0][t] + stats.codings[1][t];
    counts.ok = stats.unread_bytes == 0;
    return counts;
}

// ---- Reference encode -------------------------------------------------------------------

uint32_t ratio_budget(uint64_t ratio, uint32_t width, uint32_t height) {
    // The ratio is in ten-thousandths of the raw 24-bit picture. For 600 at 32x32: 600 * 1024 * 24
    // / 10000 = 1474 bits, rounded up to 185 bytes. The 64-bit ratio comes first so that the whole
    // product is computed in 64 bits.
    const uint64_t bits = ratio * width * height * 24 / 10000;
    return static_cast<uint32_t>((bits + 7) / 8);
}

namespace {

// The context behind all the callbacks below. It owns nothing: the result, the cache and the
// codebook file belong to others and must outlive the encode.
struct ReferenceSink {
    ReferenceResult* result;
    const std::vector<Bytes>* cache;
    size_t next_record = 0;
    bool keep_reconstructions = false;
    uint32_t written = 0;      // bytes, for a sized run's budgets
    FILE* codebooks = nullptr;  // a sized run's first-pass codebooks
};

int sink_write(void* context, const uint8_t* bytes, size_t length) {
    auto* sink = static_cast<ReferenceSink*>(context);
    sink->result->roq.insert(sink->result->roq.end(), bytes, bytes + length);
    // reference_encode hands this counter's address to the rate controller, so it must grow with
    // every write and the sink must not move during the encode.
    sink->written += static_cast<uint32_t>(length);
    return 1;
}

// Replaces sink_read in a sized run. Records are taken in file order, and a short read reports
// that there is none. It does not touch hits, which therefore stays empty in such a run.
int sink_read_first_pass(void* context, CodebookRecord* record) {
    auto* sink = static_cast<ReferenceSink*>(context);
    return std::fread(record->bytes, 1, kCodebookRecordSize, sink->codebooks) == kCodebookRecordSize ? 1 : 0;
}

int sink_read(void* context, CodebookRecord* record) {
    auto* sink = static_cast<ReferenceSink*>(context);
    const bool hit = sink->cache != nullptr && sink->next_record < sink->cache->size() &&
                     (*sink->cache)[sink->next_record].size() == kCodebookRecordSize;
    // Each request is logged, hit or miss, so hits has one entry per call. A miss leaves
    // next_record where it is: after a record of the wrong size, or past the end of the cache,
    // every later request misses too.
    sink->result->hits.push_back(hit);
    if (!hit) return 0;
    std::memcpy(record->bytes, (*sink->cache)[sink->next_record].data(), kCodebookRecordSize);
    ++sink->next_record;
    return 1;
}

int sink_store(void* context, const CodebookRecord* record) {
    auto* sink = static_cast<ReferenceSink*>(context);
    sink->result->generated.emplace_back(record->bytes, record->bytes + kCodebookRecordSize);
    return 1;
}

// After every frame: whether it was a key frame (the encoder counts frames from
// the last key frame: 1 right after one) and, when kept, what it reconstructed.
bool sink_after_frame(void* context, const RoqEncoder& encoder, const uint8_t*, uint32_t, uint32_t) {
    auto* sink = static_cast<ReferenceSink*>(context);
    sink->result->key.push_back(encoder.frames_since_key == 1);
    if (sink->keep_reconstructions) {
        const RgbaFrame& r = encoder.previous_reconstruction;
        // Copies the picture without its alpha byte, because the encoder's buffer is released
        // before the caller sees the result.
        Bytes rgb(size_t(r.width) * r.height * 3);
        for (size_t p = 0; p < size_t(r.width) * r.height; ++p) {
            rgb[p * 3 + 0] = r.pixels[p * 4 + 0];
            rgb[p * 3 + 1] = r.pixels[p * 4 + 1];
            rgb[p * 3 + 2] = r.pixels[p * 4 + 2];
        }
        sink->result->reconstructions.push_back(std::move(rgb));
    }
    return false;
}

// An empty string means success, and reference_encode derives ok from it; a clip that was stopped
// therefore counts as a success, like a complete one.
std::string clip_failure(const ClipResult& clip) {
    switch (clip.status) {
        case ClipStatus::complete:
        case ClipStatus::stopped:
            return "";
        case ClipStatus::refused:
            return "refused";
        case ClipStatus::header_failed:
            return "header";
        case ClipStatus::read_failed:
            return "read picture " + std::to_string(clip.failed_position) +
                   (clip.picture_error.operation != nullptr ? std::string(" ") + clip.picture_error.operation : "") +
                   (clip.picture_error.message.empty() ? "" : ": " + clip.picture_error.message);
        case ClipStatus::encode_failed:
            return "encode_frame " + std::to_string(clip.failed_position);
        case ClipStatus::write_failed:
            return "write";
        case ClipStatus::too_long:
            return "too long";
    }
    return "unknown";
}

}  // namespace

// Encodes the clip in the test process and returns the stream with what the sink recorded.
// Failures before the clip loop return early with error set to the step's name; later ones are
// worded by clip_failure.
ReferenceResult reference_encode(const std::string& avi_path, const ReferenceOptions& options) {
    ReferenceResult result;
    InputOptions input_options;
    input_options.kind = InputKind::avi;
    InputClip* opened = nullptr;
    InputInfo info;
    const InputError open_error = input_open(avi_path, input_options, &opened, &info);
    // The handle gets its owner before the error check, so every return below releases the clip.
    InputClipPtr clip(opened);
    if (open_error.failed()) {
        result.error = "input_open: " + open_error.message;
        return result;
    }
    result.width = info.width;
    result.height = info.height;
    size_t rgba_bytes = 0;
    if (!rgba_frame_bytes(info.width, info.height, &rgba_bytes)) {
        result.error = "rgba_frame_bytes";
        return result;
    }
    std::vector<uint8_t> rgba(rgba_bytes);
    if (input_start_video(clip.get()).failed()) {
        result.error = "input_start_video";
        return result;
    }

    // The pictures as cinequant paces them.
    const PacingChoice pacing = choose_pacing(info, 0, 0, options.keep_frames);
    // The paced stream points at this local, and the clip loop at paced; both must stay in scope
    // until encode_clip returns.
    InputPictures module_pictures{clip.get(), rgba_bytes};
    PacedPictures paced;
    if (!paced_pictures_init(&paced, PictureStream{&module_pictures, read_input_picture}, pacing.rule, info.width,
                             info.height)) {
        result.error = "paced_pictures_init";
        return result;
    }
    ClipPlan plan;
    plan.width = info.width;
    plan.height = info.height;
    // The minimum is taken in 64 bits before narrowing, so a very large paced count is capped by
    // max_frames and not wrapped.
    plan.frame_count = static_cast<uint32_t>(std::min<uint64_t>(pacing.frames, options.max_frames));
    plan.key_budget = options.key_budget;
    plan.motion_budget = options.motion_budget;
    plan.key_frame_interval = options.key_interval;

    RoqEncoder encoder;
    EncoderParams params;
    params.width = info.width;
    params.height = info.height;
    params.refine_passes = 1;
    params.quality = options.quality;
    params.kernels = options.kernels;
    if (!encoder_init(&encoder, params)) {
        result.error = "encoder_init";
        return result;
    }
    ReferenceSink sink{&result, options.cache, 0, options.keep_reconstructions};
    EncoderCallbacks callbacks;
    callbacks.write_stream = sink_write;
    callbacks.read_codebooks = sink_read;
    callbacks.write_codebooks = sink_store;
    // A sized run: the first pass over its own reading of the clip, then budgets
    // from the slope and the codebooks the first pass took.
    RatePlan rate;
    // The plan and the sink keep pointers into the controller and the rate plan, so these are
    // declared outside the block that fills them: they are used later, inside encode_clip.
    RateController control;
    RunFiles files;
    if (options.file_size != 0) {
        RunSettings settings;
        settings.input_name = avi_path;
        settings.input_kind = InputKind::avi;
        settings.file_size = options.file_size;
        settings.key_frame_interval = options.key_interval;
        settings.keep_frames = options.keep_frames;
        // Replaces the budgets taken from the options, so key_budget and motion_budget have no
        // effect when a file size is asked for.
        first_pass_budgets(settings, plan.frame_count, false, &plan.key_budget, &plan.motion_budget);
        files.cache.regenerate = true;
        files.cache.do_not_store = true;
        files.cache.never_store = true;
        // Must come before start_rate_control, which works from the rate plan filled here. The
        // encoder is already initialised by now, hence the explicit release on failure.
        if (!run_first_pass(settings, plan, params, &files, PassProgress{}, &rate)) {
            encoder_release(&encoder);
            result.error = "run_first_pass";
            return result;
        }
        start_rate_control(&rate, sized_video_bytes(options.file_size, 0), &sink.written, &control);
        plan.frame_budget = rate_frame_budget;
        plan.budget_context = &control;
        // Borrowed from the rate plan, which keeps ownership. From here on the codebooks come from
        // the first pass: options.cache is not consulted, and with no store callback generated
        // stays empty.
        sink.codebooks = rate.codebooks.get();
        callbacks.read_codebooks = sink_read_first_pass;
        callbacks.write_codebooks = nullptr;
    }
    ClipLoopHooks hooks;
    hooks.context = &sink;
    hooks.after_frame = sink_after_frame;
    const ClipPictures pictures{&paced, paced_read, paced_is_repeat};
    // The sink is passed twice, as the context of the stream callbacks and through hooks for the
    // after-frame call, so both write to the same result.
    const ClipResult clip_result = encode_clip(&encoder, pictures, plan, rgba.data(), callbacks, &sink, hooks);
    encoder_release(&encoder);
    result.frames = clip_result.frames_encoded;
    result.error = clip_failure(clip_result);
    result.ok = result.error.empty();
    return result;
}

// ---- Decoding by ffmpeg ---------------------------------------------------------------------

namespace {

// Lets mkstemp pick an unused name, deletes that file and returns the name with the suffix added.
// The returned path is not created here; the caller removes whatever is written to it.
std::string temp_file(const char* suffix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cq-e2e-decode-XXXXXX").string();
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd >= 0) ::close(fd);
    std::string path = buffer.data();
    std::remove(path.c_str());
    return path + suffix;
}

}  // namespace

bool ffmpeg_decode_video(const std::string& roq_path, uint32_t width, uint32_t height, std::vector<Bytes>* frames) {
    // The RoQ decoder's own pixel format is full-range 4:4:4, so asking for it
    // leaves the decoded values untouched by any conversion.
    const std::string out = temp_file(".yuv");
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate, so
    // the pictures correspond one to one with those decoded.
    const bool ok = ffmpeg("-i '" + roq_path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuvj444p '" +
                           out + "'");
    const Bytes yuv = read_file(out);
    // Removed before the result is checked, so a failed decode leaves no file behind either.
    std::remove(out.c_str());
    if (!ok) return false;
    const size_t plane = size_t(width) * height;
    // The output must be a whole number of pictures. Empty output passes this test and gives true
    // with no frames, so callers should check the count.
    if (plane == 0 || yuv.size() % (plane * 3) != 0) return false;
    frames->clear();
    for (size_t base = 0; base < yuv.size(); base += plane * 3) {
        Bytes rgb(plane * 3);
        for (size_t p = 0; p < plane; ++p) {
            // The three planes follow each other at full size: at 32x32, Y starts at base, U at
            // base + 1024, V at base + 2048, and the next picture at base + 3072.
            const Rgb c = yuv_to_rgb(yuv[base + p], yuv[base + plane + p], yuv[base + 2 * plane + p]);
            rgb[p * 3 + 0] = c.r;
            rgb[p * 3 + 1] = c.g;
            rgb[p * 3 + 2] = c.b;
        }
        frames->push_back(std::move(rgb));
    }
    return true;
}

// Decodes the source clip by ffmpeg, independently of the project's own AVI reader. The output is
// already packed RGB, so each picture is a plain slice of width * height * 3 bytes.
bool ffmpeg_decode_clip(const std::string& avi_path, uint32_t width, uint32_t height, std::vector<Bytes>* frames) {
    const std::string out = temp_file(".rgb");
    const bool ok =
        ffmpeg("-i '" + avi_path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + out + "'");
    const Bytes rgb = read_file(out);
    std::remove(out.c_str());
    const size_t frame_bytes = size_t(width) * height * 3;
    if (!ok || frame_bytes == 0 || rgb.size() % frame_bytes != 0) return false;
    frames->clear();
    for (size_t base = 0; base < rgb.size(); base += frame_bytes) {
        frames->emplace_back(rgb.begin() + static_cast<std::ptrdiff_t>(base),
                             rgb.begin() + static_cast<std::ptrdiff_t>(base + frame_bytes));
    }
    return true;
}

// Reads the clip through the project's AVI reader. The file handle serves only to get the size and
// frame count; the stream is then opened from the path on its own. On a failure midway frames
// keeps the pictures read before it.
bool reader_frames(const std::string& avi_path, std::vector<Bytes>* frames) {
    AviFile* file = nullptr;
    if (avi_file_open(&file, avi_path.c_str()) != kAviOk) return false;
    AviFileInfo info;
    avi_file_info(file, &info);
    avi_file_release(file);
    AviStream* stream = nullptr;
    if (avi_stream_open_from_file(&stream, avi_path.c_str(), kStreamTypeVideo, 0) != kAviOk) return false;
    AviGetFrame* reader = avi_stream_get_frame_open(stream);
    std::vector<uint8_t> rgba(size_t(info.dwWidth) * info.dwHeight * 4);
    bool ok = reader != nullptr;
    frames->clear();
    for (uint32_t i = 0; ok && i < info.dwLength; ++i) {
        const uint8_t* dib = nullptr;
        size_t dib_size = 0;
        // The order of these tests matters: the size is checked against the header before the
        // header is subtracted, since the unsigned difference would otherwise wrap to a huge
        // length. The pixels start right after the header.
        ok = avi_stream_get_frame(reader, static_cast<int32_t>(i), &dib, &dib_size) == kAviOk &&
             dib_size >= kBitmapInfoHeaderSize &&
             dib_to_rgba(dib + kBitmapInfoHeaderSize, dib_size - kBitmapInfoHeaderSize, info.dwWidth, info.dwHeight,
                         rgba.data()) != nullptr;
        if (!ok) break;
        Bytes rgb(size_t(info.dwWidth) * info.dwHeight * 3);
        for (size_t p = 0; p < size_t(info.dwWidth) * info.dwHeight; ++p) {
            for (size_t k = 0; k < 3; ++k) rgb[p * 3 + k] = rgba[p * 4 + k];
        }
        frames->push_back(std::move(rgb));
    }
    avi_stream_get_frame_close(reader);
    avi_stream_release(stream);
    return ok;
}

// Asks ffprobe for the channel count, then has ffmpeg decode the sound. *channels is set before
// the decode, so it may have changed even when the result is false.
bool ffmpeg_decode_sound(const std::string& roq_path, std::vector<int16_t>* samples, int* channels) {
    const std::string probe_out = temp_file(".txt");
    const std::string probe = "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of "
                              "default=noprint_wrappers=1:nokey=1 '" +
                              roq_path + "' > '" + probe_out + "'";
    const bool probed = std::system(probe.c_str()) == 0;
    const Bytes text = read_file(probe_out);
    std::remove(probe_out.c_str());
    if (!probed) return false;
    *channels = std::atoi(std::string(text.begin(), text.end()).c_str());
    const std::string out = temp_file(".raw");
    const bool ok = ffmpeg("-i '" + roq_path + "' -map 0:a:0 -f s16le -c:a pcm_s16le '" + out + "'");
    const Bytes raw = read_file(out);
    std::remove(out.c_str());
    if (!ok) return false;
    // Counts single samples, not sample frames: stereo is interleaved left, right, so one second
    // at 22050 Hz gives 44100 entries. An odd last byte is dropped.
    samples->resize(raw.size() / 2);
    // Joins the bytes low first, whatever the host's byte order: 0x34, 0x12 gives 0x1234, and
    // 0xFF, 0xFF gives 65535, which the cast turns into -1.
    for (size_t i = 0; i < samples->size(); ++i) {
        (*samples)[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    return true;
}

}  // namespace e2e

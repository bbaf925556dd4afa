/*
 * Turns a size or bitrate into per-frame byte budgets by coding the clip twice. The first pass
 * reads the clip through its own reader, throws the movie bytes away, and fills a RatePlan with
 * one curve and one budget per frame plus a temporary file of codebook records. The second pass
 * hangs on a RateController over that plan: before each frame it compares the stream's byte count
 * with its last look, charges the difference to what is spent, and solves the remaining curves for
 * the remaining bytes. The plan must therefore be filled before start_rate_control, and must
 * outlive the controller. The sound helpers count samples, so that the sound's share can be taken
 * off first.
 */
#include "encoder/rate_passes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "encoder/paced_pictures.h"
#include "encoder/rate_file.h"
#include "encoder/run_outputs.h"
#include "input/input.h"
#include "platform/avi/frame_convert.h"
#include "roq/chunk.h"
#include "roq/pacing.h"
#include "sound/sound_coders.h"
#include "sound/sound_input.h"

namespace {

constexpr uint64_t kHeaderBytes = 2 * kChunkHeaderSize + kInfoPayloadSize;  // signature and info chunks
constexpr uint64_t kStereoChunkOverhead = kChunkHeaderSize;
// The frames coded aim this far below the size, for what cannot be foreseen exactly
// (the sound's last samples, a frame that cannot step as far as its budget asks).
constexpr double kAimBelow = 0.004;
// Frames whose slope is found again before each of them; before those, every
// 1/kResolveSteps of the movie.
constexpr uint32_t kResolveSteps = 256;

// The first frame is a key frame, then one every `interval` frames; an interval below 1 leaves
// only the first. For 100 frames at interval 30: 1 + 99 / 30 = 4, at positions 0, 30, 60 and 90.
uint64_t key_frames(uint64_t frames, int32_t interval) {
    if (frames == 0) return 0;
    return interval < 1 ? 1 : 1 + (frames - 1) / uint64_t(interval);
}

// The bytes the frames' chunks may take together.
uint64_t video_allowance(uint64_t size, uint64_t sound) {
    // For a size of 1,000,000 this holds back 4,000 and aims at 996,000.
    const uint64_t aimed = size - static_cast<uint64_t>(double(size) * kAimBelow);
    // Compared before subtracting, because the unsigned difference would wrap to a huge allowance
    // when headers and sound alone fill the size.
    return aimed > kHeaderBytes + sound ? aimed - kHeaderBytes - sound : 0;
}

}  // namespace

uint64_t sized_video_bytes(uint64_t size, uint64_t sound_bytes) { return video_allowance(size, sound_bytes); }

uint64_t movie_header_bytes() { return kHeaderBytes; }

// A file size wins over a bitrate. The product is formed before the division so that little is
// lost to rounding: 1000 kbps over 300 frames gives 1000 x 300 x 25 / 6 = 1,250,000 bytes, ten
// seconds at 125,000.
uint64_t sized_run_target(const RunSettings& settings, uint64_t frames) {
    if (settings.file_size != 0) return settings.file_size;
    // N kilobits a second for frames / 30 seconds: N x 1000 / 8 x frames / 30 bytes.
    return uint64_t(settings.kbps) * frames * 25 / 6;
}

// Adding half the rate rounds to the nearest sample instead of down. A rate of 0 means no usable
// sound and must not reach the division.
uint64_t samples_at_22050(uint64_t frames, uint32_t rate) {
    if (rate == 0) return 0;
    return (frames * kSoundRate + rate / 2) / rate;
}

// Each sample costs two bytes, one per channel, and each chunk one header. With 10,000 samples and
// 100 frames: 5880 go first, 4120 are left, which make 5 full blocks and a tail of 445, so 7
// headers and 20,000 bytes.
uint64_t woven_sound_bytes(uint64_t samples, uint64_t frames) {
    if (samples == 0) return 0;
    uint64_t first = samples < kFirstBlockSamples ? samples : kFirstBlockSamples;
    uint64_t bytes = kStereoChunkOverhead + 2 * first;
    const uint64_t rest = samples - first;
    const uint64_t full = rest / kBlockSamples;
    const uint64_t tail = rest % kBlockSamples;
    // The sound lasts at least as long as the movie: each frame carries one full block, and what
    // is left over, tail included, has no frame to follow and is not counted.
    if (full >= frames) return bytes + frames * (kStereoChunkOverhead + 2 * kBlockSamples);
    bytes += full * (kStereoChunkOverhead + 2 * kBlockSamples);
    if (tail != 0) bytes += kStereoChunkOverhead + 2 * tail;
    return bytes;
}

void first_pass_budgets(const RunSettings& settings, uint32_t frames, bool has_sound, uint32_t* key_budget,
                        uint32_t* motion_budget) {
    // Without this the divisor below would be 0.
    if (frames == 0) return;
    const uint64_t size = sized_run_target(settings, frames);
    const uint64_t sound = has_sound ? woven_sound_bytes(uint64_t(frames) * kBlockSamples, frames) : 0;
    const uint64_t video = video_allowance(size, sound);
    const uint64_t keys = key_frames(frames, settings.key_frame_interval);
    // One share for an ordinary frame, three for a key frame. With 1,200,000 bytes, 100 frames and
    // 4 keys: 1,200,000 / (12 + 96) = 11,111, and 33,333 for a key. Since keys never exceed
    // frames, the subtraction cannot wrap.
    const uint64_t unit = video / (3 * keys + (frames - keys));
    // Keeps three times the share within 32 bits; the lower bound of 1 keeps a budget from
    // becoming 0 when the allowance is empty.
    const uint64_t limit = UINT32_MAX / 3;
    *motion_budget = static_cast<uint32_t>(unit < 1 ? 1 : unit > limit ? limit : unit);
    *key_budget = 3 * *motion_budget;
}

// ---- The first pass ---------------------------------------------------------------

namespace {

// The first pass's outputs: no movie; the cache as the run's files keep it; and
// every frame's codebook record, whether read or trained, into the plan's file.
struct FirstPassSink {
    // The context that the callbacks in `run` expect, in place of the sink itself.
    RunFiles* files = nullptr;
    EncoderCallbacks run;
    // Borrowed from RatePlan::codebooks, which closes it.
    FILE* codebooks = nullptr;
    uint64_t* digest = nullptr;  // of the records kept, in order
    // Set once and not cleared during the pass; first_outputs_ok hands it to the clip loop.
    bool failed = false;
};

int discard_stream(void*, const uint8_t*, size_t) { return 1; }

// File and digest advance together, so that the digest describes the records in the order the
// second pass will read them. A short write only raises the flag.
void keep_record(FirstPassSink* sink, const CodebookRecord* record) {
    if (std::fwrite(record->bytes, 1, kCodebookRecordSize, sink->codebooks) != kCodebookRecordSize) sink->failed = true;
    *sink->digest = rate_digest(record->bytes, kCodebookRecordSize, *sink->digest);
}

// Keeps a record only when the cache had one. Otherwise the trained record arrives through
// first_write_codebooks, so keeping it here as well would put the file out of step with the
// frames.
int first_read_codebooks(void* context, CodebookRecord* record) {
    auto* sink = static_cast<FirstPassSink*>(context);
    const int found = sink->run.read_codebooks(sink->files, record);
    if (found != 0) keep_record(sink, record);
    return found;
}

// The return value speaks for the cache alone; trouble with the temporary file travels through
// sink->failed.
int first_write_codebooks(void* context, const CodebookRecord* record) {
    auto* sink = static_cast<FirstPassSink*>(context);
    keep_record(sink, record);
    return sink->run.write_codebooks(sink->files, record);
}

struct FirstPassLoop {
    FirstPassSink* sink = nullptr;
    RatePlan* rate = nullptr;
    // The encoder measures into this through encoder.rate_curve, one frame at a time.
    RateCurve curve;
    uint32_t cap = UINT32_MAX;
    const PassProgress* progress = nullptr;
};

bool first_before_frames(void* context) {
    const auto* loop = static_cast<FirstPassLoop*>(context);
    if (loop->progress->start != nullptr) loop->progress->start(loop->progress->context);
    return true;
}

bool first_outputs_ok(void* context) {
    const auto* loop = static_cast<FirstPassLoop*>(context);
    return !loop->sink->failed && !loop->sink->files->cache.out.failed;
}

bool first_after_frame(void* context, const RoqEncoder& encoder, const uint8_t* picture, uint32_t done,
                       uint32_t total) {
    auto* loop = static_cast<FirstPassLoop*>(context);
    // first_picture_digest must hash the same bytes, or a kept rate file would not be taken again.
    // `done` counts from 1, so this is the picture at position 0.
    if (done == 1) loop->rate->picture_digest = rate_digest(picture, size_t(encoder.width) * encoder.height * 4);
    // Curves and budgets grow by one entry each per frame; start_rate_control passes both with a
    // single count and relies on equal lengths.
    loop->rate->curves.push_back(cap_rate_curve(loop->curve, loop->cap));
    loop->rate->budgets.push_back(encoder.byte_budget);
    // The next frame must start from an empty curve, not add to this one.
    loop->curve = RateCurve{};
    if (loop->progress->frame != nullptr) loop->progress->frame(loop->progress->context, done, total);
    return false;
}

// A second reader of the clip, paced as the first.
struct SecondReading {
    InputClipPtr clip;
    InputInfo info;
    InputPictures pictures;
    PacedPictures paced;
    std::unique_ptr<uint8_t, decltype(&std::free)> rgba{nullptr, &std::free};
};

// False, with the line that says why, when the clip cannot be read or the memory
// for its pictures cannot be had.
bool open_second_reading(const RunSettings& settings, SecondReading* reading, std::string* why) {
    InputClip* clip = nullptr;
    InputError error = input_open(settings.input_name, clip_input_options(settings), &clip, &reading->info);
    // Taken into ownership before the error is looked at, so that every return below releases it.
    reading->clip.reset(clip);
    if (!error.failed()) error = input_start_video(clip);
    if (error.failed()) {
        *why = "The first pass could not read " + settings.input_name + ": " + error.message;
        return false;
    }
    size_t bytes = 0;
    if (rgba_frame_bytes(reading->info.width, reading->info.height, &bytes)) {
        // calloc may return null for zero bytes, which would pass for lack of memory, hence at
        // least one byte. If the picture size cannot be worked out, `rgba` stays null and the
        // check below reports it.
        reading->rgba.reset(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
    }
    const PacingChoice pacing =
        choose_pacing(reading->info, settings.in_rate_num, settings.in_rate_den, settings.keep_frames);
    reading->pictures = InputPictures{clip, bytes};
    if (reading->rgba == nullptr ||
        !paced_pictures_init(&reading->paced, PictureStream{&reading->pictures, read_input_picture}, pacing.rule,
                             reading->info.width, reading->info.height)) {
        *why = "Not enough memory for the first pass";
        return false;
    }
    return true;
}

void close_second_reading(SecondReading* reading) {
    (void)input_stop_video(reading->clip.get());
    (void)input_release_video(reading->clip.get());
}

}  // namespace

bool run_first_pass(const RunSettings& settings, const ClipPlan& plan, const EncoderParams& params, RunFiles* files,
                    const PassProgress& progress, RatePlan* rate) {
    SecondReading reading;
    if (std::string why; !open_second_reading(settings, &reading, &why)) {
        std::printf("\n\n%s\n", why.c_str());
        return false;
    }
    // The file vanishes when closed. The plan owns it, since the second pass reads it long after
    // this function has returned.
    rate->codebooks.reset(std::tmpfile());
    if (rate->codebooks == nullptr) {
        std::printf("\n\nCould not create a temporary file for the first pass's codebooks\n");
        return false;
    }
    RoqEncoder encoder;
    if (!encoder_init(&encoder, params)) {
        std::printf("Not enough memory for the encoder\n");
        return false;
    }
    FirstPassSink sink;
    sink.files = files;
    sink.run = run_file_callbacks();
    sink.codebooks = rate->codebooks.get();
    // Must be set before the first record, because keep_record continues from the value it finds.
    rate->records_digest = kRateDigestStart;
    sink.digest = &rate->records_digest;
    EncoderCallbacks callbacks;
    callbacks.write_stream = discard_stream;
    callbacks.read_codebooks = first_read_codebooks;
    callbacks.write_codebooks = first_write_codebooks;
    FirstPassLoop loop;
    loop.sink = &sink;
    loop.rate = rate;
    loop.cap = frame_budget_cap(settings.target);
    loop.progress = &progress;
    encoder.rate_curve = &loop.curve;
    ClipLoopHooks hooks;
    hooks.context = &loop;
    hooks.before_frames = first_before_frames;
    hooks.outputs_ok = first_outputs_ok;
    hooks.after_frame = first_after_frame;
    files->encoder = &encoder;
    files->is_repeat = paced_is_repeat;
    files->repeat_context = &reading.paced;
    rate->curves.clear();
    rate->budgets.clear();
    const ClipResult result = encode_clip(&encoder, ClipPictures{&reading.paced, paced_read, paced_is_repeat}, plan,
                                          reading.rgba.get(), callbacks, &sink, hooks);
    encoder_release(&encoder);
    // The encoder is local to this function, so the run's files must not keep its address.
    files->encoder = nullptr;
    files->have_last_record = false;
    close_second_reading(&reading);
    rate->frames = result.frames_encoded;
    // A stopped pass still counts: the frames it coded have curves, and rate_frame_budget answers
    // 1 for positions beyond them.
    if (result.status != ClipStatus::complete && result.status != ClipStatus::stopped) {
        if (result.status == ClipStatus::read_failed) {
            const std::string& why = result.picture_error.message;
            std::printf("\n\nThe first pass could not read picture %u of %s%s%s\n", result.picture_error.picture,
                        settings.input_name.c_str(), why.empty() ? "" : ": ", why.c_str());
        } else if (result.status == ClipStatus::write_failed) {
            std::printf("\n\nThe first pass could not keep its codebooks\n");
        } else {
            std::printf("\n\nThe first pass failed at frame %u\n", result.failed_position);
        }
        return false;
    }
    // Flushing brings out write errors still held in the buffer, and a stream must be repositioned
    // between writing and reading. The second pass then starts at the first frame's record.
    if (std::fflush(rate->codebooks.get()) != 0 || std::fseek(rate->codebooks.get(), 0, SEEK_SET) != 0) {
        std::printf("\n\nThe first pass could not keep its codebooks\n");
        return false;
    }
    return true;
}

bool first_picture_digest(const RunSettings& settings, uint64_t* digest, std::string* why) {
    // The first pass, reading the clip next, says what is wrong with it.
    SecondReading reading;
    if (std::string opening; !open_second_reading(settings, &reading, &opening)) {
        *why = "the clip cannot be read";
        return false;
    }
    PictureError error;
    const bool read = paced_read(&reading.paced, 0, reading.rgba.get(), &error);
    if (read) *digest = rate_digest(reading.rgba.get(), reading.pictures.bytes);
    close_second_reading(&reading);
    if (!read) *why = "the clip's first picture cannot be read";
    return read;
}

// ---- The second pass --------------------------------------------------------------

void start_rate_control(RatePlan* plan, uint64_t video_bytes, const uint32_t* stream_bytes,
                        RateController* control) {
    // Sized first, because reach_rate_curves writes through a plain pointer.
    plan->reached.resize(plan->curves.size());
    (void)reach_rate_curves(plan->curves.data(), plan->budgets.data(), plan->curves.size(), video_bytes,
                            plan->reached.data());
    // Only pointers are kept, so plan and counter must outlive the controller. `files` is not set
    // here; second_write_stream needs it from the caller.
    control->plan = plan;
    control->video_bytes = video_bytes;
    control->stream_bytes = stream_bytes;
}

uint32_t rate_frame_budget(void* context, uint32_t position, bool) {
    auto* control = static_cast<RateController*>(context);
    const std::vector<RateCurve>& curves = control->plan->reached;
    // Bytes written since last asked: the frame before (the headers, before the first).
    const uint32_t now = *control->stream_bytes;
    // The 32-bit difference stays right when the counter wraps: from 4,294,967,000 to 704 is 1,000
    // bytes. The first call only notes the count, which keeps the headers out of `spent`.
    if (control->started) control->spent += uint32_t(now - control->counted);
    control->counted = now;
    if (position >= curves.size()) return 1;  // not seen by the first pass: as small as it goes
    const uint64_t frames = curves.size();
    const uint64_t left = frames - position;
    // With 1,000 frames the period is 1000 / 256 + 1 = 4, so the slope is solved at every fourth
    // position until 256 frames are left, then at each one. Movies under 256 frames solve every
    // time.
    const uint64_t period = frames / kResolveSteps + 1;
    if (!control->started || left <= kResolveSteps || position % period == 0) {
        // Overspending leaves 0 bytes rather than a wrapped, enormous remainder.
        const uint64_t bytes_left = control->video_bytes > control->spent ? control->video_bytes - control->spent : 0;
        control->solution = solve_rate(curves.data() + position, left, bytes_left);
    }
    control->started = true;
    // Between solves the last slope is applied to this frame's own curve.
    const uint32_t budget = rate_budget(curves[position], control->solution);
    return budget < 1 ? 1 : budget;
}

namespace {

int second_write_stream(void* context, const uint8_t* bytes, size_t length) {
    auto* control = static_cast<RateController*>(context);
    return run_file_callbacks().write_stream(control->files, bytes, length);
}

// Records carry no position here: each call takes the next one, so frames must ask in the order
// the first pass coded them. A short read answers 0, as for a record not found.
int second_read_codebooks(void* context, CodebookRecord* record) {
    auto* control = static_cast<RateController*>(context);
    FILE* kept = control->plan->codebooks.get();
    return std::fread(record->bytes, 1, kCodebookRecordSize, kept) == kCodebookRecordSize ? 1 : 0;
}

}  // namespace

EncoderCallbacks second_pass_callbacks() {
    EncoderCallbacks callbacks;
    callbacks.write_stream = second_write_stream;
    callbacks.read_codebooks = second_read_codebooks;
    return callbacks;
}

// ---- Sound ------------------------------------------------------------------------

uint64_t count_file_sound(const std::string& path) {
    SoundInput input;
    if (sound_input_open(&input, path.c_str()) != SoundOpenResult::kOk) return 0;
    // Static buffers are shared between calls, so two counts must not run at once.
    static int16_t left[kMaxBlockSamples];
    static int16_t right[kMaxBlockSamples];
    uint64_t samples = 0;
    for (;;) {
        const uint32_t got = sound_input_read_block(&input, kMaxBlockSamples, left, right);
        if (got == 0) break;
        samples += got;
    }
    sound_input_close(&input);
    return samples;
}

namespace {

bool count_frames(void* context, const int16_t*, size_t frames) {
    *static_cast<uint64_t*>(context) += frames;
    return true;
}

}  // namespace

uint64_t count_decoded_sound(const std::string& path, bool sound_only) {
    InputOptions options;
    options.kind = InputKind::lavf;
    options.sound_only = sound_only;
    InputClip* clip = nullptr;
    InputInfo info;
    if (input_open(path, options, &clip, &info).failed()) return 0;
    InputClipPtr owner(clip);
    uint64_t frames = 0;
    // The sink has to be in place before the sound is run to its end, since the total comes only
    // from what reaches count_frames. A failure in either step discards a partial count.
    if (input_set_sound_sink(clip, &frames, count_frames).failed() || input_finish_sound(clip).failed()) return 0;
    return samples_at_22050(frames, info.sound_rate);
}

void report_sized_result(const RunSettings& settings, uint64_t frames, const std::string& movie_path) {
    struct stat st {};
    if (stat(movie_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // a pipe or device: no size to tell
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t target = sized_run_target(settings, frames);
    // A bitrate with no frames gives a target of 0, which cannot be divided by.
    if (target == 0) return;
    const double percent = 100.0 * double(size) / double(target);
    std::printf("Movie size: %" PRIu64 " bytes, %.1f%% of the %" PRIu64 " bytes asked for", size, percent, target);
    // Aiming 0.4% low normally lands close to the target, so a wide gap means the curves had no
    // use for more bytes. 950,000 of 1,000,000 prints 95.0% and "5.0% below".
    if (percent < 97.0) {
        std::printf(" (%.1f%% below: every frame is coded as well as this encoder codes it)", 100.0 - percent);
    }
    std::printf("\n");
}

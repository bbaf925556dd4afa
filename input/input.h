// Input modules: one interface over every kind of clip the encoder programs read.
//
//   avi   the project's own AVI reader (platform/avi): uncompressed AVI, with every
//         result code and operation name of that reader kept, so that a caller can
//         print the classic AVI error lines;
//   y4m   YUV4MPEG2 streams from a file or a pipe, converted to RGB by this module's
//         own integer conversion (yuv_convert.h);
//   lavf  anything libavformat/libavcodec decode (mp4, mkv, mov, webm, compressed
//         AVI, image sequences given as printf patterns such as shots/%04d.png),
//         pictures converted with libswscale and sound with libswresample. Only in
//         builds with CQ_WITH_LAVF.
//
// A clip is opened in phases so that a caller can keep its own order of messages:
//   input_open          the clip's facts: size, frame count, rate, sound;
//   input_start_video   the video stream and its picture reader;
//   input_read_picture  the next picture as RGBA rows top to bottom, with its start time;
//   input_sound_route   how the clip's sound comes: copied as stored, or decoded;
//   input_stop_video, input_release_video   the picture reader, then the video stream;
//   input_close         everything else.
// Modules never print and never end the process: every failure comes back as an
// InputError record. The path "-" is standard input (y4m and lavf).
//
// Memory stays flat in the clip's length: a module holds at most the picture being
// converted and what its decoder keeps for reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class InputKind { automatic, avi, y4m, lavf };

// "avi", "y4m", "lavf" (and "automatic"): the names the command line takes.
const char* input_kind_name(InputKind kind);
// Parses one of those names; false for anything else.
bool input_kind_from_name(const std::string& name, InputKind* kind);
// True when this build has the libavformat module and scaling.
bool input_lavf_available();

// Chooses the module for an automatic open, from the path and the first bytes of
// the input (`head`, up to 12 of them, none when it cannot be opened):
//   "YUV4MPEG2 " at the start                        -> y4m
//   anything else on standard input ("-")             -> lavf (the AVI reader seeks)
//   "RIFF" <size> "AVI "                              -> avi
//   a name ending in ".avi" (any case)                -> avi, whose open then says
//                                                       what is wrong in its own terms
//   anything else                                     -> lavf (in builds without it
//                                                       the open says so)
// An automatic open of an AVI file whose pictures are compressed or not 24 bits per
// pixel then goes on with lavf, when the build has it (InputInfo::kind tells).
InputKind input_choose_kind(const std::string& path, const uint8_t* head, size_t head_size);

// A ratio of two counts, {0, 0} when unknown.
struct InputRatio {
    uint32_t num = 0;
    uint32_t den = 0;
    bool known() const { return num != 0 && den != 0; }
};

// Frame rates outside [1/1000, 1000] pictures per second are refused by the y4m and
// lavf modules (the AVI module reports them as unknown, since its clips have always
// been read whatever their rate said).
bool input_rate_plausible(uint64_t num, uint64_t den);

// How a picture of another shape than the frame's fills it (input/fit.h).
enum class FitMode : uint8_t { stretch, pad, crop };

struct InputInfo {
    InputKind kind = InputKind::automatic;  // the module that reads the clip
    uint32_t width = 0;                     // of the delivered pictures (after scaling)
    uint32_t height = 0;
    uint32_t source_width = 0;              // of the clip's own pictures
    uint32_t source_height = 0;
    // The shape of the clip's pixels (width over height), {0, 0} when the clip gives
    // none (square): y4m's A tag, the sample aspect ratio lavf reads.
    InputRatio sample_aspect;
    uint32_t frame_count = 0;               // 0 when unknown (pipes, image sequences, most mkv)
    // Pictures per second, reduced; {0, 0} when the clip gives none (image sequences,
    // a rate of 0, or an implausible AVI rate).
    InputRatio rate;
    // One unit of a picture's pts lasts time_base.num / time_base.den seconds. For
    // the avi and y4m modules (and whenever `rate` is unknown) the pts of picture k
    // is k; with a known rate the time base is then den/num of the rate. For lavf it
    // is the stream's time base and the pts are the stream's (the first need not be 0).
    InputRatio time_base;
    bool has_sound = false;
    uint32_t sound_rate = 0;      // sample frames per second, 0 when unknown
    uint32_t sound_channels = 0;  // avi: the stream's own; lavf: as delivered (1 or 2)
};

enum class InputErrorKind {
    none,
    // A call of the clip's reader failed; `call` and `code` say which and why (the
    // avi module: its reader's classic operation names and result codes).
    reader_call,
    no_decompressor,  // avi: no picture reader for the video stream
    not_24_bit,       // avi: a picture is not 24 bits per pixel
    compressed,       // avi: a picture is compressed
    short_picture,    // avi: a picture holds less data than its size requires
    // Every module.
    cannot_open,   // the file cannot be opened or read
    unrecognised,  // not a kind of clip this build reads
    bad_header,    // a header is malformed or absurd (sizes, tags)
    unsupported,   // well formed, but not supported (layouts, depths, scaling without lavf)
    bad_rate,      // an implausible frame rate
    no_video,      // the clip has no video stream
    truncated,     // the data ends inside a picture
    decode,        // the decoder refused the data
    sound,         // the sound could not be decoded, converted or stored
    memory,
    call_order,  // an operation called out of its phase
};

// A failure: what kind, for a failed reader call its name and result code, the
// picture it concerns, and a plain-language message that names the file ("standard
// input" for "-").
struct InputError {
    InputErrorKind kind = InputErrorKind::none;
    const char* call = nullptr;  // for reader_call: the call that failed
    uint32_t code = 0;           // for reader_call: its result code
    uint32_t picture = 0;                 // index of the picture being read, from 0
    std::string message;

    bool failed() const { return kind != InputErrorKind::none; }
};

struct InputOptions {
    InputKind kind = InputKind::automatic;
    // Deliver every picture scaled to this size (both non-zero) with libswscale:
    // bicubic, accurate rounding, bit-exact (see README). Builds without lavf refuse
    // it with an `unsupported` error.
    uint32_t scale_width = 0;
    uint32_t scale_height = 0;
    // How the pictures fill the frame when their shape differs from the one it is
    // shown at (input/fit.h); `display` {0, 0}: the frame's own shape. Anything but
    // stretch also scales without a size: to the one `choose_size` gives from the
    // clip's (which must then be set).
    FitMode fit = FitMode::stretch;
    InputRatio display;
    std::function<void(uint32_t source_width, uint32_t source_height, uint32_t* width, uint32_t* height)> choose_size;
    // lavf: open the clip for its sound alone (a sound file such as .m4a or .mp3);
    // its pictures, if any, are never read. The other modules ignore it.
    bool sound_only = false;
};

struct InputClip;

// Phase (a): opens `path` and learns the clip's facts. On failure *clip is null.
// avi: "AVIFileOpen" and "AVIFileInfo" errors (reader_call).
InputError input_open(const std::string& path, const InputOptions& options, InputClip** clip, InputInfo* info);

// Phase (b): opens the video stream and its picture reader.
// avi: "AVIStreamOpenFromFile" and "AVIStreamInfo" errors. A stream for which no
// picture reader can be made is not refused here: the first read reports it
// (no_decompressor), where the classic order reports it.
InputError input_start_video(InputClip* clip);

enum class InputRead { picture, end, error };

// Phase (c): reads the next picture into `rgba` (width x height x 4 bytes of the
// info, rows top to bottom, red, green, blue, the fourth byte left alone) and its
// start time into *pts. `rgba_bytes` must be at least width x height x 4.
// avi: reads positions 0 to frame_count - 1, then `end`; errors reader_call
// ("AVIStreamGetFrame"), no_decompressor, not_24_bit, compressed, short_picture.
// lavf: sound packets met on the way go to the sound sink, if one is set.
InputRead input_read_picture(InputClip* clip, uint8_t* rgba, size_t rgba_bytes, int64_t* pts, InputError* error);

// After the pictures: closes the picture reader (avi: "AVIStreamGetFrameClose").
InputError input_stop_video(InputClip* clip);
// Then releases the video stream (avi: "AVIStreamRelease" with the references left).
InputError input_release_video(InputClip* clip);

// The clip's sound comes one of two ways, which input_sound_route tells:
//   stored   the module hands the samples over as the clip stores them, to be copied
//            unchanged (avi: PCM of 8, 16, 24 or 32 bits, or 32- or 64-bit float,
//            one or two channels, plain or in the extensible format), through
//            input_copy_stored_sound once the pictures are read;
//   decoded  the module decodes them (lavf) into interleaved signed 16-bit samples
//            at the stream's own rate, mono or stereo (more channels are mixed down
//            to stereo), delivered to the sound sink.
// `not_copyable`: the module's sound is stored in a form it cannot hand over (avi:
// coded samples, more than two channels); `why` says what it is.
enum class InputSoundRoute { none, stored, decoded, not_copyable };

// The format of stored sound as a WAV file's header carries it.
struct InputStoredSound {
    // The first 16 bytes of the "fmt " chunk; for the extensible format tag (0xFFFE)
    // the tag of its sub-format takes its place.
    uint8_t wave_format[16] = {};
    uint32_t frame_size = 0;  // bytes of one sample frame
    uint32_t frames = 0;      // sample frames the clip says it holds
};

// Looks at the clip's sound (once, before the video is read). An error means a
// sound stream that should be readable could not be read (avi: "AVIStreamInfo",
// "AVIStreamReadFormat").
InputError input_sound_route(InputClip* clip, InputSoundRoute* route, InputStoredSound* stored, std::string* why);

// Stored sound: hands every byte of the samples to `sink`, in order, from the first
// sample frame to the last the clip says it holds. A sink that returns false stops
// the copy with a `sound` error; data that ends early is a reader_call error (avi:
// "AVIStreamRead"). Then input_finish_sound releases the stream (avi:
// "AVIStreamRelease" with the references left).
using InputBytesSink = bool (*)(void* context, const uint8_t* bytes, size_t size);
InputError input_copy_stored_sound(InputClip* clip, void* context, InputBytesSink sink);

// Decoded sound: the sink receives `frames` sample frames; returning false stops
// the reading with a `sound` error. Set it before the first picture is read: sound
// met while reading pictures is delivered then; input_finish_sound delivers the
// rest, to the end of the clip, without decoding pictures.
using InputSoundSink = bool (*)(void* context, const int16_t* samples, size_t frames);
InputError input_set_sound_sink(InputClip* clip, void* context, InputSoundSink sink);
InputError input_finish_sound(InputClip* clip);

// Phase (d): frees everything; null is allowed.
void input_close(InputClip* clip);

struct InputCloser {
    void operator()(InputClip* clip) const { input_close(clip); }
};
using InputClipPtr = std::unique_ptr<InputClip, InputCloser>;

// The AVI module: the project's own AVI reader behind the input interface. The file
// is parsed once; the video stream and the sound stream are both taken from that
// parse. Errors carry the classic operation names and result codes.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "input/input_internal.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"

namespace cqinput {
namespace {

// Lower-case digits with no 0x prefix and no padding: code 26 gives "1a". Eight digits at most, so
// the buffer has room to spare.
std::string hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", code);
    return text;
}

// What a result code means, in the words of a message.
const char* avi_code_meaning(uint32_t code) {
    switch (code) {
        case kAviErrUnsupported: return "the clip has no stream of that kind";
        case kAviErrBadFormat: return "not an AVI file, or its headers are damaged";
        case kAviErrMemory: return "out of memory";
        case kAviErrBadSize: return "a picture holds less data than it claims";
        case kAviErrFileRead: return "its data lies outside the file";
        case kAviErrFileOpen: return "the file cannot be opened";
        case kAviErrNoData: return "the data ends before this picture";
        // release_video and finish_sound pass a leftover reference count as the code; a count that
        // matches no constant above is worded by this line.
        default: return "the AVI reader failed";
    }
}

// Builds the error record for a failed reader call: the meaning, then the operation and the code
// in hex. The picture number goes into the words when the operation is kAviNameGetFrame, compared
// by text; the record's picture field is filled either way and stays 0 for the other calls.
InputError avi_error(const std::string& name, const char* operation, uint32_t code, uint32_t picture = 0) {
    std::string what = avi_code_meaning(code);
    if (std::strcmp(operation, kAviNameGetFrame) == 0) what = "picture " + std::to_string(picture) + ": " + what;
    InputError e = make_error(InputErrorKind::reader_call, name,
                              what + " (" + operation + " failed, code " + hex(code) + ")", picture);
    e.call = operation;
    e.code = code;
    return e;
}

// Owns one reference to the parsed file, and further references to the streams it opens. prepare
// comes first, then start_video, read_picture until the end, stop_video and release_video. The
// sound methods use a stream reference of their own, so they don't depend on the video phase.
// Whatever is still held at destruction is given back there.
class AviModule : public Module {
public:
    AviModule(std::string name, AviFile* file) : name_(std::move(name)), file_(file) {}
    ~AviModule() override {
        // The frame reader goes before the stream it was opened on, and the file after both
        // streams. stop_video, release_video and finish_sound null their pointers, so nothing they
        // gave back is released here a second time.
        avi_stream_get_frame_close(frames_);
        // The opener's reference; a frame reader's went with its close.
        avi_stream_release(video_);
        avi_stream_release(sound_);
        avi_file_release(file_);
    }

    // Fills *info from the headers alone; no stream is opened yet. A clip without a video stream
    // still passes, with its rate left unknown, since the stream itself is asked for in
    // start_video.
    InputError prepare(const InputOptions& options, InputInfo* info) {
        AviFileInfo file_info;
        if (uint32_t code = avi_file_info(file_, &file_info)) return avi_error(name_, kAviNameFileInfo, code);
        width_ = file_info.dwWidth;
        height_ = file_info.dwHeight;
        frame_count_ = file_info.dwLength;
        info->kind = InputKind::avi;
        info->source_width = info->width = width_;
        info->source_height = info->height = height_;
        info->frame_count = frame_count_;
        const AviHeaders& headers = *avi_file_headers(file_);
        const int video = avi_find_stream(headers, kStreamTypeVideo, 0);
        if (video >= 0) {
            const AviStreamInfo& v = headers.streams[size_t(video)].info;
            // A zero term or a rate outside 1/1000 to 1000 pictures per second leaves the rate
            // unknown. A header of 50/2 is stored as 25/1.
            if (input_rate_plausible(v.dwRate, v.dwScale)) info->rate = reduce_ratio(v.dwRate, v.dwScale);
            // The stream's BITMAPINFOHEADER: biBitCount at 14, biCompression at 16.
            const std::vector<uint8_t>& format = headers.streams[size_t(video)].format;
            // Bytes up to offset 19 are read below. A shorter format leaves needs_decoder_ false,
            // so the clip stays with this module.
            if (format.size() >= 20) {
                const uint32_t bits = uint32_t(format[14]) | uint32_t(format[15]) << 8;
                const uint32_t compression = uint32_t(format[16]) | uint32_t(format[17]) << 8 |
                                             uint32_t(format[18]) << 16 | uint32_t(format[19]) << 24;
                // Anything but plain 24-bit RGB counts, uncompressed 8-bit pictures included.
                // input_open asks for this flag to decide whether an automatically chosen clip
                // moves to libavformat.
                needs_decoder_ = bits != 24 || compression != kBiRgb;
            }
        }
        // The time base is the inverse of the rate, so a picture's position serves directly as its
        // time stamp: at 25/1 the base is 1/25, and picture 50 falls at 2 seconds.
        if (info->rate.known()) info->time_base = {info->rate.den, info->rate.num};
        const int sound = avi_find_stream(headers, kStreamTypeAudio, 0);
        if (sound >= 0) {
            info->has_sound = true;
            const std::vector<uint8_t>& format = headers.streams[size_t(sound)].format;
            // The decoded fields lie in the first 16 bytes. With a shorter format has_sound stays
            // true, and sound_route reports the damage when the sound is asked for.
            if (format.size() >= 16) {
                const AviWaveFormat wave = avi_decode_wave_format(format.data());
                info->sound_rate = wave.nSamplesPerSec;
                info->sound_channels = wave.nChannels;
            }
        }
        // input_open has already checked the requested size, and passes 0 for a clip it fits
        // itself; such a clip is delivered at its own size from here.
        if (options.scale_width != 0) {
            if (!picture_size_acceptable(width_, height_)) {
                return make_error(InputErrorKind::unsupported, name_,
                                  "pictures of " + std::to_string(width_) + "x" + std::to_string(height_) +
                                      " cannot be scaled");
            }
            scaler_ = make_rgba_scaler(width_, height_, options.scale_width, options.scale_height);
            if (!scaler_) return make_error(InputErrorKind::unsupported, name_, "libswscale cannot scale these pictures");
            try {
                // The cast makes the product size_t from the start instead of 32-bit. The size
                // comes from the file's headers, so a failed allocation becomes an error record
                // and doesn't escape as an exception.
                native_.resize(size_t(width_) * height_ * 4);
            } catch (const std::bad_alloc&) {
                return make_error(InputErrorKind::memory, name_, "out of memory");
            }
            // From here *info gives the delivered size, from which input_open derives the buffer
            // size it demands. width_ and height_ keep the clip's own size for the conversion.
            info->width = options.scale_width;
            info->height = options.scale_height;
        }
        return {};
    }

    InputError start_video() override {
        if (uint32_t code = avi_file_get_stream(file_, &video_, kStreamTypeVideo, 0))
            return avi_error(name_, kAviNameStreamOpen, code);
        AviStreamInfo stream_info;
        if (uint32_t code = avi_stream_info(video_, &stream_info)) return avi_error(name_, kAviNameStreamInfo, code);
        // A null result isn't an error yet: the start succeeds, and read_picture reports
        // no_decompressor when the first picture is asked for.
        frames_ = avi_stream_get_frame_open(video_);
        return {};
    }

    InputRead read_picture(uint8_t* rgba, int64_t* pts, InputError* error) override {
        // Tested before the frame reader, so a clip of 0 pictures ends normally even when no
        // reader could be opened.
        if (next_ >= frame_count_) return InputRead::end;
        const uint32_t position = next_;
        if (frames_ == nullptr) {
            *error = make_error(InputErrorKind::no_decompressor, name_,
                                "no reader for the pictures of the video stream", position);
            return InputRead::error;
        }
        AviPicture picture;
        if (uint32_t code = avi_stream_get_picture(frames_, int32_t(position), &picture)) {
            *error = avi_error(name_, kAviNameGetFrame, code, position);
            return InputRead::error;
        }
        // The format is checked on the picture itself, as the stream's header only steers the
        // choice of module. Depth comes before compression, so a compressed picture of 16 bits is
        // reported as not_24_bit.
        if (picture.header.biBitCount != 24) {
            *error = make_error(InputErrorKind::not_24_bit, name_,
                                "picture " + std::to_string(position) + " has " +
                                    std::to_string(picture.header.biBitCount) +
                                    " bits per pixel; only 24-bit pictures are read",
                                position);
            return InputRead::error;
        }
        if (picture.header.biCompression != kBiRgb) {
            *error = make_error(InputErrorKind::compressed, name_,
                                "picture " + std::to_string(position) +
                                    (input_lavf_available()
                                         ? std::string(" is compressed; the libavformat input reads compressed clips")
                                         : std::string(" is compressed, and this build has no libavformat to read "
                                                       "it: ") + kPipeY4mHint),
                                position);
            return InputRead::error;
        }
        // With a scaler the picture is first converted at the clip's size into native_; without
        // one it goes straight into the caller's buffer, whose size input_read_picture has
        // checked.
        uint8_t* target = scaler_ ? native_.data() : rgba;
        if (avi_picture_to_rgba(picture, width_, height_, target) == nullptr) {
            *error = make_error(InputErrorKind::short_picture, name_,
                                "picture " + std::to_string(position) +
                                    " holds less picture data than its size requires",
                                position);
            return InputRead::error;
        }
        if (scaler_) scale_rgba(*scaler_, native_.data(), rgba);
        *pts = position;
        // Reached after a complete picture, so a failed read leaves the position where it was.
        // Time stamps run 0, 1, 2 and so on.
        ++next_;
        return InputRead::picture;
    }

    // The pointer is cleared before the code is looked at, so the destructor doesn't close the
    // reader again even after a failed close.
    InputError stop_video() override {
        const uint32_t code = avi_stream_get_frame_close(frames_);
        frames_ = nullptr;
        if (code != kAviOk) return avi_error(name_, kAviNameGetFrameClose, code);
        return {};
    }

    // Belongs after stop_video, because an open frame reader holds a reference of its own. The
    // release returns the count still held, and anything but 0 is reported with that count as the
    // code.
    InputError release_video() override {
        const uint32_t left = avi_stream_release(video_);
        video_ = nullptr;
        if (left != 0) return avi_error(name_, kAviNameStreamRelease, left);
        return {};
    }

    InputError sound_route(InputSoundRoute* route, InputStoredSound* stored, std::string* why) override;
    InputError copy_stored_sound(void* context, InputBytesSink sink) override;
    InputError finish_sound() override;

    bool pictures_need_decoder() const override { return needs_decoder_; }

private:
    std::string name_;
    AviFile* file_ = nullptr;
    AviStream* video_ = nullptr;
    AviGetFrame* frames_ = nullptr;
    AviStream* sound_ = nullptr;  // the first sound stream, once its route is known to be `stored`
    // Filled by sound_route when the sound can be copied; copy_stored_sound takes its frame size
    // and length from here.
    InputStoredSound stored_;
    uint32_t width_ = 0, height_ = 0, frame_count_ = 0;
    uint32_t next_ = 0;  // position of the next picture
    bool needs_decoder_ = false;
    RgbaScalerPtr scaler_;
    std::vector<uint8_t> native_;  // the picture at the clip's size, when scaling
};

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// The full format of the extensible tag: 18 bytes of WAVEFORMATEX, 2 bytes of valid
// bits, 4 of channel mask, then the 16-byte sub-format GUID whose first two bytes
// are the plain format tag.
constexpr int32_t kExtensibleFormatBytes = 40;
// 18 + 2 + 4 bytes precede the GUID.
constexpr size_t kSubFormatOffset = 24;

// Low byte first: the bytes 01 00 give 1.
uint16_t get_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

// Why samples of this format cannot be copied as they are; empty when they can.
std::string why_not_copyable(const AviWaveFormat& wave, uint16_t tag) {
    // The tag passed in is the resolved one, with an extensible format already replaced by its
    // sub-format. The first test that fails gives the reason, so coded sound with six channels is
    // reported as coded.
    const unsigned bits = wave.wBitsPerSample;
    const bool pcm = tag == kTagPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floats = tag == kTagFloat && (bits == 32 || bits == 64);
    char reason[160] = "";
    if (!pcm && !floats) {
        std::snprintf(reason, sizeof reason, "its samples are coded (format tag 0x%04X, %u bits)",
                      static_cast<unsigned>(wave.wFormatTag == kTagExtensible ? tag : wave.wFormatTag), bits);
    } else if (wave.nChannels < 1 || wave.nChannels > 2) {
        std::snprintf(reason, sizeof reason, "it has %u channels; only 1 or 2 channels can be copied",
                      static_cast<unsigned>(wave.nChannels));
    } else if (wave.nSamplesPerSec == 0) {
        std::snprintf(reason, sizeof reason, "its sample rate is 0");
    }
    return reason;
}

// Opens the first sound stream and decides whether its samples can be copied unchanged.
// input_sound_route has set the route to none beforehand, which stands when no stream can be had.
// The exits for errors and for not_copyable release the stream; on success it is kept in sound_
// for copy_stored_sound.
InputError AviModule::sound_route(InputSoundRoute* route, InputStoredSound* stored, std::string* why) {
    AviStream* stream = nullptr;
    if (avi_file_get_stream(file_, &stream, kStreamTypeAudio, 0) != kAviOk) return {};  // none
    AviStreamInfo info;
    uint32_t code = avi_stream_info(stream, &info);
    if (code != kAviOk) {
        avi_stream_release(stream);
        return avi_error(name_, kAviNameStreamInfo, code);
    }
    uint8_t format[kExtensibleFormatBytes] = {};
    int32_t format_size = sizeof format;
    code = avi_stream_read_format(stream, avi_stream_start(stream), format, &format_size);
    // The decoding and the copy below both need the first 16 bytes.
    if (code == kAviOk && format_size < 16) code = kAviErrBadFormat;
    if (code != kAviOk) {
        avi_stream_release(stream);
        return avi_error(name_, kAviNameReadFormat, code);
    }
    const AviWaveFormat wave = avi_decode_wave_format(format);
    uint16_t tag = wave.wFormatTag;
    // An extensible format of fewer than 40 bytes lacks a complete sub-format; its tag becomes 0,
    // which why_not_copyable refuses.
    if (tag == kTagExtensible) tag = format_size >= kExtensibleFormatBytes ? get_u16(format + kSubFormatOffset) : 0;
    *why = why_not_copyable(wave, tag);
    if (!why->empty()) {
        avi_stream_release(stream);
        *route = InputSoundRoute::not_copyable;
        return {};
    }
    std::memcpy(stored_.wave_format, format, 16);
    // The resolved tag replaces the original one, low byte first: extensible PCM, FE FF in the
    // file, is handed on as plain 01 00.
    stored_.wave_format[0] = static_cast<uint8_t>(tag);
    stored_.wave_format[1] = static_cast<uint8_t>(tag >> 8);
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes. The formats let through above keep this between 1
    // and 16, so the divisions in copy_stored_sound can't meet a 0.
    stored_.frame_size = uint32_t(wave.nChannels) * wave.wBitsPerSample / 8;
    stored_.frames = info.dwLength;
    sound_ = stream;
    *stored = stored_;
    *route = InputSoundRoute::stored;
    return {};
}

// Passes the samples to the sink in order, in pieces of at most 4096 bytes. It needs an earlier
// sound_route that answered stored, and no finish_sound since. On an error the sink may already
// have received part of the sound.
InputError AviModule::copy_stored_sound(void* context, InputBytesSink sink) {
    if (sound_ == nullptr) return make_error(InputErrorKind::call_order, name_, "no stored sound to copy");
    uint8_t buffer[4096];
    // Whole frames per read: 1024 for frames of 4 bytes, 682 for 24-bit stereo with its 6, which
    // leaves 4 bytes of the buffer unused.
    const int32_t samples_per_read = int32_t(sizeof buffer / stored_.frame_size);
    uint32_t position = 0;
    // The length comes from the stream's header. If the data ends sooner, the copy fails with
    // kAviErrNoData and doesn't pass for a complete one.
    while (position < stored_.frames) {
        int32_t bytes_read = 0;
        uint32_t code = avi_stream_read(sound_, static_cast<int32_t>(position), samples_per_read, buffer,
                                        int32_t(sizeof buffer), &bytes_read, nullptr);
        if (code == kAviOk && bytes_read <= 0) code = kAviErrNoData;  // no progress: the data ends early
        const uint32_t advance = code == kAviOk ? static_cast<uint32_t>(bytes_read) / stored_.frame_size : 0;
        if (code != kAviOk) return avi_error(name_, kAviNameStreamRead, code);
        if (!sink(context, buffer, static_cast<size_t>(bytes_read))) {
            return make_error(InputErrorKind::sound, name_, "the sound could not be stored");
        }
        // Fewer bytes than one frame, such as 3 of 4, advance by 0; without this exit the loop
        // would read the same position forever.
        if (advance == 0) return avi_error(name_, kAviNameStreamRead, kAviErrNoData);
        position += advance;
    }
    return {};
}

// Succeeds with nothing to do when no stream is kept, so it may follow any route. As in
// release_video, the member is cleared first and a leftover reference is an error.
InputError AviModule::finish_sound() {
    if (sound_ == nullptr) return {};
    AviStream* released = sound_;
    sound_ = nullptr;
    const uint32_t references = avi_stream_release(released);
    if (references != 0) return avi_error(name_, kAviNameStreamRelease, references);
    return {};
}

}  // namespace

// The byte source is ignored, as the AVI reader opens the path itself; input_open keeps the source
// for a possible handover to libavformat.
std::unique_ptr<Module> open_avi_module(std::unique_ptr<ByteSource>, const std::string& path,
                                        const InputOptions& options, InputInfo* info, InputError* error) {
    const std::string name = display_name(path);
    AviFile* file = nullptr;
    if (uint32_t code = avi_file_open(&file, path.c_str())) {
        *error = avi_error(name, kAviNameFileOpen, code);
        return nullptr;
    }
    std::unique_ptr<AviModule> module(new (std::nothrow) AviModule(name, file));
    if (!module) {
        // No module exists to own the file at this point, so it is released by hand.
        avi_file_release(file);
        *error = make_error(InputErrorKind::memory, name, "out of memory");
        return nullptr;
    }
    *error = module->prepare(options, info);
    // Leaving here destroys the module, and its destructor releases the file.
    if (error->failed()) return nullptr;
    return module;
}

}  // namespace cqinput

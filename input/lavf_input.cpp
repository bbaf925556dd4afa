// The libavformat module: every container and codec that libavformat and libavcodec
// decode, image sequences given as printf patterns included. Only their demuxing,
// decoding, scaling and resampling interfaces are used.
//
// Pictures: decoded on one thread (so the decoder keeps no queue of pictures beyond
// its references), converted to RGB with libswscale (bicubic, accurate rounding,
// bit-exact; the stream's own matrix and range, BT.601 limited when it states
// none), scaled on the way when asked. Times: the stream's pts in its time base;
// for image sequences, whose rate is not given, the picture index.
// Sound: decoded (fixed-point decoders where libavcodec has them, so that samples
// do not depend on the machine's floating point) and converted with libswresample
// to interleaved signed 16-bit at the stream's rate, more than two channels mixed
// down to stereo, handed to the sink as it is met.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "input/input_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cqinput {
namespace {

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Fixed-point decoders give the same samples on every machine.
const AVCodec* sound_decoder(AVCodecID id) {
    const char* fixed = nullptr;
    switch (id) {
        case AV_CODEC_ID_AAC: fixed = "aac_fixed"; break;
        case AV_CODEC_ID_AC3: fixed = "ac3_fixed"; break;
        case AV_CODEC_ID_MP3: fixed = "mp3"; break;
        case AV_CODEC_ID_MP2: fixed = "mp2"; break;
        case AV_CODEC_ID_MP1: fixed = "mp1"; break;
        default: break;
    }
    const AVCodec* codec = fixed != nullptr ? avcodec_find_decoder_by_name(fixed) : nullptr;
    return codec != nullptr ? codec : avcodec_find_decoder(id);
}

// Formats whose job is to point at other files or addresses: playlists, lists of
// files, session descriptions, scripts, filter graphs. Null for the others.
const char* refused_format(const AVInputFormat* format) {
    if (format == nullptr || format->name == nullptr) return nullptr;
    const std::string name = format->name;
    for (const char* playlist : {"hls", "applehttp", "dash", "imf"}) {
        if (name == playlist) return "a playlist";
    }
    if (name == "concat") return "a list of files";
    for (const char* other : {"sdp", "rtsp", "rtp", "sap", "lavfi", "avisynth", "vapoursynth"}) {
        if (name == other) return "a description of streams elsewhere";
    }
    // Demuxers that open their input by its name read no file of their own.
    const bool image = name == "image2";
    if ((format->flags & AVFMT_NOFILE) != 0 && !image) return "a description of streams elsewhere";
    return nullptr;
}

// Why a path cannot be opened, in the system's words.
std::string open_failure(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    return std::strerror(EACCES);
}

bool is_image_sequence(const AVInputFormat* format) {
    if (format == nullptr || format->name == nullptr) return false;
    const std::string name = format->name;
    return name == "image2" || name == "image2pipe" ||
           (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

// The number an enum field of libav's holds, read without taking it for one of the
// enum's values (libav's C code stores any number the stream gives there).
template <class Enum>
int enum_number(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int number = 0;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

// Formats whose samples span the full 0..255 range whatever the frame says.
bool full_range_format(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

class LavfModule : public Module {
public:
    LavfModule(std::unique_ptr<ByteSource> source, std::string path)
        : source_(std::move(source)), path_(std::move(path)), name_(display_name(path_)) {}

    ~LavfModule() override {
        avcodec_free_context(&video_);
        avcodec_free_context(&sound_);
        av_frame_free(&frame_);
        av_frame_free(&sound_frame_);
        av_packet_free(&packet_);
        sws_freeContext(sws_);
        swr_free(&swr_);
        av_channel_layout_uninit(&swr_layout_);
        avformat_close_input(&format_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    InputError open(const InputOptions& options, InputInfo* info) {
        silence_libav();
        format_ = avformat_alloc_context();
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        sound_frame_ = av_frame_alloc();
        if (format_ == nullptr || packet_ == nullptr || frame_ == nullptr || sound_frame_ == nullptr) return memory();

        // The clip is read as the file it names: libavformat never opens the path
        // itself (a name such as "tcp:host:81" or "data:,x" is a file name like any
        // other) and no demuxer opens any other file or address. The only exception
        // is an image sequence, whose pictures are files in its folder.
        // First the demuxers that open their input by its name (image sequences),
        // chosen by the name alone as libavformat would; then the file's bytes.
        // (Pipes and standard input are probed by their bytes alone.)
        const bool from_pipe = source_ && !source_->regular_file(nullptr);
        AVProbeData by_name{};
        uint8_t no_bytes[AVPROBE_PADDING_SIZE] = {};
        by_name.filename = from_pipe ? "" : path_.c_str();
        by_name.buf = no_bytes;
        int score = AVPROBE_SCORE_RETRY;
        const AVInputFormat* format = av_probe_input_format2(&by_name, 0, &score);
        std::string url = path_;
        if (format != nullptr) {
            close_source();  // the demuxer opens the file by its name
            url = "file:" + path_;
        } else if (source_) {
            if (InputError e = open_source(); e.failed()) return e;
            const int r = av_probe_input_buffer2(io_, &format, from_pipe ? "" : path_.c_str(), nullptr, 0, 0);
            if (r < 0) {
                return make_error(InputErrorKind::unrecognised, name_,
                                  "not a clip libavformat reads (" + av_error_text(r) + ")");
            }
        } else {
            return make_error(InputErrorKind::cannot_open, name_, open_failure(path_));
        }
        if (const char* why = refused_format(format)) {
            return make_error(InputErrorKind::unsupported, name_,
                              std::string("it is ") + why + " (" + format->name +
                                  "), which points at other files or addresses; cinequant reads only the file it "
                                  "is given");
        }
        if (io_ != nullptr) {
            format_->pb = io_;
            format_->flags |= AVFMT_FLAG_CUSTOM_IO;
            format_->io_open = refuse_io_open;
        }
        // An image sequence tells each picture's file name, so that a damaged one
        // can be named (the option is the image demuxers' own; others ignore it).
        // Its pictures are files, nothing else.
        AVDictionary* open_options = nullptr;
        av_dict_set(&open_options, "export_path_metadata", "1", 0);
        av_dict_set(&open_options, "protocol_whitelist", "file", 0);
        int r = avformat_open_input(&format_, url.c_str(), format, &open_options);
        av_dict_free(&open_options);
        if (r < 0) {
            // avformat_open_input frees the context on failure.
            const bool missing = r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR);
            return make_error(missing ? InputErrorKind::cannot_open : InputErrorKind::unrecognised, name_,
                              missing ? av_error_text(r) : "not a clip libavformat reads (" + av_error_text(r) + ")");
        }
        leave_unused_streams(options.sound_only);
        r = avformat_find_stream_info(format_, nullptr);
        if (r < 0) return make_error(InputErrorKind::decode, name_, "its streams cannot be read (" + av_error_text(r) + ")");

        if (options.sound_only) {
            info->kind = InputKind::lavf;
            video_index_ = -1;
            open_sound(info);
            if (sound_index_ < 0) return make_error(InputErrorKind::sound, name_, "it holds no sound that can be decoded");
            for (unsigned i = 0; i < format_->nb_streams; ++i) {
                if (int(i) != sound_index_) format_->streams[i]->discard = AVDISCARD_ALL;
            }
            return {};
        }
        video_index_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_index_ < 0) return make_error(InputErrorKind::no_video, name_, "the clip has no video stream");
        AVStream* vs = format_->streams[video_index_];
        const AVCodec* codec = avcodec_find_decoder(vs->codecpar->codec_id);
        if (codec == nullptr) {
            return make_error(InputErrorKind::unsupported, name_,
                              std::string("no decoder for its video (") + avcodec_get_name(vs->codecpar->codec_id) + ")");
        }
        if (InputError e = open_decoder(codec, vs, &video_, "video"); e.failed()) return e;
        source_width_ = uint32_t(std::max(video_->width, 0));
        source_height_ = uint32_t(std::max(video_->height, 0));
        if (!picture_size_acceptable(source_width_, source_height_)) {
            return make_error(InputErrorKind::bad_header, name_,
                              "pictures of " + std::to_string(video_->width) + "x" + std::to_string(video_->height) +
                                  " are not read (at most " + std::to_string(kMaxSide) + " a side and " +
                                  std::to_string(kMaxPixels) + " pixels)");
        }
        width_ = options.scale_width != 0 ? options.scale_width : source_width_;
        height_ = options.scale_height != 0 ? options.scale_height : source_height_;

        info->kind = InputKind::lavf;
        info->source_width = source_width_;
        info->source_height = source_height_;
        if (const AVRational sar = av_guess_sample_aspect_ratio(format_, vs, nullptr); sar.num > 0 && sar.den > 0)
            info->sample_aspect = reduce_ratio(uint64_t(sar.num), uint64_t(sar.den));
        info->width = width_;
        info->height = height_;
        if (vs->nb_frames > 0 && vs->nb_frames <= int64_t(UINT32_MAX)) {
            frame_count_ = uint32_t(vs->nb_frames);
            info->frame_count = frame_count_;
        }
        if (!is_image_sequence(format_->iformat)) {
            AVRational rate = vs->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) rate = vs->r_frame_rate;
            if (rate.num > 0 && rate.den > 0) {
                if (!input_rate_plausible(uint64_t(rate.num), uint64_t(rate.den))) {
                    return make_error(InputErrorKind::bad_rate, name_,
                                      "frame rate " + std::to_string(rate.num) + "/" + std::to_string(rate.den) +
                                          " is out of range (1/1000 to 1000 pictures a second)");
                }
                info->rate = reduce_ratio(uint64_t(rate.num), uint64_t(rate.den));
            }
        }
        if (info->rate.known() && vs->time_base.num > 0 && vs->time_base.den > 0) {
            info->time_base = reduce_ratio(uint64_t(vs->time_base.num), uint64_t(vs->time_base.den));
            time_base_ = av_q2d(vs->time_base);
        }
        index_pts_ = !info->time_base.known();
        if (index_pts_) info->time_base = {};
        if (info->rate.known()) {
            rate_ = av_q2d(AVRational{int(info->rate.num), int(info->rate.den)});
            declared_seconds_ = declared_duration(vs);
        }

        open_sound(info);
        // Streams that are neither the picture nor the sound stream are not demuxed.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (int(i) != video_index_ && int(i) != sound_index_) format_->streams[i]->discard = AVDISCARD_ALL;
        }
        return {};
    }

    InputError start_video() override { return {}; }

    InputRead read_picture(uint8_t* rgba, int64_t* pts, InputError* error) override {
        const uint32_t index = next_;
        for (;;) {
            int r = avcodec_receive_frame(video_, frame_);
            if (r == 0) {
                const bool ok = convert(rgba, error);
                if (ok) *pts = picture_time(index);
                av_frame_unref(frame_);
                if (!ok) return InputRead::error;
                ++next_;
                return InputRead::picture;
            }
            if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && video_flushed_)) {
                if (InputError e = check_complete(index); e.failed()) return fail(error, e);
                return InputRead::end;
            }
            if (r != AVERROR(EAGAIN)) return fail(error, decode_error(r, index));

            r = av_read_frame(format_, packet_);
            if (r == AVERROR_EOF) {
                demux_done_ = true;
                video_flushed_ = true;
                avcodec_send_packet(video_, nullptr);
                if (InputError e = flush_sound(); e.failed()) return fail(error, e);
                continue;
            }
            if (r < 0) return fail(error, make_error(InputErrorKind::decode, name_,
                                                      "reading picture " + std::to_string(index) + " failed (" +
                                                          av_error_text(r) + ")",
                                                      index));
            if ((packet_->flags & AV_PKT_FLAG_CORRUPT) &&
                (packet_->stream_index == video_index_ || (packet_->stream_index == sound_index_ && sink_ != nullptr))) {
                av_packet_unref(packet_);
                return fail(error, cut_short(index));
            }
            if (packet_->stream_index == video_index_) {
                remember_file_name();
                r = avcodec_send_packet(video_, packet_);
                av_packet_unref(packet_);
                if (r < 0 && r != AVERROR(EAGAIN)) return fail(error, decode_error(r, index));
            } else if (packet_->stream_index == sound_index_ && sink_ != nullptr) {
                InputError e = decode_sound(packet_);
                av_packet_unref(packet_);
                if (e.failed()) {
                    e.picture = index;
                    return fail(error, e);
                }
            } else {
                av_packet_unref(packet_);
            }
        }
    }

    InputError set_sound_sink(void* context, InputSoundSink sink) override {
        sink_context_ = context;
        sink_ = sink;
        return {};
    }

    InputError finish_sound() override {
        if (sink_ == nullptr || sound_ == nullptr) return {};
        while (!demux_done_) {
            const int r = av_read_frame(format_, packet_);
            if (r == AVERROR_EOF) {
                demux_done_ = true;
                break;
            }
            if (r < 0) {
                return make_error(InputErrorKind::sound, name_, "reading the sound failed (" + av_error_text(r) + ")");
            }
            InputError e;
            if (packet_->stream_index == sound_index_) {
                e = (packet_->flags & AV_PKT_FLAG_CORRUPT) ? cut_short(next_) : decode_sound(packet_);
            }
            av_packet_unref(packet_);
            if (e.failed()) return e;
        }
        return flush_sound();
    }

private:
    static int read_source(void* opaque, uint8_t* buffer, int size) {
        const long got = static_cast<ByteSource*>(opaque)->read(buffer, size_t(size));
        if (got < 0) return AVERROR(EIO);
        if (got == 0) return AVERROR_EOF;
        return int(got);
    }

    // Regular files seek; pipes and standard input do not (no seek callback).
    static int64_t seek_source(void* opaque, int64_t offset, int whence) {
        auto* source = static_cast<ByteSource*>(opaque);
        uint64_t size = 0;
        if (!source->regular_file(&size)) return AVERROR(ENOSYS);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return int64_t(size);
        if (whence == SEEK_END) offset += int64_t(size);
        else if (whence != SEEK_SET) return AVERROR(EINVAL);
        if (offset < 0 || !source->seek_to(uint64_t(offset))) return AVERROR(EIO);
        return offset;
    }

    // A clip of very many streams (hundreds of sound tracks) would have a decoder
    // opened and fed for each while its streams are looked at: beyond 16 streams,
    // only the picture and sound streams chosen from the header are looked at and
    // read, so that memory stays bounded whatever the header claims. Clips of fewer
    // streams are looked at whole, as always.
    void leave_unused_streams(bool sound_only) {
        constexpr unsigned kManyStreams = 16;
        if (format_->nb_streams <= kManyStreams) return;
        const int video = sound_only ? -1 : av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int sound = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (int(i) == video || int(i) == sound) continue;
            AVStream* st = format_->streams[i];
            st->discard = AVDISCARD_ALL;
            st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
            st->codecpar->codec_id = AV_CODEC_ID_NONE;
        }
    }

    // No demuxer opens another file or address from inside a clip.
    static int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }

    // The input read through the byte source.
    InputError open_source() {
        constexpr int kBuffer = 65536;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (buffer == nullptr) return memory();
        const bool seekable = source_->regular_file(nullptr);
        io_ = avio_alloc_context(buffer, kBuffer, 0, source_.get(), read_source, nullptr,
                                 seekable ? seek_source : nullptr);
        if (io_ == nullptr) {
            av_free(buffer);
            return memory();
        }
        return {};
    }

    void close_source() {
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        source_.reset();
    }

    InputError memory() const { return make_error(InputErrorKind::memory, name_, "out of memory"); }
    static InputRead fail(InputError* error, InputError e) {
        *error = std::move(e);
        return InputRead::error;
    }
    // The demuxer marks a packet whose data the file does not hold in full.
    InputError cut_short(uint32_t index) const {
        return make_error(InputErrorKind::truncated, name_,
                          "the data ends or is damaged after " + std::to_string(index) + " pictures", index);
    }
    InputError decode_error(int code, uint32_t index) const {
        const std::string file = file_name_.empty() ? std::string() : " (" + file_name_ + ")";
        return make_error(InputErrorKind::decode, name_,
                          "picture " + std::to_string(index) + file + " cannot be decoded (" + av_error_text(code) + ")",
                          index);
    }
    // The file name an image sequence's demuxer gives the packet about to be decoded
    // (pictures are decoded one at a time, so a failure belongs to it); kept empty
    // for other clips.
    void remember_file_name() {
        file_name_.clear();
        size_t size = 0;
        const uint8_t* data = av_packet_get_side_data(packet_, AV_PKT_DATA_STRINGS_METADATA, &size);
        AVDictionary* metadata = nullptr;
        if (data == nullptr || av_packet_unpack_dictionary(data, size, &metadata) < 0) return;
        if (const AVDictionaryEntry* entry = av_dict_get(metadata, "lavf.image2dec.source_basename", nullptr, 0)) {
            // The sequence is opened as "file:PATTERN": the name without its protocol.
            file_name_ = entry->value;
            if (file_name_.rfind("file:", 0) == 0) file_name_.erase(0, 5);
        }
        av_dict_free(&metadata);
    }

    InputError open_decoder(const AVCodec* codec, AVStream* stream, AVCodecContext** context, const char* what) {
        *context = avcodec_alloc_context3(codec);
        if (*context == nullptr) return memory();
        AVCodecContext* c = *context;
        if (avcodec_parameters_to_context(c, stream->codecpar) < 0) return memory();
        c->thread_count = 1;
        c->pkt_timebase = stream->time_base;
        c->flags |= AV_CODEC_FLAG_BITEXACT;
        const int r = avcodec_open2(c, codec, nullptr);
        if (r < 0) {
            return make_error(InputErrorKind::unsupported, name_,
                              std::string("its ") + what + " decoder cannot be opened (" + av_error_text(r) + ")");
        }
        return {};
    }

    // A sound stream that cannot be decoded leaves the clip without sound rather
    // than refusing its pictures.
    void open_sound(InputInfo* info) {
        const int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, video_index_, nullptr, 0);
        if (index < 0) return;
        AVStream* as = format_->streams[index];
        if (as->codecpar->sample_rate <= 0 || as->codecpar->ch_layout.nb_channels <= 0) return;
        const AVCodec* codec = sound_decoder(as->codecpar->codec_id);
        if (codec == nullptr || open_decoder(codec, as, &sound_, "sound").failed()) {
            avcodec_free_context(&sound_);
            return;
        }
        sound_index_ = index;
        sound_rate_ = as->codecpar->sample_rate;
        info->has_sound = true;
        info->sound_rate = uint32_t(sound_rate_);
        out_channels_ = as->codecpar->ch_layout.nb_channels > 1 ? 2 : 1;
        info->sound_channels = uint32_t(out_channels_);
    }

    // How long the container says the picture stream lasts, in seconds; 0 when it
    // does not say: the stream's duration, else its DURATION tag (Matroska), else
    // the whole clip's when the picture stream is its only stream.
    double declared_duration(const AVStream* vs) const {
        if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0) return double(vs->duration) * av_q2d(vs->time_base);
        if (const AVDictionaryEntry* tag = av_dict_get(vs->metadata, "DURATION", nullptr, 0)) {
            unsigned h = 0, m = 0;
            double sec = 0;
            if (std::sscanf(tag->value, "%u:%u:%lf", &h, &m, &sec) == 3) return h * 3600.0 + m * 60.0 + sec;
        }
        if (format_->nb_streams == 1 && format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            return double(format_->duration) / AV_TIME_BASE;
        return 0;
    }

    // At the end of the pictures: a clip that declares more pictures than it gave,
    // or a duration that its pictures fall short of by more than two pictures and
    // a twentieth, was cut short.
    InputError check_complete(uint32_t index) const {
        if (frame_count_ != 0 && next_ < frame_count_) {
            return make_error(InputErrorKind::truncated, name_,
                              "the clip ends after " + std::to_string(next_) + " of its " +
                                  std::to_string(frame_count_) + " pictures",
                              index);
        }
        if (declared_seconds_ > 0 && rate_ > 0) {
            double covered = double(next_) / rate_;
            if (!index_pts_ && next_ > 0 && first_pts_ != AV_NOPTS_VALUE) {
                // The declared duration runs from the clip's start, which may come
                // before its first picture (sound that starts first): the pictures
                // cover it from there to the end of the last.
                const double clip_start =
                    format_->start_time != AV_NOPTS_VALUE ? double(format_->start_time) / AV_TIME_BASE : 0;
                const double late_start = std::max(0.0, double(first_pts_) * time_base_ - clip_start);
                covered = late_start + double(last_pts_ - first_pts_) * time_base_ + 1 / rate_;
            }
            if (declared_seconds_ - covered > std::max(2 / rate_, declared_seconds_ / 20)) {
                char text[160];
                std::snprintf(text, sizeof text, "the clip ends after %u pictures, at %.2f s of its %.2f s", next_,
                              covered, declared_seconds_);
                return make_error(InputErrorKind::truncated, name_, text, index);
            }
        }
        return {};
    }

    int64_t picture_time(uint32_t index) {
        if (index_pts_) return index;
        int64_t t = frame_->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE) t = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + std::max<int64_t>(frame_->pkt_duration, 1);
        if (first_pts_ == AV_NOPTS_VALUE) first_pts_ = t;
        last_pts_ = t;
        return t;
    }

    bool convert(uint8_t* rgba, InputError* error) {
        const auto format = AVPixelFormat(frame_->format);
        sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, format, int(width_), int(height_),
                                    AV_PIX_FMT_RGB0, sws_flags(), nullptr, nullptr, nullptr);
        if (sws_ == nullptr) {
            const char* name = av_get_pix_fmt_name(format);
            *error = make_error(InputErrorKind::unsupported, name_,
                                std::string("pictures of format ") + (name != nullptr ? name : "unknown") +
                                    " cannot be converted",
                                next_);
            return false;
        }
        // YUV pictures: the stream's matrix and range (set again only when they or
        // the context change, since it rebuilds the conversion tables).
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3) {
            // A damaged stream can leave a number in these fields that names no value
            // of their enums: they are read as the numbers they hold.
            int colorspace = enum_number(frame_->colorspace);
            if (colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RGB || colorspace < 0 ||
                colorspace >= AVCOL_SPC_NB)
                colorspace = SWS_CS_DEFAULT;
            const int full = enum_number(frame_->color_range) == AVCOL_RANGE_JPEG || full_range_format(format) ? 1 : 0;
            if (sws_ != sws_configured_ || colorspace != sws_colorspace_ || full != sws_full_range_) {
                sws_setColorspaceDetails(sws_, sws_getCoefficients(colorspace), full,
                                         sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
                sws_configured_ = sws_;
                sws_colorspace_ = colorspace;
                sws_full_range_ = full;
            }
        }
        uint8_t* planes[4] = {rgba, nullptr, nullptr, nullptr};
        const int strides[4] = {int(width_) * 4, 0, 0, 0};
        const int rows = sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        if (rows != int(height_)) {
            *error = make_error(InputErrorKind::decode, name_,
                                "picture " + std::to_string(next_) + " could not be converted", next_);
            return false;
        }
        return true;
    }

    // Sends one packet (null: the end) to the sound decoder and hands what comes out
    // to the sink.
    InputError decode_sound(const AVPacket* packet) {
        int r = avcodec_send_packet(sound_, packet);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return sound_error("cannot be decoded", r);
        for (;;) {
            r = avcodec_receive_frame(sound_, sound_frame_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return sound_error("cannot be decoded", r);
            InputError e = deliver(sound_frame_->extended_data, sound_frame_->nb_samples);
            av_frame_unref(sound_frame_);
            if (e.failed()) return e;
        }
    }

    InputError flush_sound() {
        if (sound_ == nullptr || sink_ == nullptr || sound_flushed_) return {};
        sound_flushed_ = true;
        if (InputError e = decode_sound(nullptr); e.failed()) return e;
        return swr_ != nullptr ? deliver(nullptr, 0) : InputError();
    }

    // Converts samples (null: what the converter still holds) and hands them on.
    InputError deliver(uint8_t** data, int samples) {
        if (data != nullptr) {
            if (sound_frame_->sample_rate != sound_rate_)
                return make_error(InputErrorKind::sound, name_, "its sound changes its sample rate");
            if (InputError e = prepare_resampler(); e.failed()) return e;
        }
        const int room = swr_get_out_samples(swr_, samples);
        if (room <= 0) return {};
        try {
            pcm_.resize(size_t(room) * size_t(out_channels_));
        } catch (const std::bad_alloc&) {
            return memory();
        }
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm_.data())};
        const int made = swr_convert(swr_, out, room, const_cast<const uint8_t**>(data), samples);
        if (made < 0) return sound_error("cannot be converted", made);
        if (made > 0 && !sink_(sink_context_, pcm_.data(), size_t(made)))
            return make_error(InputErrorKind::sound, name_, "its sound could not be stored");
        return {};
    }

    // (Re)makes the converter when the decoded format or channel layout changes.
    InputError prepare_resampler() {
        const AVChannelLayout& layout = sound_frame_->ch_layout;
        if (swr_ != nullptr && sound_frame_->format == swr_format_ && av_channel_layout_compare(&layout, &swr_layout_) == 0)
            return {};
        if (swr_ != nullptr) {
            // What the old converter holds goes out first.
            if (InputError e = deliver(nullptr, 0); e.failed()) return e;
            swr_free(&swr_);
        }
        AVChannelLayout in_layout{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&in_layout, layout.nb_channels);
        } else if (av_channel_layout_copy(&in_layout, &layout) < 0) {
            return memory();
        }
        // The sink gets the channel count the clip reported when it opened, whatever
        // the decoder's frames bring (a mono stream may decode as stereo).
        AVChannelLayout out_layout{};
        av_channel_layout_default(&out_layout, out_channels_);
        int r = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, sound_rate_, &in_layout,
                                    AVSampleFormat(sound_frame_->format), sound_rate_, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (r < 0) return sound_error("cannot be converted", r);
        // Integer mixing: the same samples on every machine.
        av_opt_set_sample_fmt(swr_, "internal_sample_fmt", AV_SAMPLE_FMT_S16P, 0);
        r = swr_init(swr_);
        if (r < 0) return sound_error("cannot be converted", r);
        swr_format_ = sound_frame_->format;
        av_channel_layout_uninit(&swr_layout_);
        if (av_channel_layout_copy(&swr_layout_, &layout) < 0) return memory();
        return {};
    }

    InputError sound_error(const char* what, int code) const {
        return make_error(InputErrorKind::sound, name_, std::string("its sound ") + what + " (" + av_error_text(code) + ")");
    }

    std::unique_ptr<ByteSource> source_;  // pipes and standard input only
    std::string path_, name_;
    std::string file_name_;  // the picture file being decoded, for image sequences
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* sound_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* sound_frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    const SwsContext* sws_configured_ = nullptr;  // the context whose colour details are set
    int sws_colorspace_ = -1, sws_full_range_ = -1;
    SwrContext* swr_ = nullptr;
    int swr_format_ = -1;
    AVChannelLayout swr_layout_{};
    int out_channels_ = 2;  // 1 or 2, fixed when the clip opens
    int video_index_ = -1, sound_index_ = -1;
    int sound_rate_ = 0;
    uint32_t source_width_ = 0, source_height_ = 0, width_ = 0, height_ = 0;
    uint32_t frame_count_ = 0;  // declared by the container, 0 when it declares none
    uint32_t next_ = 0;
    bool index_pts_ = false;
    int64_t first_pts_ = AV_NOPTS_VALUE, last_pts_ = AV_NOPTS_VALUE;
    double rate_ = 0;               // pictures per second, 0 when unknown
    double time_base_ = 0;          // seconds per pts unit
    double declared_seconds_ = 0;   // see declared_duration
    bool demux_done_ = false, video_flushed_ = false, sound_flushed_ = false;
    void* sink_context_ = nullptr;
    InputSoundSink sink_ = nullptr;
    std::vector<int16_t> pcm_;
};

}  // namespace

std::unique_ptr<Module> open_lavf_module(std::unique_ptr<ByteSource> source, const std::string& path,
                                         const InputOptions& options, InputInfo* info, InputError* error) {
    std::unique_ptr<LavfModule> module(new (std::nothrow) LavfModule(std::move(source), path));
    if (!module) {
        *error = make_error(InputErrorKind::memory, display_name(path), "out of memory");
        return nullptr;
    }
    *error = module->open(options, info);
    if (error->failed()) return nullptr;
    return module;
}

}  // namespace cqinput

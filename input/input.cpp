// The input interface: the choice of module, the phases, and what the modules share.
#include "input/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

#include "input/input_internal.h"
#include "platform/avi/avi_types.h"

#ifdef _WIN32
#include <io.h>
#endif

struct InputClip {
    std::unique_ptr<cqinput::Module> module;
    enum class Phase { opened, video, stopped, released } phase = Phase::opened;
    bool ended = false;      // a read gave `end` or `error`: no further picture is read
    uint64_t frame_bytes = 0;  // width x height x 4 of the delivered pictures
};

namespace cqinput {

ByteSource::~ByteSource() {
    if (owns_ && fd_ >= 0) close(fd_);
}

bool ByteSource::open(const std::string& path) {
    if (path == "-") {
        fd_ = 0;
        owns_ = false;
#ifdef _WIN32
        _setmode(0, _O_BINARY);  // a text-mode stream would end at the first 0x1A byte
#endif
        return true;
    }
#ifdef _WIN32
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    fd_ = fd;
    owns_ = true;
    return true;
}

long ByteSource::read_fd(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
#ifdef _WIN32
        const int got = ::_read(fd_, out + done, unsigned(std::min(n - done, size_t(1) << 30)));
#else
        const ssize_t got = ::read(fd_, out + done, n - done);
#endif
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return long(done);
}

// Small reads are served from `pending_`, refilled kChunk bytes at a time; large
// ones go straight from the file into the caller's buffer once it is drained.
long ByteSource::read(uint8_t* out, size_t n) {
    constexpr size_t kChunk = 65536;
    size_t done = 0;
    while (done < n) {
        if (pending_pos_ < pending_.size()) {
            const size_t take = std::min(n - done, pending_.size() - pending_pos_);
            std::memcpy(out + done, pending_.data() + pending_pos_, take);
            pending_pos_ += take;
            done += take;
            continue;
        }
        pending_.clear();
        pending_pos_ = 0;
        if (n - done >= kChunk) {
            const long more = read_fd(out + done, n - done);
            if (more < 0) return -1;
            return long(done) + more;
        }
        pending_.resize(kChunk);
        const long got = read_fd_some(pending_.data(), kChunk);
        if (got < 0) {
            pending_.clear();
            return -1;
        }
        pending_.resize(size_t(got));
        if (got == 0) break;
    }
    return long(done);
}

long ByteSource::read_fd_some(uint8_t* out, size_t n) {
    for (;;) {
#ifdef _WIN32
        const int got = ::_read(fd_, out, unsigned(std::min(n, size_t(1) << 30)));
#else
        const ssize_t got = ::read(fd_, out, n);
#endif
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : long(got);
    }
}

size_t ByteSource::peek(size_t n, const uint8_t** bytes) {
    const size_t have = pending_.size() - pending_pos_;
    if (have < n) {
        if (pending_pos_ > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pending_pos_));
            pending_pos_ = 0;
        }
        const size_t old = pending_.size();
        pending_.resize(n);
        const long got = read_fd(pending_.data() + old, n - old);
        pending_.resize(old + size_t(got < 0 ? 0 : got));
    }
    *bytes = pending_.data() + pending_pos_;
    return std::min(n, pending_.size() - pending_pos_);
}

bool ByteSource::regular_file(uint64_t* size) const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != nullptr) *size = uint64_t(st.st_size);
    return true;
}

uint32_t Module::avi_sound_stream(AviStream** stream) {
    if (stream != nullptr) *stream = nullptr;
    return kAviErrUnsupported;
}

std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

InputError make_error(InputErrorKind kind, const std::string& name, const std::string& what, uint32_t picture) {
    InputError e;
    e.kind = kind;
    e.picture = picture;
    e.message = name + ": " + what;
    return e;
}

bool picture_size_acceptable(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

InputRatio reduce_ratio(uint64_t num, uint64_t den) {
    if (num == 0 || den == 0) return {};
    const uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (num > UINT32_MAX || den > UINT32_MAX) return {};
    return {uint32_t(num), uint32_t(den)};
}

}  // namespace cqinput

using namespace cqinput;

const char* input_kind_name(InputKind kind) {
    switch (kind) {
        case InputKind::avi: return "avi";
        case InputKind::y4m: return "y4m";
        case InputKind::lavf: return "lavf";
        case InputKind::automatic: break;
    }
    return "automatic";
}

bool input_kind_from_name(const std::string& name, InputKind* kind) {
    for (InputKind k : {InputKind::automatic, InputKind::avi, InputKind::y4m, InputKind::lavf}) {
        if (name == input_kind_name(k)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

bool input_lavf_available() {
#ifdef CQ_HAVE_LAVF
    return true;
#else
    return false;
#endif
}

bool input_rate_plausible(uint64_t num, uint64_t den) {
    if (num == 0 || den == 0) return false;
    // 1/1000 <= num/den <= 1000, without overflow for 32-bit terms.
    return num <= den * 1000 && den <= num * 1000;
}

InputKind input_choose_kind(const std::string& path, const uint8_t* head, size_t head_size) {
    if (head_size >= 10 && std::memcmp(head, "YUV4MPEG2 ", 10) == 0) return InputKind::y4m;
    if (path == "-") return InputKind::lavf;  // the AVI reader needs a file it can seek in
    if (head_size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0)
        return InputKind::avi;
    {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        bool avi_name = path.size() >= 4;
        for (size_t i = 0; avi_name && i < 4; ++i) avi_name = lower(path[path.size() - 4 + i]) == ".avi"[i];
        if (avi_name) return InputKind::avi;
    }
    return InputKind::lavf;
}

InputError input_open(const std::string& path, const InputOptions& options, InputClip** clip, InputInfo* info) {
    if (clip == nullptr || info == nullptr) return make_error(InputErrorKind::call_order, display_name(path), "no place for the clip");
    *clip = nullptr;
    *info = InputInfo();
    const std::string name = display_name(path);
    const bool scaled = options.scale_width != 0 || options.scale_height != 0;
    if (scaled) {
        if (!input_lavf_available())
            return make_error(InputErrorKind::unsupported, name, "pictures cannot be scaled: this build has no libswscale");
        if (!picture_size_acceptable(options.scale_width, options.scale_height))
            return make_error(InputErrorKind::unsupported, name,
                              "cannot scale pictures to " + std::to_string(options.scale_width) + "x" +
                                  std::to_string(options.scale_height));
    }

    InputKind kind = options.kind;
    std::unique_ptr<ByteSource> source(new (std::nothrow) ByteSource);
    if (!source) return make_error(InputErrorKind::memory, name, "out of memory");
    const bool opened = source->open(path);
    const int open_errno = errno;
    if (kind == InputKind::automatic) {
        const uint8_t* head = nullptr;
        const size_t got = opened ? source->peek(12, &head) : 0;
        kind = input_choose_kind(path, head, got);
    }
    if (!opened) source.reset();

    std::unique_ptr<Module> module;
    InputError error;
    switch (kind) {
        case InputKind::avi:
            if (path == "-") {
                return make_error(InputErrorKind::unsupported, name,
                                  "the AVI reader needs a file it can seek in; give the clip's path");
            }
            module = open_avi_module(path, options, info, &error);  // opens the file itself
            // An automatic open hands an AVI file whose pictures need a decoder to
            // libavformat when the build has it, over the source already open;
            // files our reader cannot parse stay with it, for its own messages.
            if (module && source && options.kind == InputKind::automatic && input_lavf_available() &&
                module->pictures_need_decoder()) {
                module.reset();
                *info = InputInfo();
                module = open_lavf_module(std::move(source), path, options, info, &error);
            }
            break;
        case InputKind::y4m:
            if (!source) return make_error(InputErrorKind::cannot_open, name, std::strerror(open_errno));
            module = open_y4m_module(std::move(source), path, options, info, &error);
            break;
        case InputKind::lavf:
        case InputKind::automatic:
            if (!input_lavf_available()) {
                if (!opened) return make_error(InputErrorKind::cannot_open, name, std::strerror(open_errno));
                return make_error(InputErrorKind::unrecognised, name,
                                  std::string("neither an AVI file nor a YUV4MPEG2 stream, and this build has no "
                                              "libavformat to read other clips: ") +
                                      kPipeY4mHint);
            }
            module = open_lavf_module(std::move(source), path, options, info, &error);
            break;
    }
    if (!module) return error;
    InputClip* made = new (std::nothrow) InputClip;
    if (made == nullptr) return make_error(InputErrorKind::memory, name, "out of memory");
    made->module = std::move(module);
    made->frame_bytes = uint64_t(info->width) * info->height * 4;
    *clip = made;
    return {};
}

namespace {

InputError out_of_phase(const char* what) {
    InputError e;
    e.kind = InputErrorKind::call_order;
    e.message = std::string("input: ") + what + " called out of order";
    return e;
}

}  // namespace

InputError input_start_video(InputClip* clip) {
    if (clip == nullptr || clip->phase != InputClip::Phase::opened) return out_of_phase("input_start_video");
    InputError e = clip->module->start_video();
    if (!e.failed()) clip->phase = InputClip::Phase::video;
    return e;
}

InputRead input_read_picture(InputClip* clip, uint8_t* rgba, size_t rgba_bytes, int64_t* pts, InputError* error) {
    InputError local;
    InputError& e = error != nullptr ? *error : local;
    e = InputError();
    if (clip == nullptr || clip->phase != InputClip::Phase::video || rgba == nullptr || pts == nullptr) {
        e = out_of_phase("input_read_picture");
        return InputRead::error;
    }
    if (rgba_bytes < clip->frame_bytes) {
        e = out_of_phase("input_read_picture with a buffer smaller than a picture");
        return InputRead::error;
    }
    if (clip->ended) return InputRead::end;
    const InputRead r = clip->module->read_picture(rgba, pts, &e);
    if (r != InputRead::picture) clip->ended = true;
    return r;
}

InputError input_stop_video(InputClip* clip) {
    if (clip == nullptr || clip->phase != InputClip::Phase::video) return out_of_phase("input_stop_video");
    clip->phase = InputClip::Phase::stopped;
    return clip->module->stop_video();
}

InputError input_release_video(InputClip* clip) {
    if (clip == nullptr || clip->phase != InputClip::Phase::stopped) return out_of_phase("input_release_video");
    clip->phase = InputClip::Phase::released;
    return clip->module->release_video();
}

InputError input_set_sound_sink(InputClip* clip, void* context, InputSoundSink sink) {
    if (clip == nullptr) return out_of_phase("input_set_sound_sink");
    return clip->module->set_sound_sink(context, sink);
}

InputError input_finish_sound(InputClip* clip) {
    if (clip == nullptr) return out_of_phase("input_finish_sound");
    return clip->module->finish_sound();
}

uint32_t input_avi_sound_stream(InputClip* clip, AviStream** stream) {
    if (stream != nullptr) *stream = nullptr;
    if (clip == nullptr || stream == nullptr) return kAviErrBadParam;
    return clip->module->avi_sound_stream(stream);
}

void input_close(InputClip* clip) { delete clip; }

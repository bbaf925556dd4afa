// The input interface: the table of modules, the choice among them, and the phases.
// What the modules share lives in input_shared.cpp, which calls none of this.
#include "input/input.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "input/input_internal.h"

struct InputClip {
    std::unique_ptr<cqinput::Module> module;
    enum class Phase { opened, video, stopped, released } phase = Phase::opened;
    bool ended = false;      // a read gave `end` or `error`: no further picture is read
    uint64_t frame_bytes = 0;  // width x height x 4 of the delivered pictures
    bool has_sound = false;
    // Pictures fitted by the interface (a fit other than stretch): the module
    // delivers them at the clip's size into `native`, the scaler fits them.
    cqinput::RgbaScalerPtr fitter;
    std::vector<uint8_t> native;
};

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

namespace {

bool probe_y4m(const std::string&, const uint8_t* head, size_t head_size) {
    return head_size >= 10 && std::memcmp(head, "YUV4MPEG2 ", 10) == 0;
}

// The AVI reader needs a file it can seek in: never standard input. A name ending in
// ".avi" (any case) goes to it whatever its bytes, so that its open says what is
// wrong in its own terms.
bool probe_avi(const std::string& path, const uint8_t* head, size_t head_size) {
    if (path == "-") return false;
    if (head_size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) return true;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    bool avi_name = path.size() >= 4;
    for (size_t i = 0; avi_name && i < 4; ++i) avi_name = lower(path[path.size() - 4 + i]) == ".avi"[i];
    return avi_name;
}

bool probe_anything(const std::string&, const uint8_t*, size_t) { return true; }

#ifndef CQ_HAVE_LAVF
std::unique_ptr<Module> open_without_lavf(std::unique_ptr<ByteSource>, const std::string& path,
                                          const InputOptions&, InputInfo*, InputError* error) {
    *error = make_error(InputErrorKind::unrecognised, display_name(path),
                        std::string("neither an AVI file nor a YUV4MPEG2 stream, and this build has no "
                                    "libavformat to read other clips: ") +
                            kPipeY4mHint);
    return nullptr;
}
#endif

// The modules, in the order an automatic open asks them: the first whose probe
// takes the input reads it.
constexpr ModuleEntry kModules[] = {
    {InputKind::y4m, probe_y4m, open_y4m_module},
    {InputKind::avi, probe_avi, open_avi_module},
#ifdef CQ_HAVE_LAVF
    {InputKind::lavf, probe_anything, open_lavf_module},
#else
    {InputKind::lavf, probe_anything, open_without_lavf},
#endif
};

const ModuleEntry& module_entry(InputKind kind) {
    for (const ModuleEntry& entry : kModules) {
        if (entry.kind == kind) return entry;
    }
    return kModules[std::size(kModules) - 1];
}

// The frame size (given, or chosen from the clip's), the geometry, and the scaler
// of a fitted clip; *info then gives the frame size.
InputError start_fitting(InputClip* clip, const InputOptions& options, const std::string& name, InputInfo* info) {
    uint32_t width = options.scale_width;
    uint32_t height = options.scale_height;
    if (width == 0 && options.choose_size) options.choose_size(info->source_width, info->source_height, &width, &height);
    if (width == 0 || height == 0 || !picture_size_acceptable(width, height)) {
        return make_error(InputErrorKind::unsupported, name,
                          "no frame size to fit pictures of " + std::to_string(info->source_width) + "x" +
                              std::to_string(info->source_height) + " into");
    }
    const FitGeometry geometry = fit_geometry(info->source_width, info->source_height, info->sample_aspect, width,
                                              height, options.display, options.fit);
    clip->fitter = make_fitted_scaler(geometry);
    if (!clip->fitter) return make_error(InputErrorKind::unsupported, name, "libswscale cannot scale these pictures");
    try {
        clip->native.resize(size_t(info->source_width) * info->source_height * 4);
    } catch (const std::bad_alloc&) {
        return make_error(InputErrorKind::memory, name, "out of memory");
    }
    info->width = width;
    info->height = height;
    return {};
}

}  // namespace

InputKind input_choose_kind(const std::string& path, const uint8_t* head, size_t head_size) {
    for (const ModuleEntry& entry : kModules) {
        if (entry.probe(path, head, head_size)) return entry.kind;
    }
    return InputKind::lavf;
}

InputError input_open(const std::string& path, const InputOptions& options, InputClip** clip, InputInfo* info) {
    if (clip == nullptr || info == nullptr) return make_error(InputErrorKind::call_order, display_name(path), "no place for the clip");
    *clip = nullptr;
    *info = InputInfo();
    const std::string name = display_name(path);
    const bool scaled = options.scale_width != 0 || options.scale_height != 0;
    const bool fitted = options.fit != FitMode::stretch;
    if ((scaled || fitted) && !input_lavf_available())
        return make_error(InputErrorKind::unsupported, name, "pictures cannot be scaled: this build has no libswscale");
    if (scaled) {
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
    if (kind == InputKind::avi && path == "-") {
        return make_error(InputErrorKind::unsupported, name,
                          "the AVI reader needs a file it can seek in; give the clip's path");
    }
    if (kind == InputKind::y4m && !source) return make_error(InputErrorKind::cannot_open, name, std::strerror(open_errno));
    if (kind == InputKind::lavf && !source && !input_lavf_available())
        return make_error(InputErrorKind::cannot_open, name, std::strerror(open_errno));

    InputError error;
    // The avi module opens the file itself: the source stays here for a handover.
    const bool keeps_source = kind == InputKind::avi;
    // A fitted clip is read at its own size; the interface fits its pictures.
    InputOptions module_options = options;
    if (fitted) module_options.scale_width = module_options.scale_height = 0;
    std::unique_ptr<Module> module =
        module_entry(kind).open(keeps_source ? nullptr : std::move(source), path, module_options, info, &error);
    // An automatic open hands an AVI file whose pictures need a decoder to
    // libavformat when the build has it, over the source already open; files our
    // reader cannot parse stay with it, for its own messages.
    if (keeps_source && module && source && options.kind == InputKind::automatic && input_lavf_available() &&
        module->pictures_need_decoder()) {
        module.reset();
        *info = InputInfo();
        module = module_entry(InputKind::lavf).open(std::move(source), path, module_options, info, &error);
    }
    if (!module) return error;
    InputClip* made = new (std::nothrow) InputClip;
    if (made == nullptr) return make_error(InputErrorKind::memory, name, "out of memory");
    made->module = std::move(module);
    if (fitted) {
        if (InputError e = start_fitting(made, options, name, info); e.failed()) {
            delete made;
            return e;
        }
    }
    made->frame_bytes = uint64_t(info->width) * info->height * 4;
    made->has_sound = info->has_sound;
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
    const InputRead r = clip->module->read_picture(clip->fitter ? clip->native.data() : rgba, pts, &e);
    if (r != InputRead::picture) clip->ended = true;
    if (r == InputRead::picture && clip->fitter) scale_rgba(*clip->fitter, clip->native.data(), rgba);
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

InputError input_sound_route(InputClip* clip, InputSoundRoute* route, InputStoredSound* stored, std::string* why) {
    if (clip == nullptr || route == nullptr || stored == nullptr || why == nullptr) return out_of_phase("input_sound_route");
    *route = InputSoundRoute::none;
    *stored = InputStoredSound{};
    why->clear();
    if (!clip->has_sound) return {};
    return clip->module->sound_route(route, stored, why);
}

InputError input_copy_stored_sound(InputClip* clip, void* context, InputBytesSink sink) {
    if (clip == nullptr || sink == nullptr) return out_of_phase("input_copy_stored_sound");
    return clip->module->copy_stored_sound(context, sink);
}

void input_close(InputClip* clip) { delete clip; }

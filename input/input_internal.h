// What the input modules share behind input.h: the module interface, the byte
// source over a file or standard input, and error helpers (input_shared.cpp, a
// leaf), and the table of modules the interface chooses from (input.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/fit.h"
#include "input/input.h"

namespace cqinput {

// Reads a file or standard input front to back, after handing out first the bytes
// that probing already took from it (so that a pipe is never read twice or sought).
class ByteSource {
public:
    ByteSource() = default;
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // "-" is standard input (kept open when the source goes). False, with errno
    // set, when the path cannot be opened.
    bool open(const std::string& path);
    // Reads up to n bytes, looping over short reads; returns the count (less than n
    // only at the end of the data) or -1 on a read error.
    long read(uint8_t* out, size_t n);
    // Reads ahead up to n bytes into the probe buffer without consuming them.
    size_t peek(size_t n, const uint8_t** bytes);
    // True for a regular file; *size is its size.
    bool regular_file(uint64_t* size) const;
    // Moves the read position of a regular file to `offset` bytes from its start;
    // false when it cannot (a pipe, a failed seek). Bytes read ahead are dropped.
    bool seek_to(uint64_t offset);
    bool is_stdin() const { return fd_ == 0; }

private:
    long read_fd(uint8_t* out, size_t n);       // loops until n bytes or the end
    long read_fd_some(uint8_t* out, size_t n);  // one read: whatever is there

    int fd_ = -1;
    bool owns_ = false;
    std::vector<uint8_t> pending_;  // bytes read ahead (peeked or buffered) and not yet handed out
    size_t pending_pos_ = 0;
};

// One kind of clip. Each phase of input.h maps to one call.
class Module {
public:
    virtual ~Module() = default;
    virtual InputError start_video() = 0;
    virtual InputRead read_picture(uint8_t* rgba, int64_t* pts, InputError* error) = 0;
    virtual InputError stop_video() { return {}; }
    virtual InputError release_video() { return {}; }
    // Called only for clips whose info says they have sound; decoded by default.
    virtual InputError sound_route(InputSoundRoute* route, InputStoredSound* /*stored*/, std::string* /*why*/) {
        *route = InputSoundRoute::decoded;
        return {};
    }
    virtual InputError copy_stored_sound(void* /*context*/, InputBytesSink /*sink*/) { return {}; }
    virtual InputError set_sound_sink(void* /*context*/, InputSoundSink /*sink*/) { return {}; }
    virtual InputError finish_sound() { return {}; }
    // True when the clip's pictures are of a kind this module cannot convert but a
    // decoder can (an AVI file with compressed pictures, or not 24 bits per pixel).
    virtual bool pictures_need_decoder() const { return false; }
};

// A picture delivered at another size than the clip's: RGBA to RGBA with libswscale.
// Only in builds with lavf.
class RgbaScaler;
struct RgbaScalerDeleter {
    void operator()(RgbaScaler* scaler) const;
};
using RgbaScalerPtr = std::unique_ptr<RgbaScaler, RgbaScalerDeleter>;
// Null when the scaler cannot be made (no lavf, or libswscale refuses the sizes).
RgbaScalerPtr make_rgba_scaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height);
// The same for a fitted picture (input/fit.h): the geometry's source part scaled into
// its place in the frame, the rest of the frame black.
RgbaScalerPtr make_fitted_scaler(const FitGeometry& geometry);
// `src` holds the whole source picture, `dst` the whole frame.
void scale_rgba(RgbaScaler& scaler, const uint8_t* src, uint8_t* dst);

// libswscale flags of every conversion and scaling: bicubic, accurate rounding,
// bit-exact, full chroma resolution in and out. And libav's own logging, which the
// modules turn off (they never print). Builds with lavf only.
int sws_flags();
void silence_libav();

// The name of the input in messages: the path, or "standard input" for "-".
std::string display_name(const std::string& path);
// What a build without libavformat tells about a clip that needs it: ffmpeg turns
// any clip into a YUV4MPEG2 stream, which every build reads from a pipe.
constexpr const char* kPipeY4mHint =
    "pipe it in from ffmpeg as a YUV4MPEG2 stream instead (ffmpeg -i CLIP -f yuv4mpegpipe - | cinequant -o "
    "movie.RoQ -), or save that stream as a .y4m file";
InputError make_error(InputErrorKind kind, const std::string& name, const std::string& what, uint32_t picture = 0);

// Largest pictures any module accepts: each side at most kMaxSide pixels and at most
// kMaxPixels pixels in all (256 MiB of RGBA), so that an absurd header can never make
// a module allocate without bound.
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
bool picture_size_acceptable(uint64_t width, uint64_t height);

// Reduces num/den by their greatest common divisor.
InputRatio reduce_ratio(uint64_t num, uint64_t den);

// One kind of clip in the table of modules. `probe` tells from the path and the
// first bytes of the input (up to 12, none when it cannot be opened) whether the
// module takes it in an automatic open; `open` returns null with *error set on
// failure. `source` is the opened input with the probed bytes still to be read
// (null when the path could not be opened; the avi module opens the file itself).
struct ModuleEntry {
    InputKind kind;
    bool (*probe)(const std::string& path, const uint8_t* head, size_t head_size);
    std::unique_ptr<Module> (*open)(std::unique_ptr<ByteSource> source, const std::string& path,
                                    const InputOptions& options, InputInfo* info, InputError* error);
};

std::unique_ptr<Module> open_avi_module(std::unique_ptr<ByteSource> source, const std::string& path,
                                        const InputOptions& options, InputInfo* info, InputError* error);
std::unique_ptr<Module> open_y4m_module(std::unique_ptr<ByteSource> source, const std::string& path,
                                        const InputOptions& options, InputInfo* info, InputError* error);
std::unique_ptr<Module> open_lavf_module(std::unique_ptr<ByteSource> source, const std::string& path,
                                         const InputOptions& options, InputInfo* info, InputError* error);

}  // namespace cqinput

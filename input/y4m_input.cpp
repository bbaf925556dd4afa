// The Y4M module: YUV4MPEG2 streams from a file or a pipe, read front to back.
//
// Stream header: "YUV4MPEG2" then space-separated tags up to a newline: W (width), H
// (height), F (rate n:d), I (interlacing: pictures are delivered as stored, whole
// frames), A (pixel aspect n:d, 0:0 unknown), C (colour layout: 420jpeg, 420paldv, 420mpeg2,
// 420, 422, 444, mono; 420jpeg when absent), X (extensions: XCOLORRANGE=FULL or
// LIMITED; others ignored). Each picture: "FRAME", optional tags up to a newline,
// then the Y plane and, unless mono, the U and V planes; a subsampled plane has
// ceil(width / 2) columns (and ceil(height / 2) rows for 4:2:0), so odd sizes are
// read as their writers lay them out.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "input/input_internal.h"
#include "input/yuv_convert.h"

namespace cqinput {
namespace {

constexpr size_t kMaxHeaderLine = 4096;  // a longer header line is taken as damage

struct Layout {
    const char* tag;
    uint32_t shift_x, shift_y;
    bool mono;
};

constexpr Layout kLayouts[] = {
    {"420jpeg", 1, 1, false}, {"420paldv", 1, 1, false}, {"420mpeg2", 1, 1, false}, {"420", 1, 1, false},
    {"422", 1, 0, false},     {"444", 0, 0, false},      {"mono", 0, 0, true},
};

// Strict decimal: 1 to 9 digits, nothing else.
bool parse_count(const std::string& text, uint64_t* value, size_t max_digits = 9) {
    if (text.empty() || text.size() > max_digits) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *value = v;
    return true;
}

class Y4mModule : public Module {
public:
    Y4mModule(std::unique_ptr<ByteSource> source, std::string name)
        : source_(std::move(source)), name_(std::move(name)) {}

    InputError open(const InputOptions& options, InputInfo* info) {
        std::string line;
        if (InputError e = read_line(&line, 9, "the stream"); e.failed()) return e;
        if (line.compare(0, 10, "YUV4MPEG2 ") != 0 && line != "YUV4MPEG2")
            return make_error(InputErrorKind::bad_header, name_, "not a YUV4MPEG2 stream");

        uint64_t width = 0, height = 0, rate_num = 0, rate_den = 0;
        bool have_width = false, have_height = false, have_rate = false;
        const Layout* layout = &kLayouts[0];
        InputRatio sample_aspect;
        size_t pos = 9;
        while (pos < line.size()) {
            if (line[pos] == ' ') {
                ++pos;
                continue;
            }
            const size_t end = std::min(line.find(' ', pos), line.size());
            const std::string tag = line.substr(pos, end - pos);
            pos = end;
            const std::string value = tag.substr(1);
            switch (tag[0]) {
                case 'W':
                    have_width = parse_count(value, &width);
                    if (!have_width) return bad_header("width '" + value + "' is not a size");
                    break;
                case 'H':
                    have_height = parse_count(value, &height);
                    if (!have_height) return bad_header("height '" + value + "' is not a size");
                    break;
                case 'F': {
                    const size_t colon = value.find(':');
                    // Terms of up to 15 digits are read (their products with 1000 fit
                    // in 64 bits), so that a rate too high or too low is refused as such.
                    if (colon == std::string::npos || !parse_count(value.substr(0, colon), &rate_num, 15) ||
                        !parse_count(value.substr(colon + 1), &rate_den, 15))
                        return bad_header("frame rate '" + value + "' is not n:d");
                    have_rate = true;
                    break;
                }
                case 'C': {
                    layout = nullptr;
                    for (const Layout& l : kLayouts) {
                        if (value == l.tag) layout = &l;
                    }
                    if (layout == nullptr) {
                        return make_error(InputErrorKind::unsupported, name_,
                                          "colour layout C" + value +
                                              " is not read (8-bit 4:2:0, 4:2:2, 4:4:4 and mono are)");
                    }
                    break;
                }
                case 'X':
                    if (value == "COLORRANGE=FULL") range_ = YuvRange::full;
                    if (value == "COLORRANGE=LIMITED") range_ = YuvRange::limited;
                    break;
                case 'A': {
                    // The pixels' shape; one that cannot be read is taken as unknown.
                    const size_t colon = value.find(':');
                    uint64_t n = 0, d = 0;
                    if (colon != std::string::npos && parse_count(value.substr(0, colon), &n) &&
                        parse_count(value.substr(colon + 1), &d) && n != 0 && d != 0)
                        sample_aspect = reduce_ratio(n, d);
                    break;
                }
                default:  // I (interlacing) and unknown tags change nothing here
                    break;
            }
        }
        if (!have_width || !have_height) return bad_header("the header gives no width or no height");
        if (!picture_size_acceptable(width, height)) {
            return bad_header("pictures of " + std::to_string(width) + "x" + std::to_string(height) +
                              " are not read (at most " + std::to_string(kMaxSide) + " a side and " +
                              std::to_string(kMaxPixels) + " pixels)");
        }
        width_ = uint32_t(width);
        height_ = uint32_t(height);
        planes_.shift_x = layout->shift_x;
        planes_.shift_y = layout->shift_y;
        planes_.mono = layout->mono;
        const uint64_t c_width = (width + layout->shift_x) >> layout->shift_x;
        const uint64_t c_height = (height + layout->shift_y) >> layout->shift_y;
        const uint64_t luma = width * height;
        const uint64_t chroma = layout->mono ? 0 : c_width * c_height;
        frame_bytes_ = size_t(luma + 2 * chroma);

        info->kind = InputKind::y4m;
        info->source_width = info->width = width_;
        info->source_height = info->height = height_;
        info->sample_aspect = sample_aspect;
        if (have_rate && rate_num != 0) {
            if (rate_den == 0 || !input_rate_plausible(rate_num, rate_den)) {
                return make_error(InputErrorKind::bad_rate, name_,
                                  "frame rate " + std::to_string(rate_num) + ":" + std::to_string(rate_den) +
                                      " is out of range (1/1000 to 1000 pictures a second)");
            }
            info->rate = reduce_ratio(rate_num, rate_den);
            info->time_base = {info->rate.den, info->rate.num};
        }
        // A regular file whose pictures all have bare "FRAME\n" headers: its length
        // tells the count. Anything else leaves it unknown.
        uint64_t size = 0;
        if (source_->regular_file(&size) && size >= consumed_) {
            const uint64_t rest = size - consumed_, each = 6 + uint64_t(frame_bytes_);
            if (rest % each == 0 && rest / each <= UINT32_MAX) info->frame_count = uint32_t(rest / each);
        }

        try {
            buffer_.resize(frame_bytes_);
            if (options.scale_width != 0) native_.resize(size_t(luma) * 4);
        } catch (const std::bad_alloc&) {
            return make_error(InputErrorKind::memory, name_, "out of memory");
        }
        planes_.y = buffer_.data();
        planes_.y_stride = width_;
        planes_.u = buffer_.data() + luma;
        planes_.v = buffer_.data() + luma + chroma;
        planes_.c_stride = size_t(c_width);
        if (options.scale_width != 0) {
            scaler_ = make_rgba_scaler(width_, height_, options.scale_width, options.scale_height);
            if (!scaler_) return make_error(InputErrorKind::unsupported, name_, "libswscale cannot scale these pictures");
            info->width = options.scale_width;
            info->height = options.scale_height;
        }
        return {};
    }

    InputError start_video() override { return {}; }

    InputRead read_picture(uint8_t* rgba, int64_t* pts, InputError* error) override {
        const uint32_t index = next_;
        uint8_t magic[5];
        const long got = source_->read(magic, sizeof magic);
        if (got < 0) return fail(error, read_failed(index));
        if (got == 0) return InputRead::end;
        if (got < long(sizeof magic)) return fail(error, ends_inside(index));
        if (std::memcmp(magic, "FRAME", 5) != 0) {
            return fail(error, make_error(InputErrorKind::bad_header, name_,
                                          "picture " + std::to_string(index) + " does not start with FRAME", index));
        }
        consumed_ += 5;
        std::string tags;
        if (InputError e = read_line(&tags, 0, "picture " + std::to_string(index)); e.failed()) {
            e.picture = index;
            return fail(error, e);
        }
        const long data = source_->read(buffer_.data(), frame_bytes_);
        if (data < 0) return fail(error, read_failed(index));
        if (size_t(data) < frame_bytes_) return fail(error, ends_inside(index));
        consumed_ += frame_bytes_;
        yuv_to_rgba(planes_, width_, height_, range_, scaler_ ? native_.data() : rgba);
        if (scaler_) scale_rgba(*scaler_, native_.data(), rgba);
        *pts = index;
        ++next_;
        return InputRead::picture;
    }

private:
    InputError bad_header(const std::string& what) const {
        return make_error(InputErrorKind::bad_header, name_, "YUV4MPEG2 header: " + what);
    }
    InputError read_failed(uint32_t index) const {
        return make_error(InputErrorKind::cannot_open, name_, "read error in picture " + std::to_string(index), index);
    }
    InputError ends_inside(uint32_t index) const {
        return make_error(InputErrorKind::truncated, name_, "the stream ends inside picture " + std::to_string(index),
                          index);
    }
    static InputRead fail(InputError* error, InputError e) {
        *error = std::move(e);
        return InputRead::error;
    }

    // Reads up to and without the next newline, which must come within
    // kMaxHeaderLine bytes. `at_least` bytes must come before the data may end.
    InputError read_line(std::string* line, size_t at_least, const std::string& what) {
        line->clear();
        for (;;) {
            uint8_t c;
            const long got = source_->read(&c, 1);
            if (got < 0) return make_error(InputErrorKind::cannot_open, name_, "read error in " + what);
            if (got == 0) {
                if (line->size() < at_least) return make_error(InputErrorKind::bad_header, name_, "not a YUV4MPEG2 stream");
                return make_error(InputErrorKind::truncated, name_, "the stream ends inside the header of " + what);
            }
            ++consumed_;
            if (c == '\n') return {};
            if (line->size() >= kMaxHeaderLine)
                return make_error(InputErrorKind::bad_header, name_, "the header of " + what + " is too long");
            line->push_back(char(c));
        }
    }

    std::unique_ptr<ByteSource> source_;
    std::string name_;
    uint32_t width_ = 0, height_ = 0;
    YuvRange range_ = YuvRange::limited;
    YuvPlanes planes_;
    size_t frame_bytes_ = 0;
    std::vector<uint8_t> buffer_;  // one picture's planes
    uint64_t consumed_ = 0;        // bytes read from the stream so far
    uint32_t next_ = 0;
    RgbaScalerPtr scaler_;
    std::vector<uint8_t> native_;  // the picture at the clip's size, when scaling
};

}  // namespace

std::unique_ptr<Module> open_y4m_module(std::unique_ptr<ByteSource> source, const std::string& path,
                                        const InputOptions& options, InputInfo* info, InputError* error) {
    const std::string name = display_name(path);
    std::unique_ptr<Y4mModule> module(new (std::nothrow) Y4mModule(std::move(source), name));
    if (!module) {
        *error = make_error(InputErrorKind::memory, name, "out of memory");
        return nullptr;
    }
    *error = module->open(options, info);
    if (error->failed()) return nullptr;
    return module;
}

}  // namespace cqinput

#include "roqinfo/source_clip.h"

#include <cstdio>

#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"

namespace {

std::string avi_failure(const char* operation, uint32_t code) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed, code %x", operation, code);
    return text;
}

class AviClip final : public SourceClip {
public:
    ~AviClip() override {
        avi_stream_get_frame_close(frames_);
        if (stream_ != nullptr) avi_stream_release(stream_);
    }

    bool open(const std::string& path, std::string* error) {
        uint32_t code = avi_stream_open_from_file(&stream_, path.c_str(), kStreamTypeVideo, 0);
        if (code != kAviOk) {
            *error = avi_failure(kAviNameStreamOpen, code);
            return false;
        }
        AviStreamInfo info;
        code = avi_stream_info(stream_, &info);
        if (code != kAviOk) {
            *error = avi_failure(kAviNameStreamInfo, code);
            return false;
        }
        rate_num = info.dwRate;
        rate_den = info.dwScale;
        frames = info.dwLength;
        frames_ = avi_stream_get_frame_open(stream_);
        if (frames_ == nullptr) {
            *error = "the clip's video stream has no picture format";
            return false;
        }
        const uint8_t* dib = nullptr;
        size_t size = 0;
        if (frames != 0 && avi_stream_get_frame(frames_, 0, &dib, &size) == kAviOk && size >= kBitmapInfoHeaderSize) {
            const AviBitmapInfoHeader header = avi_decode_bitmap_header(dib);
            width = static_cast<uint32_t>(header.biWidth);
            height = static_cast<uint32_t>(header.biHeight);
        }
        return true;
    }

    bool read(uint64_t index, std::vector<uint8_t>* rgba, std::string* error) override {
        const uint8_t* dib = nullptr;
        size_t size = 0;
        const uint32_t code = avi_stream_get_frame(frames_, static_cast<int32_t>(index), &dib, &size);
        if (code != kAviOk) {
            *error = avi_failure(kAviNameGetFrame, code);
            return false;
        }
        const AviBitmapInfoHeader header = avi_decode_bitmap_header(dib);
        if (header.biBitCount != 24 || header.biCompression != kBiRgb) {
            *error = "only uncompressed 24-bit pictures can be compared";
            return false;
        }
        if (static_cast<uint32_t>(header.biWidth) != width || static_cast<uint32_t>(header.biHeight) != height) {
            *error = "the clip's pictures change size";
            return false;
        }
        // Rows of a DIB are padded to 4 bytes; convert row by row.
        const size_t row_bytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
        const uint8_t* pixels = dib + kBitmapInfoHeaderSize;
        const size_t pixel_bytes = size - kBitmapInfoHeaderSize;
        if (width == 0 || height == 0 || pixel_bytes / row_bytes < height - 1 ||
            pixel_bytes - row_bytes * (height - 1) < static_cast<size_t>(width) * 3) {
            *error = "a picture is shorter than its size";
            return false;
        }
        rgba->assign(static_cast<size_t>(width) * height * 4, 255);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = pixels + static_cast<size_t>(height - 1 - y) * row_bytes;
            dib_to_rgba(row, row_bytes, width, 1, rgba->data() + static_cast<size_t>(y) * width * 4);
        }
        return true;
    }

private:
    AviStream* stream_ = nullptr;
    AviGetFrame* frames_ = nullptr;
};

}  // namespace

std::unique_ptr<SourceClip> open_source_clip(const std::string& path, std::string* error) {
    auto clip = std::make_unique<AviClip>();
    if (!clip->open(path, error)) return nullptr;
    return clip;
}

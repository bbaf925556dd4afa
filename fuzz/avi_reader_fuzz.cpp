// Fuzz target of the AVI reader: the input is an AVI file. It is parsed once and
// read the way the encoder programs read a clip (file info, first video stream
// taken from the open file, every picture, conversion to RGBA) and its first sound
// stream is copied the way the sound stage copies it, through a 4096-byte buffer.
// Streams opened by path are checked to give the same answers. Work per input is
// capped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "fuzz/fuzz_support.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"

namespace {

constexpr uint32_t kMaxFrames = 12;         // pictures fetched per input
constexpr uint32_t kMaxSoundReads = 64;     // 4096-byte reads per input
constexpr size_t kMaxRgbaBytes = 16u << 20;  // larger frames are not converted

void fuzz_video(AviFile* file, const AviFileInfo& file_info) {
    AviStream* stream = nullptr;
    if (avi_file_get_stream(file, &stream, kStreamTypeVideo, 0) != kAviOk) {
        CQ_FUZZ_CHECK(stream == nullptr);
        return;
    }
    CQ_FUZZ_CHECK(stream != nullptr);
    AviStreamInfo info;
    CQ_FUZZ_CHECK(avi_stream_info(stream, &info) == kAviOk);
    CQ_FUZZ_CHECK(info.fccType == kStreamTypeVideo);

    int32_t format_size = 0;
    if (avi_stream_read_format(stream, avi_stream_start(stream), nullptr, &format_size) == kAviOk) {
        CQ_FUZZ_CHECK(format_size >= 0);
        // Ask for one byte less than the whole format: the copy must respect the size given.
        const int32_t want = format_size > 0 ? format_size - 1 : 0;
        std::unique_ptr<uint8_t[]> format(new uint8_t[size_t(want) + 1]);
        int32_t got = want;
        if (avi_stream_read_format(stream, 0, format.get(), &got) == kAviOk) CQ_FUZZ_CHECK(got <= want);
    }

    size_t rgba_bytes = 0;
    std::unique_ptr<uint8_t[]> rgba;
    if (rgba_frame_bytes(file_info.dwWidth, file_info.dwHeight, &rgba_bytes) && rgba_bytes <= kMaxRgbaBytes) {
        rgba.reset(new uint8_t[rgba_bytes == 0 ? 1 : rgba_bytes]);
    }

    AviGetFrame* frames = avi_stream_get_frame_open(stream);
    if (frames != nullptr) {
        const uint32_t count = file_info.dwLength < kMaxFrames ? file_info.dwLength : kMaxFrames;
        for (uint32_t position = 0; position < count; ++position) {
            AviPicture picture;
            if (avi_stream_get_picture(frames, int32_t(position), &picture) != kAviOk) {
                CQ_FUZZ_CHECK(picture.data == nullptr);
                continue;
            }
            CQ_FUZZ_CHECK(picture.data != nullptr || picture.bytes == 0);
            CQ_FUZZ_CHECK(picture.bytes == picture.header.biSizeImage);
            // Touch every byte the reader claims to deliver.
            volatile uint8_t sum = 0;
            for (size_t i = 0; i < picture.bytes; ++i) sum = uint8_t(sum + picture.data[i]);
            if (picture.header.biBitCount != 24 || picture.header.biCompression != kBiRgb || rgba == nullptr) continue;
            const uint8_t* converted = avi_picture_to_rgba(picture, file_info.dwWidth, file_info.dwHeight, rgba.get());
            const uint64_t row = uint64_t(file_info.dwWidth) * 3;
            const bool fits = file_info.dwWidth == 0 || file_info.dwHeight == 0 ||
                              (picture.stride >= row &&
                               (uint64_t(file_info.dwHeight) - 1) * picture.stride + row <= picture.bytes);
            CQ_FUZZ_CHECK((converted != nullptr) == fits);
            // The packed form carries the same picture.
            const uint8_t* dib = nullptr;
            size_t dib_size = 0;
            CQ_FUZZ_CHECK(avi_stream_get_frame(frames, int32_t(position), &dib, &dib_size) == kAviOk);
            CQ_FUZZ_CHECK(dib_size == kBitmapInfoHeaderSize + picture.bytes);
        }
        // Positions no clip has must fail cleanly.
        const int32_t outside[] = {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
        for (int32_t position : outside) {
            AviPicture picture;
            CQ_FUZZ_CHECK(avi_stream_get_picture(frames, position, &picture) != kAviOk);
        }
    }
    CQ_FUZZ_CHECK(avi_stream_get_frame_close(frames) == kAviOk);
    CQ_FUZZ_CHECK(avi_stream_release(stream) == 0);
}

void fuzz_sound(AviFile* file) {
    AviStream* stream = nullptr;
    if (avi_file_get_stream(file, &stream, kStreamTypeAudio, 0) != kAviOk) return;
    AviStreamInfo info;
    CQ_FUZZ_CHECK(avi_stream_info(stream, &info) == kAviOk);
    CQ_FUZZ_CHECK(info.fccType == kStreamTypeAudio);
    CQ_FUZZ_CHECK(avi_stream_get_frame_open(stream) == nullptr);

    uint8_t format[16] = {};
    int32_t format_size = sizeof format;
    if (avi_stream_read_format(stream, avi_stream_start(stream), format, &format_size) == kAviOk) {
        CQ_FUZZ_CHECK(format_size >= 0 && format_size <= int32_t(sizeof format));
        const AviWaveFormat wave = avi_decode_wave_format(format);
        const int32_t frame_size = int32_t(wave.nChannels) * int32_t(wave.wBitsPerSample) / 8;
        if (frame_size > 0) {
            uint8_t buffer[4096];
            const int32_t samples_per_read = int32_t(sizeof buffer) / frame_size;
            uint32_t position = 0;
            for (uint32_t reads = 0; position < info.dwLength && reads < kMaxSoundReads; ++reads) {
                int32_t bytes_read = -1;
                int32_t samples_read = -1;
                const uint32_t code = avi_stream_read(stream, int32_t(position), samples_per_read, buffer,
                                                      int32_t(sizeof buffer), &bytes_read, &samples_read);
                if (code != kAviOk) break;
                CQ_FUZZ_CHECK(bytes_read >= 0 && bytes_read <= int32_t(sizeof buffer));
                CQ_FUZZ_CHECK(samples_read >= 0);
                const uint32_t advance = uint32_t(bytes_read) / uint32_t(frame_size);
                if (advance == 0) break;
                position += advance;
            }
        }
    }
    // Reads of odd shapes: one sample into a tiny buffer, from far positions.
    uint8_t small[3];
    const int32_t starts[] = {0, -1, std::numeric_limits<int32_t>::max()};
    for (int32_t start : starts) {
        int32_t bytes_read = -1;
        if (avi_stream_read(stream, start, 1, small, int32_t(sizeof small), &bytes_read, nullptr) == kAviOk) {
            CQ_FUZZ_CHECK(bytes_read >= 0 && bytes_read <= int32_t(sizeof small));
        }
    }
    CQ_FUZZ_CHECK(avi_stream_release(stream) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cqfuzz::MemFile file("avi");
    file.assign(data, size);
    const char* path = file.path().c_str();

    avi_file_init();
    AviFile* avi = nullptr;
    const uint32_t opened = avi_file_open(&avi, path);
    if (opened == kAviOk) {
        AviFileInfo file_info;
        CQ_FUZZ_CHECK(avi_file_info(avi, &file_info) == kAviOk);
        fuzz_video(avi, file_info);
        fuzz_sound(avi);
        // A stream opened by path parses the file again and finds the same streams.
        for (uint32_t type : {kStreamTypeVideo, kStreamTypeAudio}) {
            AviStream* from_file = nullptr;
            AviStream* by_path = nullptr;
            const uint32_t a = avi_file_get_stream(avi, &from_file, type, 0);
            const uint32_t b = avi_stream_open_from_file(&by_path, path, type, 0);
            CQ_FUZZ_CHECK(a == b);
            avi_stream_release(from_file);
            avi_stream_release(by_path);
        }
        CQ_FUZZ_CHECK(avi_file_release(avi) == 0);
    } else {
        AviStream* stream = nullptr;
        CQ_FUZZ_CHECK(avi_stream_open_from_file(&stream, path, kStreamTypeVideo, 0) == opened);
        CQ_FUZZ_CHECK(stream == nullptr);
    }
    avi_file_exit();
    return 0;
}

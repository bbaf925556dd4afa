// Fuzz target of the libavformat input module: the input is any file (containers,
// playlists, lists of files, stream descriptions), read as the encoder programs
// read a clip: open, start, pictures and sound to the end. Every failure must be
// an error record naming the input; pictures are written only inside the buffer
// of the size the module reported; a playlist or a list of files never opens as a
// clip (it would point at other files). Work per input is capped; memory is held
// to the fuzzer's limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/input.h"

namespace {

constexpr uint32_t kMaxPictures = 8;
constexpr uint64_t kMaxRgbaBytes = 16u << 20;  // larger pictures are opened, not read

bool begins_with(const uint8_t* data, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    return size >= n && std::memcmp(data, text, n) == 0;
}

// Whether the text before the first NUL byte holds `text` (the probes read the
// file's head as a C string).
bool contains(const uint8_t* data, size_t size, const char* text) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    return bytes.substr(0, bytes.find('\0')).find(text) != std::string_view::npos;
}

bool count_sound(void* context, const int16_t*, size_t frames) {
    *static_cast<uint64_t*>(context) += frames;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cqfuzz::MemFile file("clip");
    file.assign(data, size);
    const std::string path = file.path();

    InputOptions options;
    options.kind = InputKind::lavf;
    InputClip* raw = nullptr;
    InputInfo info;
    const InputError opened = input_open(path, options, &raw, &info);
    // Lists of files and playlists as libavformat knows them (others, such as a clip
    // behind a line that only looks like such a list, may be read as what they are).
    const bool points_elsewhere = begins_with(data, size, "ffconcat version 1.0") ||
                                  (begins_with(data, size, "#EXTM3U") && (contains(data, size, "#EXT-X-STREAM-INF:") ||
                                                                          contains(data, size, "#EXT-X-TARGETDURATION:") ||
                                                                          contains(data, size, "#EXT-X-MEDIA-SEQUENCE:")));
    if (opened.failed()) {
        CQ_FUZZ_CHECK(raw == nullptr);
        CQ_FUZZ_CHECK(opened.message.compare(0, path.size() + 2, path + ": ") == 0);
        return 0;
    }
    CQ_FUZZ_CHECK(!points_elsewhere);
    InputClipPtr clip(raw);
    CQ_FUZZ_CHECK(info.kind == InputKind::lavf);
    CQ_FUZZ_CHECK(info.width > 0 && info.height > 0);
    uint64_t sound_frames = 0;
    if (info.has_sound) CQ_FUZZ_CHECK(!input_set_sound_sink(clip.get(), &sound_frames, count_sound).failed());
    CQ_FUZZ_CHECK(!input_start_video(clip.get()).failed());
    const uint64_t bytes = uint64_t(info.width) * info.height * 4;
    if (bytes > kMaxRgbaBytes) return 0;
    std::vector<uint8_t> rgba(static_cast<size_t>(bytes));
    for (uint32_t k = 0; k < kMaxPictures; ++k) {
        int64_t pts = -1;
        InputError e;
        const InputRead r = input_read_picture(clip.get(), rgba.data(), rgba.size(), &pts, &e);
        if (r == InputRead::end) break;
        if (r == InputRead::error) {
            CQ_FUZZ_CHECK(e.failed());
            CQ_FUZZ_CHECK(e.message.compare(0, path.size() + 2, path + ": ") == 0);
            return 0;
        }
    }
    if (info.has_sound) {
        const InputError e = input_finish_sound(clip.get());
        if (e.failed()) CQ_FUZZ_CHECK(e.message.compare(0, path.size() + 2, path + ": ") == 0);
    }
    return 0;
}

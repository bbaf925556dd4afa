// Fuzz target of the Y4M input module: the input is a YUV4MPEG2 stream, read as the
// encoder programs read a clip (open, start, pictures to the end). Every failure
// must be an error record naming the input; pictures are written only inside the
// buffer of the size the module reported. Work per input is capped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/input.h"

namespace {

constexpr uint32_t kMaxPictures = 8;
constexpr uint64_t kMaxRgbaBytes = 16u << 20;  // larger pictures are opened, not read

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cqfuzz::MemFile file("y4m");
    file.assign(data, size);
    const std::string path = file.path();

    InputOptions options;
    options.kind = InputKind::y4m;
    InputClip* raw = nullptr;
    InputInfo info;
    const InputError opened = input_open(path, options, &raw, &info);
    if (opened.failed()) {
        CQ_FUZZ_CHECK(raw == nullptr);
        CQ_FUZZ_CHECK(opened.message.compare(0, path.size() + 2, path + ": ") == 0);
        return 0;
    }
    InputClipPtr clip(raw);
    CQ_FUZZ_CHECK(info.kind == InputKind::y4m);
    CQ_FUZZ_CHECK(info.width > 0 && info.height > 0);
    CQ_FUZZ_CHECK(info.rate.known() == info.time_base.known());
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
            CQ_FUZZ_CHECK(e.failed() && e.picture == k);
            CQ_FUZZ_CHECK(e.message.compare(0, path.size() + 2, path + ": ") == 0);
            break;
        }
        CQ_FUZZ_CHECK(pts == int64_t(k));
    }
    return 0;
}

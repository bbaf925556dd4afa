/*
 * Opens an input clip, picks its pacing and hands out the picture each movie frame shows as RGBA
 * bytes. Opening has to succeed before frames are asked for, because it fills the public fields
 * and links the readers: paced_ pulls pictures through stream_, which points at clip_.
 */
#include "roqinfo/source_clip.h"

#include "encoder/paced_pictures.h"
#include "input/input.h"

namespace {

class ModuleClip final : public SourceClip {
public:
    bool open(const std::string& path, std::string* error) {
        InputClip* opened = nullptr;
        InputInfo info;
        InputError e = input_open(path, InputOptions{}, &opened, &info);
        // Ownership is taken before the error is looked at, so a clip handed back beside a failure
        // is released too.
        clip_.reset(opened);
        if (!e.failed()) e = input_start_video(clip_.get());
        if (e.failed()) {
            *error = e.message;
            return false;
        }
        width = info.width;
        height = info.height;
        const PacingChoice choice = choose_pacing(info, 0, 0, false);
        rate_num = choice.rate_num;
        rate_den = choice.rate_den;
        frames = choice.frames;
        bytes_ = size_t(width) * height * 4;
        // stream_ and paced_ now refer to this object's own members, so it must stay at one
        // address; the factory keeps it on the heap.
        stream_.clip = clip_.get();
        stream_.bytes = bytes_;
        if (!paced_pictures_init(&paced_, PictureStream{&stream_, read_input_picture}, choice.rule, width, height)) {
            *error = "out of memory";
            return false;
        }
        return true;
    }

    bool frame(uint32_t k, std::vector<uint8_t>* rgba, uint64_t* picture, std::string* error) override {
        rgba->resize(bytes_);
        PictureError e;
        if (!paced_read(&paced_, k, rgba->data(), &e)) {
            *error = e.failure == PictureFailure::end_of_clip ? "the clip has ended" : e.message;
            return false;
        }
        *picture = paced_.shown_serial - 1;
        return true;
    }

private:
    InputClipPtr clip_;
    InputPictures stream_;
    PacedPictures paced_;
    size_t bytes_ = 0;
};

}  // namespace

std::unique_ptr<SourceClip> open_source_clip(const std::string& path, std::string* error) {
    auto clip = std::make_unique<ModuleClip>();
    if (!clip->open(path, error)) return nullptr;
    return clip;
}

// The last stage of an encoder run: copy the clip's first sound stream into a WAV
// file and weave it into the RoQ file.
#pragma once

#include <cstdint>
#include <string>

struct SoundStageHooks {
    void* context = nullptr;
    void (*print_avi_error)(const char* operation, uint32_t code) = nullptr;
    void (*after_wav_create)(void* context, const std::string& wav_path) = nullptr;
};

// Files left: no sound -> base.RoQ (video alone); "-nomux" -> base.RoQ and base.wav;
// multiplexed -> base.RoQ with sound; multiplexing failed -> base_video.RoQ and
// base.wav. Ends the process with status 1 on AVI and WAV failures. Returns false
// when the multiplexing failed (the run then ends as usual but with status 1).
bool run_sound_stage(const std::string& input_name, const std::string& base_name, bool no_mux,
                     const SoundStageHooks& hooks);

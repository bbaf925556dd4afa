#include "encoder/sound_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/safe_output.h"
#include "sound/multiplex.h"

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// The full format of the extensible tag: 18 bytes of WAVEFORMATEX, 2 bytes of valid
// bits, 4 of channel mask, then the 16-byte sub-format GUID whose first two bytes
// are the plain format tag.
constexpr int32_t kExtensibleFormatBytes = 40;
constexpr size_t kSubFormatOffset = 24;

void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t get_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

void print_write_failure(const SafeOutput& output, const char* what) {
    std::printf("Could not write %s %s: %s\n", what, output.final_path.c_str(), safe_output_error(output).c_str());
}

// Puts the finished video where a failed sound step leaves it.
void keep_video(SafeOutput* video, const OutputNames& names, bool no_mux) {
    const std::string& path = no_mux ? names.roq : names.video_only;
    if (!safe_output_commit_to(video, path)) {
        std::printf("Could not move the video to %s: %s; it stays at %s\n", path.c_str(),
                    safe_output_error(*video).c_str(), video->temp_path.c_str());
    }
}

// The end of the stage once the WAV file is complete: with "-nomux" it is moved into
// place; else it is woven into the video, and both intermediate files go when that
// succeeds or are kept (video-only and WAV file) when it fails.
SoundStageResult finish_with_wav(SafeOutput* wav, const OutputNames& names, bool no_mux, SafeOutput* video) {
    if (no_mux) {
        if (safe_output_commit(wav)) return SoundStageResult::done;
        print_write_failure(*wav, "WAV file");
        return SoundStageResult::failed;
    }
    if (multiplex_sound_named(wav->temp_path.c_str(), names.wav.c_str(), video->temp_path.c_str(),
                              names.roq.c_str(), 0) != 0) {
        keep_video(video, names, no_mux);
        if (!safe_output_commit(wav)) print_write_failure(*wav, "WAV file");
        return SoundStageResult::weave_failed;
    }
    safe_output_discard(video);
    safe_output_discard(wav);
    return SoundStageResult::done;
}

}  // namespace

SoundProbe probe_clip_sound(AviStream* stream, ClipSound* sound, const SoundStageHooks& hooks, std::string* why) {
    *sound = ClipSound{};
    if (stream == nullptr) return SoundProbe::none;
    uint32_t code = avi_stream_info(stream, &sound->info);
    if (code != kAviOk) {
        hooks.print_avi_error(kAviNameStreamInfo, code);
        avi_stream_release(stream);
        return SoundProbe::failed;
    }
    uint8_t format[kExtensibleFormatBytes] = {};
    int32_t format_size = sizeof format;
    code = avi_stream_read_format(stream, avi_stream_start(stream), format, &format_size);
    if (code == kAviOk && format_size < 16) code = kAviErrBadFormat;
    if (code != kAviOk) {
        hooks.print_avi_error(kAviNameReadFormat, code);
        avi_stream_release(stream);
        return SoundProbe::failed;
    }
    const AviWaveFormat wave = avi_decode_wave_format(format);
    uint16_t tag = wave.wFormatTag;
    if (tag == kTagExtensible) {
        tag = format_size >= kExtensibleFormatBytes ? get_u16(format + kSubFormatOffset) : 0;
    }
    const unsigned bits = wave.wBitsPerSample;
    const bool pcm = tag == kTagPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floats = tag == kTagFloat && (bits == 32 || bits == 64);
    char reason[160] = "";
    if (!pcm && !floats) {
        std::snprintf(reason, sizeof reason, "its samples are coded (format tag 0x%04X, %u bits)",
                      static_cast<unsigned>(wave.wFormatTag == kTagExtensible ? tag : wave.wFormatTag), bits);
    } else if (wave.nChannels < 1 || wave.nChannels > 2) {
        std::snprintf(reason, sizeof reason, "it has %u channels; only 1 or 2 channels can be copied",
                      static_cast<unsigned>(wave.nChannels));
    } else if (wave.nSamplesPerSec == 0) {
        std::snprintf(reason, sizeof reason, "its sample rate is 0");
    }
    if (reason[0] != '\0') {
        *why = reason;
        avi_stream_release(stream);
        return SoundProbe::skipped;
    }
    std::memcpy(sound->format, format, 16);
    sound->format[0] = static_cast<uint8_t>(tag);
    sound->format[1] = static_cast<uint8_t>(tag >> 8);
    sound->frame_size = uint32_t(wave.nChannels) * bits / 8;
    sound->stream = stream;
    return SoundProbe::usable;
}

void release_clip_sound(ClipSound* sound) {
    if (sound->stream != nullptr) avi_stream_release(sound->stream);
    sound->stream = nullptr;
}

bool begin_sound_capture(CapturedSound* sound, SafeOutput* wav, const std::string& wav_path, uint32_t rate,
                         uint32_t channels) {
    *sound = CapturedSound{};
    if (!safe_output_create(wav, wav_path)) return false;
    sound->wav = wav;
    sound->rate = rate;
    sound->channels = channels;
    uint8_t header[44] = {};
    return wav->write(header, sizeof header);
}

bool capture_sound_samples(void* context, const int16_t* samples, size_t frames) {
    auto* sound = static_cast<CapturedSound*>(context);
    uint8_t bytes[4096];
    const size_t count = frames * sound->channels;
    for (size_t i = 0; i < count;) {
        size_t n = 0;
        for (; n < sizeof bytes / 2 && i < count; ++i, n += 2) {
            const auto v = static_cast<uint16_t>(samples[i]);
            bytes[n] = static_cast<uint8_t>(v);
            bytes[n + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (!sound->wav->write(bytes, n)) return false;
    }
    sound->frames += frames;
    return true;
}

namespace {

// Completes the header of a captured WAV file and closes it.
bool end_sound_capture(CapturedSound* sound) {
    SafeOutput& wav = *sound->wav;
    const uint32_t block = sound->channels * 2;
    const uint64_t data = sound->frames * block;
    if (data > 0xFFFFFFFFu - 36) {
        wav.failed = true;
        wav.error = EFBIG;
        return false;
    }
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, static_cast<uint32_t>(data) + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    header[20] = static_cast<uint8_t>(kTagPcm);
    header[21] = 0;
    header[22] = static_cast<uint8_t>(sound->channels);
    header[23] = 0;
    put_u32(header + 24, sound->rate);
    put_u32(header + 28, sound->rate * block);
    header[32] = static_cast<uint8_t>(block);
    header[33] = 0;
    header[34] = 16;
    header[35] = 0;
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, static_cast<uint32_t>(data));
    if (wav.failed || std::fseek(wav.file, 0, SEEK_SET) != 0 || !wav.write(header, sizeof header)) {
        if (!wav.failed) {
            wav.failed = true;
            wav.error = errno;
        }
        return false;
    }
    return safe_output_close(&wav);
}

}  // namespace

SoundStageResult run_sound_stage(ClipSound* sound, CapturedSound* captured, const std::string& sound_file,
                     const OutputNames& names, bool no_mux, SafeOutput* video, const SoundStageHooks& hooks) {
    const std::string& roq_path = names.roq;
    if (captured != nullptr && captured->wav != nullptr) {
        SafeOutput& wav = *captured->wav;
        if (no_mux && !safe_output_commit(video)) {
            print_write_failure(*video, "RoQ file");
            return SoundStageResult::failed;
        }
        if (hooks.after_wav_create != nullptr) hooks.after_wav_create(hooks.context, names.wav);
        std::printf("%llu audio samples\n", static_cast<unsigned long long>(captured->frames));
        if (!end_sound_capture(captured)) {
            print_write_failure(wav, "WAV file");
            if (!no_mux) keep_video(video, names, no_mux);
            return SoundStageResult::failed;
        }
        std::printf("Done\n");
        test_kill_point("sound");
        return finish_with_wav(&wav, names, no_mux, video);
    }
    if (!sound_file.empty()) {
        if (no_mux) {
            if (safe_output_commit(video)) return SoundStageResult::done;
            print_write_failure(*video, "RoQ file");
            return SoundStageResult::failed;
        }
        if (multiplex_sound(sound_file.c_str(), video->temp_path.c_str(), roq_path.c_str(), 0) != 0) {
            keep_video(video, names, no_mux);
            return SoundStageResult::weave_failed;
        }
        safe_output_discard(video);
        return SoundStageResult::done;
    }
    if (sound->stream == nullptr) {
        if (safe_output_commit(video)) return SoundStageResult::done;
        print_write_failure(*video, "RoQ file");
        return SoundStageResult::failed;
    }
    if (no_mux && !safe_output_commit(video)) {
        print_write_failure(*video, "RoQ file");
        return SoundStageResult::failed;
    }
    const std::string& wav_path = names.wav;
    SafeOutput wav;
    const bool wav_created = safe_output_create(&wav, wav_path);
    if (hooks.after_wav_create != nullptr) hooks.after_wav_create(hooks.context, wav_path);
    if (!wav_created) {
        std::printf("Could not open WAV file\n");
        if (!no_mux) keep_video(video, names, no_mux);
        return SoundStageResult::failed;
    }
    const AviStreamInfo& info = sound->info;
    std::printf("%i audio samples\n", static_cast<int>(info.dwLength));

    const uint32_t data_bytes = sound->frame_size * info.dwLength;
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, data_bytes + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    std::memcpy(header + 20, sound->format, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
    wav.write(header, sizeof header);

    uint8_t buffer[4096];
    const int32_t samples_per_read = int32_t(sizeof buffer / sound->frame_size);
    uint32_t position = 0;
    uint32_t code = kAviOk;
    while (position < info.dwLength && !wav.failed) {
        int32_t bytes_read = 0;
        code = avi_stream_read(sound->stream, static_cast<int32_t>(position), samples_per_read, buffer,
                               int32_t(sizeof buffer), &bytes_read, nullptr);
        if (code == kAviOk && bytes_read <= 0) code = kAviErrNoData;  // no progress: the data ends early
        if (code != kAviOk) break;
        wav.write(buffer, static_cast<size_t>(bytes_read));
        const uint32_t advance = static_cast<uint32_t>(bytes_read) / sound->frame_size;
        if (advance == 0) {
            code = kAviErrNoData;
            break;
        }
        position += advance;
    }
    if (code != kAviOk) {
        hooks.print_avi_error(kAviNameStreamRead, code);
        if (!no_mux) keep_video(video, names, no_mux);
        return SoundStageResult::failed;
    }
    if (wav.failed || !safe_output_close(&wav)) {
        print_write_failure(wav, "WAV file");
        if (!no_mux) keep_video(video, names, no_mux);
        return SoundStageResult::failed;
    }
    std::printf("Done\n");
    const AviStream* released = sound->stream;
    sound->stream = nullptr;
    const uint32_t references = avi_stream_release(const_cast<AviStream*>(released));
    if (references != 0) {
        hooks.print_avi_error(kAviNameStreamRelease, references);
        if (!no_mux) keep_video(video, names, no_mux);
        return SoundStageResult::failed;
    }
    test_kill_point("sound");

    return finish_with_wav(&wav, names, no_mux, video);
}

#include "encoder/sound_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/avi/avi_reader.h"
#include "sound/multiplex.h"

namespace {

[[noreturn]] void fail_avi(const SoundStageHooks& hooks, const char* operation, uint32_t code) {
    hooks.print_avi_error(operation, code);
    std::fflush(stdout);
    std::exit(1);
}

[[noreturn]] void fail_wav_write(const std::string& path) {
    std::printf("Could not write WAV file %s: %s\n", path.c_str(), std::strerror(errno));
    std::fflush(stdout);
    std::exit(1);
}

void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool run_sound_stage(const std::string& input_name, const std::string& base_name, bool no_mux,
                     const SoundStageHooks& hooks) {
    AviStream* sound = nullptr;
    if (avi_stream_open_from_file(&sound, input_name.c_str(), kStreamTypeAudio, 0) != kAviOk) {
        return true;  // the clip has no sound: the RoQ file keeps the video alone
    }
    const std::string roq_path = base_name + ".RoQ";
    const std::string video_path = base_name + "_video.RoQ";
    const std::string wav_path = base_name + ".wav";

    // The stream's facts are read before anything is renamed, so that a stream that
    // cannot be copied leaves the video where the encoder wrote it.
    AviStreamInfo info;
    const uint32_t info_code = avi_stream_info(sound, &info);
    uint8_t format[16] = {};
    uint32_t format_code = kAviOk;
    if (info_code == kAviOk) {
        int32_t format_size = sizeof format;
        format_code = avi_stream_read_format(sound, avi_stream_start(sound), format, &format_size);
        if (format_code == kAviOk && format_size < int32_t(sizeof format)) format_code = kAviErrBadFormat;
    }
    const AviWaveFormat wave = avi_decode_wave_format(format);
    const int32_t frame_size = int32_t(wave.nChannels) * int32_t(wave.wBitsPerSample) / 8;
    if (info_code == kAviOk && format_code == kAviOk && frame_size == 0) {
        std::printf("Sound skipped: its format gives sample frames of 0 bytes (%u channels, %u bits)\n",
                    static_cast<unsigned>(wave.nChannels), static_cast<unsigned>(wave.wBitsPerSample));
        avi_stream_release(sound);
        return true;
    }

    if (!no_mux) {
        std::remove(video_path.c_str());
        std::rename(roq_path.c_str(), video_path.c_str());
    }
    if (info_code != kAviOk) fail_avi(hooks, kAviNameStreamInfo, info_code);
    if (format_code != kAviOk) fail_avi(hooks, kAviNameReadFormat, format_code);

    FILE* wav = std::fopen(wav_path.c_str(), "wb");
    if (hooks.after_wav_create != nullptr) hooks.after_wav_create(hooks.context, wav_path);
    if (wav == nullptr) {
        std::printf("Could not open WAV file\n");
        std::fflush(stdout);
        std::exit(1);
    }
    std::printf("%i audio samples\n", static_cast<int>(info.dwLength));

    const uint32_t data_bytes = static_cast<uint32_t>(frame_size) * info.dwLength;
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, data_bytes + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    std::memcpy(header + 20, format, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
    if (std::fwrite(header, 1, sizeof header, wav) != sizeof header) fail_wav_write(wav_path);

    uint8_t buffer[4096];
    const int32_t samples_per_read = int32_t(sizeof buffer) / frame_size;
    uint32_t position = 0;
    while (position < info.dwLength) {
        int32_t bytes_read = 0;
        uint32_t code = avi_stream_read(sound, static_cast<int32_t>(position), samples_per_read, buffer,
                                        int32_t(sizeof buffer), &bytes_read, nullptr);
        if (code == kAviOk && bytes_read <= 0) code = kAviErrNoData;  // no progress: the data ends early
        if (code != kAviOk) fail_avi(hooks, kAviNameStreamRead, code);
        if (std::fwrite(buffer, 1, static_cast<size_t>(bytes_read), wav) != static_cast<size_t>(bytes_read)) {
            fail_wav_write(wav_path);
        }
        const uint32_t advance = static_cast<uint32_t>(bytes_read) / static_cast<uint32_t>(frame_size);
        if (advance == 0) fail_avi(hooks, kAviNameStreamRead, kAviErrNoData);
        position += advance;
    }
    std::printf("Done\n");
    const uint32_t references = avi_stream_release(sound);
    if (references != 0) fail_avi(hooks, kAviNameStreamRelease, references);
    if (std::fflush(wav) != 0 || std::ferror(wav) != 0) fail_wav_write(wav_path);
    if (std::fclose(wav) != 0) fail_wav_write(wav_path);

    if (no_mux) return true;
    if (multiplex_sound(wav_path.c_str(), video_path.c_str(), roq_path.c_str(), 0) != 0) return false;
    std::remove(video_path.c_str());
    std::remove(wav_path.c_str());
    return true;
}

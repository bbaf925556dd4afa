/*
 * Brings the finished video, still under its temporary name, and its sound to their final places.
 * Sound arrives by one of three routes: samples captured while the clip was read, a separate sound
 * file, or sound stored in the clip and copied here. The first two of begin, capture and end run
 * over one CapturedSound, in that order, before the stage itself completes the WAV header. The
 * stage then weaves the sound into the movie, leaves it as a WAV file or codes it into an OGG
 * file, as the destination and "-nomux" say. Error state travels in each SafeOutput, so a failed
 * write can be reported some steps later.
 */
#include "encoder/sound_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/avi/riff.h"
#include "platform/files/safe_output.h"
#include "roq/format.h"
#include "sound/multiplex.h"
#include "sound/sound_beside.h"

namespace {

constexpr uint16_t kTagPcm = 1;

// A failed call of the clip's reader in its classic line, any other failure in the
// module's own words.
void print_input_error(const InputError& error, const SoundStageHooks& hooks) {
    // The print_avi_error hook is called without a null check, so it must be set wherever a reader
    // call can fail.
    if (error.kind == InputErrorKind::reader_call) {
        hooks.print_avi_error(error.call, error.code);
    } else {
        std::printf("%s\n", error.message.c_str());
    }
}

// The context must be the SafeOutput that copy_stored_sound hands to the reader along with this
// function.
bool write_wav_bytes(void* context, const uint8_t* bytes, size_t size) {
    return static_cast<SafeOutput*>(context)->write(bytes, size);
}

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

// After a failed weave: where the outputs were kept.
void print_kept(const SafeOutput& video, const OutputNames& names, const SafeOutput* wav) {
    // An empty temp_path is taken to mean that the move succeeded. So this must run after the
    // attempts to move the files, and it names the temporary file when a move failed.
    const std::string& video_at = video.temp_path.empty() ? names.video_only : video.temp_path;
    if (wav == nullptr) {
        std::printf("The movie has no sound: the video alone is kept at %s\n", video_at.c_str());
        return;
    }
    const std::string& wav_at = wav->temp_path.empty() ? names.wav : wav->temp_path;
    std::printf("The movie has no sound: the video alone is kept at %s, the sound at %s\n", video_at.c_str(),
                wav_at.c_str());
}

// The end of the stage once the WAV file is complete: with "-nomux" it is moved into
// place; else it is woven into the video, and both intermediate files go when that
// succeeds or are kept (video-only and WAV file) when it fails.
SoundStageResult finish_with_wav(SafeOutput* wav, const OutputNames& names, bool no_mux, SafeOutput* video) {
    // With "-nomux" the caller has already put the video in place, so only the WAV file is left to
    // move and `video` is not touched.
    if (no_mux) {
        if (safe_output_commit(wav)) return SoundStageResult::done;
        print_write_failure(*wav, "WAV file");
        return SoundStageResult::failed;
    }
    // The WAV file is read under its temporary name, so it must be closed by now; names.wav is
    // passed beside it as the name it would finally have.
    if (multiplex_sound_named(wav->temp_path.c_str(), names.wav.c_str(), video->temp_path.c_str(),
                              names.roq.c_str(), 0) != 0) {
        // Both moves are tried before print_kept, which reads the outcome from the temporary
        // paths. A WAV file that cannot be moved gets its own message and the result stays
        // weave_failed.
        keep_video(video, names, no_mux);
        if (!safe_output_commit(wav)) print_write_failure(*wav, "WAV file");
        print_kept(*video, names, wav);
        return SoundStageResult::weave_failed;
    }
    // Until the weave has succeeded these two files hold the only finished video and sound, so
    // they are dropped no earlier.
    safe_output_discard(video);
    safe_output_discard(wav);
    return SoundStageResult::done;
}

}  // namespace

bool begin_sound_capture(CapturedSound* sound, SafeOutput* wav, const std::string& wav_path, uint32_t rate,
                         uint32_t channels) {
    *sound = CapturedSound{};
    // sound->wav is set only after the file exists; when creation fails it stays null, which the
    // stage reads as nothing captured.
    if (!safe_output_create(wav, wav_path)) return false;
    sound->wav = wav;
    sound->rate = rate;
    sound->channels = channels;
    // 44 zero bytes hold the header's place, so samples start at offset 44. The sizes are known
    // only at the end, when end_sound_capture writes over these bytes.
    uint8_t header[44] = {};
    return wav->write(header, sizeof header);
}

bool capture_sound_samples(void* context, const int16_t* samples, size_t frames) {
    auto* sound = static_cast<CapturedSound*>(context);
    uint8_t bytes[4096];
    // `frames` counts sample frames, so the interleaved samples number frames times channels: 100
    // stereo frames are 200 samples, or 400 bytes.
    const size_t count = frames * sound->channels;
    for (size_t i = 0; i < count;) {
        size_t n = 0;
        // n advances two bytes a sample and stops at 2048, so each write takes at most 1024
        // samples. The outer loop goes on from the same i; zero frames write nothing.
        for (; n < sizeof bytes / 2 && i < count; ++i, n += 2) {
            const auto v = static_cast<uint16_t>(samples[i]);
            // Low byte first, as WAV requires, whatever the machine's own order: -2 becomes 0xFFFE
            // and is stored as FE FF.
            bytes[n] = static_cast<uint8_t>(v);
            bytes[n + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (!sound->wav->write(bytes, n)) return false;
    }
    // Counted only after every write of this call succeeded; the header's data size is worked out
    // from this total.
    sound->frames += frames;
    return true;
}

namespace {

// Completes the header of a captured WAV file and closes it.
bool end_sound_capture(CapturedSound* sound) {
    SafeOutput& wav = *sound->wav;
    const uint32_t block = sound->channels * 2;
    const uint64_t data = sound->frames * block;
    // The RIFF size field is 32 bits and holds the data size plus 36, so data may be at most
    // 4,294,967,259 bytes. In stereo (4 bytes a frame) that is 1,073,741,814 frames. Past it the
    // output is marked failed with EFBIG, which gives the caller's message its cause.
    if (data > 0xFFFFFFFFu - 36) {
        wav.failed = true;
        wav.error = EFBIG;
        return false;
    }
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    riff_put_le32(header + 4, static_cast<uint32_t>(data) + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    riff_put_le32(header + 16, 16);
    header[20] = static_cast<uint8_t>(kTagPcm);
    header[21] = 0;
    header[22] = static_cast<uint8_t>(sound->channels);
    header[23] = 0;
    riff_put_le32(header + 24, sound->rate);
    // Bytes per second: 44,100 Hz stereo gives 44,100 x 4 = 176,400.
    riff_put_le32(header + 28, sound->rate * block);
    header[32] = static_cast<uint8_t>(block);
    header[33] = 0;
    header[34] = 16;
    header[35] = 0;
    std::memcpy(header + 36, "data", 4);
    riff_put_le32(header + 40, static_cast<uint32_t>(data));
    // An earlier failed sample write is caught here too, before the header could make the file
    // look complete.
    if (wav.failed || std::fseek(wav.file, 0, SEEK_SET) != 0 || !wav.write(header, sizeof header)) {
        // A failed seek does not go through the SafeOutput, so its errno is stored by hand; an
        // error already recorded is kept.
        if (!wav.failed) {
            wav.failed = true;
            wav.error = errno;
        }
        return false;
    }
    return safe_output_close(&wav);
}

// Copies the clip's stored sound into a WAV file under a temporary name (closed,
// not yet in place); false after the message.
bool copy_stored_sound(const StoredClipSound& stored, const std::string& wav_path, SafeOutput* wav,
                       const SoundStageHooks& hooks) {
    const bool wav_created = safe_output_create(wav, wav_path);
    // The hook runs whether or not the file could be created, and before the failure message.
    if (hooks.after_wav_create != nullptr) hooks.after_wav_create(hooks.context, wav_path);
    if (!wav_created) {
        std::printf("Could not open WAV file\n");
        return false;
    }
    const InputStoredSound& format = stored.format;
    std::printf("%i audio samples\n", static_cast<int>(format.frames));

    const uint32_t data_bytes = format.frame_size * format.frames;
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    riff_put_le32(header + 4, data_bytes + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    riff_put_le32(header + 16, 16);
    // The clip's own 16 format bytes fill offsets 20 to 35, the fields end_sound_capture writes
    // one by one.
    std::memcpy(header + 20, format.wave_format, 16);
    std::memcpy(header + 36, "data", 4);
    riff_put_le32(header + 40, data_bytes);
    wav->write(header, sizeof header);

    // When the header could not be written the copy is skipped; the empty InputError counts as no
    // failure and the check of wav->failed below reports the write.
    const InputError copied = wav->failed ? InputError{} : input_copy_stored_sound(stored.clip, wav, write_wav_bytes);
    // If the WAV file itself failed, its own write error is printed instead of the reader's.
    if (copied.failed() && !wav->failed) {
        print_input_error(copied, hooks);
        return false;
    }
    if (wav->failed || !safe_output_close(wav)) {
        print_write_failure(*wav, "WAV file");
        return false;
    }
    std::printf("Done\n");
    // The clip's sound is released after the file is closed, so an error here still fails the
    // stage although "Done" has been printed.
    const InputError released = input_finish_sound(stored.clip);
    if (released.failed()) {
        print_input_error(released, hooks);
        return false;
    }
    return true;
}

// The movie without sound in place, and its sound (from whichever route brought
// it) coded into the OGG file beside it.
SoundStageResult sound_beside_stage(const StoredClipSound& stored, CapturedSound* captured,
                                    const std::string& sound_file, const OutputNames& names, uint64_t movie_frames,
                                    SafeOutput* video, const SoundStageHooks& hooks) {
    // The video goes into place first, so a later sound failure still leaves the silent movie
    // under its final name.
    if (!safe_output_commit(video)) {
        print_write_failure(*video, "RoQ file");
        return SoundStageResult::failed;
    }
    std::string source = sound_file;
    SafeOutput stored_wav;
    // Captured sound comes first, then the clip's stored sound; `sound_file` is used only when
    // neither is there. WAV files made here are read under their temporary names, as they are
    // never moved into place.
    if (captured != nullptr && captured->wav != nullptr) {
        if (!end_sound_capture(captured)) {
            print_write_failure(*captured->wav, "WAV file");
            return SoundStageResult::failed;
        }
        source = captured->wav->temp_path;
    } else if (stored.clip != nullptr) {
        if (!copy_stored_sound(stored, names.wav, &stored_wav, hooks)) return SoundStageResult::failed;
        source = stored_wav.temp_path;
    }
    // No route brought sound: the movie is complete and no OGG file is created.
    if (source.empty()) return SoundStageResult::done;
    SafeOutput ogg;
    if (!safe_output_create(&ogg, names.ogg)) {
        std::printf("Could not open OGG file %s: %s\n", names.ogg.c_str(), std::strerror(errno));
        return SoundStageResult::failed;
    }
    const OggSink sink{&ogg, [](void* context, const uint8_t* bytes, size_t length) {
                           return static_cast<SafeOutput*>(context)->write(bytes, length);
                       }};
    // Starts as kOk, so the note on channels and rates appears only when opening the source gave a
    // result other than kOk or kCannotOpen.
    SoundOpenResult opened = SoundOpenResult::kOk;
    if (!encode_sound_beside(source.c_str(), movie_frames, sink, &opened)) {
        if (ogg.failed) {
            print_write_failure(ogg, "OGG file");
        } else {
            std::printf("Could not code the sound into %s%s\n", names.ogg.c_str(),
                        opened == SoundOpenResult::kOk || opened == SoundOpenResult::kCannotOpen
                            ? ""
                            : ": only 1 or 2 channels at a rate that converts to 22050 Hz are supported");
        }
        safe_output_discard(&ogg);
        return SoundStageResult::failed;
    }
    if (!safe_output_commit(&ogg)) {
        print_write_failure(ogg, "OGG file");
        return SoundStageResult::failed;
    }
    if (captured != nullptr && captured->wav != nullptr) safe_output_discard(captured->wav);
    // The length follows the movie, not the source: 300 movie frames at 735 each make 220,500
    // sample frames, 10 seconds at 22,050 Hz.
    std::printf("Sound written beside the movie to %s: %llu sample frames at 22050 Hz, %llu a frame\n",
                names.ogg.c_str(), static_cast<unsigned long long>(movie_frames * kSoundFramesPerVideoFrame),
                static_cast<unsigned long long>(kSoundFramesPerVideoFrame));
    return SoundStageResult::done;
}

}  // namespace

SoundStageResult run_sound_stage(const StoredClipSound& stored, CapturedSound* captured, const std::string& sound_file,
                                 const OutputNames& names, bool no_mux, const SoundDestination& destination,
                                 SafeOutput* video, const SoundStageHooks& hooks) {
    if (destination.placement == SoundPlacement::beside) {
        return sound_beside_stage(stored, captured, sound_file, names, destination.movie_frames, video, hooks);
    }
    if (destination.placement == SoundPlacement::none) {
        if (safe_output_commit(video)) return SoundStageResult::done;
        print_write_failure(*video, "RoQ file");
        return SoundStageResult::failed;
    }
    const std::string& roq_path = names.roq;
    if (captured != nullptr && captured->wav != nullptr) {
        SafeOutput& wav = *captured->wav;
        // With "-nomux" the video is final already and is moved before the sound is finished;
        // otherwise it keeps its temporary name as input for the weave.
        if (no_mux && !safe_output_commit(video)) {
            print_write_failure(*video, "RoQ file");
            return SoundStageResult::failed;
        }
        if (hooks.after_wav_create != nullptr) hooks.after_wav_create(hooks.context, names.wav);
        std::printf("%llu audio samples\n", static_cast<unsigned long long>(captured->frames));
        if (!end_sound_capture(captured)) {
            print_write_failure(wav, "WAV file");
            // Only without "-nomux" is the video still waiting under its temporary name here.
            if (!no_mux) keep_video(video, names, no_mux);
            return SoundStageResult::failed;
        }
        std::printf("Done\n");
        // At this point the WAV file is complete and closed but neither woven nor moved.
        test_kill_point("sound");
        return finish_with_wav(&wav, names, no_mux, video);
    }
    if (!sound_file.empty()) {
        // The sound is already a file of its own, so "-nomux" leaves only the video to put in
        // place.
        if (no_mux) {
            if (safe_output_commit(video)) return SoundStageResult::done;
            print_write_failure(*video, "RoQ file");
            return SoundStageResult::failed;
        }
        if (multiplex_sound(sound_file.c_str(), video->temp_path.c_str(), roq_path.c_str(), 0) != 0) {
            keep_video(video, names, no_mux);
            // Null for the WAV file: the sound came from the given file, which this stage neither
            // made nor moves.
            print_kept(*video, names, nullptr);
            return SoundStageResult::weave_failed;
        }
        safe_output_discard(video);
        return SoundStageResult::done;
    }
    // Reached with no captured sound and no sound file, so a null clip means a silent movie: the
    // video alone is the result.
    if (stored.clip == nullptr) {
        if (safe_output_commit(video)) return SoundStageResult::done;
        print_write_failure(*video, "RoQ file");
        return SoundStageResult::failed;
    }
    if (no_mux && !safe_output_commit(video)) {
        print_write_failure(*video, "RoQ file");
        return SoundStageResult::failed;
    }
    SafeOutput wav;
    if (!copy_stored_sound(stored, names.wav, &wav, hooks)) {
        if (!no_mux) keep_video(video, names, no_mux);
        return SoundStageResult::failed;
    }
    test_kill_point("sound");

    return finish_with_wav(&wav, names, no_mux, video);
}

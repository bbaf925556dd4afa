/*
 * Decodes a sound file through libsndfile into 16-bit left and right blocks at 22050 Hz.
 * sound_input_open inspects the file once, picks one of four rate paths and hands the file handle,
 * the libsamplerate state if one is needed and the fixed buffers to one heap object. Later reads
 * pull frames into read_buffer through read_frames, then repeat, thin, copy or resample them into
 * the caller's arrays. The file position, the running sample count and unused resampler input
 * carry over between calls, so blocks come in sequence and starting over needs a new open.
 */
#include "sound/sound_input.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kRoqRate = 22050;
constexpr uint32_t kResampleReadFrames = 4096;  // input frames fed to the resampler per read

}  // namespace

// Owns both library handles and the working buffers. The buffers take more than 170 KB together,
// so the object is created with make_unique and not on the stack.
struct SoundInputImpl {
    SNDFILE* file = nullptr;
    SRC_STATE* resampler = nullptr;
    // Output rate over input rate, as libsamplerate wants it: 48000 Hz gives 22050 / 48000 =
    // 0.459375.
    double ratio = 1.0;
    // Output samples per channel asked for so far: the 11025 Hz reads are derived
    // from it so that every two 735-sample blocks take exactly 735 frames.
    uint64_t wanted_total = 0;
    bool input_ended = false;
    // Float and double samples are read as floats and scaled here, 1.0 to 32767:
    // libsndfile's own 16-bit reads of them either drop them to silence or, with its
    // scaling switched on, normalise them to the file's peak.
    bool float_samples = false;
    float float_buffer[kReadBufferSamples] = {};
    int16_t read_buffer[kReadBufferSamples] = {};
    // Resampler input (converted from read_buffer) and output, interleaved.
    float resample_in[kResampleReadFrames * 2] = {};
    uint32_t resample_in_pos = 0;     // first unused frame of resample_in
    uint32_t resample_in_frames = 0;  // unused frames left in resample_in
    float resample_out[kMaxBlockSamples * 2] = {};
    int16_t resample_short[kMaxBlockSamples * 2] = {};

    ~SoundInputImpl() {
        if (resampler) src_delete(resampler);
        if (file) sf_close(file);
    }
};

// Defined here, where SoundInputImpl is complete: unique_ptr needs the full type to delete it.
SoundInput::SoundInput() = default;
SoundInput::~SoundInput() = default;

SoundOpenResult sound_input_open(SoundInput* input, const char* path) {
    sound_input_close(input);
    input->sample_rate = 0;
    input->channels = 0;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) return SoundOpenResult::kCannotOpen;
    input->sample_rate = info.samplerate;
    input->channels = info.channels;
    if (info.channels < 1 || info.channels > 2) {
        sf_close(file);
        return SoundOpenResult::kBadChannels;
    }
    // From here the object owns the file, so the error returns below close it through the
    // destructor.
    auto impl = std::make_unique<SoundInputImpl>();
    impl->file = file;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    impl->float_samples = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    switch (info.samplerate) {
        case 22050: input->handling = SoundRateHandling::kDirect; break;
        case 11025: input->handling = SoundRateHandling::kDouble; break;
        case 44100: input->handling = SoundRateHandling::kHalve; break;
        default: {
            input->handling = SoundRateHandling::kResample;
            // A zero rate gives infinity in floating point, not a trap, and the test on the next
            // line rejects it.
            impl->ratio = static_cast<double>(kRoqRate) / static_cast<double>(info.samplerate);
            if (info.samplerate <= 0 || !src_is_valid_ratio(impl->ratio)) return SoundOpenResult::kBadRate;
            int error = 0;
            impl->resampler = src_new(SRC_SINC_FASTEST, info.channels, &error);
            if (!impl->resampler) return SoundOpenResult::kNoResampler;
            break;
        }
    }
    // Handed over last: after a failed open impl stays null and sound_input_read_block returns 0.
    input->impl = std::move(impl);
    return SoundOpenResult::kOk;
}

void sound_input_close(SoundInput* input) { input->impl.reset(); }

namespace {

// Reads up to `frames` frames into read_buffer; returns the whole frames read.
uint32_t read_frames(SoundInputImpl* impl, int channels, uint32_t frames) {
    const sf_count_t wanted = static_cast<sf_count_t>(frames) * channels;
    sf_count_t samples = 0;
    if (impl->float_samples) {
        samples = sf_read_float(impl->file, impl->float_buffer, wanted);
        for (sf_count_t i = 0; i < samples; ++i) {
            // Clamping comes before the narrowing: 1.5 scales to 49150.5 and becomes 32767 instead
            // of wrapping.
            const float v = std::clamp(impl->float_buffer[i] * 32767.0f, -32768.0f, 32767.0f);
            impl->read_buffer[i] = static_cast<int16_t>(std::lrint(v));
        }
    } else {
        samples = sf_read_short(impl->file, impl->read_buffer, wanted);
    }
    if (samples <= 0) return 0;
    return static_cast<uint32_t>(samples / channels);
}

// Fills the block in as many resampler passes as it takes, refilling the input when it runs dry. A
// short result means the sound has drained or libsamplerate reported an error.
uint32_t read_resampled(SoundInput* input, uint32_t wanted, int16_t* left, int16_t* right) {
    SoundInputImpl* impl = input->impl.get();
    const int ch = input->channels;
    uint32_t produced = 0;
    while (produced < wanted) {
        if (impl->resample_in_frames == 0 && !impl->input_ended) {
            const uint32_t frames = read_frames(impl, ch, kResampleReadFrames);
            if (frames == 0) {
                // An empty read marks the end; from then on end_of_input lets the resampler
                // release the tail it holds back.
                impl->input_ended = true;
            } else {
                src_short_to_float_array(impl->read_buffer, impl->resample_in, static_cast<int>(frames) * ch);
                impl->resample_in_pos = 0;
                impl->resample_in_frames = frames;
            }
        }
        SRC_DATA data;
        std::memset(&data, 0, sizeof data);
        data.data_in = impl->resample_in + static_cast<size_t>(impl->resample_in_pos) * ch;
        data.input_frames = impl->resample_in_frames;
        data.data_out = impl->resample_out + static_cast<size_t>(produced) * ch;
        data.output_frames = wanted - produced;
        data.end_of_input = impl->input_ended ? 1 : 0;
        data.src_ratio = impl->ratio;
        if (src_process(impl->resampler, &data) != 0) break;
        impl->resample_in_pos += static_cast<uint32_t>(data.input_frames_used);
        impl->resample_in_frames -= static_cast<uint32_t>(data.input_frames_used);
        produced += static_cast<uint32_t>(data.output_frames_gen);
        // No progress with the input used up just means another read is due, so only the other
        // cases leave the loop.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0 &&
            (impl->input_ended || impl->resample_in_frames > 0)) {
            break;  // drained, or no progress possible
        }
    }
    src_float_to_short_array(impl->resample_out, impl->resample_short, static_cast<int>(produced) * ch);
    for (uint32_t i = 0; i < produced; ++i) {
        left[i] = impl->resample_short[i * ch];
        // ch - 1 is 0 for mono, which copies the left sample, and 1 for stereo.
        right[i] = impl->resample_short[i * ch + (ch - 1)];
    }
    return produced;
}

}  // namespace

uint32_t sound_input_read_block(SoundInput* input, uint32_t wanted, int16_t* left, int16_t* right) {
    SoundInputImpl* impl = input->impl.get();
    if (!impl || wanted == 0) return 0;
    // Keeps the request inside the fixed buffers; the halving path needs the most, 2 * wanted * 2
    // samples for stereo.
    wanted = std::min(wanted, kMaxBlockSamples);
    if (input->handling == SoundRateHandling::kResample) return read_resampled(input, wanted, left, right);

    const int ch = input->channels;
    const int second = ch - 1;  // offset of the right sample within a frame
    const int16_t* buf = impl->read_buffer;
    switch (input->handling) {
        case SoundRateHandling::kDouble: {
            const uint64_t before = impl->wanted_total;
            impl->wanted_total += wanted;
            // Halving the running totals and not each block keeps the rounding from piling up: two
            // blocks of 735 read 735 / 2 = 367 frames, then 735 - 367 = 368.
            const auto frames = static_cast<uint32_t>(impl->wanted_total / 2 - before / 2);
            const uint32_t f = read_frames(impl, ch, frames);
            for (uint32_t k = 0; k < f; ++k) {
                left[2 * k] = left[2 * k + 1] = buf[k * ch];
                right[2 * k] = right[2 * k + 1] = buf[k * ch + second];
            }
            return 2 * f;
        }
        case SoundRateHandling::kHalve: {
            const uint32_t f = read_frames(impl, ch, 2 * wanted);
            // An odd frame count can occur at the end of the file; 7 frames give 3 samples, from
            // frames 0, 2 and 4.
            const uint32_t e = f / 2;
            for (uint32_t i = 0; i < e; ++i) {
                left[i] = buf[2 * i * ch];
                right[i] = buf[2 * i * ch + second];
            }
            return e;
        }
        default: {
            const uint32_t f = read_frames(impl, ch, wanted);
            for (uint32_t i = 0; i < f; ++i) {
                left[i] = buf[i * ch];
                right[i] = buf[i * ch + second];
            }
            return f;
        }
    }
}

/*
 * Writes a WAV file from a callback that supplies each sample, interleaving the channels in a
 * buffer that is written piece by piece, so memory use does not grow with the length.
 */
#include "tests/support/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace testsupport {

bool write_wav(const std::string& path, int rate, int channels, int64_t frames,
               const std::function<int16_t(int64_t, int)>& sample) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<int16_t> buf;
    const int64_t piece = 4096;
    for (int64_t start = 0; start < frames; start += piece) {
        const int64_t n = std::min(piece, frames - start);
        // The last piece may be shorter: 5000 frames go out as 4096 and 904.
        buf.resize(static_cast<size_t>(n * channels));
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) buf[static_cast<size_t>(i * channels + c)] = sample(start + i, c);
        if (sf_write_short(f, buf.data(), n * channels) != n * channels) {
            sf_close(f);
            return false;
        }
    }
    // A failure while closing counts as a failed write too.
    return sf_close(f) == 0;
}

}  // namespace testsupport

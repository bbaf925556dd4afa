// WAV files for tests, written through libsndfile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// Writes a 16-bit PCM WAV file of `frames` sample frames; sample(frame, channel).
bool write_wav(const std::string& path, int rate, int channels, int64_t frames,
               const std::function<int16_t(int64_t, int)>& sample);

}  // namespace testsupport

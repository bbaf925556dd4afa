// Helpers shared by the sound tests: synthetic RoQ videos, generated sound files
// and test signals. Chunk walks, sound decoding, files, folders and program runs
// come from the shared test support.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "roq/chunk.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/roq_file.h"
#include "tests/support/wav_file.h"

namespace sndtest {

using testsupport::append_chunk;
using testsupport::Bytes;
using testsupport::Chunk;
using testsupport::decode_adpcm_chunk;
using testsupport::decode_dpcm_chunk;
using testsupport::decode_sound;
using testsupport::file_exists;
using testsupport::have_program;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::walk_chunks;
using testsupport::write_file;
using testsupport::write_wav;

// A 32x32 video at 30 frames per second: signature, info chunk, then per frame a
// codebook chunk (one 2x2 and one 4x4 entry, grey level changing with the frame)
// and a quad-VQ chunk that draws all 16 macroblocks from that 4x4 entry.
Bytes make_video(int frames);
// The chunks of one frame of make_video.
void append_frame(Bytes* out, int frame);


// Deterministic test signals.
int16_t tone(int64_t frame, int channel, int rate);   // two sines, different per channel
int16_t noise(int64_t frame, int channel);           // uniform noise from a fixed generator

// Number of open file descriptors of this process.
int open_descriptor_count();

double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

}  // namespace sndtest

// The multiplexing run: weaves a sound file into an existing RoQ video.
//
// The output holds the video's 8-byte signature, a first sound chunk of 5880
// samples per channel, then the video's chunks in order with one 735-sample sound
// chunk right behind every quad-VQ chunk (0x1011) until the sound runs out. DPCM
// sound chunks (0x1020, 0x1021) already in the video are dropped; every other chunk
// is copied unchanged. Progress and failures are printed on standard output.
#pragma once

using MuxMode = unsigned;
constexpr MuxMode MUX_KEEP_CHANNELS = 1;  // mono file -> mono chunks; without it every chunk is stereo
constexpr MuxMode MUX_ADPCM = 2;          // ADPCM chunks instead of DPCM chunks

// Returns 0 when the whole video (or, for a truncated video, all of its complete
// chunks) has been written, 1 when a file cannot be opened, the sound cannot be
// used, or the output cannot be written. Every file opened is closed before return.
// The output is written under a temporary name and moved over `output_path` only
// when complete; an output path that names the sound or the video file, and a
// video that does not begin with the RoQ signature chunk, are refused before
// anything is written.
int multiplex_sound(const char* sound_path, const char* video_path, const char* output_path, MuxMode mode);

// The same run, naming the sound file `sound_name` in its messages (the encoder
// passes the WAV file's final name while the run reads its temporary file).
int multiplex_sound_named(const char* sound_path, const char* sound_name, const char* video_path,
                          const char* output_path, MuxMode mode);

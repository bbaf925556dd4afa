// What the programs print, as the tests compare it: banners, usage lines, the
// progress ruler and the closing lines. Defined once so that a change of wording
// is made in one place.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// cinequant and cinequant-preview.
inline const std::string kBanner = "cinequant - Simple RoQ video converter\n";
inline const std::string kUsageLine = "Usage: cinequant [options] input.avi\n";
inline const std::string kNomuxUsageLine = "  -nomux         Don't automatically multiplex audio/video after\n";
// The preview's one extra usage line, after the "-nomux" line.
inline const std::string kThresholdUsageLine =
    "  -threshold N   Sets motion/skip search threshold (default 64 max 765)\n";
inline const std::string kRuler = "0%                 25%                50%                75%              100%\n[" +
                                  std::string(76, ' ') + "]\r[";
inline const std::string kVideoDone = "\n\nVideo compression complete!\n\n";
// The last line of a complete run, without its line break.
inline const std::string kFinishedLine = "Finished!  Press 'Enter' to exit";
inline const std::string kFinished = kFinishedLine + "\n";
inline const std::string kCannotOpenRoq = "Could not open RoQ file /proc/clip.RoQ: No such file or directory\n";
inline const std::string kOnly24Bit = "\n\nOnly 24-bit input video is supported";
// The AVI reader's failures, as the programs report them.
inline const std::string kAviOpenFailed = "Error: AVIFileOpen failed.  Code 80044066";
inline const std::string kAviFrameMissing = "Error: AVIStreamGetFrame failed.  Code 80044073";
inline const std::string kAviSoundMissing = "Error: AVIStreamRead failed.  Code 80044073";

// From the banner to the progress ruler, for an AVI clip.
inline std::string console_opening(const std::string& input, uint32_t width, uint32_t height) {
    return kBanner + "Encoding AVI file: " + input + "\nVideo size: " + std::to_string(width) + " x " +
           std::to_string(height) + "\nInitializing encoder\nStarting video\n" + kRuler;
}

// soundweave: banner and usage, as printed for wrong arguments.
inline const std::string kSoundweaveHead =
    "soundweave - Multiplexes audio with an RoQ video\n"
    "  Sound files are read with libsndfile and resampled with libsamplerate\n"
    "Usage: soundweave [-adpcm] <audio file> <video file> <output video file>\n";

// roqinfo.
inline const std::string kRoqinfoUsageLine = "Usage: roqinfo [options] FILE.RoQ";

}  // namespace testsupport

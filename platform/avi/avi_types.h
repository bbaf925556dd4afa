// The vocabulary of the AVI reader: result codes, the operation names printed in
// error lines, stream types, and the records that describe a file, a stream, a sound
// format and a picture format, with their decoders from the file's little-endian
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/avi/riff.h"

// ---- Result codes -----------------------------------------------------------------
constexpr uint32_t kAviOk = 0;
constexpr uint32_t kAviErrUnsupported = 0x80044065;     // no stream of the wanted kind
constexpr uint32_t kAviErrBadFormat = 0x80044066;       // not an AVI, or damaged headers
constexpr uint32_t kAviErrMemory = 0x80044067;          // an allocation failed
constexpr uint32_t kAviErrBadParam = 0x8004406A;        // null handle, negative position ...
constexpr uint32_t kAviErrBadSize = 0x8004406B;         // stored data shorter than claimed
constexpr uint32_t kAviErrFileRead = 0x8004406D;        // the data lies outside the file
constexpr uint32_t kAviErrFileOpen = 0x8004406F;        // the file cannot be opened
constexpr uint32_t kAviErrNoData = 0x80044073;          // position beyond the stored data
constexpr uint32_t kAviErrBufferTooSmall = 0x80044074;  // not even one sample fits

// ---- Names printed in "Error: %s failed.  Code %x\n" -------------------------------
constexpr const char* kAviNameFileOpen = "AVIFileOpen";
constexpr const char* kAviNameFileInfo = "AVIFileInfo";
constexpr const char* kAviNameFileRelease = "AVIFileRelease";
constexpr const char* kAviNameStreamOpen = "AVIStreamOpenFromFile";
constexpr const char* kAviNameStreamInfo = "AVIStreamInfo";
constexpr const char* kAviNameGetFrame = "AVIStreamGetFrame";
constexpr const char* kAviNameGetFrameClose = "AVIStreamGetFrameClose";
constexpr const char* kAviNameReadFormat = "AVIStreamReadFormat";
constexpr const char* kAviNameStreamRead = "AVIStreamRead";
constexpr const char* kAviNameStreamRelease = "AVIStreamRelease";

constexpr uint32_t kStreamTypeVideo = avi_fourcc('v', 'i', 'd', 's');
constexpr uint32_t kStreamTypeAudio = avi_fourcc('a', 'u', 'd', 's');

constexpr uint32_t kBiRgb = 0;        // biCompression of an uncompressed picture
constexpr uint32_t kBiBitfields = 3;  // uncompressed, with colour masks

// ---- Records ------------------------------------------------------------------------

// Facts about the whole clip. dwWidth and dwHeight are those of the pictures of the
// first video stream (the main header's when the clip has no video stream);
// dwLength is the clip's frame count: the OpenDML total when the file has one, else
// the main header's. dwScale/dwRate are the main header's microseconds per frame
// over 1000000.
struct AviFileInfo {
    uint32_t dwMaxBytesPerSec = 0;
    uint32_t dwFlags = 0;
    uint32_t dwStreams = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwLength = 0;
};

// Facts about one stream, from its stream header. dwLength is in the stream's own
// units: frames for video, samples (sample frames for PCM sound) when dwSampleSize
// is non-zero, chunks when it is 0. The stream's rate is dwRate / dwScale units per
// second.
struct AviStreamInfo {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
};

// The first 16 bytes of a sound stream's format, decoded.
struct AviWaveFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
};
// Decodes 16 little-endian format bytes.
AviWaveFormat avi_decode_wave_format(const uint8_t bytes[16]);

// The 40-byte BITMAPINFOHEADER of a video stream's format.
struct AviBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // negative in a format: rows stored top row first
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
constexpr size_t kBitmapInfoHeaderSize = 40;
// Decodes 40 little-endian header bytes.
AviBitmapInfoHeader avi_decode_bitmap_header(const uint8_t* bytes);

// True for the compression codes of uncompressed pictures (BI_RGB, BI_BITFIELDS).
inline bool avi_is_uncompressed(uint32_t compression) {
    return compression == kBiRgb || compression == kBiBitfields;
}

// Bytes of one row of an uncompressed picture (padded to 4 bytes) and of the whole
// picture. False when the picture cannot be that of one AVI chunk (its size does
// not fit 32 bits), the width is negative, or the height has no positive 32-bit
// counterpart (a top-down height is negated).
bool avi_uncompressed_size(int64_t width, int64_t height, uint32_t bits, uint64_t* stride, uint64_t* bytes);

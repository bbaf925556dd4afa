// Reader of AVI clips: the operations the encoder program uses to learn a clip's
// size and length, fetch its pictures one at a time and copy its first sound
// stream. Each operation corresponds to one call of the classic AVIFile API; the
// name printed in an error line for an operation is given next to it (kAviName*).
//
// Results: 0 is success; any failure is one of the non-zero kAviErr* codes below.
// The release operations return the number of references left, which is 0 on
// every correct use.
//
// What is read: RIFF AVI files with hdrl/strl/movi, LIST 'rec ' groups, OpenDML
// extensions (AVIX RIFF parts, 'indx' super indexes, 'ix##' standard indexes, the
// 'dmlh' total frame count). Chunks are located through the OpenDML indexes when
// present, else through 'idx1' (offsets relative to 'movi' or absolute, detected),
// else, or when an index points outside the file, by walking every 'movi' list.
// Every read is checked against the file size; nothing is read past the data.
// Memory stays flat: only a compact per-stream chunk table and one picture buffer
// are held, whatever the length of the clip.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Four-character codes as little-endian 32-bit numbers ('v' in the low byte).
constexpr uint32_t avi_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kStreamTypeVideo = avi_fourcc('v', 'i', 'd', 's');
constexpr uint32_t kStreamTypeAudio = avi_fourcc('a', 'u', 'd', 's');

constexpr uint32_t kBiRgb = 0;  // biCompression of an uncompressed picture

// ---- Records ------------------------------------------------------------------------

// Facts about the whole clip. dwWidth and dwHeight are those of the pictures that
// avi_stream_get_frame delivers for the first video stream (the main header's when
// the clip has no video stream); dwLength is the clip's frame count: the OpenDML
// total when the file has one, else the main header's.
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
// is non-zero, chunks when it is 0.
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

// The first 16 bytes of a sound stream's format, decoded (all little-endian in the
// file). avi_stream_read_format hands out the raw bytes; this is a convenience view.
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

// The 40-byte BITMAPINFOHEADER that opens every delivered picture.
struct AviBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // always positive (bottom-up) for uncompressed pictures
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
// Decodes the 40 header bytes at the start of a delivered picture.
AviBitmapInfoHeader avi_decode_bitmap_header(const uint8_t* dib);

// ---- Handles (opaque) -----------------------------------------------------------------
struct AviFile;
struct AviStream;
struct AviGetFrame;

// ---- Operations -------------------------------------------------------------------------

// Library start and end; kept for the order of calls, they hold no state.
void avi_file_init();
void avi_file_exit();

// "AVIFileOpen": opens and parses the file. kAviErrFileOpen when the file cannot be
// opened, kAviErrBadFormat when it is not an AVI file or its headers are damaged or
// cut short. On success *file is a handle to release with avi_file_release.
uint32_t avi_file_open(AviFile** file, const char* path);
// "AVIFileInfo".
uint32_t avi_file_info(const AviFile* file, AviFileInfo* info);
// "AVIFileRelease": frees the handle; returns the references left (0).
uint32_t avi_file_release(AviFile* file);

// "AVIStreamOpenFromFile": opens the file by path and picks stream number `index`
// (0 = first) among the streams of type `fcc_type` (kStreamTypeVideo or
// kStreamTypeAudio). kAviErrUnsupported when there is no such stream; the file
// errors of avi_file_open otherwise.
uint32_t avi_stream_open_from_file(AviStream** stream, const char* path, uint32_t fcc_type,
                                   int32_t index);
// "AVIStreamInfo".
uint32_t avi_stream_info(const AviStream* stream, AviStreamInfo* info);
// The stream's first position (dwStart of its header).
int32_t avi_stream_start(const AviStream* stream);
// "AVIStreamRelease": frees the handle; returns the references left (0). A frame
// reader opened on the stream must be closed before.
uint32_t avi_stream_release(AviStream* stream);

// "AVIStreamReadFormat": copies up to *format_size bytes of the stream format
// (WAVEFORMATEX for sound, BITMAPINFOHEADER and what follows for video) to
// `format` and sets *format_size to the number copied. With format null only sets
// *format_size to the full size. `position` is accepted for the call's shape; a
// stream has one format.
uint32_t avi_stream_read_format(const AviStream* stream, int32_t position, void* format,
                                int32_t* format_size);

// "AVIStreamRead": reads up to `samples` samples from sample `start` (positions count
// from the first stored sample, 0-based) into `buffer` of `buffer_size` bytes, across
// chunks, 'rec ' groups and OpenDML parts. For a stream with a sample size s only
// whole samples are read: min(samples, buffer_size / s, samples left) of them; for a
// stream with sample size 0 one chunk is one sample and whole chunks are read.
// bytes_read and samples_read (either may be null) receive what was read.
// A start at or past dwLength reads nothing and succeeds. A start before dwLength
// whose data is not in the file (stream cut short) fails with kAviErrNoData, so a
// successful read before the end always delivers at least one byte when samples and
// buffer_size allow one sample. kAviErrBufferTooSmall when not one sample fits.
uint32_t avi_stream_read(AviStream* stream, int32_t start, int32_t samples, void* buffer,
                         int32_t buffer_size, int32_t* bytes_read, int32_t* samples_read);

// Frame reader of a video stream ("AVIStreamGetFrameOpen"). Returns null when the
// stream is not video or its format is not a BITMAPINFOHEADER.
AviGetFrame* avi_stream_get_frame_open(AviStream* stream);

// "AVIStreamGetFrame": the picture at `position` (0-based) as a packed DIB: a
// 40-byte BITMAPINFOHEADER followed at byte 40 by the pixel data (no colour table).
// Uncompressed pictures are delivered bottom-up with rows padded to 4 bytes,
// top-down sources flipped; pictures of any bit depth and compressed pictures
// come unconverted with their own biBitCount and biCompression, so the caller
// decides what it accepts. *dib stays valid until the next fetch or the close.
// A stored frame of zero size stands for "no change" (writers use it for dropped
// frames): the nearest earlier non-empty frame is delivered again; with none, the
// fetch fails with kAviErrNoData. A frame whose stored data is shorter than the
// uncompressed picture it claims fails with kAviErrBadSize; a position past the
// stored frames with kAviErrNoData; data outside the file with kAviErrFileRead.
uint32_t avi_stream_get_frame(AviGetFrame* reader, int32_t position, const uint8_t** dib,
                              size_t* dib_size);

// "AVIStreamGetFrameClose". Closing a null reader succeeds.
uint32_t avi_stream_get_frame_close(AviGetFrame* reader);

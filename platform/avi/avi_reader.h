// Reader of AVI clips: the operations the encoder programs use to learn a clip's
// size and length, fetch its pictures one at a time and copy its first sound
// stream. Each operation corresponds to one call of the classic AVIFile API; the
// name printed in an error line for an operation is given next to it (kAviName*).
//
// Results: 0 is success; any failure is one of the non-zero kAviErr* codes (see
// avi_types.h). The release operations return the number of references left, which
// is 0 on every correct use.
//
// What is read: RIFF AVI files with hdrl/strl/movi, LIST 'rec ' groups, OpenDML
// extensions (AVIX RIFF parts, 'indx' super indexes, 'ix##' standard indexes, the
// 'dmlh' total frame count).
//
// Layers: riff.h (bounded reads, chunk headers), avi_headers.h (one walk over the
// headers), avi_index.h (one stream's chunk table), and this file, the handles.
// A file is parsed once, by avi_file_open; the streams taken from that handle with
// avi_file_get_stream share the parse and the open file, and live on independently
// of the file handle. Every read is checked against the file size; nothing is read
// past the data. Memory stays flat: a compact per-stream chunk table and one picture
// buffer, whatever the length of the clip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/avi/avi_headers.h"
#include "platform/avi/avi_types.h"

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
// Everything the headers say (streams, formats, rates), for callers that want to
// look at a stream before opening it. Valid while the handle lives.
const AviHeaders* avi_file_headers(const AviFile* file);
// "AVIFileRelease": frees the handle; returns the references left (0). Streams
// taken from the handle stay usable.
uint32_t avi_file_release(AviFile* file);

// Stream number `index` (0 = first) among the streams of type `fcc_type`
// (kStreamTypeVideo or kStreamTypeAudio) of an open file, without parsing the file
// again. kAviErrUnsupported when there is no such stream, kAviErrBadParam for a
// null handle or a negative index.
uint32_t avi_file_get_stream(AviFile* file, AviStream** stream, uint32_t fcc_type, int32_t index);

// "AVIStreamOpenFromFile": avi_file_open, then avi_file_get_stream, then the file
// handle's release: the whole file is parsed for this one stream. The file errors
// of avi_file_open, else those of avi_file_get_stream.
uint32_t avi_stream_open_from_file(AviStream** stream, const char* path, uint32_t fcc_type, int32_t index);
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
uint32_t avi_stream_read_format(const AviStream* stream, int32_t position, void* format, int32_t* format_size);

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
uint32_t avi_stream_read(AviStream* stream, int32_t start, int32_t samples, void* buffer, int32_t buffer_size,
                         int32_t* bytes_read, int32_t* samples_read);

// Frame reader of a video stream ("AVIStreamGetFrameOpen"). Returns null when the
// stream is not video or its format is not a BITMAPINFOHEADER.
AviGetFrame* avi_stream_get_frame_open(AviStream* stream);

// A fetched picture: its format as a record and its data as stored in the file.
struct AviPicture {
    // The stream's picture format, with biHeight made positive and biSizeImage set
    // to the bytes below.
    AviBitmapInfoHeader header;
    // Rows are stored top row first (the format's height was negative); otherwise
    // bottom row first, the usual order.
    bool top_down = false;
    const uint8_t* data = nullptr;  // the picture data, valid until the next fetch or the close
    size_t bytes = 0;
    // Bytes from one stored row to the next (padded to 4) for uncompressed pictures;
    // 0 for compressed ones, whose data is handed out as stored.
    size_t stride = 0;
};

// "AVIStreamGetFrame": the picture at `position` (0-based). Uncompressed pictures of
// any bit depth and compressed pictures are delivered unconverted, with their own
// biBitCount and biCompression, so the caller decides what it accepts.
// A stored frame of zero size stands for "no change" (writers use it for dropped
// frames): the nearest earlier non-empty frame is delivered again; with none, the
// fetch fails with kAviErrNoData. A frame whose stored data is shorter than the
// uncompressed picture it claims fails with kAviErrBadSize; a position past the
// stored frames with kAviErrNoData; data outside the file with kAviErrFileRead.
// On failure *picture is emptied (data null).
uint32_t avi_stream_get_picture(AviGetFrame* reader, int32_t position, AviPicture* picture);

// The same fetch as a packed DIB: a 40-byte BITMAPINFOHEADER followed by the pixel
// data, uncompressed pictures bottom-up (top-down ones flipped). *dib stays valid
// until the next fetch or the close. For callers written against the packed form;
// avi_stream_get_picture hands out the same picture without the copy.
uint32_t avi_stream_get_frame(AviGetFrame* reader, int32_t position, const uint8_t** dib, size_t* dib_size);

// "AVIStreamGetFrameClose". Closing a null reader succeeds.
uint32_t avi_stream_get_frame_close(AviGetFrame* reader);

// The stream interface of the AVI reader: handles over one parse of the file.
#include "platform/avi/avi_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/avi/avi_index.h"
#include "platform/avi/riff.h"

namespace {

// The open file and what its headers say; shared by every handle made from it.
struct AviParse {
    // The parsers take this file by const reference, and the streams read their data through it
    // later, so it has to stay open as long as any handle holds the parse.
    BoundedFile file;
    AviHeaders headers;
};

// Builds the parse privately and hands it over as const only when every step has succeeded, so on
// an error `*out` is left as it was.
uint32_t parse_file(const char* path, std::shared_ptr<const AviParse>* out) {
    if (path == nullptr) return kAviErrBadParam;
    std::shared_ptr<AviParse> parse;
    try {
        parse = std::make_shared<AviParse>();
    } catch (const std::bad_alloc&) {
        return kAviErrMemory;
    }
    if (!parse->file.open(path)) return kAviErrFileOpen;
    try {
        // Collecting the headers fills vectors, so running out of memory here becomes an error
        // code instead of an exception leaving the reader.
        if (uint32_t r = avi_parse_headers(parse->file, &parse->headers)) return r;
    } catch (const std::bad_alloc&) {
        return kAviErrMemory;
    }
    *out = std::move(parse);
    return kAviOk;
}

// Stores the low byte first, whatever the machine's byte order: 0x0018 becomes 18 00.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

struct AviFile {
    // A share, not sole ownership: streams made from this handle hold the same parse and outlive
    // it.
    std::shared_ptr<const AviParse> parse;
};

struct AviStream {
    std::shared_ptr<const AviParse> parse;
    int number = 0;                   // stream number inside the file
    uint32_t refs = 1;                // the opener's, plus one per open frame reader
    std::vector<AviChunkRef> chunks;  // in stream order
    std::vector<uint64_t> ends;       // sound: bytes of chunks 0..i together (sample size > 0)

    // The reference points into the shared parse, so it holds while this stream lives. `number`
    // was range-checked when the chunk table was built.
    const AviStreamHeader& header() const { return parse->headers.streams[size_t(number)]; }
};

struct AviGetFrame {
    // The reader owns one reference on this stream, taken on open and given back on close.
    AviStream* stream = nullptr;
    AviBitmapInfoHeader format;
    std::vector<uint8_t> data;  // the loaded picture, reused for every frame
    AviPicture picture;         // describes `data` while a picture is loaded
    int64_t loaded_chunk = -1;  // chunk whose picture is in `data`, -1 for none
    std::vector<uint8_t> dib;   // the packed form, for avi_stream_get_frame only
};

// Both calls do nothing, and no function here depends on them.
void avi_file_init() {}
void avi_file_exit() {}

uint32_t avi_file_open(AviFile** file, const char* path) {
    if (file == nullptr) return kAviErrBadParam;
    *file = nullptr;
    // Held by a smart pointer until the parse succeeds, so the early return below frees the handle
    // and the caller's pointer stays null.
    std::unique_ptr<AviFile> f(new (std::nothrow) AviFile);
    if (!f) return kAviErrMemory;
    if (uint32_t r = parse_file(path, &f->parse)) return r;
    *file = f.release();
    return kAviOk;
}

uint32_t avi_file_info(const AviFile* file, AviFileInfo* info) {
    if (file == nullptr || info == nullptr) return kAviErrBadParam;
    *info = file->parse->headers.info;
    return kAviOk;
}

// The result is borrowed from the shared parse: it must not be freed, and it goes away with the
// last handle on that parse.
const AviHeaders* avi_file_headers(const AviFile* file) {
    return file == nullptr ? nullptr : &file->parse->headers;
}

// Drops only this handle's share. Streams already taken from the file keep the parse, and with it
// the open file, alive.
uint32_t avi_file_release(AviFile* file) {
    delete file;
    return 0;
}

uint32_t avi_file_get_stream(AviFile* file, AviStream** stream, uint32_t fcc_type, int32_t index) {
    if (stream == nullptr) return kAviErrBadParam;
    *stream = nullptr;
    if (file == nullptr || index < 0) return kAviErrBadParam;
    const int found = avi_find_stream(file->parse->headers, fcc_type, index);
    if (found < 0) return kAviErrUnsupported;
    std::unique_ptr<AviStream> s(new (std::nothrow) AviStream);
    if (!s) return kAviErrMemory;
    s->parse = file->parse;
    s->number = found;
    // The whole chunk table is built now, so later reads need only look up positions. `s` is freed
    // on failure.
    if (uint32_t r = avi_build_chunk_table(s->parse->file, s->parse->headers, found, &s->chunks)) return r;
    // A nonzero sample size means samples are addressed by byte position across chunks, which
    // needs running totals. With size 0 a sample is a chunk, and its number is the index.
    if (s->header().info.dwSampleSize != 0) {
        try {
            // Reserving in full here means the push_back calls below cannot allocate, and so
            // cannot throw outside this try block.
            s->ends.reserve(s->chunks.size());
        } catch (const std::bad_alloc&) {
            return kAviErrMemory;
        }
        uint64_t total = 0;
        // Chunks of 100, 50 and 200 bytes give ends of 100, 150 and 350.
        for (const AviChunkRef& c : s->chunks) s->ends.push_back(total += c.size);
    }
    *stream = s.release();
    return kAviOk;
}

uint32_t avi_stream_open_from_file(AviStream** stream, const char* path, uint32_t fcc_type, int32_t index) {
    if (stream == nullptr) return kAviErrBadParam;
    *stream = nullptr;
    if (index < 0) return kAviErrBadParam;
    AviFile* file = nullptr;
    if (uint32_t r = avi_file_open(&file, path)) return r;
    const uint32_t r = avi_file_get_stream(file, stream, fcc_type, index);
    // Releasing the file at once is fine on success and failure alike, since a stream that was
    // made holds its own share of the parse.
    avi_file_release(file);
    return r;
}

uint32_t avi_stream_info(const AviStream* stream, AviStreamInfo* info) {
    if (stream == nullptr || info == nullptr) return kAviErrBadParam;
    *info = stream->header().info;
    return kAviOk;
}

int32_t avi_stream_start(const AviStream* stream) {
    if (stream == nullptr) return 0;
    return int32_t(stream->header().info.dwStart);
}

// Returns the references still held. An open frame reader keeps the stream alive after its opener
// has released it, until that reader is closed.
uint32_t avi_stream_release(AviStream* stream) {
    if (stream == nullptr) return 0;
    const uint32_t left = --stream->refs;
    if (left == 0) delete stream;
    return left;
}

// Works in two steps: a null `format` asks for the full size, then a call with a buffer copies at
// most `*format_size` bytes and stores the number copied. With a 44-byte format and room for 40,
// 40 are copied. The position is ignored, as a stream has a single format.
uint32_t avi_stream_read_format(const AviStream* stream, int32_t /*position*/, void* format, int32_t* format_size) {
    if (stream == nullptr || format_size == nullptr) return kAviErrBadParam;
    const std::vector<uint8_t>& f = stream->header().format;
    const int32_t full = int32_t(f.size());
    if (format == nullptr) {
        *format_size = full;
        return kAviOk;
    }
    if (*format_size < 0) return kAviErrBadParam;
    const int32_t n = std::min(*format_size, full);
    if (n > 0) std::memcpy(format, f.data(), size_t(n));
    *format_size = n;
    return kAviOk;
}

uint32_t avi_stream_read(AviStream* stream, int32_t start, int32_t samples, void* buffer, int32_t buffer_size,
                         int32_t* bytes_read, int32_t* samples_read) {
    // Zeroed before any check, so a caller sees zero counts on every error, even if part of the
    // buffer was already written.
    if (bytes_read) *bytes_read = 0;
    if (samples_read) *samples_read = 0;
    if (stream == nullptr || start < 0 || samples < 0 || buffer_size < 0) return kAviErrBadParam;
    if (buffer == nullptr && buffer_size > 0) return kAviErrBadParam;
    const AviStreamInfo& info = stream->header().info;
    const BoundedFile& f = stream->parse->file;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Reading at or past the stated length is a success with zero counts. A start within that
    // length but beyond the chunks found gives kAviErrNoData instead.
    if (uint32_t(start) >= info.dwLength || samples == 0) return kAviOk;
    const uint64_t left = info.dwLength - uint32_t(start);

    if (info.dwSampleSize == 0) {
        // One chunk per sample: whole chunks while they fit.
        size_t c = size_t(start);
        if (c >= stream->chunks.size()) return kAviErrNoData;
        int32_t got_bytes = 0, got_samples = 0;
        while (c < stream->chunks.size() && uint64_t(got_samples) < left && got_samples < samples) {
            const AviChunkRef& ref = stream->chunks[c];
            // A chunk is never split. If the first one does not fit, the loop ends with no samples
            // and the buffer is reported as too small; a later one just ends the read.
            if (ref.size > uint32_t(buffer_size - got_bytes)) break;
            if (!f.read_at(ref.pos, out + got_bytes, ref.size)) return kAviErrFileRead;
            got_bytes += int32_t(ref.size);
            ++got_samples;
            ++c;
        }
        if (got_samples == 0) return kAviErrBufferTooSmall;
        if (bytes_read) *bytes_read = got_bytes;
        if (samples_read) *samples_read = got_samples;
        return kAviOk;
    }

    const uint32_t s = info.dwSampleSize;
    const uint64_t fit = uint64_t(buffer_size) / s;
    if (fit == 0) return kAviErrBufferTooSmall;
    // The smallest of the request, the buffer and the stream's remainder, in whole samples. With
    // 4-byte samples and a 10-byte buffer, `fit` is 2 and at most 8 bytes are wanted.
    const uint64_t want = std::min({uint64_t(samples), fit, left}) * s;
    uint64_t at = uint64_t(start) * s;  // byte position within the stream's data
    const uint64_t total = stream->ends.empty() ? 0 : stream->ends.back();
    // The header's length can exceed what the chunks hold. This check also guarantees that the
    // search below finds a chunk.
    if (at >= total) return kAviErrNoData;
    // Finds the first chunk ending after `at`. With ends 100, 150 and 350, position 100 gives
    // chunk 1 with skip 0, and position 120 gives chunk 1 with skip 20. Empty chunks share their
    // predecessor's end and are passed over.
    size_t c = size_t(std::upper_bound(stream->ends.begin(), stream->ends.end(), at) - stream->ends.begin());
    uint64_t got = 0;
    while (got < want && c < stream->chunks.size()) {
        const AviChunkRef& ref = stream->chunks[c];
        const uint64_t chunk_begin = stream->ends[c] - ref.size;
        const uint64_t skip = at - chunk_begin;
        const uint64_t n = std::min<uint64_t>(ref.size - skip, want - got);
        if (!f.read_at(ref.pos + skip, out + got, n)) return kAviErrFileRead;
        got += n;
        at += n;
        ++c;
    }
    // The chunks may run out in the middle of a sample: 10 bytes of 4-byte samples are reported as
    // 8 bytes and 2 samples.
    got -= got % s;  // whole samples only
    if (got == 0) return kAviErrNoData;
    if (bytes_read) *bytes_read = int32_t(got);
    if (samples_read) *samples_read = int32_t(got / s);
    return kAviOk;
}

AviGetFrame* avi_stream_get_frame_open(AviStream* stream) {
    if (stream == nullptr) return nullptr;
    const AviStreamHeader& h = stream->header();
    // The header decoder below is given only a pointer, so the format must be known to hold a full
    // bitmap header first.
    if (h.info.fccType != kStreamTypeVideo || h.format.size() < kBitmapInfoHeaderSize) return nullptr;
    AviGetFrame* g = new (std::nothrow) AviGetFrame;
    if (g == nullptr) return nullptr;
    g->stream = stream;
    g->format = avi_decode_bitmap_header(h.format.data());
    ++stream->refs;
    return g;
}

// The returned `data` points into the reader's buffer, so it holds only until another picture is
// loaded or the reader is closed. Asking again for the loaded picture reads nothing from the file.
uint32_t avi_stream_get_picture(AviGetFrame* reader, int32_t position, AviPicture* picture) {
    if (picture != nullptr) *picture = AviPicture();
    if (reader == nullptr || picture == nullptr || position < 0) return kAviErrBadParam;
    const std::vector<AviChunkRef>& chunks = reader->stream->chunks;
    if (size_t(position) >= chunks.size()) return kAviErrNoData;
    // A zero-size frame repeats the nearest earlier stored picture.
    int64_t c = position;
    while (c >= 0 && chunks[size_t(c)].size == 0) --c;
    // Every chunk back to the start is empty. With sizes 0, 0 and 900, position 1 has no data,
    // while position 2 loads chunk 2.
    if (c < 0) return kAviErrNoData;

    if (c != reader->loaded_chunk) {
        // Forgotten before the buffer is touched, so a failed load cannot leave half-overwritten
        // data passing for the earlier picture.
        reader->loaded_chunk = -1;
        const AviChunkRef& ref = chunks[size_t(c)];
        const AviBitmapInfoHeader& fmt = reader->format;
        AviPicture p;
        p.header = fmt;
        p.header.biSize = 40;
        // For compressed pictures the whole chunk is the picture and the stride stays 0. The
        // uncompressed branch replaces both with values worked out from the format.
        uint64_t bytes = ref.size;
        uint64_t stride = 0;
        if (avi_is_uncompressed(fmt.biCompression)) {
            // Checked when the file was opened, for the first video stream.
            if (!avi_uncompressed_size(fmt.biWidth, fmt.biHeight, fmt.biBitCount, &stride, &bytes))
                return kAviErrBadFormat;
            // A chunk longer than the picture is accepted, and the surplus is not read.
            if (ref.size < bytes) return kAviErrBadSize;
            p.top_down = fmt.biHeight < 0;
            // The header then has a positive height and `top_down` alone carries the row order:
            // -480 becomes 480 with the flag set.
            if (p.top_down) p.header.biHeight = -fmt.biHeight;
        }
        p.header.biSizeImage = uint32_t(bytes);
        try {
            // The buffer only grows, so its size can exceed the current picture's; `p.bytes` is
            // the size that counts.
            if (reader->data.size() < bytes) reader->data.resize(size_t(bytes));
        } catch (const std::bad_alloc&) {
            return kAviErrMemory;
        }
        if (!reader->stream->parse->file.read_at(ref.pos, reader->data.data(), bytes)) return kAviErrFileRead;
        p.data = reader->data.data();
        p.bytes = size_t(bytes);
        p.stride = size_t(stride);
        reader->picture = p;
        reader->loaded_chunk = c;
    }
    *picture = reader->picture;
    return kAviOk;
}

// Packs the picture as a 40-byte header followed directly by its data, rows bottom-up if
// uncompressed. The block belongs to the reader and is overwritten by the next call.
uint32_t avi_stream_get_frame(AviGetFrame* reader, int32_t position, const uint8_t** dib, size_t* dib_size) {
    if (dib) *dib = nullptr;
    if (dib_size) *dib_size = 0;
    AviPicture p;
    if (uint32_t r = avi_stream_get_picture(reader, position, &p)) return r;
    const size_t need = kBitmapInfoHeaderSize + p.bytes;
    try {
        if (reader->dib.size() < need) reader->dib.resize(need);
    } catch (const std::bad_alloc&) {
        return kAviErrMemory;
    }
    uint8_t* out = reader->dib.data();
    const AviBitmapInfoHeader& b = p.header;
    riff_put_le32(out, 40);
    riff_put_le32(out + 4, uint32_t(b.biWidth));
    riff_put_le32(out + 8, uint32_t(b.biHeight));
    put16(out + 12, b.biPlanes);
    put16(out + 14, b.biBitCount);
    riff_put_le32(out + 16, b.biCompression);
    riff_put_le32(out + 20, b.biSizeImage);
    riff_put_le32(out + 24, uint32_t(b.biXPelsPerMeter));
    riff_put_le32(out + 28, uint32_t(b.biYPelsPerMeter));
    riff_put_le32(out + 32, b.biClrUsed);
    riff_put_le32(out + 36, b.biClrImportant);
    uint8_t* pixels = out + kBitmapInfoHeaderSize;
    // The header written above has a positive height, which means bottom-up rows, so top-down
    // pictures are reversed: of 3 rows, output row 0 takes source row 2.
    if (p.top_down && p.stride > 0) {
        const size_t rows = p.bytes / p.stride;
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(pixels + r * p.stride, p.data + (rows - 1 - r) * p.stride, p.stride);
    } else if (p.bytes > 0) {
        std::memcpy(pixels, p.data, p.bytes);
    }
    if (dib) *dib = out;
    if (dib_size) *dib_size = need;
    return kAviOk;
}

uint32_t avi_stream_get_frame_close(AviGetFrame* reader) {
    if (reader == nullptr) return kAviOk;
    // May delete the stream, if its opener has already released it; the reader does not touch it
    // afterwards.
    avi_stream_release(reader->stream);
    delete reader;
    return kAviOk;
}

// AVI parsing: headers, chunk tables of one stream, picture and sample reads.
//
// Positions kept in the chunk tables are absolute file offsets of a chunk's data
// (just after its 8-byte header), 64-bit so that OpenDML files above 4 GiB work.
// Every table entry is checked to lie wholly inside the file when the table is
// built, and every read is checked again against the file size.
#include "platform/avi/avi_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kFccRiff = avi_fourcc('R', 'I', 'F', 'F');
constexpr uint32_t kFccList = avi_fourcc('L', 'I', 'S', 'T');
constexpr uint32_t kFccAvi = avi_fourcc('A', 'V', 'I', ' ');
constexpr uint32_t kFccAvix = avi_fourcc('A', 'V', 'I', 'X');
constexpr uint32_t kFccHdrl = avi_fourcc('h', 'd', 'r', 'l');
constexpr uint32_t kFccAvih = avi_fourcc('a', 'v', 'i', 'h');
constexpr uint32_t kFccStrl = avi_fourcc('s', 't', 'r', 'l');
constexpr uint32_t kFccStrh = avi_fourcc('s', 't', 'r', 'h');
constexpr uint32_t kFccStrf = avi_fourcc('s', 't', 'r', 'f');
constexpr uint32_t kFccIndx = avi_fourcc('i', 'n', 'd', 'x');
constexpr uint32_t kFccOdml = avi_fourcc('o', 'd', 'm', 'l');
constexpr uint32_t kFccDmlh = avi_fourcc('d', 'm', 'l', 'h');
constexpr uint32_t kFccMovi = avi_fourcc('m', 'o', 'v', 'i');
constexpr uint32_t kFccIdx1 = avi_fourcc('i', 'd', 'x', '1');
constexpr uint32_t kFccRec = avi_fourcc('r', 'e', 'c', ' ');

constexpr uint32_t kBiBitfields = 3;
// A stream format larger than this is taken as damage, not as a format.
constexpr uint32_t kMaxFormatSize = 1u << 20;
// Index of indexes / index of chunks (bIndexType of OpenDML indexes).
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A file opened for reading that refuses every read not wholly inside it.
struct BoundedFile {
    std::unique_ptr<FILE, FileCloser> file;
    uint64_t size = 0;

    bool read_at(uint64_t pos, void* out, uint64_t n) const {
        if (pos > size || n > size - pos) return false;
        if (n == 0) return true;
        if (fseeko(file.get(), off_t(pos), SEEK_SET) != 0) return false;
        return std::fread(out, 1, size_t(n), file.get()) == n;
    }
};

// Where a chunk's data lies: absolute offset of its first data byte and its size.
struct ChunkRef {
    uint64_t pos = 0;
    uint32_t size = 0;
};

struct StreamHeader {
    AviStreamInfo info;
    std::vector<uint8_t> format;
    bool has_indx = false;
    uint64_t indx_pos = 0;  // data of the 'indx' chunk
    uint32_t indx_size = 0;
};

struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Everything learnt from the headers; no chunk tables yet.
struct ParsedAvi {
    BoundedFile file;
    AviFileInfo info;
    bool has_dmlh = false;
    uint32_t dmlh_total = 0;
    std::vector<StreamHeader> streams;
    std::vector<Range> movi_lists;  // data of every 'movi' list, in file order
    uint64_t movi_fourcc_pos = 0;   // position of the first list's 'movi' code
    bool has_idx1 = false;
    uint64_t idx1_pos = 0;  // data of the 'idx1' chunk
    uint32_t idx1_size = 0;
};

// Two ASCII digits at the front of a chunk code give its stream number.
int chunk_stream_number(uint32_t fcc) {
    const int c0 = int(fcc & 0xFF), c1 = int(fcc >> 8 & 0xFF);
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return -1;
    return (c0 - '0') * 10 + (c1 - '0');
}

// True for chunk codes that carry a stream's samples or pictures ("##db", "##dc",
// "##wb"...); palette changes ("##pc") carry neither.
bool is_data_chunk_of(uint32_t fcc, int stream) {
    if (chunk_stream_number(fcc) != stream) return false;
    const char c2 = char(fcc >> 16 & 0xFF), c3 = char(fcc >> 24 & 0xFF);
    return !(c2 == 'p' && c3 == 'c') && !(c2 == 'i' && c3 == 'x');
}

bool chunk_header_at(const BoundedFile& f, uint64_t pos, uint32_t* fcc, uint32_t* size) {
    uint8_t h[8];
    if (!f.read_at(pos, h, 8)) return false;
    *fcc = le32(h);
    *size = le32(h + 4);
    return true;
}

uint32_t parse_strl(ParsedAvi& avi, uint64_t pos, uint64_t end) {
    StreamHeader s;
    bool have_strh = false;
    while (pos + 8 <= end) {
        uint32_t fcc, size;
        if (!chunk_header_at(avi.file, pos, &fcc, &size)) return kAviErrBadFormat;
        const uint64_t data = pos + 8;
        if (size > end - data) return kAviErrBadFormat;  // headers cut short
        if (fcc == kFccStrh) {
            if (size < 48) return kAviErrBadFormat;
            uint8_t b[48];
            if (!avi.file.read_at(data, b, 48)) return kAviErrBadFormat;
            AviStreamInfo& i = s.info;
            i.fccType = le32(b);
            i.fccHandler = le32(b + 4);
            i.dwFlags = le32(b + 8);
            i.wPriority = le16(b + 12);
            i.wLanguage = le16(b + 14);
            i.dwInitialFrames = le32(b + 16);
            i.dwScale = le32(b + 20);
            i.dwRate = le32(b + 24);
            i.dwStart = le32(b + 28);
            i.dwLength = le32(b + 32);
            i.dwSuggestedBufferSize = le32(b + 36);
            i.dwQuality = le32(b + 40);
            i.dwSampleSize = le32(b + 44);
            have_strh = true;
        } else if (fcc == kFccStrf) {
            if (size > kMaxFormatSize) return kAviErrBadFormat;
            s.format.resize(size);
            if (!avi.file.read_at(data, s.format.data(), size)) return kAviErrBadFormat;
        } else if (fcc == kFccIndx) {
            s.has_indx = true;
            s.indx_pos = data;
            s.indx_size = size;
        }
        pos = data + size + (size & 1);
    }
    if (!have_strh) return kAviErrBadFormat;
    avi.streams.push_back(std::move(s));
    return kAviOk;
}

uint32_t parse_hdrl(ParsedAvi& avi, uint64_t pos, uint64_t end) {
    bool have_avih = false;
    while (pos + 8 <= end) {
        uint32_t fcc, size;
        if (!chunk_header_at(avi.file, pos, &fcc, &size)) return kAviErrBadFormat;
        const uint64_t data = pos + 8;
        if (size > end - data) return kAviErrBadFormat;
        if (fcc == kFccAvih) {
            if (size < 40) return kAviErrBadFormat;
            uint8_t b[40];
            if (!avi.file.read_at(data, b, 40)) return kAviErrBadFormat;
            const uint32_t us_per_frame = le32(b);
            avi.info.dwMaxBytesPerSec = le32(b + 4);
            avi.info.dwFlags = le32(b + 12);
            avi.info.dwLength = le32(b + 16);
            avi.info.dwStreams = le32(b + 24);
            avi.info.dwSuggestedBufferSize = le32(b + 28);
            avi.info.dwWidth = le32(b + 32);
            avi.info.dwHeight = le32(b + 36);
            avi.info.dwScale = us_per_frame;
            avi.info.dwRate = 1000000;
            have_avih = true;
        } else if (fcc == kFccList && size >= 4) {
            uint8_t t[4];
            if (!avi.file.read_at(data, t, 4)) return kAviErrBadFormat;
            const uint32_t type = le32(t);
            if (type == kFccStrl) {
                if (uint32_t r = parse_strl(avi, data + 4, data + size)) return r;
            } else if (type == kFccOdml) {
                uint64_t p = data + 4;
                const uint64_t e = data + size;
                while (p + 8 <= e) {
                    uint32_t f2, s2;
                    if (!chunk_header_at(avi.file, p, &f2, &s2)) return kAviErrBadFormat;
                    if (s2 > e - (p + 8)) return kAviErrBadFormat;
                    if (f2 == kFccDmlh && s2 >= 4) {
                        uint8_t b[4];
                        if (!avi.file.read_at(p + 8, b, 4)) return kAviErrBadFormat;
                        avi.has_dmlh = true;
                        avi.dmlh_total = le32(b);
                    }
                    p += 8 + uint64_t(s2) + (s2 & 1);
                }
            }
        }
        pos = data + size + (size & 1);
    }
    return have_avih ? kAviOk : kAviErrBadFormat;
}

// Size in bytes of an uncompressed picture: rows padded to 4 bytes. Returns false
// when the size cannot be that of one AVI chunk (does not fit 32 bits) or the
// height has no positive 32-bit counterpart.
bool uncompressed_image_size(int64_t width, int64_t height, uint32_t bits, uint64_t* bytes) {
    // A top-down picture's height is negated for its bottom-up copy.
    if (width < 0 || height < -int64_t(INT32_MAX)) return false;
    if (height < 0) height = -height;
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;  // width < 2^31, bits < 2^16
    if (stride > 0xFFFFFFFFull) return false;
    const uint64_t total = stride * uint64_t(height);  // < 2^32 * 2^31: no wrap
    if (total > 0xFFFFFFFFull) return false;
    *bytes = total;
    return true;
}

bool is_uncompressed(uint32_t compression) {
    return compression == kBiRgb || compression == kBiBitfields;
}

uint32_t parse_avi(const char* path, ParsedAvi& avi) {
    if (path == nullptr) return kAviErrBadParam;
    FILE* raw = std::fopen(path, "rb");
    if (raw == nullptr) return kAviErrFileOpen;
    avi.file.file.reset(raw);
    if (fseeko(raw, 0, SEEK_END) != 0) return kAviErrFileOpen;
    const off_t end_off = ftello(raw);
    if (end_off < 0) return kAviErrFileOpen;
    avi.file.size = uint64_t(end_off);

    uint8_t head[12];
    if (!avi.file.read_at(0, head, 12)) return kAviErrBadFormat;
    if (le32(head) != kFccRiff || le32(head + 8) != kFccAvi) return kAviErrBadFormat;
    const uint64_t riff_end = std::min<uint64_t>(8 + uint64_t(le32(head + 4)), avi.file.size);

    bool have_hdrl = false;
    uint64_t pos = 12;
    while (pos + 8 <= riff_end) {
        uint32_t fcc, size;
        if (!chunk_header_at(avi.file, pos, &fcc, &size)) break;
        const uint64_t data = pos + 8;
        const uint64_t end = data + size;
        if (fcc == kFccList && size >= 4) {
            uint8_t t[4];
            if (!avi.file.read_at(data, t, 4)) break;
            const uint32_t type = le32(t);
            if (type == kFccHdrl && !have_hdrl) {
                if (end > riff_end) return kAviErrBadFormat;  // cut short in the headers
                if (uint32_t r = parse_hdrl(avi, data + 4, end)) return r;
                have_hdrl = true;
            } else if (type == kFccMovi) {
                if (avi.movi_lists.empty()) avi.movi_fourcc_pos = data;
                avi.movi_lists.push_back({data + 4, std::min(end, riff_end)});
            }
        } else if (fcc == kFccIdx1 && end <= riff_end) {
            avi.has_idx1 = true;
            avi.idx1_pos = data;
            avi.idx1_size = size;
        }
        if (end >= riff_end) break;
        pos = end + (size & 1);
    }
    if (!have_hdrl || avi.movi_lists.empty()) return kAviErrBadFormat;

    // OpenDML continuation parts: RIFF 'AVIX' lists, each holding a 'movi' list.
    pos = 8 + uint64_t(le32(head + 4));
    pos += pos & 1;
    while (pos + 12 <= avi.file.size) {
        uint8_t h[12];
        if (!avi.file.read_at(pos, h, 12)) break;
        if (le32(h) != kFccRiff || le32(h + 8) != kFccAvix) break;
        const uint64_t part_end = std::min<uint64_t>(pos + 8 + uint64_t(le32(h + 4)), avi.file.size);
        uint64_t p = pos + 12;
        while (p + 12 <= part_end) {
            uint32_t fcc, size;
            if (!chunk_header_at(avi.file, p, &fcc, &size)) break;
            const uint64_t end = p + 8 + uint64_t(size);
            uint8_t t[4];
            if (fcc == kFccList && size >= 4 && avi.file.read_at(p + 8, t, 4) && le32(t) == kFccMovi)
                avi.movi_lists.push_back({p + 12, std::min(end, part_end)});
            p = end + (size & 1);
        }
        pos = pos + 8 + uint64_t(le32(h + 4));
        pos += pos & 1;
    }

    if (avi.has_dmlh) avi.info.dwLength = avi.dmlh_total;
    // The clip's size is that of the pictures its first video stream delivers.
    for (const StreamHeader& s : avi.streams) {
        if (s.info.fccType != kStreamTypeVideo) continue;
        if (s.format.size() < kBitmapInfoHeaderSize) return kAviErrBadFormat;
        const AviBitmapInfoHeader bih = avi_decode_bitmap_header(s.format.data());
        const int64_t h = bih.biHeight;
        if (bih.biWidth < 0) return kAviErrBadFormat;
        uint64_t bytes = 0;
        if (is_uncompressed(bih.biCompression) &&
            !uncompressed_image_size(bih.biWidth, h, bih.biBitCount, &bytes))
            return kAviErrBadFormat;  // a picture no AVI chunk can hold
        avi.info.dwWidth = uint32_t(bih.biWidth);
        avi.info.dwHeight = uint32_t(h < 0 ? -h : h);
        break;
    }
    return kAviOk;
}

// ---- Chunk tables ----------------------------------------------------------------------

bool inside(const BoundedFile& f, uint64_t pos, uint32_t size) {
    return pos <= f.size && size <= f.size - pos;
}

// Entries of one OpenDML standard index chunk ('ix##') whose data starts at `pos`.
bool read_standard_index(const BoundedFile& f, uint64_t pos, uint32_t size, std::vector<ChunkRef>& out) {
    uint8_t h[24];
    if (size < 24 || !f.read_at(pos, h, 24)) return false;
    const uint16_t longs = le16(h);
    const uint8_t type = h[3];
    const uint32_t count = le32(h + 4);
    const uint64_t base = le64(h + 12);
    if (type != kIndexOfChunks || longs < 2) return false;
    const uint64_t stride = uint64_t(longs) * 4;
    if (uint64_t(count) * stride > size - 24) return false;
    uint8_t e[8];
    for (uint32_t i = 0; i < count; ++i) {
        if (!f.read_at(pos + 24 + i * stride, e, 8)) return false;
        const uint64_t off = le32(e);
        const uint32_t bytes = le32(e + 4) & 0x7FFFFFFFu;  // top bit: not a key frame
        if (base > f.size || off > f.size - base) return false;
        const ChunkRef ref{base + off, bytes};
        if (!inside(f, ref.pos, ref.size)) return false;
        out.push_back(ref);
    }
    return true;
}

bool table_from_indx(const ParsedAvi& avi, const StreamHeader& s, std::vector<ChunkRef>& out) {
    const BoundedFile& f = avi.file;
    uint8_t h[24];
    if (s.indx_size < 24 || !f.read_at(s.indx_pos, h, 24)) return false;
    const uint16_t longs = le16(h);
    const uint8_t type = h[3];
    const uint32_t count = le32(h + 4);
    if (type == kIndexOfChunks) return read_standard_index(f, s.indx_pos, s.indx_size, out);
    if (type != kIndexOfIndexes || longs < 4) return false;
    const uint64_t stride = uint64_t(longs) * 4;
    if (uint64_t(count) * stride > s.indx_size - 24) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[12];
        if (!f.read_at(s.indx_pos + 24 + i * stride, e, 12)) return false;
        const uint64_t ix_pos = le64(e);
        uint32_t fcc, size;
        if (!chunk_header_at(f, ix_pos, &fcc, &size)) return false;
        if (!inside(f, ix_pos + 8, size)) return false;
        if (!read_standard_index(f, ix_pos + 8, size, out)) return false;
    }
    return true;
}

bool table_from_idx1(const ParsedAvi& avi, int stream, std::vector<ChunkRef>& out) {
    const BoundedFile& f = avi.file;
    const uint32_t count = avi.idx1_size / 16;
    // Offsets are relative to the 'movi' code, or (some writers) absolute: the
    // first data entry decides, by which reading lands on a matching chunk header.
    bool have_base = false;
    uint64_t base = 0;
    uint8_t e[16];
    for (uint32_t i = 0; i < count && !have_base; ++i) {
        if (!f.read_at(avi.idx1_pos + uint64_t(i) * 16, e, 16)) return false;
        const uint32_t id = le32(e);
        if (chunk_stream_number(id) < 0) continue;
        const uint64_t off = le32(e + 8);
        for (uint64_t candidate : {avi.movi_fourcc_pos, uint64_t(0)}) {
            uint32_t fcc, size;
            if (chunk_header_at(f, candidate + off, &fcc, &size) && fcc == id && size == le32(e + 12)) {
                base = candidate;
                have_base = true;
                break;
            }
        }
        if (!have_base) return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!f.read_at(avi.idx1_pos + uint64_t(i) * 16, e, 16)) return false;
        if (!is_data_chunk_of(le32(e), stream)) continue;
        const ChunkRef ref{base + le32(e + 8) + 8, le32(e + 12)};
        if (!inside(f, ref.pos, ref.size)) return false;
        out.push_back(ref);
    }
    return true;
}

// Collects the stream's chunks by reading every chunk header of the 'movi' lists,
// descending into 'rec ' groups. Stops inside a list at the first
// chunk that does not fit in it (a file cut short).
void walk_list(const BoundedFile& f, uint64_t pos, uint64_t end, int stream, int depth,
               std::vector<ChunkRef>& out) {
    while (pos + 8 <= end) {
        uint32_t fcc, size;
        if (!chunk_header_at(f, pos, &fcc, &size)) return;
        const uint64_t data = pos + 8;
        if (size > end - data) return;
        uint8_t t[4];
        if (fcc == kFccList) {
            if (size >= 4 && depth < 8 && f.read_at(data, t, 4) && le32(t) == kFccRec)
                walk_list(f, data + 4, data + size, stream, depth + 1, out);
        } else if (is_data_chunk_of(fcc, stream)) {
            out.push_back({data, size});
        }
        pos = data + size + (size & 1);
    }
}

void table_from_walk(const ParsedAvi& avi, int stream, std::vector<ChunkRef>& out) {
    for (const Range& r : avi.movi_lists) walk_list(avi.file, r.begin, r.end, stream, 0, out);
}

}  // namespace

// ---- Handles ------------------------------------------------------------------------------

struct AviFile {
    ParsedAvi avi;
};

struct AviStream {
    ParsedAvi avi;
    int number = 0;                 // stream number inside the file
    uint32_t refs = 1;              // the opener's, plus one per open frame reader
    std::vector<ChunkRef> chunks;   // in stream order
    std::vector<uint64_t> ends;     // sound: bytes of chunks 0..i together (sample size > 0)
};

struct AviGetFrame {
    AviStream* stream = nullptr;
    AviBitmapInfoHeader format;
    std::vector<uint8_t> dib;       // 40-byte header + pixel data, reused for every frame
    size_t dib_size = 0;
    int64_t loaded_chunk = -1;      // chunk whose picture is in `dib`, -1 for none
};

AviWaveFormat avi_decode_wave_format(const uint8_t bytes[16]) {
    AviWaveFormat w;
    w.wFormatTag = le16(bytes);
    w.nChannels = le16(bytes + 2);
    w.nSamplesPerSec = le32(bytes + 4);
    w.nAvgBytesPerSec = le32(bytes + 8);
    w.nBlockAlign = le16(bytes + 12);
    w.wBitsPerSample = le16(bytes + 14);
    return w;
}

AviBitmapInfoHeader avi_decode_bitmap_header(const uint8_t* dib) {
    AviBitmapInfoHeader b;
    b.biSize = le32(dib);
    b.biWidth = int32_t(le32(dib + 4));
    b.biHeight = int32_t(le32(dib + 8));
    b.biPlanes = le16(dib + 12);
    b.biBitCount = le16(dib + 14);
    b.biCompression = le32(dib + 16);
    b.biSizeImage = le32(dib + 20);
    b.biXPelsPerMeter = int32_t(le32(dib + 24));
    b.biYPelsPerMeter = int32_t(le32(dib + 28));
    b.biClrUsed = le32(dib + 32);
    b.biClrImportant = le32(dib + 36);
    return b;
}

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

static void encode_bitmap_header(const AviBitmapInfoHeader& b, uint8_t* out) {
    put32(out, 40);
    put32(out + 4, uint32_t(b.biWidth));
    put32(out + 8, uint32_t(b.biHeight));
    out[12] = uint8_t(b.biPlanes);
    out[13] = uint8_t(b.biPlanes >> 8);
    out[14] = uint8_t(b.biBitCount);
    out[15] = uint8_t(b.biBitCount >> 8);
    put32(out + 16, b.biCompression);
    put32(out + 20, b.biSizeImage);
    put32(out + 24, uint32_t(b.biXPelsPerMeter));
    put32(out + 28, uint32_t(b.biYPelsPerMeter));
    put32(out + 32, b.biClrUsed);
    put32(out + 36, b.biClrImportant);
}

void avi_file_init() {}
void avi_file_exit() {}

uint32_t avi_file_open(AviFile** file, const char* path) {
    if (file == nullptr) return kAviErrBadParam;
    *file = nullptr;
    std::unique_ptr<AviFile> f(new (std::nothrow) AviFile);
    if (!f) return kAviErrMemory;
    if (uint32_t r = parse_avi(path, f->avi)) return r;
    *file = f.release();
    return kAviOk;
}

uint32_t avi_file_info(const AviFile* file, AviFileInfo* info) {
    if (file == nullptr || info == nullptr) return kAviErrBadParam;
    *info = file->avi.info;
    return kAviOk;
}

uint32_t avi_file_release(AviFile* file) {
    delete file;
    return 0;
}

uint32_t avi_stream_open_from_file(AviStream** stream, const char* path, uint32_t fcc_type,
                                   int32_t index) {
    if (stream == nullptr) return kAviErrBadParam;
    *stream = nullptr;
    if (index < 0) return kAviErrBadParam;
    std::unique_ptr<AviStream> s(new (std::nothrow) AviStream);
    if (!s) return kAviErrMemory;
    if (uint32_t r = parse_avi(path, s->avi)) return r;
    int found = -1;
    for (size_t i = 0, seen = 0; i < s->avi.streams.size(); ++i) {
        if (s->avi.streams[i].info.fccType != fcc_type) continue;
        if (int32_t(seen++) == index) {
            found = int(i);
            break;
        }
    }
    if (found < 0) return kAviErrUnsupported;
    s->number = found;
    const StreamHeader& h = s->avi.streams[size_t(found)];
    try {
        bool ok = false;
        if (h.has_indx) ok = table_from_indx(s->avi, h, s->chunks);
        if (!ok) {
            s->chunks.clear();
            // An index with no entry for the stream is not trusted either.
            if (!h.has_indx && s->avi.has_idx1)
                ok = table_from_idx1(s->avi, found, s->chunks) && !s->chunks.empty();
        }
        if (!ok) {
            s->chunks.clear();
            table_from_walk(s->avi, found, s->chunks);
        }
        s->chunks.shrink_to_fit();
        if (h.info.dwSampleSize != 0) {
            s->ends.reserve(s->chunks.size());
            uint64_t total = 0;
            for (const ChunkRef& c : s->chunks) s->ends.push_back(total += c.size);
        }
    } catch (const std::bad_alloc&) {
        return kAviErrMemory;
    }
    *stream = s.release();
    return kAviOk;
}

uint32_t avi_stream_info(const AviStream* stream, AviStreamInfo* info) {
    if (stream == nullptr || info == nullptr) return kAviErrBadParam;
    *info = stream->avi.streams[size_t(stream->number)].info;
    return kAviOk;
}

int32_t avi_stream_start(const AviStream* stream) {
    if (stream == nullptr) return 0;
    return int32_t(stream->avi.streams[size_t(stream->number)].info.dwStart);
}

uint32_t avi_stream_release(AviStream* stream) {
    if (stream == nullptr) return 0;
    const uint32_t left = --stream->refs;
    if (left == 0) delete stream;
    return left;
}

uint32_t avi_stream_read_format(const AviStream* stream, int32_t /*position*/, void* format,
                                int32_t* format_size) {
    if (stream == nullptr || format_size == nullptr) return kAviErrBadParam;
    const std::vector<uint8_t>& f = stream->avi.streams[size_t(stream->number)].format;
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

uint32_t avi_stream_read(AviStream* stream, int32_t start, int32_t samples, void* buffer,
                         int32_t buffer_size, int32_t* bytes_read, int32_t* samples_read) {
    if (bytes_read) *bytes_read = 0;
    if (samples_read) *samples_read = 0;
    if (stream == nullptr || start < 0 || samples < 0 || buffer_size < 0) return kAviErrBadParam;
    if (buffer == nullptr && buffer_size > 0) return kAviErrBadParam;
    const AviStreamInfo& info = stream->avi.streams[size_t(stream->number)].info;
    const BoundedFile& f = stream->avi.file;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (uint32_t(start) >= info.dwLength || samples == 0) return kAviOk;
    const uint64_t left = info.dwLength - uint32_t(start);

    if (info.dwSampleSize == 0) {
        // One chunk per sample: whole chunks while they fit.
        size_t c = size_t(start);
        if (c >= stream->chunks.size()) return kAviErrNoData;
        int32_t got_bytes = 0, got_samples = 0;
        while (c < stream->chunks.size() && uint64_t(got_samples) < left && got_samples < samples) {
            const ChunkRef& ref = stream->chunks[c];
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
    const uint64_t want = std::min({uint64_t(samples), fit, left}) * s;
    uint64_t at = uint64_t(start) * s;  // byte position within the stream's data
    const uint64_t total = stream->ends.empty() ? 0 : stream->ends.back();
    if (at >= total) return kAviErrNoData;
    size_t c = size_t(std::upper_bound(stream->ends.begin(), stream->ends.end(), at) - stream->ends.begin());
    uint64_t got = 0;
    while (got < want && c < stream->chunks.size()) {
        const ChunkRef& ref = stream->chunks[c];
        const uint64_t chunk_begin = stream->ends[c] - ref.size;
        const uint64_t skip = at - chunk_begin;
        const uint64_t n = std::min<uint64_t>(ref.size - skip, want - got);
        if (!f.read_at(ref.pos + skip, out + got, n)) return kAviErrFileRead;
        got += n;
        at += n;
        ++c;
    }
    got -= got % s;  // whole samples only
    if (got == 0) return kAviErrNoData;
    if (bytes_read) *bytes_read = int32_t(got);
    if (samples_read) *samples_read = int32_t(got / s);
    return kAviOk;
}

AviGetFrame* avi_stream_get_frame_open(AviStream* stream) {
    if (stream == nullptr) return nullptr;
    const StreamHeader& h = stream->avi.streams[size_t(stream->number)];
    if (h.info.fccType != kStreamTypeVideo || h.format.size() < kBitmapInfoHeaderSize) return nullptr;
    AviGetFrame* g = new (std::nothrow) AviGetFrame;
    if (g == nullptr) return nullptr;
    g->stream = stream;
    g->format = avi_decode_bitmap_header(h.format.data());
    ++stream->refs;
    return g;
}

uint32_t avi_stream_get_frame(AviGetFrame* reader, int32_t position, const uint8_t** dib,
                              size_t* dib_size) {
    if (dib) *dib = nullptr;
    if (dib_size) *dib_size = 0;
    if (reader == nullptr || position < 0) return kAviErrBadParam;
    const std::vector<ChunkRef>& chunks = reader->stream->chunks;
    if (size_t(position) >= chunks.size()) return kAviErrNoData;
    // A zero-size frame repeats the nearest earlier stored picture.
    int64_t c = position;
    while (c >= 0 && chunks[size_t(c)].size == 0) --c;
    if (c < 0) return kAviErrNoData;

    if (c != reader->loaded_chunk) {
        reader->loaded_chunk = -1;
        const ChunkRef& ref = chunks[size_t(c)];
        const AviBitmapInfoHeader& fmt = reader->format;
        AviBitmapInfoHeader out = fmt;
        out.biSize = 40;
        uint64_t bytes = ref.size;
        bool flip = false;
        uint64_t stride = 0;
        if (is_uncompressed(fmt.biCompression)) {
            // Checked when the file was opened, for the first video stream.
            if (!uncompressed_image_size(fmt.biWidth, fmt.biHeight, fmt.biBitCount, &bytes)) return kAviErrBadFormat;
            if (ref.size < bytes) return kAviErrBadSize;
            flip = fmt.biHeight < 0;
            if (flip) out.biHeight = -fmt.biHeight;
            stride = (uint64_t(fmt.biWidth) * fmt.biBitCount + 31) / 32 * 4;
        }
        out.biSizeImage = uint32_t(bytes);
        const size_t need = kBitmapInfoHeaderSize + size_t(bytes);
        try {
            if (reader->dib.size() < need) reader->dib.resize(need);
        } catch (const std::bad_alloc&) {
            return kAviErrMemory;
        }
        uint8_t* pixels = reader->dib.data() + kBitmapInfoHeaderSize;
        if (!reader->stream->avi.file.read_at(ref.pos, pixels, bytes)) return kAviErrFileRead;
        if (flip && stride > 0) {
            const uint64_t rows = bytes / stride;
            for (uint64_t top = 0, bottom = rows ? rows - 1 : 0; top < bottom; ++top, --bottom)
                std::swap_ranges(pixels + top * stride, pixels + (top + 1) * stride, pixels + bottom * stride);
        }
        encode_bitmap_header(out, reader->dib.data());
        reader->dib_size = need;
        reader->loaded_chunk = c;
    }
    if (dib) *dib = reader->dib.data();
    if (dib_size) *dib_size = reader->dib_size;
    return kAviOk;
}

uint32_t avi_stream_get_frame_close(AviGetFrame* reader) {
    if (reader == nullptr) return kAviOk;
    avi_stream_release(reader->stream);
    delete reader;
    return kAviOk;
}

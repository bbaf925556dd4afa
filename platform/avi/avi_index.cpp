#include "platform/avi/avi_index.h"

#include <new>

namespace {

constexpr uint32_t kFccRec = avi_fourcc('r', 'e', 'c', ' ');
// bIndexType of OpenDML indexes: an index of indexes, an index of chunks.
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;

// Two ASCII digits at the front of a chunk code give its stream number.
int chunk_stream_number(uint32_t fcc) {
    const int c0 = int(fcc & 0xFF), c1 = int(fcc >> 8 & 0xFF);
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return -1;
    return (c0 - '0') * 10 + (c1 - '0');
}

// True for chunk codes that carry a stream's samples or pictures ("##db", "##dc",
// "##wb"...); palette changes ("##pc") and index chunks ("ix##") carry neither.
bool is_data_chunk_of(uint32_t fcc, int stream) {
    if (chunk_stream_number(fcc) != stream) return false;
    const char c2 = char(fcc >> 16 & 0xFF), c3 = char(fcc >> 24 & 0xFF);
    return !(c2 == 'p' && c3 == 'c') && !(c2 == 'i' && c3 == 'x');
}

// Entries of one OpenDML standard index chunk ('ix##') whose data starts at `pos`.
bool read_standard_index(const BoundedFile& f, uint64_t pos, uint32_t size, std::vector<AviChunkRef>& out) {
    uint8_t h[24];
    if (size < 24 || !f.read_at(pos, h, 24)) return false;
    const uint16_t longs = riff_le16(h);
    const uint8_t type = h[3];
    const uint32_t count = riff_le32(h + 4);
    const uint64_t base = riff_le64(h + 12);
    if (type != kIndexOfChunks || longs < 2) return false;
    const uint64_t stride = uint64_t(longs) * 4;
    if (uint64_t(count) * stride > size - 24) return false;
    uint8_t e[8];
    for (uint32_t i = 0; i < count; ++i) {
        if (!f.read_at(pos + 24 + i * stride, e, 8)) return false;
        const uint64_t off = riff_le32(e);
        const uint32_t bytes = riff_le32(e + 4) & 0x7FFFFFFFu;  // top bit: not a key frame
        if (base > f.size() || off > f.size() - base) return false;
        const AviChunkRef ref{base + off, bytes};
        if (!f.holds(ref.pos, ref.size)) return false;
        out.push_back(ref);
    }
    return true;
}

bool table_from_indx(const BoundedFile& f, const AviStreamHeader& s, std::vector<AviChunkRef>& out) {
    uint8_t h[24];
    if (s.indx_size < 24 || !f.read_at(s.indx_pos, h, 24)) return false;
    const uint16_t longs = riff_le16(h);
    const uint8_t type = h[3];
    const uint32_t count = riff_le32(h + 4);
    if (type == kIndexOfChunks) return read_standard_index(f, s.indx_pos, s.indx_size, out);
    if (type != kIndexOfIndexes || longs < 4) return false;
    const uint64_t stride = uint64_t(longs) * 4;
    if (uint64_t(count) * stride > s.indx_size - 24) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[12];
        if (!f.read_at(s.indx_pos + 24 + i * stride, e, 12)) return false;
        RiffChunk ix;
        if (!riff_chunk_at(f, riff_le64(e), &ix)) return false;
        if (!f.holds(ix.data, ix.size)) return false;
        if (!read_standard_index(f, ix.data, ix.size, out)) return false;
    }
    return true;
}

bool table_from_idx1(const BoundedFile& f, const AviHeaders& avi, int stream, std::vector<AviChunkRef>& out) {
    const uint32_t count = avi.idx1_size / 16;
    // Offsets are relative to the 'movi' code, or (some writers) absolute: the
    // first data entry decides, by which reading lands on a matching chunk header.
    bool have_base = false;
    uint64_t base = 0;
    uint8_t e[16];
    for (uint32_t i = 0; i < count && !have_base; ++i) {
        if (!f.read_at(avi.idx1_pos + uint64_t(i) * 16, e, 16)) return false;
        const uint32_t id = riff_le32(e);
        if (chunk_stream_number(id) < 0) continue;
        const uint64_t off = riff_le32(e + 8);
        for (uint64_t candidate : {avi.movi_fourcc_pos, uint64_t(0)}) {
            RiffChunk c;
            if (riff_chunk_at(f, candidate + off, &c) && c.fcc == id && c.size == riff_le32(e + 12)) {
                base = candidate;
                have_base = true;
                break;
            }
        }
        if (!have_base) return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!f.read_at(avi.idx1_pos + uint64_t(i) * 16, e, 16)) return false;
        if (!is_data_chunk_of(riff_le32(e), stream)) continue;
        const AviChunkRef ref{base + riff_le32(e + 8) + 8, riff_le32(e + 12)};
        if (!f.holds(ref.pos, ref.size)) return false;
        out.push_back(ref);
    }
    return true;
}

// Collects the stream's chunks by reading every chunk header of a 'movi' list,
// descending into 'rec ' groups. Stops inside a list at the first chunk that does
// not fit in it (a file cut short).
void walk_list(const BoundedFile& f, uint64_t pos, uint64_t end, int stream, int depth,
               std::vector<AviChunkRef>& out) {
    RiffChunk c;
    for (; pos + 8 <= end; pos = c.next()) {
        if (!riff_chunk_at(f, pos, &c)) return;
        if (!c.fits(end)) return;
        uint32_t type = 0;
        if (c.fcc == kFccList) {
            if (depth < 8 && riff_list_type(f, c, &type) && type == kFccRec)
                walk_list(f, c.data + 4, c.end(), stream, depth + 1, out);
        } else if (is_data_chunk_of(c.fcc, stream)) {
            out.push_back({c.data, c.size});
        }
    }
}

}  // namespace

uint32_t avi_build_chunk_table(const BoundedFile& file, const AviHeaders& headers, int stream,
                               std::vector<AviChunkRef>* chunks) {
    std::vector<AviChunkRef>& out = *chunks;
    out.clear();
    if (stream < 0 || size_t(stream) >= headers.streams.size()) return kAviErrBadParam;
    const AviStreamHeader& h = headers.streams[size_t(stream)];
    try {
        bool ok = false;
        if (h.has_indx) ok = table_from_indx(file, h, out);
        if (!ok) {
            out.clear();
            // An index with no entry for the stream is not trusted either.
            if (!h.has_indx && headers.has_idx1) ok = table_from_idx1(file, headers, stream, out) && !out.empty();
        }
        if (!ok) {
            out.clear();
            for (const AviByteRange& r : headers.movi_lists) walk_list(file, r.begin, r.end, stream, 0, out);
        }
        out.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        out.clear();
        return kAviErrMemory;
    }
    return kAviOk;
}

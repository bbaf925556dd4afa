/*
 * Fills one AviHeaders from the chunks of an AVI file, strict inside the header list and lenient
 * after it. avi_parse_headers checks the RIFF form, hands the first 'hdrl' list to parse_hdrl,
 * which passes 'strl' and 'odml' lists to their own parsers, and notes where the 'movi' and 'idx1'
 * data lie. It then appends the lists of the 'AVIX' parts, and last replaces the main header's
 * length and picture size with those from the OpenDML count and the first video stream's format.
 */
#include "platform/avi/avi_headers.h"

#include <algorithm>
#include <utility>

namespace {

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

// A stream format larger than this is taken as damage, not as a format.
constexpr uint32_t kMaxFormatSize = 1u << 20;

// Inside the header list every chunk must fit its parent: a chunk that runs past it
// means the headers are cut short or damaged.
uint32_t parse_strl(const BoundedFile& file, AviHeaders& avi, uint64_t pos, uint64_t end) {
    AviStreamHeader s;
    bool have_strh = false;
    RiffChunk c;
    // A chunk header takes 8 bytes, so a shorter tail at the end of the list is ignored rather
    // than refused.
    for (; pos + 8 <= end; pos = c.next()) {
        if (!riff_chunk_at(file, pos, &c)) return kAviErrBadFormat;
        if (!c.fits(end)) return kAviErrBadFormat;
        if (c.fcc == kFccStrh) {
            // The fields read here end with dwSampleSize at bytes 44 to 47; anything after them in
            // the chunk is not looked at.
            if (c.size < 48) return kAviErrBadFormat;
            uint8_t b[48];
            if (!file.read_at(c.data, b, 48)) return kAviErrBadFormat;
            AviStreamInfo& i = s.info;
            i.fccType = riff_le32(b);
            i.fccHandler = riff_le32(b + 4);
            i.dwFlags = riff_le32(b + 8);
            i.wPriority = riff_le16(b + 12);
            i.wLanguage = riff_le16(b + 14);
            i.dwInitialFrames = riff_le32(b + 16);
            i.dwScale = riff_le32(b + 20);
            i.dwRate = riff_le32(b + 24);
            i.dwStart = riff_le32(b + 28);
            i.dwLength = riff_le32(b + 32);
            i.dwSuggestedBufferSize = riff_le32(b + 36);
            i.dwQuality = riff_le32(b + 40);
            i.dwSampleSize = riff_le32(b + 44);
            have_strh = true;
        } else if (c.fcc == kFccStrf) {
            if (c.size > kMaxFormatSize) return kAviErrBadFormat;
            // The size was limited above, so a damaged chunk cannot ask for a huge buffer. A
            // second 'strf' would replace the first.
            s.format.resize(c.size);
            if (!file.read_at(c.data, s.format.data(), c.size)) return kAviErrBadFormat;
        } else if (c.fcc == kFccIndx) {
            s.has_indx = true;
            s.indx_pos = c.data;
            s.indx_size = c.size;
        }
    }
    // Only 'strh' is required. A missing 'strf' leaves the format empty, which avi_parse_headers
    // refuses for the first video stream alone.
    if (!have_strh) return kAviErrBadFormat;
    // The position in this vector is the stream number, so a bad list must fail the whole parse;
    // skipping it would renumber the streams after it.
    avi.streams.push_back(std::move(s));
    return kAviOk;
}

uint32_t parse_odml(const BoundedFile& file, AviHeaders& avi, uint64_t pos, uint64_t end) {
    RiffChunk c;
    for (; pos + 8 <= end; pos = c.next()) {
        if (!riff_chunk_at(file, pos, &c)) return kAviErrBadFormat;
        if (!c.fits(end)) return kAviErrBadFormat;
        if (c.fcc == kFccDmlh && c.size >= 4) {
            uint8_t b[4];
            if (!file.read_at(c.data, b, 4)) return kAviErrBadFormat;
            avi.has_dmlh = true;
            avi.dmlh_total = riff_le32(b);
        }
    }
    return kAviOk;
}

uint32_t parse_hdrl(const BoundedFile& file, AviHeaders& avi, uint64_t pos, uint64_t end) {
    bool have_avih = false;
    RiffChunk c;
    for (; pos + 8 <= end; pos = c.next()) {
        if (!riff_chunk_at(file, pos, &c)) return kAviErrBadFormat;
        if (!c.fits(end)) return kAviErrBadFormat;
        if (c.fcc == kFccAvih) {
            // The last field read, the height, occupies bytes 36 to 39.
            if (c.size < 40) return kAviErrBadFormat;
            uint8_t b[40];
            if (!file.read_at(c.data, b, 40)) return kAviErrBadFormat;
            AviFileInfo& i = avi.info;
            const uint32_t us_per_frame = riff_le32(b);
            i.dwMaxBytesPerSec = riff_le32(b + 4);
            i.dwFlags = riff_le32(b + 12);
            i.dwLength = riff_le32(b + 16);
            i.dwStreams = riff_le32(b + 24);
            i.dwSuggestedBufferSize = riff_le32(b + 28);
            i.dwWidth = riff_le32(b + 32);
            i.dwHeight = riff_le32(b + 36);
            // Rate over scale gives pictures a second: 40000 microseconds a frame gives 1000000 /
            // 40000 = 25.
            i.dwScale = us_per_frame;
            i.dwRate = 1000000;
            have_avih = true;
        } else if (c.fcc == kFccList) {
            uint32_t type = 0;
            // The loop step still runs on continue, so a list too short to hold a type is passed
            // over.
            if (c.size < 4) continue;
            if (!riff_list_type(file, c, &type)) return kAviErrBadFormat;
            if (type == kFccStrl) {
                // kAviOk must stay zero for this test to let a good list through.
                if (uint32_t r = parse_strl(file, avi, c.data + 4, c.end())) return r;
            } else if (type == kFccOdml) {
                if (uint32_t r = parse_odml(file, avi, c.data + 4, c.end())) return r;
            }
        }
    }
    return have_avih ? kAviOk : kAviErrBadFormat;
}

// The 'movi' lists of the OpenDML continuation parts (RIFF 'AVIX') that follow the
// first RIFF form, which ends at `pos`.
void collect_avix_parts(const BoundedFile& file, AviHeaders& avi, uint64_t pos) {
    while (pos + 12 <= file.size()) {
        uint8_t h[12];
        // Failures here end the search without an error, so the lists already collected stay
        // usable.
        if (!file.read_at(pos, h, 12)) break;
        if (riff_le32(h) != kFccRiff || riff_le32(h + 8) != kFccAvix) break;
        const RiffChunk part{kFccRiff, riff_le32(h + 4), pos + 8};
        const uint64_t part_end = std::min<uint64_t>(part.end(), file.size());
        RiffChunk c;
        // The walk starts after the 4-byte form type, and needs 12 bytes at p because a list has a
        // type after its chunk header.
        for (uint64_t p = part.data + 4; p + 12 <= part_end; p = c.next()) {
            if (!riff_chunk_at(file, p, &c)) break;
            uint32_t type = 0;
            if (c.fcc == kFccList && riff_list_type(file, c, &type) && type == kFccMovi)
                avi.movi_lists.push_back({c.data + 4, std::min(c.end(), part_end)});
        }
        pos = part.next();
    }
}

}  // namespace

uint32_t avi_parse_headers(const BoundedFile& file, AviHeaders* headers) {
    AviHeaders& avi = *headers;
    // Clears results of an earlier parse, since streams and lists are appended. After a failure
    // the struct may be partly filled.
    avi = AviHeaders();
    uint8_t head[12];
    if (!file.read_at(0, head, 12)) return kAviErrBadFormat;
    if (riff_le32(head) != kFccRiff || riff_le32(head + 8) != kFccAvi) return kAviErrBadFormat;
    // The RIFF size counts from byte 8, so the form type at 8 belongs to the data and the first
    // chunk starts at 12.
    const RiffChunk riff{kFccRiff, riff_le32(head + 4), 8};
    // A file cut short keeps what it holds; the RIFF size may claim more.
    const uint64_t riff_end = std::min<uint64_t>(riff.end(), file.size());

    bool have_hdrl = false;
    RiffChunk c;
    for (uint64_t pos = 12; pos + 8 <= riff_end; pos = c.next()) {
        // Unlike in the header list, an unreadable chunk only ends the walk; the check after the
        // loop decides whether enough was found.
        if (!riff_chunk_at(file, pos, &c)) break;
        uint32_t type = 0;
        if (c.fcc == kFccList && c.size >= 4) {
            if (!riff_list_type(file, c, &type)) break;
            // A second 'hdrl' is ignored, as parsing it would append its streams to those of the
            // first.
            if (type == kFccHdrl && !have_hdrl) {
                if (c.end() > riff_end) return kAviErrBadFormat;  // cut short in the headers
                if (uint32_t r = parse_hdrl(file, avi, c.data + 4, c.end())) return r;
                have_hdrl = true;
            } else if (type == kFccMovi) {
                // c.data is where the 'movi' code itself stands, 4 bytes before the range stored
                // below.
                if (avi.movi_lists.empty()) avi.movi_fourcc_pos = c.data;
                // A list that claims to end at 1000 in a file of 600 bytes is kept up to 600.
                avi.movi_lists.push_back({c.data + 4, std::min(c.end(), riff_end)});
            }
        } else if (c.fcc == kFccIdx1 && c.end() <= riff_end) {
            // An index counts only when it lies wholly inside the form, whereas a 'movi' list is
            // clipped.
            avi.has_idx1 = true;
            avi.idx1_pos = c.data;
            avi.idx1_size = c.size;
        }
        if (c.end() >= riff_end) break;
    }
    if (!have_hdrl || avi.movi_lists.empty()) return kAviErrBadFormat;

    collect_avix_parts(file, avi, riff.next());

    // Must follow parse_hdrl, which sets dwLength from the main header.
    if (avi.has_dmlh) avi.info.dwLength = avi.dmlh_total;
    // The clip's size is that of the pictures its first video stream delivers.
    const int video = avi_find_stream(avi, kStreamTypeVideo, 0);
    if (video >= 0) {
        const AviStreamHeader& s = avi.streams[size_t(video)];
        // Checked before decoding, which needs a full bitmap header.
        if (s.format.size() < kBitmapInfoHeaderSize) return kAviErrBadFormat;
        const AviBitmapInfoHeader bih = avi_decode_bitmap_header(s.format.data());
        // Widened to 64 bits so that negating the lowest 32-bit height, -2147483648, cannot
        // overflow. A negative height marks top-down rows, and its magnitude is the picture's
        // height.
        const int64_t h = bih.biHeight;
        if (bih.biWidth < 0) return kAviErrBadFormat;
        uint64_t stride = 0, bytes = 0;
        // Compressed formats skip this check because their picture size does not follow from the
        // dimensions.
        if (avi_is_uncompressed(bih.biCompression) &&
            !avi_uncompressed_size(bih.biWidth, h, bih.biBitCount, &stride, &bytes))
            return kAviErrBadFormat;  // a picture no AVI chunk can hold
        avi.info.dwWidth = uint32_t(bih.biWidth);
        avi.info.dwHeight = uint32_t(h < 0 ? -h : h);
    }
    return kAviOk;
}

// The index counts streams of the wanted type only. With video, audio, video, asking for video 1
// skips the audio stream and returns stream number 2.
int avi_find_stream(const AviHeaders& headers, uint32_t fcc_type, int32_t index) {
    if (index < 0) return -1;
    int32_t seen = 0;
    for (size_t i = 0; i < headers.streams.size(); ++i) {
        if (headers.streams[i].info.fccType != fcc_type) continue;
        if (seen++ == index) return int(i);
    }
    return -1;
}

// The header layer of the AVI reader: one walk over the file's RIFF structure that
// collects the main header, every stream's header and format, the OpenDML frame
// count, and where the data lists and indexes lie. Nothing of the stream data is
// read here.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/avi/avi_types.h"
#include "platform/avi/riff.h"

// One stream list ('strl') of the header list.
struct AviStreamHeader {
    AviStreamInfo info;
    std::vector<uint8_t> format;  // the 'strf' bytes
    bool has_indx = false;        // an OpenDML super or standard index ('indx')
    uint64_t indx_pos = 0;        // data of the 'indx' chunk
    uint32_t indx_size = 0;
};

// Bytes [begin, end) of the file: the data of one 'movi' list, after its type.
struct AviByteRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

struct AviHeaders {
    AviFileInfo info;                     // see AviFileInfo for where each field comes from
    bool has_dmlh = false;
    uint32_t dmlh_total = 0;              // OpenDML total frame count
    std::vector<AviStreamHeader> streams; // in file order: the stream number is the index
    std::vector<AviByteRange> movi_lists; // every 'movi' list, 'AVIX' parts included, in file order
    uint64_t movi_fourcc_pos = 0;         // position of the first list's 'movi' code
    bool has_idx1 = false;
    uint64_t idx1_pos = 0;                // data of the 'idx1' chunk
    uint32_t idx1_size = 0;
};

// Reads the headers of the AVI file. kAviErrBadFormat when it is not a RIFF 'AVI '
// file, its header list is damaged or cut short, it has no 'movi' list, or its first
// video stream's format is too short or describes a picture no AVI chunk can hold.
uint32_t avi_parse_headers(const BoundedFile& file, AviHeaders* headers);

// Number of the `index`-th stream (0 = first) of type `fcc_type`, or -1 for none.
int avi_find_stream(const AviHeaders& headers, uint32_t fcc_type, int32_t index);

// The index layer of the AVI reader: where every chunk of one stream lies. The
// table comes from the stream's OpenDML indexes when it has them, else from 'idx1'
// (offsets relative to 'movi' or absolute, detected), else, or when an index points
// outside the file, from a walk of every 'movi' list. Every entry is checked to lie
// wholly inside the file.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/avi/avi_headers.h"
#include "platform/avi/riff.h"

// Where a chunk's data lies: absolute offset of its first data byte and its size.
// 64-bit positions, so that OpenDML files above 4 GiB work.
struct AviChunkRef {
    uint64_t pos = 0;
    uint32_t size = 0;
};

// Fills `chunks` with the data chunks of stream `stream` in stream order.
// kAviErrMemory when the table cannot be allocated; otherwise kAviOk (a stream whose
// chunks cannot be found has an empty table).
uint32_t avi_build_chunk_table(const BoundedFile& file, const AviHeaders& headers, int stream,
                               std::vector<AviChunkRef>* chunks);

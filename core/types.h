// Plain records shared by every stage of the encoder core.
//
// Pixel order inside cells and blocks is always top-left, top-right, bottom-left,
// bottom-right; pictures are RGBA, 4 bytes per pixel, rows top to bottom, and the
// fourth byte of a pixel is never read.
#pragma once

#include <cstdint>

#include "roq/format.h"  // the codings (kRoqSkip ...), entry sizes and counts

// A picture of width x height pixels; pixel (x, y) starts at byte (y * width + x) * 4
// and holds red, green, blue and an unread fourth byte. The record does not own
// the pixels: whoever allocated them releases them.
struct RgbaFrame {
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A 2x2 codebook cell: luma of the four pixels in cell order, one shared U and V.
struct Cell2x2 {
    uint8_t y[4];
    uint8_t u;
    uint8_t v;
};
static_assert(sizeof(Cell2x2) == kEntry2x2Bytes);

// A 4x4 codebook cell: the 2x2 entries drawing its four quadrants.
struct Cell4x4 {
    uint8_t index[4];
};
static_assert(sizeof(Cell4x4) == kEntry4x4Bytes);

// Training vector of the 2x2 codebook: a Cell2x2 and two spare bytes nobody reads.
struct CellVector2x2 {
    uint8_t y[4];
    uint8_t u;
    uint8_t v;
    uint8_t spare[2];
};
static_assert(sizeof(CellVector2x2) == 8);

// Training vector of the 4x4 codebook: the four quadrants of one 4x4 block.
struct CellVector4x4 {
    CellVector2x2 quad[4];
};
static_assert(sizeof(CellVector4x4) == 32);

struct CodebookEntry2x2 {
    uint8_t rendering[4 * 4];  // 4 RGBA pixels, cell order (2 rows of 2)
    Cell2x2 cell;
};

struct CodebookEntry4x4 {
    uint8_t rendering[16 * 4];  // 16 RGBA pixels, 4 rows of 4, top row first
    Cell4x4 cell;
};

constexpr uint32_t kCodebookSize = kCodebookEntries;

struct Codebooks {
    CodebookEntry4x4 entries4x4[kCodebookSize];
    uint32_t count4x4;
    CodebookEntry2x2 entries2x2[kCodebookSize];
    uint32_t count2x2;
};

// One record of the codebook cache file: 256 Cell2x2 at byte 6*i, then 256 Cell4x4
// at byte 1536 + 4*i. Every byte pattern is a valid record.
constexpr uint32_t kCodebookRecordSize = uint32_t(codebook_payload_size(kCodebookSize, kCodebookSize));
constexpr uint32_t kRecord4x4Offset = kEntry2x2Bytes * kCodebookSize;
static_assert(kCodebookRecordSize == 2560 && kRecord4x4Offset == 1536, "the cache file's record layout");
struct CodebookRecord {
    uint8_t bytes[kCodebookRecordSize];
};
static_assert(sizeof(CodebookRecord) == kCodebookRecordSize);

struct SubblockInfo {
    uint32_t skip_error;
    uint32_t motion_error;
    uint32_t vector_error;
    uint32_t subdivide_error;
    uint8_t cell_index[4];
    int8_t motion_dx;
    int8_t motion_dy;
    uint8_t vector_index;
};

struct MacroblockInfo {
    uint32_t skip_error;
    uint32_t motion_error;
    uint32_t vector_error;
    SubblockInfo sub[4];
    int8_t motion_dx;
    int8_t motion_dy;
    uint8_t vector_index;
    uint32_t x;
    uint32_t y;
};

struct BlockCandidate {
    uint32_t typecode;
    uint32_t sub_typecode[4];
    uint32_t arg_bytes;
    uint32_t typecodes;
    uint32_t bits;  // 2 * typecodes + 8 * arg_bytes
    uint32_t error;
    uint32_t enabled;
};

struct BlockChoice {
    int32_t added_error;
    int32_t saved_bits;
    uint32_t has_step;
    uint32_t position;  // index into the frontier of the current candidate
    MacroblockInfo* info;
    // The macroblock's frontier in order, most accurate first: frontier_length
    // candidates, all enabled.
    const BlockCandidate* frontier;
    uint32_t frontier_length;
};

// A macroblock's pruned candidates only: the frontier, most accurate first, bits
// strictly decreasing and error strictly increasing. Costs are 2 + 8j bits for j in
// 0..17, so a frontier never has more than 18 entries.
constexpr uint32_t kMaxFrontier = 18;
struct FrontierTable {
    BlockCandidate candidates[kMaxFrontier];
    uint32_t length;
};

struct UsageTally {
    uint32_t refs2x2[kCodebookSize];
    uint32_t uses4x4[kCodebookSize];
    uint8_t cells4x4[kCodebookSize][4];
    uint32_t distinct2x2;
    uint32_t distinct4x4;
    uint32_t typecode_total;
    uint32_t arg_byte_total;
};

// Planes keep their entries in slots, ordered by key: the sum of n of an entry's
// values (the values its pairs hold): all of them for renderings, the luma values
// for trainer vectors. Since the squared distance over those n values alone is at
// least (key difference)^2 / n, a search may take the slots in blocks of
// kPlaneBlock and skip every block whose keys lie too far from the query's. The
// slots are padded to a whole block by repeating the last one.
constexpr uint32_t kPlaneBlock = 8;
constexpr uint32_t kPlaneBlocks = kCodebookSize / kPlaneBlock;

// The greatest key of any entry: 48 values of up to 255 (a 4x4 rendering).
constexpr uint32_t kPlaneKeyLimit = 48 * 255;

struct PlaneOrder {
    uint8_t entry[kCodebookSize];    // the entry in each slot
    int32_t key[kCodebookSize];      // its key (non-decreasing)
    int32_t key_low[kPlaneBlocks];   // least and greatest key of each block of slots
    int32_t key_high[kPlaneBlocks];
    uint32_t slots;                  // the entries rounded up to a whole block
    // For every key up to the greatest in the slots: the first block whose greatest
    // key reaches it, where a search for that key starts.
    uint8_t start_block[kPlaneKeyLimit + 1];
};

// Up to 256 entries as kPairs planes of 16-bit pairs, slots in key order: slot s
// of plane p holds two of the values of the entry in slot s. Searching planes
// needs no reshuffling per entry.
template <uint32_t kPairs>
struct EntryPlanes {
    uint32_t pair[kPairs][kCodebookSize];
    PlaneOrder order;
    uint32_t count;
};

// The renderings of 2x2 entries: plane p holds the 12 R, G, B values of the
// rendering (pixels in cell order) numbers 2p (low half) and 2p + 1 (high half).
using CellPlanes = EntryPlanes<6>;

// Trainer entries (CellVector2x2): (Y0, Y1), (Y2, Y3) and (2U, 2V), so that the
// squared differences of the pairs add up to the cell distance.
using VectorPlanes2x2 = EntryPlanes<3>;

// Trainer entries (CellVector4x4): for each quadrant q, planes 3q, 3q + 1, 3q + 2
// hold (Y0, Y1), (Y2, Y3), (2U, 2V).
using VectorPlanes4x4 = EntryPlanes<12>;

// The 16-pixel renderings of 4x4 entries: plane p holds R, G, B values 2p and
// 2p + 1 of the rendering (pixels row by row, three values each).
using BlockPlanes = EntryPlanes<24>;

// Macroblock analysis: places the 8x8 macroblocks and measures every coding of
// every block and sub-block once: the copies (motion, skip) and the codebook
// matches (vector, subdivision).
//
// Errors are block_error sums (squared R, G, B differences).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/analysis.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/threads.h"
#include "core/worker_pool.h"

namespace {

// Start of pixel (x, y) of a picture `width` pixels wide.
inline const uint8_t* pixel_at(const uint8_t* pixels, uint32_t width, uint32_t x, uint32_t y) {
    return pixels + (static_cast<size_t>(y) * width + x) * 4;
}

// The three-step motion search for the block at (x, y): the start, then steps of
// 4, 2 and 1 in eight directions around the best offset so far, only where a
// size x size block stays inside the picture. `errors_at(offsets, count, errors)`
// measures the block against the previous picture moved by each of `count` (1 to
// 8) offsets (x, y). Returns the least error; dx, dy in -7..7.
template <class ErrorsAt>
uint32_t walk_motion(const RoqEncoder& encoder, uint32_t x, uint32_t y, uint32_t size, int8_t* dx, int8_t* dy,
                     ErrorsAt&& errors_at) {
    // Directions in the order they are tried; among equal errors the earlier wins.
    static constexpr int32_t kDirections[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                                  {0, 1},  {1, 1},   {1, 0},  {1, -1}};
    // The offsets that keep the block inside the picture.
    const int32_t low_x = -static_cast<int32_t>(x);
    const int32_t low_y = -static_cast<int32_t>(y);
    const int32_t high_x = static_cast<int32_t>(encoder.width - size - x);
    const int32_t high_y = static_cast<int32_t>(encoder.height - size - y);
    // Most blocks lie 7 pixels or more from every edge: each offset stays inside.
    const bool inside = low_x <= -7 && low_y <= -7 && high_x >= 7 && high_y >= 7;
    int32_t cx = 0;
    int32_t cy = 0;
    const int32_t start[1][2] = {{0, 0}};
    uint32_t best = 0;
    errors_at(start, 1, &best);
    // Only a strictly smaller error moves the search, so once the best is 0 the
    // remaining probes cannot change anything (still blocks give 0 at the start).
    for (int32_t step = 4; step >= 1 && best != 0; step /= 2) {
        int32_t offsets[8][2];
        int32_t directions[8];
        uint32_t count = 0;
        for (int32_t d = 0; d < 8; ++d) {
            const int32_t ox = cx + step * kDirections[d][0];
            const int32_t oy = cy + step * kDirections[d][1];
            if (!inside && (ox < low_x || oy < low_y || ox > high_x || oy > high_y)) continue;
            offsets[count][0] = ox;
            offsets[count][1] = oy;
            directions[count++] = d;
        }
        if (count == 0) continue;
        uint32_t errors[8];
        errors_at(offsets, count, errors);
        uint32_t found = 0;
        for (uint32_t i = 1; i < count; ++i) {
            if (errors[i] < errors[found]) found = i;
        }
        if (errors[found] < best) {
            best = errors[found];
            cx += step * kDirections[directions[found]][0];
            cy += step * kDirections[directions[found]][1];
        }
    }
    *dx = static_cast<int8_t>(cx);
    *dy = static_cast<int8_t>(cy);
    return best;
}

// Start of the pixel `ox` pixels right of and `oy` pixels below `pixel`.
inline const uint8_t* moved(const uint8_t* pixel, uint32_t width, int32_t ox, int32_t oy) {
    return pixel + (static_cast<ptrdiff_t>(oy) * width + ox) * 4;
}

// What a sub-block's pixels match in the codebooks: the nearest 4x4 entry and the
// nearest 2x2 entry of each cell.
void match_subblock(const KernelTable& kernels, SubblockInfo* sub, const uint8_t* block, uint32_t width,
                    const FrameWorkspace& workspace) {
    sub->vector_error = kernels.search_vector4_planes(block, width, workspace.block_planes, &sub->vector_index);
    uint32_t total = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t* cell = block + (static_cast<size_t>(k >> 1) * 2 * width + (k & 1u) * 2) * 4;
        total += kernels.search_cell2_planes(cell, width, workspace.cell_planes, &sub->cell_index[k]);
    }
    sub->subdivide_error = total;
}

// Copies the codebook matches of a block with the same colours.
void copy_matches(MacroblockInfo* info, const MacroblockInfo& like) {
    info->vector_error = like.vector_error;
    info->vector_index = like.vector_index;
    for (uint32_t k = 0; k < 4; ++k) {
        SubblockInfo& sub = info->sub[k];
        const SubblockInfo& from = like.sub[k];
        sub.vector_error = from.vector_error;
        sub.vector_index = from.vector_index;
        sub.subdivide_error = from.subdivide_error;
        for (uint32_t c = 0; c < 4; ++c) sub.cell_index[c] = from.cell_index[c];
    }
}

}  // namespace

bool same_colours(const RgbaFrame& frame, uint32_t width, const MacroblockInfo& a, const MacroblockInfo& b) {
    // Two pixels per word; the fourth bytes are left out.
    constexpr uint64_t kColours = 0x00FFFFFF00FFFFFFull;
    const uint8_t* pa = pixel_at(frame.pixels, width, a.x, a.y);
    const uint8_t* pb = pixel_at(frame.pixels, width, b.x, b.y);
    uint64_t differ = 0;
    for (uint32_t row = 0; row < 8; ++row) {
        const size_t at = static_cast<size_t>(row) * width * 4;
        for (uint32_t word = 0; word < 4; ++word) {
            uint64_t wa = 0;
            uint64_t wb = 0;
            std::memcpy(&wa, pa + at + 8 * word, 8);
            std::memcpy(&wb, pb + at + 8 * word, 8);
            differ |= (wa ^ wb) & kColours;
        }
    }
    return differ == 0;
}

void measure_copies(MacroblockInfo* info, const RoqEncoder& encoder, const RgbaFrame& frame) {
    const uint32_t c = encoder.frames_since_key;
    const uint32_t width = encoder.width;
    const uint32_t x = info->x;
    const uint32_t y = info->y;
    const uint8_t* block = pixel_at(frame.pixels, width, x, y);
    // The motion of the block and of its sub-blocks (set by frame 1 on).
    if (c >= 1) {
        const QualitySettings& settings = encoder.quality;
        if (settings.motion_window == 0) {
            search_macroblock_motion(encoder, frame, info);
        } else if (settings.motion_window >= 7) {
            search_macroblock_motion_full(encoder, frame, info, 0, 0, 7);
        } else {
            // Every offset near no motion, and where the three-step search ends
            // when that is strictly better (faster motion).
            search_macroblock_motion(encoder, frame, info);
            MacroblockInfo stepped = *info;
            search_macroblock_motion_full(encoder, frame, info, 0, 0, int32_t(settings.motion_window));
            if (stepped.motion_error < info->motion_error) {
                info->motion_error = stepped.motion_error;
                info->motion_dx = stepped.motion_dx;
                info->motion_dy = stepped.motion_dy;
            }
            for (uint32_t k = 0; k < 4; ++k) {
                SubblockInfo& sub = info->sub[k];
                if (stepped.sub[k].motion_error < sub.motion_error) {
                    sub.motion_error = stepped.sub[k].motion_error;
                    sub.motion_dx = stepped.sub[k].motion_dx;
                    sub.motion_dy = stepped.sub[k].motion_dy;
                }
            }
        }
    }
    if (c >= 2) {
        const uint8_t* older = encoder.older_reconstruction.pixels;
        const KernelTable& kernels = kernels_of(encoder);
        info->skip_error = kernels.block_error(block, width, pixel_at(older, width, x, y), width, 8, 8);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t sx = x + (k & 1u) * 4;
            const uint32_t sy = y + (k >> 1) * 4;
            info->sub[k].skip_error =
                kernels.block_error(pixel_at(frame.pixels, width, sx, sy), width, pixel_at(older, width, sx, sy), width,
                                    4, 4);
        }
    }
}

bool analyse_macroblock(MacroblockInfo* info, const RoqEncoder& encoder, const RgbaFrame& frame,
                        const FrameWorkspace& workspace, const MacroblockInfo* like) {
    const uint32_t width = encoder.width;
    const uint8_t* block = pixel_at(frame.pixels, width, info->x, info->y);
    if (workspace.copies_measured == 0) measure_copies(info, encoder, frame);
    const uint32_t x = info->x;
    const uint32_t y = info->y;
    if (like != nullptr) {
        copy_matches(info, *like);
        return true;
    }
    const KernelTable& kernels = kernels_of(encoder);
    info->vector_error = kernels.search_vector8_planes(block, width, workspace.block_planes, &info->vector_index);
    for (uint32_t k = 0; k < 4; ++k) {
        match_subblock(kernels, &info->sub[k], pixel_at(frame.pixels, width, x + (k & 1u) * 4, y + (k >> 1) * 4),
                       width, workspace);
    }
    return true;
}

bool locate_macroblocks(const RoqEncoder& encoder, FrameWorkspace* workspace) {
    const uint32_t count = encoder.width / 8 * (encoder.height / 8);
    auto* blocks = static_cast<MacroblockInfo*>(core_alloc(sizeof(MacroblockInfo) * count));
    if (blocks == nullptr) return false;
    workspace->macroblocks = blocks;
    uint32_t next = 0;
    for (uint32_t y = 0; y < encoder.height; y += 16) {
        for (uint32_t x = 0; x < encoder.width; x += 16) {
            for (uint32_t k = 0; k < 4; ++k) {
                blocks[next].x = x + (k & 1u) * 8;
                blocks[next].y = y + (k >> 1) * 8;
                ++next;
            }
        }
    }
    return true;
}

void search_macroblock_motion(const RoqEncoder& encoder, const RgbaFrame& frame, MacroblockInfo* info) {
    const uint32_t width = encoder.width;
    const uint32_t x = info->x;
    const uint32_t y = info->y;
    const KernelTable& kernels = kernels_of(encoder);
    // Offsets -7..7 on each axis, row by row; a bit per offset tells whether the
    // 8x8 search measured the quarters there.
    constexpr int32_t kReach = 7;
    constexpr int32_t kSide = 2 * kReach + 1;
    uint32_t quarters[kSide * kSide][4];
    uint64_t measured[(kSide * kSide + 63) / 64] = {};
    auto offset_slot = [](int32_t ox, int32_t oy) { return uint32_t((oy + kReach) * kSide + (ox + kReach)); };

    const uint8_t* block = pixel_at(frame.pixels, width, x, y);
    const uint8_t* start = pixel_at(encoder.previous_reconstruction.pixels, width, x, y);
    info->motion_error = walk_motion(
        encoder, x, y, 8, &info->motion_dx, &info->motion_dy,
        [&](const int32_t (*offsets)[2], uint32_t count, uint32_t* errors) {
            const uint8_t* others[8];
            for (uint32_t i = 0; i < count; ++i) others[i] = moved(start, width, offsets[i][0], offsets[i][1]);
            uint32_t measures[8][4];
            kernels.block_error_quarters(block, width, others, width, count, measures);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t slot = offset_slot(offsets[i][0], offsets[i][1]);
                for (uint32_t k = 0; k < 4; ++k) quarters[slot][k] = measures[i][k];
                measured[slot / 64] |= uint64_t(1) << (slot % 64);
                errors[i] = measures[i][0] + measures[i][1] + measures[i][2] + measures[i][3];
            }
        });
    // A sub-block moved by an offset the 8x8 search measured is that measurement's
    // quarter; other offsets (including those where the 8x8 block would leave the
    // picture) are measured on their own.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t sx = x + (k & 1u) * 4;
        const uint32_t sy = y + (k >> 1) * 4;
        const uint8_t* sub_block = pixel_at(frame.pixels, width, sx, sy);
        const uint8_t* sub_start = pixel_at(encoder.previous_reconstruction.pixels, width, sx, sy);
        SubblockInfo& sub = info->sub[k];
        sub.motion_error = walk_motion(
            encoder, sx, sy, 4, &sub.motion_dx, &sub.motion_dy,
            [&](const int32_t (*offsets)[2], uint32_t count, uint32_t* errors) {
                const uint8_t* others[8];
                uint32_t missing[8];
                uint32_t misses = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t slot = offset_slot(offsets[i][0], offsets[i][1]);
                    if ((measured[slot / 64] >> (slot % 64)) & 1u) {
                        errors[i] = quarters[slot][k];
                    } else {
                        others[misses] = moved(sub_start, width, offsets[i][0], offsets[i][1]);
                        missing[misses++] = i;
                    }
                }
                if (misses == 0) return;
                uint32_t measures[8];
                kernels.block_errors4x4(sub_block, width, others, width, misses, measures);
                for (uint32_t m = 0; m < misses; ++m) errors[missing[m]] = measures[m];
            });
    }
}

namespace {

// The full motion search's window: the offsets in -7..7 on each axis within
// `radius` of (centre_x, centre_y), as slots of a 15 x 15 table.
constexpr int32_t kReach = 7;
constexpr int32_t kSide = 2 * kReach + 1;
constexpr uint32_t kSlots = kSide * kSide;
uint32_t slot_of(int32_t dx, int32_t dy) { return uint32_t((dy + kReach) * kSide + dx + kReach); }

struct Offset {
    int8_t dx, dy;
};

// The offsets a size x size block at (bx, by) may take: those of the window that
// keep it inside the picture. A rectangle, empty when lo > hi.
struct Range {
    int32_t lo_x, hi_x, lo_y, hi_y;
    bool holds(int32_t dx, int32_t dy) const { return dx >= lo_x && dx <= hi_x && dy >= lo_y && dy <= hi_y; }
    bool operator==(const Range&) const = default;
};

struct Window {
    int32_t width, height, centre_x, centre_y, radius;

    Range range_of(uint32_t bx, uint32_t by, int32_t size) const {
        Range r;
        r.lo_x = std::max({-kReach, centre_x - radius, -int32_t(bx)});
        r.hi_x = std::min({kReach, centre_x + radius, width - size - int32_t(bx)});
        r.lo_y = std::max({-kReach, centre_y - radius, -int32_t(by)});
        r.hi_y = std::min({kReach, centre_y + radius, height - size - int32_t(by)});
        return r;
    }
};

// The offsets of a range in the order that decides ties: no motion first (in or
// out of the window; it always keeps the block inside), then row by row.
uint32_t list_of(const Range& r, Offset* out) {
    uint32_t n = 0;
    out[n++] = Offset{0, 0};
    for (int32_t dy = r.lo_y; dy <= r.hi_y; ++dy) {
        for (int32_t dx = r.lo_x; dx <= r.hi_x; ++dx) {
            if (dx != 0 || dy != 0) out[n++] = Offset{int8_t(dx), int8_t(dy)};
        }
    }
    return n;
}

// The 8x8 block's errors by quarters at each of `count` offsets, measured eight
// at a time, into the slots of `quarters`.
void measure_quarters(const KernelTable& kernels, const uint8_t* block, const uint8_t* start, uint32_t width,
                      const Offset* offsets, uint32_t count, uint32_t (*quarters)[4]) {
    for (uint32_t first = 0; first < count; first += 8) {
        const uint32_t n = count - first < 8 ? count - first : 8;
        const uint8_t* others[8];
        for (uint32_t i = 0; i < n; ++i) others[i] = moved(start, width, offsets[first + i].dx, offsets[first + i].dy);
        uint32_t measures[8][4];
        kernels.block_error_quarters(block, width, others, width, n, measures);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t* q = quarters[slot_of(offsets[first + i].dx, offsets[first + i].dy)];
            for (uint32_t k = 0; k < 4; ++k) q[k] = measures[i][k];
        }
    }
}

// A sub-block's best offset over its own range: the 8x8 block's quarter where
// that was measured (`measured8`), else a 4x4 measurement of its own.
template <class Measured8>
void search_sub_block(const KernelTable& kernels, const uint8_t* sub_block, const uint8_t* sub_start, uint32_t width,
                      const Range& range4, const Measured8& measured8, const uint32_t (*quarters)[4], uint32_t k,
                      uint32_t* sub_best, Offset* sub_offset) {
    Offset candidates[kSlots + 1];
    const uint32_t candidate_count = list_of(range4, candidates);
    uint32_t own[kSlots];
    Offset missing[8];
    uint32_t misses = 0;
    auto measure_missing = [&] {
        const uint8_t* others[8];
        for (uint32_t m = 0; m < misses; ++m) others[m] = moved(sub_start, width, missing[m].dx, missing[m].dy);
        uint32_t measures[8];
        kernels.block_errors4x4(sub_block, width, others, width, misses, measures);
        for (uint32_t m = 0; m < misses; ++m) own[slot_of(missing[m].dx, missing[m].dy)] = measures[m];
        misses = 0;
    };
    for (uint32_t i = 0; i < candidate_count; ++i) {
        if (measured8(candidates[i])) continue;
        missing[misses++] = candidates[i];
        if (misses == 8) measure_missing();
    }
    if (misses != 0) measure_missing();
    *sub_best = UINT32_MAX;
    for (uint32_t i = 0; i < candidate_count; ++i) {
        const Offset o = candidates[i];
        const uint32_t slot = slot_of(o.dx, o.dy);
        const uint32_t error = measured8(o) ? quarters[slot][k] : own[slot];
        if (error < *sub_best) {
            *sub_best = error;
            *sub_offset = o;
        }
    }
}

}  // namespace

void search_macroblock_motion_full(const RoqEncoder& encoder, const RgbaFrame& frame, MacroblockInfo* info,
                                   int32_t centre_x, int32_t centre_y, int32_t radius) {
    const uint32_t width = encoder.width;
    const uint32_t x = info->x;
    const uint32_t y = info->y;
    const KernelTable& kernels = kernels_of(encoder);
    const Window window{int32_t(width), int32_t(encoder.height), centre_x, centre_y, radius};
    const uint8_t* previous = encoder.previous_reconstruction.pixels;

    const Range range8 = window.range_of(x, y, 8);
    auto measured8 = [&](Offset o) { return (o.dx == 0 && o.dy == 0) || range8.holds(o.dx, o.dy); };
    Offset offsets8[kSlots + 1];
    const uint32_t count8 = list_of(range8, offsets8);
    uint32_t quarters[kSlots][4];
    measure_quarters(kernels, pixel_at(frame.pixels, width, x, y), pixel_at(previous, width, x, y), width, offsets8,
                     count8, quarters);
    // The block's best offset and, in the same walk, each quarter's: the best of a
    // sub-block wherever its own offsets are the block's.
    uint32_t best = UINT32_MAX;
    Offset best_offset{0, 0};
    uint32_t quarter_best[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    Offset quarter_offset[4] = {};
    for (uint32_t i = 0; i < count8; ++i) {
        const uint32_t* q = quarters[slot_of(offsets8[i].dx, offsets8[i].dy)];
        const uint32_t error = q[0] + q[1] + q[2] + q[3];
        if (error < best) {
            best = error;
            best_offset = offsets8[i];
        }
        for (uint32_t k = 0; k < 4; ++k) {
            if (q[k] < quarter_best[k]) {
                quarter_best[k] = q[k];
                quarter_offset[k] = offsets8[i];
            }
        }
    }
    info->motion_error = best;
    info->motion_dx = best_offset.dx;
    info->motion_dy = best_offset.dy;

    // Each sub-block the same way over its own offsets. Only near the picture's
    // edges may a sub-block move further than its macroblock.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t sx = x + (k & 1u) * 4;
        const uint32_t sy = y + (k >> 1) * 4;
        const Range range4 = window.range_of(sx, sy, 4);
        uint32_t sub_best = quarter_best[k];
        Offset sub_offset = quarter_offset[k];
        if (!(range4 == range8)) {
            search_sub_block(kernels, pixel_at(frame.pixels, width, sx, sy), pixel_at(previous, width, sx, sy), width,
                             range4, measured8, quarters, k, &sub_best, &sub_offset);
        }
        SubblockInfo& sub = info->sub[k];
        sub.motion_error = sub_best;
        sub.motion_dx = sub_offset.dx;
        sub.motion_dy = sub_offset.dy;
    }
}

void measure_frame_copies(const RoqEncoder& encoder, const RgbaFrame& frame, FrameWorkspace* workspace) {
    const uint32_t count = encoder.width / 8 * (encoder.height / 8);
    MacroblockInfo* infos = workspace->macroblocks;
    auto body = [&](uint32_t begin, uint32_t end) {
        for (uint32_t m = begin; m < end; ++m) measure_copies(&infos[m], encoder, frame);
    };
    if (WorkerPool* pool = pool_of(encoder)) {
        pool->for_each(count, 16, body);
    } else {
        body(0, count);
    }
    workspace->copies_measured = 1;
}

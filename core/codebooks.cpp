// A frame's two codebooks: trained from the frame, or loaded from a cache record.
//
// Record layout: 256 Cell2x2 of 6 bytes at byte 6 * i, then 256 Cell4x4 of 4 bytes
// at byte kRecord4x4Offset + 4 * i. The renderings are never stored; they are
// recomputed from these bytes.
#include <cstddef>
#include <cstring>

#include "core/codebooks.h"
#include "core/cell_vectors.h"
#include "core/kernels.h"
#include "core/memory.h"
#include "core/threads.h"
#include "core/trainer.h"
#include "core/worker_pool.h"

bool make_frame_cell_vectors(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame) {
    const uint32_t width = encoder.width;
    const uint32_t height = encoder.height;
    const uint32_t block_count = width * height / 16;
    core_free(workspace->cell_vectors);
    workspace->cell_vectors = static_cast<CellVector4x4*>(core_alloc(sizeof(CellVector4x4) * size_t(block_count)));
    if (workspace->cell_vectors == nullptr) return false;
    if (WorkerPool* pool = pool_of(encoder)) {
        CellVector4x4* vectors = workspace->cell_vectors;
        auto rows = [&](uint32_t first, uint32_t end) { frame_rows_to_cell_vectors(frame, width, first, end, vectors); };
        pool->for_each(height / 4, 8, rows);
    } else {
        frame_to_cell_vectors(frame, width, height, workspace->cell_vectors);
    }
    return true;
}

bool generate_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                        CodebookRecord* record) {
    // width * height fits 32 bits for every accepted size (at most 65520 * 65520).
    const uint32_t block_count = encoder.width * encoder.height / 16;
    const uint32_t cell_count = encoder.width * encoder.height / 4;

    if (!make_frame_cell_vectors(encoder, workspace, frame)) return false;
    std::memset(record->bytes, 0, sizeof(record->bytes));

    // The 2x2 codebook trains on every 2x2 cell: the block vectors read as consecutive
    // quadrant vectors.
    CellVector2x2* trained2x2 = nullptr;
    uint32_t size2x2 = 0;
    const auto* cells = reinterpret_cast<const CellVector2x2*>(workspace->cell_vectors);
    if (!train_codebook(encoder, cells, cell_count, kCodebookSize, &trained2x2, &size2x2)) return false;
    // The 4x4 codebook trains on the same blocks independently.
    CellVector4x4* trained4x4 = nullptr;
    uint32_t size4x4 = 0;
    if (!train_codebook(encoder, workspace->cell_vectors, block_count, kCodebookSize, &trained4x4, &size4x4)) {
        core_free(trained2x2);
        return false;
    }
    install_trained_codebooks(encoder, workspace, trained2x2, size2x2, trained4x4, size4x4, record);
    core_free(trained2x2);
    core_free(trained4x4);
    return true;
}

void install_trained_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const CellVector2x2* trained2x2,
                               uint32_t size2x2, const CellVector4x4* trained4x4, uint32_t size4x4,
                               CodebookRecord* record) {
    Codebooks& books = workspace->codebooks;
    books.count2x2 = size2x2;
    for (uint32_t i = 0; i < size2x2; ++i) {
        Cell2x2& cell = books.entries2x2[i].cell;
        std::memcpy(cell.y, trained2x2[i].y, 4);
        cell.u = trained2x2[i].u;
        cell.v = trained2x2[i].v;
        std::memcpy(record->bytes + kEntry2x2Bytes * size_t(i), &cell, sizeof(Cell2x2));
    }
    render_codebook2x2(books.entries2x2, books.count2x2);

    // Each 4x4 entry keeps only the 2x2 entries whose renderings come nearest to its
    // quadrants.
    books.count4x4 = size4x4;
    // Each quadrant rendered and searched over planes of the 2x2 renderings: the
    // first of all 256 entries whose rendering comes nearest (the trainer always
    // yields all 256 entries).
    make_cell_planes(books.entries2x2, books.count2x2, &workspace->cell_planes);
    workspace->cell_planes_made = 1;
    const auto search_cell = kernels_of(encoder).search_cell2_planes;
    const CellPlanes& planes = workspace->cell_planes;
    auto quadrants = [&](uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; ++i) {
            for (uint32_t q = 0; q < 4; ++q) {
                uint8_t rendered[16] = {};
                const CellVector2x2& quad = trained4x4[i].quad[q];
                render_cell2x2(quad.y, quad.u, quad.v, rendered);
                uint8_t index = 0;
                search_cell(rendered, 2, planes, &index);
                books.entries4x4[i].cell.index[q] = index;
                record->bytes[kRecord4x4Offset + kEntry4x4Bytes * size_t(i) + q] = index;
            }
        }
    };
    if (WorkerPool* pool = pool_of(encoder)) {
        pool->for_each(size4x4, 32, quadrants);
    } else {
        quadrants(0, size4x4);
    }
    render_codebook4x4(books.entries4x4, books.entries2x2, books.count4x4);
}

void load_codebook_record(const CodebookRecord& record, Codebooks* codebooks) {
    codebooks->count4x4 = kCodebookSize;
    codebooks->count2x2 = kCodebookSize;
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        std::memcpy(&codebooks->entries2x2[i].cell, record.bytes + kEntry2x2Bytes * size_t(i), sizeof(Cell2x2));
    }
    for (uint32_t i = 0; i < kCodebookSize; ++i) {
        std::memcpy(&codebooks->entries4x4[i].cell, record.bytes + kRecord4x4Offset + kEntry4x4Bytes * size_t(i),
                    sizeof(Cell4x4));
    }
    render_codebook2x2(codebooks->entries2x2, kCodebookSize);
    render_codebook4x4(codebooks->entries4x4, codebooks->entries2x2, kCodebookSize);
}

bool fetch_codebooks(const RoqEncoder& encoder, FrameWorkspace* workspace, const RgbaFrame& frame,
                     const EncoderCallbacks& callbacks, void* context, const TrainedCodebooks* ready,
                     bool* generated) {
    CodebookRecord record{};
    if (generated != nullptr) *generated = false;
    if (callbacks.read_codebooks != nullptr && callbacks.read_codebooks(context, &record) != 0) {
        load_codebook_record(record, &workspace->codebooks);
        return true;
    }
    if (ready != nullptr) {
        workspace->codebooks = ready->workspace->codebooks;
        workspace->cell_planes = ready->workspace->cell_planes;
        workspace->cell_planes_made = ready->workspace->cell_planes_made;
        record = ready->record;
    } else if (!generate_codebooks(encoder, workspace, frame, &record)) {
        return false;
    }
    if (generated != nullptr) *generated = true;
    if (callbacks.write_codebooks != nullptr) callbacks.write_codebooks(context, &record);
    return true;
}

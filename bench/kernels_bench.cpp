// Each hot kernel with each table this CPU runs (scalar, sse2, avx2), on random
// pictures and full 256-entry codebooks. Names read kernel/table; compare the
// items-per-second of one kernel across tables for the speed-up.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "core/types.h"

namespace {

// Times the pixel and vector search kernels of each table on identical random data, so that a
// difference between two tables comes from the kernels. data() fills the pictures, books and
// vectors once, and plane_data() builds the plane forms from those same books; both are read-only
// afterwards. Each bench function fetches them before its timed loop and then makes one kernel
// call per iteration. register_all() pairs the functions with the tables and has to run before the
// library starts the benchmarks.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kBlocks = 64;  // blocks cycled through, so no call repeats the last one

struct Data {
    std::vector<uint8_t> frame, reference;
    std::vector<CodebookEntry4x4> book4;
    std::vector<CodebookEntry2x2> book2;
    std::vector<CellVector2x2> vectors2;
    std::vector<CellVector4x4> vectors4;
    std::vector<uint32_t> offsets;  // pixel offsets of 8x8 blocks in the frame

    Data() {
        // The fixed seed makes runs comparable. One generator feeds every array, so an extra draw
        // anywhere changes all the data filled after it.
        std::mt19937 rng(2024);
        auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
        frame.resize(size_t(kWidth) * kHeight * 4);
        reference.resize(frame.size());
        for (auto& b : frame) b = byte();
        for (auto& b : reference) b = byte();
        book4.resize(kCodebookSize);
        book2.resize(kCodebookSize);
        for (auto& e : book4)
            for (auto& b : e.rendering) b = byte();
        for (auto& e : book2)
            for (auto& b : e.rendering) b = byte();
        vectors2.resize(kCodebookSize);
        vectors4.resize(kCodebookSize);
        for (auto& v : vectors2)
            for (auto& b : v.y) b = byte();
        for (auto& v : vectors2) v.u = byte(), v.v = byte();
        // Each quad is a copy of a random vectors2 entry, so vectors2 must be completely filled,
        // chroma included, before this loop.
        for (auto& v : vectors4)
            for (auto& q : v.quad) q = vectors2[rng() % kCodebookSize];
        // Row and column both stay within 0 to 55, so an 8x8 block ends at pixel 63 at the latest
        // and never leaves the 64x64 picture. Row 55, column 55 gives 55 * 64 + 55 = 3575.
        for (uint32_t i = 0; i < kBlocks; ++i)
            offsets.push_back(static_cast<uint32_t>((rng() % (kHeight - 8)) * kWidth + rng() % (kWidth - 8)));
    }
};

const Data& data() {
    static const Data d;
    return d;
}

void bench_block_error(benchmark::State& state, const KernelTable* t, uint32_t size) {
    const Data& d = data();
    uint32_t i = 0;
    for (auto _ : state) {
        // Offsets count pixels and the pictures hold four bytes per pixel, so pixel 3575 starts at
        // byte 14300. The same position is used in both pictures.
        const uint32_t at = d.offsets[i++ % kBlocks] * 4;
        benchmark::DoNotOptimize(t->block_error(&d.frame[at], kWidth, &d.reference[at], kWidth, size, size));
    }
    state.SetItemsProcessed(state.iterations());
}

// One vector against the whole codebook of the last training level (k = 256);
// the vectors are not in the codebook, so no scan stops early.
void bench_nearest_cell2x2(benchmark::State& state, const KernelTable* t) {
    const Data& d = data();
    // The book is the query list reversed, so the near twin of query i sits at entry 255 - i and
    // the best match moves through the whole book as i advances.
    std::vector<CellVector2x2> book(d.vectors2.rbegin(), d.vectors2.rend());
    // Book entries get an odd y[0] and queries an even one, which keeps every distance above zero:
    // a stored 7 stays 7 in the book and becomes 6 in the query.
    for (auto& v : book) v.y[0] = static_cast<uint8_t>(v.y[0] | 1);
    uint32_t i = 0, distance = 0;
    for (auto _ : state) {
        // A copy, because the shared vectors must stay unchanged for the other benchmarks. The
        // mask 255 cycles through all the vectors and relies on a codebook size of 256.
        CellVector2x2 v = d.vectors2[i++ & 255];
        v.y[0] = static_cast<uint8_t>(v.y[0] & 0xFE);
        benchmark::DoNotOptimize(t->nearest_cell2x2(v, book.data(), kCodebookSize, &distance));
    }
    state.SetItemsProcessed(state.iterations());
}

void bench_nearest_cell4x4(benchmark::State& state, const KernelTable* t) {
    const Data& d = data();
    std::vector<CellVector4x4> book(d.vectors4.rbegin(), d.vectors4.rend());
    // One differing byte is enough to rule out an exact match, so only the first quad is made odd
    // here and even in the query.
    for (auto& v : book) v.quad[0].y[0] = static_cast<uint8_t>(v.quad[0].y[0] | 1);
    uint32_t i = 0, distance = 0;
    for (auto _ : state) {
        CellVector4x4 v = d.vectors4[i++ & 255];
        v.quad[0].y[0] = static_cast<uint8_t>(v.quad[0].y[0] & 0xFE);
        benchmark::DoNotOptimize(t->nearest_cell4x4(v, book.data(), kCodebookSize, &distance));
    }
    state.SetItemsProcessed(state.iterations());
}

// The plane searches the encoder runs. On these random codebooks and pictures the
// keys tell little apart, so this is close to their slowest case; bench/speed_bench
// shows them on pictures.
struct PlaneData {
    CellPlanes cells;
    BlockPlanes blocks;
    VectorPlanes2x2 vectors2;
    VectorPlanes4x4 vectors4;
};

const PlaneData& plane_data() {
    // Built on the first call, which the benchmark makes before its timed loop, so the conversion
    // is never part of a measurement.
    static const PlaneData planes = [] {
        const Data& d = data();
        PlaneData p{};
        make_cell_planes(d.book2.data(), kCodebookSize, &p.cells);
        make_block_planes(d.book4.data(), kCodebookSize, &p.blocks);
        make_vector_planes2x2(d.vectors2.data(), kCodebookSize, &p.vectors2);
        make_vector_planes4x4(d.vectors4.data(), kCodebookSize, &p.vectors4);
        return p;
    }();
    return planes;
}

// The value of which selects the kernel and must follow the order of the plane_kernels names in
// register_all(). The first three cases search for a block of the picture, the last two for a
// vector.
void bench_search_planes(benchmark::State& state, const KernelTable* t, int which) {
    const Data& d = data();
    const PlaneData& p = plane_data();
    uint32_t i = 0;
    uint8_t index = 0;
    uint32_t distance = 0;
    for (auto _ : state) {
        const uint32_t at = d.offsets[i % kBlocks] * 4;
        switch (which) {
            case 0: benchmark::DoNotOptimize(t->search_cell2_planes(&d.frame[at], kWidth, p.cells, &index)); break;
            case 1: benchmark::DoNotOptimize(t->search_vector4_planes(&d.frame[at], kWidth, p.blocks, &index)); break;
            case 2: benchmark::DoNotOptimize(t->search_vector8_planes(&d.frame[at], kWidth, p.blocks, &index)); break;
            // Since 7 is odd, i * 7 + 3 visits all 256 vectors before repeating: 3, 10, 17 and so
            // on. Unlike in the nearest_cell benchmarks, the query is itself an entry of the
            // planes, so an exact match exists.
            case 3: benchmark::DoNotOptimize(t->nearest_planes2x2(d.vectors2[(i * 7 + 3) & 255], p.vectors2, &distance)); break;
            default: benchmark::DoNotOptimize(t->nearest_planes4x4(d.vectors4[(i * 7 + 3) & 255], p.vectors4, &distance)); break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void register_all() {
    // The registered benchmarks keep copies of these pointers, so the vector may go away when this
    // function returns, but the tables must outlive the run.
    std::vector<const KernelTable*> tables = {&scalar_kernels()};
    if (sse2_kernels()) tables.push_back(sse2_kernels());
    if (avx2_kernels()) tables.push_back(avx2_kernels());
    for (const KernelTable* t : tables) {
        const std::string n = std::string("/") + t->name;
        for (uint32_t size : {8u, 4u, 2u}) {
            const std::string s = std::to_string(size);
            benchmark::RegisterBenchmark(("block_error_" + s + "x" + s + n).c_str(), bench_block_error, t, size);
        }
        benchmark::RegisterBenchmark(("nearest_cell2x2_k256" + n).c_str(), bench_nearest_cell2x2, t);
        benchmark::RegisterBenchmark(("nearest_cell4x4_k256" + n).c_str(), bench_nearest_cell4x4, t);
        // Position in this list is the number passed as which; a new kernel needs its name here, a
        // case in the switch and a higher loop limit.
        const char* const plane_kernels[] = {"search_cell2_planes", "search_vector4_planes", "search_vector8_planes",
                                             "nearest_planes2x2", "nearest_planes4x4"};
        for (int which = 0; which < 5; ++which) {
            benchmark::RegisterBenchmark((std::string(plane_kernels[which]) + n).c_str(), bench_search_planes, t, which);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize() removes the flags it knows from argv, so whatever is left is a mistyped option
    // and ends the program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

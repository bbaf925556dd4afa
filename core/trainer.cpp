// Splitting codebook trainer: start from the mean of all vectors, split every entry
// in two per level, refine each level with assignment passes, and finally refill the
// entries the last pass left empty. Integer arithmetic only; ties go to the lowest
// entry index.
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/trainer.h"

#include "core/kernels.h"
#include "core/memory.h"
#include "core/roq_encoder.h"
#include "core/threads.h"
#include "core/trainer_detail.h"
#include "core/worker_pool.h"

namespace {

AssignPassObserver g_pass_observer = nullptr;

template <class V>
struct Form;

template <>
struct Form<CellVector2x2> {
    static constexpr uint32_t lanes = kCentroidLanes2x2;
    using Nearest = uint32_t (*)(const CellVector2x2&, const CellVector2x2*, uint32_t, uint32_t*);
    static Nearest nearest(const KernelTable& kernels) { return kernels.nearest_cell2x2; }
    static void split(CellVector2x2* a, CellVector2x2* b, uint32_t level) { split_cell2x2(a, b, level); }
};

template <>
struct Form<CellVector4x4> {
    static constexpr uint32_t lanes = kCentroidLanes4x4;
    using Nearest = uint32_t (*)(const CellVector4x4&, const CellVector4x4*, uint32_t, uint32_t*);
    static Nearest nearest(const KernelTable& kernels) { return kernels.nearest_cell4x4; }
    static void split(CellVector4x4* a, CellVector4x4* b, uint32_t level) { split_cell4x4(a, b, level); }
};

// A vector's meaningful bytes lie in runs of six, one run per 2x2 part (every 8
// bytes); a row of centroid sums holds them in the same order.
template <class V>
constexpr uint32_t kParts = sizeof(V) / 8;
static_assert(Form<CellVector2x2>::lanes == kParts<CellVector2x2> * 6);
static_assert(Form<CellVector4x4>::lanes == kParts<CellVector4x4> * 6);

// Adds a vector's meaningful bytes to its row of centroid sums.
template <class V>
inline void add_meaningful(uint64_t* row, const uint8_t* bytes) {
    for (uint32_t part = 0; part < kParts<V>; ++part) {
        for (uint32_t j = 0; j < 6; ++j) row[part * 6 + j] += bytes[part * 8 + j];
    }
}

// Each entry with members becomes the mean of them, truncated or (`rounded`)
// rounded to the nearest byte with halves upwards, from the sums in `scratch`
// (rows of lanes + 1, the last element counting members).
template <class V>
void finish_centroids(const uint64_t* scratch, V* codebook, uint32_t k, bool rounded = false) {
    constexpr uint32_t lanes = Form<V>::lanes;
    constexpr uint32_t stride = lanes + 1;
    for (uint32_t e = 0; e < k; ++e) {
        const uint64_t* row = scratch + size_t(e) * stride;
        const uint64_t members = row[lanes];
        if (members == 0) continue;
        auto* bytes = reinterpret_cast<uint8_t*>(&codebook[e]);
        const uint64_t half = rounded ? members / 2 : 0;
        for (uint32_t part = 0; part < kParts<V>; ++part) {
            for (uint32_t j = 0; j < 6; ++j) {
                bytes[part * 8 + j] = static_cast<uint8_t>((row[part * 6 + j] + half) / members);
            }
        }
    }
}

// The nearest-entry search of one assignment pass, prepared once per pass. The
// entries are searched as planes from eight entries on; the result is the same
// entry at the same distance either way.
template <class V>
struct PassSearch;

template <>
struct PassSearch<CellVector2x2> {
    VectorPlanes2x2 planes;
    const CellVector2x2* codebook = nullptr;
    uint32_t k = 0;
    bool use_planes = false;
    Form<CellVector2x2>::Nearest nearest = nullptr;
    uint32_t (*nearest_planes)(const CellVector2x2&, const VectorPlanes2x2&, uint32_t*) = nullptr;

    void prepare(const KernelTable& kernels, const CellVector2x2* entries, uint32_t count) {
        codebook = entries;
        k = count;
        nearest = Form<CellVector2x2>::nearest(kernels);
        nearest_planes = kernels.nearest_planes2x2;
        use_planes = count >= 8 && count <= kCodebookSize;
        if (use_planes) make_vector_planes2x2(entries, count, &planes);
    }
    uint32_t find(const CellVector2x2& vector, uint32_t* distance) const {
        return use_planes ? nearest_planes(vector, planes, distance) : nearest(vector, codebook, k, distance);
    }
};

template <>
struct PassSearch<CellVector4x4> {
    VectorPlanes4x4 planes;
    const CellVector4x4* codebook = nullptr;
    uint32_t k = 0;
    bool use_planes = false;
    Form<CellVector4x4>::Nearest nearest = nullptr;
    uint32_t (*nearest_planes)(const CellVector4x4&, const VectorPlanes4x4&, uint32_t*) = nullptr;

    void prepare(const KernelTable& kernels, const CellVector4x4* entries, uint32_t count) {
        codebook = entries;
        k = count;
        nearest = Form<CellVector4x4>::nearest(kernels);
        nearest_planes = kernels.nearest_planes4x4;
        use_planes = count >= 8 && count <= kCodebookSize;
        if (use_planes) make_vector_planes4x4(entries, count, &planes);
    }
    uint32_t find(const CellVector4x4& vector, uint32_t* distance) const {
        return use_planes ? nearest_planes(vector, planes, distance) : nearest(vector, codebook, k, distance);
    }
};

// The meaningful bytes of two vectors are equal (spare bytes, the last two of
// every eight, may differ): the searches never read the spare bytes.
template <class V>
inline bool same_values(const V& a, const V& b) {
    constexpr uint64_t kMeaningful = 0x0000FFFFFFFFFFFFull;
    const auto* pa = reinterpret_cast<const uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const uint8_t*>(&b);
    for (uint32_t part = 0; part < kParts<V>; ++part) {
        uint64_t wa = 0;
        uint64_t wb = 0;
        std::memcpy(&wa, pa + 8 * part, 8);
        std::memcpy(&wb, pb + 8 * part, 8);
        if (((wa ^ wb) & kMeaningful) != 0) return false;
    }
    return true;
}

// A pass's search over consecutive vectors: a vector equal to the one before it
// (flat areas give runs of them) takes the same entry at the same distance
// without searching again.
template <class V>
class RunSearch {
public:
    explicit RunSearch(const PassSearch<V>& search) : search_(search) {}
    uint32_t find(const V* vectors, uint32_t i, bool first, uint32_t* distance) {
        if (first || !same_values(vectors[i], vectors[i - 1])) {
            entry_ = search_.find(vectors[i], &distance_);
        }
        *distance = distance_;
        return entry_;
    }

private:
    const PassSearch<V>& search_;
    uint32_t entry_ = 0;
    uint32_t distance_ = 0;
};

static_assert(kCentroidLanes2x2 <= TrainerPartial::kMaxLanes && kCentroidLanes4x4 <= TrainerPartial::kMaxLanes);

template <class V>
void update_centroids_impl(const V* vectors, uint32_t n, V* codebook, uint32_t k, const uint32_t* assignment,
                           uint64_t* scratch, bool rounded = false) {
    constexpr uint32_t lanes = Form<V>::lanes;
    constexpr uint32_t stride = lanes + 1;  // the last element of a row counts the members
    for (size_t i = 0; i < size_t(k) * stride; ++i) scratch[i] = 0;
    // 64-bit sums: n * 255 exceeds 32 bits for the largest frames.
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t* row = scratch + size_t(assignment[i]) * stride;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&vectors[i]);
        add_meaningful<V>(row, bytes);
        row[lanes] += 1;
    }
    finish_centroids(scratch, codebook, k, rounded);
}

// Where a pass adds up its results over k entries: the members, the largest
// distance per entry with the first vector reaching it, and the centroid sums
// (rows of lanes + 1). The whole pass's arrays, or one thread's partial ones.
struct PassTallies {
    uint32_t* count;
    uint32_t* max_error;
    uint32_t* worst;
    uint64_t* sums;
};

PassTallies tallies_of(TrainerPartial* part) { return {part->count, part->max_error, part->worst, part->sums}; }

template <class V>
void clear_tallies(const PassTallies& tallies, uint32_t k) {
    constexpr uint32_t stride = Form<V>::lanes + 1;
    for (uint32_t e = 0; e < k; ++e) {
        tallies.count[e] = 0;
        tallies.max_error[e] = 0;
        tallies.worst[e] = 0;
    }
    for (size_t i = 0; i < size_t(k) * stride; ++i) tallies.sums[i] = 0;
}

// Vectors [begin, end) of an assignment pass, added to `tallies`; a thread takes
// its chunks in ascending order, so `worst` keeps the first vector that reached
// an entry's largest distance. The kernel returns the lowest-numbered entry at the
// least distance; the centroid sums are what update_centroids would add up from
// the new assignment.
template <class V>
void assign_range(const V* vectors, uint32_t begin, uint32_t end, const PassSearch<V>& search,
                  uint32_t* assignment, const PassTallies& tallies) {
    constexpr uint32_t lanes = Form<V>::lanes;
    constexpr uint32_t stride = lanes + 1;
    // Local copies: the search calls through a pointer, after which the compiler
    // would load the fields again.
    uint32_t* const count = tallies.count;
    uint32_t* const max_error = tallies.max_error;
    uint32_t* const worst = tallies.worst;
    uint64_t* const sums = tallies.sums;
    RunSearch<V> run(search);
    for (uint32_t i = begin; i < end; ++i) {
        uint32_t best = 0;
        const uint32_t e = run.find(vectors, i, i == begin, &best);
        if (best > max_error[e]) {
            max_error[e] = best;
            worst[e] = i;
        }
        count[e] += 1;
        assignment[i] = e;
        uint64_t* row = sums + size_t(e) * stride;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&vectors[i]);
        add_meaningful<V>(row, bytes);
        row[lanes] += 1;
    }
}

// An assignment pass spread over the engine's threads in small chunks, each thread
// adding into its own partial results. Counts and sums add up the same whichever
// thread took a vector; the largest distances merge by value, and among equal ones
// the lowest vector wins, so `worst` is still the first vector that reached the
// maximum. The result equals the pass on one thread bit for bit.
template <class V>
void assign_vectors_parallel(WorkerPool* pool, TrainerPartial* partials, const V* vectors, uint32_t n, const PassSearch<V>& search,
                             uint32_t k, uint32_t* assignment, const PassTallies& total) {
    constexpr uint32_t stride = Form<V>::lanes + 1;
    const uint32_t threads = pool->size();
    for (uint32_t t = 0; t < threads; ++t) clear_tallies<V>(tallies_of(&partials[t]), k);
    auto body = [&](uint32_t slot, uint32_t begin, uint32_t end) {
        assign_range(vectors, begin, end, search, assignment, tallies_of(&partials[slot]));
    };
    // Chunks that shrink towards the end of the pass: few to hand out, and the
    // threads reach the pass's end together even when one runs slower. The last
    // ones take some microseconds.
    constexpr uint32_t kLeastChunk = 64;
    pool->for_each_slot(n, kLeastChunk, body, true);

    clear_tallies<V>(total, k);
    for (uint32_t t = 0; t < threads; ++t) {
        const TrainerPartial& part = partials[t];
        for (uint32_t e = 0; e < k; ++e) {
            total.count[e] += part.count[e];
            if (part.max_error[e] > total.max_error[e] ||
                (part.max_error[e] == total.max_error[e] && part.max_error[e] != 0 && part.worst[e] < total.worst[e])) {
                total.max_error[e] = part.max_error[e];
                total.worst[e] = part.worst[e];
            }
        }
        for (size_t i = 0; i < size_t(k) * stride; ++i) total.sums[i] += part.sums[i];
    }
}

template <class V>
void assign_vectors_impl(const KernelTable& kernels, const V* vectors, uint32_t n, V* codebook, uint32_t k,
                         uint32_t* assignment, uint32_t* count, uint32_t* max_error, uint32_t* worst,
                         uint64_t* scratch, WorkerPool* pool = nullptr, TrainerPartial* partials = nullptr,
                         bool rounded = false) {
    if (g_pass_observer != nullptr) g_pass_observer(k);
    PassSearch<V> search;
    search.prepare(kernels, codebook, k);
    const PassTallies total{count, max_error, worst, scratch};
    if (pool != nullptr && partials != nullptr && pool->size() > 1 && n > 1 && k <= kCodebookSize) {
        assign_vectors_parallel(pool, partials, vectors, n, search, k, assignment, total);
    } else {
        clear_tallies<V>(total, k);
        assign_range(vectors, 0, n, search, assignment, total);
    }
    finish_centroids(scratch, codebook, k, rounded);
}

template <class V>
void refill_empty_entries_impl(V* codebook, uint32_t size, const V* vectors, const uint32_t* count,
                               uint32_t* max_error, const uint32_t* worst) {
    for (uint32_t j = 0; j < size; ++j) {
        if (count[j] != 0) continue;
        uint32_t e = 0;
        uint32_t best = max_error[0];
        for (uint32_t m = 1; m < size; ++m) {
            if (max_error[m] != 0 && max_error[m] > best) {
                best = max_error[m];
                e = m;
            }
        }
        if (best == 0) return;
        max_error[e] = 0;
        codebook[j] = vectors[worst[e]];
    }
}

// Everything the trainer allocates; released together except the codebook it hands out.
template <class V>
struct TrainerState {
    uint32_t* assignment = nullptr;
    V* current = nullptr;
    V* next = nullptr;
    uint32_t* count = nullptr;
    uint32_t* max_error = nullptr;
    uint32_t* worst = nullptr;
    uint64_t* scratch = nullptr;

    bool allocate(uint32_t n, uint32_t k) {
        assignment = static_cast<uint32_t*>(core_alloc(sizeof(uint32_t) * size_t(n)));
        current = static_cast<V*>(core_alloc(sizeof(V) * size_t(k)));
        next = static_cast<V*>(core_alloc(sizeof(V) * size_t(k)));
        count = static_cast<uint32_t*>(core_alloc(sizeof(uint32_t) * size_t(k)));
        max_error = static_cast<uint32_t*>(core_alloc(sizeof(uint32_t) * size_t(k)));
        worst = static_cast<uint32_t*>(core_alloc(sizeof(uint32_t) * size_t(k)));
        scratch = static_cast<uint64_t*>(
            core_alloc(sizeof(uint64_t) * size_t(centroid_scratch_length(k, Form<V>::lanes))));
        return assignment != nullptr && current != nullptr && next != nullptr && count != nullptr &&
               max_error != nullptr && worst != nullptr && scratch != nullptr;
    }

    // Releases everything but `current` (core_free ignores null).
    void release_work() {
        core_free(assignment);
        core_free(next);
        core_free(count);
        core_free(max_error);
        core_free(worst);
        core_free(scratch);
        assignment = nullptr;
        next = nullptr;
        count = nullptr;
        max_error = nullptr;
        worst = nullptr;
        scratch = nullptr;
    }
};

// With a plan: its passes per split level (or refine_passes), its further passes
// over the whole codebook, its rounding. Without: refine_passes per level.
template <class V>
bool train_codebook_impl(const RoqEncoder& encoder, const V* vectors, uint32_t n, uint32_t k, V** codebook,
                         uint32_t* size_out, const TrainingPlan* plan = nullptr) {
    // The entry arrays hold k vectors and every level doubles the size: k must be a
    // power of two or the last level would write past them.
    if (k == 0 || (k & (k - 1)) != 0) return false;
    const uint32_t refine = encoder.refine_passes == 0 ? 1 : encoder.refine_passes;
    const uint32_t passes = plan != nullptr && plan->split_passes != 0 ? plan->split_passes : refine;
    const bool rounded = plan != nullptr && plan->rounded;

    TrainerState<V> state;
    if (!state.allocate(n, k)) {
        state.release_work();
        core_free(state.current);
        return false;
    }

    // Every assignment starts at 0, so this makes entry 0 the mean of all vectors.
    update_centroids_impl(vectors, n, state.current, 1, state.assignment, state.scratch, rounded);

    uint32_t size = 1;
    uint32_t level = 0;
    while (size < k) {
        for (uint32_t j = 0; j < size; ++j) {
            state.next[2 * j] = state.current[j];
            Form<V>::split(&state.next[2 * j], &state.next[2 * j + 1], level);
        }
        std::swap(state.current, state.next);
        for (uint32_t pass = 0; pass < passes; ++pass) {
            assign_vectors_impl(kernels_of(encoder), vectors, n, state.current, 2 * size, state.assignment, state.count,
                                state.max_error, state.worst, state.scratch, pool_of(encoder), partials_of(encoder),
                                rounded);
        }
        size *= 2;
        level += 1;
    }

    // Further passes over the whole codebook, each after giving the entries that the
    // pass before left empty the worst vectors of the entries with the largest errors.
    const uint32_t final_passes = plan != nullptr ? plan->final_passes : 0;
    for (uint32_t pass = 0; pass < final_passes; ++pass) {
        refill_empty_entries_impl(state.current, size, vectors, state.count, state.max_error, state.worst);
        assign_vectors_impl(kernels_of(encoder), vectors, n, state.current, size, state.assignment, state.count,
                            state.max_error, state.worst, state.scratch, pool_of(encoder), partials_of(encoder),
                            rounded);
    }

    refill_empty_entries_impl(state.current, size, vectors, state.count, state.max_error, state.worst);

    state.release_work();
    *codebook = state.current;
    *size_out = size;
    return true;
}

inline uint8_t split_down(uint8_t value, uint32_t delta) {
    return static_cast<uint8_t>(value > delta ? value - delta : 0);
}
inline uint8_t split_up(uint8_t value, uint32_t delta) {
    return static_cast<uint8_t>(value + delta < 255 ? value + delta : 255);
}

}  // namespace

void split_cell2x2(CellVector2x2* a, CellVector2x2* b, uint32_t level) {
    // Luma moves by 64, 32, 16, 8, 4, 2, 2, ... for levels 0, 1, 2, ...; chroma by half.
    const uint32_t d = 1u << (level < 5 ? 6 - level : 1);
    const uint32_t h = d / 2;
    for (uint32_t k = 0; k < 4; ++k) {
        b->y[k] = split_up(a->y[k], d);
        a->y[k] = split_down(a->y[k], d);
    }
    b->u = split_up(a->u, h);
    a->u = split_down(a->u, h);
    b->v = split_up(a->v, h);
    a->v = split_down(a->v, h);
}

void split_cell4x4(CellVector4x4* a, CellVector4x4* b, uint32_t level) {
    for (uint32_t q = 0; q < 4; ++q) split_cell2x2(&a->quad[q], &b->quad[q], level);
}

bool train_codebook(const RoqEncoder& encoder, const CellVector2x2* vectors, uint32_t n, uint32_t k,
                    CellVector2x2** codebook, uint32_t* size) {
    return train_codebook_impl(encoder, vectors, n, k, codebook, size);
}

bool train_codebook(const RoqEncoder& encoder, const CellVector4x4* vectors, uint32_t n, uint32_t k,
                    CellVector4x4** codebook, uint32_t* size) {
    return train_codebook_impl(encoder, vectors, n, k, codebook, size);
}

void update_centroids(const CellVector2x2* vectors, uint32_t n, CellVector2x2* codebook, uint32_t k,
                      const uint32_t* assignment, uint64_t* scratch) {
    update_centroids_impl(vectors, n, codebook, k, assignment, scratch);
}

void update_centroids(const CellVector4x4* vectors, uint32_t n, CellVector4x4* codebook, uint32_t k,
                      const uint32_t* assignment, uint64_t* scratch) {
    update_centroids_impl(vectors, n, codebook, k, assignment, scratch);
}

void assign_vectors(const KernelTable& kernels, const CellVector2x2* vectors, uint32_t n, CellVector2x2* codebook,
                    uint32_t k, uint32_t* assignment, uint32_t* count, uint32_t* max_error, uint32_t* worst,
                    uint64_t* scratch) {
    assign_vectors_impl(kernels, vectors, n, codebook, k, assignment, count, max_error, worst, scratch);
}

void assign_vectors(const KernelTable& kernels, const CellVector4x4* vectors, uint32_t n, CellVector4x4* codebook,
                    uint32_t k, uint32_t* assignment, uint32_t* count, uint32_t* max_error, uint32_t* worst,
                    uint64_t* scratch) {
    assign_vectors_impl(kernels, vectors, n, codebook, k, assignment, count, max_error, worst, scratch);
}

void refill_empty_entries(CellVector2x2* codebook, uint32_t size, const CellVector2x2* vectors,
                          const uint32_t* count, uint32_t* max_error, const uint32_t* worst) {
    refill_empty_entries_impl(codebook, size, vectors, count, max_error, worst);
}

void refill_empty_entries(CellVector4x4* codebook, uint32_t size, const CellVector4x4* vectors,
                          const uint32_t* count, uint32_t* max_error, const uint32_t* worst) {
    refill_empty_entries_impl(codebook, size, vectors, count, max_error, worst);
}

void set_assign_pass_observer(AssignPassObserver observer) { g_pass_observer = observer; }

bool train_codebook_planned(const RoqEncoder& encoder, const CellVector2x2* vectors, uint32_t n, uint32_t k,
                            const TrainingPlan& plan, CellVector2x2** codebook) {
    uint32_t size = 0;
    return train_codebook_impl(encoder, vectors, n, k, codebook, &size, &plan);
}

bool train_codebook_planned(const RoqEncoder& encoder, const CellVector4x4* vectors, uint32_t n, uint32_t k,
                            const TrainingPlan& plan, CellVector4x4** codebook) {
    uint32_t size = 0;
    return train_codebook_impl(encoder, vectors, n, k, codebook, &size, &plan);
}

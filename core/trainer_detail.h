// The steps of the codebook trainer, for tests that drive them one by one.
//
// Vectors and entries share one form (CellVector2x2 or CellVector4x4). Only the
// six Cell2x2 bytes of each 2x2 part are meaningful; spare bytes are never read
// and never written by these steps.
#pragma once

#include <cstdint>

#include "core/kernels.h"
#include "core/types.h"

// Meaningful bytes per vector, and the per-entry length of the centroid scratch:
// one 64-bit sum per meaningful byte plus one member count.
constexpr uint32_t kCentroidLanes2x2 = 6;
constexpr uint32_t kCentroidLanes4x4 = 24;
constexpr uint32_t centroid_scratch_length(uint32_t k, uint32_t lanes) { return k * (lanes + 1); }

// Each entry e below k that has vectors assigned becomes the truncated mean of them,
// byte by byte; entries without vectors keep their value. `scratch` holds
// centroid_scratch_length(k, lanes) elements; its contents on entry do not matter.
void update_centroids(const CellVector2x2* vectors, uint32_t n, CellVector2x2* codebook, uint32_t k,
                      const uint32_t* assignment, uint64_t* scratch);
void update_centroids(const CellVector4x4* vectors, uint32_t n, CellVector4x4* codebook, uint32_t k,
                      const uint32_t* assignment, uint64_t* scratch);

// One assignment pass: every vector goes to the lowest-numbered entry at the least
// distance (the scan stops at a distance of 0); count, max_error and worst describe
// the pass (worst is the first vector that reached max_error). Ends with
// update_centroids. The searches run on `kernels`.
void assign_vectors(const KernelTable& kernels, const CellVector2x2* vectors, uint32_t n, CellVector2x2* codebook,
                    uint32_t k, uint32_t* assignment, uint32_t* count, uint32_t* max_error, uint32_t* worst,
                    uint64_t* scratch);
void assign_vectors(const KernelTable& kernels, const CellVector4x4* vectors, uint32_t n, CellVector4x4* codebook,
                    uint32_t k, uint32_t* assignment, uint32_t* count, uint32_t* max_error, uint32_t* worst,
                    uint64_t* scratch);

// Gives each entry below size that the last pass left empty the worst vector of the
// entry with the largest remaining max_error (lowest index on ties), whose error then
// counts as 0; stops when no non-zero error is left.
void refill_empty_entries(CellVector2x2* codebook, uint32_t size, const CellVector2x2* vectors,
                          const uint32_t* count, uint32_t* max_error, const uint32_t* worst);
void refill_empty_entries(CellVector4x4* codebook, uint32_t size, const CellVector4x4* vectors,
                          const uint32_t* count, uint32_t* max_error, const uint32_t* worst);

// Called with k at the start of every assignment pass (null: nobody is told).
using AssignPassObserver = void (*)(uint32_t k);
void set_assign_pass_observer(AssignPassObserver observer);

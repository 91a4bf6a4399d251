// The curved layer offset solver: turns a grid of per-pixel surface depths
// (24-bit fragment depth units, larger is lower, 2^24 or more: no material)
// into the depth offsets of curved layers. Flat patches keep their shape,
// shifted by one unknown per patch; the pixels between them follow a sparse
// least-squares system (Eigen's SparseLU on the normal equations).
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Array2D.h"

#include <cstdint>

namespace CurvedOffsets {

template <typename T>
using Grid = Cadmo::Memory::Array::Array2D<T>;

// One past the 24-bit depths: a pixel without material.
inline constexpr uint32_t k_NoMaterial = 1u << 24;

// What one solve did (for the caller's benchmarks and messages).
struct SolveStats
{
  int32_t patches_found = 0;   // flat patches before the area filter
  int32_t patches = 0;         // patches kept
  int32_t free_pixels = 0;     // num_to_solve
  int32_t unknowns = 0;        // free pixels + patches - 1
  int32_t equations = 0;
  double factorize_ms = 0.0;   // SparseLU analysis, factorisation and solve
  double total_ms = 0.0;
  bool planar = false;         // fell back to planar offsets (all 0)
};

} // namespace CurvedOffsets

// Pixels (x, y) with x0 <= x < x1 and y0 <= y < y1.
struct CurvedRegion
{
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Whether the pixel (clamped into the grid) has material and none of its
// four neighbours (clamped) with material differs from it by more than v.
bool isFlatPixel(const CurvedOffsets::Grid<uint32_t> &grid, int32_t x, int32_t y, int64_t v);

// Lowers (top) or raises (bottom) every neighbour of the 3 x 3 block of each
// inner pixel until no neighbour lies more than 'step' below (top) or above
// (bottom) the pixel's value, in full passes until a pass changes nothing.
// When snaps is given, a pixel whose neighbour changed has its snap zeroed.
// Returns the number of passes.
int32_t limitSlope(int64_t step, CurvedOffsets::Grid<uint32_t> &grid, CurvedOffsets::Grid<int32_t> *snaps, bool top);

// Solves 'grid' (W x W depths) in place into offsets whose smallest value is
// 0, writing 'mask' (W x W, the pixels placed) and 'snaps' (resized to W x W).
// Only the z extent of grid_box is used. Progress lines go to the error
// stream. When no patch survives the filter, or the system cannot be solved
// to finite values, the offsets fall back to planar (all 0, mask 0) with a
// warning line, and the stats say so.
void solveCurvedOffsets(const Cadmo::Geometry::AAB<3, float> &grid_box, const CurvedRegion &roi,
                        CurvedOffsets::Grid<uint32_t> &grid, CurvedOffsets::Grid<uint8_t> &mask,
                        double pixel_size_mm, double slope, double filter_mm, CurvedOffsets::Grid<int32_t> &snaps,
                        bool top, CurvedOffsets::SolveStats *stats = nullptr);

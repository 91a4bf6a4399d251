// Curved slicing in the dexel slicer: before slicing, every pixel of the
// slicer's grid gets a depth offset (24-bit fragment depth units) solved from
// the part's top surface (and bottom surface in smooth mode); while slicing,
// the depth remap shifts each record of the pixel up by it, so that planar
// slices of the shifted depths are curved layers. The grids live in the
// CurvedSlicingPlan.
#pragma once

#include "CSGTreeDexelSlicer.h"
#include "CurvedOffsetSolver.h"
#include "CurvedSlicingPlan.h"
#include "DexelSweep.h"

#include "DexelBuffer.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <vector>

// The settings of a curved run.
struct CurvedSlicingSettings
{
  double pixel_size_mm = 0.0;
  double slope = 0.0;     // maximum feature slope of the curving
  double slope_max = 0.0; // maximum slope for collision avoidance (smooth)
  bool smooth = false;    // blend between a curved bottom and a curved top
  double small_feature_filter_mm = 0.0;
};

// What the tile scans gather before the solves.
struct CurvedSlicingScan
{
  uint32_t width = 0; // W = T x N
  std::vector<uint8_t> occupied;
  int32_t minX = 2147483647, minY = 2147483647, maxX = -2147483647, maxY = -2147483647;
  uint32_t maxDepth = 0;
};

// Rasterises every tile once more and solves the offsets into the plan's
// grids (W = tile_res x num_tiles pixels a side). The plan's m_DepthUnitMM and
// m_DepthOriginZ must be set. Progress goes to the error stream. Fatal
// "[prepareCurvedSlicing] could not allocate enough memory for curved
// slicing." when the grids do not fit, and the tile's "Out of GPU memory,
// please reduce tile size.".
void prepareCurvedSlicing(Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer, int32_t num_tiles, int32_t tile_res,
                          const Cadmo::Geometry::AAB<3, float> &grid_box, const CurvedSlicingSettings &settings,
                          CurvedSlicingPlan &plan);

// The steps of prepareCurvedSlicing without the GPU: the grids at their
// starting values, then the resolved lists of each tile, then the solves.
void startCurvedGrids(CurvedSlicingPlan &plan, uint32_t width, const Cadmo::Geometry::AAB<3, float> &grid_box,
                      double pixel_size_mm, CurvedSlicingScan &scan);
void scanCurvedTile(CurvedSlicingPlan &plan, const DexelRecords &records, int32_t tile_x, int32_t tile_y,
                    int32_t tile_res, CurvedSlicingScan &scan);
// Returns the stats of the top solve.
CurvedOffsets::SolveStats solveCurvedGrids(CurvedSlicingPlan &plan, const CurvedSlicingScan &scan,
                                           const Cadmo::Geometry::AAB<3, float> &grid_box,
                                           const CurvedSlicingSettings &settings);

// The run's depth remap: (tile-local pixel, depth, last) -> the depth less
// the pixel's offset (blended between the bottom and top offsets when
// smooth). Reads the step's current tile: valid only inside its run.
DexelDepthRemap curvedDepthRemap(const CSGTreeDexelSlicer_Step *step, int32_t tile_res, int32_t resolution,
                                 const CurvedSlicingPlan *plan, bool smooth);

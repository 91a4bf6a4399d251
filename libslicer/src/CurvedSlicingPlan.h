// Curved slicing: a uniform plan and planner that also carry the per-pixel
// grids the discrete slicer's curved preparation fills (depths and offsets in
// 24-bit fragment depth units over the slicer's pixel grid) and the
// finalizing stage reads.
#pragma once

#include "SlicingPlanner.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array2D.h"

#include <cstdint>

// A uniform plan (slice ranges by the uniform rule) with the curved-slicing
// storage. Every grid is W x W pixels of the slicer's grid, pixel (X, Y) at
// X + W * Y; all are empty when the plan is made. A depth d stands for the
// height m_DepthOriginZ + (2^24 - d) * m_DepthUnitMM.
class CurvedSlicingPlan : public UniformSlicingPlan
{
public:
  template <typename T>
  using Grid = Cadmo::Memory::Array::Array2D<T>;

  // The finalizing stage's grids 1 to 4.
  enum FinalizingGrid : int
  {
    e_TopDepthGrid = 1,
    e_BottomDepthGrid = 2,
    e_TopOffsetGrid = 3,
    e_BottomOffsetGrid = 4,
  };

  Cadmo::Math::v2f m_GridOrigin = Cadmo::Math::v2f(0.0f, 0.0f); // grid minimum x, y (mm)
  double m_PixelSizeMM = 0.0;   // side of one pixel (mm)
  Grid<uint32_t> m_TopDepth;    // smallest depth of each pixel (highest surface)
  Grid<uint32_t> m_BottomDepth; // largest depth (lowest surface)
  double m_DepthUnitMM = 0.0;   // height of one depth unit (mm)
  double m_DepthOriginZ = 0.0;  // grid minimum z (mm)
  int32_t m_MaxDepth = 0;       // largest depth of all lists
  Grid<uint32_t> m_TopOffset;   // solved offset subtracted at the top surface
  Grid<uint8_t> m_SolvedMask;   // pixels the offset solver placed
  Grid<int32_t> m_TopSnaps;     // snap corrections of the top solve
  Grid<uint32_t> m_BottomOffset; // offset at the bottom surface (smooth mode)
  Grid<int32_t> m_BottomSnaps;   // snap corrections of the bottom solve

  // The finalizing stage's grid g (1 to 4) at pixel (cx, cy), clamped into
  // the grid; 0 for an empty grid or another g.
  int32_t finalizingValue(int g, int32_t cx, int32_t cy) const;
};

// A uniform planner over the box and thickness whose plan is a
// CurvedSlicingPlan holding a copy of the uniform slices.
class CurvedSlicingPlanner : public UniformSlicingPlanner
{
public:
  CurvedSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box, double thickness);
  const SlicingPlan *getPlan() const override { return &m_Curved; }
  CurvedSlicingPlan &curvedPlan() { return m_Curved; }

private:
  CurvedSlicingPlan m_Curved;
};

// Curved slicing: a uniform plan and planner that also carry the storage the
// discrete slicer's curved preparation fills (height grids over the print, in
// cells of a given xy step in millimetres) and the finalizing stage reads.
#pragma once

#include "SlicingPlanner.h"

#include <array>
#include <cstdint>
#include <vector>

// One integer grid of the curved-slicing storage: cells row after row, the
// cell (cx, cy) at cx + width * cy. Empty when the plan is made.
struct CurvedSlicingGrid
{
  std::vector<int32_t> cells;
  int32_t height = 0;
  int32_t width = 0;

  int32_t at(int32_t cx, int32_t cy) const { return cells[size_t(cx) + size_t(width) * size_t(cy)]; }
};

// A uniform plan (slice ranges by the uniform rule) with the curved-slicing
// storage. The finalizing stage reads grids 1 to 4 of m_Grids.
class CurvedSlicingPlan : public UniformSlicingPlan
{
public:
  static constexpr int e_NumGrids = 8;

  double m_XYStepMm = 0.0;   // side of one grid cell
  double m_DepthScale = 0.0; // grid value to millimetres
  double m_DepthOffset = 0.0;
  std::array<CurvedSlicingGrid, e_NumGrids> m_Grids;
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

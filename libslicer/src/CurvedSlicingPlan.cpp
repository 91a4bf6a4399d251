// Curved slicing planner: the uniform slices copied into the curved plan.
#include "CurvedSlicingPlan.h"

#include <algorithm>

int32_t CurvedSlicingPlan::finalizingValue(int g, int32_t cx, int32_t cy) const
{
  const Grid<uint32_t> *grid = nullptr;
  switch (g) {
  case e_TopDepthGrid: grid = &m_TopDepth; break;
  case e_BottomDepthGrid: grid = &m_BottomDepth; break;
  case e_TopOffsetGrid: grid = &m_TopOffset; break;
  case e_BottomOffsetGrid: grid = &m_BottomOffset; break;
  default: return 0;
  }
  // An empty grid would give the clamps below an upper bound of -1, under their lower bound of 0.
  if (grid->xsize() == 0 || grid->ysize() == 0) {
    return 0;
  }
  // In a grid 100 pixels wide, cx = -3 reads column 0 and cx = 250 reads column 99.
  const int64_t x = std::clamp<int64_t>(cx, 0, int64_t(grid->xsize()) - 1);
  const int64_t y = std::clamp<int64_t>(cy, 0, int64_t(grid->ysize()) - 1);
  return int32_t(grid->at(x, y));
}

CurvedSlicingPlanner::CurvedSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box, double thickness)
    : UniformSlicingPlanner(box, thickness)
{
  // getPlan hands out m_Curved instead of m_Plan, so the slices, origin and thickness have to be
  // carried over here.
  m_Curved.m_Slices = m_Plan.m_Slices;
  m_Curved.m_ZOrigin = m_Plan.m_ZOrigin;
  m_Curved.m_Thickness = m_Plan.m_Thickness;
}

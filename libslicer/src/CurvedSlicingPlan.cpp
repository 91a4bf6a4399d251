// Curved slicing planner: the uniform slices copied into the curved plan.
#include "CurvedSlicingPlan.h"

CurvedSlicingPlanner::CurvedSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box, double thickness)
    : UniformSlicingPlanner(box, thickness)
{
  m_Curved.m_Slices = m_Plan.m_Slices;
  m_Curved.m_ZOrigin = m_Plan.m_ZOrigin;
  m_Curved.m_Thickness = m_Plan.m_Thickness;
}

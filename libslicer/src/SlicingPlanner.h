// Slicing planners: they build a slicing plan once from their inputs and hold
// it for as long as they live. Heights in millimetres.
#pragma once

#include "SlicingPlan.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"

#include <utility>
#include <vector>

class SlicingPlanner
{
public:
  virtual ~SlicingPlanner();
  // The plan held by the planner, valid while the planner lives.
  virtual const SlicingPlan *getPlan() const = 0;
};

using SlicingPlannerPtr = Cadmo::Memory::Pointer::AutoPtr<SlicingPlanner>;

// Cuts the z extent of a box into ceil(height / thickness) slices of the given
// thickness from the box bottom; the last slice may end above the box top. A
// box of no height (or an empty box) gives an empty plan. A thickness that is
// not a positive number, or a count of slices beyond the int range, throws
// Cadmo::Errors::Fatal.
class UniformSlicingPlanner : public SlicingPlanner
{
public:
  UniformSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box, double thickness);
  const SlicingPlan *getPlan() const override { return &m_Plan; }

protected:
  UniformSlicingPlan m_Plan;
};

// Takes a list of slices computed elsewhere and checks it: the first bottom is
// the box bottom, each slice starts exactly where the previous one ended and
// ends above its bottom. A list that breaks this throws Cadmo::Errors::Fatal.
// Prints "[AdaptiveSlicingPlanner] num slices = <n>" to the error stream.
class AdaptiveSlicingPlanner : public SlicingPlanner
{
public:
  AdaptiveSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box,
                         const std::vector<std::pair<double, double>> &slices);
  const SlicingPlan *getPlan() const override { return &m_Plan; }

protected:
  AdaptiveSlicingPlan m_Plan;
};

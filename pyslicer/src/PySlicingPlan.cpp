#include "PySlicingPlan.h"

#include "PyArgumentError.h"
#include "PyInterpreterExit.h"

#include "Cadmo/Geometry/AAB.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cmath>
#include <stdexcept>

using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::v3f;
using PyBindings::throwArgumentError;

// ---- PySlicingPlan -----------------------------------------------------------

PySlicingPlan::PySlicingPlan(const SlicingPlannerPtr &planner) : m_Planner(planner)
{
  m_Slices = m_Planner->getPlan()->m_Slices;
}

PySlicingPlan::PySlicingPlan(const PySlicingPlan &other) : SlicingPlan(other), SlicingPlanner(), m_Planner(other.m_Planner) {}

PySlicingPlan::PySlicingPlan(std::vector<Slice> slices)
{
  m_Slices = std::move(slices);
}

PySlicingPlan::~PySlicingPlan() = default;

std::pair<int, int> PySlicingPlan::getSliceRange(double from_mm, double to_mm) const
{
  if (m_Planner.isNull()) {
    // A plan of given slices has no rule of its own to choose among them.
    throw PyBindings::MissingOverride(
        "[SlicingPlan] get_slice_range: a plan made from its slices has no rule to choose the slices of a height "
        "range; define get_slice_range in a subclass of SlicingPlan, or use UniformSlicingPlan or "
        "AdaptiveSlicingPlan");
  }
  return m_Planner->getPlan()->getSliceRange(from_mm, to_mm);
}

const SlicingPlan *PySlicingPlan::getPlan() const
{
  return m_Planner->getPlan();
}

// ---- PyUserSlicingPlan -------------------------------------------------------

PyUserSlicingPlan::PyUserSlicingPlan(std::vector<Slice> slices) : PySlicingPlan(std::move(slices)) {}

std::pair<int, int> PyUserSlicingPlan::getSliceRange(double from_mm, double to_mm) const
{
  // pybind11 finds the override (not the bound method of SlicingPlan itself,
  // and not while that override runs on this object), remembers per Python
  // type that there is none, and holds the interpreter lock for the lookup,
  // the call and the conversion only. Once the interpreter exits, the thread
  // parks here instead (PyLocked).
  const PyBindings::PyLocked locked;
  if (!locked.available()) {
    // (The process ends: no slice.)
    return {0, -1};
  }
  PYBIND11_OVERRIDE_NAME(PYBIND11_TYPE(std::pair<int, int>), PySlicingPlan, "get_slice_range", getSliceRange,
                         from_mm, to_mm);
}

const SlicingPlan *PyUserSlicingPlan::getPlan() const
{
  return this;
}

// ---- PyUniformSlicingPlan ----------------------------------------------------

namespace {

// The planner of equal slices, once its inputs are known to give a plan: the
// box and the planner themselves refuse bad inputs only by stopping.
SlicingPlannerPtr uniformPlanner(double from_mm, double to_mm, double thickness)
{
  const float from = float(from_mm);
  const float to = float(to_mm);
  if (!std::isfinite(from) || !std::isfinite(to)) {
    throwArgumentError("[UniformSlicingPlan] from_mm and to_mm must be finite numbers in single precision (got %g "
                       "and %g).",
                       from_mm, to_mm);
  }
  if (from > to) {
    throwArgumentError("[UniformSlicingPlan] from_mm (%g) is above to_mm (%g).", from_mm, to_mm);
  }
  if (!(thickness > 0.0) || !std::isfinite(thickness)) {
    throwArgumentError("[UniformSlicingPlan] the thickness must be a positive number of mm (got %g).", thickness);
  }
  // The planner's own count: the height in single precision over the thickness.
  const float height = to - from;
  if (!(std::ceil(double(height) / thickness) <= double(INT_MAX))) {
    throwArgumentError("[UniformSlicingPlan] %g mm cut into slices of %g mm gives more than %d slices.",
                       double(height), thickness, INT_MAX);
  }
  return SlicingPlannerPtr(new UniformSlicingPlanner(Box(v3f(from), v3f(to)), thickness));
}

SlicingPlannerPtr adaptivePlanner(const std::vector<SlicingPlan::Slice> &slices)
{
  if (slices.empty()) {
    throw std::out_of_range("index 0 is out of bounds for axis 0 with size 0");
  }
  const int n = int(slices.size());
  for (int s = 0; s < n; ++s) {
    if (!std::isfinite(slices[s].first) || !std::isfinite(slices[s].second)) {
      throwArgumentError("[AdaptiveSlicingPlan] slice %d has a height that is not a finite number (%g, %g).", s,
                         slices[s].first, slices[s].second);
    }
  }
  const float first = float(slices.front().first);
  const float last = float(slices.back().second);
  if (!std::isfinite(first) || !std::isfinite(last)) {
    throwArgumentError("[AdaptiveSlicingPlan] the heights %g and %g do not fit in single precision.",
                       slices.front().first, slices.back().second);
  }
  if (first > last) {
    throwArgumentError("[AdaptiveSlicingPlan] the first bottom (%.17g) is above the last top (%.17g).",
                       slices.front().first, slices.back().second);
  }
  // The planner's rule: slice 0 starts at the box bottom (the first bottom in
  // single precision), every later slice at the previous top, exactly.
  double prevTop = double(first);
  for (int s = 0; s < n; ++s) {
    if (!(slices[s].first == prevTop)) {
      if (s == 0) {
        throwArgumentError("[AdaptiveSlicingPlan] the first bottom %.17g is not a single-precision number (nearest "
                           "%.17g).",
                           slices[s].first, prevTop);
      }
      throwArgumentError("[AdaptiveSlicingPlan] slice %d starts at %.17g, not at the top %.17g of slice %d.", s,
                         slices[s].first, prevTop, s - 1);
    }
    if (!(slices[s].second > slices[s].first)) {
      throwArgumentError("[AdaptiveSlicingPlan] slice %d ends at %.17g, not above its bottom %.17g.", s,
                         slices[s].second, slices[s].first);
    }
    prevTop = slices[s].second;
  }
  return SlicingPlannerPtr(new AdaptiveSlicingPlanner(Box(v3f(first), v3f(last)), slices));
}

} // namespace

PyUniformSlicingPlan::PyUniformSlicingPlan(double from_mm, double to_mm, double thickness)
    : PySlicingPlan(uniformPlanner(from_mm, to_mm, thickness))
{
}

// ---- PyAdaptiveSlicingPlan ---------------------------------------------------

PyAdaptiveSlicingPlan::PyAdaptiveSlicingPlan(const std::vector<Slice> &slices) : PySlicingPlan(adaptivePlanner(slices))
{
}

// The native side of the Python slicing plans: a plan that is also the planner
// the FDM pipeline takes, wrapping a libslicer planner or, for plans made from
// a Python array, answering slice-range queries through Python. Heights in
// millimetres.
#pragma once

#include "PyExport.h"

#include "SlicingPlanner.h"

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

// Python `SlicingPlan` and base of the other plan classes. m_Slices is the
// plan's own copy of the slices, fixed at construction; queries go to the plan
// of the wrapped planner (m_Planner).
class ZZ_PY_EXPORT PySlicingPlan : public SlicingPlan, public SlicingPlanner
{
public:
  // Shares the planner (an empty holder throws "Invalid pointer !") and
  // copies its plan's slices.
  explicit PySlicingPlan(const SlicingPlannerPtr &planner);
  // Copies the slices, shares the planner.
  PySlicingPlan(const PySlicingPlan &other);
  PySlicingPlan &operator=(const PySlicingPlan &) = delete;
  ~PySlicingPlan() override;

  // Forwards to the wrapped planner's plan; without a planner (a plan made
  // from its slices) it throws PyBindings::MissingOverride.
  std::pair<int, int> getSliceRange(double from_mm, double to_mm) const override;
  // The wrapped planner's plan; without a planner it throws "Invalid
  // pointer !" (only plans of given slices lack one, and they are their own
  // plan).
  const SlicingPlan *getPlan() const override;

  const SlicingPlannerPtr &planner() const { return m_Planner; }

protected:
  // A plan of the given slices without planner.
  explicit PySlicingPlan(std::vector<Slice> slices);

  SlicingPlannerPtr m_Planner;
};

// The plan of the `SlicingPlan` constructor and of its Python subclasses: the
// pipeline reads this object itself, and its slice-range query calls the
// Python override of get_slice_range when the object's class has one.
class ZZ_PY_EXPORT PyUserSlicingPlan : public PySlicingPlan
{
public:
  explicit PyUserSlicingPlan(std::vector<Slice> slices);

  // Python's get_slice_range(from_mm, to_mm) when overridden (its result must
  // be two 32-bit integers, else a cast error); otherwise, and inside the
  // override itself, the base behaviour, which has no planner to ask.
  std::pair<int, int> getSliceRange(double from_mm, double to_mm) const override;
  // This object.
  const SlicingPlan *getPlan() const override;
};

// Equal slices of `thickness` from from_mm (rounded to single precision)
// covering up to to_mm.
class ZZ_PY_EXPORT PyUniformSlicingPlan : public PySlicingPlan
{
public:
  // Throws std::invalid_argument ("[UniformSlicingPlan] ...") for heights that
  // are not finite in single precision, from_mm above to_mm, a thickness that
  // is not a positive number, or more than 2^31 - 1 slices.
  PyUniformSlicingPlan(double from_mm, double to_mm, double thickness);
};

// Contiguous slices given by the caller; the first bottom must be a single
// precision number.
class ZZ_PY_EXPORT PyAdaptiveSlicingPlan : public PySlicingPlan
{
public:
  // Throws std::out_of_range for an empty list and std::invalid_argument
  // ("[AdaptiveSlicingPlan] ...") for heights that are not finite, slices that
  // do not follow each other or do not rise.
  explicit PyAdaptiveSlicingPlan(const std::vector<Slice> &slices);
};

namespace PyBindings {

// NotImplementedError in Python: a method a subclass must define.
class MissingOverride : public pybind11::builtin_exception
{
public:
  using pybind11::builtin_exception::builtin_exception;
  void set_error() const override { PyErr_SetString(PyExc_NotImplementedError, what()); }
};

// The plan a native user (the FDM pipeline) reads and queries: the plan object
// is taken through its planner side. Borrowed: the Python plan must outlive it.
inline const SlicingPlan &borrowPlan(const PySlicingPlan &plan)
{
  const SlicingPlanner &planner = plan;
  return *planner.getPlan();
}

} // namespace PyBindings

#include "SlicingPlanBindings.h"

#include "PyArgumentError.h"
#include "PySlicingPlan.h"
#include "SlicerDocstrings.h"

#include <pybind11/stl.h>

#include <algorithm>

namespace py = pybind11;

namespace PyBindings {

std::vector<SlicingPlan::Slice> slicesFromArray(const SliceArray &slices)
{
  if (slices.ndim() != 2 || slices.shape(1) != 2) {
    throwArgumentError("[Slicing Plan] slices must be a 2D numpy array with a Nx2 shape.");
  }
  const auto rows = slices.unchecked<2>();
  std::vector<SlicingPlan::Slice> result;
  result.reserve(size_t(rows.shape(0)));
  for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
    result.emplace_back(rows(i, 0), rows(i, 1));
  }
  return result;
}

py::array_t<double> slicesToArray(const SlicingPlan &plan)
{
  const py::ssize_t n = py::ssize_t(plan.m_Slices.size());
  py::array_t<double> result({n, py::ssize_t(2)});
  auto rows = result.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i) {
    rows(i, 0) = plan.m_Slices[size_t(i)].first;
    rows(i, 1) = plan.m_Slices[size_t(i)].second;
  }
  return result;
}

namespace {

std::pair<int, int> sliceRange(const PySlicingPlan &plan, double from_mm, double to_mm)
{
  std::pair<int, int> range = plan.getSliceRange(from_mm, to_mm);
  if (plan.planner().isNull()) {
    // A subclass's own rule, as it answered.
    return range;
  }
  // The planner's rule counts slices beyond the plan (the pipeline clamps
  // where it indexes); Python gets indices of the plan's slices: first from 0
  // to N, last from -1 to N - 1, first above last when the range holds none.
  const int n = int(plan.m_Slices.size());
  range.first = std::clamp(range.first, 0, n);
  range.second = std::clamp(range.second, -1, n - 1);
  return range;
}

} // namespace

void registerSlicingPlans(py::module_ &m)
{
  // Objects made by the SlicingPlan constructor are always PyUserSlicingPlan,
  // also for the class SlicingPlan itself: the pipeline takes them as they are.
  py::class_<PySlicingPlan, PyUserSlicingPlan>(m, "SlicingPlan", Doc::SlicingPlan)
      .def(py::init([](const SliceArray &slices) { return new PyUserSlicingPlan(slicesFromArray(slices)); }),
           Doc::SlicingPlanInit)
      .def("get_slice_range", &sliceRange, py::arg("from_mm"), py::arg("to_mm"), Doc::SlicingPlanRange)
      .def_property_readonly(
          "slices", [](const PySlicingPlan &plan) { return slicesToArray(plan); }, Doc::SlicingPlanSlices);

  py::class_<PyUniformSlicingPlan, PySlicingPlan>(m, "UniformSlicingPlan", Doc::UniformSlicingPlan)
      .def(py::init<double, double, double>(), py::arg("from_mm"), py::arg("to_mm"), py::arg("thickness"),
           Doc::UniformSlicingPlanInit);

  py::class_<PyAdaptiveSlicingPlan, PySlicingPlan>(m, "AdaptiveSlicingPlan", Doc::AdaptiveSlicingPlan)
      .def(py::init([](const SliceArray &slices) { return new PyAdaptiveSlicingPlan(slicesFromArray(slices)); }),
           py::arg("slices"), Doc::AdaptiveSlicingPlanInit);
}

} // namespace PyBindings

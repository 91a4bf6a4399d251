/*
 * Exposes slicing plans to Python and converts their slices between NumPy arrays and native lists
 * of pairs. An array given to a constructor is checked and copied into the list the new plan is
 * built from, and the slices property makes the opposite trip. Both directions copy, so changing
 * an array later leaves the plan as it was.
 */
#include "SlicingPlanBindings.h"

#include "PyArgumentError.h"
#include "PySlicingPlan.h"
#include "SlicerDocstrings.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace PyBindings {

std::vector<SlicingPlan::Slice> slicesFromArray(const SliceArray &slices)
{
  // ndim is tested first because shape(1) raises pybind11's own index error on a 1D array. Shape
  // (0, 2) passes and gives an empty list; shape (0,) is refused.
  if (slices.ndim() != 2 || slices.shape(1) != 2) {
    throwArgumentError("[Slicing Plan] slices must be a 2D numpy array with a Nx2 shape.");
  }
  // Element access here has no bounds checks and relies on the shape test above.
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
  // A plan without slices gives a 0 x 2 array, which slicesFromArray accepts again.
  const py::ssize_t n = py::ssize_t(plan.m_Slices.size());
  py::array_t<double> result({n, py::ssize_t(2)});
  auto rows = result.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i) {
    rows(i, 0) = plan.m_Slices[size_t(i)].first;
    rows(i, 1) = plan.m_Slices[size_t(i)].second;
  }
  return result;
}

void registerSlicingPlans(py::module_ &m)
{
  // Objects made by the SlicingPlan constructor are always PyUserSlicingPlan,
  // also for the class SlicingPlan itself: the pipeline takes them as they are.
  py::class_<PySlicingPlan, PyUserSlicingPlan>(m, "SlicingPlan", Doc::SlicingPlan)
      .def(py::init([](const SliceArray &slices) { return new PyUserSlicingPlan(slicesFromArray(slices)); }),
           Doc::SlicingPlanInit)
      .def(
          "get_slice_range",
          [](const PySlicingPlan &plan, double from_mm, double to_mm) { return plan.getSliceRange(from_mm, to_mm); },
          py::arg("from_mm"), py::arg("to_mm"), Doc::SlicingPlanRange)
      .def_property_readonly(
          "slices", [](const PySlicingPlan &plan) { return slicesToArray(plan); }, Doc::SlicingPlanSlices);

  // pybind11 refuses a class whose base is not yet registered, so SlicingPlan must come first.
  py::class_<PyUniformSlicingPlan, PySlicingPlan>(m, "UniformSlicingPlan", Doc::UniformSlicingPlan)
      .def(py::init<double, double, double>(), py::arg("from_mm"), py::arg("to_mm"), py::arg("thickness"),
           Doc::UniformSlicingPlanInit);

  py::class_<PyAdaptiveSlicingPlan, PySlicingPlan>(m, "AdaptiveSlicingPlan", Doc::AdaptiveSlicingPlan)
      .def(py::init([](const SliceArray &slices) { return new PyAdaptiveSlicingPlan(slicesFromArray(slices)); }),
           py::arg("slices"), Doc::AdaptiveSlicingPlanInit);
}

} // namespace PyBindings

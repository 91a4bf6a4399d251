// Registration of the Python slicing-plan classes `SlicingPlan`,
// `UniformSlicingPlan` and `AdaptiveSlicingPlan`, and the conversions between
// NumPy slice arrays (N x 2 float64, rows of bottom and top) and slice lists.
#pragma once

#include "SlicingPlan.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

namespace PyBindings {

using SliceArray = pybind11::array_t<double, pybind11::array::forcecast>;

// Rows of a 2D array of two columns, read through its strides; any other shape
// throws "[Slicing Plan] slices must be a 2D numpy array with a Nx2 shape.".
std::vector<SlicingPlan::Slice> slicesFromArray(const SliceArray &slices);

// A new N x 2 float64 array of the plan's slices.
pybind11::array_t<double> slicesToArray(const SlicingPlan &plan);

// The three classes, in this order, on the module.
void registerSlicingPlans(pybind11::module_ &m);

} // namespace PyBindings

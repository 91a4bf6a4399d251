// Registration of the Python classes `Shape` and `Brush`, and the conversions
// they share with the modeler: NumPy 4x4 matrices to placement matrices, and
// shapes to Python objects.
#pragma once

#include "PyShape.h"

#include "Cadmo/Math/Matrix4x4.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace PyBindings {

using MatrixArray = pybind11::array_t<float, pybind11::array::forcecast>;

// The matrix whose element (i, j) is the array's [i, j], read through the
// strides; any shape but 4 x 4 throws "[NumPy2Cadmo_4x4m] argument must be a
// NumPy 4x4 matrix".
Cadmo::Math::m4x4f matrixFromArray(const MatrixArray &m);

// A new Shape over a copy of the shape's node placed by m times the node's
// transform; the shape is unchanged. A shape without node throws Fatal.
PyShape transformedShape(const PyShape &shape, const Cadmo::Math::m4x4f &m);

// The shape behind a Python object; None or any object that is not a Shape
// throws pybind11's cast error (RuntimeError in Python), as the binding library
// of the scripts' first users did for None.
const PyShape &castShape(const pybind11::handle &object);

// (minimum, maximum): two new float32 arrays of three values, the box of the
// shape's tree; the empty box for a shape without node.
pybind11::tuple shapeBox(const PyShape &shape);

// `Shape`, then `Brush`, on the module.
void registerShapes(pybind11::module_ &m);

} // namespace PyBindings

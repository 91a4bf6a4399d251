// The modeler's shape-building functions: booleans over any number of shapes,
// mesh files, and the primitives (sphere, cube, cone, cylinder, polyhedron).
// Each returns a new slicer `Shape` over the node the CSG builders make.
#pragma once

#include <pybind11/pybind11.h>

namespace PyModeler {

// The functions, in their order, on the module.
void registerShapeFunctions(pybind11::module_ &m);

} // namespace PyModeler

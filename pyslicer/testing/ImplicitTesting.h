// The test module's readers of implicit nodes and 3D textures.
#pragma once

#include <pybind11/pybind11.h>

// implicit_state, clone_shape and texture_state on the test module.
void registerImplicitTesting(pybind11::module_ &m);

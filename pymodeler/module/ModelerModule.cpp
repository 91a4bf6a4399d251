// The extension module `zizadovi.modeler`: its init function and the order in
// which the module's exception, classes, functions and docstring are
// registered. Its shapes are the `Shape` objects of zizadovi.slicer, which it
// imports first and finds in the registry both modules share.

#include "ModelerDocstrings.h"
#include "PyFatal.h"
#include "PyFunctionHeadings.h"
#include "PyInterpreterExit.h"
#include "PyImplicit.h"
#include "PyTex3D.h"
#include "ShapeFunctions.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

void registerModeler(py::module_ &m)
{
  // Registers Shape, Application and the slicer's translator.
  py::module_ slicer = py::module_::import("zizadovi.slicer");
  // Derived from the slicer's Fatal: `except slicer.Fatal` still catches once
  // this module's translator, tried first, raises ours.
  PyBindings::registerFatal(m, PyModeler::Doc::Fatal, slicer.attr("Fatal"));
  slicer = py::module_();
  PyBindings::installExitFunction();
  PyModeler::registerTex3D(m);
  PyModeler::registerImplicit(m);
  PyModeler::registerShapeFunctions(m);
  PyModeler::registerImplicitFunctions(m);
  PyBindings::headFunctionsBySignature(m);
  m.doc() = "\n    This module contains the functions to create primitive shapes and the functions to build your CSG "
            "Tree.\n  ";
}

} // namespace

// Single-phase initialisation: the module keeps its state in this library's
// globals and is made once per process.
PYBIND11_PLUGIN_IMPL(modeler)
{
  PYBIND11_CHECK_PYTHON_VERSION
  try {
    py::detail::ensure_internals();
    static PyModuleDef definition;
    py::module_ m = py::module_::create_extension_module("modeler", nullptr, &definition);
    registerModeler(m);
    return m.ptr(); // the reference of PyModule_Create
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}

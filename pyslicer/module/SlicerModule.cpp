// The extension module `zizadovi.slicer`: its init function and the order in
// which the module's exception, classes and docstring are registered.

#include "ApplicationBindings.h"
#include "PyFatal.h"
#include "PyFunctionHeadings.h"
#include "PyInterpreterExit.h"
#include "PyOutline.h"
#include "PySlicer.h"
#include "ShapeBindings.h"
#include "SlicerDocstrings.h"
#include "SlicingPlanBindings.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// Raises ModuleNotFoundError (or what the import machinery raises) when NumPy
// cannot be found, without importing it. Asked as the import system asks: the
// module already imported (None there means refused), else each finder of
// sys.meta_path in turn; importlib.util would cost every import 2.5 ms.
void requireNumpy()
{
  const py::module_ sys = py::module_::import("sys");
  const py::dict modules = sys.attr("modules");
  if (modules.contains("numpy")) {
    if (!py::handle(modules["numpy"]).is_none()) {
      return;
    }
  } else {
    for (const py::handle finder : py::list(sys.attr("meta_path"))) {
      if (py::hasattr(finder, "find_spec") && !finder.attr("find_spec")("numpy", py::none()).is_none()) {
        return;
      }
    }
  }
  PyErr_SetString(PyExc_ModuleNotFoundError, "No module named 'numpy'");
  throw py::error_already_set();
}

void registerSlicer(py::module_ &m)
{
  PyBindings::registerFatal(m, PyBindings::Doc::Fatal);
  PyBindings::registerApplication(m);
  // A module without NumPy fails now, not at its first array; NumPy itself
  // (with its thread pools) is loaded by the first array that crosses.
  requireNumpy();
  PyBindings::registerShapes(m);
  PyBindings::registerOutlines(m);
  PyBindings::registerSlicingPlans(m);
  PyBindings::registerFilamentSlicer(m);
  // Private: the command line of "python -m zizadovi".
  PyBindings::registerCommandLine(m);
  PyBindings::headFunctionsBySignature(m);
  // Threads still within a call when the interpreter exits park there.
  PyBindings::installExitFunction();
  m.doc() = "This module contains the class and the functions needed to create your slicer object and to slice "
            "with it.";
}

} // namespace

// Single-phase initialisation: the module keeps its state in this library's
// globals and is made once per process.
PYBIND11_PLUGIN_IMPL(slicer)
{
  PYBIND11_CHECK_PYTHON_VERSION
  try {
    py::detail::ensure_internals();
    static PyModuleDef definition;
    py::module_ m = py::module_::create_extension_module("slicer", nullptr, &definition);
    registerSlicer(m);
    return m.ptr(); // the reference of PyModule_Create
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}

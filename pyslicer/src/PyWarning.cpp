#include "PyWarning.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace PyBindings {

void warnPython(const std::string &text)
{
  PyObject *decoded = PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "replace");
  if (decoded == nullptr) {
    throw py::error_already_set();
  }
  const py::object message = py::reinterpret_steal<py::object>(decoded);
  // Called from native code, level 1 is the Python line that made the call.
  py::module_::import("warnings").attr("warn")(message, py::handle(PyExc_UserWarning), 1);
}

} // namespace PyBindings

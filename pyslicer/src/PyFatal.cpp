#include "PyFatal.h"

#include "Cadmo/Errors/Fatal.h"

#include <exception>
#include <string>

namespace PyBindings {

namespace {

// One class per module copy of this archive, kept for the life of the process.
PyObject *g_FatalClass = nullptr;

} // namespace

PyObject *fatalClass()
{
  return g_FatalClass;
}

void registerFatal(pybind11::module_ &m, pybind11::handle base)
{
  if (g_FatalClass == nullptr) {
    const std::string name = pybind11::cast<std::string>(m.attr("__name__")) + ".Fatal";
    PyObject *cls = PyErr_NewException(name.c_str(), base.ptr(), nullptr);
    if (cls == nullptr) {
      throw pybind11::error_already_set();
    }
    g_FatalClass = cls;
  }
  m.attr("Fatal") = pybind11::handle(g_FatalClass);

  pybind11::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) {
        std::rethrow_exception(p);
      }
    } catch (const Cadmo::Errors::Fatal &e) {
      PyErr_SetString(g_FatalClass, e.message());
    }
  });
}

} // namespace PyBindings

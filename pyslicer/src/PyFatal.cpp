#include "PyFatal.h"

#include "PyProcessState.h"
#include "PyText.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace PyBindings {

namespace {

// One class per module copy of this archive, kept for the life of the process.
PyObject *g_FatalClass = nullptr;

bool isUtf8(const char *text)
{
  PyObject *decoded = PyUnicode_DecodeUTF8(text, Py_ssize_t(std::strlen(text)), "strict");
  if (decoded == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(decoded);
  return true;
}

// The Python class pybind11 gives a standard exception.
PyObject *standardClass(const std::exception &e)
{
  if (dynamic_cast<const std::bad_alloc *>(&e) != nullptr) {
    return PyExc_MemoryError;
  }
  if (dynamic_cast<const std::domain_error *>(&e) != nullptr ||
      dynamic_cast<const std::invalid_argument *>(&e) != nullptr ||
      dynamic_cast<const std::length_error *>(&e) != nullptr ||
      dynamic_cast<const std::range_error *>(&e) != nullptr) {
    return PyExc_ValueError;
  }
  if (dynamic_cast<const std::out_of_range *>(&e) != nullptr) {
    return PyExc_IndexError;
  }
  if (dynamic_cast<const std::overflow_error *>(&e) != nullptr) {
    return PyExc_OverflowError;
  }
  return PyExc_RuntimeError;
}

} // namespace

PyObject *fatalClass()
{
  return g_FatalClass;
}

void registerFatal(pybind11::module_ &m, const char *doc, pybind11::handle base)
{
  if (g_FatalClass == nullptr) {
    const std::string name = pybind11::cast<std::string>(m.attr("__name__")) + ".Fatal";
    PyObject *cls = PyErr_NewExceptionWithDoc(name.c_str(), doc, base.ptr(), nullptr);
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
      PyErr_SetObject(g_FatalClass, nativeText(e.message()).ptr());
      raiseCallbackFailureInstead();
    } catch (const pybind11::error_already_set &) {
      throw;
    } catch (const pybind11::builtin_exception &) {
      throw;
    } catch (const std::exception &e) {
      // pybind11 translates the standard exceptions, but decodes their text
      // strictly: a text with invalid bytes (a file's bytes, a file name)
      // would become a UnicodeDecodeError. Such texts get the same class here.
      if (isUtf8(e.what())) {
        throw;
      }
      PyErr_SetObject(standardClass(e), nativeText(e.what()).ptr());
      raiseCallbackFailureInstead();
    }
  });
}

} // namespace PyBindings

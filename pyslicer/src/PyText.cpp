/*
 * Decodes native bytes into a new Python str, throwing error_already_set when Python cannot create
 * the object.
 */
#include "PyText.h"

namespace PyBindings {

pybind11::str nativeText(std::string_view text)
{
  PyObject *decoded = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
  if (decoded == nullptr) {
    throw pybind11::error_already_set();
  }
  return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

} // namespace PyBindings

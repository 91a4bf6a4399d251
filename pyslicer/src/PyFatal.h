// The Python exception `Fatal` of a module and the translator that raises it
// for a Cadmo::Errors::Fatal leaving any bound call of any of our modules.
// Native texts reach Python with invalid bytes replaced (U+FFFD), also those
// of the standard exceptions, never as a UnicodeDecodeError.
#pragma once

#include <pybind11/pybind11.h>

namespace PyBindings {

// Creates, on the first call in this module, the exception class
// "<module __name__>.Fatal" with the docstring `doc`, derived from `base`
// (Exception by default), stores
// it as the module's attribute `Fatal`, then puts its translator at the front
// of the translator list shared by every module: the module registered last
// wins.
void registerFatal(pybind11::module_ &m, const char *doc, pybind11::handle base = PyExc_Exception);

// The class made by registerFatal in this module; null before.
PyObject *fatalClass();

} // namespace PyBindings

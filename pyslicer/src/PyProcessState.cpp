/*
 * Gives the package's modules one shared state and carries exceptions out of callbacks that cannot
 * raise them. The first module to ask creates the state and stores it on the package in a capsule,
 * where the others find it. A callback's exception is parked with its thread by
 * keepCallbackFailure, and later made the current Python error by one of the two functions that
 * follow it.
 */
#include "PyProcessState.h"

#include <pybind11/pybind11.h>

#include <pythread.h>

#include <stdexcept>

namespace py = pybind11;

namespace PyBindings {

namespace {

// The package attribute that holds the state, and the capsule's name.
constexpr const char *k_Attribute = "_process_state";
constexpr const char *k_CapsuleName = "zizadovi._process_state";

PyProcessState *find()
{
  const py::module_ package = py::module_::import("zizadovi");
  if (py::hasattr(package, k_Attribute)) {
    const py::object held = package.attr(k_Attribute);
    auto *state = static_cast<PyProcessState *>(PyCapsule_GetPointer(held.ptr(), k_CapsuleName));
    // A null pointer means the attribute is no capsule of this name; Python's error is already
    // set.
    if (state == nullptr) {
      throw py::error_already_set();
    }
    // Checked before other fields are used, since a different layout would put them at other
    // offsets.
    if (state->layout != PyProcessState::e_Layout) {
      throw std::runtime_error("the modules of the package zizadovi come from different builds");
    }
    return state;
  }
  // Lives as long as the process: a module is never unloaded.
  auto *state = new PyProcessState();
  package.attr(k_Attribute) = py::capsule(state, k_CapsuleName);
  return state;
}

} // namespace

PyProcessState &processState()
{
  // Each module finds it once.
  static PyProcessState *s_State = find();
  return *s_State;
}

void keepCallbackFailure(PyObject *exception)
{
  PyProcessState &state = processState();
  if (state.failure != nullptr) {
    Py_DECREF(exception);
    return;
  }
  state.failure = exception;
  state.failureThread = PyThread_get_thread_ident();
  state.failed.store(true);
}

bool restoreCallbackFailure(bool anyThread)
{
  PyProcessState &state = processState();
  if (state.failure == nullptr || (!anyThread && state.failureThread != PyThread_get_thread_ident())) {
    return false;
  }
  // The reference moves from the state to the interpreter, so it is not released here.
  PyObject *failure = state.failure;
  state.failure = nullptr;
  state.failed.store(false);
  PyErr_SetRaisedException(failure);
  return true;
}

void raiseCallbackFailureInstead()
{
  // Taken out first, because restoring the kept failure would overwrite it.
  PyObject *own = PyErr_GetRaisedException();
  if (!restoreCallbackFailure(false)) {
    PyErr_SetRaisedException(own);
    return;
  }
  PyObject *failure = PyErr_GetRaisedException();
  if (own != nullptr) {
    // (Takes over the reference.)
    PyException_SetContext(failure, own);
  }
  PyErr_SetRaisedException(failure);
}

} // namespace PyBindings

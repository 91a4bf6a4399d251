#include "PyNativeWork.h"

#include "Cadmo/Errors/Fatal.h"

#include <pybind11/pybind11.h>

#include <EGL/egl.h>

#include <csignal>

namespace py = pybind11;

namespace PyBindings {

namespace {

// The name of the package attribute that marks a running call. Each module
// of the package links its own copy of this code, so the mark lives in the
// package they share; it is read and set with the interpreter lock held.
constexpr const char *k_RunningMark = "_native_call_running";

py::module_ package() { return py::module_::import("zizadovi"); }

bool onMainThread()
{
  // Without the threading module there is no thread of Python's but the main
  // one (a thread of the bare _thread module aside); its import costs a few
  // milliseconds that a script slicing one part would pay for nothing.
  const py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("threading")) {
    return true;
  }
  const py::module_ threading = modules["threading"];
  const py::object mainIdent = threading.attr("main_thread")().attr("ident");
  const py::object ident = threading.attr("get_ident")();
  return mainIdent.equal(ident);
}

} // namespace

PyNativeWork::PyNativeWork(const char *operation, bool drawing) : m_Operation(operation)
{
  if (drawing && eglGetCurrentContext() == EGL_NO_CONTEXT) {
    throw Cadmo::Errors::Fatal("[%s] the Application's OpenGL context belongs to the thread that made it: call from "
                               "that thread",
                               operation);
  }
  const py::module_ zizadovi = package();
  if (py::hasattr(zizadovi, k_RunningMark) && py::bool_(zizadovi.attr(k_RunningMark))) {
    throw Cadmo::Errors::Fatal("[%s] another slicing or loading call is running in this process: such calls run "
                               "one at a time",
                               operation);
  }
  m_Interrupts = onMainThread();
  if (m_Interrupts && PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
  zizadovi.attr(k_RunningMark) = py::bool_(true);
  m_Guard.emplace(m_Interrupts);
}

PyNativeWork::~PyNativeWork()
{
  handOver();
  // The error of the call being raised survives the clearing of the mark.
  PyObject *raised = PyErr_GetRaisedException();
  if (PyObject *zizadovi = PyImport_ImportModule("zizadovi")) {
    PyObject_SetAttrString(zizadovi, k_RunningMark, Py_False);
    Py_DECREF(zizadovi);
  }
  PyErr_Clear();
  PyErr_SetRaisedException(raised);
}

bool PyNativeWork::interrupted() const { return m_Interrupts && Cadmo::System::Interrupt::requested(); }

void PyNativeWork::checkPythonSignals()
{
  // Often enough for a handler to be timely, rarely enough that a thread
  // that holds the lock slows the work little.
  constexpr std::chrono::milliseconds k_Every(20);
  const auto now = std::chrono::steady_clock::now();
  if (!m_Interrupts || now - m_LastCheck < k_Every) {
    return;
  }
  m_LastCheck = now;
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
}

void PyNativeWork::handOver()
{
  const bool pending = interrupted();
  m_Guard.reset();
  if (pending) {
    Cadmo::System::Interrupt::clear();
    // The signal again, now to the handling the caller had: Python's handler
    // notes it for the interpreter; a default SIGINT ends the process.
    std::raise(SIGINT);
  }
}

void PyNativeWork::raiseInterrupt()
{
  handOver();
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
  throw Cadmo::Errors::Fatal("[%s] interrupted", m_Operation);
}

} // namespace PyBindings

#include "PyNativeWork.h"

#include "PyInterpreterExit.h"
#include "PyProcessState.h"
#include "PyStdoutRedirect.h"

#include "Cadmo/Errors/Fatal.h"

#include <pybind11/pybind11.h>

#include <EGL/egl.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace PyBindings {

namespace {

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

// A change is in progress on 'thread': a call made there comes from one of
// its callbacks (its output, a warning handler).
bool changingOn(const PyProcessState &state, unsigned long thread)
{
  return std::find(state.changing.begin(), state.changing.end(), thread) != state.changing.end();
}

// Lets a change in progress on another thread go on for a moment, without
// the interpreter lock; a Ctrl-C (what a signal handler raises) ends the wait.
void pauseForChanges()
{
  {
    PyUnlocked unlocked;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
}

} // namespace

void PyNativeWork::refuseAsRunning(const char *operation)
{
  throw Cadmo::Errors::Fatal("[%s] another slicing or loading call is running in this process: such calls run "
                             "one at a time",
                             operation);
}

PyNativeWork::Change::Change(const char *operation) : m_State(processState()), m_Thread(PyThread_get_thread_ident())
{
  while (true) {
    // Made by a callback of a change in progress on this thread, it would
    // change what that one is changing.
    if (m_State.working || changingOn(m_State, m_Thread)) {
      refuseAsRunning(operation);
    }
    if (m_State.changing.empty()) {
      break;
    }
    // A change in progress on another thread ends first.
    pauseForChanges();
  }
  m_State.changing.push_back(m_Thread);
  m_Signals.emplace(onMainThread());
}

PyNativeWork::Change::~Change()
{
  std::vector<unsigned long> &changing = m_State.changing;
  const auto entry = std::find(changing.begin(), changing.end(), m_Thread);
  if (entry != changing.end()) {
    changing.erase(entry);
  }
}

void PyNativeWork::requireContextThread(const char *operation)
{
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
    throw Cadmo::Errors::Fatal("[%s] the Application's OpenGL context belongs to the thread that made it: call from "
                               "that thread",
                               operation);
  }
}

PyNativeWork::PyNativeWork(const char *operation, bool drawing)
    : m_Operation(operation), m_State(processState()), m_Uncaught(std::uncaught_exceptions())
{
  // (A callback of the running call is told that, whatever thread it runs on.)
  if (m_State.working) {
    refuseAsRunning(operation);
  }
  if (drawing) {
    requireContextThread(operation);
  }
  // Made by a callback of a change in progress on this thread, the call
  // would read what is being changed.
  if (changingOn(m_State, PyThread_get_thread_ident())) {
    refuseAsRunning(operation);
  }
  // Marked before any Python code runs, which may let another thread in: no
  // other call starts from here on.
  m_State.working = true;
  try {
    // A change in progress on another thread (a printer that loads, say)
    // ends first.
    while (!m_State.changing.empty()) {
      pauseForChanges();
    }
    m_Interrupts = onMainThread();
    if (m_Interrupts && PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
    m_Guard.emplace(m_Interrupts);
    if (m_Interrupts) {
      m_Hold.emplace();
    }
    m_Signals.emplace(m_Interrupts);
  } catch (...) {
    m_Signals.reset();
    m_Hold.reset();
    m_Guard.reset();
    m_State.working = false;
    throw;
  }
  m_HostCheck.emplace(&PyNativeWork::stopForPython, this);
}

PyNativeWork::~PyNativeWork() noexcept(false)
{
  // What the call printed reaches its stream before a handler runs.
  PyOutputScope::flushAll();
  handOver();
  m_State.working = false;
  PyObject *raised = m_Raised;
  m_Raised = nullptr;
  if (std::uncaught_exceptions() > m_Uncaught) {
    // The call's own exception goes on.
    Py_XDECREF(raised);
    return;
  }
  if (restoreCallbackFailure(true)) {
    Py_XDECREF(raised);
    throw py::error_already_set();
  }
  if (raised != nullptr) {
    PyErr_SetRaisedException(raised);
    throw py::error_already_set();
  }
}

bool PyNativeWork::interrupted() const
{
  return m_Stop.load() || m_State.failed.load() || exitBegun() ||
         (m_Interrupts && Cadmo::System::Interrupt::requested());
}

bool PyNativeWork::stopForPython(void *context, bool commit)
{
  auto *work = static_cast<PyNativeWork *>(context);
  // (At the interpreter's exit the output is not put in place.)
  if (work->m_State.failed.load() || exitBegun()) {
    return true;
  }
  if (commit && work->tellBeforeCommit()) {
    return true;
  }
  // At the commit point Python's own pending signals count too (a thread's
  // _thread.interrupt_main); elsewhere only what is held.
  if (!work->m_Interrupts || (!commit && !PySignalHold::pending())) {
    return false;
  }
  PyLocked locked;
  if (!locked.available()) {
    return true;
  }
  work->m_Hold->handOver();
  if (PyErr_CheckSignals() == 0) {
    return false;
  }
  work->keepRaised(PyErr_GetRaisedException());
  return true;
}

void PyNativeWork::keepRaised(PyObject *raised)
{
  if (m_Raised == nullptr) {
    m_Raised = raised;
  } else {
    Py_DECREF(raised);
  }
  m_Stop.store(true);
}

bool PyNativeWork::tellBeforeCommit()
{
  if (!m_BeforeCommit) {
    return false;
  }
  const std::function<void()> tell = std::move(m_BeforeCommit);
  m_BeforeCommit = nullptr;
  PyLocked locked;
  if (!locked.available()) {
    return true;
  }
  try {
    tell();
    return false;
  } catch (py::error_already_set &error) {
    error.restore();
    keepRaised(PyErr_GetRaisedException());
    return true;
  }
}

void PyNativeWork::checkPythonSignals()
{
  if (m_State.failed.load()) {
    PyLocked locked;
    if (locked.available() && restoreCallbackFailure(true)) {
      throw py::error_already_set();
    }
  }
  // A held signal at once. Without one, Python is asked now and then (a
  // thread's _thread.interrupt_main notes no signal): rarely, since taking the
  // lock from a thread that counts in Python costs the work up to Python's
  // switch interval (5 ms) each time.
  constexpr std::chrono::milliseconds k_Every(100);
  const auto now = std::chrono::steady_clock::now();
  if (!m_Interrupts || (!PySignalHold::pending() && now - m_LastCheck < k_Every)) {
    return;
  }
  m_LastCheck = now;
  PyLocked locked;
  if (!locked.available()) {
    return;
  }
  m_Hold->handOver();
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
}

void PyNativeWork::handOver()
{
  if (m_HandedOver) {
    return;
  }
  m_HandedOver = true;
  const bool pending = m_Interrupts && Cadmo::System::Interrupt::requested();
  m_HostCheck.reset();
  if (m_Hold) {
    m_Hold->release();
  }
  m_Guard.reset();
  if (pending) {
    Cadmo::System::Interrupt::clear();
    // The signal again, now to the handling the caller had: Python's handler
    // notes it for the interpreter; a default SIGINT ends the process.
    std::raise(SIGINT);
  }
  if (m_Hold) {
    m_Hold->handOver();
    m_Hold.reset();
  }
}

void PyNativeWork::raiseInterrupt()
{
  handOver();
  // What stopped the work, the first reason first.
  if (restoreCallbackFailure(true)) {
    throw py::error_already_set();
  }
  if (m_Raised != nullptr) {
    PyObject *raised = m_Raised;
    m_Raised = nullptr;
    PyErr_SetRaisedException(raised);
    throw py::error_already_set();
  }
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
  throw Cadmo::Errors::Fatal("[%s] interrupted", m_Operation);
}

} // namespace PyBindings

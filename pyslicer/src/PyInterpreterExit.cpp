#include "PyInterpreterExit.h"

#include "PyProcessState.h"

#include "Cadmo/System/TemporaryFile.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace py = pybind11;

namespace PyBindings {

namespace {

// The state every module of the process shares, found while the interpreter
// lock was held (processState() is asked first at the module's
// initialisation; the object lives as long as the process).
PyProcessState &shared() { return processState(); }

bool exitingThread(const PyProcessState &state)
{
  return state.exitThread == std::this_thread::get_id();
}

// Never returns: the thread waits for good, holding no lock of ours (the
// wait lets 'lock' go).
[[noreturn]] void park(PyProcessState &state, std::unique_lock<std::mutex> &lock)
{
  ++state.parked;
  state.exitChanged.notify_all();
  while (true) {
    state.exitChanged.wait(lock);
  }
}

// At the end of the process (exit, after Python finalised): threads left in
// native work or parked within the modules' calls would meet the destructors
// of the libraries they use; their temporary files are removed and the
// process ends now, with the status it was given.
void endProcess(int status, void *)
{
  PyProcessState &state = shared();
  bool caught = false;
  {
    std::lock_guard<std::mutex> lock(state.exitLock);
    caught = state.native > 0 || state.parked > 0;
  }
  if (!caught) {
    return;
  }
  Cadmo::System::TemporaryFile::removeAll();
  std::fflush(nullptr);
  ::_exit(status);
}

// Python's atexit function of the package (interpreter lock held, before the
// interpreter finalises).
void beginExit()
{
  PyProcessState &state = shared();
  std::unique_lock<std::mutex> lock(state.exitLock);
  state.exitThread = std::this_thread::get_id();
  state.exitBegun.store(true);
  if (!state.endHooked) {
    state.endHooked = ::on_exit(&endProcess, nullptr) == 0;
  }
  if (state.inside <= 0) {
    return;
  }
  // The threads within the calls that hold or wait for the interpreter lock
  // (a callback, the end of a call) leave them or park; bounded, so that a
  // callback that never ends does not keep the process.
  PyThreadState *thread = PyEval_SaveThread();
  state.exitChanged.wait_for(lock, std::chrono::seconds(5), [&state] { return state.inside <= 0; });
  lock.unlock();
  PyEval_RestoreThread(thread);
}

// In the child of a fork, only the thread that forked lives on: the counts
// of the others, and a lock one of them may have held, are gone with them.
void afterFork()
{
  PyProcessState &state = shared();
  new (&state.exitLock) std::mutex();
  new (&state.exitChanged) std::condition_variable();
  const auto own = state.callDepth.find(std::this_thread::get_id());
  const int depth = own != state.callDepth.end() ? own->second : 0;
  state.callDepth.clear();
  if (depth > 0) {
    state.callDepth[std::this_thread::get_id()] = depth;
  }
  state.inside = depth > 0 ? 1 : 0;
  state.native = 0;
  state.parked = 0;
}

} // namespace

void installExitFunction()
{
  // Found now, with the interpreter lock.
  shared();
  // One function for the process: the first module installs it, the package
  // keeps it.
  const py::module_ package = py::module_::import("zizadovi");
  if (py::hasattr(package, "_exit_function")) {
    return;
  }
  const py::cpp_function function(&beginExit);
  package.attr("_exit_function") = function;
  py::module_::import("atexit").attr("register")(function);
  py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") = py::cpp_function(&afterFork));
}

bool exitBegun() { return shared().exitBegun.load(); }

PyCallFrame::PyCallFrame()
{
  PyProcessState &state = shared();
  std::unique_lock<std::mutex> lock(state.exitLock);
  if (state.exitBegun.load() && !exitingThread(state)) {
    // Python would park the thread at its next switch; with the lock let go
    // it parks here.
    lock.unlock();
    PyEval_SaveThread();
    lock.lock();
    park(state, lock);
  }
  if (state.callDepth[std::this_thread::get_id()]++ == 0) {
    ++state.inside;
  }
}

PyCallFrame::~PyCallFrame()
{
  PyProcessState &state = shared();
  std::lock_guard<std::mutex> lock(state.exitLock);
  const auto entry = state.callDepth.find(std::this_thread::get_id());
  if (entry != state.callDepth.end() && --entry->second == 0) {
    state.callDepth.erase(entry);
    --state.inside;
    state.exitChanged.notify_all();
  }
}

PyUnlocked::PyUnlocked()
{
  PyProcessState &state = shared();
  m_Thread = PyEval_SaveThread();
  std::lock_guard<std::mutex> lock(state.exitLock);
  m_InCall = state.callDepth.count(std::this_thread::get_id()) > 0;
  ++state.native;
  if (m_InCall) {
    --state.inside;
    state.exitChanged.notify_all();
  }
}

PyUnlocked::~PyUnlocked()
{
  PyProcessState &state = shared();
  {
    std::unique_lock<std::mutex> lock(state.exitLock);
    --state.native;
    if (state.exitBegun.load() && !exitingThread(state)) {
      park(state, lock);
    }
    if (m_InCall) {
      ++state.inside;
    }
  }
  PyEval_RestoreThread(m_Thread);
}

PyLocked::PyLocked()
{
  if (py::detail::get_thread_state_unchecked() != nullptr) {
    // Held already.
    return;
  }
  PyProcessState &state = shared();
  {
    std::unique_lock<std::mutex> lock(state.exitLock);
    if (state.exitBegun.load()) {
      if (exitingThread(state)) {
        m_Available = false;
        return;
      }
      park(state, lock);
    }
    ++state.inside;
  }
  m_State = PyGILState_Ensure();
  m_Taken = true;
  m_Signals.emplace();
}

PyLocked::~PyLocked()
{
  if (!m_Taken) {
    return;
  }
  m_Signals.reset();
  PyGILState_Release(m_State);
  PyProcessState &state = shared();
  std::lock_guard<std::mutex> lock(state.exitLock);
  --state.inside;
  state.exitChanged.notify_all();
}

} // namespace PyBindings

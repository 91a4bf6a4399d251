// PyInterpreterExit: the interpreter's exit as the threads within the
// modules' calls meet it. Once the exit begins (the package's exit function,
// run by Python before it finalises), a thread coming back from native work,
// or a native thread calling back into Python, never takes the interpreter
// lock again: it parks for good, as Python parks its own daemon threads, and
// nothing throws through a frame that may not throw.
#pragma once

#include "PyExport.h"
#include "PySignalHold.h"

#include <Python.h>

#include <optional>

namespace pybind11 {
class module_;
}

namespace PyBindings {

// Registers, once per process, the exit function with Python's atexit: it
// marks the exit begun (long calls then stop at their next step, before their
// output is in place), waits at most 5 s for the threads within the modules'
// calls that hold or wait for the interpreter lock to leave or park, and sees
// to the end of the process: when threads are left in native work or parked,
// the process's temporary files are removed and it ends at once with the
// script's status, running no destructor under them. Interpreter lock.
ZZ_PY_LOCAL void installExitFunction();

// The exit began (safe without the interpreter lock).
ZZ_PY_LOCAL bool exitBegun();

// The frame of one of the modules' calls on this thread, made and ended with
// the interpreter lock. Made once the exit began (on a thread other than the
// one that exits), the thread lets the lock go and parks.
class ZZ_PY_LOCAL PyCallFrame
{
public:
  PyCallFrame();
  ~PyCallFrame();
  PyCallFrame(const PyCallFrame &) = delete;
  PyCallFrame &operator=(const PyCallFrame &) = delete;
};

// Lets the interpreter lock go for native work while it lives (made with the
// lock). At its end the lock is taken back, unless the exit began meanwhile:
// then the thread parks. Within a call off the main thread the native work
// blocks the process's signals (PyCallSignals::Native).
class ZZ_PY_LOCAL PyUnlocked
{
public:
  PyUnlocked();
  ~PyUnlocked();
  PyUnlocked(const PyUnlocked &) = delete;
  PyUnlocked &operator=(const PyUnlocked &) = delete;

private:
  // Made first, ended last: the mask changes with the lock held.
  PyCallSignals::Native m_Signals;
  PyThreadState *m_Thread;
  bool m_InCall;
};

// The interpreter lock for a callback from native work, on any thread (one
// that holds it already keeps it). Once the exit began the thread parks,
// unless it is the one that exits: then the lock is not taken (available()
// false) and the callback does without Python. While it is held, the thread
// has the mask of the call's caller (PyCallSignals::Callback).
class ZZ_PY_LOCAL PyLocked
{
public:
  PyLocked();
  ~PyLocked();
  PyLocked(const PyLocked &) = delete;
  PyLocked &operator=(const PyLocked &) = delete;

  bool available() const { return m_Available; }

private:
  bool m_Available = true;
  bool m_Taken = false;
  PyGILState_STATE m_State{};
  std::optional<PyCallSignals::Callback> m_Signals;
};

} // namespace PyBindings

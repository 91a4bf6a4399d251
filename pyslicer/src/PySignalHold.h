// PySignalHold: while a long native call works on Python's main thread, the
// signals that have a Python handler (signal.signal) are held instead of
// reaching Python at once. The call hands them to Python where it chooses:
// between two steps of its work, at its commit point, at its end; so a
// handler never runs inside what the call still does once its output is in
// place, and what a handler raises stops the call only where it can stop.
#pragma once

#include "PyExport.h"

#include <signal.h>

#include <vector>

class ZZ_PY_LOCAL PySignalHold
{
public:
  // Holds every signal whose handler is a Python function, except SIGINT
  // (Cadmo::System::Interrupt::Guard takes it) and the signals of faults.
  // Interpreter lock; Python's main thread.
  PySignalHold();
  // Puts the handlers back (release).
  ~PySignalHold();
  PySignalHold(const PySignalHold &) = delete;
  PySignalHold &operator=(const PySignalHold &) = delete;

  // A signal is held and not handed over yet. Safe without the interpreter
  // lock.
  static bool pending();
  // Hands every held signal to Python's own handling, which runs the handlers
  // at its next check (PyErr_CheckSignals, or between two lines of Python).
  // Interpreter lock.
  void handOver();
  // Puts the handlers back; what is held stays held until handed over.
  void release();

private:
  struct Held
  {
    int signal;
    struct sigaction previous;
    bool installed;
  };
  std::vector<Held> m_Held;
};

// While a module's call works on a thread other than Python's main thread and
// the process's first one: the signals sent to the process as a whole are
// blocked on this thread, and on the threads its work starts (they inherit
// the mask), so that the kernel gives them to a thread that takes them, the
// main thread first. There Python's handlers run at once; taken by another
// thread, a signal would only mark its handler due, and a main thread that
// sleeps or waits would run it when it wakes for something else. The faults,
// SIGPIPE (a write to a closed pipe, the writing thread's own) and the
// signals that cannot be blocked are left alone. The mask is as before at the
// end; a signal sent to this thread alone meanwhile comes then.
class ZZ_PY_LOCAL PyOffMainSignals
{
public:
  // 'pythonMainThread': the caller is on Python's main thread (nothing is
  // blocked then, nor on the process's first thread).
  explicit PyOffMainSignals(bool pythonMainThread);
  ~PyOffMainSignals();
  PyOffMainSignals(const PyOffMainSignals &) = delete;
  PyOffMainSignals &operator=(const PyOffMainSignals &) = delete;

private:
  bool m_Blocked = false;
  sigset_t m_Before;
};

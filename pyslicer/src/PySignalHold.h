// PySignalHold: while a long native call works on Python's main thread, the
// signals that have a Python handler (signal.signal) are held instead of
// reaching Python at once. The call hands them to Python where it chooses:
// between two steps of its work, at its commit point, at its end; so a
// handler never runs inside what the call still does once its output is in
// place, and what a handler raises stops the call only where it can stop.
#pragma once

#include "Cadmo/System/ThreadSignals.h"
#include "PyExport.h"

#include <signal.h>

#include <optional>
#include <thread>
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

// The signal masks of the modules' calls. While a call works on a thread other
// than Python's main thread and the process's first one, the signals sent to
// the process as a whole are blocked on that thread where it runs native code
// without the interpreter lock (PyUnlocked), so that the kernel gives them to
// a thread that takes them, the main thread first: there Python's handlers
// run at once, while taken by another thread a signal would only mark its
// handler due. The project's own threads block them from their start
// (Cadmo::System::ThreadSignals). Wherever Python code runs within a call (the
// caller's own stretches with the interpreter lock, a callback from native
// work on any thread: a `write` of sys.stdout, a warning handler, a
// SlicingPlan), the thread's mask is the caller's, so that what that code
// starts (a process, a thread) inherits what it would without the call; the
// mask is as before at the end of each stretch. The faults, SIGPIPE (a write
// to a closed pipe, the writing thread's own) and the signals that cannot be
// blocked are left alone. A signal sent to the calling thread alone during a
// native stretch comes at its end.
class ZZ_PY_LOCAL PyCallSignals
{
public:
  // Records the calling thread's mask for the call's callbacks; the calling
  // thread's native stretches block the signals unless 'pythonMainThread' (or
  // the thread is the process's first one). Interpreter lock.
  explicit PyCallSignals(bool pythonMainThread);
  // Puts the record of an enclosing call back. Interpreter lock.
  ~PyCallSignals();
  PyCallSignals(const PyCallSignals &) = delete;
  PyCallSignals &operator=(const PyCallSignals &) = delete;

  // A stretch of native work on this thread without the interpreter lock:
  // made with the lock before it is let go, ended once it is taken back.
  class ZZ_PY_LOCAL Native
  {
  public:
    Native();
    Native(const Native &) = delete;
    Native &operator=(const Native &) = delete;

  private:
    // The process's signals blocked, the mask restored at the end.
    std::optional<Cadmo::System::ThreadSignals> m_Block;
  };

  // Python code called back from native work: made once the interpreter lock
  // is taken, ended before it is let go. The caller's mask while a call
  // works; nothing changes otherwise.
  class ZZ_PY_LOCAL Callback
  {
  public:
    Callback();
    ~Callback();
    Callback(const Callback &) = delete;
    Callback &operator=(const Callback &) = delete;

  private:
    bool m_Set = false;
    sigset_t m_Before;
  };

private:
  bool m_HadRecord = false;
  sigset_t m_OuterMask;
  bool m_OuterBlocks = false;
  std::thread::id m_OuterThread;
};

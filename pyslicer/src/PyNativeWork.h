// PyNativeWork: the frame of a long native call of the Python modules
// (slicing, processing, saving, loading): such calls run one at a time in the
// process, and nothing changes what one reads while it works; the user's
// Ctrl-C reaches the native work, Python's signal handlers run where the work
// can stop, and SIGTERM or SIGHUP remove the process's temporary files before
// they end it.
#pragma once

#include "PyExport.h"
#include "PyInterpreterExit.h"
#include "PySignalHold.h"

#include "Cadmo/System/Interrupt.h"

#include <Python.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

struct PyProcessState;

namespace PyBindings {

// Made with the interpreter lock held, before the native work; the lock is
// then released around the work itself (pybind11's gil_scoped_release) and
// taken back by every Python callback.
// - While one works, another such call, from another thread or from a Python
//   callback of the running one, is refused, and so is every call that would
//   change what it reads (Change): Fatal "[<operation>] another slicing or
//   loading call is running in this process: such calls run one at a time".
//   One made while such a change is in progress on another thread waits for
//   it to end; one made by the change's own callbacks is refused.
// - On Python's main thread, a Ctrl-C that is pending already is raised
//   before any work; while the call runs, Ctrl-C is recorded for the native
//   work to poll (interrupted), and a second one ends the process as Ctrl-C
//   would (Cadmo::System::Interrupt::Guard). The signals that have a Python
//   handler are held (PySignalHold) and handed to Python between two steps
//   (checkPythonSignals) and at the commit point of the output (the host check
//   of Cadmo::System::Interrupt): what a handler raises there stops the work
//   before its output is in place and is raised from the call.
// - An exception that a Python callback raised where it could not be raised
//   (KeyboardInterrupt in the output's write) stops the work as well, and is
//   raised from the call.
// - At its end the frame passes on what the call printed, and only then
//   hands a Ctrl-C and the signals the work did not stop for (they came after
//   the output was in place) to Python's own handling: they take effect after
//   the call returns.
// - On other threads Ctrl-C and the signals are left to Python (which sees
//   them on the main thread only); the native work blocks them, so that they
//   reach the main thread, where its handlers run at once, and Python code
//   within the call runs with the caller's own mask (PyCallSignals).
// - Once the interpreter's exit begins the work stops at its next step, before
//   its output is in place, and its thread parks (PyInterpreterExit).
class ZZ_PY_LOCAL PyNativeWork
{
public:
  // 'drawing': the work may draw with the application's OpenGL context
  // (slicing, shader infills, the previews of the written layers), which is
  // current on the thread that made the Application only; a call from another
  // thread is refused: Fatal "[<operation>] the Application's OpenGL context
  // belongs to the thread that made it: call from that thread".
  PyNativeWork(const char *operation, bool drawing);
  // Raises (when the call raises nothing else) what a callback or a handler
  // raised that the work has not raised yet.
  ~PyNativeWork() noexcept(false);
  PyNativeWork(const PyNativeWork &) = delete;
  PyNativeWork &operator=(const PyNativeWork &) = delete;

  // The frame of a call that changes what a working call reads (settings,
  // printers, a new slicer or application, the disposal, textures): Fatal
  // "[<operation>] another slicing or loading call is running in this
  // process: such calls run one at a time" while one works, from any thread,
  // and when made by a callback of a change in progress on this thread. One
  // made while a change is in progress on another thread waits for it to end
  // (without the interpreter lock). Made and ended with the interpreter lock.
  class ZZ_PY_LOCAL Change
  {
  public:
    explicit Change(const char *operation);
    ~Change();
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

  private:
    PyCallFrame m_Frame;
    PyProcessState &m_State;
    unsigned long m_Thread;
    std::optional<PyCallSignals> m_Signals;
  };
  // For the calls that use the application's OpenGL context, current on the
  // thread that made the Application only: Fatal "[<operation>] the
  // Application's OpenGL context belongs to the thread that made it: call
  // from that thread" on any other thread.
  static void requireContextThread(const char *operation);
  // Fatal "[<operation>] another slicing or loading call is running in this
  // process: such calls run one at a time".
  [[noreturn]] static void refuseAsRunning(const char *operation);

  // The work is to stop: the user's interrupt, or a handler or callback that
  // raised (safe without the interpreter lock).
  bool interrupted() const;
  // Without the interpreter lock, between two steps of the work: raises what
  // a callback raised; on the main thread runs the Python handlers of signals
  // that came meanwhile (SIGALRM, say), taking the lock for it when one is
  // held and otherwise every 100 ms, and raises what they raise.
  void checkPythonSignals();
  // 'tell' runs once, with the interpreter lock, at the commit point of the
  // work's output (before its rename), on any thread: what it raises (a
  // warning that a filter made an error) stops the work there, the earlier
  // file in place, and is raised from the call.
  void beforeCommit(std::function<void()> tell) { m_BeforeCommit = std::move(tell); }
  // With the interpreter lock, once the work stopped for interrupted(): raises
  // what stopped it (pybind11's error_already_set): a callback's exception, a
  // handler's, or the user's interrupt handed to Python's own SIGINT handling
  // (KeyboardInterrupt by default); when that raises nothing (a handler of the
  // caller's that returns), Fatal "[<operation>] interrupted".
  [[noreturn]] void raiseInterrupt();

private:
  // The host check of the work's thread (no interpreter lock).
  static bool stopForPython(void *work, bool commit);
  // Runs m_BeforeCommit; true when it raised (kept in m_Raised).
  bool tellBeforeCommit();
  // What the call raises: the first reason kept. Interpreter lock.
  void keepRaised(PyObject *raised);
  // Removes the guards and hands a recorded interrupt and the held signals to
  // Python's handling. Once.
  void handOver();

  PyCallFrame m_Frame;
  const char *m_Operation;
  PyProcessState &m_State;
  bool m_Interrupts = false;
  bool m_HandedOver = false;
  int m_Uncaught;
  std::chrono::steady_clock::time_point m_LastCheck;
  std::optional<Cadmo::System::Interrupt::Guard> m_Guard;
  std::optional<PySignalHold> m_Hold;
  std::optional<PyCallSignals> m_Signals;
  std::optional<Cadmo::System::Interrupt::HostCheck> m_HostCheck;
  // What a handler raised at a check where the work could not raise it (the
  // commit point), for the call to raise. Interpreter lock.
  PyObject *m_Raised = nullptr;
  std::atomic<bool> m_Stop{false};
  std::function<void()> m_BeforeCommit;
};

} // namespace PyBindings

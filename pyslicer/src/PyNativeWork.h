// PyNativeWork: the frame of a long native call of the Python modules
// (slicing, processing, saving, loading): such calls run one at a time in the
// process, the user's Ctrl-C reaches the native work, and SIGTERM or SIGHUP
// remove the process's temporary files before they end it.
#pragma once

#include "PyExport.h"

#include "Cadmo/System/Interrupt.h"

#include <chrono>
#include <optional>

namespace PyBindings {

// Made with the interpreter lock held, before the native work; the lock is
// then released around the work itself (pybind11's gil_scoped_release) and
// taken back by every Python callback.
// - A second such call while one runs (another thread, or a Python callback
//   of the running call) is refused: Fatal "[<operation>] another slicing or
//   loading call is running in this process: such calls run one at a time".
// - On Python's main thread, a Ctrl-C that is pending already is raised
//   before any work; while the call runs, Ctrl-C is recorded for the native
//   work to poll (interrupted), and a second one ends the process as Ctrl-C
//   would (Cadmo::System::Interrupt::Guard). When the work stopped for it,
//   raiseInterrupt hands the interrupt to Python's own SIGINT handling
//   (KeyboardInterrupt by default). An interrupt the work did not stop for
//   (it came after the output was in place) is handed on when the frame goes,
//   to take effect after the call.
// - On other threads Ctrl-C is left to Python (which sees it on the main
//   thread only).
class ZZ_PY_LOCAL PyNativeWork
{
public:
  // 'drawing': the work may draw with the application's OpenGL context
  // (slicing, shader infills, the previews of the written layers), which is
  // current on the thread that made the Application only; a call from another thread is refused: Fatal
  // "[<operation>] the Application's OpenGL context belongs to the thread that
  // made it: call from that thread".
  PyNativeWork(const char *operation, bool drawing);
  ~PyNativeWork();
  PyNativeWork(const PyNativeWork &) = delete;
  PyNativeWork &operator=(const PyNativeWork &) = delete;

  // The user's interrupt was recorded for this call (safe without the
  // interpreter lock).
  bool interrupted() const;
  // Without the interpreter lock, between two steps of the work: runs the
  // Python handlers of signals that came meanwhile (SIGALRM, say), taking the
  // lock for it now and then, and raises what they raise. On the main thread
  // only, where Python runs them.
  void checkPythonSignals();
  // With the interpreter lock: hands the recorded interrupt to Python and
  // raises what its handling raises (pybind11's error_already_set); when it
  // raises nothing (a handler of the caller's that returns), Fatal
  // "[<operation>] interrupted". Never returns.
  [[noreturn]] void raiseInterrupt();

private:
  // Removes the guard and hands a recorded interrupt to Python's handling.
  void handOver();

  const char *m_Operation;
  bool m_Interrupts = false;
  std::chrono::steady_clock::time_point m_LastCheck;
  std::optional<Cadmo::System::Interrupt::Guard> m_Guard;
};

} // namespace PyBindings

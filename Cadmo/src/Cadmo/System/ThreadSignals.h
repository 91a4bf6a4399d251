// Cadmo::System::ThreadSignals: the system's own worker threads take none of
// the signals sent to the process as a whole. Made on the thread that starts
// workers, around their start: they inherit the block, and the kernel gives
// such signals to a thread of the program (its main thread first), where its
// handlers run at once; the starting thread's mask is as before at the end.
// The faults, SIGPIPE (a write to a closed pipe, the writing thread's own) and
// the signals that cannot be blocked are left alone.
#pragma once

#include <signal.h>

namespace Cadmo {
namespace System {

class ThreadSignals
{
public:
  ThreadSignals();
  ~ThreadSignals();
  ThreadSignals(const ThreadSignals &) = delete;
  ThreadSignals &operator=(const ThreadSignals &) = delete;

  // What a worker blocks: every signal but the faults (SIGSEGV, SIGBUS,
  // SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), SIGPIPE, SIGKILL and SIGSTOP.
  static sigset_t processSignals();

private:
  bool m_Blocked = false;
  sigset_t m_Before;
};

} // namespace System
} // namespace Cadmo

/*
 * Blocks a set of signals on the constructing thread and puts the saved mask back on destruction,
 * so both must run on the same thread.
 */
#include "ThreadSignals.h"

#include <pthread.h>

#include <initializer_list>

namespace Cadmo {
namespace System {

sigset_t ThreadSignals::processSignals()
{
  sigset_t block;
  sigfillset(&block);
  for (int number : {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE}) {
    sigdelset(&block, number);
  }
  return block;
}

ThreadSignals::ThreadSignals()
{
  const sigset_t block = processSignals();
  m_Blocked = pthread_sigmask(SIG_BLOCK, &block, &m_Before) == 0;
}

ThreadSignals::~ThreadSignals()
{
  // m_Before holds a mask only when the block succeeded.
  if (m_Blocked) {
    pthread_sigmask(SIG_SETMASK, &m_Before, nullptr);
  }
}

} // namespace System
} // namespace Cadmo

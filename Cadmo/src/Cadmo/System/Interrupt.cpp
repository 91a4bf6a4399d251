#include "Interrupt.h"

#include "Cadmo/System/TemporaryFile.h"

#include <atomic>

namespace Cadmo {
namespace System {
namespace Interrupt {

namespace {

std::atomic<bool> g_Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores without a lock");

// A second interrupt while the first is still pending (the work did not stop,
// stuck where it does not poll) ends the process as a plain SIGINT would: the
// process's temporary files are removed, the default handling comes back and
// the signal, blocked while this handler runs, is delivered again on its
// return.
extern "C" void recordInterrupt(int)
{
  if (g_Requested.exchange(true, std::memory_order_relaxed)) {
    TemporaryFile::removeAll();
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
}

} // namespace

bool requested() { return g_Requested.load(std::memory_order_relaxed); }

void request() { g_Requested.store(true, std::memory_order_relaxed); }

void clear() { g_Requested.store(false, std::memory_order_relaxed); }

Guard::Guard()
{
  clear();
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action = {};
  action.sa_handler = &recordInterrupt;
  sigemptyset(&action.sa_mask);
  // Slow system calls carry on: the work polls the request.
  action.sa_flags = SA_RESTART;
  m_Installed = sigaction(SIGINT, &action, &m_Previous) == 0;
}

Guard::~Guard()
{
  if (m_Installed) {
    sigaction(SIGINT, &m_Previous, nullptr);
  }
}

} // namespace Interrupt
} // namespace System
} // namespace Cadmo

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

// SIGTERM or SIGHUP: the process's temporary files go, then the default
// handling comes back and the signal, blocked while this handler runs, is
// delivered again on its return.
extern "C" void endOnTermination(int number)
{
  TemporaryFile::removeAll();
  signal(number, SIG_DFL);
  raise(number);
}

// Installs 'handler' for 'number' unless the signal is ignored or, when
// 'onlyOverDefault', handled already.
void install(int number, void (*handler)(int), bool onlyOverDefault, int flags, bool &installed,
             struct sigaction &previous)
{
  struct sigaction current;
  if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
      (onlyOverDefault && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL))) {
    return;
  }
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  installed = sigaction(number, &action, &previous) == 0;
}

} // namespace

namespace {

// The host's check of this thread, innermost first.
thread_local HostCheck *t_HostCheck = nullptr;

} // namespace

bool requested() { return g_Requested.load(std::memory_order_relaxed); }

HostCheck::HostCheck(Function check, void *context) : m_Check(check), m_Context(context), m_Outer(t_HostCheck)
{
  t_HostCheck = this;
}

HostCheck::~HostCheck() { t_HostCheck = m_Outer; }

bool stopRequested(bool commit)
{
  if (requested()) {
    return true;
  }
  const HostCheck *check = t_HostCheck;
  return check != nullptr && check->m_Check(check->m_Context, commit);
}

void request() { g_Requested.store(true, std::memory_order_relaxed); }

void clear() { g_Requested.store(false, std::memory_order_relaxed); }

Guard::Guard(bool interrupts)
{
  m_Installed[0].signal = SIGTERM;
  m_Installed[1].signal = SIGHUP;
  for (int k = 0; k < 2; ++k) {
    install(m_Installed[k].signal, &endOnTermination, true, 0, m_Installed[k].installed, m_Installed[k].previous);
  }
  if (!interrupts) {
    return;
  }
  clear();
  m_Installed[2].signal = SIGINT;
  // Slow system calls carry on: the work polls the request.
  install(SIGINT, &recordInterrupt, false, SA_RESTART, m_Installed[2].installed, m_Installed[2].previous);
}

Guard::~Guard()
{
  for (int k = 2; k >= 0; --k) {
    if (!m_Installed[k].installed) {
      continue;
    }
    // Only what the guard changed goes back: a handler installed meanwhile
    // (a program's own, set while the work ran) is the one that stays.
    struct sigaction current;
    void (*const ours)(int) = k == 2 ? &recordInterrupt : &endOnTermination;
    if (sigaction(m_Installed[k].signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == ours) {
      sigaction(m_Installed[k].signal, &m_Installed[k].previous, nullptr);
    }
  }
}

} // namespace Interrupt
} // namespace System
} // namespace Cadmo

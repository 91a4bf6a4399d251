#include "PySignalHold.h"

#include "PyProcessState.h"

#include "Cadmo/System/ThreadSignals.h"

#include <pybind11/pybind11.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace py = pybind11;

namespace {

// One bit per signal number (1 to 63) held and not handed over yet.
std::atomic<uint64_t> g_Held{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal handler stores without a lock");

extern "C" void holdSignal(int number)
{
  if (number > 0 && number < 64) {
    g_Held.fetch_or(uint64_t(1) << number, std::memory_order_relaxed);
  }
}

// Signals left alone: SIGINT (the interrupt guard's), those that cannot be
// caught, and those a fault raises (holding one would run the fault again).
bool leftAlone(int number)
{
  switch (number) {
  case SIGINT:
  case SIGKILL:
  case SIGSTOP:
  case SIGSEGV:
  case SIGBUS:
  case SIGFPE:
  case SIGILL:
  case SIGTRAP:
  case SIGSYS:
  case SIGABRT:
    return true;
  default:
    return false;
  }
}

} // namespace

PySignalHold::PySignalHold()
{
  // The interpreter's own signal module: what `signal.getsignal` answers,
  // without `signal`'s enumerations (importing them costs a small job 8 ms).
  // A Python handler is the callable either returns.
  const py::object getsignal = py::module_::import("_signal").attr("getsignal");
  for (int number = 1; number < 64; ++number) {
    if (leftAlone(number)) {
      continue;
    }
    PyObject *handler = PyObject_CallFunction(getsignal.ptr(), "i", number);
    if (handler == nullptr) {
      // No such signal here.
      PyErr_Clear();
      continue;
    }
    const bool python = PyCallable_Check(handler) != 0;
    Py_DECREF(handler);
    if (!python) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = &holdSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls carry on: the work looks at what is held.
    action.sa_flags = SA_RESTART;
    Held held{number, {}, false};
    if (sigaction(number, &action, &held.previous) != 0) {
      continue;
    }
    held.installed = true;
    if ((held.previous.sa_flags & SA_SIGINFO) != 0 || held.previous.sa_handler == SIG_DFL ||
        held.previous.sa_handler == SIG_IGN) {
      // Not Python's handler after all: left as it was.
      sigaction(number, &held.previous, nullptr);
      continue;
    }
    m_Held.push_back(held);
  }
}

PySignalHold::~PySignalHold() { release(); }

bool PySignalHold::pending() { return g_Held.load(std::memory_order_relaxed) != 0; }

void PySignalHold::release()
{
  for (Held &held : m_Held) {
    if (!held.installed) {
      continue;
    }
    held.installed = false;
    // A handler set meanwhile (by a callback of the call) stays.
    struct sigaction current;
    if (sigaction(held.signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == &holdSignal) {
      sigaction(held.signal, &held.previous, nullptr);
    }
  }
}

void PySignalHold::handOver()
{
  const uint64_t bits = g_Held.exchange(0, std::memory_order_relaxed);
  if (bits == 0) {
    return;
  }
  for (const Held &held : m_Held) {
    if ((bits & (uint64_t(1) << held.signal)) != 0) {
      // Python's handler notes the signal for the interpreter, as the signal would.
      held.previous.sa_handler(held.signal);
    }
  }
}

PyCallSignals::PyCallSignals(bool pythonMainThread)
{
  PyProcessState &state = PyBindings::processState();
  m_HadRecord = state.callerMaskSet;
  m_OuterMask = state.callerMask;
  m_OuterBlocks = state.callerBlocks;
  m_OuterThread = state.callerThread;
  sigset_t mask;
  if (pthread_sigmask(SIG_SETMASK, nullptr, &mask) != 0) {
    return;
  }
  state.callerMaskSet = true;
  state.callerMask = mask;
  state.callerBlocks = !pythonMainThread && gettid() != getpid();
  state.callerThread = std::this_thread::get_id();
}

PyCallSignals::~PyCallSignals()
{
  PyProcessState &state = PyBindings::processState();
  state.callerMaskSet = m_HadRecord;
  state.callerMask = m_OuterMask;
  state.callerBlocks = m_OuterBlocks;
  state.callerThread = m_OuterThread;
}

PyCallSignals::Native::Native()
{
  const PyProcessState &state = PyBindings::processState();
  if (!state.callerMaskSet || !state.callerBlocks || state.callerThread != std::this_thread::get_id()) {
    return;
  }
  m_Block.emplace();
}

PyCallSignals::Callback::Callback()
{
  const PyProcessState &state = PyBindings::processState();
  if (state.callerMaskSet) {
    m_Set = pthread_sigmask(SIG_SETMASK, &state.callerMask, &m_Before) == 0;
  }
}

PyCallSignals::Callback::~Callback()
{
  if (m_Set) {
    pthread_sigmask(SIG_SETMASK, &m_Before, nullptr);
  }
}

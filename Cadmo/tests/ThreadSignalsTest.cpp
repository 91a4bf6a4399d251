// Worker threads started under ThreadSignals block the signals sent to the
// process (not the faults nor SIGPIPE); the starting thread's own mask, one
// signal of its own blocked included, is as before once it ends.
#include <gtest/gtest.h>

#include "Cadmo/System/ThreadSignals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace {

sigset_t currentMask()
{
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

} // namespace

TEST(ThreadSignals, WorkersBlockTheProcessSignalsAndTheStarterKeepsItsMask)
{
  // (In a thread of its own: the test's own mask stays as it was.)
  std::thread([] {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR2);
    pthread_sigmask(SIG_SETMASK, &own, nullptr);
    sigset_t worker;
    {
      const Cadmo::System::ThreadSignals workers;
      std::thread([&worker] { worker = currentMask(); }).join();
    }
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD}) {
      EXPECT_EQ(sigismember(&worker, number), 1) << number;
    }
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) {
      EXPECT_EQ(sigismember(&worker, number), 0) << number;
    }
    const sigset_t after = currentMask();
    for (int number = 1; number < SIGRTMIN; ++number) {
      EXPECT_EQ(sigismember(&after, number), number == SIGUSR2 ? 1 : 0) << number;
    }
  }).join();
}

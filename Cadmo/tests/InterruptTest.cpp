// The user's interrupt: a SIGINT records a request while a guard is installed;
// a second one while the request is pending ends the process as SIGINT would.
#include <gtest/gtest.h>

#include "Cadmo/System/Interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace Interrupt = Cadmo::System::Interrupt;

namespace {

// Each child starts from SIGINT's default disposition, whatever the test run
// inherited (a background job of a shell starts with SIGINT ignored).
void defaultSigint() { signal(SIGINT, SIG_DFL); }

void checkRequestsAndTheSecondSigint()
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One SIGINT, cleared, then one more: each only recorded.
  const auto recordedTwiceWithAClear = [] {
    defaultSigint();
    const Interrupt::Guard guard;
    raise(SIGINT);
    if (!Interrupt::requested()) {
      _exit(2);
    }
    Interrupt::clear();
    raise(SIGINT);
    _exit(Interrupt::requested() ? 0 : 3);
  };
  EXPECT_EXIT(recordedTwiceWithAClear(), testing::ExitedWithCode(0), "");
  // The work did not stop at the first: the second ends the process.
  const auto twiceWithoutAStop = [] {
    defaultSigint();
    const Interrupt::Guard guard;
    raise(SIGINT);
    raise(SIGINT);
    _exit(4);
  };
  EXPECT_EXIT(twiceWithoutAStop(), testing::KilledBySignal(SIGINT), "");
  // A request left from before the guard does not count: the guard clears it.
  const auto requestBeforeTheGuard = [] {
    defaultSigint();
    Interrupt::request();
    const Interrupt::Guard guard;
    raise(SIGINT);
    _exit(Interrupt::requested() ? 0 : 5);
  };
  EXPECT_EXIT(requestBeforeTheGuard(), testing::ExitedWithCode(0), "");
}

} // namespace

TEST(Interrupt, OneSigintIsRecordedASecondWhileItIsPendingEndsTheProcess)
{
  checkRequestsAndTheSecondSigint();
}

// The same when the test run itself started with SIGINT ignored.
TEST(Interrupt, TheChecksHoldWhenTheRunStartedWithSigintIgnored)
{
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &previous), 0);
  checkRequestsAndTheSecondSigint();
  sigaction(SIGINT, &previous, nullptr);
}

namespace {

extern "C" void programsOwnHandler(int) {}

// The handling of 'number' now: its handler (SIG_DFL, SIG_IGN or a function).
void (*handlerOf(int number))(int)
{
  struct sigaction current = {};
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

} // namespace

// A handler the program installs while a guard lives (from another thread, as
// a server sets its handlers once its workers run) stays when the guard goes;
// what the guard installed itself goes back to what was there before it.
TEST(Interrupt, TheGuardPutsBackOnlyWhatItChanged)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto installedMeanwhile = [] {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      signal(number, SIG_DFL);
    }
    {
      const Interrupt::Guard guard;
      for (int number : {SIGINT, SIGTERM}) {
        if (handlerOf(number) == SIG_DFL) {
          _exit(10 + number);
        }
        signal(number, &programsOwnHandler);
      }
    }
    for (int number : {SIGINT, SIGTERM}) {
      if (handlerOf(number) != &programsOwnHandler) {
        _exit(40 + number);
      }
    }
    // SIGHUP was the guard's alone: back at its default.
    if (handlerOf(SIGHUP) != SIG_DFL) {
      _exit(70);
    }
    // The program's handler takes the signal: the process goes on.
    raise(SIGTERM);
    _exit(0);
  };
  EXPECT_EXIT(installedMeanwhile(), testing::ExitedWithCode(0), "");
}

// The user's interrupt: a SIGINT records a request while a guard is installed;
// a second one while the request is pending ends the process as SIGINT would.
#include <gtest/gtest.h>

#include "Cadmo/System/Interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace Interrupt = Cadmo::System::Interrupt;

TEST(Interrupt, OneSigintIsRecordedASecondWhileItIsPendingEndsTheProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One SIGINT, cleared, then one more: each only recorded.
  const auto recordedTwiceWithAClear = [] {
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
    const Interrupt::Guard guard;
    raise(SIGINT);
    raise(SIGINT);
    _exit(4);
  };
  EXPECT_EXIT(twiceWithoutAStop(), testing::KilledBySignal(SIGINT), "");
  // A request left from before the guard does not count: the guard clears it.
  const auto requestBeforeTheGuard = [] {
    Interrupt::request();
    const Interrupt::Guard guard;
    raise(SIGINT);
    _exit(Interrupt::requested() ? 0 : 5);
  };
  EXPECT_EXIT(requestBeforeTheGuard(), testing::ExitedWithCode(0), "");
}

// Notices: each told once (until forgotten), printed unless the caller tells
// them, always kept until taken.
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Cadmo::System::Notices;

TEST(Notices, EachIsPrintedOnceAndKeptUntilTaken)
{
  Notices notices;
  testing::internal::CaptureStderr();
  notices.report("a failed", Cadmo::System::Console::red);
  notices.report("b failed", Cadmo::System::Console::yellow);
  notices.report("a failed", Cadmo::System::Console::red);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a failed\nb failed\n");
  EXPECT_EQ(notices.take(), (std::vector<std::string>{"a failed", "b failed"}));
  EXPECT_TRUE(notices.take().empty());
  // Told once, also after it was taken...
  testing::internal::CaptureStderr();
  notices.report("a failed", Cadmo::System::Console::red);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(notices.take().empty());
  // ... until what was told is forgotten (a save worked in between).
  notices.forgetTold();
  testing::internal::CaptureStderr();
  notices.report("a failed", Cadmo::System::Console::red);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a failed\n");
  EXPECT_EQ(notices.take(), std::vector<std::string>{"a failed"});
}

TEST(Notices, TheCallerThatTellsThemGetsThemUnprinted)
{
  Notices notices;
  notices.setToldByCaller(true);
  EXPECT_TRUE(notices.toldByCaller());
  testing::internal::CaptureStderr();
  notices.report("a failed", Cadmo::System::Console::red);
  notices.report("a failed", Cadmo::System::Console::red);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(notices.take(), std::vector<std::string>{"a failed"});
}

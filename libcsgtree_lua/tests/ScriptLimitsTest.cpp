// A script's run is bounded: the time its Lua code takes, the memory its
// state holds and the user's interrupt stop it with a Lua error at the line
// it was running, however the script catches errors.
#include "ScriptTestHelpers.h"

#include "Cadmo/System/Interrupt.h"

#include <string>

namespace {

struct EndlessCase
{
  const char *name;
  const char *text;
};

const EndlessCase EndlessCases[] = {
    {"Loop", "emit(sphere(1),0)\nlocal n = 0\nwhile true do\n  n = n + 1\nend\n"},
    {"CaughtByPcall", "emit(sphere(1),0)\nwhile true do\n  pcall(function() while true do end end)\nend\n"},
    {"InACoroutine", "emit(sphere(1),0)\nlocal f = coroutine.wrap(function()\n  while true do end\nend)\nf()\n"},
    {"ResumedForever", "emit(sphere(1),0)\nlocal co = coroutine.create(function() while true do end end)\n"
                       "while true do\n  coroutine.resume(co)\nend\n"},
    {"BacktrackingFindInALoop", "emit(sphere(1),0)\nlocal s = string.rep('a', 200)\nwhile true do\n"
                         "  string.find(s, '.-.-b')\nend\n"},
    // Each call takes long enough that count events come seconds apart.
    {"SlowCallsInACoroutine", "emit(sphere(1),0)\nlocal s = string.rep('a', 300)\nlocal f = coroutine.wrap(function()\n"
                              "  while true do string.find(s, '.-.-b') end\nend)\nf()\n"},
};

class ScriptEndless : public ScriptTest, public ::testing::WithParamInterface<EndlessCase>
{
};

} // namespace

TEST_P(ScriptEndless, StopsAtItsTimeWithFileAndLine)
{
  host->setSecondsLimit(0.3);
  ASSERT_TRUE(runScript(GetParam().text)) << err;
  EXPECT_NE(script->errorMessage().find("script runs too long (more than 0.3 s)"), std::string::npos)
      << script->errorMessage();
  // File and line: of the run's report, and in Lua's message.
  EXPECT_GE(script->errorLine(), 2);
  EXPECT_NE(err.find(script->fileName() + ", line "), std::string::npos) << err;
  EXPECT_NE(script->errorMessage().find(".lua:"), std::string::npos) << script->errorMessage();
  EXPECT_TRUE(script->emittedShapes().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptEndless, ::testing::ValuesIn(EndlessCases),
                         [](const ::testing::TestParamInfo<EndlessCase> &info) { return info.param.name; });

TEST_F(ScriptTest, StopsWhenItsStateHoldsTooMuchMemory)
{
  host->setMemoryLimit(size_t(64) << 20);
  const char *const texts[] = {
      "emit(sphere(1),0)\nlocal s = 'x'\nwhile true do\n  s = s .. s\nend\n",
      "emit(sphere(1),0)\nlocal t = {}\nfor i = 1, 1e9 do\n  t[i] = {i}\nend\n",
  };
  for (const char *text : texts) {
    ASSERT_TRUE(runScript(text)) << text;
    EXPECT_NE(script->errorMessage().find("not enough memory"), std::string::npos)
        << text << script->errorMessage();
    EXPECT_EQ(script->errorLine(), 4) << text;
  }
  // The same state size is fine within the limit.
  host->setMemoryLimit(size_t(256) << 20);
  EXPECT_FALSE(runScript("local s = string.rep('x', 20e6)\nemit(sphere(1),0)\n")) << script->errorMessage();
}

TEST_F(ScriptTest, BoundsCanBeLifted)
{
  host->setSecondsLimit(0.0);
  host->setMemoryLimit(0);
  EXPECT_FALSE(runScript("local n = 0\nfor i = 1, 3e6 do n = n + i end\nemit(sphere(1),0)\n"))
      << script->errorMessage();
}

TEST_F(ScriptTest, InterruptStopsTheRun)
{
  host->setSecondsLimit(0.0);
  Cadmo::System::Interrupt::request();
  const bool failed = runScript("emit(sphere(1),0)\nwhile true do\nend\n");
  Cadmo::System::Interrupt::clear();
  ASSERT_TRUE(failed) << err;
  EXPECT_NE(script->errorMessage().find("interrupted"), std::string::npos) << script->errorMessage();
  EXPECT_NE(err.find(script->fileName() + ", line 2:"), std::string::npos) << err;
  // The next run is not affected.
  EXPECT_FALSE(runScript("emit(sphere(1),0)\n")) << script->errorMessage();
}

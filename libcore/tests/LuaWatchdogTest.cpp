// The watchdog of bounded Lua calls with a time: a call stuck where no hook
// runs (inside one C function, in a finaliser, while the state closes) ends
// the process with the error and the position; a call that returns, or whose
// clock stands still, does not.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "LuaLimits.h"

#include "Cadmo/System/FileRewrite.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A C function that never returns: the hook never runs inside it.
int blockForever(lua_State *)
{
  for (;;) {
    std::this_thread::sleep_for(1h);
  }
}

// A C function that sleeps 'ms' milliseconds with the clock of the bounded
// call standing still.
int sleepPaused(lua_State *L)
{
  const long ms = long(luaL_checknumber(L, 1));
  const LuaRunClockPause pause;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

// A C function that rewrites the file its argument names with a writer that
// never returns: stuck with the rewrite's temporary made.
int rewriteForever(lua_State *L)
{
  Cadmo::System::File::rewrite(luaL_checkstring(L, 1), [](const std::string &) -> bool {
    for (;;) {
      std::this_thread::sleep_for(1h);
    }
  });
  return 0;
}

// A state with the base library and the three functions above.
lua_State *watchdogState(LuaMemoryBudget &budget)
{
  lua_State *L = budget.newState();
  luaL_openlibs(L);
  lua_register(L, "block_forever", &blockForever);
  lua_register(L, "sleep_paused", &sleepPaused);
  lua_register(L, "rewrite_forever", &rewriteForever);
  return L;
}

// Limits for a call that is meant to get stuck: the work before it has time
// to spare on a busy machine, the end comes soon after.
LuaRunLimits stuckLimits()
{
  LuaRunLimits limits;
  limits.duration = 300ms;
  limits.grace = 30ms;
  limits.hookInterval = 100;
  limits.tooLong = "test runs too long";
  return limits;
}

// Runs the chunk as a bounded call under 'limits'; returns the status.
int runChunk(const char *chunk, const LuaRunLimits &limits)
{
  LuaMemoryBudget budget;
  lua_State *L = watchdogState(budget);
  int status = luaL_loadbuffer(L, chunk, std::strlen(chunk), "=stuck");
  if (status == 0) {
    status = luaBoundedCall(L, 0, 0, limits, &budget);
  }
  lua_close(L);
  return status;
}

const char *const StuckLine = "\nthe script is stuck in a call that cannot be interrupted: the process ends\n";

class LuaWatchdog : public testing::Test
{
protected:
  // The watchdog runs a thread: a death test runs in a fresh process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(LuaWatchdog, AStuckCallEndsTheProcessWithTheErrorAndThePosition)
{
  // A loop the count hook sees on line 2, then a C function that never
  // returns (on line 3: the count hook saw line 2 last).
  const char *const loopThenBlock = "local n = 0\nfor i = 1, 5000 do n = n + i end\nblock_forever()\n";
  EXPECT_EXIT(runChunk(loopThenBlock, stuckLimits()), testing::ExitedWithCode(1),
              std::string("stuck, line 2: test runs too long") + StuckLine + "$");

  // The caller names the file and keeps the line its own hook saw.
  static std::atomic<int32_t> line{7};
  LuaRunLimits named = stuckLimits();
  named.fileName = "scene.lua";
  named.currentLine = &line;
  EXPECT_EXIT(runChunk(loopThenBlock, named), testing::ExitedWithCode(1),
              std::string("scene.lua, line 7: test runs too long") + StuckLine + "$");

  // A finaliser that loops for ever: Lua runs it with hooks off.
  const char *const endlessFinaliser =
      "local p = newproxy(true)\ngetmetatable(p).__gc = function() while true do end end\np = nil\ncollectgarbage()\n";
  EXPECT_EXIT(runChunk(endlessFinaliser, stuckLimits()), testing::ExitedWithCode(1),
              std::string("test runs too long") + StuckLine + "$");
}

// The process ends without running destructors: the temporary of a file
// being rewritten is removed all the same.
TEST_F(LuaWatchdog, AStuckCallLeavesNoTemporaryBehind)
{
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute("LuaWatchdog_temporaries");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string chunk = "rewrite_forever('" + (folder / "big.obj").string() + "')\n";
  EXPECT_EXIT(runChunk(chunk.c_str(), stuckLimits()), testing::ExitedWithCode(1),
              std::string("test runs too long") + StuckLine + "$");
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

TEST_F(LuaWatchdog, ClosingAStateWithAnEndlessFinaliserIsWatched)
{
  const auto closeWithEndlessFinaliser = [] {
    LuaMemoryBudget budget;
    lua_State *L = watchdogState(budget);
    luaL_dostring(L, "kept = newproxy(true)\ngetmetatable(kept).__gc = function() while true do end end\n");
    LuaRunLimits limits = stuckLimits();
    limits.fileName = "scene.lua";
    luaBoundedClose(L, limits);
  };
  EXPECT_EXIT(closeWithEndlessFinaliser(), testing::ExitedWithCode(1),
              std::string("scene.lua: test runs too long") + StuckLine + "$");
}

TEST_F(LuaWatchdog, CallsThatReturnOrWhoseClockStandsStillCarryOn)
{
  // The clock stands still well past the time and the grace (the grace
  // leaves room for a busy machine outside the pauses).
  LuaRunLimits paused;
  paused.duration = 10ms;
  paused.grace = 500ms;
  EXPECT_EQ(runChunk("sleep_paused(1500)\nsleep_paused(10)\n", paused), 0);
  // Without a time there is no watchdog.
  LuaRunLimits untimed = paused;
  untimed.duration = 0ms;
  EXPECT_EQ(runChunk("local n = 0\nfor i = 1, 1000 do n = n + i end\n", untimed), 0);
  // A call that stops at its time through the hook gives the hook's error.
  LuaRunLimits timed;
  timed.duration = 30ms;
  timed.tooLong = "test runs too long";
  LuaMemoryBudget budget;
  lua_State *L = watchdogState(budget);
  ASSERT_EQ(luaL_loadstring(L, "while true do end"), 0);
  EXPECT_NE(luaBoundedCall(L, 0, 0, timed, &budget), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "[string \"while true do end\"]:1: test runs too long");
  // Also when count events come seldom (slow C calls): at the time the
  // watchdog makes the hook run at once.
  timed.hookInterval = 1 << 30;
  ASSERT_EQ(luaL_loadstring(L, "while true do type(nil) end"), 0);
  EXPECT_NE(luaBoundedCall(L, 0, 0, timed, &budget), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "[string \"while true do type(nil) end\"]:1: test runs too long");
  // Closing a state without finalisers returns.
  luaBoundedClose(L, timed);
}

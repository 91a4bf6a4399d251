// The memory budget of Lua states: native memory charged for their code counts
// with the states' own, is refused past the limit only inside a bounded call
// of the budget (as an error of the charging call), and goes when the charge
// goes, also after the budget itself.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "LuaLimits.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr size_t MB = size_t(1) << 20;

// A Lua object holding a charge of its argument's megabytes in the running
// call's budget until it is collected; a refused charge is the call's error.
struct Held
{
  LuaMemoryBudget::Charge charge;
};

int collectHeld(lua_State *L)
{
  static_cast<Held *>(lua_touserdata(L, 1))->~Held();
  return 0;
}

int holdMegabytes(lua_State *L)
{
  const size_t bytes = size_t(luaL_checknumber(L, 1)) * MB;
  // Lua errors jump over C++ frames: nothing with a destructor may be alive
  // when one is raised.
  void *block = lua_newuserdata(L, sizeof(Held));
  char error[Cadmo::Errors::Fatal::MessageSize] = "";
  try {
    new (block) Held{LuaMemoryBudget::chargeCurrent(bytes, "[hold] a test block")};
  } catch (const LuaMemoryRefused &e) {
    std::snprintf(error, sizeof(error), "%s", e.message());
  }
  if (error[0] != 0) {
    return luaL_error(L, "%s", error);
  }
  lua_newtable(L);
  lua_pushcfunction(L, &collectHeld);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  return 1;
}

// A charge that Lua code resizes to its argument's megabytes, as a table
// growing and shrinking within one call; a refused step is the call's error.
LuaMemoryBudget::Charge g_Growing;

int resizeGrowing(lua_State *L)
{
  const size_t bytes = size_t(luaL_checknumber(L, 1)) * MB;
  char error[Cadmo::Errors::Fatal::MessageSize] = "";
  try {
    g_Growing.resize(bytes, "[grow] a growing table");
  } catch (const LuaMemoryRefused &e) {
    std::snprintf(error, sizeof(error), "%s", e.message());
  }
  if (error[0] != 0) {
    return luaL_error(L, "%s", error);
  }
  return 0;
}

struct ChunkRun
{
  int status;
  std::string error;
};

ChunkRun runChunk(LuaMemoryBudget &budget, lua_State *L, const char *chunk)
{
  int status = luaL_loadbuffer(L, chunk, std::strlen(chunk), "=budget");
  if (status == 0) {
    status = luaBoundedCall(L, 0, 0, LuaRunLimits(), &budget);
  }
  ChunkRun r{status, status != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : ""};
  lua_settop(L, 0);
  return r;
}

// A chunk refused at its third line under a budget of 64 MB.
void expectRefusedAtLine3(const ChunkRun &r, const std::string &needs)
{
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(
    r.error.rfind("budget:3: not enough memory: " + needs + ", the script's memory limit of 64 MB leaves ", 0), 0u)
    << r.error;
}

lua_State *budgetState(LuaMemoryBudget &budget)
{
  lua_State *L = budget.newState();
  luaL_openlibs(L);
  lua_register(L, "hold", &holdMegabytes);
  return L;
}

} // namespace

TEST(LuaMemoryBudget, NativeChargesCountWithTheStatesMemoryAndAreRefusedPastTheLimit)
{
  LuaMemoryBudget budget(64 * MB);
  lua_State *L = budgetState(budget);
  const size_t luaOnly = budget.used();

  // Kept: 3 x 16 MB fit, a fourth does not; the error names what and where.
  ChunkRun r = runChunk(budget, L, "keep = {}\nfor i = 1, 3 do keep[i] = hold(16) end\nkeep[4] = hold(16)\n");
  expectRefusedAtLine3(r, "[hold] a test block needs 16.0 MB");
  EXPECT_GE(budget.used(), luaOnly + 48 * MB);

  // With the native memory held, Lua's own allocations are refused too.
  r = runChunk(budget, L, "local s = string.rep('x', 20 * 1024 * 1024)");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.error.find("not enough memory"), std::string::npos) << r.error;

  // Dropped objects give their memory back, collected on demand when a charge
  // would not fit: a hundred blocks made and dropped one by one.
  r = runChunk(budget, L, "keep = nil\nfor i = 1, 100 do local x = hold(16) end\n");
  EXPECT_EQ(r.status, 0) << r.error;
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LT(budget.used(), 16 * MB);
  lua_close(L);
  EXPECT_EQ(budget.used(), 0u);
}

TEST(LuaMemoryBudget, ChargesOutsideABoundedCallAreCountedNeverRefusedAndMayOutliveTheBudget)
{
  EXPECT_EQ(LuaMemoryBudget::current(), nullptr);
  LuaMemoryBudget::Charge outside = LuaMemoryBudget::chargeCurrent(100 * MB, "nothing");
  EXPECT_EQ(outside.bytes(), 0u);

  LuaMemoryBudget::Charge kept;
  {
    LuaMemoryBudget budget(MB);
    LuaMemoryBudget::Charge big = budget.charge(10 * MB, "a block");
    EXPECT_EQ(budget.used(), 10 * MB);
    kept = budget.charge(MB, "another block");
    EXPECT_EQ(budget.used(), 11 * MB);
    big = LuaMemoryBudget::Charge();
    EXPECT_EQ(budget.used(), MB);
  }
  EXPECT_EQ(kept.bytes(), MB);
  kept = LuaMemoryBudget::Charge();
  EXPECT_EQ(kept.bytes(), 0u);
}

TEST(LuaMemoryBudget, AResizedChargeIsChargedBeforeEachStepAndGivesBackWhatItSheds)
{
  LuaMemoryBudget budget(64 * MB);
  lua_State *L = budgetState(budget);
  lua_register(L, "grow", &resizeGrowing);

  // 16, then 48 MB fit; 80 would need 32 more: refused, the charge as it was.
  ChunkRun r = runChunk(budget, L, "grow(16)\ngrow(48)\ngrow(80)\n");
  expectRefusedAtLine3(r, "[grow] a growing table needs 32.0 MB");
  EXPECT_EQ(g_Growing.bytes(), 48 * MB);
  const size_t held = budget.used();
  EXPECT_GE(held, 48 * MB);

  // Shrinking gives back at once.
  r = runChunk(budget, L, "grow(8)");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(g_Growing.bytes(), 8 * MB);
  EXPECT_LE(budget.used() + 40 * MB, held + MB);
  g_Growing = LuaMemoryBudget::Charge();
  lua_close(L);
  EXPECT_EQ(budget.used(), 0u);

  // Outside a bounded call an empty charge stays empty.
  LuaMemoryBudget::Charge outside;
  outside.resize(10 * MB, "nothing");
  EXPECT_EQ(outside.bytes(), 0u);
}

// A state's blocks are counted as the allocator's chunks hold them, and the
// blocks of one size with what their objects keep beside them.
TEST(LuaMemoryBudget, BlocksAreCountedAsTheProcessHoldsThem)
{
  for (const auto &[requested, held] : {std::pair<size_t, size_t>{0, 0}, {1, 32}, {24, 32}, {25, 48}, {104, 112},
                                        {1 << 20, (1 << 20) + 16}}) {
    EXPECT_EQ(LuaMemoryBudget::heldBytes(requested), held) << requested;
  }
  // The block a userdata of 64 bytes takes, as Lua asks for it.
  LuaMemoryBudget plain;
  lua_State *L = plain.newState();
  const auto luaBytes = [](lua_State *S) { return size_t(lua_gc(S, LUA_GCCOUNT, 0)) * 1024 + lua_gc(S, LUA_GCCOUNTB, 0); };
  lua_gc(L, LUA_GCSTOP, 0);
  size_t before = luaBytes(L), counted = plain.used();
  lua_newuserdata(L, 64);
  const size_t block = luaBytes(L) - before;
  EXPECT_EQ(plain.used() - counted, LuaMemoryBudget::heldBytes(block));
  lua_close(L);

  LuaMemoryBudget beside;
  beside.countBeside(block, 1000);
  L = beside.newState();
  lua_gc(L, LUA_GCSTOP, 0);
  counted = beside.used();
  lua_newuserdata(L, 64);
  EXPECT_EQ(beside.used() - counted, LuaMemoryBudget::heldBytes(block) + 1000);
  counted = beside.used();
  lua_newuserdata(L, 200);
  EXPECT_EQ(beside.used() - counted, LuaMemoryBudget::heldBytes(block + 136));
  lua_close(L);
  EXPECT_EQ(beside.used(), 0u);
}

// What a chunk drops is collected before anything is refused: tables of
// strings made and dropped in turn, each more than half the limit, all fit;
// a refusal that xpcall catches calls its handler and leaves the room; what
// the chunk keeps is still refused, at the line that passes the limit.
TEST(LuaMemoryBudget, GarbageIsCollectedBeforeAnAllocationIsRefused)
{
  LuaMemoryBudget budget(16 * MB);
  lua_State *L = budgetState(budget);
  ChunkRun r = runChunk(budget, L,
                        "for round = 1, 8 do\n"
                        "  local t = {}\n"
                        "  for i = 1, 60000 do t[i] = string.rep('x', 100) .. i end\n"
                        "  t = nil\n"
                        "end\n");
  EXPECT_EQ(r.status, 0) << r.error;
  r = runChunk(budget, L,
               "local ok, e = xpcall(function()\n"
               "  local kept = {}\n"
               "  for i = 1, 1000000 do kept[i] = string.rep('x', 100) .. i end\n"
               "end, function(e) return 'handled: ' .. e end)\n"
               "assert(not ok and e == 'handled: not enough memory', e)\n"
               "local t = {}\n"
               "for i = 1, 60000 do t[i] = string.rep('x', 100) .. i end\n");
  EXPECT_EQ(r.status, 0) << r.error;
  r = runChunk(budget, L,
               "kept = {}\n"
               "for round = 1, 8 do\n"
               "  local t = {} for i = 1, 60000 do t[i] = string.rep('x', 100) .. i end kept[round] = t\n"
               "end\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.error, "not enough memory");
  // Past the limit by no more than the overdraft.
  EXPECT_LE(budget.used(), 16 * MB + LuaMemoryBudget::overdraft(16 * MB));
  lua_close(L);
}

// A refusal is an ordinary error wherever Lua catches errors, for code that
// grows by small values (refused at the next instruction) and by one large
// string (refused at once): coroutine.resume returns it, also for coroutines
// kept afterwards (they let go of what they made), a wrapped coroutine raises
// it in its caller, and xpcall calls its handler with it, which has room to
// build its message. The chunk then goes on within its limit.
TEST(LuaMemoryBudget, RefusalsAreCaughtWhereLuaCatchesErrors)
{
  LuaMemoryBudget budget(16 * MB);
  lua_State *L = budgetState(budget);
  luaCatchMemoryRefusals(L);
  ChunkRun r = runChunk(budget, L,
                        "local function small() local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 100) .. i end end\n"
                        "local function large() return #string.rep('x', 100 * 2^20) end\n"
                        "local kept = {}\n"
                        "for _, grow in ipairs{small, large} do\n"
                        "  for i = 1, 3 do\n"
                        "    kept[#kept + 1] = coroutine.create(grow)\n"
                        "    local ok, e = coroutine.resume(kept[#kept])\n"
                        "    assert(not ok and e == 'not enough memory', e)\n"
                        "  end\n"
                        "  local ok, e = pcall(coroutine.wrap(grow))\n"
                        "  assert(not ok and e == 'not enough memory', e)\n"
                        "  ok, e = xpcall(grow, function(m) return string.rep('-', 1000) .. m end)\n"
                        "  assert(not ok and e == string.rep('-', 1000) .. 'not enough memory', e)\n"
                        "end\n"
                        "local t = {} for i = 1, 60000 do t[i] = string.rep('y', 100) .. i end\n");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_LE(budget.used(), 16 * MB + LuaMemoryBudget::overdraft(16 * MB));
  lua_close(L);
}

// The functions keep their other behaviour: values and yields pass through,
// a coroutine that an ordinary error ended keeps its frames for the debug
// library, and a handler's own error gives "error in error handling".
TEST(LuaMemoryBudget, CatchingRefusalsKeepsWhatTheFunctionsDo)
{
  LuaMemoryBudget budget(16 * MB);
  lua_State *L = budgetState(budget);
  luaCatchMemoryRefusals(L);
  ChunkRun r = runChunk(budget, L,
                        "local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)\n"
                        "local ok, v = coroutine.resume(co, 1)\n"
                        "assert(ok and v == 2)\n"
                        "ok, v = coroutine.resume(co, 5)\n"
                        "assert(ok and v == 10 and coroutine.status(co) == 'dead')\n"
                        "local f = coroutine.wrap(function(a) coroutine.yield(a) coroutine.yield(a * 3) end)\n"
                        "assert(f(2) == 2 and f() == 6)\n"
                        "local failing = coroutine.create(function() local mine = 'still here' error('plain') end)\n"
                        "ok, v = coroutine.resume(failing)\n"
                        "assert(not ok and v:find('plain$'), v)\n"
                        "local name, value = debug.getlocal(failing, 1, 1)\n"
                        "assert(name == 'mine' and value == 'still here', tostring(name))\n"
                        "ok, v = pcall(coroutine.wrap(function() error({}) end))\n"
                        "assert(not ok and type(v) == 'table')\n"
                        "ok, v = xpcall(function() error('inner') end, function(m) error('again') end)\n"
                        "assert(not ok and v == 'error in error handling', v)\n"
                        "ok, v = xpcall(function() return 1, 2 end, print)\n"
                        "assert(ok and v == 1)\n"
                        "ok, v = pcall(coroutine.resume, 42)\n"
                        "assert(not ok and v:find('coroutine expected'), v)\n");
  EXPECT_EQ(r.status, 0) << r.error;
  lua_close(L);
}

// The garbage of the earlier values' making is collected before a later one
// is refused: a kept string of 16 MB leaves room for one of 8 MB made of two
// of 4 MB under 50 MB, though making each string leaves more garbage than the
// string holds.
TEST(LuaMemoryBudget, AnAllocationThatFitsOnceTheGarbageIsCollectedIsMade)
{
  LuaMemoryBudget budget(50 * MB);
  lua_State *L = budgetState(budget);
  ChunkRun r = runChunk(budget, L,
                        "local kept = string.rep('k', 16 * 2^20)\n"
                        "local a = string.rep('m', 4 * 2^20)\n"
                        "local b = string.rep('n', 4 * 2^20)\n"
                        "local more = table.concat({a, b})\n"
                        "assert(#kept + #more == 24 * 2^20)\n");
  EXPECT_EQ(r.status, 0) << r.error;
  lua_close(L);
}

// A call that returns while one of its allocations stands past the limit
// (made where no instruction follows it before the return: a native function,
// a finaliser, a coroutine's last steps) is refused by the pcall, xpcall or
// coroutine.resume that made it, not at the caller's next instruction; a
// refusal deep in nested calls is caught with the handler called once the
// failed calls' values are gone. The chunk then goes on within its limit.
TEST(LuaMemoryBudget, ARefusalIsTheCatchingCallsWhereverItsAllocationWasMade)
{
  LuaMemoryBudget budget(16 * MB);
  lua_State *L = budgetState(budget);
  luaCatchMemoryRefusals(L);
  const char *const chunks[] = {
    "local ok, e = pcall(string.rep, 'x', 17 * 2^20)\n"
    "assert(not ok and e == 'not enough memory', e)\n",
    "local ok, e = coroutine.resume(coroutine.create(function() return string.rep('x', 17 * 2^20) end))\n"
    "assert(not ok and e == 'not enough memory', e)\n",
    "kept = {}\n"
    "local ok, e = pcall(function()\n"
    "  local p = newproxy(true)\n"
    "  getmetatable(p).__gc = function() for i = 1, 100000 do kept[i] = string.rep('k', 100) .. i end end\n"
    "  p = nil\n"
    "  collectgarbage()\n"
    "end)\n"
    "kept = nil\n"
    "assert(not ok and e == 'not enough memory', e)\n",
    "local function fill(n) local t = {} for i = 1, n do t[i] = {i} end return #t end\n"
    "local function nested() return fill(1e8) end\n"
    "local ok, e = xpcall(nested, function(m) return string.rep('-', 2^20) .. m end)\n"
    "assert(not ok and e == string.rep('-', 2^20) .. 'not enough memory', e)\n",
  };
  for (const char *chunk : chunks) {
    SCOPED_TRACE(chunk);
    const ChunkRun r = runChunk(budget, L, chunk);
    EXPECT_EQ(r.status, 0) << r.error;
    // The chunk goes on within its limit.
    EXPECT_EQ(runChunk(budget, L, "local t = {} for i = 1, 60000 do t[i] = string.rep('y', 100) .. i end\n").status,
              0);
  }
  EXPECT_LE(budget.used(), 16 * MB + LuaMemoryBudget::overdraft(16 * MB));
  lua_close(L);
}

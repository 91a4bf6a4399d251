#include "LuaLimits.h"

#include "Cadmo/System/Interrupt.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;

// A bounded call running on this thread, the innermost from its construction
// to its destruction; the calls of a thread nest (a scene runs a service, whose
// printer scripts are bounded calls of their own).
struct ActiveCall;
thread_local ActiveCall *t_Innermost = nullptr;

struct ActiveCall
{
  ActiveCall(const LuaRunLimits &limits, LuaMemoryBudget *budget)
    : limits(limits), budget(budget), outer(t_Innermost)
  {
    if (limits.duration.count() > 0) {
      timed = true;
      deadline = Clock::now() + limits.duration;
    }
    t_Innermost = this;
  }
  ~ActiveCall() { t_Innermost = outer; }
  ActiveCall(const ActiveCall &) = delete;
  ActiveCall &operator=(const ActiveCall &) = delete;

  const LuaRunLimits &limits;
  LuaMemoryBudget *const budget;
  ActiveCall *const outer;
  long instructions = 0;
  bool timed = false;
  Clock::time_point deadline;
  // The error of the call once it passed a bound.
  const char *stopped = nullptr;
};

bool boundedOnThisThread(const LuaMemoryBudget *budget)
{
  for (const ActiveCall *call = t_Innermost; call != nullptr; call = call->outer) {
    if (call->budget == budget) {
      return true;
    }
  }
  return false;
}

void countHook(lua_State *L, lua_Debug *) { luaCheckRunLimits(L); }

int panic(lua_State *L)
{
  const char *message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
  std::cerr << "PANIC: unprotected error in call to Lua API (" << message << ")" << std::endl;
  return 0;
}

} // namespace

lua_State *LuaMemoryBudget::newState()
{
  lua_State *L = lua_newstate(&LuaMemoryBudget::allocate, this);
  if (L != nullptr) {
    lua_atpanic(L, panic);
  }
  return L;
}

size_t LuaMemoryBudget::quarterOfMachine()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) {
    return size_t(1) << 30;
  }
  return size_t(pages) / 4 * size_t(pageSize);
}

void *LuaMemoryBudget::allocate(void *ud, void *block, size_t oldSize, size_t newSize)
{
  LuaMemoryBudget *self = static_cast<LuaMemoryBudget *>(ud);
  if (newSize == 0) {
    std::free(block);
    self->m_Used.fetch_sub(oldSize, std::memory_order_relaxed);
    return nullptr;
  }
  if (newSize > oldSize) {
    const size_t limit = self->limit();
    if (limit != 0 && self->used() + (newSize - oldSize) > limit && boundedOnThisThread(self)) {
      return nullptr;
    }
  }
  void *grown = std::realloc(block, newSize);
  if (grown != nullptr) {
    if (newSize >= oldSize) {
      self->m_Used.fetch_add(newSize - oldSize, std::memory_order_relaxed);
    } else {
      self->m_Used.fetch_sub(oldSize - newSize, std::memory_order_relaxed);
    }
  }
  return grown;
}

int luaBoundedCall(lua_State *L, int nargs, int nresults, const LuaRunLimits &limits, LuaMemoryBudget *budget,
                   void (*hook)(lua_State *, lua_Debug *), int extraMask)
{
  // Whatever happens, the state's hook is as before.
  struct RestoreHook
  {
    lua_State *L;
    lua_Hook hook;
    int mask;
    int count;
    ~RestoreHook() { lua_sethook(L, hook, mask, count); }
  } restore{L, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L)};

  lua_sethook(L, hook != nullptr ? hook : &countHook, LUA_MASKCOUNT | extraMask, std::max(1, limits.hookInterval));
  ActiveCall call(limits, budget);
  return lua_pcall(L, nargs, nresults, 0);
}

void luaCheckRunLimits(lua_State *L)
{
  ActiveCall *call = t_Innermost;
  if (call == nullptr) {
    return;
  }
  if (call->stopped == nullptr) {
    // A thread whose hook already runs at every instruction counts each one.
    call->instructions += std::max(1, lua_gethookcount(L));
    const LuaRunLimits &limits = call->limits;
    if (limits.interruptible && Cadmo::System::Interrupt::requested()) {
      call->stopped = "interrupted";
    } else if ((limits.instructions > 0 && call->instructions > limits.instructions) ||
               (call->timed && Clock::now() > call->deadline)) {
      call->stopped = limits.tooLong;
    } else {
      return;
    }
  }
  // From now on every instruction of this Lua thread raises the error again.
  lua_sethook(L, lua_gethook(L), lua_gethookmask(L) | LUA_MASKCOUNT, 1);
  // The position of the running line (level 0: the function the hook is in).
  luaL_where(L, 0);
  lua_pushstring(L, call->stopped);
  lua_concat(L, 2);
  lua_error(L);
}

LuaRunClockPause::LuaRunClockPause() : m_Call(t_Innermost), m_Start(Clock::now()) {}

LuaRunClockPause::~LuaRunClockPause()
{
  ActiveCall *call = static_cast<ActiveCall *>(m_Call);
  if (call != nullptr && call->timed) {
    call->deadline += Clock::now() - m_Start;
  }
}

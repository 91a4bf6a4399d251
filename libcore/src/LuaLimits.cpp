#include "LuaLimits.h"

#include "Cadmo/System/Console.h"
#include "Cadmo/System/Interrupt.h"
#include "Cadmo/System/TemporaryFile.h"
#include "Cadmo/System/ThreadSignals.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What a call and its watchdog share: the position the count hook saw last
// (the chunk's short name and the line), for the message of a stuck call, and
// whether the watchdog found the call past its time.
struct HookPosition
{
  std::mutex mutex;
  char source[LUA_IDSIZE] = "";
  int line = -1;
  std::atomic<bool> due{false};
};

// Flushes a stream unless another thread holds it (a thread stuck in a write
// to a full pipe would hold it for ever).
void flushUnlessBusy(FILE *stream)
{
  if (ftrylockfile(stream) == 0) {
    fflush_unlocked(stream);
    funlockfile(stream);
  }
}

// A thread that watches Lua work with a deadline. At the deadline it marks the
// work due and makes the state's hook run at the next instruction (lua_sethook
// may be called from another thread, as from a signal handler), so that work
// whose count events come seldom (a loop of slow C calls) stops in time; when
// the work outlives
// the deadline by the grace it is stuck where no hook runs, and the thread
// ends the process. The deadline stands still while paused.
class Watchdog
{
public:
  // 'L' null: nothing to hurry (the work runs no hook).
  Watchdog(const LuaRunLimits &limits, Clock::time_point deadline, HookPosition *position, lua_State *L,
           lua_Hook hook, int mask)
    : m_Limits(limits), m_Position(position), m_L(L), m_Hook(hook), m_Mask(mask), m_Deadline(deadline)
  {
    const Cadmo::System::ThreadSignals watcher;
    m_Thread = std::thread(&Watchdog::watch, this);
  }

  ~Watchdog()
  {
    {
      const std::lock_guard<std::mutex> lock(m_Mutex);
      m_Done = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
  }

  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  void pause()
  {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Pauses;
  }

  void resume(Clock::duration paused)
  {
    {
      const std::lock_guard<std::mutex> lock(m_Mutex);
      --m_Pauses;
      m_Deadline += paused;
      if (m_Position != nullptr) {
        m_Position->due.store(false, std::memory_order_relaxed);
      }
    }
    m_Wake.notify_one();
  }

  // A watchdog when the limits have a time and a thread can be made, else null.
  static std::unique_ptr<Watchdog> start(const LuaRunLimits &limits, Clock::time_point deadline,
                                         HookPosition *position, lua_State *L = nullptr, lua_Hook hook = nullptr,
                                         int mask = 0)
  {
    if (limits.duration.count() <= 0) {
      return nullptr;
    }
    try {
      return std::make_unique<Watchdog>(limits, deadline, position, L, hook, mask);
    } catch (const std::system_error &) {
      // No thread to spare: the work runs unwatched, as the hook still bounds
      // everything but a stuck call.
      return nullptr;
    }
  }

private:
  void watch()
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Done) {
      const Clock::time_point now = Clock::now();
      if (m_Pauses > 0) {
        m_Wake.wait(lock);
      } else if (now < m_Deadline) {
        m_Wake.wait_until(lock, m_Deadline);
      } else if (now < m_Deadline + m_Limits.grace) {
        // Again every few milliseconds: the running thread's own count-down
        // may write over the count set from here.
        if (m_Position != nullptr) {
          m_Position->due.store(true, std::memory_order_relaxed);
        }
        if (m_L != nullptr) {
          lua_sethook(m_L, m_Hook, m_Mask, 1);
        }
        m_Wake.wait_until(lock, std::min(m_Deadline + m_Limits.grace, now + std::chrono::milliseconds(20)));
      } else {
        endProcess();
      }
    }
  }

  [[noreturn]] void endProcess()
  {
    std::string where;
    int line = -1;
    if (m_Limits.fileName != nullptr) {
      where = m_Limits.fileName;
    }
    if (m_Limits.currentLine != nullptr) {
      line = m_Limits.currentLine->load(std::memory_order_relaxed);
    }
    if (m_Position != nullptr && (where.empty() || m_Limits.currentLine == nullptr)) {
      const std::lock_guard<std::mutex> lock(m_Position->mutex);
      if (where.empty()) {
        where = m_Position->source;
      }
      if (m_Limits.currentLine == nullptr) {
        line = m_Position->line;
      }
    }
    std::string text;
    if (!where.empty()) {
      text = where;
      if (line > 0) {
        text += ", line " + std::to_string(line);
      }
      text += ": ";
    }
    text += m_Limits.tooLong;
    text += "\nthe script is stuck in a call that cannot be interrupted: the process ends\n";
    // What the program wrote before comes first; the stuck thread keeps
    // running, so no destructor may run: _exit, after removing the files
    // the process was writing to rename into place.
    flushUnlessBusy(stdout);
    flushUnlessBusy(stderr);
    Cadmo::System::Console::writeToDescriptor2(text.data(), text.size());
    Cadmo::System::TemporaryFile::removeAll();
    _exit(1);
  }

  const LuaRunLimits &m_Limits;
  HookPosition *const m_Position;
  lua_State *const m_L;
  const lua_Hook m_Hook;
  const int m_Mask;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  Clock::time_point m_Deadline;
  int m_Pauses = 0;
  bool m_Done = false;
  std::thread m_Thread;
};

// A bounded call running on this thread, the innermost from its construction
// to its destruction; the calls of a thread nest (a scene runs a service, whose
// printer scripts are bounded calls of their own).
struct ActiveCall;
thread_local ActiveCall *t_Innermost = nullptr;

struct ActiveCall
{
  // 'L' runs the call with 'hook' on 'mask' (the watchdog hurries it).
  ActiveCall(const LuaRunLimits &limits, LuaMemoryBudget *budget, lua_State *L, lua_Hook hook, int mask)
    : limits(limits), budget(budget), L(L), hook(hook), mask(mask), outer(t_Innermost)
  {
    if (limits.duration.count() > 0) {
      timed = true;
      deadline = Clock::now() + limits.duration;
      // A call without a hook (the close of a state) has nothing to hurry:
      // the watchdog keeps off a state that is being freed.
      watchdog = Watchdog::start(limits, deadline, &position, hook != nullptr ? L : nullptr, hook, mask);
    }
    t_Innermost = this;
  }
  ~ActiveCall() { t_Innermost = outer; }
  ActiveCall(const ActiveCall &) = delete;
  ActiveCall &operator=(const ActiveCall &) = delete;

  const LuaRunLimits &limits;
  LuaMemoryBudget *const budget;
  lua_State *const L;
  const lua_Hook hook;
  const int mask;
  ActiveCall *const outer;
  // At the next instruction the hook collects the garbage (finalisers
  // included): the values counted passed the budget's collection mark, or
  // its limit, and what the script dropped keeps its charge until it is
  // collected; an allocation is no place to collect in.
  bool collectWanted = false;
  // One of the state's own allocations passed the limit, let through within
  // the budget's overdraft: once the garbage is collected, what the scene
  // still reaches is refused when it is more than the limit.
  bool overdrawn = false;
  // Refusals of the budget's memory within the call so far (Lua's memory
  // error, the deferred refusal, a native charge refused).
  unsigned long refusals = 0;
  // Message handlers of xpcall running: they may take the budget's
  // overdraft beyond the limit to build their message.
  int handlers = 0;
  long instructions = 0;
  bool timed = false;
  Clock::time_point deadline;
  // The error of the call once it passed a bound.
  const char *stopped = nullptr;
  HookPosition position;
  // Made last, gone first: it reads the position.
  std::unique_ptr<Watchdog> watchdog;
};

// Records where the running function is, for the message of a stuck call.
void notePosition(lua_State *L, ActiveCall &call)
{
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) == 0 || lua_getinfo(L, "Sl", &ar) == 0 || ar.currentline <= 0) {
    return;
  }
  const std::lock_guard<std::mutex> lock(call.position.mutex);
  std::memcpy(call.position.source, ar.short_src, sizeof(call.position.source));
  call.position.line = ar.currentline;
}

// The innermost bounded call of this thread within 'budget', or null.
ActiveCall *boundedCallOnThisThread(const LuaMemoryBudget *budget)
{
  for (ActiveCall *call = t_Innermost; call != nullptr; call = call->outer) {
    if (call->budget == budget) {
      return call;
    }
  }
  return nullptr;
}

bool boundedOnThisThread(const LuaMemoryBudget *budget) { return boundedCallOnThisThread(budget) != nullptr; }

// A full collection of the state's garbage, finalisers included, that also
// frees the userdata whose finalisers it ran: Lua frees those a cycle after
// their finaliser (a binding's class instance counts with what it kept beside
// it until then), so a second cycle follows when 'thorough'.
void collectGarbage(lua_State *L, bool thorough)
{
  lua_gc(L, LUA_GCCOLLECT, 0);
  if (thorough) {
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
}

// Has the hook of the call's state collect at its next instruction.
void wantCollection(ActiveCall &call)
{
  if (!call.collectWanted) {
    call.collectWanted = true;
    // (lua_sethook is safe from anywhere, an allocation included.)
    lua_sethook(call.L, call.hook, call.mask, 1);
  }
}

// Where the script stands between two instructions: the garbage it left goes,
// with the charges of its native objects, when it passed the budget's
// collection mark or limit (then before the allocation that passed it is
// refused) or after a refusal (so that what a pcall or an xpcall caught
// leaves the room its dropped values held). Then, if an allocation was let
// through past the limit and what is still reached holds more than the
// limit, "not enough memory" is raised here. The hook's count returns to
// the call's interval, unless the call is stopped (its error is raised at
// every instruction).
void collectIfWanted(lua_State *L, ActiveCall &call)
{
  if (!call.collectWanted) {
    return;
  }
  call.collectWanted = false;
  if (call.stopped == nullptr) {
    lua_sethook(L, lua_gethook(L), lua_gethookmask(L), std::max(1, call.limits.hookInterval));
  }
  LuaMemoryBudget *budget = call.budget;
  const bool pastLimit = call.overdrawn || (budget != nullptr && budget->limit() != 0 && budget->used() > budget->limit());
  collectGarbage(L, pastLimit);
  if (pastLimit) {
    // What the collected values freed goes back to the system, not only to
    // the allocator's free lists.
    malloc_trim(0);
  }
  if (budget != nullptr) {
    budget->collected();
  }
  if (call.overdrawn) {
    call.overdrawn = false;
    if (budget != nullptr && budget->limit() != 0 && budget->used() > budget->limit()) {
      // The values the scene keeps: refused as Lua refuses an allocation,
      // and collected again once the error has let go of what it unwinds.
      wantCollection(call);
      ++call.refusals;
      lua_pushliteral(L, "not enough memory");
      lua_error(L);
    }
  }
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

size_t LuaMemoryBudget::overdraft(size_t limit) { return std::min(limit / 8, OverdraftCap); }

void LuaMemoryBudget::collected()
{
  const size_t used = this->used();
  const size_t limit = this->limit();
  size_t growth = std::max(used, limit / 8);
  if (limit > used) {
    // Nearer the limit, once half the room left is taken (at least a 32nd of
    // the limit): what the scene drops is collected before an allocation
    // that would fit then is refused.
    growth = std::min(growth, std::max((limit - used) / 2, limit / 32));
  }
  m_CollectMark = used + growth;
}

void LuaMemoryBudget::countBeside(size_t blockBytes, size_t besideBytes)
{
  m_BesideBlock = blockBytes;
  m_BesideBytes = besideBytes;
}

size_t LuaMemoryBudget::countedBytes(size_t requested) const
{
  return requested == 0 ? 0 : heldBytes(requested) + (requested == m_BesideBlock ? m_BesideBytes : 0);
}

void *LuaMemoryBudget::allocate(void *ud, void *block, size_t oldSize, size_t newSize)
{
  LuaMemoryBudget *self = static_cast<LuaMemoryBudget *>(ud);
  std::atomic<size_t> &used = self->m_Account->used;
  // Counted as the process holds them: a scene's many small values take
  // their allocator's chunks and what they keep beside them.
  const size_t oldHeld = self->countedBytes(oldSize), newHeld = self->countedBytes(newSize);
  if (newSize == 0) {
    std::free(block);
    used.fetch_sub(oldHeld, std::memory_order_relaxed);
    return nullptr;
  }
  if (newHeld > oldHeld) {
    const size_t limit = self->limit();
    if (limit != 0 && self->m_CollectMark == 0) {
      // The first mark under this limit is where the values counted so far
      // stand.
      self->collected();
    }
    const size_t after = self->used() + (newHeld - oldHeld);
    if (limit != 0 && (after > limit || after > self->m_CollectMark)) {
      if (ActiveCall *call = boundedCallOnThisThread(self)) {
        // The next instruction the call runs collects first.
        wantCollection(*call);
        if (after > limit + overdraft(limit)) {
          // Lua raises "not enough memory" here: the refusal is made now,
          // none is left for the next instruction.
          call->overdrawn = false;
          ++call->refusals;
          return nullptr;
        }
        if (after > limit && call->handlers == 0) {
          // Let through: the next instruction refuses only what the scene
          // still reaches once its garbage is collected. (A message
          // handler builds its message within the overdraft.)
          call->overdrawn = true;
        }
      }
    }
  }
  void *grown = std::realloc(block, newSize);
  if (grown != nullptr) {
    if (newHeld >= oldHeld) {
      used.fetch_add(newHeld - oldHeld, std::memory_order_relaxed);
    } else {
      used.fetch_sub(oldHeld - newHeld, std::memory_order_relaxed);
    }
  }
  return grown;
}

LuaMemoryBudget::Charge &LuaMemoryBudget::Charge::operator=(Charge &&other) noexcept
{
  if (this != &other) {
    release();
    m_Account = std::move(other.m_Account);
    m_Bytes = other.m_Bytes;
    other.m_Bytes = 0;
  }
  return *this;
}

void LuaMemoryBudget::Charge::release()
{
  if (m_Account) {
    m_Account->used.fetch_sub(m_Bytes, std::memory_order_relaxed);
    m_Account.reset();
    // Large blocks freed just before (the charge is its holder's first
    // member, so it goes last) go back to the system: the allocator would
    // keep them in its free lists, where blocks of other sizes split them.
    if (m_Bytes >= LargeBlock) {
      malloc_trim(0);
    }
  }
  m_Bytes = 0;
}

void LuaMemoryBudget::Charge::resize(size_t bytes, const char *what)
{
  if (bytes <= m_Bytes) {
    if (m_Account) {
      m_Account->used.fetch_sub(m_Bytes - bytes, std::memory_order_relaxed);
    }
    m_Bytes = m_Account ? bytes : 0;
    return;
  }
  Charge more = chargeCurrent(bytes - m_Bytes, what);
  if (!more.m_Account) {
    return;
  }
  if (m_Account && m_Account != more.m_Account) {
    // Made under another budget: the whole charge moves to the current one.
    more.resize(bytes, what);
    *this = std::move(more);
    return;
  }
  m_Account = std::move(more.m_Account);
  m_Bytes = bytes;
  more.m_Bytes = 0;
}

LuaMemoryBudget::Charge LuaMemoryBudget::charge(size_t bytes, const char *what)
{
  const auto fits = [this, bytes] {
    const size_t limit = this->limit();
    const size_t used = this->used();
    return limit == 0 || (bytes <= limit && used <= limit - bytes);
  };
  if (ActiveCall *call = boundedCallOnThisThread(this); call != nullptr && fits() && limit() != 0 &&
      m_CollectMark != 0 && used() + bytes > m_CollectMark) {
    // Native values charge the collector too: past the mark the garbage is
    // collected at the next instruction, as for the state's own values.
    wantCollection(*call);
  }
  if (!fits() && boundedOnThisThread(this)) {
    // Lua does not see the native memory its objects hold: objects that the
    // script dropped may still hold charges until they are collected.
    if (t_Innermost->budget == this && t_Innermost->L != nullptr) {
      collectGarbage(t_Innermost->L, true);
      collected();
      // What the collected objects freed goes back to the system, not only
      // to the allocator's free lists.
      malloc_trim(0);
    }
    if (!fits()) {
      if (ActiveCall *call = boundedCallOnThisThread(this)) {
        ++call->refusals;
      }
      const size_t limit = this->limit();
      const size_t used = this->used();
      constexpr double MB = 1024.0 * 1024.0;
      const double left = used < limit ? double(limit - used) / MB : 0.0;
      char text[512];
      std::snprintf(text, sizeof(text),
                    "not enough memory: %s needs %.1f MB, the script's memory limit of %.0f MB leaves %.1f MB", what,
                    double(bytes) / MB, double(limit) / MB, left);
      throw LuaMemoryRefused(text);
    }
  }
  m_Account->used.fetch_add(bytes, std::memory_order_relaxed);
  return Charge(m_Account, bytes);
}

LuaMemoryBudget *LuaMemoryBudget::current()
{
  return t_Innermost != nullptr ? t_Innermost->budget : nullptr;
}

LuaMemoryBudget::Charge LuaMemoryBudget::chargeCurrent(size_t bytes, const char *what)
{
  LuaMemoryBudget *budget = current();
  return budget != nullptr ? budget->charge(bytes, what) : Charge();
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

  const lua_Hook callHook = hook != nullptr ? hook : &countHook;
  lua_sethook(L, callHook, LUA_MASKCOUNT | extraMask, std::max(1, limits.hookInterval));
  ActiveCall call(limits, budget, L, callHook, LUA_MASKCOUNT | extraMask);
  return lua_pcall(L, nargs, nresults, 0);
}

void luaBoundedClose(lua_State *L, const LuaRunLimits &limits, LuaMemoryBudget *budget)
{
  if (budget == nullptr) {
    const std::unique_ptr<Watchdog> watchdog = Watchdog::start(limits, Clock::now() + limits.duration, nullptr);
    lua_close(L);
    return;
  }
  // The finalisers run within the budget: an allocation past the limit and
  // its overdraft fails with Lua's memory error, which ends that finaliser
  // (lua_close goes on with the others). No hook runs there.
  ActiveCall call(limits, budget, L, nullptr, 0);
  lua_close(L);
}

namespace {

// Refusals of memory within the innermost bounded call of this thread so far.
unsigned long refusalsSoFar()
{
  return t_Innermost != nullptr ? t_Innermost->refusals : 0;
}

// Stack slots above the top that a catching function empties: the most a
// Lua function's frame spans (its registers), and a little more.
constexpr int StaleSlots = 256;

int emptySlots(lua_State *L)
{
  if (lua_checkstack(L, StaleSlots) != 0) {
    lua_settop(L, StaleSlots);
  }
  return 0;
}

// Empties the stack slots above the top, where the frames of a call that
// has just ended (a failed one unwound) leave their values: the collector
// marks every register of the running Lua function, and those below its
// last register are the dead frames' too, so what the failed code made
// would still be reached and refused again at the caller's next
// instruction. Run protected: growing the stack allocates.
void emptyStaleSlots(lua_State *L)
{
  const int top = lua_gettop(L);
  // Its few bytes leave no refusal behind for the caller's next
  // instruction: they are let through within the overdraft, as a message
  // handler's are.
  ActiveCall *call = t_Innermost;
  if (call != nullptr) {
    ++call->handlers;
  }
  if (lua_cpcall(L, &emptySlots, nullptr) != 0) {
    lua_settop(L, top);
  }
  if (call != nullptr) {
    --call->handlers;
  }
}

// A catching function (pcall, xpcall, coroutine.resume) whose call returned
// while one of the state's allocations is let through past the limit (made
// where no hook runs: in a native function or a finaliser, which the next
// instruction of the caller would refuse outside the catch): the garbage is
// collected now, and true when what the scene still reaches holds more than
// the limit, a refusal of the call that the catching function returns.
bool refusedOnReturn(lua_State *L)
{
  ActiveCall *call = t_Innermost;
  if (call == nullptr || !call->overdrawn) {
    return false;
  }
  call->overdrawn = false;
  emptyStaleSlots(L);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  malloc_trim(0);
  LuaMemoryBudget *budget = call->budget;
  if (budget == nullptr) {
    return false;
  }
  budget->collected();
  if (budget->limit() == 0 || budget->used() <= budget->limit()) {
    return false;
  }
  ++call->refusals;
  // Collected again once the caller let go of what the call returned.
  wantCollection(*call);
  return true;
}

// A coroutine that a memory refusal ended lets go of the values its frames
// held, as a protected call unwinds them: a dead coroutine keeps its stack,
// and what it made until it was refused would still count while the
// coroutine is reached. Only the debug library could read them.
void letGoOfFrames(lua_State *co)
{
  lua_Debug ar;
  for (int level = 0; lua_getstack(co, level, &ar) != 0; ++level) {
    for (int n = 1; lua_getlocal(co, &ar, n) != nullptr; ++n) {
      // (The slot lua_getlocal used takes the nil that replaces the value.)
      lua_pop(co, 1);
      lua_pushnil(co);
      lua_setlocal(co, &ar, n);
    }
  }
}

// coroutine.resume (the base library's, upvalue 1), after which a coroutine
// that a memory refusal ended lets go of its frames.
int resumeLettingGo(lua_State *L)
{
  lua_State *co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  const unsigned long before = refusalsSoFar();
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  if (lua_toboolean(L, 1) && refusedOnReturn(L)) {
    // What the coroutine returned or yielded past the limit is refused.
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    lua_pushliteral(L, "not enough memory");
  }
  if (co != nullptr && !lua_toboolean(L, 1) && lua_status(co) != 0 && lua_status(co) != LUA_YIELD &&
      refusalsSoFar() != before) {
    letGoOfFrames(co);
  }
  return lua_gettop(L);
}

// The function coroutine.wrap returns: resumes its coroutine (upvalue 1)
// through resumeLettingGo (upvalue 2) and returns what it yields or returns;
// its error is raised again in the caller, a text with the caller's position
// first, as the base library's does.
int wrappedCoroutine(lua_State *L)
{
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  if (!lua_toboolean(L, 1)) {
    if (lua_isstring(L, 2)) {
      luaL_where(L, 1);
      lua_pushvalue(L, 2);
      lua_concat(L, 2);
      lua_replace(L, 2);
    }
    lua_settop(L, 2);
    return lua_error(L);
  }
  return lua_gettop(L) - 1;
}

// coroutine.wrap(f): coroutine.create (upvalue 1) of f, resumed by
// wrappedCoroutine.
int wrapLettingGo(lua_State *L)
{
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushcclosure(L, &wrappedCoroutine, 2);
  return 1;
}

int collectAll(lua_State *L)
{
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// The status of a protected call that ended with 'status', its results or
// error above the first 'keep' values: a call that returned past the limit
// (refusedOnReturn) is refused, its results replaced by the refusal
// (LUA_ERRMEM); a call that a refusal ended (the refusals counted 'before'
// it grew) leaves nothing in its dead frames.
int settledCall(lua_State *L, int status, int keep, unsigned long before)
{
  if (status == 0 && refusedOnReturn(L)) {
    lua_settop(L, keep);
    lua_pushliteral(L, "not enough memory");
    return LUA_ERRMEM;
  }
  if (status != 0 && refusalsSoFar() != before) {
    emptyStaleSlots(L);
  }
  return status;
}

// Whether the value at 'index' is a refusal of memory as the budget raises
// it (the text of Lua's memory error).
bool isRefusal(lua_State *L, int index)
{
  static constexpr char Text[] = "not enough memory";
  size_t length = 0;
  const char *text = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
  return text != nullptr && length == sizeof(Text) - 1 && std::memcmp(text, Text, length) == 0;
}

// xpcall's message handler (upvalue 1) as xpcall calls it: it may take the
// budget's overdraft beyond the limit to build its message; an error it
// raises goes on as Lua's own handling has it.
int handlerWithRoom(lua_State *L)
{
  ActiveCall *call = t_Innermost;
  if (isRefusal(L, 1)) {
    // Called once the failed function's values are gone (xpcallWithRoom),
    // with the room they held.
    lua_settop(L, 1);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  if (call != nullptr) {
    ++call->handlers;
  }
  const int status = lua_pcall(L, lua_gettop(L) - 1, 1, 0);
  if (call != nullptr) {
    --call->handlers;
  }
  if (status != 0) {
    return lua_error(L);
  }
  return 1;
}

// xpcall(f, handler) as the base library's, but a memory refusal calls the
// handler once f is unwound and the values it made are collected (Lua's own
// memory error calls none, and a refusal made at an instruction after the
// allocation would call it with those values still held): the handler has
// the room they held, and the overdraft beyond the limit, to build its
// message. A handler that fails there gives "error in error handling", as
// Lua's handling does.
int xpcallWithRoom(lua_State *L)
{
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  // f, handler, and the handler as xpcall calls it
  lua_pushvalue(L, 2);
  if (lua_isfunction(L, 2)) {
    lua_pushcclosure(L, &handlerWithRoom, 1);
  }
  // handler, handler as called, f
  lua_insert(L, 1);
  lua_insert(L, 1);
  const unsigned long before = refusalsSoFar();
  // (f returned past the limit: its values go, and the handler is called
  // with the refusal.)
  int status = settledCall(L, lua_pcall(L, 0, LUA_MULTRET, 2), 2, before);
  if (status != 0 && status != LUA_ERRMEM && refusalsSoFar() != before && isRefusal(L, -1)) {
    // Refused at an instruction after the allocation that passed the limit:
    // the handler passed it on unhandled, to be called as for a refusal
    // made at once.
    status = LUA_ERRMEM;
  }
  if (status == LUA_ERRMEM && lua_isfunction(L, 1)) {
    // (What a finaliser raises there is not the call's.)
    const int top = lua_gettop(L);
    if (lua_cpcall(L, &collectAll, nullptr) != 0) {
      lua_settop(L, top);
    }
    // handler, handler as called, message, handler, message
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    ActiveCall *call = t_Innermost;
    if (call != nullptr) {
      ++call->handlers;
    }
    if (lua_pcall(L, 1, 1, 0) != 0) {
      lua_pop(L, 1);
      lua_pushliteral(L, "error in error handling");
    }
    if (call != nullptr) {
      --call->handlers;
    }
    lua_remove(L, 3);
  }
  lua_pushboolean(L, status == 0);
  lua_replace(L, 2);
  lua_remove(L, 1);
  return lua_gettop(L);
}

// pcall(f, ...) as the base library's, but a call that returns while one of
// its allocations is let through past the limit is refused here (see
// refusedOnReturn), and a refused call leaves no values in the dead frames.
int pcallWithRoom(lua_State *L)
{
  luaL_checkany(L, 1);
  const unsigned long before = refusalsSoFar();
  const int status = settledCall(L, lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0), 0, before);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);
}

// Replaces table[name] by 'f' with the function it replaces as its first
// upvalue and 'extra' more from the stack (popped).
void replaceFunction(lua_State *L, int table, const char *name, lua_CFunction f, int extra)
{
  lua_getfield(L, table, name);
  lua_insert(L, -1 - extra);
  lua_pushcclosure(L, f, 1 + extra);
  lua_setfield(L, table, name);
}

} // namespace

void luaCatchMemoryRefusals(lua_State *L)
{
  lua_getglobal(L, "coroutine");
  if (lua_istable(L, -1)) {
    const int coroutines = lua_gettop(L);
    replaceFunction(L, coroutines, "resume", &resumeLettingGo, 0);
    lua_getfield(L, coroutines, "resume");
    lua_getfield(L, coroutines, "create");
    lua_insert(L, -2);
    // wrap: create, resume
    lua_pushcclosure(L, &wrapLettingGo, 2);
    lua_setfield(L, coroutines, "wrap");
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, &xpcallWithRoom);
  lua_setglobal(L, "xpcall");
  lua_pushcfunction(L, &pcallWithRoom);
  lua_setglobal(L, "pcall");
}

namespace {

// Raises the error of the call when it passed a bound; on a count event also
// counts the instructions.
void checkRunLimits(lua_State *L, ActiveCall *call, bool countEvent)
{
  collectIfWanted(L, *call);
  if (call->stopped == nullptr) {
    const LuaRunLimits &limits = call->limits;
    if (countEvent) {
      // A thread whose hook already runs at every instruction counts each one.
      call->instructions += std::max(1, lua_gethookcount(L));
      if (call->watchdog && (limits.fileName == nullptr || limits.currentLine == nullptr)) {
        notePosition(L, *call);
      }
    }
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

} // namespace

void luaCheckRunLimits(lua_State *L)
{
  ActiveCall *call = t_Innermost;
  if (call != nullptr) {
    checkRunLimits(L, call, true);
  }
}

void luaCheckRunLimitsSoon(lua_State *L)
{
  ActiveCall *call = t_Innermost;
  if (call != nullptr && (call->collectWanted || call->position.due.load(std::memory_order_relaxed))) {
    checkRunLimits(L, call, false);
  }
}

LuaRunClockPause::LuaRunClockPause()
    : m_Call(t_Innermost), m_Start(Clock::now()), m_OuterLimit(Cadmo::System::OutsideWait::setLimit(this))
{
  if (t_Innermost != nullptr && t_Innermost->watchdog) {
    t_Innermost->watchdog->pause();
  }
}

LuaRunClockPause::~LuaRunClockPause()
{
  Cadmo::System::OutsideWait::setLimit(m_OuterLimit);
  account();
}

void LuaRunClockPause::account()
{
  ActiveCall *call = static_cast<ActiveCall *>(m_Call);
  if (call != nullptr && call->timed) {
    const Clock::duration paused = Clock::now() - m_Start;
    call->deadline += paused;
    if (call->watchdog) {
      call->watchdog->resume(paused);
    }
  }
}

void LuaRunClockPause::waitBegins() { account(); }

void LuaRunClockPause::waitEnds()
{
  ActiveCall *call = static_cast<ActiveCall *>(m_Call);
  if (call != nullptr && call->watchdog) {
    call->watchdog->pause();
  }
  m_Start = Clock::now();
}

bool LuaRunClockPause::expired() const
{
  const ActiveCall *call = static_cast<const ActiveCall *>(m_Call);
  return call != nullptr && call->timed && Clock::now() > call->deadline;
}

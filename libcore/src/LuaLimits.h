// Bounds on the Lua code the system runs (scenes, settings files, printer
// profiles): the memory the allocations of a set of states hold, and for each
// protected call the instructions it executes, the wall-clock time it takes
// and the user's interrupt. Memory in bytes, time in milliseconds.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/OutsideWait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;
struct lua_Debug;

// The error of a charge that would pass its budget's limit; its text begins
// with "not enough memory".
class LuaMemoryRefused : public Cadmo::Errors::Fatal
{
public:
  explicit LuaMemoryRefused(const std::string &text) : Cadmo::Errors::Fatal(text) {}
};

// The memory held by the Lua states made through it, and by the native objects
// that the functions those states call make for them (a scene's textures,
// voxel grids, meshes), which charge it before they allocate. Its limit holds
// only while one of its states runs a bounded call on the calling thread (Lua's
// memory error in a call from C++ outside any protected call would end the
// process); a state that asks for more then gets Lua's "not enough memory", a
// charge LuaMemoryRefused.
class LuaMemoryBudget
{
  struct Account
  {
    explicit Account(size_t limit) : limit(limit) {}
    std::atomic<size_t> used{0};
    std::atomic<size_t> limit;
  };

public:
  // Bytes counted in a budget for as long as the charge lives; an empty charge
  // counts nothing. It may outlive the budget (a texture kept by the scene
  // after its script's state is closed). Releasing a charge of a large block
  // hands the process's free memory back to the system: a holder declares its
  // charge before the memory it counts.
  class Charge
  {
  public:
    static constexpr size_t LargeBlock = size_t(8) << 20;

    Charge() = default;
    ~Charge() { release(); }
    Charge(Charge &&other) noexcept : m_Account(std::move(other.m_Account)), m_Bytes(other.m_Bytes)
    {
      other.m_Bytes = 0;
    }
    Charge &operator=(Charge &&other) noexcept;
    Charge(const Charge &) = delete;
    Charge &operator=(const Charge &) = delete;

    size_t bytes() const { return m_Bytes; }

    // Makes the charge count 'bytes', for work whose memory grows and shrinks
    // within one call (a mesher's tables): more is charged to the current
    // budget before it is allocated, like chargeCurrent, and on a refusal the
    // charge is unchanged; less is given back. An empty charge takes the
    // current budget; outside a bounded call nothing is counted.
    void resize(size_t bytes, const char *what);

  private:
    friend class LuaMemoryBudget;
    Charge(std::shared_ptr<Account> account, size_t bytes) : m_Account(std::move(account)), m_Bytes(bytes) {}
    void release();

    std::shared_ptr<Account> m_Account;
    size_t m_Bytes = 0;
  };

  // 'limit' 0: unbounded.
  explicit LuaMemoryBudget(size_t limit = 0) : m_Account(std::make_shared<Account>(limit)) {}
  LuaMemoryBudget(const LuaMemoryBudget &) = delete;
  LuaMemoryBudget &operator=(const LuaMemoryBudget &) = delete;

  // A new state counted here, whose panic function reports on the error
  // stream. Null when Lua cannot make one. The budget must outlive the state.
  lua_State *newState();

  size_t used() const { return m_Account->used.load(std::memory_order_relaxed); }
  size_t limit() const { return m_Account->limit.load(std::memory_order_relaxed); }
  void setLimit(size_t limit)
  {
    m_Account->limit.store(limit, std::memory_order_relaxed);
    m_CollectMark = 0;
  }

  // Counts 'bytes' that native code is about to allocate for this budget's Lua
  // code. Inside a bounded call of this budget on the calling thread, bytes
  // that would pass the limit throw LuaMemoryRefused "not enough memory: "
  // 'what' " needs N MB, the script's memory limit of L MB leaves M MB" and
  // nothing is counted.
  Charge charge(size_t bytes, const char *what);

  // The budget of the innermost bounded call running on this thread (the
  // running script's); null outside a bounded call or when that call runs
  // without a budget.
  static LuaMemoryBudget *current();
  // charge() on the current budget; an empty charge when there is none.
  static Charge chargeCurrent(size_t bytes, const char *what);

  // A quarter of the machine's physical memory.
  static size_t quarterOfMachine();

  // The bytes a block of 'requested' bytes holds in the process: the
  // allocator's chunk, the request and a size word in steps of 16 bytes, at
  // least 32 (blocks it maps by pages round up a little more). The states'
  // blocks are counted so.
  static constexpr size_t heldBytes(size_t requested)
  {
    return requested == 0 ? 0 : std::max<size_t>(32, (requested + 8 + 15) & ~size_t(15));
  }

  // Each block of 'blockBytes' that a state asks for is counted with
  // 'besideBytes' more: what the native object that such a block stands for
  // keeps outside the state (a binding's class instance keeps its C++ object
  // beside its userdata). Set before the first state is made; other blocks of
  // that size are counted so too.
  void countBeside(size_t blockBytes, size_t besideBytes);

  // How far a state's own allocations may pass the limit of a bounded call
  // between two of its instructions (an eighth of the limit, at most
  // OverdraftCap): the next instruction collects the garbage and then
  // refuses, with "not enough memory", only when what the scene still
  // reaches holds more than the limit.
  static constexpr size_t OverdraftCap = size_t(16) << 20;
  static size_t overdraft(size_t limit);

  // A collection of the budget's garbage ended: the next one is due once the
  // values counted (the states' and the native charges) have grown by as much
  // as the collection left, or by an eighth of the limit if that is more, or
  // sooner, once they have taken half the room left below the limit (at
  // least a 32nd of the limit).
  void collected();

private:
  static void *allocate(void *ud, void *block, size_t oldSize, size_t newSize);
  size_t countedBytes(size_t requested) const;

  // Shared with the charges, which may outlive the budget.
  std::shared_ptr<Account> m_Account;
  size_t m_BesideBlock = 0;
  size_t m_BesideBytes = 0;
  // Past this many bytes counted, a bounded call of the budget collects its
  // garbage at its next instruction (collected() moves it on; 0: set where
  // the values stand at the next allocation under a limit). Read and changed
  // on the thread that runs the budget's calls.
  size_t m_CollectMark = 0;
};

// The bounds of one protected call.
struct LuaRunLimits
{
  // Instructions the call may execute; 0: unbounded.
  long instructions = 0;
  // Wall-clock time the call may take; 0: unbounded.
  std::chrono::milliseconds duration{0};
  // The call stops with "interrupted" on the user's interrupt
  // (Cadmo::System::Interrupt).
  bool interruptible = false;
  // Instructions between two looks at the bounds (one instruction, such as a
  // concatenation of long strings, may take milliseconds).
  int hookInterval = 1000;
  // The error of a call that runs past its instructions or its time.
  const char *tooLong = "script runs too long";
  // A call with a time that has still not returned this long after it is
  // stuck where no hook runs (inside one C function, such as a backtracking
  // pattern match, or in a finaliser, which Lua runs with hooks off): the
  // process ends (luaBoundedCall).
  std::chrono::milliseconds grace{2000};
  // Where the call is, for the message of a stuck call: the file it runs and
  // the line its caller's hook saw last (read from another thread). Null: the
  // chunk and the line the count hook saw last.
  const char *fileName = nullptr;
  const std::atomic<int32_t> *currentLine = nullptr;
};

// lua_pcall, without a message handler, of the function below its 'nargs'
// arguments, under the limits and, when a budget is given, within the budget's
// memory. A call that passes a bound fails with a Lua error carrying the
// position of the running line; from then on every instruction of the call
// raises it again, so that a script catching it (pcall, a coroutine) cannot
// carry on. 'hook' null: the limits' own count hook. Otherwise the caller's
// hook, installed with LUA_MASKCOUNT plus 'extraMask' (line events, say), which
// must call luaCheckRunLimits on count events. The state's previous hook is
// restored afterwards. Returns lua_pcall's status.
// A call with a time is watched from another thread while it runs: at its time
// the hook is made to run at the next instruction; when it has not returned by
// its time plus the grace, the error stream gets the error the
// hook would give, "<file>, line N: <tooLong>", and a line saying that the
// script is stuck in a call that cannot be interrupted, and the process ends
// with status 1 (nothing else can stop the call), its temporary files removed
// (Cadmo::System::TemporaryFile::removeAll).
int luaBoundedCall(lua_State *L, int nargs, int nresults, const LuaRunLimits &limits, LuaMemoryBudget *budget,
                   void (*hook)(lua_State *, lua_Debug *) = nullptr, int extraMask = 0);

// lua_close of the state, watched as a bounded call with the time of 'limits'
// (closing runs the finalisers of the state's objects, where no hook runs),
// and with a budget within its memory: a finaliser's allocation past the
// limit and its overdraft fails with Lua's memory error, which ends that
// finaliser.
void luaBoundedClose(lua_State *L, const LuaRunLimits &limits, LuaMemoryBudget *budget = nullptr);

// Makes a memory refusal an ordinary Lua error wherever a script catches
// errors, in a state whose base library is open (the coroutine table
// included): xpcall calls its handler with the refusal also when Lua refuses
// an allocation at once (Lua's memory error calls no handler): once the failed
// function's values are collected; a handler may take the budget's overdraft
// beyond the limit to build its message. A coroutine that a refusal ended
// (coroutine.resume, coroutine.wrap) lets go of the values its frames held,
// as pcall's unwinding does, so that they are collected.
void luaCatchMemoryRefusals(lua_State *L);

// For a hook given to luaBoundedCall, on a count event: raises the Lua error
// of the innermost bounded call of this thread when it passed a bound (no
// return then). Does nothing outside a bounded call.
void luaCheckRunLimits(lua_State *L);

// For a hook given to luaBoundedCall, on its other events (lines): raises the
// error of the innermost bounded call of this thread once the call is past
// its time (which its watchdog tells at once). Cheap enough for
// every line; it also reaches coroutines, whose hooks the watchdog does not
// make run sooner. Does nothing outside a bounded call.
void luaCheckRunLimitsSoon(lua_State *L);

// While one lives, the wall-clock time of the innermost bounded call of this
// thread stands still: work that the script hands to a service (a slicing run)
// is not the script's time. A wait of that work for something outside the
// process (Cadmo::System::OutsideWait: the reader of a pipe) is the script's
// time again, and gives up once the script's time has passed.
class LuaRunClockPause : private Cadmo::System::OutsideWait::Limit
{
public:
  LuaRunClockPause();
  ~LuaRunClockPause();
  LuaRunClockPause(const LuaRunClockPause &) = delete;
  LuaRunClockPause &operator=(const LuaRunClockPause &) = delete;

private:
  void waitBegins() override;
  void waitEnds() override;
  bool expired() const override;
  // Ends the pause so far: the call's deadline moves on by its length.
  void account();

  void *m_Call;
  std::chrono::steady_clock::time_point m_Start;
  Cadmo::System::OutsideWait::Limit *m_OuterLimit;
};

// Script runtime throughput: many shape calls in one script, and the cost of
// the line hook on a long Lua loop (no hook, an empty hook, the script's hook).
#include "CSGTree_script.h"
#include "KorvanScriptHost.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

const char *const k_Loop = "local s = 0\nfor i = 1, 10000000 do\n  s = s + i\nend\n";

std::string writeScript(const std::string &name, const std::string &text)
{
  std::ofstream(name) << text;
  return name;
}

void emptyHook(lua_State *, lua_Debug *) {}

void runLoop(benchmark::State &state, lua_Hook hook)
{
  for (auto _ : state) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (hook != nullptr) {
      lua_sethook(L, hook, LUA_MASKLINE, 0);
    }
    if (luaL_dostring(L, k_Loop) != 0) {
      state.SkipWithError("loop failed");
    }
    lua_close(L);
  }
}

// Runs the script written to 'name' once per iteration, its messages muted.
void runScript(benchmark::State &state, const std::string &name, const std::string &text)
{
  Script::HostRef host(new KorvanScriptHost(nullptr));
  Script script(writeScript(name, text), host);
  std::streambuf *saved = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    if (script.run()) {
      state.SkipWithError("script failed");
    }
  }
  std::cerr.rdbuf(saved);
}

} // namespace

static void BM_CubeAndEmit100k(benchmark::State &state)
{
  runScript(state, "bench_cubes.lua", "for i = 1, 100000 do\n  emit(cube(v(1, 2, 3, 0)), i % 4)\nend\n");
}
BENCHMARK(BM_CubeAndEmit100k)->Unit(benchmark::kMillisecond);

static void BM_LuaLoopNoHook(benchmark::State &state) { runLoop(state, nullptr); }
BENCHMARK(BM_LuaLoopNoHook)->Unit(benchmark::kMillisecond);

static void BM_LuaLoopEmptyHook(benchmark::State &state) { runLoop(state, &emptyHook); }
BENCHMARK(BM_LuaLoopEmptyHook)->Unit(benchmark::kMillisecond);

static void BM_LuaLoopScriptHook(benchmark::State &state)
{
  runScript(state, "bench_loop.lua", std::string(k_Loop) + "emit(sphere(1), 0)\n");
}
BENCHMARK(BM_LuaLoopScriptHook)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

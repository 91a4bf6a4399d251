// Scene functions with heavy native work: solve over a chain of linear
// equations, the Voronoi cells of random points, and letters of a text.
#include "CSGTree_script.h"
#include "KorvanScriptHost.h"

#include "Cadmo/Geometry/VorBuilder.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

namespace {

// BM_FontText needs the font at this absolute path; if the setup script fails, that benchmark is
// skipped with an error.
const char *const k_Font = "/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf";

// A script run once with its state kept, so that 'code' can then run in it
// again and again; messages muted.
class KeptScript
{
public:
  KeptScript(const std::string &name, const std::string &setup) : m_Host(new KorvanScriptHost(nullptr))
  {
    // The cache flag comes first so that it is already set when the setup's own lines run.
    std::ofstream(name) << "enable_variable_cache = true\n" << setup << "\nemit(sphere(1),0)\n";
    m_Script = std::make_unique<Script>(name, m_Host);
    // The stream stays muted from here until the destructor, so it also covers the later run()
    // calls. Objects that overlap in time must be destroyed in reverse order to restore the right
    // buffer.
    m_Saved = std::cerr.rdbuf(nullptr);
    m_Failed = m_Script->run();
  }
  ~KeptScript() { std::cerr.rdbuf(m_Saved); }

  // Script::run() returns true on failure, the opposite of run() below, which returns true on
  // success.
  bool failed() const { return m_Failed; }
  bool run(const std::string &code)
  {
    lua_State *L = m_Script->luaState();
    const bool ok = luaL_dostring(L, code.c_str()) == 0;
    // A failed chunk leaves its error message on the Lua stack. Emptying the stack keeps it from
    // growing over the iterations, so nothing can be kept there between calls.
    lua_settop(L, 0);
    return ok;
  }

private:
  // Declared before m_Script, so the host is built first and released after the script that uses
  // it.
  Script::HostRef m_Host;
  std::unique_ptr<Script> m_Script;
  std::streambuf *m_Saved;
  bool m_Failed;
};

// x1 = 1, x(i+1) - x(i) = 1: n equations in n unknowns.
void BM_SolveChain(benchmark::State &state)
{
  // Each run() compiles a separate chunk that cannot see this script's locals, so the last unknown
  // is handed on through the global 'last'.
  const std::string setup = "local n = " + std::to_string(state.range(0)) +
                            "\n"
                            "local prev = var('x1')\n"
                            "eqn(prev == cst(1))\n"
                            "for i = 2, n do\n"
                            "  local x = var('x' .. i)\n"
                            "  eqn(x - prev == cst(1))\n"
                            "  prev = x\n"
                            "end\n"
                            "last = prev\n";
  KeptScript script("bench_solve_chain.lua", setup);
  if (script.failed()) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    if (!script.run("solve()")) {
      state.SkipWithError("solve failed");
    }
  }
  // Each unknown equals its index, so the last one must be n: 1000 for the first size. The check
  // runs after the loop and is not timed.
  if (!script.run("assert(math.abs(last.value - " + std::to_string(state.range(0)) + ") < 1e-2)")) {
    state.SkipWithError("wrong solution");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SolveChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_VoronoiRandomPoints(benchmark::State &state)
{
  // The fixed seed gives the same sites each time the library calls this function, so repeated
  // runs stay comparable.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<v3f> sites;
  for (int64_t i = 0; i < state.range(0); ++i) {
    sites.emplace_back(unit(random), unit(random), unit(random));
  }
  std::streambuf *saved = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    // Built anew in each iteration, so the time covers the construction from the sites and the
    // destruction too.
    Cadmo::Geometry::VorBuilder builder(sites);
    benchmark::DoNotOptimize(builder.cellFaces().data());
  }
  std::cerr.rdbuf(saved);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VoronoiRandomPoints)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);

void BM_FontText(benchmark::State &state)
{
  // The text has exactly range(0) letters: 10 gives one 'Quartz' and four 'q', 100 gives sixteen
  // and four. The font and text are globals made in the setup, so loading the font is not timed.
  KeptScript script("bench_font_text.lua", std::string("f = font('") + k_Font +
                                               "')\n"
                                               "text = string.rep('Quartz', " +
                                               std::to_string(state.range(0) / 6) + ") .. string.rep('q', " +
                                               std::to_string(state.range(0) % 6) + ")\n");
  if (script.failed()) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    if (!script.run("local s = f:str(text, 0.2)")) {
      state.SkipWithError("str failed");
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FontText)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();

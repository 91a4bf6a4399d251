// The plugin loader: finding, loading, checking and initialising N plugin
// libraries (copies of one small plugin, each its own plugin by file name),
// then releasing, destroying and unloading them. Expected linear in N.
#include "ApplicationEnvironment.h"
#include "DynamicLinker.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

static void ShellPlugins_LoadAndUnload(benchmark::State &state)
{
  const int count = int(state.range(0));
  const fs::path root = fs::temp_directory_path() / ("zz_bench_plugins_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data" / "korvan-plugins");
  for (int i = 0; i < count; ++i) {
    fs::copy_file(ZZ_BENCH_PLUGIN, root / "data" / "korvan-plugins" / ("p" + std::to_string(1000 + i) + ".so"));
  }
  // The loader prints each library's path: keep the figures readable.
  std::streambuf *out = std::cout.rdbuf(nullptr);
  size_t loaded = 0;
  for (auto _ : state) {
    DynamicLinker linker((root / "user").string(), new IApplicationEnvironment(), (root / "data").string() + "/");
    linker.loadPlugins(true);
    loaded = linker.m_Plugins.size();
  }
  std::cout.rdbuf(out);
  fs::remove_all(root);
  if (loaded != size_t(count)) {
    state.SkipWithError("not every plugin loaded");
  }
  state.SetComplexityN(count);
  state.counters["plugins"] = double(count);
}
BENCHMARK(ShellPlugins_LoadAndUnload)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();

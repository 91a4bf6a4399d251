// The G-code writer: 300 layers of 40 paths of 150 vertices (1.8 million
// moves) through a minimal printer.lua, in moves per second with the peak
// resident memory before and after; and two extruders alternating over 500
// layers with active temperature control (the look-ahead of each change).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sys/resource.h>
#include <vector>

#include "../libfdm/tests/FDMTestSettings.h"
#include "GCode/GCode.h"

namespace {

// Lua callbacks that do hardly any work of their own. The script does not define output, f or ff,
// so the host must supply them before a callback runs. n counts the move_xyze calls and footer
// prints the total, so the footer tells how many such moves were written.
const char *const s_Printer = R"(
local n = 0
function header() output('; header') end
function footer() output('; footer ' .. n) end
function comment(text) output('; ' .. text) end
function layer_start(z) output('; layer ' .. f(z)) end
function layer_stop() end
function extruder_start() end
function extruder_stop() end
function select_extruder(e) output('T' .. e) end
function swap_extruder(a, b, x, y, z) output('T' .. b) end
function set_and_wait_extruder_temperature(e, t) output('M109 T' .. e .. ' S' .. f(t)) end
function set_extruder_temperature(e, t) output('M104 T' .. e .. ' S' .. f(t)) end
function prime(e, v) return v + 1 end
function retract(e, v) return v - 1 end
function move_e(e) output('G1 E' .. ff(e)) end
function move_xyz(x, y, z) output('G0 X' .. f(x) .. ' Y' .. f(y) .. ' Z' .. f(z)) end
function move_xyze(x, y, z, e) n = n + 1 output('G1 X' .. f(x) .. ' Y' .. f(y) .. ' E' .. ff(e)) end
function progress(p) end
function set_feedrate(v) end
function set_fan_speed(v) end
)";

// ru_maxrss is a high-water mark that does not fall while the process lives, so two readings
// differ only by growth past the earlier peak. Linux reports it in kilobytes.
long peakKilobytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 'layers' layers of 'paths' closed rings of 'vertices' vertices each; the
// tool of path i is tools[i % tools.size()].
std::vector<Layer::Ptr> makePrint(int layers, int paths, int vertices, const std::vector<int> &tools,
                                  float mmPerInt)
{
  std::vector<Layer::Ptr> print;
  for (int l = 0; l < layers; ++l) {
    Layer::Ptr layer(new Layer(l, 0.2 * (l + 1), 0.2 * l, 0.0, false));
    for (int p = 0; p < paths; ++p) {
      std::vector<v2i> outline;
      // Centres lie 12 mm apart in rows of six, so rings of 5 mm radius keep a 2 mm gap. Path 7
      // falls in column 1, row 1, with its centre at (22, 22).
      const double cx = 10.0 + 12.0 * (p % 6), cy = 10.0 + 12.0 * (p / 6), r = 5.0;
      for (int k = 0; k < vertices; ++k) {
        // Dividing by vertices - 1 brings the last vertex round to the full turn: 150 vertices
        // make 149 moves. The count must be at least 2.
        const double a = 2.0 * M_PI * k / (vertices - 1);
        outline.emplace_back(int(std::lround((cx + r * std::cos(a)) / mmPerInt)),
                             int(std::lround((cy + r * std::sin(a)) / mmPerInt)));
      }
      // The computed sine of a full turn is not exactly zero; copying the first point closes the
      // ring whatever the rounding gave.
      outline.back() = outline.front();
      layer->pushPath(Path::Ptr(
          new Path(outline, PathType::e_Perimeter, tools[size_t(p) % tools.size()], -1, true)));
    }
    print.push_back(layer);
  }
  return print;
}

// metrics is declared after assets, so it is destroyed first, while the scratch folder's owner
// still exists.
struct Scratch
{
  fdm_test::ScratchAssets assets{"bench_gcode"};
  std::unique_ptr<MetricsFDM> metrics;
  Scratch()
  {
    assets.writeFile("korvan-printers/fff/Minimal/printer.lua", s_Printer);
    metrics = assets.makeMetrics();
    metrics->selectPrinter("Minimal");
  }
};

// Writes the whole print.
void writePrint(const std::vector<Layer::Ptr> &print, MetricsFDM &metrics, const std::string &out)
{
  GCode writer(print, &metrics, v2f(0.0f), v2f(0.0f), {0}, 0, -1, false, {}, {});
  if (!writer.begin(out)) {
    throw std::runtime_error("begin failed");
  }
  while (writer.step()) {
  }
}

void BM_WriteMoves(benchmark::State &state)
{
  // With failbit set, inserts into cerr print nothing, which keeps messages out of the timed loop;
  // clear() at the end restores the stream.
  std::cerr.setstate(std::ios::failbit);
  Scratch scratch;
  const std::vector<Layer::Ptr> print = makePrint(300, 40, 150, {0}, scratch.metrics->xy_mm_per_int);
  const std::string out = (scratch.assets.folder() / "out.gcode").string();
  // Read once the layers are built, so their memory counts in both readings.
  const long before = peakKilobytes();
  for (auto _ : state) {
    writePrint(print, *scratch.metrics, out);
  }
  // One iteration makes 300 x 40 x 149 = 1,788,000 moves along the rings; travel between rings is
  // not counted.
  state.counters["moves/s"] =
      benchmark::Counter(300.0 * 40 * 149 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_kB_before"] = double(before);
  state.counters["peak_kB_after"] = double(peakKilobytes());
  state.counters["file_MB"] = double(std::filesystem::file_size(out)) / 1e6;
  std::cerr.clear();
}
BENCHMARK(BM_WriteMoves)->Unit(benchmark::kSecond)->Iterations(1);

void BM_AlternatingExtrudersWithTemperatureControl(benchmark::State &state)
{
  std::cerr.setstate(std::ios::failbit);
  Scratch scratch;
  MetricsFDM &m = *scratch.metrics;
  m.enable_active_temperature_control = true;
  m.extruder_degrees_per_sec[0] = m.extruder_degrees_per_sec[1] = 2.0f;
  m.idle_extruder_temp_degree_c[0] = m.idle_extruder_temp_degree_c[1] = 150.0f;
  const int layers = int(state.range(0));
  // With eight paths and two tools, a layer runs 0, 1, 0, 1 and ends on tool 1, so the next layer
  // starts with a change too. That is why the rate below counts eight changes a layer.
  const std::vector<Layer::Ptr> print = makePrint(layers, 8, 20, {0, 1}, m.xy_mm_per_int);
  const std::string out = (scratch.assets.folder() / "out.gcode").string();
  for (auto _ : state) {
    writePrint(print, m, out);
  }
  state.counters["changes/s"] =
      benchmark::Counter(double(layers) * 8 * double(state.iterations()), benchmark::Counter::kIsRate);
  std::cerr.clear();
}
// 250 and 500 layers count as 2,000 and 4,000 changes; if the cost of a change does not depend on
// the print's length, the time should about double.
BENCHMARK(BM_AlternatingExtrudersWithTemperatureControl)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

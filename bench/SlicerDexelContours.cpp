// Dexel slicer, processor side: edge extraction from resolved fragment lists and
// contouring, for a 100 mm cube minus a 60 mm sphere at 0.1 mm pixels (a grid
// of 1,010 pixels a side), 500 slices of 0.2 mm, with one tile and with tiles
// of 20 and 50 mm. The fragment lists a tile's GPU pass would leave are built
// on the processor beforehand (not timed). Counters: extraction and contouring
// seconds, edges per slice, bytes held by the edge sets at their largest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "DexelContours.h"
#include "DexelEdgeExtraction.h"
#include "SlicingPlan.h"

namespace {

constexpr double k_Pixel = 0.1;
constexpr double k_GridMin = -0.5; // grid corner in x and y (mm)
constexpr int k_Resolution = 1010; // pixels per side
constexpr double k_ZMin = -0.5;
constexpr double k_ZMax = 100.5;
constexpr int k_Slices = 500;

// The resolved lists of one tile of the scene: the cube [0, 100]^3 minus the
// sphere of radius 30 around (50, 50, 50), brush 0.
std::vector<uint32_t> tileWords(int tileX, int tileY, int tileRes)
{
  const double unit = (k_ZMax - k_ZMin) / double(1u << 24);
  const auto depth = [&](double z) { return uint32_t(std::llround((k_ZMax - z) / unit)); };
  std::vector<uint32_t> words(size_t(tileRes) * size_t(tileRes), 0u);
  const auto addList = [&](size_t head, const std::vector<double> &zs) {
    size_t link = head; // the word that receives the next record's index
    for (const double z : zs) { // bottom to top: decreasing depth
      const uint32_t r = uint32_t(words.size());
      words.push_back(0u);
      words.push_back(depth(z) * 2u);
      words.push_back(0u);
      words[link] = r;
      link = r;
    }
  };
  for (int y = 0; y < tileRes; ++y) {
    for (int x = 0; x < tileRes; ++x) {
      const double px = k_GridMin + (tileX * tileRes + x + 0.5) * k_Pixel;
      const double py = k_GridMin + (tileY * tileRes + y + 0.5) * k_Pixel;
      if (px < 0.0 || px > 100.0 || py < 0.0 || py > 100.0) {
        continue;
      }
      const double d2 = (px - 50.0) * (px - 50.0) + (py - 50.0) * (py - 50.0);
      const size_t head = size_t(x) + size_t(tileRes) * size_t(y);
      if (d2 < 900.0) {
        const double h = std::sqrt(900.0 - d2);
        addList(head, {0.0, 50.0 - h, 50.0 + h, 100.0});
      } else {
        addList(head, {0.0, 100.0});
      }
    }
  }
  return words;
}

void BM_DexelExtractAndContour(benchmark::State &state)
{
  const double tileMM = double(state.range(0));
  const int tileRes = tileMM > 0.0 ? int(std::ceil(tileMM / k_Pixel)) : k_Resolution;
  const int numTiles = int(std::ceil(float(k_Resolution) / float(tileRes)));
  UniformSlicingPlan plan(0.0, 0.2);
  for (int k = 0; k < k_Slices; ++k) {
    plan.m_Slices.emplace_back(k * 0.2, (k + 1) * 0.2);
  }
  const Cadmo::Geometry::AAB<3, float> viewBox(Cadmo::Math::Tuple<float, 3>(0.0f, 0.0f, float(k_ZMin)),
                                               Cadmo::Math::Tuple<float, 3>(1.0f, 1.0f, float(k_ZMax)));
  double extractSeconds = 0.0;
  double contourSeconds = 0.0;
  size_t edges = 0;
  size_t contoursMade = 0;
  for (auto _ : state) {
    DexelSliceEdges sliceEdges(k_Slices);
    for (int ty = 0; ty < numTiles; ++ty) {
      for (int tx = 0; tx < numTiles; ++tx) {
        state.PauseTiming();
        const std::vector<uint32_t> words = tileWords(tx, ty, tileRes);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const DexelRecords records{words.data(), words.size(), tileRes};
        const Cadmo::Math::Tuple<int, 2> origin(tx * tileRes, ty * tileRes);
        for (int y = -1; y <= tileRes; ++y) {
          for (int x = -1; x <= tileRes; ++x) {
            extractPixelEdges(Cadmo::Math::Tuple<int, 2>(x, y), viewBox, records, plan, origin, sliceEdges, {});
          }
        }
        extractSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
    }
    edges = 0;
    for (int s = 0; s < k_Slices; ++s) {
      edges += sliceEdges[s].size();
    }
    const auto t1 = std::chrono::steady_clock::now();
    Cadmo::Memory::Array::Array<std::vector<SliceContour>> contours(k_Slices);
    std::string warnings;
    for (int s = 0; s < k_Slices; ++s) {
      contourDexelSlice(s, sliceEdges, contours, warnings);
    }
    contourSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    contoursMade = 0;
    for (int s = 0; s < k_Slices; ++s) {
      contoursMade += contours[s].size();
    }
    benchmark::DoNotOptimize(warnings);
  }
  const double runs = double(state.iterations());
  state.counters["tiles"] = double(numTiles) * numTiles;
  state.counters["extract_s"] = extractSeconds / runs;
  state.counters["contour_s"] = contourSeconds / runs;
  state.counters["edges_per_slice"] = double(edges) / k_Slices;
  state.counters["contours"] = double(contoursMade);
  // A red-black tree node: three links, the colour word and the edge.
  state.counters["set_MB"] = double(edges) * double(3 * sizeof(void *) + 8 + sizeof(DexelEdge)) / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_DexelExtractAndContour)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

// ToolpathProcessor: the last two stages on the finished layers. Finalizing
// (stage 16) puts layers, paths and vertices into print order, gives tool-less
// paths a tool and, with curved slicing, gives every vertex its height offset,
// flow ratio and tool direction from the curved plan's grids. Scarf joints
// (stage 15) turn the seam of every closed perimeter into a ramp whose start
// and end overlap with complementary heights and flows. Grid units of
// "xy_mm_per_int" mm; heights and offsets in mm.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include "CurvedSlicingPlan.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "ToolpathProcessor.h"

void ToolpathProcessor::finalizeLayers(ToolpathProcessingState &state)
{
  std::reverse(m_OutputLayers.begin(), m_OutputLayers.end());
  for (const Layer::Ptr &layer : m_OutputLayers) {
    reversePaths(layer->getPaths());
  }
  // The part's bottom: the first slice that holds contours (a curved plan
  // has slices below it).
  int32_t firstSlice = 0;
  if (state.slices != nullptr) {
    const std::vector<SliceRegions> &slices = *state.slices;
    while (size_t(firstSlice) < slices.size() &&
           std::all_of(slices[size_t(firstSlice)].begin(), slices[size_t(firstSlice)].end(),
                       [](const auto &entry) { return entry.second.empty(); })) {
      ++firstSlice;
    }
    if (size_t(firstSlice) == slices.size()) {
      firstSlice = 0;
    }
  }
  m_ThinWallsLeftOut.firstLayer = firstSlice;
  if (!m_ThinWallsLeftOut.empty()) {
    m_Warnings.push_back(m_ThinWallsLeftOut.warning());
  }
  assignTools();
  dropRetractedDabs();
  // After the dabs became travels: the layers as they are written.
  dropFloatingLayers(firstSlice);
  mixColours(state);
  if (m_Metrics->curved_slicing && state.plan != nullptr) {
    applyCurvedSlicing(*state.plan);
  }
}

double ToolpathProcessor::fedVolume(const Path &path, double thickness) const
{
  if ((path.m_Type & PathType::e_Travel) != 0) {
    return 0.0;
  }
  const std::vector<v2i> &points = path.outline();
  const std::vector<float> &flow = path.flow();
  double fed = 0.0; // grid units times flow
  for (size_t k = 1; k < points.size(); ++k) {
    const double d = std::hypot(double(points[k].x()) - double(points[k - 1].x()),
                                double(points[k].y()) - double(points[k - 1].y()));
    fed += d * (flow.size() == points.size() ? double(flow[k]) : 1.0);
  }
  const double mmPerInt = double(m_Metrics->xy_mm_per_int);
  const double nozzle = double(m_Metrics->nozzle_diameter_mm[std::max(path.getTool(), 0)]);
  return fed * mmPerInt * double(path.m_FlowMultiplier) * nozzle * thickness;
}

bool ToolpathProcessor::laysPlastic(const Layer &layer) const
{
  double dabs = 0.0;
  for (const Path::Ptr &path : layer.getPaths()) {
    const double nozzle = double(m_Metrics->nozzle_diameter_mm[std::max(path->getTool(), 0)]);
    dabs += fedVolume(*path, layer.thickness()) / (nozzle * nozzle * layer.thickness());
  }
  return dabs > k_LeastLaid;
}

size_t ToolpathProcessor::dropFloatingLayers(int32_t firstSlice)
{
  m_NothingStands.clear();
  int32_t below = -1; // the index of the last part layer that lays plastic
  for (size_t i = 0; i < m_OutputLayers.size(); ++i) {
    const Layer &layer = *m_OutputLayers[i];
    if (layer.index() < 0 || !laysPlastic(layer)) {
      continue;
    }
    // Over the layers below it, or over more of the part's first layers
    // than a tip or a rounded bottom loses.
    const int32_t floor = below >= 0 ? below + 1 : firstSlice + k_BottomLayersLost;
    if (layer.index() > floor) {
      // Nothing of the part left: nothing is printed (a raft neither).
      const size_t from = below >= 0 ? i : 0;
      const size_t dropped = m_OutputLayers.size() - from;
      // Layers without paths hold no place in the list: the count is that of
      // the range.
      // Named as the print numbers its layers, from the part's bottom.
      const int32_t top = m_OutputLayers.back()->index() - firstSlice;
      const int32_t at = layer.index() - firstSlice;
      const std::string left = top == at ? "layer " + std::to_string(at) + " is not printed."
                                         : "layers " + std::to_string(at) + " to " + std::to_string(top) + " (" +
                                               std::to_string(top - at + 1) + ") are not printed.";
      const std::string text = "ayer " + std::to_string(at) + " would be printed over the empty layer " +
                               std::to_string(at - 1) + ": " + left;
      if (below < 0) {
        // The run's refusal says it (once, not as a warning too).
        m_NothingStands = "Nothing to print: l" + text;
      } else {
        m_Warnings.push_back("L" + text);
      }
      m_OutputLayers.erase(m_OutputLayers.begin() + std::ptrdiff_t(from), m_OutputLayers.end());
      return dropped;
    }
    below = layer.index();
  }
  return 0;
}

namespace {

constexpr double e_DepthTop = 16777216.0; // 2^24

// The array filled with 'value' when it is missing.
template <typename T>
void ensure(std::vector<T> &array, size_t count, T value)
{
  if (array.size() != count) {
    array.assign(count, value);
  }
}

} // namespace

void ToolpathProcessor::applyCurvedSlicing(const SlicingPlan &plan)
{
  const MetricsFDM &metrics = *m_Metrics;
  const auto *cplan = dynamic_cast<const CurvedSlicingPlan *>(&plan);
  if (cplan == nullptr) {
    throw Cadmo::Errors::Fatal("curved_slicing is on but the slicing plan is not a curved plan");
  }
  const bool smooth = metrics.curved_smooth_curving_enabled;
  auto empty = [](const CurvedSlicingPlan::Grid<uint32_t> &g) { return g.xsize() == 0 || g.ysize() == 0; };
  if (empty(cplan->m_TopDepth) || empty(cplan->m_BottomDepth) || empty(cplan->m_TopOffset) ||
      (smooth && empty(cplan->m_BottomOffset)) || !(cplan->m_PixelSizeMM > 0.0) || !(cplan->m_DepthUnitMM > 0.0)) {
    throw Cadmo::Errors::Fatal("curved_slicing is on but the curved plan holds no grids");
  }
  if (m_OutputLayers.empty()) {
    return;
  }
  const double B = cplan->m_DepthUnitMM, F = cplan->m_DepthOriginZ, step = cplan->m_PixelSizeMM;
  const float mmPerInt = metrics.xy_mm_per_int;
  const double r = double(mmPerInt) / step;
  // The grid's pixel of a path vertex: the vertex in mm over the pixel size,
  // from the grid's corner (which is normally the processing-box corner).
  const double shiftX = (double(m_Origin[0]) - cplan->m_GridOrigin[0]) / step;
  const double shiftY = (double(m_Origin[1]) - cplan->m_GridOrigin[1]) / step;
  auto depth = [&](double z) { return e_DepthTop - (z - F) / B; };
  auto G = [cplan](int g, int32_t x, int32_t y) { return double(cplan->finalizingValue(g, x, y)); };
  const bool supports = !m_Supports[0].isNull();
  const double z0 = depth(m_OutputLayers.front()->topZ());
  float minFlow = std::numeric_limits<float>::max(), maxFlow = -std::numeric_limits<float>::max();

  for (size_t li = 0; li < m_OutputLayers.size(); ++li) {
    Layer &layer = *m_OutputLayers[li];
    const double zl = depth(layer.topZ());
    std::vector<Path::Ptr> &paths = layer.getPaths();
    for (size_t pi = 0; pi < paths.size(); ++pi) {
      Path &p = *paths[pi];
      const int32_t tool = p.getTool();
      CADMO_ASSERT(tool > -1);
      p.subdivide(double(metrics.nozzle_diameter_mm[tool]) / double(mmPerInt) / double(metrics.curved_supersampling));
      const size_t n = p.outline().size();
      ensure(p.m_ZOffset, n, 0.0);
      ensure(p.m_Flow, n, 1.0f);
      ensure(p.m_SlopeA, n, 0.0);
      ensure(p.m_SlopeB, n, 0.0);
      ensure(p.m_SlopeC, n, 0.0);
      const bool lastTravel = li + 1 == m_OutputLayers.size() && pi + 1 == paths.size() &&
                              (p.getType() & PathType::e_Travel) != 0;
      double largest = -std::numeric_limits<double>::max();
      for (size_t k = 0; k < n; ++k) {
        const v2i &v = p.outline()[k];
        const int32_t cx = int32_t(double(v[0]) * r + shiftX), cy = int32_t(double(v[1]) * r + shiftY);
        // The path's own flow here (a line widened over a strip, a wall's
        // width), scaled by the curve's.
        const float own = p.m_Flow[k];
        float curved = 1.0f;
        const double g1 = G(1, cx, cy), g2 = G(2, cx, cy), g3 = G(3, cx, cy), g4 = smooth ? G(4, cx, cy) : 0.0;
        const double d1 = g1 - g3;
        double o = g3;
        if (smooth) {
          const double d2 = g2 - g4;
          if (d1 < d2) {
            if (zl >= d1 && zl <= d2) {
              const double t = (d2 - zl) / (d2 - d1);
              curved = float(std::min(1.0, (g2 - g1) / (d2 - d1)));
              o = (1.0 - t) * g4 + t * g3;
            } else if (zl < d1) {
              curved = float((g2 - g1) / (d2 - d1));
              o = g3;
            } else {
              const double t = (z0 - zl) / (z0 - d2);
              o = t * g4;
            }
          }
        } else if (supports) {
          o = g3 * (z0 - zl) / (z0 - d1);
        }
        o = std::isfinite(o) ? std::trunc(o) : 0.0;
        largest = std::max(largest, o);
        p.m_ZOffset[k] += -(lastTravel ? largest : o) * B;
        p.m_Flow[k] = own * curved;
        minFlow = std::min(minFlow, curved);
        maxFlow = std::max(maxFlow, curved);
        const double gx = (G(3, cx + 1, cy) - G(3, cx - 1, cy)) * B / step / 2.0;
        const double gy = (G(3, cx, cy + 1) - G(3, cx, cy - 1)) * B / step / 2.0;
        const double len = std::sqrt(gx * gx + gy * gy + 1.0);
        const v3d dir = len > 1e-9 ? v3d(gx / len, gy / len, -1.0 / len) : v3d(0.0, 0.0, 0.0);
        const v3d slopes = PathTools::directionToSlopes(dir);
        p.m_SlopeA[k] = slopes[0];
        p.m_SlopeB[k] = slopes[1];
        p.m_SlopeC[k] = slopes[2];
      }
      for (int pass = 0; pass < metrics.curved_slope_smoothing_passes; ++pass) {
        PathTools::smoothSlopes(paths[pi], metrics.curved_slope_smoothing_filter_size);
      }
    }
    // Travels turn the tool from the path before them to the path after them.
    auto directionAt = [](const Path &p, size_t k) {
      return PathTools::slopesToDirection(p.m_SlopeA[k], p.m_SlopeB[k], p.m_SlopeC[k]);
    };
    for (size_t pi = 0; pi < paths.size();) {
      if ((paths[pi]->getType() & PathType::e_Travel) == 0) {
        ++pi;
        continue;
      }
      size_t end = pi;
      while (end < paths.size() && (paths[end]->getType() & PathType::e_Travel) != 0) {
        ++end;
      }
      if (end < paths.size() && !paths[end]->outline().empty()) {
        const v3d first = pi > 0 ? directionAt(*paths[pi - 1], paths[pi - 1]->outline().size() - 1)
                                 : directionAt(*paths[pi], 0);
        const v3d second = directionAt(*paths[end], 0);
        for (size_t t = pi; t < end; ++t) {
          Path &travel = *paths[t];
          const size_t c = travel.outline().size();
          for (size_t a = 0; a < c; ++a) {
            const double u = c > 1 ? double(a) / double(c - 1) : 0.0;
            v3d v((1.0 - u) * first[0] + u * second[0], (1.0 - u) * first[1] + u * second[1],
                  (1.0 - u) * first[2] + u * second[2]);
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            v = len > 1e-9 ? v3d(v[0] / len, v[1] / len, v[2] / len) : v3d(0.0, 0.0, 0.0);
            const v3d slopes = PathTools::directionToSlopes(v);
            travel.m_SlopeA[a] = slopes[0];
            travel.m_SlopeB[a] = slopes[1];
            travel.m_SlopeC[a] = slopes[2];
          }
        }
      }
      pi = end;
    }
  }
  char text[128];
  std::snprintf(text, sizeof(text), "Flow ratios due to curving: [%f,%f]\n", double(minFlow), double(maxFlow));
  std::cerr << text << std::flush;
}

void ToolpathProcessor::scarfPath(Path &path, int layerNumber, float c, double thickness)
{
  std::vector<v2i> &v = path.m_Outline;
  if (!path.isCyclic() || v.size() < 3) {
    return;
  }
  // 1. Consecutive layers start at different vertices.
  path.rotateStart(layerNumber % int(v.size()));
  // 2-3. Single precision, as the lengths are summed along the loop.
  auto segment = [&v](size_t i) {
    return float(std::hypot(double(v[i][0]) - v[i - 1][0], double(v[i][1]) - v[i - 1][1]));
  };
  float L = 0.0f;
  for (size_t i = 1; i < v.size(); ++i) {
    L += segment(i);
  }
  const float cp = std::min(L, c);
  // A scarf of length 0 (or a loop of length 0) has no ramp: keep the loop.
  if (!(cp > 0.0f)) {
    return;
  }
  size_t s = v.size() - 1; // short of c' through rounding: the last vertex
  float acc = 0.0f;
  for (size_t i = 1; i < v.size(); ++i) {
    acc += segment(i);
    if (acc >= cp) {
      s = i;
      break;
    }
  }
  if (s == v.size() - 1 && acc < cp) {
    acc = cp;
  }
  if (s == 0 || s >= v.size()) {
    throw Cadmo::Errors::Fatal("scarf_point != 0 && scarf_point < outline.size()");
  }
  const float fm = path.m_FlowMultiplier;
  const size_t n = v.size();
  // A loop widened over a strip beside it keeps its flow along the ramp and
  // its overlap: each vertex's flow is the whole that the two share there.
  ensure(path.m_Flow, n, fm);
  ensure(path.m_ZOffset, n, 0.0);
  // 5. The scarf vertex, at distance c' from the start.
  {
    const double len = std::hypot(double(v[s - 1][0]) - v[s][0], double(v[s - 1][1]) - v[s][1]);
    const double back = double(acc) - double(cp);
    double x = v[s][0], y = v[s][1];
    if (len > 0.0) {
      x += back * (double(v[s - 1][0]) - v[s][0]) / len;
      y += back * (double(v[s - 1][1]) - v[s][1]) / len;
    }
    const v2i inserted{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    auto slope = [s](std::vector<double> &a) {
      if (!a.empty()) {
        a.insert(a.begin() + long(s), a[s] + (a[s] - a[s - 1]) / 2.0);
      }
    };
    slope(path.m_SlopeA);
    slope(path.m_SlopeB);
    slope(path.m_SlopeC);
    for (std::vector<double> &custom : path.m_PerVertexAttribValues) {
      if (!custom.empty()) {
        custom.insert(custom.begin() + long(s), custom[s]);
      }
    }
    path.m_Flow.insert(path.m_Flow.begin() + long(s), path.m_Flow[s]);
    path.m_ZOffset.insert(path.m_ZOffset.begin() + long(s), 0.0);
    v.insert(v.begin() + long(s), inserted);
  }
  // 6. The ramp up to the scarf vertex.
  const std::vector<float> whole(path.m_Flow.begin(), path.m_Flow.begin() + long(s) + 1);
  float along = 0.0f;
  for (size_t j = 0; j <= s; ++j) {
    if (j > 0) {
      along += segment(j);
    }
    const float u = along / cp;
    path.m_Flow[j] = std::clamp(whole[j] * u, 0.0f, whole[j]);
    path.m_ZOffset[j] -= (1.0 - double(u)) * thickness;
  }
  // 7. The overlap: vertices 1 to s again, with the complementary flow.
  const double lastZ = path.m_ZOffset.back();
  auto lastOf = [](const std::vector<double> &a) { return a.empty() ? 0.0 : a.back(); };
  const double lastA = lastOf(path.m_SlopeA), lastB = lastOf(path.m_SlopeB), lastC = lastOf(path.m_SlopeC);
  for (size_t j = 1; j <= s; ++j) {
    v.push_back(v[j]);
    path.m_Flow.push_back(std::clamp(whole[j] - path.m_Flow[j], 0.0f, whole[j]));
    path.m_ZOffset.push_back(lastZ);
    for (auto [array, value] : {std::pair{&path.m_SlopeA, lastA}, std::pair{&path.m_SlopeB, lastB},
                                std::pair{&path.m_SlopeC, lastC}}) {
      if (!array->empty()) {
        array->push_back(value);
      }
    }
    for (std::vector<double> &custom : path.m_PerVertexAttribValues) {
      if (!custom.empty()) {
        custom.push_back(custom[j]);
      }
    }
  }
  // 8.
  path.m_Cyclic = false;
}

void ToolpathProcessor::addScarfJoints(ToolpathProcessingState &)
{
  const float c = m_Metrics->scarf_joints_length_mm / m_Metrics->xy_mm_per_int;
  int number = 0;
  for (const Layer::Ptr &layer : m_OutputLayers) {
    ++number;
    if (layer->isSpiral()) {
      continue;
    }
    for (const Path::Ptr &path : layer->getPaths()) {
      if ((path->getType() & PathType::e_Perimeter) != 0) {
        scarfPath(*path, number, c, layer->thickness());
      }
    }
  }
}

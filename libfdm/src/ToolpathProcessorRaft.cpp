// ToolpathProcessor: the raft (stage 14), sacrificial layers under the part:
// coarse base layers, then finer interface ("top") layers just below it, each
// a serpentine of diagonal lines turning by 90 degrees from layer to layer.
// Appended below the part's layers (built from the top down), so that the
// final reversal prints them first. Grid units of "xy_mm_per_int" mm; heights
// in mm, kept in single precision as the layers are stacked downwards.
#include <algorithm>
#include <cmath>

#include "Cadmo/Errors/Assert.h"

#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

// Lays one layer's parallel diagonal lines over 'region' and returns them in 'points' as pairs:
// for even k, points[k] and points[k + 1] are the start and end of one line, the form
// raftLayerPaths reads. The lines are drawn across the whole enlarged box, clipped to the region,
// then turned and sorted again. An unusable box or spacing leaves 'points' empty.
void ToolpathProcessor::raftLines(const ClipperLib::Paths &region, bool direction, float spacing,
                                  std::vector<v2i> &points) const
{
  points.clear();
  const float mmPerInt = m_Metrics->xy_mm_per_int;
  const v4f bb = PathTools::boundingBoxF(region);
  if (!(bb[0] <= bb[2]) || !(bb[1] <= bb[3])) {
    return;
  }
  // The box grown by 1 mm, in mm, each side at least "raft_min_size".
  const float grow = 1.0f / mmPerInt;
  float x0 = (bb[0] - grow) * mmPerInt, y0 = (bb[1] - grow) * mmPerInt;
  float x1 = (bb[2] + grow) * mmPerInt, y1 = (bb[3] + grow) * mmPerInt;
  const float minSize = m_Metrics->raft_min_size;
  // A short side grows about its centre: with a minimum of 10, a side from 2 to 6 becomes -1 to 9.
  // This only moves the lines, which are still clipped to the region itself.
  if (x1 - x0 < minSize) {
    const float c = 0.5f * (x0 + x1);
    x0 = c - 0.5f * minSize;
    x1 = c + 0.5f * minSize;
  }
  if (y1 - y0 < minSize) {
    const float c = 0.5f * (y0 + y1);
    y0 = c - 0.5f * minSize;
    y1 = c + 0.5f * minSize;
  }
  const double K = std::hypot(double(x1) - x0, double(y1) - y0);
  if (!(spacing > 0.0f) || !(K > 0.0)) {
    return;
  }
  // Going one past the whole quotient keeps the step below the wanted spacing: K = 30 with spacing
  // 4 gives 7 + 1 = 8 steps of 3.75. The minimum of 2 covers a spacing wider than the box.
  const int64_t count = std::max<int64_t>(2, int64_t(std::floor(K / double(spacing))) + 1);
  const double step = K / double(count); // between lines, perpendicular
  // Lines along d, stepped along the normal nrm (45 degrees with the flag on,
  // 135 degrees with it off).
  const double r = std::sqrt(0.5);
  // With the flag on, the normal is (r, r) and the lines run along (r, -r); with it off, the
  // normal is (-r, r) and the lines run along (r, r). Both are unit vectors, so projections on
  // them are plain distances.
  const double nx = direction ? r : -r, ny = r;
  const double dx = direction ? r : r, dy = direction ? -r : r;
  double pmin = 1e300, pmax = -1e300;
  for (double cx : {double(x0), double(x1)}) {
    for (double cy : {double(y0), double(y1)}) {
      pmin = std::min(pmin, cx * nx + cy * ny);
      pmax = std::max(pmax, cx * nx + cy * ny);
    }
  }
  const double mx = 0.5 * (double(x0) + x1), my = 0.5 * (double(y0) + y1);
  const double mp = mx * nx + my * ny;
  auto unit = [mmPerInt](double mm) { return ClipperLib::cInt(std::llround(mm / double(mmPerInt))); };
  ClipperLib::Paths lines;
  // The corners' projections span at most K, reached by a square box. The margin of 0.01 step then
  // drops the line that would only touch the far corner.
  for (int64_t k = 0; pmin + double(k) * step <= pmax - 0.01 * step; ++k) {
    const double p = pmin + double(k) * step;
    // (bx, by) is the line's point nearest to the box centre; going a full diagonal K both ways
    // from it carries the line past the box at either end.
    const double bx = mx + (p - mp) * nx, by = my + (p - mp) * ny;
    ClipperLib::Path line = {{unit(bx - K * dx), unit(by - K * dy)}, {unit(bx + K * dx), unit(by + K * dy)}};
    if (k % 2 == 1) {
      std::reverse(line.begin(), line.end());
    }
    lines.push_back(line);
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(lines, ClipperLib::ptSubject, false);
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  // Clipper returns clipped open paths only through a PolyTree.
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths pieces;
  ClipperLib::OpenPathsFromPolyTree(tree, pieces);
  struct Piece
  {
    double key;
    v2i a, b;
  };
  std::vector<Piece> sorted;
  const double pminUnits = pmin / double(mmPerInt), stepUnits = step / double(mmPerInt);
  for (const ClipperLib::Path &piece : pieces) {
    if (piece.size() < 2) {
      continue;
    }
    v2i a(int32_t(piece.front().X), int32_t(piece.front().Y));
    v2i b(int32_t(piece.back().X), int32_t(piece.back().Y));
    // Keep the serpentine's direction of the piece's line.
    const double key = double(a[0]) * nx + double(a[1]) * ny;
    // The line's number is recovered from its distance along the normal, and rounding absorbs the
    // snapping of end points to the grid: with pminUnits = -1000 and stepUnits = 400, a key of 201
    // gives 3. Even lines must run along d and odd ones against it, so this piece is swapped if it
    // runs along d.
    const int64_t line = std::llround((key - pminUnits) / stepUnits);
    const double along = (double(b[0]) - a[0]) * dx + (double(b[1]) - a[1]) * dy;
    if ((line % 2 == 0) != (along >= 0.0)) {
      std::swap(a, b);
    }
    sorted.push_back({double(a[0]) * nx + double(a[1]) * ny, a, b});
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Piece &p, const Piece &q) { return p.key > q.key; });
  for (const Piece &piece : sorted) {
    points.push_back(piece.a);
    points.push_back(piece.b);
  }
}

// Grows the first layer's outline by one nozzle width plus the raft margin. Each resulting outer
// contour goes to 'base' and also becomes a region of its own, so that its lines are laid
// separately. raft_extruder indexes the nozzle table and must not be negative; buildRaft asserts
// this.
void ToolpathProcessor::raftRegions(const ClipperLib::Paths &firstLayer, std::vector<ClipperLib::Paths> &regions,
                                    ClipperLib::Paths &base) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const int32_t x = metrics.raft_extruder;
  const float margin = (metrics.nozzle_diameter_mm[x] + metrics.raft_xy_margin_mm) / metrics.xy_mm_per_int;
  ClipperLib::Paths outline = firstLayer;
  ClipperLib::CleanPolygons(outline, m_Tolerance);
  ClipperLib::PolyTree tree;
  PathTools::offsetToTree(outline, margin, tree, ClipperLib::jtRound, m_Tolerance);
  base.clear();
  // Only the tree's top level is taken: holes are dropped and the raft is solid beneath them,
  // which also covers islands inside those holes.
  for (int c = 0; c < tree.ChildCount(); ++c) {
    base.push_back(tree.Childs[size_t(c)]->Contour);
  }
  ClipperLib::CleanPolygons(base, m_Tolerance);
  regions.clear();
  for (const ClipperLib::Path &contour : base) {
    regions.push_back({contour});
  }
}

void ToolpathProcessor::raftLayerLines(int j, float &spacing, float &flow, bool &direction) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const float nz = metrics.nozzle_diameter_mm[metrics.raft_extruder];
  const EnumerableSettings::NfoPtr flowSetting = metrics.findSettingData("raft_flow_multiplier");
  flow = flowSetting.isNull() ? 1.0f : metrics.raft_flow_multiplier;
  spacing = std::max(nz, metrics.raft_top_lines_spacing_mm);
  // j counts downwards from the part. With 2 top layers out of 5, layers 0 and 1 use the top
  // spacing, 2 and 3 the base spacing, and 4, the lowest, twice the base spacing with 1.2 times
  // the flow. If every layer is a top layer, none is widened.
  if (j >= metrics.raft_top_layers) {
    spacing = std::max(nz, metrics.raft_lines_spacing_mm);
    if (j == metrics.raft_layers - 1) {
      spacing *= 2.0f;
      flow *= 1.2f;
    }
  }
  // The lines turn by 90 degrees from layer to layer, the first at 135.
  direction = j % 2 == 1;
}

void ToolpathProcessor::raftLayerPaths(const std::vector<ClipperLib::Paths> &regions, int j,
                                       std::vector<Path::Ptr> &paths) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const int32_t x = metrics.raft_extruder;
  const float mmPerInt = metrics.xy_mm_per_int;
  float s = 0.0f, f = 0.0f;
  bool direction = false;
  raftLayerLines(j, s, f, direction);
  const float speed = metrics.raft_speed_multiplier;
  // The square of three line spacings, in grid units: a spacing of 2 mm on a 0.01 mm grid gives
  // 360000, or 600 units. A gap of 500 units between two lines is then extruded, and one of 700 is
  // travelled.
  const double joinLimit = double(s) * double(s) * 9.0 / (double(mmPerInt) * double(mmPerInt));
  for (const ClipperLib::Paths &region : regions) {
    std::vector<v2i> points;
    raftLines(region, direction, s, points);
    for (size_t k = 0; k + 1 < points.size(); k += 2) {
      if (k > 0) {
        const v2i &from = points[k - 1], &to = points[k];
        const double ddx = double(to[0]) - from[0], ddy = double(to[1]) - from[1];
        if (joinLimit > ddx * ddx + ddy * ddy) {
          paths.push_back(Path::Ptr(new Path({from, to}, PathType::e_Raft, x, -1, false, f, speed)));
        } else {
          paths.push_back(Path::Ptr(new Path({from, to}, PathType::e_Travel, x, -1, false)));
        }
      }
      paths.push_back(Path::Ptr(new Path({points[k], points[k + 1]}, PathType::e_Raft, x, -1, false, f, speed)));
    }
  }
}

// Needs the part's layers already in m_OutputLayers, lowest last, because the raft is stacked down
// from that one and appended after it.
void ToolpathProcessor::buildRaft(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  const SlicingPlan &plan = *state.plan;
  CADMO_ASSERT(metrics.raft_extruder > -1);

  // 1. Heights, stacked downwards from the lowest part layer.
  float P = 0.0f, T = 0.0f;
  if (!m_OutputLayers.empty()) {
    const Layer &lowest = *m_OutputLayers.back();
    P = float(lowest.height() - lowest.thickness());
    T = float(lowest.topZ() - lowest.thickness());
  }
  const float bottom0 = plan.m_Slices.empty() ? 0.0f : float(plan.m_Slices.front().first);
  // Middles are measured from the print's bottom, as the part layers'.
  float M = -metrics.raft_layer_height_mm / 2.0f;

  // 2-3. The regions: the first layer's footprint, and the tower's.
  ClipperLib::Paths outline, base;
  if (!state.roots.empty()) {
    layerOutline(state.roots.front(), outline, PathType::e_Raft);
  }
  std::vector<ClipperLib::Paths> regions;
  raftRegions(outline, regions, base);
  if (metrics.gen_tower && !metrics.gen_shield) {
    ClipperLib::Paths footprint, common;
    towerFootprint(state, footprint);
    PathTools::intersectContours(footprint, base, common);
    // A tower apart from the raft gets its own region. One that overlaps it is merged and the
    // regions are rebuilt, so that the shared area is not filled twice.
    if (common.empty()) {
      if (!footprint.empty()) {
        regions.push_back(footprint);
      }
    } else {
      ClipperLib::Paths merged;
      PathTools::unionContours(base, footprint, merged);
      regions.clear();
      for (const ClipperLib::Path &contour : merged) {
        regions.push_back({contour});
      }
    }
  }

  // 4. The layers, from the one right under the part downwards.
  for (int j = 0; j < metrics.raft_layers; ++j) {
    float h;
    if (j < metrics.raft_top_layers) {
      h = metrics.raft_top_layer_height_mm;
      // The gap to the part is opened once, and only when there is a top layer. With the part's
      // bottom at 0, an offset of 0.2 and a height of 0.2, this layer spans -0.4 to -0.2 and the
      // next one starts at -0.4.
      if (j == 0) {
        P -= metrics.raft_offset_mm;
        T -= metrics.raft_offset_mm;
        M = -h / 2.0f - metrics.raft_offset_mm;
      }
    } else {
      h = metrics.raft_layer_height_mm;
    }
    // Indices run -1, -2 and so on downwards; mixColours relies on the negative sign to give raft
    // layers no slice.
    Layer::Ptr layer(new Layer(-1 - j, double(T), double(T) - double(h), double(bottom0), false));
    layer->m_PrintHeight = double(P);
    layer->m_Thickness = double(h);
    layer->m_MiddleZ = double(M);
    layer->m_TopZ = double(T);
    std::vector<Path::Ptr> paths;
    raftLayerPaths(regions, j, paths);
    for (const Path::Ptr &path : paths) {
      layer->pushPath(path);
    }
    m_OutputLayers.push_back(layer);
    P -= h;
    M -= h;
    T -= h;
  }
}

/*
 * Turns loose open paths into continuous walks and those walks into toolpaths. buildTours indexes
 * the paths by their end points and walks them depth first, so each non-empty path lands in a tour
 * once outward and once back. planPaths then reads the sign of each point's Z to choose flow and
 * height, and cuts a tour where an outward run is too long. The tags set while walking must
 * therefore survive until planning.
 */
#include "CellularInfillPathPlanner.h"

#include <cfloat>
#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "MetricsFDM.h"
#include "Path.h"
#include "PathType.h"
#include "geometry/Geom2D.h"

namespace CellularInfillPathPlanner {

namespace {

PointKey keyOf(const ClipperLib::IntPoint &p)
{
  return {p.X, p.Y};
}

// Appends path i to the last tour, starting at its first point unless
// 'reversed', every point tagged 'tag'.
void appendPath(const ClipperLib::Path &path, bool reversed, ClipperLib::cInt tag, Tour &tour)
{
  const size_t n = path.size();
  for (size_t k = 0; k < n; ++k) {
    ClipperLib::IntPoint p = path[reversed ? n - 1 - k : k];
    p.Z = tag;
    tour.push_back(p);
  }
}

} // namespace

void buildTours(const ClipperLib::Paths &paths, Tours &tours)
{
  EndpointMap endpoints;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) {
      continue;
    }
    // A closed path files both entries under one point; the used flag keeps it from being walked
    // twice.
    endpoints[keyOf(paths[i].front())].insert({false, i});
    endpoints[keyOf(paths[i].back())].insert({true, i});
  }
  std::set<PointKey> visited;
  std::vector<bool> used(paths.size(), false);
  // The map and the visited set are both ordered: walk them side by side.
  auto next = endpoints.begin();
  while (true) {
    // Skipping visited points is enough to cover everything: 'next' only moves past points already
    // walked, so no unvisited point is left behind it.
    while (next != endpoints.end() && visited.count(next->first) != 0) {
      ++next;
    }
    if (next == endpoints.end()) {
      break;
    }
    tours.emplace_back();
    int depth = 0;
    visitTourPoint(next->first, paths, endpoints, visited, used, tours, depth);
  }
}

void visitTourPoint(const PointKey &p, const ClipperLib::Paths &paths, const EndpointMap &endpoints,
                    std::set<PointKey> &visited, std::vector<bool> &usedPaths, Tours &tours, int &depth)
{
  // This test comes before the point is marked visited, so a point refused for depth can still
  // open a later tour. The caller appends its return walk either way.
  if (depth > e_MaxDepth) {
    return;
  }
  if (!visited.insert(p).second) {
    return;
  }
  const auto found = endpoints.find(p);
  if (found == endpoints.end()) {
    return;
  }
  // The set orders false before true, so paths that begin at this point are walked before those
  // that end here, each by rising index.
  for (const auto &[isEnd, i] : found->second) {
    if (usedPaths[i]) {
      continue;
    }
    usedPaths[i] = true;
    appendPath(paths[i], isEnd, 1, tours.back());
    ++depth;
    // The outward copy was just appended, so the tour's last point is the far end of path i.
    const PointKey other = keyOf(tours.back().back());
    visitTourPoint(other, paths, endpoints, visited, usedPaths, tours, depth);
    --depth;
    // Retracing the path brings the tour back to 'p', which keeps it connected when the next path
    // at this point starts. A lone path A-B gives A, B tagged 1, then B, A tagged -1.
    appendPath(paths[i], !isEnd, -1, tours.back());
  }
}

void planPaths(const Tours &tours, const MetricsFDM &metrics, int layer, double thickness,
               const ToolpathNode::Ptr &node, int brush, const ClipperLib::Paths &clip)
{
  CADMO_ASSERT(brush >= 0 && size_t(brush) < metrics.brushes.size());
  const BrushSettingsFDM &rec = metrics.brushes[size_t(brush)];

  ClipperLib::Paths clipped;
  if (!clip.empty()) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(tours, ClipperLib::ptSubject, false);
    clipper.AddPaths(clip, ClipperLib::ptClip, true);
    // Clipper returns open subjects only through a PolyTree, so the result cannot be taken as
    // plain paths directly.
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    ClipperLib::OpenPathsFromPolyTree(tree, clipped);
  }
  const Tours &pieces = clip.empty() ? tours : clipped;

  const bool twoPass = rec.continuous_double_height;
  float limit = rec.max_backtrack_len_mm;
  if ((layer == 0 && rec.force_backtrack) || twoPass) {
    // No finite run exceeds FLT_MAX, so every outward walk is kept.
    limit = FLT_MAX;
  }
  const float mmPerInt = metrics.xy_mm_per_int;

  std::vector<v2i> polyline;
  std::vector<float> flows;
  std::vector<double> zOffsets;
  auto clear = [&]() {
    polyline.clear();
    flows.clear();
    zOffsets.clear();
  };
  auto emit = [&]() {
    Path::Ptr path(new Path(polyline, PathType::e_Infill, rec.infill_extruder, 0, false, rec.flow_multiplier,
                            rec.speed_multiplier));
    path->flow() = flows;
    if (twoPass) {
      path->zOffset() = zOffsets;
    }
    node->paths.push_back(path);
  };

  for (const Tour &piece : pieces) {
    if (piece.size() < 2) {
      continue;
    }
    const size_t last = piece.size() - 1;
    bool outward = false;
    for (size_t u = 0; u <= last; ++u) {
      if (piece[u].Z > 0 && !outward) {
        float run = 0.0f;
        size_t k = u;
        // Measures the whole outward run up to the first return point, across joined paths. With a
        // limit of 5 mm, chained paths of 3 and 4 mm form one run of 7 mm, which is skipped.
        while (k < last && piece[k].Z >= 0) {
          const v2f a = Geom2D::intPointToV2f(piece[k]);
          const v2f b = Geom2D::intPointToV2f(piece[k + 1]);
          run += std::hypot(b[0] - a[0], b[1] - a[1]) * mmPerInt;
          ++k;
        }
        if (run > limit) {
          CADMO_ASSERT(!twoPass);
          if (polyline.size() >= 2) {
            emit();
          }
          clear();
          // Resumes at the point where the run ended, so the new polyline starts with the return
          // walk; the nozzle has to travel there.
          u = k;
        } else {
          // Stays set until a return point clears it, so an accepted run is not measured again at
          // each of its points.
          outward = true;
        }
      }
      const ClipperLib::IntPoint &p = piece[u];
      polyline.push_back(v2i(int32_t(p.X), int32_t(p.Y)));
      if (twoPass) {
        flows.push_back(0.5f);
        // With a thickness of 0.2 mm the return walk lies at -0.1 mm.
        zOffsets.push_back(p.Z < 0 ? -0.5 * thickness : 0.0);
      } else if (p.Z < 0) {
        flows.push_back(1.0f);
        outward = false;
      } else {
        flows.push_back(0.0f);
      }
    }
    if (polyline.size() >= 2) {
      emit();
    }
    // A lone point left by a cut at the piece's end leads nowhere: drop it.
    clear();
  }
}

} // namespace CellularInfillPathPlanner

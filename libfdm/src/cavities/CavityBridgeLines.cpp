// Bridge lines over the empty holes of a cavity.
#include "CavityBridgeLines.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "Cadmo/Math/Tuple.h"

namespace CavityBridges {

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Lays bridge lines over a hole by trying directions 5 degrees apart, clipping two interleaved
// line sets to the hole in each and keeping the cheapest direction. The cost is the longest line
// of one set plus that of the other. The entry that also edits the walls first finds and erases
// the matching wall and its core, and only then asks for the lines. The length measure reads two
// points per line, which holds because the clipping step drops every other path.
double longest(const Paths &lines)
{
  double l = 0.0;
  for (const Path &p : lines) {
    l = std::max(l, std::hypot(double(p[1].X - p[0].X), double(p[1].Y - p[0].Y)));
  }
  return l;
}

void projection(const Path &path, const v2d &axis, double &lo, double &hi)
{
  lo = std::numeric_limits<double>::max();
  hi = -std::numeric_limits<double>::max();
  for (const IntPoint &q : path) {
    const double t = double(q.X) * axis.x() + double(q.Y) * axis.y();
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
}

v2d normalised(const v2d &v)
{
  const double l = std::hypot(v.x(), v.y());
  if (l == 0.0) {
    std::cerr << "ZERO NORMALIZATION";
    return v;
  }
  return v / l;
}

} // namespace

void bridgeLines(const Path &hole, double r, Paths &setA, Paths &setB)
{
  // The radius is cut to whole units, so anything below 1 gives no lines; it would also make the
  // spacing zero.
  const int64_t fr = int64_t(r);
  if (hole.size() < 3 || fr <= 0) {
    return;
  }
  // A leaf hole runs clockwise; the lines are clipped by the region it bounds.
  Path region = hole;
  // Under the positive fill rule a clockwise clip path encloses nothing, and every line would be
  // lost.
  if (!ClipperLib::Orientation(region)) {
    std::reverse(region.begin(), region.end());
  }
  v2d directions[72];
  for (int i = 0; i < 72; ++i) {
    const double a = double(i) * 5.0 * M_PI / 180.0;
    directions[i] = v2d(double(std::llround(1000.0 * std::cos(a))), double(std::llround(1000.0 * std::sin(a))));
  }
  const double s = double(2 * fr);
  double bestCost = std::numeric_limits<double>::max();
  Paths best[2];
  for (int i = 0; i < 36; ++i) {
    // d is the direction the lines are spaced along; p, 18 steps or 90 degrees further, is the one
    // they run along. Half a turn is enough, as opposite directions give the same lines.
    const v2d d = normalised(directions[i]);
    const v2d p = normalised(directions[i + 18]);
    double a, b, lo, hi;
    projection(hole, d, a, b);
    projection(hole, p, lo, hi);
    // With an extent of 1000 and fr 200, s is 400 and k is 4. The 9 lines then sit from -800 to
    // 800 around the middle, 200 apart, and alternate between the sets, so both overshoot the
    // hole.
    const int64_t k = int64_t(std::ceil((b - a) / s)) + 1;
    Paths sets[2];
    for (int64_t j = 0; j <= 2 * k; ++j) {
      const double t = (a + b) / 2.0 - double(k * fr) + double(j * fr);
      const v2d centre = d * t + p * ((lo + hi) / 2.0);
      const v2d e0 = centre - p * (1000.0 * r);
      const v2d e1 = centre + p * (1000.0 * r);
      sets[j % 2].push_back({IntPoint(std::llround(e0.x()), std::llround(e0.y()), 0),
                             IntPoint(std::llround(e1.x()), std::llround(e1.y()), 0)});
    }
    for (Paths &set : sets) {
      ClipperLib::Clipper clipper;
      clipper.AddPaths(set, ClipperLib::ptSubject, false);
      clipper.AddPath(region, ClipperLib::ptClip, true);
      // Clipper returns open paths only through a PolyTree.
      ClipperLib::PolyTree tree;
      clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
      Paths clipped;
      ClipperLib::OpenPathsFromPolyTree(tree, clipped);
      set.clear();
      for (Path &line : clipped) {
        if (line.size() != 2 || (line[0].X == line[1].X && line[0].Y == line[1].Y)) {
          continue;
        }
        double l0, l1;
        projection(line, p, l0, l1);
        if (l0 >= hi || l1 <= lo) {
          continue;
        }
        set.push_back(std::move(line));
      }
    }
    // For a hole 4000 by 1000, lines across the short side cost 2000 and lines along the long side
    // 8000. On a tie the earlier direction stays.
    const double cost = longest(sets[0]) + longest(sets[1]);
    if (cost < bestCost) {
      bestCost = cost;
      best[0].swap(sets[0]);
      best[1].swap(sets[1]);
    }
  }
  setA.insert(setA.end(), best[0].begin(), best[0].end());
  setB.insert(setB.end(), best[1].begin(), best[1].end());
}

bool removeHole(const Path &hole, Paths &walls, Paths &cores, double r, Paths &bridgesA, Paths &bridgesB)
{
  for (size_t i = 0; i < walls.size(); ++i) {
    if (walls[i].empty()) {
      continue;
    }
    const IntPoint &first = walls[i].front();
    const bool onHole =
        std::any_of(hole.begin(), hole.end(), [&](const IntPoint &q) { return q.X == first.X && q.Y == first.Y; });
    if (onHole) {
      walls.erase(walls.begin() + std::ptrdiff_t(i));
      // Cores are matched by index and may be fewer than the walls, so both erasures must use the
      // same i.
      if (i < cores.size()) {
        cores.erase(cores.begin() + std::ptrdiff_t(i));
      }
      bridgeLines(hole, r, bridgesA, bridgesB);
      return true;
    }
  }
  std::cerr << "\nwanted to remove a hole which can't be found.";
  return false;
}

} // namespace CavityBridges

// The cradle search against a plain exhaustive one: every step searches every
// orientation, band and run of the whole slab again, in the same order and
// with the same ties. Random point sets over slices of 0.25 mm from z 0,
// grid 0.001 mm, nozzle 0.4 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "Cadmo/Geometry/Distance.h"
#include "Cradles.h"
#include "SlicingPlan.h"

namespace {

using Key = std::tuple<int32_t, int32_t, int32_t>;

// Two points with equal keys count as one point, whatever their tangents and clearances.
Key keyOf(const OverhangPoint &p) { return Key(p.x, p.y, p.slice); }

// Rounds towards zero, so -0.7 becomes 0, and drops z because the contour test works within one
// slice.
v2i truncated(const v3f &p) { return v2i(int(std::trunc(p.x())), int(std::trunc(p.y()))); }

// What either search returns, held by value and in the order produced, so that the test can
// compare two outcomes entry by entry.
struct Outcome
{
  std::vector<Cradle> cradles;
  std::vector<Pillar> pillars;
  std::vector<OverhangPoint> handedBack;
};

// Orders by coordinate c, then by (x, y, slice).
bool before(float a, const OverhangPoint &p, float b, const OverhangPoint &q)
{
  if (a != b) {
    return a < b;
  }
  // Equal coordinates are common on a grid. Keys are unique once duplicates are dropped, so the
  // order has no ties left and std::sort has one possible result.
  return keyOf(p) < keyOf(q);
}

// The best group of the slab, searched in full.
std::vector<OverhangPoint> bestGroup(const CradleParameters &P, float mmPerUnit, const SegmentTree &tree, float zc,
                                     std::vector<OverhangPoint> slab, int &bestOrientation)
{
  const int b = std::max(P.orientationCount, 1);
  // Points use grid units while the parameters are in mm: a height of 2 mm at 0.001 mm per unit
  // gives a band 4000 units wide.
  const float bandWidth = 2.0f * P.minConnectorHeight / mmPerUnit;
  const float maxLength = P.maxLength / mmPerUnit;
  const float maxGap = P.maxGap / mmPerUnit;
  std::vector<OverhangPoint> best;
  size_t bestSize = 0;
  float bestSum = FLT_MAX;
  bestOrientation = -1;
  for (int o = 0; o < b; ++o) {
    const v2f d = cradleDirection(o, b);
    const v2f n = cradleNormal(o, b);
    // Sorted across the bar, the points of a band that starts at slab[v] are the ones directly
    // after it, so the scan can stop at the first point outside.
    std::sort(slab.begin(), slab.end(), [&n](const OverhangPoint &p, const OverhangPoint &q) {
      return before(cradleCoordinate(p, n), p, cradleCoordinate(q, n), q);
    });
    for (size_t v = 0; v < slab.size(); ++v) {
      std::vector<OverhangPoint> band(1, slab[v]);
      for (size_t i = v + 1; i < slab.size(); ++i) {
        // The comparison is strict, so a band of zero width holds just its starting point, even
        // when other points have the same coordinate.
        if (!(cradleCoordinate(slab[i], n) - cradleCoordinate(slab[v], n) < bandWidth)) {
          break;
        }
        band.push_back(slab[i]);
      }
      // Within the band the order along the bar is what counts, because both limits on a run are
      // measured in that direction.
      std::sort(band.begin(), band.end(), [&d](const OverhangPoint &p, const OverhangPoint &q) {
        return before(cradleCoordinate(p, d), p, cradleCoordinate(q, d), q);
      });
      for (size_t g = 0; g < band.size(); ++g) {
        const float first = cradleCoordinate(band[g], d);
        std::vector<OverhangPoint> run(1, band[g]);
        for (size_t j = g + 1; j < band.size(); ++j) {
          const float along = cradleCoordinate(band[j], d);
          // The first limit is measured from the start of the run and excludes its bound; the
          // second is measured from the previous point and includes it. With limits of 5000 and
          // 1000 units, points at 0, 800, 1600 and 2800 give a run of three, since the last gap is
          // 1200.
          if (!(along - first < maxLength && along - cradleCoordinate(band[j - 1], d) <= maxGap)) {
            break;
          }
          run.push_back(band[j]);
        }
        const Cradle bar = cradleEnds(o, b, mmPerUnit, P.nozzleDiameter, run, zc);
        v2d hit;
        // A run of one point skips the contour test, so a slab with points in it yields a group
        // even when every longer bar is blocked. The caller relies on this to shrink its queue at
        // each step.
        if (run.size() >= 2 && tree.hasClosest(truncated(bar.first), truncated(bar.second), hit)) {
          continue;
        }
        // The sum stays zero for a bar whose ends coincide, and no distance to it is computed.
        float sum = 0.0f;
        if (!(bar.first == bar.second)) {
          for (const OverhangPoint &p : run) {
            sum += Cadmo::Geometry::pointSegmentDistance(v3f(float(p.x), float(p.y), float(p.slice)), bar.first,
                                                         bar.second);
          }
        }
        // More points win, then the smaller sum of distances. On a full tie the group found first
        // stays, so the order of the loops and both sorts are part of the result.
        if (run.size() > bestSize || (run.size() == bestSize && sum < bestSum)) {
          best = run;
          bestSize = run.size();
          bestSum = sum;
          bestOrientation = o;
        }
      }
    }
  }
  return best;
}

// The whole search, step by step, each step over the whole slab.
Outcome exhaustive(const CradleParameters &P, float mmPerUnit, const SlicingPlan &plan,
                   const std::vector<ClipperLib::Paths> &surfaces, const std::vector<OverhangPoint> &points)
{
  const int n = plan.numSlices();
  // Height of a slice's middle above the bottom of the plan, in mm.
  const auto middle = [&plan](int k) { return plan.middle(k) - plan.m_Slices[0].first; };
  // One tree for each slice of the plan. Surfaces beyond the last slice are ignored, and a slice
  // without surfaces keeps a tree with no contours.
  std::vector<SegmentTree> trees(static_cast<size_t>(n));
  for (size_t i = 0; i < surfaces.size() && i < size_t(n); ++i) {
    trees[i].insertContours(surfaces[i]);
  }
  Outcome out;
  std::vector<OverhangPoint> queue;
  std::set<Key> seen;
  for (const OverhangPoint &p : points) {
    // The first point with a key is kept; later ones are dropped altogether and are not handed
    // back either.
    if (!seen.insert(keyOf(p)).second) {
      continue;
    }
    const int k = sliceBelow(plan, p.slice, double(P.minConnectorHeight));
    // A point without room for the shortest connector goes straight back. With a minimum of 2 mm,
    // a point in slice 20 reaches down to slice 12, a drop of 2 mm, so a clearance of 1.5 mm is
    // too little.
    if (p.clearance < float(middle(p.slice)) - float(middle(k))) {
      out.handedBack.push_back(p);
    } else {
      queue.push_back(p);
    }
  }
  while (!queue.empty()) {
    // The lowest point leads each step, and it decides the height of the bar and which slices may
    // share it.
    std::sort(queue.begin(), queue.end(), [](const OverhangPoint &p, const OverhangPoint &q) {
      return std::make_tuple(p.slice, p.x, p.y) < std::make_tuple(q.slice, q.x, q.y);
    });
    const OverhangPoint p0 = queue.front();
    const int c = sliceBelow(plan, p0.slice, double(P.minConnectorHeight));
    const float zc = float(middle(c));
    // The slab reaches at least 1 mm up from the lowest point, even when the two connector heights
    // are equal.
    const double V = plan.middle(p0.slice) + double(std::max(P.maxConnectorHeight - P.minConnectorHeight, 1.0f));
    // The first slice whose middle reaches V, or the last slice if none does. From slice 20 with a
    // reach of 1 mm, V is 6.125 and top is 24, so the slab takes slices 20 to 23.
    int top = n - 1;
    for (int i = p0.slice + 1; i < n; ++i) {
      if (plan.middle(i) >= V) {
        top = i;
        break;
      }
    }
    // The lowest point belongs to the slab without a test, so it gets its turn even in the last
    // slice, where no slice is below top.
    std::vector<OverhangPoint> slab(1, p0);
    for (size_t i = 1; i < queue.size(); ++i) {
      // Clearance is tested again, now against the shared height zc: a higher point hangs further
      // above the bar than its own shortest connector. Points that fail stay queued for a later
      // step.
      if (queue[i].slice < top && !(float(middle(queue[i].slice)) - zc > queue[i].clearance)) {
        slab.push_back(queue[i]);
      }
    }
    int o = -1;
    // The bar lies in slice c, so it is tested against the contours of that slice.
    const std::vector<OverhangPoint> best = bestGroup(P, mmPerUnit, trees[size_t(c)], zc, slab, o);
    std::set<Key> taken;
    for (const OverhangPoint &p : best) {
      taken.insert(keyOf(p));
    }
    // The group leaves the queue whether or not it becomes a bar. It holds at least one point, so
    // the loop ends.
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&taken](const OverhangPoint &p) { return taken.count(keyOf(p)) != 0; }),
                queue.end());
    if (best.size() < 2) {
      // Lone points go to the front, so the latest comes first and those refused before the search
      // come last. The test compares this order too.
      out.handedBack.insert(out.handedBack.begin(), best.begin(), best.end());
      continue;
    }
    // The same inputs as in bestGroup give the same ends, so this is the bar that passed the
    // contour test.
    const Cradle bar = cradleEnds(o, std::max(P.orientationCount, 1), mmPerUnit, P.nozzleDiameter, best, zc);
    out.cradles.push_back(bar);
    // Takes x and y from grid units and z from mm above the plan's bottom to the output
    // coordinates.
    const auto scaled = [&P](float x, float y, float z) {
      return v3f(x * P.scale[0] + P.offset[0], y * P.scale[1] + P.offset[1], z * P.scale[2] + P.offset[2]);
    };
    const v3f A = scaled(bar.first.x(), bar.first.y(), bar.first.z());
    const v3f B = scaled(bar.second.x(), bar.second.y(), bar.second.z());
    for (const OverhangPoint &p : best) {
      const v3f supported = scaled(float(p.x), float(p.y), float(middle(p.slice)));
      const v3f base = closestPointOnSegment(A, B, supported);
      // A point at the height of its base gets no pillar, yet it counts as supported and is not
      // handed back.
      if (base.z() != supported.z()) {
        Pillar pillar;
        pillar.supported = supported;
        pillar.base = base;
        pillar.tangentX = p.tangentX;
        pillar.tangentY = p.tangentY;
        // The bar was appended just above, so its index is the last one.
        pillar.cradle = int32_t(out.cradles.size() - 1);
        out.pillars.push_back(pillar);
      }
    }
  }
  return out;
}

Outcome searched(const CradleParameters::Ptr &parameters, const SlicingPlan &plan,
                 const std::vector<ClipperLib::Paths> &surfaces, const std::vector<OverhangPoint> &points)
{
  Outcome out;
  // The list goes in as the input points and, after finish, holds the points handed back.
  out.handedBack = points;
  std::vector<Pillar::Ptr> pillars;
  Cradles::Holder search = Cradles::create(parameters, 0.001f, plan, surfaces, out.handedBack, out.cradles, pillars);
  size_t steps = 0;
  while (!search->step()) {
    // Each unfinished step should use up at least one point, so there can be no more of them than
    // points. A failed check is recorded but does not end the loop.
    EXPECT_LE(++steps, points.size());
  }
  Cradles::finish(search);
  // Copies the pillars out of their pointers so that both outcomes compare by value.
  for (const Pillar::Ptr &p : pillars) {
    out.pillars.push_back(*p);
  }
  return out;
}

// A random scene: what varies between the cases of the table.
struct Scene
{
  const char *name;
  int points;
  // Points lie on a grid of this many units (1: anywhere) over a square of
  // this side (units), in slices [firstSlice, lastSlice].
  int grid;
  int side;
  // Both ends are included; equal values put the whole scene in one slice.
  int firstSlice;
  int lastSlice;
  // Share of the points with a random clearance from 0 to 4 mm.
  double lowClearance;
  // Walls (thin rectangles) in every slice.
  int walls;
  int orientations;
  // Limits of a bar in mm, copied into the parameters.
  float maxLength;
  float maxGap;
};

} // namespace

// Runs both searches on the same random input, eight scenes with four seeds each, and requires
// equal results in equal order. Coordinates are compared exactly, without a tolerance, so a change
// in the order of float operations in one search can fail the test.
TEST(CradlesExhaustive, TheSearchKeepsTheGroupsOfAFullSearchAtEveryStep)
{
  const int slices = 60;
  const std::vector<Scene> scenes = {
      {"grid with exact ties, one slice", 260, 1000, 40000, 30, 30, 0.0, 0, 4, 30.0f, 4.0f},
      {"dense grid, short bars", 300, 500, 12000, 30, 30, 0.0, 0, 4, 5.0f, 1.0f},
      {"anywhere, several slices", 240, 1, 50000, 20, 59, 0.0, 0, 4, 30.0f, 4.0f},
      {"grid over several slabs up to the last slice", 240, 2000, 40000, 10, 59, 0.0, 0, 4, 30.0f, 4.0f},
      {"clearances", 240, 1000, 30000, 25, 40, 0.5, 0, 4, 30.0f, 4.0f},
      {"walls that block bars", 260, 1000, 40000, 30, 34, 0.0, 12, 4, 30.0f, 4.0f},
      {"three orientations, walls and clearances", 220, 1500, 40000, 20, 45, 0.3, 8, 3, 12.0f, 3.0f},
      {"one orientation", 200, 1000, 30000, 30, 31, 0.0, 4, 1, 30.0f, 4.0f},
  };
  for (const Scene &scene : scenes) {
    // Fixed seeds repeat the same scenes from run to run, but the standard distributions may give
    // other values with another standard library.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(std::string(scene.name) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      auto plan = std::make_unique<UniformSlicingPlan>(0.0, 0.25);
      for (int k = 0; k < slices; ++k) {
        plan->m_Slices.emplace_back(k * 0.25, (k + 1) * 0.25);
      }
      // The upper bound is included: a side of 40000 with a grid of 1000 gives 41 positions from 0
      // to 40000. Points may therefore coincide, which exercises the dropping of duplicates.
      std::uniform_int_distribution<int> cell(0, scene.side / scene.grid);
      std::uniform_int_distribution<int> slice(scene.firstSlice, scene.lastSlice);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      std::vector<OverhangPoint> points;
      for (int i = 0; i < scene.points; ++i) {
        OverhangPoint p;
        p.x = cell(random) * scene.grid;
        p.y = cell(random) * scene.grid;
        p.slice = slice(random);
        // The tangent carries the input index, so the comparisons below also show which of several
        // points with equal keys was kept.
        p.tangentX = float(i);
        p.tangentY = 1.0f;
        p.required = true;
        // With a share of 0 this is never true, since the draw is not negative, and the point
        // keeps its default clearance.
        if (unit(random) < scene.lowClearance) {
          p.clearance = float(4.0 * unit(random));
        }
        points.push_back(p);
      }
      std::vector<ClipperLib::Paths> surfaces(static_cast<size_t>(slices));
      for (int w = 0; w < scene.walls; ++w) {
        // Half a grid step puts the wall between grid lines: with a grid of 1000 it spans 500 to
        // 700 past a line, so it touches no point's coordinate.
        const ClipperLib::cInt x = cell(random) * scene.grid + scene.grid / 2;
        const ClipperLib::cInt y = cell(random) * scene.grid;
        const ClipperLib::cInt length = 2000 + ClipperLib::cInt(8000 * unit(random));
        // Across x or across y, 0.2 mm thick, between grid lines.
        const ClipperLib::Path wall =
            w % 2 == 0 ? ClipperLib::Path{{x, y}, {x + 200, y}, {x + 200, y + length}, {x, y + length}}
                       : ClipperLib::Path{{y, x}, {y + length, x}, {y + length, x + 200}, {y, x + 200}};
        // The wall stands in every slice, so it can block a bar at whatever height the bar lies.
        for (ClipperLib::Paths &s : surfaces) {
          s.push_back(wall);
        }
      }
      CradleParameters::Ptr parameters(new CradleParameters());
      parameters->scale[0] = 0.001f;
      parameters->scale[1] = 0.001f;
      parameters->orientationCount = scene.orientations;
      parameters->maxLength = scene.maxLength;
      parameters->maxGap = scene.maxGap;

      const Outcome expected = exhaustive(*parameters, 0.001f, *plan, surfaces, points);
      const Outcome found = searched(parameters, *plan, surfaces, points);
      // Without a bar in the expected result the comparison would prove little.
      ASSERT_GT(expected.cradles.size(), 0u);
      // The sizes must match before the loops index both lists.
      ASSERT_EQ(found.cradles.size(), expected.cradles.size());
      for (size_t q = 0; q < expected.cradles.size(); ++q) {
        ASSERT_EQ(found.cradles[q].first, expected.cradles[q].first) << "cradle " << q;
        ASSERT_EQ(found.cradles[q].second, expected.cradles[q].second) << "cradle " << q;
      }
      ASSERT_EQ(found.pillars.size(), expected.pillars.size());
      for (size_t k = 0; k < expected.pillars.size(); ++k) {
        const Pillar &a = found.pillars[k];
        const Pillar &e = expected.pillars[k];
        ASSERT_EQ(a.supported, e.supported) << "pillar " << k;
        ASSERT_EQ(a.base, e.base) << "pillar " << k;
        ASSERT_EQ(a.tangentX, e.tangentX) << "pillar " << k;
        ASSERT_EQ(a.cradle, e.cradle) << "pillar " << k;
      }
      ASSERT_EQ(found.handedBack.size(), expected.handedBack.size());
      for (size_t k = 0; k < expected.handedBack.size(); ++k) {
        EXPECT_EQ(keyOf(found.handedBack[k]), keyOf(expected.handedBack[k])) << "point " << k;
        EXPECT_EQ(found.handedBack[k].tangentX, expected.handedBack[k].tangentX) << "point " << k;
      }
    }
  }
}

// The dexel slicer on llvmpipe: the calls a run takes (two per tile, one per
// slice), its stage names and progress, a cube cut at 0.1 mm pixels with one
// tile and with tiles, brushes side by side across tile seams, material above
// the plan, the warnings of earlier runs, and the orderly refusals of start.
#include "GLHelpersTestSupport.h"

#include "CSGTreeDexelSlicer.h"
#include "SlicingPlanner.h"

#include "CSGTree.h"
#include "engine.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;
using Point = Cadmo::Math::Tuple<int, 2>;
using Contours = std::vector<std::vector<SliceContour>>;

Box aab(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Box b;
  b.mins = Cadmo::Math::v3f(x0, y0, z0);
  b.maxs = Cadmo::Math::v3f(x1, y1, z1);
  return b;
}

// The box [x0,x1] x [y0,y1] x [z0,z1] of one brush.
Holder brushBox(int brush, float x0, float y0, float z0, float x1, float y1, float z1)
{
  // The moved box has its lowest corner at (x0, y0, z0), because the translation is applied after
  // the transform makeBox gave it.
  Holder b = makeBox(x1 - x0, y1 - y0, z1 - z0, false);
  b->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(x0, y0, z0)) * b->transform());
  return makeBrush(b, brush);
}

// Returns the message of the Fatal that body throws, or an empty string if it finishes. An
// expected refusal that does not happen therefore fails the caller's comparison; other exceptions
// pass through.
template <class F>
std::string fatalOf(F body)
{
  try {
    body();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "";
}

// What the driver sees before each call of step.
struct Call
{
  int stage;
  std::string name;
  float progress;
  bool done; // what the call returned
};

// Holds copies of what a run produced, so that two runs of the same slicer can be compared after
// the second start has replaced the slicer's contours.
struct SliceRun
{
  std::vector<Call> calls;
  Contours contours;
  DexelSlicerGrid grid;
  std::string warnings;
  float mmPerInt = 0.0f;
};

// Drives one run from start to deleteStep, as an application would, and records what can be seen
// on the way. A tileMM of 0 leaves the grid as a single tile.
SliceRun slice(CSGTreeDexelSlicer &slicer, const SlicingPlan &plan, const Holder &scene, const Box &processing,
          float pixel, float tileMM)
{
  SliceRun run;
  Slicer::Step *st = slicer.start(pixel, &plan, scene, processing, processing, false, 0, 0, false, 0, tileMM);
  // The grid is read from the step now because the step is gone once the run is over. The cast
  // relies on start returning this slicer's own step type.
  run.grid.grid_box = static_cast<CSGTreeDexelSlicer_Step *>(st)->grid_box;
  run.grid.tile_res = static_cast<CSGTreeDexelSlicer_Step *>(st)->tile_res;
  run.grid.num_tiles = static_cast<CSGTreeDexelSlicer_Step *>(st)->num_tiles;
  for (;;) {
    // Stage, name and progress are asked before the call to step, so they describe the work about
    // to be done; the result is filled in afterwards.
    Call c{slicer.currentStage(st), slicer.stageName(st), slicer.stageProgress(st), false};
    c.done = slicer.step(st);
    run.calls.push_back(c);
    // The cap ends the loop if step never returns true. The runs here take well under a hundred
    // calls, so reaching it shows up as a wrong call count.
    if (c.done || run.calls.size() > 10000) {
      break;
    }
  }
  slicer.deleteStep(st);
  // deleteStep must also set the caller's pointer to null.
  EXPECT_EQ(st, nullptr);
  for (uint32_t s = 0; s < slicer.m_Contours.size(); ++s) {
    run.contours.push_back(slicer.m_Contours[s]);
  }
  run.warnings = slicer.m_Warnings;
  run.mmPerInt = slicer.mmPerInt();
  return run;
}

int countStage(const SliceRun &run, int stage)
{
  int n = 0;
  for (const Call &c : run.calls) {
    n += c.stage == stage ? 1 : 0;
  }
  return n;
}

// Twice the signed area (shoelace) of a closed contour, in units squared.
long long twiceArea(const SliceContour &c)
{
  // The products are formed in long long so that large coordinates cannot overflow int. The sum is
  // positive for a counter-clockwise contour.
  long long a = 0;
  // The last point repeats the first, so consecutive pairs already include the closing edge.
  // Writing i + 1 on the left keeps an empty contour from wrapping size() - 1 around.
  for (size_t i = 0; i + 1 < c.points.size(); ++i) {
    a += (long long)c.points[i][0] * c.points[i + 1][1] - (long long)c.points[i + 1][0] * c.points[i][1];
  }
  return a;
}

// The closed rectangle [x0,x1] x [y0,y1] of corners, counter-clockwise from
// its lowest corner, one point per unit edge.
std::vector<Point> rectangle(int x0, int y0, int x1, int y1)
{
  // Each side leaves out its end corner, which the next side starts with, and the last line closes
  // the loop. For (2, 3) to (18, 17) that is 16 + 14 + 16 + 14 + 1 = 61 points. Comparing with
  // this list also pins the starting corner and the direction.
  std::vector<Point> p;
  for (int x = x0; x < x1; ++x) p.emplace_back(x, y0);
  for (int y = y0; y < y1; ++y) p.emplace_back(x1, y);
  for (int x = x1; x > x0; --x) p.emplace_back(x, y1);
  for (int y = y1; y > y0; --y) p.emplace_back(x0, y);
  p.emplace_back(x0, y0);
  return p;
}

// Compares point for point and in order, so the same outline begun at another corner counts as
// different. The size assertions return from this helper before an index could run past the
// shorter side, but they do not stop the calling test.
void expectSameContours(const Contours &a, const Contours &b)
{
  ASSERT_EQ(a.size(), b.size());
  for (size_t s = 0; s < a.size(); ++s) {
    ASSERT_EQ(a[s].size(), b[s].size()) << "slice " << s;
    for (size_t k = 0; k < a[s].size(); ++k) {
      EXPECT_EQ(a[s][k].brush, b[s][k].brush) << "slice " << s;
      EXPECT_EQ(a[s][k].points, b[s][k].points) << "slice " << s << " contour " << k;
    }
  }
}

} // namespace

TEST(CSGTreeDexelSlicer, TheTilesThenOneContouringCallPerSlice)
{
  GL_CHILD([] {
    // 10 mm wide but 20 mm tall: the grid is 20 mm (40 pixels) a side.
    const Box processing = aab(1.25f, 3.75f, 0, 11.25f, 13.75f, 20);
    const UniformSlicingPlanner planner(aab(0, 0, 0, 10, 10, 20), 2.0);
    const Holder scene = brushBox(0, 2, 5, 0.5f, 10, 12, 19.5f);
    CSGTreeDexelSlicer slicer;

    const SliceRun one = slice(slicer, *planner.getPlan(), scene, processing, 0.5f, 0);
    // The lower x and y are rounded down to whole 0.5 mm pixels, 1.25 to 1.0 and 3.75 to 3.5. The
    // upper ones follow by adding the 20 mm side, giving 21 and 23.5.
    EXPECT_EQ(one.grid.grid_box.mins, Cadmo::Math::v3f(1.0f, 3.5f, 0.0f));
    EXPECT_EQ(one.grid.grid_box.maxs, Cadmo::Math::v3f(21.0f, 23.5f, 20.0f));
    EXPECT_EQ(one.grid.tile_res, 40);
    EXPECT_EQ(one.grid.num_tiles, 1);
    // Two calls for the only tile, then one for each of the 20 / 2 = 10 slices.
    ASSERT_EQ(one.calls.size(), 2u + 10u);
    for (size_t k = 0; k < one.calls.size(); ++k) {
      const Call &c = one.calls[k];
      EXPECT_EQ(c.stage, k < 2 ? 0 : 1) << k;
      EXPECT_EQ(c.name, k < 2 ? "slicing" : "contouring") << k;
      EXPECT_TRUE(c.progress >= 0.0f && c.progress <= 1.0f) << k << ": " << c.progress;
      EXPECT_EQ(c.done, k + 1 == one.calls.size()) << k;
    }
    EXPECT_EQ(one.calls[0].progress, 0.0f);
    EXPECT_EQ(one.calls[2].progress, 0.0f);
    // The tenth contouring call reports 9/9: progress divides by the number of slices less one, so
    // it reaches 1 before the last call, not after it.
    EXPECT_FLOAT_EQ(one.calls[11].progress, 1.0f);

    const SliceRun tiled = slice(slicer, *planner.getPlan(), scene, processing, 0.5f, 5);
    // 5 mm at 0.5 mm per pixel is 10 pixels. The 40-pixel side then takes 4 tiles, so 16 tiles at
    // two calls each make 32.
    EXPECT_EQ(tiled.grid.tile_res, 10);
    EXPECT_EQ(tiled.grid.num_tiles, 4);
    ASSERT_EQ(tiled.calls.size(), 32u + 10u);
    EXPECT_EQ(countStage(tiled, 0), 32);
    for (size_t k = 0; k < 32; ++k) {
      EXPECT_EQ(tiled.calls[k].stage, 0) << k;
      EXPECT_EQ(tiled.calls[k].name, "slicing") << k;
      // The integer division k / 2 gives the tile's index, so both calls of a tile report the same
      // progress, from 0/15 to 15/15.
      EXPECT_FLOAT_EQ(tiled.calls[k].progress, float(k / 2) / 15.0f) << k;
    }
    EXPECT_EQ(tiled.calls[0].progress, 0.0f);
    EXPECT_EQ(tiled.calls[31].progress, 1.0f);
    for (size_t k = 32; k < tiled.calls.size(); ++k) {
      EXPECT_EQ(tiled.calls[k].stage, 1) << k;
      EXPECT_EQ(tiled.calls[k].name, "contouring") << k;
      EXPECT_FLOAT_EQ(tiled.calls[k].progress, float(k - 32) / 9.0f) << k;
    }

    // The box covers corners (2, 3) to (18, 17) in every slice, however tiled.
    ASSERT_EQ(one.contours.size(), 10u);
    for (const auto &s : one.contours) {
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].brush, 0);
      // Corners count pixels from the grid's lower corner, not from zero: x runs from (2 - 1) /
      // 0.5 = 2 to (10 - 1) / 0.5 = 18, y from (5 - 3.5) / 0.5 = 3 to (12 - 3.5) / 0.5 = 17. The
      // first and last slices are only partly filled in height, yet hold the same contour.
      EXPECT_EQ(s[0].points, rectangle(2, 3, 18, 17));
    }
    expectSameContours(one.contours, tiled.contours);
    EXPECT_EQ(tiled.warnings, "");
    EXPECT_EQ(tiled.mmPerInt, 0.5f);
  });
}

TEST(CSGTreeDexelSlicer, CubeAtATenthOfAMillimetreWithAndWithoutTiles)
{
  GL_CHILD([] {
    const Holder cube = brushBox(0, 2, 2, 0, 8, 8, 10);
    const Box processing = aab(0, 0, -1, 10, 10, 11);
    const UniformSlicingPlanner planner(aab(0, 0, 0, 10, 10, 10), 0.5);
    CSGTreeDexelSlicer slicer;
    // Before the first start there is no scale; start sets it to the pixel size.
    EXPECT_EQ(slicer.mmPerInt(), 0.0f);

    const SliceRun one = slice(slicer, *planner.getPlan(), cube, processing, 0.1f, 0);
    EXPECT_EQ(one.mmPerInt, 0.1f);
    EXPECT_EQ(one.warnings, "");
    ASSERT_EQ(one.contours.size(), 20u);
    for (size_t s = 0; s < one.contours.size(); ++s) {
      ASSERT_EQ(one.contours[s].size(), 1u) << s;
      const SliceContour &c = one.contours[s][0];
      EXPECT_EQ(c.brush, 0);
      // front() and back() need a point to exist, so this must stop the test before they are
      // called.
      ASSERT_GE(c.points.size(), 2u);
      EXPECT_EQ(c.points.front(), c.points.back());
      for (size_t i = 0; i + 1 < c.points.size(); ++i) {
        // Neighbouring points differ by one unit along one axis: no diagonal steps, no repeated
        // points and no straight runs merged into longer edges.
        const int step = std::abs(c.points[i + 1][0] - c.points[i][0]) + std::abs(c.points[i + 1][1] - c.points[i][1]);
        EXPECT_EQ(step, 1) << "slice " << s << " point " << i;
      }
      // Counter-clockwise, 36.00 mm^2.
      EXPECT_GT(twiceArea(c), 0);
      // The square is 60 by 60 pixels, so twice its area is 7200, and 3600 pixels of 0.01 mm² give
      // 36.
      EXPECT_DOUBLE_EQ(double(twiceArea(c)) / 2.0 * 0.01, 36.0) << s;
      EXPECT_EQ(c.points, rectangle(20, 20, 80, 80)) << s;
    }

    const SliceRun tiled = slice(slicer, *planner.getPlan(), cube, processing, 0.1f, 3);
    // The 12 mm height, the longest extent, makes the grid 120 pixels a side, so tiles of 3 mm, or
    // 30 pixels, come to 4 a side and 32 calls.
    EXPECT_EQ(tiled.grid.tile_res, 30);
    EXPECT_EQ(tiled.grid.num_tiles, 4);
    EXPECT_EQ(countStage(tiled, 0), 32);
    expectSameContours(one.contours, tiled.contours);
  });
}

TEST(CSGTreeDexelSlicer, BrushesSideBySideAcrossTileSeams)
{
  GL_CHILD([] {
    // Brushes 3 and 5 meet at x = 5 mm (corner column 10); tiles of 4 pixels
    // put seams through both at columns 8 and 12 and row 8.
    const Holder scene = makeUnion(brushBox(3, 2, 2, 0, 5, 6, 4), brushBox(5, 5, 2, 0, 8, 6, 4));
    const Box processing = aab(0, 0, 0, 10, 10, 4);
    const UniformSlicingPlanner planner(processing, 1.0);
    CSGTreeDexelSlicer slicer;
    const SliceRun one = slice(slicer, *planner.getPlan(), scene, processing, 0.5f, 0);
    const SliceRun tiled = slice(slicer, *planner.getPlan(), scene, processing, 0.5f, 2);
    // The 10 mm side is 20 pixels, and tiles of 2 mm are 4 pixels, hence 5 a side.
    EXPECT_EQ(tiled.grid.num_tiles, 5);
    ASSERT_EQ(one.contours.size(), 4u);
    for (const auto &s : one.contours) {
      ASSERT_EQ(s.size(), 2u);
      EXPECT_EQ(s[0].brush, 3);
      // Both brushes get a closed outline of their own, and the border at column 10 belongs to
      // both. The lower brush number is expected first.
      EXPECT_EQ(s[0].points, rectangle(4, 4, 10, 12));
      EXPECT_EQ(s[1].brush, 5);
      EXPECT_EQ(s[1].points, rectangle(10, 4, 16, 12));
    }
    expectSameContours(one.contours, tiled.contours);
    EXPECT_EQ(tiled.warnings, "");
  });
}

TEST(CSGTreeDexelSlicer, MaterialOutsideThePlanAddsNothing)
{
  GL_CHILD([] {
    // A box in slices 1 and 2 of four, and one wholly above the plan.
    const Holder scene = makeUnion(brushBox(0, 2, 2, 1, 4, 4, 3), brushBox(1, 6, 6, 5, 8, 8, 6));
    const Box processing = aab(0, 0, 0, 10, 10, 6);
    // The plan ends at z = 4 while the processed volume reaches 6, so the second box, at z 5 to 6,
    // is sampled but has no slice to go into.
    const UniformSlicingPlanner planner(aab(0, 0, 0, 10, 10, 4), 1.0);
    CSGTreeDexelSlicer slicer;
    const SliceRun run = slice(slicer, *planner.getPlan(), scene, processing, 0.5f, 0);
    ASSERT_EQ(run.contours.size(), 4u);
    EXPECT_TRUE(run.contours[0].empty());
    EXPECT_TRUE(run.contours[3].empty());
    for (int s : {1, 2}) {
      ASSERT_EQ(run.contours[s].size(), 1u) << s;
      EXPECT_EQ(run.contours[s][0].points, rectangle(4, 4, 8, 8));
    }
    // Material that falls outside the plan is no reason for a warning.
    EXPECT_EQ(run.warnings, "");
  });
}

TEST(CSGTreeDexelSlicer, StartKeepsEarlierWarningsAndReplacesTheContours)
{
  GL_CHILD([] {
    const Holder cube = brushBox(0, 1, 1, 0, 3, 3, 2);
    const Box processing = aab(0, 0, 0, 4, 4, 2);
    CSGTreeDexelSlicer slicer;
    // Stands in for the output of an earlier run: start must neither clear this text nor, in these
    // runs, add to it.
    slicer.m_Warnings = "[slice 3] 1 dropped contour(s) (length:5)\n";
    const UniformSlicingPlanner four(processing, 0.5);
    slice(slicer, *four.getPlan(), cube, processing, 0.5f, 0);
    EXPECT_EQ(slicer.m_Contours.size(), 4u);
    // One slice: progress stays within [0, 1] and the run ends after it.
    const UniformSlicingPlanner single(processing, 2.0);
    // The same slicer goes from four slices to one, so contours left from the longer run would
    // show in the size checked next.
    const SliceRun run = slice(slicer, *single.getPlan(), cube, processing, 0.5f, 0);
    EXPECT_EQ(slicer.m_Contours.size(), 1u);
    EXPECT_EQ(run.warnings, "[slice 3] 1 dropped contour(s) (length:5)\n");
    ASSERT_EQ(run.calls.size(), 3u);
    for (const Call &c : run.calls) {
      // With one tile and one slice, dividing by the count less one would be 0/0. A NaN fails both
      // comparisons, so it is caught here too.
      EXPECT_TRUE(c.progress >= 0.0f && c.progress <= 1.0f) << c.progress;
    }
    ASSERT_EQ(run.contours[0].size(), 1u);
    EXPECT_EQ(run.contours[0][0].points, rectangle(2, 2, 6, 6));
  });
}

TEST(CSGTreeDexelSlicer, StartRefusesBadArgumentsWithMessages)
{
  GL_CHILD([] {
    // The viewport (16,384) allows more; the record table limits a tile.
    EXPECT_EQ(CSGTreeDexelSlicer::maxTileResolution(), 3096);

    const Holder cube = brushBox(0, 1, 1, 0, 3, 3, 2);
    const Box processing = aab(0, 0, 0, 4, 4, 2);
    const UniformSlicingPlanner planner(processing, 0.5);
    // A box of no height yields a plan that start must refuse just as it does a null one.
    const UniformSlicingPlanner flat(aab(0, 0, 0, 4, 4, 0), 0.5);
    CSGTreeDexelSlicer slicer;
    // Attempts a start and returns the refusal's message. If start succeeds, the step is deleted
    // and the result is empty, which fails the checks below.
    const auto startWith = [&](float p, const SlicingPlan *plan, const Box &box, bool curved) {
      return fatalOf([&] {
        Slicer::Step *st = slicer.start(p, plan, cube, box, box, curved, 0, 0, false, 0, 0);
        slicer.deleteStep(st);
      });
    };
    // NaN is among the values because it compares false with everything: a plain p <= 0 test would
    // let it through.
    for (float p : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
      const std::string m = startWith(p, planner.getPlan(), processing, false);
      EXPECT_NE(m.find("xy_mm_per_pixel"), std::string::npos) << m;
    }
    // 40 mm at 0.001 mm per pixel is 40,000 pixels, and without tiling they would all fall in one
    // tile, far over the limit of 3096.
    const std::string wide = startWith(0.001f, planner.getPlan(), aab(0, 0, 0, 40, 4, 2), false);
    EXPECT_NE(wide.find("xy_mm_per_pixel"), std::string::npos) << wide;
    EXPECT_EQ(startWith(0.5f, flat.getPlan(), processing, false), "Planner failed to compute a slicing plan");
    EXPECT_EQ(startWith(0.5f, nullptr, processing, false), "Planner failed to compute a slicing plan");
    EXPECT_NE(startWith(0.5f, planner.getPlan(), processing, true).find("Curved slicing"), std::string::npos);
    // The lower corner lies above the upper one on all three axes, so the box is empty.
    EXPECT_EQ(startWith(0.5f, planner.getPlan(), aab(1, 1, 1, 0, 0, 0), false), "Nothing to slice!");
    // Nothing was started.
    EXPECT_EQ(slicer.mmPerInt(), 0.0f);
    EXPECT_EQ(slicer.m_Contours.size(), 0u);
  });
}

TEST(CSGTreeDexelSlicer, ThreadsContourAsOneDoes)
{
  GL_CHILD([] {
    // Two brushes overlapping over part of the height and a separate block:
    // slices of one to three contours.
    const Holder scene = makeUnion(makeUnion(brushBox(0, 1, 1, 0, 6, 9, 10), brushBox(1, 5, 3, 2, 9, 6, 6)),
                                   brushBox(0, 7.5f, 7, 0, 9, 9, 4));
    const Box processing = aab(0, 0, -1, 10, 10, 11);
    // 10 mm in steps of 0.25 gives 40 slices to share among the threads. The two brushes overlap
    // only from z = 2 to 6, and the separate block ends at 4.
    const UniformSlicingPlanner planner(aab(0, 0, 0, 10, 10, 10), 0.25);
    CSGTreeDexelSlicer slicer;
    slicer.setThreads(1);
    const SliceRun one = slice(slicer, *planner.getPlan(), scene, processing, 0.1f, 0);
    size_t total = 0;
    for (const auto &s : one.contours) {
      total += s.size();
    }
    // Guards the test itself: more contours than slices means that some slices hold several, whose
    // order the threads could otherwise mix up unnoticed.
    EXPECT_GT(total, one.contours.size());
    // Whole, and in tiles whose shared borders cancel out.
    for (float tileMM : {0.0f, 3.0f}) {
      slicer.setThreads(1);
      // Contours must match the untiled run, but warnings, call count and progress are compared
      // with a single-threaded run of the same tile size, since tiling changes the number of
      // calls.
      const SliceRun single = slice(slicer, *planner.getPlan(), scene, processing, 0.1f, tileMM);
      expectSameContours(one.contours, single.contours);
      for (unsigned threads : {3u, 8u}) {
        // A new slicer for each thread count, so that no contours or warnings carry over from the
        // run before.
        CSGTreeDexelSlicer many;
        many.setThreads(threads);
        const SliceRun run = slice(many, *planner.getPlan(), scene, processing, 0.1f, tileMM);
        expectSameContours(one.contours, run.contours);
        EXPECT_EQ(run.warnings, single.warnings);
        ASSERT_EQ(run.calls.size(), single.calls.size());
        for (size_t k = 0; k < run.calls.size(); ++k) {
          // Exact equality is meant: progress depends on the position in the run, not on how many
          // threads share the work.
          EXPECT_EQ(run.calls[k].progress, single.calls[k].progress) << k;
        }
      }
    }
  });
}

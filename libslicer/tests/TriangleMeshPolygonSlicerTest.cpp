#include "SlicerTestMeshes.h"
#include "SlicingPlanner.h"
#include "TriangleMeshPolygonSlicer.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace SlicerTest;
using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::v3f;

namespace {

const SlicingPlan *quarterPlan()
{
  static UniformSlicingPlanner planner(Box(v3f(0.0f, 0.0f, 0.0f), v3f(1.0f, 1.0f, 1.0f)), 0.25);
  return planner.getPlan();
}

// The cube's contour at height z (0 < z < 1) on the 0.001 mm grid: the
// corners and one point on each side face's diagonal.
std::vector<Cadmo::Math::v2i> cubeContour(int z)
{
  return pts({{0, 0}, {z, 0}, {1000, 0}, {1000, z}, {1000, 1000}, {1000 - z, 1000}, {0, 1000}, {0, 1000 - z}});
}

} // namespace

TEST(TriangleMeshPolygonSlicer, CubeGivesOneCounterClockwiseContourPerSlice)
{
  TriangleMeshPolygonSlicer slicer;
  EXPECT_FLOAT_EQ(slicer.mmPerInt(), 0.001f);
  slicer.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), false);
  ASSERT_EQ(slicer.m_Contours.size(), 4u);
  const int heights[] = {125, 375, 625, 875};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(slicer.m_Contours[k].size(), 1u);
    const SliceContour &c = slicer.m_Contours[k][0];
    EXPECT_EQ(c.brush, 0);
    EXPECT_TRUE(sameCycle(c.points, cubeContour(heights[k]))) << "slice " << k;
    EXPECT_GT(doubleArea(c), 0.0);
  }
  EXPECT_TRUE(slicer.m_Warnings.empty());
}

TEST(TriangleMeshPolygonSlicer, FlipReversesThePoints)
{
  TriangleMeshPolygonSlicer plain;
  TriangleMeshPolygonSlicer flipped;
  plain.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), false);
  flipped.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), true);
  EXPECT_TRUE(flipped.flip());
  for (int k = 0; k < 4; ++k) {
    std::vector<Cadmo::Math::v2i> rev = plain.m_Contours[k][0].points;
    std::reverse(rev.begin(), rev.end());
    EXPECT_EQ(flipped.m_Contours[k][0].points, rev);
    EXPECT_LT(doubleArea(flipped.m_Contours[k][0]), 0.0);
  }
}

TEST(TriangleMeshPolygonSlicer, StepsReportTheirStages)
{
  TriangleMeshPolygonSlicer slicer;
  Slicer::Step *st = slicer.start(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), false);
  EXPECT_EQ(slicer.numStages(), 3);
  const char *names[] = {"intersecting slices", "stitching slices", "swapping slice"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(slicer.currentStage(st), k);
    EXPECT_EQ(slicer.stageName(st), names[k]);
    EXPECT_FLOAT_EQ(slicer.stageProgress(st), float(k) / 3.0f);
    EXPECT_EQ(slicer.m_Contours.size(), 0u); // filled only when complete
    EXPECT_EQ(slicer.step(st), k == 2);
  }
  EXPECT_EQ(slicer.m_Contours.size(), 4u);
  slicer.deleteStep(st);
  EXPECT_EQ(st, nullptr);
  slicer.deleteStep(st); // a null step is fine
  EXPECT_EQ(st, nullptr);
}

TEST(TriangleMeshPolygonSlicer, MissingTriangleIsAnOpenContour)
{
  TriangleMeshPolygonSlicer slicer;
  testing::internal::CaptureStderr();
  const std::string msg = fatalText([&] { slicer.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), 4), false); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, "Polygonal slicer failed to complete due to errors in the mesh.\n"
                 "Either try the 'Discrete' slicing algorithm or repair the mesh.");
  EXPECT_NE(err.find("] WARNING: open contour at "), std::string::npos) << err;
  EXPECT_NE(err.find("0] WARNING: open contour at "), std::string::npos) << err;
  EXPECT_EQ(slicer.m_Contours.size(), 0u);
}

TEST(TriangleMeshPolygonSlicer, TurnedTriangleReportsTheCut)
{
  TriangleMeshPolygonSlicer slicer;
  testing::internal::CaptureStderr();
  const std::string msg = fatalText([&] { slicer.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), -1, 6), false); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, TriangleMeshPolygonSlicer::e_MeshErrorMessage);
  // The turned triangle leaves through the edge by which (2,7,6) leaves too.
  EXPECT_NE(err.find("ERROR z = 0.125 slice = 0 tri = (2,7,6) num i. = 2\n(1,1,0)\n(0,1,1)\n(1,1,1)\n"),
            std::string::npos)
      << err;
}

TEST(TriangleMeshPolygonSlicer, CutsAtTheMidHeight)
{
  // c = 0.5 for the single slice [0, 1].
  testing::internal::CaptureStderr();
  AdaptiveSlicingPlanner planner(Box(v3f(0, 0, 0), v3f(1, 1, 1)), {{0.0, 1.0}});
  testing::internal::GetCapturedStderr();
  struct Case
  {
    std::vector<v3f> tri;
    size_t segments;
  } cases[] = {
      {{{0, 0, 0.5f}, {1, 0, 1}, {0, 1, 1}}, 0},   // vertex on the plane, others above
      {{{0, 0, 0.5f}, {1, 0, 0}, {0, 1, 1}}, 1},   // one above, one below
      {{{0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}}, 0}, // horizontal face on the plane
      {{{0, 0, 0}, {0, 0, 0}, {0, 1, 1}}, 0},      // two coincident vertices
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, 1},
  };
  for (const Case &c : cases) {
    TriangleMeshPolygonSlicer slicer;
    Slicer::Step *st = slicer.start(planner.getPlan(), meshOf(c.tri, {{0, 1, 2}}), false);
    EXPECT_FALSE(slicer.step(st));
    const auto *own = dynamic_cast<const TriangleMeshPolygonSlicer_Step *>(st);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->segments_per_slice[0].size(), c.segments);
    slicer.deleteStep(st);
  }
}

TEST(TriangleMeshPolygonSlicer, RoundsHalfAwayFromZero)
{
  TriangleMeshPolygonSlicer slicer;
  slicer.mmPerInt() = 0.5f;
  slicer.sliceAll(quarterPlan(), boxMesh(v3f(-1.25f, 0.25f, 0), v3f(1.25f, 1.75f, 1)), false);
  ASSERT_EQ(slicer.m_Contours[0].size(), 1u);
  int minx = 1 << 30, maxx = -(1 << 30);
  for (const auto &p : slicer.m_Contours[0][0].points) {
    minx = std::min(minx, p[0]);
    maxx = std::max(maxx, p[0]);
  }
  EXPECT_EQ(maxx, 3);  // 2.5 -> 3
  EXPECT_EQ(minx, -3); // -2.5 -> -3
}

TEST(TriangleMeshPolygonSlicer, SeparateShellsGiveSeparateContours)
{
  MeshPtr a = boxMesh(v3f(0, 0, 0), v3f(1, 1, 1));
  MeshPtr b = boxMesh(v3f(2, 0, 0), v3f(3, 1, 1));
  // One mesh holding both boxes.
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  for (const MeshPtr &m : {a, b}) {
    const unsigned base = unsigned(pos.size());
    for (unsigned v = 0; v < m->numVertices(); ++v) {
      pos.push_back(m->position(v));
    }
    for (unsigned t = 0; t < m->numTriangles(); ++t) {
      const unsigned *i = m->triangleAt(t);
      tris.emplace_back(base + i[0], base + i[1], base + i[2]);
    }
  }
  TriangleMeshPolygonSlicer slicer;
  slicer.sliceAll(quarterPlan(), meshOf(pos, tris), false);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(slicer.m_Contours[k].size(), 2u);
    EXPECT_GT(doubleArea(slicer.m_Contours[k][0]), 0.0);
    EXPECT_GT(doubleArea(slicer.m_Contours[k][1]), 0.0);
  }
}

TEST(TriangleMeshPolygonSlicer, UnsharedVerticesJoinByPosition)
{
  // Every triangle with its own three vertices, as STL files give them.
  MeshPtr indexed = boxMesh(v3f(0, 0, 0), v3f(1, 1, 1));
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  for (unsigned t = 0; t < indexed->numTriangles(); ++t) {
    const unsigned *i = indexed->triangleAt(t);
    const unsigned base = unsigned(pos.size());
    for (int k = 0; k < 3; ++k) {
      pos.push_back(indexed->position(i[k]));
    }
    tris.emplace_back(base, base + 1, base + 2);
  }
  TriangleMeshPolygonSlicer slicer;
  slicer.sliceAll(quarterPlan(), meshOf(pos, tris), false);
  ASSERT_EQ(slicer.m_Contours[1].size(), 1u);
  EXPECT_TRUE(sameCycle(slicer.m_Contours[1][0].points, cubeContour(375)));
}

TEST(TriangleMeshPolygonSlicer, MeshOutsideThePlanGivesEmptySlices)
{
  TriangleMeshPolygonSlicer slicer;
  slicer.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 5), v3f(1, 1, 6)), false);
  ASSERT_EQ(slicer.m_Contours.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(slicer.m_Contours[k].empty());
  }
}

TEST(TriangleMeshPolygonSlicer, PlanRangesAtTheIntLimitsAreWidenedSafely)
{
  // A plan that claims every slice, with indices at the ends of the int range
  // (a plan subclass may answer anything).
  struct EverySlice : public SlicingPlan
  {
    std::pair<int, int> getSliceRange(double, double) const override { return {INT_MIN, INT_MAX}; }
  } plan;
  plan.m_Slices = quarterPlan()->m_Slices;
  TriangleMeshPolygonSlicer slicer;
  slicer.sliceAll(&plan, boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), false);
  ASSERT_EQ(slicer.m_Contours.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(slicer.m_Contours[k].size(), 1u);
    EXPECT_TRUE(sameCycle(slicer.m_Contours[k][0].points, cubeContour(125 + 250 * k)));
  }
}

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

// One mesh holding the triangles of all the given ones, in order.
MeshPtr joined(const std::vector<MeshPtr> &parts)
{
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  for (const MeshPtr &m : parts) {
    const unsigned base = unsigned(pos.size());
    for (unsigned v = 0; v < m->numVertices(); ++v) {
      pos.push_back(m->position(v));
    }
    for (unsigned t = 0; t < m->numTriangles(); ++t) {
      const unsigned *i = m->triangleAt(t);
      tris.emplace_back(base + i[0], base + i[1], base + i[2]);
    }
  }
  return meshOf(pos, tris);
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

// The unit box's vertices and triangles, to be edited into broken meshes.
static void unitBoxParts(std::vector<v3f> &pos, std::vector<Cadmo::Math::v3u> &tris)
{
  const MeshPtr box = boxMesh(v3f(0, 0, 0), v3f(1, 1, 1));
  for (unsigned v = 0; v < box->numVertices(); ++v) {
    pos.push_back(box->position(v));
  }
  for (unsigned t = 0; t < box->numTriangles(); ++t) {
    const unsigned *i = box->triangleAt(t);
    tris.emplace_back(i[0], i[1], i[2]);
  }
}

TEST(TriangleMeshPolygonSlicer, BrokenBoxesGiveTheBoxContourInEverySlice)
{
  // A triangle of a side missing (4: front, 6: right), or turned (6, 8),
  // or written twice: every slice
  // still holds the box's one counter-clockwise contour, the hole closed by
  // the straight line across it.
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  unitBoxParts(pos, tris);
  std::vector<Cadmo::Math::v3u> twice = tris;
  twice.push_back(tris[6]);
  std::vector<Cadmo::Math::v3u> sheet = tris;
  sheet.push_back(tris[8]);
  sheet.emplace_back(tris[8][0], tris[8][2], tris[8][1]);
  const std::pair<const char *, MeshPtr> cases[] = {
      {"front triangle missing", boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), 4)},
      {"right triangle missing", boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), 6)},
      {"right triangle turned", boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), -1, 6)},
      {"back triangle turned", boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), -1, 8)},
      {"facet written twice", meshOf(pos, twice)},
      // Every edge balanced (a closed surface whose cuts do not chain): the
      // facet written both ways counts not at all, the box is left (its
      // loops united, the points along the sides left out).
      {"side's facet written again both ways", meshOf(pos, sheet)},
  };
  const auto corners = [](const std::vector<Cadmo::Math::v2i> &contour) {
    std::vector<Cadmo::Math::v2i> out;
    for (const Cadmo::Math::v2i &p : contour) {
      if ((p[0] == 0 || p[0] == 1000) && (p[1] == 0 || p[1] == 1000)) {
        out.push_back(p);
      }
    }
    return out;
  };
  for (const auto &[name, mesh] : cases) {
    TriangleMeshPolygonSlicer slicer;
    testing::internal::CaptureStderr();
    slicer.sliceAll(quarterPlan(), mesh, false);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(slicer.m_Contours.size(), 4u) << name;
    const int heights[] = {125, 375, 625, 875};
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(slicer.m_Contours[k].size(), 1u) << name << ", slice " << k;
      const SliceContour &c = slicer.m_Contours[k][0];
      const bool united = std::string(name).find("both ways") != std::string::npos;
      EXPECT_TRUE(sameCycle(c.points, united ? corners(cubeContour(heights[k])) : cubeContour(heights[k])))
          << name << ", slice " << k;
      EXPECT_GT(doubleArea(c), 0.0) << name;
    }
    // Nothing told here (the CSG slicer names the mesh); a hole closed in
    // every slice where a triangle is missing, none where one was turned or
    // written twice.
    EXPECT_EQ(err, "") << name;
    const TriangleMeshMendReport &report = slicer.mendReport();
    EXPECT_TRUE(report.mended) << name;
    const bool missing = std::string(name).find("missing") != std::string::npos;
    EXPECT_EQ(report.closedSlices, missing ? std::vector<int>({0, 1, 2, 3}) : std::vector<int>()) << name;
    EXPECT_EQ(report.holes, missing ? 1u : 0u) << name;
    EXPECT_TRUE(slicer.m_Warnings.empty()) << name;
  }
}

TEST(TriangleMeshPolygonSlicer, ASoundMeshIsNeverMended)
{
  TriangleMeshPolygonSlicer slicer;
  testing::internal::CaptureStderr();
  slicer.sliceAll(quarterPlan(), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TriangleMeshPolygonSlicer, TJunctionAndOpenTubeAreClosed)
{
  // The box's front face: its triangle (0,1,5) split at the middle of the
  // edge 1-5, which the right face keeps whole; and the box without its
  // top and bottom, whose sides alone bound every slice.
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  unitBoxParts(pos, tris);
  std::vector<Cadmo::Math::v3u> junction = tris;
  pos.push_back(v3f(1, 0, 0.5f));
  junction[4] = Cadmo::Math::v3u(0, 1, 8);
  junction.emplace_back(0, 8, 5);
  std::vector<Cadmo::Math::v3u> tube(tris.begin() + 4, tris.end());
  for (const auto &[name, mesh] : {std::make_pair("T-junction", meshOf(pos, junction)),
                                   std::make_pair("open tube", meshOf(pos, tube))}) {
    TriangleMeshPolygonSlicer slicer;
    testing::internal::CaptureStderr();
    slicer.sliceAll(quarterPlan(), mesh, false);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(slicer.m_Contours.size(), 4u) << name;
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(slicer.m_Contours[k].size(), 1u) << name << ", slice " << k;
      // The unit square, whatever points lie along its sides.
      EXPECT_NEAR(doubleArea(slicer.m_Contours[k][0]), 2.0e6, 1.0) << name << ", slice " << k;
    }
  }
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
    // The triangle written both ways, so that the mesh may be closed and its
    // cuts are chained (one that is clearly not closed is mended at once):
    // each way cuts the plane alike.
    TriangleMeshPolygonSlicer slicer;
    Slicer::Step *st = slicer.start(planner.getPlan(), meshOf(c.tri, {{0, 1, 2}, {0, 2, 1}}), false);
    EXPECT_FALSE(slicer.step(st));
    const auto *own = dynamic_cast<const TriangleMeshPolygonSlicer_Step *>(st);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->segments_per_slice[0].size(), 2 * c.segments);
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
  // One mesh holding both boxes.
  const MeshPtr both = joined({boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), boxMesh(v3f(2, 0, 0), v3f(3, 1, 1))});
  TriangleMeshPolygonSlicer slicer;
  slicer.sliceAll(quarterPlan(), both, false);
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

namespace {

// Boxes of several heights side by side and stacked: slices of 0 to 3 contours.
MeshPtr staggeredBoxes()
{
  std::vector<MeshPtr> parts;
  for (int i = 0; i < 6; ++i) {
    const float x = float(i % 3) * 2.0f;
    const float z = float(i / 3) * 1.5f + 0.1f * float(i);
    parts.push_back(boxMesh(v3f(x, 0, z), v3f(x + 1.0f + 0.1f * float(i), 1, z + 1.0f + 0.3f * float(i))));
  }
  return joined(parts);
}

const SlicingPlan *finePlan()
{
  static UniformSlicingPlanner planner(Box(v3f(0.0f, 0.0f, 0.0f), v3f(6.0f, 1.0f, 5.0f)), 0.1);
  return planner.getPlan();
}

struct Outcome
{
  std::string message;
  std::string err;
  std::vector<std::vector<SliceContour>> contours;
  TriangleMeshMendReport report;
};

Outcome faultOn(const MeshPtr &mesh, unsigned threads)
{
  TriangleMeshPolygonSlicer slicer;
  slicer.setThreads(threads);
  testing::internal::CaptureStderr();
  Outcome o;
  o.message = fatalText([&] { slicer.sliceAll(finePlan(), mesh, false); });
  o.err = testing::internal::GetCapturedStderr();
  o.report = slicer.mendReport();
  for (uint32_t k = 0; k < slicer.m_Contours.size(); ++k) {
    o.contours.push_back(slicer.m_Contours[k]);
  }
  return o;
}

} // namespace

TEST(TriangleMeshPolygonSlicer, ThreadsGiveTheContoursOfOne)
{
  const MeshPtr mesh = staggeredBoxes();
  TriangleMeshPolygonSlicer one;
  one.setThreads(1);
  one.sliceAll(finePlan(), mesh, true);
  size_t total = 0;
  for (uint32_t k = 0; k < one.m_Contours.size(); ++k) {
    total += one.m_Contours[k].size();
  }
  EXPECT_GT(total, 100u);
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    TriangleMeshPolygonSlicer many;
    many.setThreads(threads);
    many.sliceAll(finePlan(), mesh, true);
    ASSERT_EQ(many.m_Contours.size(), one.m_Contours.size());
    for (uint32_t k = 0; k < one.m_Contours.size(); ++k) {
      ASSERT_EQ(many.m_Contours[k].size(), one.m_Contours[k].size()) << threads << " threads, slice " << k;
      for (size_t c = 0; c < one.m_Contours[k].size(); ++c) {
        EXPECT_EQ(many.m_Contours[k][c].points, one.m_Contours[k][c].points) << threads << " threads, slice " << k;
        EXPECT_EQ(many.m_Contours[k][c].brush, 0);
      }
    }
  }
}

TEST(TriangleMeshPolygonSlicer, ThreadsReportTheFirstFaultOfOneAndMendAsOne)
{
  const v3f nan(std::nanf(""), 0.0f, 0.0f);
  // A box with its last vertex not finite.
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  {
    const MeshPtr b = boxMesh(v3f(4, 0, 0.3f), v3f(5, 1, 1.3f));
    for (unsigned v = 0; v < b->numVertices(); ++v) {
      pos.push_back(b->position(v));
    }
    pos.back() = nan;
    for (unsigned t = 0; t < b->numTriangles(); ++t) {
      const unsigned *i = b->triangleAt(t);
      tris.emplace_back(i[0], i[1], i[2]);
    }
  }
  const MeshPtr notFinite = meshOf(pos, tris);
  // Each mesh holds defects in several slices and bands: a single thread
  // reports the first non-finite vertex in triangle order, or mends the
  // slices of turned and missing triangles; several threads give the same.
  const std::vector<MeshPtr> meshes = {
      joined({boxMesh(v3f(0, 0, 2), v3f(1, 1, 4), -1, 6), boxMesh(v3f(2, 0, 0), v3f(3, 1, 3), -1, 6)}),
      joined({boxMesh(v3f(0, 0, 2), v3f(1, 1, 4), 4), boxMesh(v3f(2, 0, 0.5f), v3f(3, 1, 3), 7)}),
      joined({boxMesh(v3f(0, 0, 3), v3f(1, 1, 4.5f), -1, 6), notFinite}),
      joined({notFinite, boxMesh(v3f(0, 0, 0.1f), v3f(1, 1, 4.5f), -1, 6)}),
      joined({boxMesh(v3f(0, 0, 0.1f), v3f(1, 1, 4.5f), 3), boxMesh(v3f(2, 0, 2), v3f(3, 1, 3), -1, 6)}),
  };
  const bool throws[] = {false, false, true, true, false};
  for (size_t m = 0; m < meshes.size(); ++m) {
    const Outcome one = faultOn(meshes[m], 1);
    if (throws[m]) {
      EXPECT_EQ(one.message, TriangleMeshPolygonSlicer::e_MeshErrorMessage) << "mesh " << m;
      EXPECT_NE(one.err.find("ERROR non-finite vertex"), std::string::npos) << "mesh " << m;
    } else {
      EXPECT_EQ(one.message, "<no error>") << "mesh " << m;
      EXPECT_TRUE(one.report.mended) << "mesh " << m;
      size_t total = 0;
      for (const std::vector<SliceContour> &slice : one.contours) {
        total += slice.size();
      }
      EXPECT_GT(total, 40u) << "mesh " << m;
    }
    for (unsigned threads : {2u, 5u, 8u}) {
      const Outcome many = faultOn(meshes[m], threads);
      EXPECT_EQ(many.message, one.message) << "mesh " << m << ", " << threads << " threads";
      EXPECT_EQ(many.err, one.err) << "mesh " << m << ", " << threads << " threads";
      EXPECT_EQ(many.report.closedSlices, one.report.closedSlices) << "mesh " << m << ", " << threads << " threads";
      ASSERT_EQ(many.contours.size(), one.contours.size()) << "mesh " << m << ", " << threads << " threads";
      for (size_t k = 0; k < one.contours.size(); ++k) {
        ASSERT_EQ(many.contours[k].size(), one.contours[k].size()) << "mesh " << m << ", slice " << k;
        for (size_t c = 0; c < one.contours[k].size(); ++c) {
          EXPECT_EQ(many.contours[k][c].points, one.contours[k][c].points) << "mesh " << m << ", slice " << k;
        }
      }
    }
  }
}

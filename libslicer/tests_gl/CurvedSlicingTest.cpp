// Curved slicing through the dexel slicer on llvmpipe: a wedge whose upper
// layers follow its sloped top (in smooth mode every layer blends from its
// flat bottom to its top), and a cube whose curved layers are its planar
// ones (also in smooth mode, whose flow ratios are then all 1).
#include "GLHelpersTestSupport.h"

#include "CSGTreeDexelSlicer.h"
#include "CurvedSlicingPlan.h"
#include "SlicingPlanner.h"

#include "CSGTree.h"
#include "engine.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;
using Contours = std::vector<std::vector<SliceContour>>;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

// The two numbers of "Flow ratios due to curving: [lo,hi]" at 'text'.
bool readFlowRatios(const char *text, double &lo, double &hi)
{
  const std::string prefix = "Flow ratios due to curving: [";
  if (std::string(text).rfind(prefix, 0) != 0) {
    return false;
  }
  const char *p = text + prefix.size();
  const char *q = Cadmo::CppHelpers::readNumber(p, nullptr, lo);
  if (q == p || *q != ',') {
    return false;
  }
  p = q + 1;
  q = Cadmo::CppHelpers::readNumber(p, nullptr, hi);
  return q != p && *q == ']';
}

Box aab(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Box b;
  b.mins = v3f(x0, y0, z0);
  b.maxs = v3f(x1, y1, z1);
  return b;
}

// x and y 0 to 10; the top rises from z 5 at x = 0 to z 10 at x = 10.
Holder wedge()
{
  const std::vector<v3f> p = {v3f(0, 0, 0),  v3f(10, 0, 0),   v3f(10, 10, 0),  v3f(0, 10, 0),
                              v3f(0, 0, 5),  v3f(10, 0, 10), v3f(10, 10, 10), v3f(0, 10, 5)};
  const std::vector<v3i> t = {v3i(0, 2, 1), v3i(0, 3, 2), v3i(4, 5, 6), v3i(4, 6, 7), v3i(0, 1, 5), v3i(0, 5, 4),
                              v3i(3, 6, 2), v3i(3, 7, 6), v3i(0, 4, 7), v3i(0, 7, 3), v3i(1, 2, 6), v3i(1, 6, 5)};
  return makeBrush(makePolyhedron(p, t), 0);
}

Holder brushBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Holder b = makeBox(x1 - x0, y1 - y0, z1 - z0, false);
  b->setTransform(Cadmo::Math::translationMatrix(v3f(x0, y0, z0)) * b->transform());
  return makeBrush(b, 0);
}

struct SliceRun
{
  Contours contours;
  std::string errors;
};

SliceRun sliceWith(const SlicingPlan &plan, const Holder &scene, const Box &processing, bool curved, bool smooth)
{
  CSGTreeDexelSlicer slicer;
  SliceRun run;
  testing::internal::CaptureStderr();
  Slicer::Step *st = slicer.start(0.1f, &plan, scene, processing, processing, curved, 1.0f, 1.0f, smooth, 1.0f, 0);
  for (int calls = 0; calls < 10000 && !slicer.step(st); ++calls) {
  }
  slicer.deleteStep(st);
  run.errors = testing::internal::GetCapturedStderr();
  for (uint32_t s = 0; s < slicer.m_Contours.size(); ++s) {
    run.contours.push_back(slicer.m_Contours[s]);
  }
  return run;
}

// mm^2 of a slice: outlines count positive, holes negative (0.1 mm pixels).
double area(const std::vector<SliceContour> &slice)
{
  long long twice = 0;
  for (const SliceContour &c : slice) {
    for (size_t i = 0; i + 1 < c.points.size(); ++i) {
      twice += (long long)c.points[i][0] * c.points[i + 1][1] - (long long)c.points[i + 1][0] * c.points[i][1];
    }
  }
  return double(twice) / 2.0 * 0.01;
}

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

TEST(CurvedSlicing, TheWedgesUpperLayersFollowItsTop)
{
  GL_CHILD([] {
    const Holder scene = wedge();
    const Box processing = aab(-2, -2, -1, 12, 12, 11);
    CurvedSlicingPlanner planner(aab(0, 0, 0, 10, 10, 10), 0.5);
    const SliceRun planar = sliceWith(*planner.getPlan(), scene, processing, false, false);
    const SliceRun curved = sliceWith(*planner.getPlan(), scene, processing, true, false);
    ASSERT_EQ(planar.contours.size(), 20u);
    ASSERT_EQ(curved.contours.size(), 20u);
    EXPECT_NEAR(area(planar.contours[19]), 5.0, 1.0);
    EXPECT_NEAR(area(curved.contours[19]), 100.0, 3.0);
    EXPECT_NEAR(area(planar.contours[4]), 100.0, 3.0);
    EXPECT_NEAR(area(curved.contours[4]), 45.0, 1.5);
    EXPECT_NE(curved.errors.find("prepareCurvedSlicing: "), std::string::npos) << curved.errors;
    EXPECT_EQ(planar.errors.find("prepareCurvedSlicing: "), std::string::npos);

    // The grids stay in the plan for the later stages.
    const CurvedSlicingPlan &plan = planner.curvedPlan();
    EXPECT_EQ(plan.m_TopOffset.xsize(), 140u);
    EXPECT_FLOAT_EQ(plan.m_GridOrigin[0], -2.0f);
    EXPECT_DOUBLE_EQ(plan.m_PixelSizeMM, double(0.1f));
    EXPECT_DOUBLE_EQ(plan.m_DepthOriginZ, -1.0);
    EXPECT_NEAR(plan.m_DepthUnitMM, 12.0 / 16777216.0, 1e-12);
    EXPECT_GT(plan.m_MaxDepth, 0);
    // At x = 0 the offset lifts the wedge by 5 mm, at x = 10 by nothing.
    EXPECT_NEAR(double(plan.m_TopOffset.at(20, 70)) * plan.m_DepthUnitMM, 5.0, 0.1);
    EXPECT_NEAR(double(plan.m_TopOffset.at(118, 70)) * plan.m_DepthUnitMM, 0.0, 0.1);
    EXPECT_EQ(plan.m_SolvedMask.at(70, 70), 1);

    // Smooth: the layers blend from the flat bottom to the sloped top.
    const SliceRun smooth = sliceWith(*planner.getPlan(), scene, processing, true, true);
    const size_t at = smooth.errors.find("Flow ratios due to curving: [");
    ASSERT_NE(at, std::string::npos) << smooth.errors;
    double lo = 0.0, hi = 0.0;
    ASSERT_TRUE(readFlowRatios(smooth.errors.c_str() + at, lo, hi)) << smooth.errors.substr(at);
    // Layers over x = 0 hold 5 mm where those over x = 10 hold 10 mm.
    EXPECT_NEAR(lo, 0.5, 0.02);
    EXPECT_NEAR(hi, 1.0, 1e-3);
    ASSERT_EQ(smooth.contours.size(), 20u);
    for (size_t s = 0; s < smooth.contours.size(); ++s) {
      EXPECT_NEAR(area(smooth.contours[s]), 100.0, 3.0) << s;
    }
  });
}

TEST(CurvedSlicing, ACubesCurvedLayersAreItsPlanarOnes)
{
  GL_CHILD([] {
    const Holder scene = brushBox(2, 2, 0, 8, 8, 10);
    const Box processing = aab(0, 0, -1, 10, 10, 11);
    CurvedSlicingPlanner planner(aab(0, 0, 0, 10, 10, 10), 0.5);
    const SliceRun planar = sliceWith(*planner.getPlan(), scene, processing, false, false);
    const SliceRun curved = sliceWith(*planner.getPlan(), scene, processing, true, false);
    ASSERT_EQ(planar.contours.size(), 20u);
    expectSameContours(curved.contours, planar.contours);
    EXPECT_EQ(curved.errors.find("Flow ratios due to curving: ["), std::string::npos);

    const SliceRun smooth = sliceWith(*planner.getPlan(), scene, processing, true, true);
    const size_t at = smooth.errors.find("Flow ratios due to curving: [");
    ASSERT_NE(at, std::string::npos) << smooth.errors;
    double lo = 0.0, hi = 0.0;
    ASSERT_TRUE(readFlowRatios(smooth.errors.c_str() + at, lo, hi)) << smooth.errors.substr(at);
    EXPECT_NEAR(lo, 1.0, 1e-5);
    EXPECT_NEAR(hi, 1.0, 1e-5);
    expectSameContours(smooth.contours, planar.contours);
  });
}

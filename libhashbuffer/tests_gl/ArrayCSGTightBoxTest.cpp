// The tight box of the evaluated solid: process on a cube, on differences that
// shrink or empty it, the fall-back to the primitives' box, the opacity and
// hooks found on entry, and the number of reduction passes per resolution.
#include "ArrayCSGTestSupport.h"

#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"

using namespace arrayTest;

namespace {

Holder cube()
{
  return makeBrush(boxLeaf(box(0, 0, 0, 10, 10, 10)), 0);
}

Holder cubeMinus(const Box &b)
{
  return makeBrush(makeDifference({boxLeaf(box(0, 0, 0, 10, 10, 10)), boxLeaf(b)}), 0);
}

} // namespace

TEST(ArrayCSGTightBox, CubeBoxAndSquareViewAroundIt)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, cube());
    p.m_Opacity = 0.3f;
    const Box t = p.process(128);
    EXPECT_EQ(p.m_Opacity, 0.3f);
    // The cube's faces lie on pixel edges: exact on both sides.
    EXPECT_NEAR(t.mins[0], 0.0f, 1e-4f);
    EXPECT_NEAR(t.mins[1], 0.0f, 1e-4f);
    EXPECT_NEAR(t.mins[2], 0.0f, 1e-4f);
    EXPECT_NEAR(t.maxs[0], 10.0f, 1e-4f);
    EXPECT_NEAR(t.maxs[1], 10.0f, 1e-4f);
    EXPECT_NEAR(t.maxs[2], 10.0f, 1e-4f);
    EXPECT_EQ(p.resolution()[0], 128);
    // The view left behind: square, orthographic, around the box.
    ASSERT_TRUE(p.frustum().isOrthographic());
    const Box v = p.frustum().orthoBox();
    EXPECT_NEAR(v.mins[0], t.mins[0], 1e-4f);
    EXPECT_NEAR(v.maxs[0], t.maxs[0], 1e-4f);
    EXPECT_NEAR(v.maxs[1] - v.mins[1], v.maxs[0] - v.mins[0], 1e-4f);
  });
}

TEST(ArrayCSGTightBox, DifferencesShrinkOrEmptyTheBox)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, cubeMinus(box(5, -1, -1, 15, 11, 11)));
    const Box t = p.process(128);
    // The scene box spans x in [0, 15]: 43 of 128 columns, the last one's
    // centre (4.98) inside, the next one's (5.10) outside.
    EXPECT_FLOAT_EQ(t.maxs[0], 5.0390625f);
    EXPECT_FLOAT_EQ(t.mins[0], 0.0f);

    TestArrayProcessor q;
    start(q, cubeMinus(box(-1, -1, -1, 11, 11, 11)));
    const Box e = q.process(128);
    EXPECT_GT(e.mins[0], e.maxs[0]);
    EXPECT_GT(e.mins[2], e.maxs[2]);
  });
}

TEST(ArrayCSGTightBox, OverflowFallsBackToThePrimitivesBox)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, cubeMinus(box(5, -1, -1, 15, 11, 11)));
    // Room for the head tables of 128 x 128 and a few thousand records.
    p.lowerCap(200 * 1024);
    p.m_Opacity = 1.0f;
    const Box t = p.process(128);
    EXPECT_EQ(p.m_Opacity, 1.0f);
    EXPECT_FLOAT_EQ(t.mins[0], 0.0f);
    EXPECT_FLOAT_EQ(t.maxs[0], 15.0f);
    EXPECT_FLOAT_EQ(t.mins[2], -1.0f);
    EXPECT_FLOAT_EQ(t.maxs[2], 11.0f);
  });
}

TEST(ArrayCSGTightBox, HooksFoundOnEntryStayInstalled)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, cube());
    int before = 0, after = 0;
    p.m_BeforeDrawHook = [&](ArrayCSGProcessor::RenderProgram &, int unit, bool) {
      ++before;
      return unit;
    };
    p.m_AfterDrawHook = [&](ArrayCSGProcessor::RenderProgram &, int unit, bool) {
      ++after;
      return unit;
    };
    p.process(128);
    EXPECT_EQ(before, 0);
    p.m_NeedsClear = true;
    ASSERT_TRUE(p.renderView(false));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // A box pass that fails leaves them in place too.
    p.failPass = true;
    EXPECT_THROW(p.calculateTightBoxMM(), Cadmo::Errors::Fatal);
    p.failPass = false;
    p.m_NeedsClear = true;
    ASSERT_TRUE(p.renderView(false));
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 2);
  });
}

TEST(ArrayCSGTightBox, ReductionPassesPerResolution)
{
  GL_CHILD([] {
    struct Case
    {
      int w, h, passes, entries;
    };
    for (const Case &c : {Case{1, 1, 1, 1}, Case{5, 2, 1, 3}, Case{128, 128, 6, 4}}) {
      TestArrayProcessor p;
      start(p, cube(), c.w, c.h);
      p.setViewMatrices(frustum(boxProjection(box(0, 0, 0, 10, 10, 10))));
      p.allocateRenderTargets();
      const ArrayCSGProcessor::ColorTargetRef previous(new ArrayCSGProcessor::ColorTarget(unsigned(c.w), unsigned(c.h), 0, 1));
      ASSERT_TRUE(p.renderPrimitives(previous, false, true, -1.0f, 1.0f));
      const Box t = p.calculateTightBoxMM();
      EXPECT_EQ(p.lastReduction().passes, c.passes) << c.w << "x" << c.h;
      EXPECT_EQ(p.lastReduction().entriesRead, c.entries) << c.w << "x" << c.h;
      // The cube fills the view: its box exactly, on both sides.
      EXPECT_NEAR(t.mins[0], 0.0f, 1e-4f) << c.w << "x" << c.h;
      EXPECT_NEAR(t.maxs[0], 10.0f, 1e-4f) << c.w << "x" << c.h;
    }
  });
}

// Implicit shapes and voxel volumes are evaluated like meshes: the box is the
// solid's, not the domain's.
TEST(ArrayCSGTightBox, ImplicitAndVoxelShapes)
{
  GL_CHILD([] {
    CSGTree::Box domain = box(0, 0, 0, 10, 10, 10);
    TestArrayProcessor p;
    start(p, makeBrush(Holder(new CSGTree_implicit(domain, "float distanceEstimator(vec3 p){return sphere(p - vec3(5.0), 3.0);}")), 0));
    const Box s = p.process(128);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(s.mins[a], 2.0f, 0.15f) << a;
      EXPECT_NEAR(s.maxs[a], 8.0f, 0.15f) << a;
    }
    CSGTree_volume::GridPtr grid(new VoxelGrid());
    grid->allocate(8, 8, 8);
    for (unsigned z = 0; z < 8; ++z)
      for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
          grid->at(x, y, z) = (x >= 2 && x <= 5 && y >= 2 && y <= 5 && z >= 2 && z <= 5) ? 0 : 255;
    TestArrayProcessor q;
    start(q, makeBrush(Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid)), 0));
    const Box v = q.process(128);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(v.mins[a], 1.5f, 0.1f) << a;
      EXPECT_NEAR(v.maxs[a], 5.5f, 0.1f) << a;
    }
  });
}

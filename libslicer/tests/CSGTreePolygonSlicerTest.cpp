#include "CSGTreePolygonSlicer.h"
#include "FoldedSheet.h"
#include "SlicerTestMeshes.h"
#include "SlicingPlanner.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_handle.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_volume.h"
#include "engine.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace SlicerTest;
using Box = Cadmo::Geometry::AAB<3, float>;
using Holder = CSGTree::Holder;
using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

namespace {

// A solid leaf the polygon slicer cannot cut (stands for implicit shapes).
struct ImplicitLike : public CSGTree
{
  std::string typeTag() const override { return "<implicit>"; }
};

Holder moved(Holder node, v3f t)
{
  node->setTransform(Cadmo::Math::translationMatrix(t) * node->transform());
  return node;
}

Holder cube(float size, v3f at = v3f(0, 0, 0))
{
  return moved(makeBox(size, size, size, false), at);
}

// Slices the tree to completion; returns the number of step calls.
int sliceTree(CSGTreePolygonSlicer &slicer, const SlicingPlan *plan, const Holder &tree, v3f origin = v3f(0, 0, 0))
{
  Slicer::Step *st = slicer.start(plan, tree, origin);
  int calls = 0;
  try {
    while (!slicer.step(st)) {
      ++calls;
    }
  } catch (...) {
    slicer.deleteStep(st);
    throw;
  }
  slicer.deleteStep(st);
  return calls + 1;
}

const SlicingPlan *planOf(float top, double thickness)
{
  static std::vector<std::unique_ptr<UniformSlicingPlanner>> keep;
  keep.push_back(std::make_unique<UniformSlicingPlanner>(Box(v3f(0, 0, 0), v3f(1, 1, top)), thickness));
  return keep.back()->getPlan();
}

} // namespace

TEST(CSGTreePolygonSlicer, SingleCubeIsCleanedAndShifted)
{
  CSGTreePolygonSlicer slicer;
  EXPECT_FLOAT_EQ(slicer.mmPerInt(), 0.001f);
  const v3f origin(0.5f, 0.25f, 0.0f);
  // One call builds the scene, four slice the primitive, one per slice for CSG.
  EXPECT_EQ(sliceTree(slicer, planOf(1.0f, 0.25), makeBrush(cube(1.0f), 0), origin), 1 + 4 + 4);
  // The origin in whole units, the quotient taken in single precision.
  const int ox = int(std::trunc(origin[0] / 0.001f));
  const int oy = int(std::trunc(origin[1] / 0.001f));
  const auto corners = pts({{-ox, -oy}, {1000 - ox, -oy}, {1000 - ox, 1000 - oy}, {-ox, 1000 - oy}});
  ASSERT_EQ(slicer.m_Contours.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(slicer.m_Contours[k].size(), 1u);
    const SliceContour &c = slicer.m_Contours[k][0];
    EXPECT_EQ(c.brush, 0);
    EXPECT_NEAR(0.5 * doubleArea(c), 1e6, 1e6 * 1e-3);
    // The points on the side faces' diagonals are gone: every point lies at
    // a corner (the closing may cut a corner by a unit or two).
    for (const auto &p : c.points) {
      int best = 1 << 30;
      for (const auto &q : corners) {
        best = std::min(best, std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]));
      }
      EXPECT_LE(best, 3) << "slice " << k << " point " << p[0] << "," << p[1];
    }
  }
  EXPECT_TRUE(slicer.m_Warnings.empty());
}

TEST(CSGTreePolygonSlicer, LowerBrushWinsOverlaps)
{
  const Holder scene = makeUnion(makeBrush(cube(10.0f), 1), makeBrush(cube(10.0f, v3f(5, 0, 0)), 2));
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(10.0f, 1.0), scene);
  ASSERT_EQ(slicer.m_Contours.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 1, 0.001f), 100.0, 0.05) << k;
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 2, 0.001f), 50.0, 0.05) << k;
  }
}

TEST(CSGTreePolygonSlicer, BrushesOfOneNumberUnitedAboveThemAreOneSolid)
{
  // Each brush of a list given on its own, joined by a union above them:
  // where brushes of one number overlap their solids are one (175 mm^2, not
  // 150 with the overlap a hole; one cube twice is the cube), as in one
  // brush; apart they stay two.
  const struct
  {
    v3f at;
    double area;
    size_t contours;
  } cases[] = {{v3f(5, 5, 0), 175.0, 1}, {v3f(12, 3, 0), 200.0, 2}, {v3f(0, 0, 0), 100.0, 1}};
  for (const auto &c : cases) {
    const Holder scene = makeUnion(makeBrush(cube(10.0f), 0), makeBrush(cube(10.0f, c.at), 0));
    CSGTreePolygonSlicer slicer;
    sliceTree(slicer, planOf(10.0f, 1.0), scene);
    ASSERT_EQ(slicer.m_Contours.size(), 10u);
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(slicer.m_Contours[k].size(), c.contours) << c.at[0] << ", slice " << k;
      EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), c.area, 0.05) << c.at[0] << ", slice " << k;
    }
  }
}

TEST(CSGTreePolygonSlicer, BrushUnitesOverlappingSolids)
{
  const Holder scene = makeBrush(makeUnion(cube(10.0f), cube(10.0f, v3f(5, 5, 0))), 0);
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(10.0f, 1.0), scene);
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(slicer.m_Contours[k].size(), 1u);
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), 175.0, 0.05);
  }
}

TEST(CSGTreePolygonSlicer, DifferenceMakesClockwiseHoles)
{
  struct Case
  {
    const char *name;
    Holder cutter;
    double area; // of the outer contour minus the hole, mm^2
    double tolerance;
  } cases[] = {
      {"box", moved(makeBox(4.0f, 4.0f, 12.0f, false), v3f(3, 3, -1)), 100.0 - 16.0, 0.05},
      {"cylinder", moved(makeCone(2.0f, 2.0f, 12.0f, false), v3f(5, 5, -1)), 100.0 - M_PI * 4.0, 0.3},
  };
  for (const Case &c : cases) {
    const Holder scene = makeBrush(makeDifference({cube(10.0f), c.cutter}), 0);
    CSGTreePolygonSlicer slicer;
    sliceTree(slicer, planOf(10.0f, 1.0), scene);
    ASSERT_EQ(slicer.m_Contours.size(), 10u) << c.name;
    for (int k = 0; k < 10; ++k) {
      const std::vector<SliceContour> &slice = slicer.m_Contours[k];
      ASSERT_EQ(slice.size(), 2u) << c.name;
      int outer = 0, holes = 0;
      for (const SliceContour &sc : slice) {
        (doubleArea(sc) > 0 ? outer : holes) += 1;
      }
      EXPECT_EQ(outer, 1) << c.name;
      EXPECT_EQ(holes, 1) << c.name;
      EXPECT_NEAR(brushArea(slice, 0, 0.001f), c.area, c.tolerance) << c.name;
    }
  }
}

TEST(CSGTreePolygonSlicer, DifferenceActsWithinOneBrush)
{
  // The subtrahend lies in another brush: nothing is removed, and the
  // subtrahend's own brush gets nothing either.
  const Holder scene = makeDifference({makeBrush(cube(10.0f), 0), makeBrush(cube(4.0f, v3f(3, 3, 0)), 1)});
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(10.0f, 1.0), scene);
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), 100.0, 0.05);
    EXPECT_EQ(brushArea(slicer.m_Contours[k], 1, 0.001f), 0.0);
  }
}

TEST(CSGTreePolygonSlicer, EverythingRemovedIsFatal)
{
  const Holder scene = makeBrush(makeDifference({cube(1.0f), cube(3.0f, v3f(-1, -1, -1))}), 0);
  CSGTreePolygonSlicer slicer;
  EXPECT_EQ(fatalText([&] { sliceTree(slicer, planOf(1.0f, 0.25), scene); }),
            "All slices are empty after applying CSG operators");
  EXPECT_EQ(slicer.m_Contours.size(), 0u);
}

TEST(CSGTreePolygonSlicer, OutputKeepsThePlanSlicesBelowAFloatingObject)
{
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(10.0f, 1.0), makeBrush(cube(1.0f, v3f(0, 0, 5)), 0));
  // One entry per plan slice: only plan slice 5 holds the cube.
  ASSERT_EQ(slicer.m_Contours.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(slicer.m_Contours[k].size(), k == 5 ? 1u : 0u) << k;
  }
}

TEST(CSGTreePolygonSlicer, CountsSliceablePrimitives)
{
  const Holder empty(new CSGTree);
  struct Case
  {
    Holder tree;
    int count;
  } cases[] = {
      {cube(1.0f), 0}, // the root itself is not looked at
      {makeBrush(cube(1.0f), 0), 1},
      {makeUnion(makeBrush(cube(1.0f), 0), makeBrush(makeSphere(1.0f), 1)), 2},
      {makeBrush(makeUnion(makeCone(1, 0, 1, false), empty), 0), 1},
      {makeBrush(makeUnion(cube(1.0f), Holder(new ImplicitLike)), 0), -1},
      {makeBrush(makeUnion(cube(1.0f),
                           Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, CSGTree_volume::GridPtr(new VoxelGrid)))),
                 0),
       -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CSGTreePolygonSlicer::countSliceablePrimitives(c.tree), c.count) << treeToString(c.tree);
  }
}

TEST(CSGTreePolygonSlicer, EquivalentLeavesShareTheirPolygons)
{
  // Two boxes of the same size at the same place: one primitive.
  const Holder scene = makeBrush(makeUnion(cube(2.0f, v3f(1, 0, 0)), cube(2.0f, v3f(1, 0, 0))), 0);
  CSGTreePolygonSlicer slicer;
  Slicer::Step *st = slicer.start(planOf(2.0f, 0.5), scene, v3f(0, 0, 0));
  EXPECT_FALSE(slicer.step(st));
  const auto *own = dynamic_cast<const CSGTreePolygonSlicer_Step *>(st);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->scene->primitives.size(), 1u);
  EXPECT_EQ(own->scene->leaves.size(), 2u);
  while (!slicer.step(st)) {
  }
  slicer.deleteStep(st);
  EXPECT_NEAR(brushArea(slicer.m_Contours[0], 0, 0.001f), 4.0, 0.01);
}

TEST(CSGTreePolygonSlicer, NodeUsedAtTwoPlacesIsSlicedAtBoth)
{
  // One leaf object reached through two placements; with and without a hash.
  const Holder shared[] = {cube(1.0f), makePolyhedron({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                                                       {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                                                      {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                                       {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}})};
  for (const Holder &leaf : shared) {
    const Holder here(new CSGTree_handle("here", leaf));
    const Holder there = moved(Holder(new CSGTree_handle("there", leaf)), v3f(3, 0, 0));
    const Holder scene = makeBrush(makeUnion(here, there), 0);
    CSGTreePolygonSlicer slicer;
    sliceTree(slicer, planOf(1.0f, 0.25), scene);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(slicer.m_Contours[k].size(), 2u) << leaf->hash();
      EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), 2.0, 0.01);
    }
  }
}

TEST(CSGTreePolygonSlicer, NarrowGapsCloseThinPartsStay)
{
  // 0.01 mm between two boxes of one brush: one contour. A wall of 0.05 mm
  // keeps its width.
  const Holder scene = makeUnion(makeBrush(makeUnion(cube(1.0f), cube(1.0f, v3f(1.01f, 0, 0))), 0),
                                 makeBrush(moved(makeBox(0.05f, 1.0f, 1.0f, false), v3f(5, 0, 0)), 1));
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(1.0f, 0.25), scene);
  for (int k = 0; k < 4; ++k) {
    int brush0 = 0;
    for (const SliceContour &c : slicer.m_Contours[k]) {
      brush0 += c.brush == 0;
    }
    EXPECT_EQ(brush0, 1);
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), 2.01, 0.002);
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 1, 0.001f), 0.05, 0.002);
  }
}

TEST(CSGTreePolygonSlicer, MirroredAndFlattenedPlacements)
{
  // A mirroring placement keeps outer contours counter-clockwise; a flat one
  // holds no material.
  Holder mirrored = cube(1.0f);
  mirrored->setTransform(Cadmo::Math::scaleMatrix(v3f(-1, 1, 1)) * mirrored->transform());
  Holder flat = cube(1.0f, v3f(5, 0, 0));
  flat->setTransform(Cadmo::Math::scaleMatrix(v3f(1, 0, 1)) * flat->transform());
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(1.0f, 0.25), makeBrush(makeUnion(mirrored, flat), 0));
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(slicer.m_Contours[k].size(), 1u);
    EXPECT_NEAR(0.5 * doubleArea(slicer.m_Contours[k][0]), 1e6, 1e3);
  }
}

TEST(CSGTreePolygonSlicer, SphereIsCutFromItsTessellation)
{
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(10.0f, 1.0), makeBrush(moved(makeSphere(5.0f), v3f(5, 5, 5)), 0));
  ASSERT_EQ(slicer.m_Contours.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    const double z = k + 0.5 - 5.0;
    const double disc = M_PI * (25.0 - z * z);
    ASSERT_EQ(slicer.m_Contours[k].size(), 1u);
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), disc, disc * 0.05) << k;
  }
}

TEST(CSGTreePolygonSlicer, ReportsItsStages)
{
  CSGTreePolygonSlicer slicer;
  EXPECT_EQ(slicer.numStages(), 2);
  Slicer::Step *st = slicer.start(planOf(1.0f, 0.5), makeBrush(makeUnion(cube(1.0f), cube(1.0f, v3f(2, 0, 0))), 0),
                                  v3f(0, 0, 0));
  EXPECT_EQ(slicer.stageName(st), "");
  EXPECT_EQ(slicer.currentStage(st), 0);
  EXPECT_FALSE(slicer.step(st)); // scene
  EXPECT_EQ(slicer.stageName(st), "slicing primitives");
  EXPECT_FLOAT_EQ(slicer.stageProgress(st), 0.0f);
  EXPECT_FALSE(slicer.step(st)); // start of the first primitive
  EXPECT_FALSE(slicer.step(st)); // its intersecting step
  EXPECT_FLOAT_EQ(slicer.stageProgress(st), (0.0f + 1.0f / 3.0f) / 2.0f);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(slicer.step(st));
  }
  EXPECT_EQ(slicer.currentStage(st), 1);
  EXPECT_EQ(slicer.stageName(st), "performing CSG");
  EXPECT_FLOAT_EQ(slicer.stageProgress(st), 0.0f);
  EXPECT_FALSE(slicer.step(st));
  EXPECT_FLOAT_EQ(slicer.stageProgress(st), 0.5f);
  EXPECT_TRUE(slicer.step(st));
  slicer.deleteStep(st);
  EXPECT_EQ(slicer.m_Contours.size(), 2u);
}

TEST(CSGTreePolygonSlicer, MergeCollectsItsChildrenForTheBrushUnion)
{
  // Nested merges with an empty slot: the brush unites all they collect.
  const Holder post = moved(makeBox(1.0f, 1.0f, 10.0f, false), v3f(20, 0, 0));
  const Holder inner(new CSGTree_merge({cube(10.0f, v3f(5, 5, 0)), post}));
  const Holder outer(new CSGTree_merge({cube(10.0f), Holder(), inner}));
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(10.0f, 1.0), makeBrush(outer, 0));
  ASSERT_EQ(slicer.m_Contours.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(slicer.m_Contours[k].size(), 2u);
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), 176.0, 0.05);
  }
}

TEST(CSGTreePolygonSlicer, ShapeOutsideEveryBrushIsFatal)
{
  const Holder scenes[] = {makeUnion(cube(1.0f), cube(1.0f)), Holder(new CSGTree_merge({cube(1.0f)}))};
  for (const Holder &scene : scenes) {
    CSGTreePolygonSlicer slicer;
    const std::string msg = fatalText([&] { sliceTree(slicer, planOf(1.0f, 0.25), scene); });
    EXPECT_NE(msg.find("outside of every brush"), std::string::npos) << msg;
  }
}

TEST(CSGTreePolygonSlicer, MeshErrorsEscape)
{
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  const MeshPtr box = boxMesh(v3f(0, 0, 0), v3f(1, 1, 1));
  for (unsigned v = 0; v < box->numVertices(); ++v) {
    pos.push_back(box->position(v));
  }
  pos.back()[1] = std::nanf("");
  for (unsigned t = 0; t < box->numTriangles(); ++t) {
    const unsigned *i = box->triangleAt(t);
    tris.emplace_back(i[0], i[1], i[2]);
  }
  const Holder broken(new CSGTree_mesh(meshOf(pos, tris), "broken", false, ""));
  CSGTreePolygonSlicer slicer;
  testing::internal::CaptureStderr();
  const std::string msg = fatalText([&] { sliceTree(slicer, planOf(1.0f, 0.25), makeBrush(broken, 0)); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, TriangleMeshPolygonSlicer::e_MeshErrorMessage);
}

TEST(CSGTreePolygonSlicer, AMendedMeshIsToldAtTheHeightsItPrintsAt)
{
  // A box missing a side's triangle, wherever the file placed it, is told
  // at the heights its layers print at (the top of each above the plan's
  // bottom, as the G-code moves), to the micrometre: not at the file's z.
  struct Case
  {
    float z0, z1;
    double layer;
    const char *told;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 0.25, "from layer 0 to 3 (z 0.25 to 1 mm)"},
      {300.0f, 310.0f, 0.2, "from layer 0 to 49 (z 0.2 to 10 mm)"},
      {-5.0f, 5.0f, 0.2, "from layer 0 to 49 (z 0.2 to 10 mm)"},
      {0.00986879f, 40.00986879f, 0.2, "from layer 0 to 199 (z 0.2 to 40 mm)"},
      {1.0f, 2.0f, 0.3, "from layer 0 to 2 (z 0.3 to 0.9 mm)"},
  };
  for (const Case &c : cases) {
    const Holder broken(new CSGTree_mesh(boxMesh(v3f(0, 0, c.z0), v3f(1, 1, c.z1), 4), "broken", false, ""));
    static std::vector<std::unique_ptr<UniformSlicingPlanner>> keep;
    keep.push_back(std::make_unique<UniformSlicingPlanner>(Box(v3f(0, 0, c.z0), v3f(1, 1, c.z1)), c.layer));
    CSGTreePolygonSlicer slicer;
    testing::internal::CaptureStderr();
    sliceTree(slicer, keep.back()->getPlan(), makeBrush(broken, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.told), std::string::npos) << c.z0 << ": " << err;
  }
}

TEST(CSGTreePolygonSlicer, AMeshWithATriangleMissingIsSlicedWhole)
{
  // Beside a closed box, a box without a side's triangle: both are sliced
  // whole, the broken one closed over its hole.
  const Holder broken(new CSGTree_mesh(boxMesh(v3f(0, 0, 0), v3f(1, 1, 1), 4), "broken", false, ""));
  const Holder closed(new CSGTree_mesh(boxMesh(v3f(2, 0, 0), v3f(3, 1, 1)), "closed", false, ""));
  CSGTreePolygonSlicer slicer;
  testing::internal::CaptureStderr();
  sliceTree(slicer, planOf(1.0f, 0.25), makeBrush(makeUnion(broken, closed), 0));
  const std::string err = testing::internal::GetCapturedStderr();
  // Told once, naming the mesh and the layers where its hole was closed.
  EXPECT_NE(err.find("WARNING: the mesh 'broken' is not closed: 1 hole(s) closed across their own rims on 4 "
                     "layer(s), from layer 0 to 3 (z 0.25 to 1 mm)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("WARNING", err.find("WARNING") + 1), std::string::npos) << err;
  ASSERT_EQ(slicer.m_Contours.size(), 4u);
  for (uint32_t k = 0; k < 4; ++k) {
    double area = 0.0;
    for (const SliceContour &c : slicer.m_Contours[k]) {
      area += 0.5 * doubleArea(c);
    }
    EXPECT_NEAR(area * 1e-6, 2.0, 1e-3) << "slice " << k;
  }
}

namespace {

// A box [lo, hi] as a mesh leaf of its own, its triangles facing in when
// 'inward'.
Holder boxLeaf(v3f lo, v3f hi, bool inward)
{
  const MeshPtr box = boxMesh(lo, hi);
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  for (unsigned v = 0; v < box->numVertices(); ++v) {
    pos.push_back(box->position(v));
  }
  for (unsigned t = 0; t < box->numTriangles(); ++t) {
    const unsigned *i = box->triangleAt(t);
    tris.emplace_back(i[0], inward ? i[2] : i[1], inward ? i[1] : i[2]);
  }
  return Holder(new CSGTree_mesh(meshOf(pos, tris), inward ? "inside out" : "box", false, ""));
}

// Turned 90 degrees about z, then moved by (37.3, 11.1).
m4x4f turnedAndMovedPlacement()
{
  return Cadmo::Math::translationMatrix(v3f(37.3f, 11.1f, 0.0f)) *
         m4x4f(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

} // namespace

TEST(CSGTreePolygonSlicer, AMeshInsideOutPrintsAsItsSolidUnlessItLiesInsideAnother)
{
  // Boxes as meshes of their own, some written inside out. One inside out
  // prints as the solid it bounds unless it lies inside another mesh's solid:
  // then it stays that one's cavity (a letter's counter written as a mesh of
  // its own, its top and bottom on the letter's). Where it reaches out of
  // the other (overlapping it, or through it) it prints as its box, and the
  // pair as two normal boxes do; nothing beside it changes. Each scene also
  // moved by (37.3, 11.1) and turned 90 degrees about z, and mirrored, alike.
  struct Part
  {
    v3f lo, hi;
    bool inward;
  };
  const auto leaf = [](const Part &p, bool inward) { return boxLeaf(p.lo, p.hi, inward); };
  // Per slice the brush's area, the parts as written (or all facing out).
  const auto areas = [&](const std::vector<Part> &parts, float top, bool allOut, const m4x4f &place) {
    std::vector<Holder> leaves;
    for (const Part &p : parts) {
      leaves.push_back(leaf(p, p.inward && !allOut));
    }
    Holder scene = makeBrush(leaves.size() == 1 ? leaves[0] : makeUnion(leaves), 0);
    scene->setTransform(place);
    CSGTreePolygonSlicer slicer;
    sliceTree(slicer, planOf(top, 0.25), scene, v3f(-100, -100, 0));
    std::vector<double> out;
    for (const auto &slice : slicer.m_Contours) {
      out.push_back(brushArea(slice, 0, 0.001f));
    }
    return out;
  };
  const float top = 3.0f;
  struct Row
  {
    const char *name;
    std::vector<Part> parts;
    // Per slice middle z: the area; or, when empty, that of the parts all
    // facing out.
    double (*expected)(double z);
  };
  const std::vector<Row> rows = {
      {"alone", {{v3f(0, 0, 0), v3f(1, 1, 3), true}}, [](double) { return 1.0; }},
      {"a counter inside a letter",
       {{v3f(0, 0, 0), v3f(3, 3, 3), false}, {v3f(1, 1, 0), v3f(2, 2, 3), true}},
       [](double) { return 8.0; }},
      {"a cavity of its own inside a box",
       {{v3f(0, 0, 0), v3f(3, 3, 3), false}, {v3f(1, 1, 1), v3f(2, 2, 2), true}},
       [](double z) { return z > 1 && z < 2 ? 8.0 : 9.0; }},
      {"overlapping a box", {{v3f(0, 0, 0), v3f(2, 2, 2), false}, {v3f(1, 1, 1), v3f(3, 3, 3), true}}, nullptr},
      {"through a box", {{v3f(0, 0, 1), v3f(3, 3, 2), false}, {v3f(1, 1, 0), v3f(2, 2, 3), true}}, nullptr},
      {"beside a box", {{v3f(0, 0, 0), v3f(1, 1, 3), false}, {v3f(2, 0, 0), v3f(3, 1, 3), true}}, nullptr},
      {"both inside out, overlapping",
       {{v3f(0, 0, 0), v3f(2, 2, 2), true}, {v3f(1, 1, 1), v3f(3, 3, 3), true}},
       nullptr},
      // Its sides on the box's sides (the part's walls written again inside
      // out, as a mirrored copy of it is): no wall round it, no cavity; the
      // box stays whole instead of falling apart into slabs. On two of them
      // it is walled by the others: a notch cut in the box.
      {"on the walls of a box",
       {{v3f(0, 0, 0), v3f(3, 3, 3), false}, {v3f(0, 0, 1), v3f(3, 3, 2), true}},
       [](double) { return 9.0; }},
      {"on two walls of a box",
       {{v3f(0, 0, 0), v3f(3, 3, 3), false}, {v3f(0, 0, 1), v3f(2, 2, 2), true}},
       [](double z) { return z > 1 && z < 2 ? 5.0 : 9.0; }},
      {"a cavity walled a hundredth of a millimetre thick",
       {{v3f(0, 0, 0), v3f(3, 3, 3), false}, {v3f(0.01f, 0.01f, 1), v3f(2.99f, 2.99f, 2), true}},
       [](double z) { return z > 1 && z < 2 ? 9.0 - 2.98 * 2.98 : 9.0; }},
  };
  const m4x4f turnedAndMoved = turnedAndMovedPlacement();
  // (Mirrored, the meshes' triangles face the other way round.)
  const m4x4f mirrored(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  const std::vector<std::pair<const char *, m4x4f>> placements = {
      {"", m4x4f::identity()}, {", moved and turned", turnedAndMoved}, {", mirrored", mirrored}};
  for (const Row &row : rows) {
    const std::vector<double> reference = areas(row.parts, top, true, m4x4f::identity());
    for (const auto &[how, place] : placements) {
      const std::vector<double> got = areas(row.parts, top, false, place);
      ASSERT_EQ(got.size(), 12u) << row.name << how;
      for (size_t k = 0; k < got.size(); ++k) {
        const double want = row.expected != nullptr ? row.expected(0.125 + 0.25 * double(k)) : reference[k];
        EXPECT_NEAR(got[k], want, 1e-2) << row.name << how << ", slice " << k;
      }
    }
  }
}

TEST(CSGTreePolygonSlicer, AConcaveCounterWithFannedCapsStaysAHole)
{
  // A letter's L-shaped counter, written inside out as a mesh of its own, its
  // caps fanned from a corner that does not see the whole outline (one fan
  // triangle lies outside it, facing the other way round, as an extruded
  // outline's caps may): it stays the letter's hole.
  const std::vector<std::array<float, 2>> ell = {{2.5f, 5}, {1, 5}, {1, 1}, {5, 1}, {5, 2.5f}, {2.5f, 2.5f}};
  std::vector<v3f> pos;
  for (float z : {0.0f, 3.0f}) {
    for (const auto &p : ell) {
      pos.emplace_back(p[0], p[1], z);
    }
  }
  const unsigned n = unsigned(ell.size());
  std::vector<Cadmo::Math::v3u> tris;
  for (unsigned i = 1; i + 1 < n; ++i) {
    tris.emplace_back(0, i, i + 1);         // bottom, facing up: into the counter
    tris.emplace_back(n, n + i + 1, n + i); // top, facing down
  }
  for (unsigned i = 0; i < n; ++i) {
    const unsigned j = (i + 1) % n;
    tris.emplace_back(i, n + j, j);
    tris.emplace_back(i, n + i, n + j);
  }
  const Holder counter(new CSGTree_mesh(meshOf(pos, tris), "counter", false, ""));
  const Holder letter(new CSGTree_mesh(boxMesh(v3f(0, 0, 0), v3f(6, 6, 3)), "letter", false, ""));
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(3.0f, 0.25), makeBrush(makeUnion(letter, counter), 0));
  ASSERT_EQ(slicer.m_Contours.size(), 12u);
  // The L: 4 x 1.5 + 1.5 x 2.5.
  for (uint32_t k = 0; k < 12; ++k) {
    EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), 36.0 - 9.75, 1e-2) << "slice " << k;
  }
}

TEST(CSGTreePolygonSlicer, DeepTreesNeedNoDeepStack)
{
  // 300,000 nested operations and handles above one box.
  Holder s = cube(1.0f);
  const Holder empty(new CSGTree);
  for (int i = 0; i < 150000; ++i) {
    s = makeUnion(s, empty);
    s = Holder(new CSGTree_handle("h", s));
  }
  const Holder scene = makeBrush(s, 0);
  EXPECT_EQ(CSGTreePolygonSlicer::countSliceablePrimitives(scene), 1);
  CSGTreePolygonSlicer slicer;
  sliceTree(slicer, planOf(1.0f, 0.5), scene);
  ASSERT_EQ(slicer.m_Contours.size(), 2u);
  EXPECT_NEAR(brushArea(slicer.m_Contours[1], 0, 0.001f), 1.0, 0.01);
}

TEST(SlicerDeathTest, StepOfAnotherSlicerIsAnInternalError)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CSGTreePolygonSlicer csg;
  TriangleMeshPolygonSlicer mesh;
  Slicer::Step *foreign = mesh.start(planOf(1.0f, 0.5), boxMesh(v3f(0, 0, 0), v3f(1, 1, 1)), false);
  EXPECT_EXIT(csg.step(foreign), testing::ExitedWithCode(255), "ASSERT FAILED.*st != nullptr");
  EXPECT_EXIT(mesh.step(nullptr), testing::ExitedWithCode(255), "ASSERT FAILED.*st != nullptr");
  mesh.deleteStep(foreign);
}

namespace {

// A random boolean tree of axis-aligned boxes on a half-millimetre grid, with
// the same expression evaluated point by point.
struct RandomBoxes
{
  struct Node
  {
    int kind = -1; // -1 box, else the operation
    float lo[3] = {}, hi[3] = {};
    std::unique_ptr<Node> a, b;
  };

  std::mt19937 rng;

  explicit RandomBoxes(unsigned seed) : rng(seed) {}

  std::unique_ptr<Node> make(int depth)
  {
    auto n = std::make_unique<Node>();
    if (depth == 0 || rng() % 3 == 0) {
      for (int k = 0; k < 3; ++k) {
        int u = int(rng() % 8), v = int(rng() % 8);
        if (u == v) {
          v = u + 1;
        }
        n->lo[k] = 0.5f * float(std::min(u, v));
        n->hi[k] = 0.5f * float(std::max(u, v));
      }
      return n;
    }
    n->kind = int(rng() % 3);
    n->a = make(depth - 1);
    n->b = make(depth - 1);
    return n;
  }

  static Holder tree(const Node &n)
  {
    if (n.kind < 0) {
      return moved(makeBox(n.hi[0] - n.lo[0], n.hi[1] - n.lo[1], n.hi[2] - n.lo[2], false),
                   v3f(n.lo[0], n.lo[1], n.lo[2]));
    }
    return makeOp(n.kind, tree(*n.a), tree(*n.b));
  }

  static bool inside(const Node &n, float x, float y, float z)
  {
    if (n.kind < 0) {
      return n.lo[0] < x && x < n.hi[0] && n.lo[1] < y && y < n.hi[1] && n.lo[2] < z && z < n.hi[2];
    }
    const bool a = inside(*n.a, x, y, z), b = inside(*n.b, x, y, z);
    return n.kind == 0 ? (a || b) : n.kind == 1 ? (a && !b) : (a && b);
  }
};

} // namespace

TEST(CSGTreePolygonSlicer, RandomBoxTreesMatchAPointByPointEvaluation)
{
  const SlicingPlan *plan = planOf(4.0f, 0.5);
  for (unsigned seed = 1; seed <= 40; ++seed) {
    RandomBoxes gen(seed);
    std::vector<std::unique_ptr<RandomBoxes::Node>> brushes;
    std::vector<Holder> roots;
    for (int b = 0; b < 3; ++b) {
      brushes.push_back(gen.make(3));
      roots.push_back(makeBrush(RandomBoxes::tree(*brushes.back()), b));
    }
    // Expected area per plan slice and brush: 0.25 mm cells sampled at their
    // centres, the lower brush taking what several claim.
    std::vector<std::array<double, 3>> expected(size_t(plan->numSlices()));
    int first = -1;
    for (int s = 0; s < plan->numSlices(); ++s) {
      const float z = float(plan->middle(s));
      expected[size_t(s)] = {0, 0, 0};
      for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
          const float x = 0.25f * float(i) + 0.125f, y = 0.25f * float(j) + 0.125f;
          for (int b = 0; b < 3; ++b) {
            if (RandomBoxes::inside(*brushes[size_t(b)], x, y, z)) {
              expected[size_t(s)][size_t(b)] += 0.0625;
              break;
            }
          }
        }
      }
      if (first < 0 && expected[size_t(s)][0] + expected[size_t(s)][1] + expected[size_t(s)][2] > 0) {
        first = s;
      }
    }
    CSGTreePolygonSlicer slicer;
    const Holder scene = makeUnion(roots);
    if (first < 0) {
      EXPECT_EQ(fatalText([&] { sliceTree(slicer, plan, scene); }), "All slices are empty after applying CSG operators")
          << seed;
      continue;
    }
    sliceTree(slicer, plan, scene);
    // One entry per plan slice, the empty ones below the first included.
    ASSERT_EQ(int(slicer.m_Contours.size()), plan->numSlices()) << seed;
    for (int k = 0; k < int(slicer.m_Contours.size()); ++k) {
      for (int b = 0; b < 3; ++b) {
        EXPECT_NEAR(brushArea(slicer.m_Contours[k], b, 0.001f), expected[size_t(k)][size_t(b)], 1e-3)
            << "seed " << seed << " slice " << k << " brush " << b;
      }
    }
  }
}

TEST(CSGTreePolygonSlicer, ThreadsGiveTheContoursOfOne)
{
  // Three overlapping brushes of spheres, boxes and a difference over 60
  // slices of different content.
  const Holder scene = makeUnion(
      {makeBrush(makeDifference({moved(makeSphere(6.0f), v3f(6, 6, 6)), cube(4.0f, v3f(4, 4, 2))}), 2),
       makeBrush(makeUnion(cube(5.0f, v3f(8, 0, 0)), moved(makeSphere(3.0f), v3f(10, 3, 7))), 0),
       makeBrush(makeIntersection({cube(8.0f, v3f(2, 2, 1)), moved(makeSphere(5.0f), v3f(5, 5, 5))}), 1)});
  const SlicingPlan *plan = planOf(12.0f, 0.2);
  CSGTreePolygonSlicer one;
  one.setThreads(1);
  sliceTree(one, plan, scene, v3f(1, -2, 0));
  ASSERT_GT(one.m_Contours.size(), 50u);
  for (unsigned threads : {3u, 0u}) {
    CSGTreePolygonSlicer many;
    many.setThreads(threads);
    sliceTree(many, plan, scene, v3f(1, -2, 0));
    ASSERT_EQ(many.m_Contours.size(), one.m_Contours.size());
    for (uint32_t k = 0; k < one.m_Contours.size(); ++k) {
      ASSERT_EQ(many.m_Contours[k].size(), one.m_Contours[k].size()) << threads << " threads, slice " << k;
      for (size_t c = 0; c < one.m_Contours[k].size(); ++c) {
        EXPECT_EQ(many.m_Contours[k][c].brush, one.m_Contours[k][c].brush);
        EXPECT_EQ(many.m_Contours[k][c].points, one.m_Contours[k][c].points) << threads << " threads, slice " << k;
      }
    }
  }
}

namespace {

// One mesh of several closed boxes [lo, hi] (one file holding a part's
// bodies); a box given with lo above hi along x is turned inside out (a
// void).
MeshPtr boxesMesh(const std::vector<std::pair<v3f, v3f>> &boxes)
{
  std::vector<v3f> pos;
  std::vector<Cadmo::Math::v3u> tris;
  const unsigned t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  for (const auto &[lo, hi] : boxes) {
    const unsigned base = unsigned(pos.size());
    for (const v3f &p : {v3f(lo[0], lo[1], lo[2]), v3f(hi[0], lo[1], lo[2]), v3f(hi[0], hi[1], lo[2]),
                         v3f(lo[0], hi[1], lo[2]), v3f(lo[0], lo[1], hi[2]), v3f(hi[0], lo[1], hi[2]),
                         v3f(hi[0], hi[1], hi[2]), v3f(lo[0], hi[1], hi[2])}) {
      pos.push_back(p);
    }
    for (const auto &k : t) {
      tris.emplace_back(base + k[0], base + k[1], base + k[2]);
    }
  }
  return meshOf(pos, tris);
}

} // namespace

TEST(CSGTreePolygonSlicer, OverlappingShellsOfOneMeshAreOneSolid)
{
  // Closed shells written into one mesh are one solid, as the modeler's
  // union of them is: where they overlap is inside, not a hole; shells apart,
  // or a void inside a shell, keep their contours as they come.
  const struct
  {
    const char *what;
    std::vector<std::pair<v3f, v3f>> boxes;
    double area;    // mm^2 in every slice
    size_t contours; // how many
  } cases[] = {
      {"two halves overlapping", {{v3f(0, 0, 0), v3f(6, 4, 1)}, {v3f(4, 0, 0), v3f(10, 4, 1)}}, 40.0, 1},
      {"a short wall's halves", {{v3f(0, 0, 0), v3f(0.24f, 0.4f, 1)}, {v3f(0.16f, 0, 0), v3f(0.4f, 0.4f, 1)}}, 0.16, 1},
      {"crossing bars", {{v3f(0, 4, 0), v3f(10, 6, 1)}, {v3f(4, 0, 0), v3f(6, 10, 1)}}, 36.0, 1},
      {"a body inside another", {{v3f(0, 0, 0), v3f(10, 10, 1)}, {v3f(2, 2, 0), v3f(6, 6, 1)}}, 100.0, 1},
      {"boxes apart", {{v3f(0, 0, 0), v3f(4, 4, 1)}, {v3f(6, 0, 0), v3f(10, 4, 1)}}, 32.0, 2},
      {"a void inside a box", {{v3f(0, 0, 0), v3f(10, 10, 1)}, {v3f(6, 2, 0), v3f(2, 6, 1)}}, 84.0, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Holder mesh(new CSGTree_mesh(boxesMesh(c.boxes), "shells", false, ""));
    CSGTreePolygonSlicer slicer;
    sliceTree(slicer, planOf(1.0f, 0.25), makeBrush(mesh, 0));
    ASSERT_EQ(slicer.m_Contours.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(slicer.m_Contours[k].size(), c.contours) << k;
      EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), c.area, 1e-3 * c.area + 1e-4) << k;
    }
  }
}

TEST(CSGTreePolygonSlicer, AnInwardShellOnTheWallsOfItsMeshIsNoCavity)
{
  // In one mesh, a box and a shell facing inwards whose sides lie on the
  // box's sides (its walls written again inside out): the box prints whole on
  // every layer. One on two of its sides is a notch, one walled a hundredth
  // of a millimetre thick a cavity, one whose top and bottom lie on the
  // box's (a letter's counter) a hole, as between meshes. Moved and turned a
  // quarter, and mirrored, alike.
  const struct
  {
    const char *what;
    std::vector<std::pair<v3f, v3f>> boxes;
    double inside; // mm^2 in the slices between z 1 and 2
  } cases[] = {
      {"on all walls", {{v3f(0, 0, 0), v3f(3, 3, 3)}, {v3f(3, 0, 1), v3f(0, 3, 2)}}, 9.0},
      {"on two walls", {{v3f(0, 0, 0), v3f(3, 3, 3)}, {v3f(2, 0, 1), v3f(0, 2, 2)}}, 5.0},
      {"walled", {{v3f(0, 0, 0), v3f(3, 3, 3)}, {v3f(2.99f, 0.01f, 1), v3f(0.01f, 2.99f, 2)}}, 9.0 - 2.98 * 2.98},
      {"a counter", {{v3f(0, 0, 0), v3f(3, 3, 3)}, {v3f(2, 1, 0), v3f(1, 2, 3)}}, 8.0},
  };
  const m4x4f turnedAndMoved = turnedAndMovedPlacement();
  const m4x4f mirrored(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  for (const auto &c : cases) {
    for (const m4x4f &place : {m4x4f::identity(), turnedAndMoved, mirrored}) {
      SCOPED_TRACE(c.what);
      Holder scene = makeBrush(Holder(new CSGTree_mesh(boxesMesh(c.boxes), "shells", false, "")), 0);
      scene->setTransform(place);
      CSGTreePolygonSlicer slicer;
      sliceTree(slicer, planOf(3.0f, 0.25), scene, v3f(-100, -100, 0));
      ASSERT_EQ(slicer.m_Contours.size(), 12u);
      for (int k = 0; k < 12; ++k) {
        const double z = 0.125 + 0.25 * k;
        const double want = c.inside != 8.0 && (z < 1 || z > 2) ? 9.0 : c.inside;
        EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), want, 1e-2) << "slice " << k;
      }
    }
  }
}

namespace {

// A 4 x 4 x 1 mm box of which only the bottom, the top and the -y side are
// left, at x0: a sheet folded over whose rim has too many corners to be
// capped (the open sides of the bottom and the top written in 150 pieces
// each, fanned from their middles), so its hole closes straight across each
// layer and lays a line.
MeshPtr foldedSheet(float x0)
{
  const test_support::FoldedSheet fold = test_support::foldedSheet(4.0f, 1.0f, 150);
  std::vector<v3f> pos;
  for (const std::array<float, 3> &p : fold.positions) {
    pos.push_back(v3f(p[0] + x0, p[1], p[2]));
  }
  std::vector<Cadmo::Math::v3u> tris;
  for (const std::array<unsigned, 3> &t : fold.triangles) {
    tris.push_back(Cadmo::Math::v3u(t[0], t[1], t[2]));
  }
  return meshOf(pos, tris);
}

} // namespace

TEST(CSGTreePolygonSlicer, AMeshThatLaysNothingIsNamedAndToldNoHoles)
{
  // A sheet folded over (its hole's closing lays a line on every layer) and
  // loose triangles: named among the meshes that lay nothing, with no notice
  // of holes closed, alone (the run then lays nothing at all), beside a
  // cube, or taken from one.
  const auto fold = [] { return Holder(new CSGTree_mesh(foldedSheet(10.0f), "fold", false, "")); };
  const auto loose = [] {
    return Holder(new CSGTree_mesh(meshOf({v3f(0, 0, 0), v3f(3, 0, 0.5f), v3f(0, 3, 1)}, {Cadmo::Math::v3u(0, 1, 2)}),
                                   "loose", false, ""));
  };
  const struct
  {
    const char *what;
    Holder scene;
    std::vector<std::string> named;
    size_t cut;  // meshes cut
    double area; // per slice; a negative one: nothing is laid
  } cases[] = {
      {"a folded sheet alone", makeBrush(fold(), 0), {"fold"}, 1, -1.0},
      {"beside a cube", makeBrush(makeUnion(cube(1.0f), fold()), 0), {"fold"}, 2, 1.0},
      {"taken from a cube", makeBrush(makeDifference({cube(1.0f), fold()}), 0), {"fold"}, 2, 1.0},
      {"loose triangles taken from a cube", makeBrush(makeDifference({cube(1.0f), loose()}), 0), {"loose"}, 2, 1.0},
      {"a cube", makeBrush(cube(1.0f), 0), {}, 1, 1.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CSGTreePolygonSlicer slicer;
    testing::internal::CaptureStderr();
    const std::string fatal = fatalText([&] { sliceTree(slicer, planOf(1.0f, 0.25), c.scene); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("is not closed"), std::string::npos) << err;
    EXPECT_EQ(slicer.meshesLayingNothing(), c.named);
    EXPECT_EQ(slicer.meshesCut(), c.cut);
    if (c.area < 0) {
      EXPECT_EQ(fatal, "All slices are empty after applying CSG operators");
      EXPECT_TRUE(slicer.allSlicesEmpty());
      continue;
    }
    EXPECT_EQ(fatal, "<no error>");
    ASSERT_EQ(slicer.m_Contours.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), c.area, 1e-3) << k;
    }
  }
}

TEST(CSGTreePolygonSlicer, MeshesNestedInOneAnotherAlternateAsShellsOfOneMeshDo)
{
  // Boxes as meshes of their own, each inside the one before: whatever way
  // each is written, they alternate from the outermost, solid, down (a
  // cavity in the solid, an island in the cavity, a cavity in the island),
  // as the shells of one mesh do; the outermost written inside out prints as
  // its solid, and a mesh facing out inside it is its cavity. Moved and
  // turned a quarter, and mirrored, alike.
  // Per slice middle z of a plan of 0.25 mm up to 9 mm: four boxes from 0 to
  // 9, 1 to 8, 2 to 7 and 3 to 6 mm on every axis, alternating.
  const auto nested = [](double z) {
    const double sides[4] = {9.0, 7.0, 5.0, 3.0};
    double area = 0.0;
    for (int k = 0; k < 4; ++k) {
      if (z > k && z < 9 - k) {
        area += (k % 2 == 0 ? 1.0 : -1.0) * sides[k] * sides[k];
      }
    }
    return area;
  };
  const struct
  {
    const char *what;
    std::array<bool, 4> inward; // as written, outermost first
    int count;                  // boxes used
    double (*expected)(double z);
  } cases[] = {
      {"written as they print", {false, true, false, true}, 4, nested},
      {"all but the outermost inside out", {false, true, true, true}, 4, nested},
      {"all inside out", {true, true, true, true}, 4, nested},
      {"all facing out", {false, false, false, false}, 4, [](double) { return 81.0; }},
      {"a letter wholly inside out", {true, false, false, false}, 2,
       [](double z) { return z > 1 && z < 8 ? 81.0 - 49.0 : 81.0; }},
  };
  const m4x4f turnedAndMoved = turnedAndMovedPlacement();
  const m4x4f mirrored(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  for (const auto &c : cases) {
    for (const m4x4f &place : {m4x4f::identity(), turnedAndMoved, mirrored}) {
      SCOPED_TRACE(c.what);
      std::vector<Holder> leaves;
      for (int k = 0; k < c.count; ++k) {
        leaves.push_back(boxLeaf(v3f(float(k), float(k), float(k)), v3f(float(9 - k), float(9 - k), float(9 - k)),
                                 c.inward[size_t(k)]));
      }
      Holder scene = makeBrush(makeUnion(leaves), 0);
      scene->setTransform(place);
      CSGTreePolygonSlicer slicer;
      sliceTree(slicer, planOf(9.0f, 0.25), scene, v3f(-100, -100, 0));
      ASSERT_EQ(slicer.m_Contours.size(), 36u);
      for (int k = 0; k < 36; ++k) {
        EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), c.expected(0.125 + 0.25 * k), 1e-2) << "slice " << k;
      }
    }
  }
}

TEST(CSGTreePolygonSlicer, APartMovedFarIsCutAsNearTheOrigin)
{
  // A 48-sided prism of radius 10 mm, 4 mm tall, cut with the origin at its
  // box's corner near 0 and moved metres away: in single precision its
  // corners there would round to a quarter of a micrometre, and a slice lose
  // or gain 1e-5 of its area.
  std::vector<v3f> points = {v3f(10, 10, 0), v3f(10, 10, 4)};
  std::vector<Cadmo::Math::v3i> tris;
  const int n = 48;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    const float x = float(10.0 + 10.0 * std::cos(a)), y = float(10.0 + 10.0 * std::sin(a));
    points.emplace_back(x, y, 0.0f);
    points.emplace_back(x, y, 4.0f);
    const int b0 = 2 + 2 * k, t0 = 3 + 2 * k, b1 = 2 + 2 * ((k + 1) % n), t1 = 3 + 2 * ((k + 1) % n);
    for (const Cadmo::Math::v3i &t : {Cadmo::Math::v3i(0, b1, b0), Cadmo::Math::v3i(1, t0, t1),
                                       Cadmo::Math::v3i(b0, b1, t1), Cadmo::Math::v3i(b0, t1, t0)}) {
      tris.push_back(t);
    }
  }
  const auto areas = [&](v3f at) {
    CSGTreePolygonSlicer slicer;
    sliceTree(slicer, planOf(4.0f, 0.5), makeBrush(moved(makePolyhedron(points, tris), at), 0), at);
    std::vector<double> out;
    for (uint32_t k = 0; k < slicer.m_Contours.size(); ++k) {
      out.push_back(brushArea(slicer.m_Contours[k], 0, slicer.mmPerInt()));
    }
    return out;
  };
  const std::vector<double> near = areas(v3f(0, 0, 0));
  ASSERT_EQ(near.size(), 8u);
  for (const v3f at : {v3f(3000, 0, 0), v3f(-2500.5f, 1777.25f, 0), v3f(1023.9f, -40000.0f, 0)}) {
    const std::vector<double> far = areas(at);
    ASSERT_EQ(far.size(), near.size());
    for (size_t k = 0; k < near.size(); ++k) {
      EXPECT_NEAR(far[k], near[k], 1e-6 * near[k]) << "moved to " << at[0] << ", " << at[1] << ", slice " << k;
    }
  }
}

namespace {

// The outline (mm) of a stadium 'width' across whose straight sides are
// 'length' long, its round ends drawn with 'sides' / 2 edges each.
std::vector<std::array<double, 2>> stadiumOutline(double width, double length, int sides)
{
  std::vector<std::array<double, 2>> out;
  const double pi = std::acos(-1.0);
  const int half = sides / 2;
  for (int end = 0; end < 2; ++end) {
    const double cx = end == 0 ? length : 0.0;
    for (int k = 0; k < half; ++k) {
      const double a = -pi / 2 + pi * end + pi * k / half;
      out.push_back({cx + 0.5 * width * std::cos(a), 0.5 * width * std::sin(a)});
    }
  }
  return out;
}

// The triangle (a, b, c), counter-clockwise, stood 'height' mm tall as a
// closed mesh of its own.
Holder prism(const std::array<double, 2> &a, const std::array<double, 2> &b, const std::array<double, 2> &c,
             float height)
{
  std::vector<v3f> pos;
  for (float z : {0.0f, height}) {
    for (const auto &p : {a, b, c}) {
      pos.emplace_back(float(p[0]), float(p[1]), z);
    }
  }
  std::vector<Cadmo::Math::v3u> tris = {{0, 2, 1}, {3, 4, 5}};
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned j = (i + 1) % 3;
    tris.emplace_back(i, j, j + 3);
    tris.emplace_back(i, j + 3, i + 3);
  }
  return Holder(new CSGTree_mesh(meshOf(pos, tris), "prism", false, ""));
}

} // namespace

TEST(CSGTreePolygonSlicer, PrismsTilingAnOutlineUniteIntoIt)
{
  // A thin stadium cut into triangles, each stood up as a prism of its own
  // and all united: the cracks between prisms that meet along an edge are
  // closed, and no slice is lost or turned inside out, however the
  // triangles fan out and at whatever layer height. (A sliver crack at the
  // outline's edge once kept the slice's lowest point once its outline's
  // point there was cleaned away, and the closing read the slice inside out:
  // a layer came out empty.)
  const std::vector<std::array<double, 2>> outline = stadiumOutline(1.2, 8.0, 48);
  const size_t n = outline.size();
  double area = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const auto &p = outline[i];
    const auto &q = outline[(i + 1) % n];
    area += 0.5 * (p[0] * q[1] - q[0] * p[1]);
  }
  for (size_t apex = 0; apex < n; ++apex) {
    std::vector<Holder> prisms;
    for (size_t k = 1; k + 1 < n; ++k) {
      prisms.push_back(prism(outline[apex], outline[(apex + k) % n], outline[(apex + k + 1) % n], 2.5f));
    }
    const Holder scene = makeBrush(makeUnion(prisms), 0);
    for (double layer : {0.15, 0.2, 0.25, 0.3}) {
      CSGTreePolygonSlicer slicer;
      sliceTree(slicer, planOf(1.8f, layer), scene);
      ASSERT_GE(slicer.m_Contours.size(), 6u);
      for (size_t k = 0; k < slicer.m_Contours.size(); ++k) {
        EXPECT_NEAR(brushArea(slicer.m_Contours[k], 0, 0.001f), area, 0.01 * area)
            << "fan from point " << apex << ", layers " << layer << " mm, slice " << k;
      }
    }
  }
}

// The boxes of scenes that only join meshes: the placed corners the
// triangles use, exactly; every other scene is left to drawing.
#include "CSGTreeUnionBox.h"
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "engine.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Holder = CSGTree::Holder;

namespace {

// A turn by 'degrees' about z, then a move.
m4x4f turnAboutZ(float degrees, const v3f &move)
{
  const float r = degrees * 3.14159265f / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  return m4x4f(c, -s, 0, move[0], s, c, 0, move[1], 0, 0, 1, move[2], 0, 0, 0, 1);
}

// The box of the points placed by m, as the rule computes it.
CSGTree::Box placedBox(const std::vector<v3f> &points, const m4x4f &m)
{
  CSGTree::Box box;
  for (const v3f &p : points) {
    const v3f q = m.mulPoint(p);
    box.addBox(CSGTree::Box(q, q));
  }
  return box;
}

const std::vector<v3f> s_Tetra = {v3f(0, 0, 0), v3f(10, 0, 0), v3f(0, 10, 0), v3f(0, 0, 10)};
const std::vector<v3i> s_TetraFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

void expectBox(const CSGTree::Box &got, const CSGTree::Box &want)
{
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(got.mins[a], want.mins[a]) << a;
    EXPECT_EQ(got.maxs[a], want.maxs[a]) << a;
  }
}

} // namespace

TEST(UnionOfMeshesBoxes, ATurnedMeshHasTheBoxOfItsPlacedCornersNotOfItsPlacedBox)
{
  Holder tetra = makePolyhedron(s_Tetra, s_TetraFaces);
  const m4x4f place = turnAboutZ(30.0f, v3f(5, -3, 2));
  tetra->setTransform(place);
  const auto boxes = unionOfMeshesBoxes(makeBrush(tetra, 0));
  ASSERT_TRUE(boxes.has_value());
  expectBox(boxes->tight, placedBox(s_Tetra, place));
  // The leaves' own boxes placed as boxes: wider than the solid.
  const CSGTree::Box loose = tetra->bbox();
  expectBox(boxes->primitives, loose);
  EXPECT_GT(loose.maxs[1], boxes->tight.maxs[1] + 1.0f);
}

TEST(UnionOfMeshesBoxes, AVertexNoTriangleUsesIsNotSolid)
{
  std::vector<v3f> points = s_Tetra;
  points.push_back(v3f(500, 500, 500));
  for (float degrees : {0.0f, 45.0f}) {
    Holder tetra = makePolyhedron(points, s_TetraFaces);
    tetra->setTransform(turnAboutZ(degrees, v3f(0, 0, 0)));
    const auto boxes = unionOfMeshesBoxes(makeBrush(tetra, 0));
    ASSERT_TRUE(boxes.has_value()) << degrees;
    expectBox(boxes->tight, placedBox(s_Tetra, tetra->transform()));
    EXPECT_EQ(boxes->primitives.maxs[2], 500.0f) << degrees;
  }
}

TEST(UnionOfMeshesBoxes, UnionsMergesHandlesAndBrushesJoinTheirLeaves)
{
  Holder cube = makeBox(20, 20, 20, false);
  Holder sphere = makeSphere(5.0f);
  sphere->setTransform(translationMatrix(v3f(40, 0, 30)) * sphere->transform());
  Holder tetra = makePolyhedron(s_Tetra, s_TetraFaces);
  tetra->setTransform(translationMatrix(v3f(-30, 0, 0)));
  const Holder scene = makeUnion(makeBrush(makeUnion(cube, sphere), 0), makeBrush(tetra, 3));
  const auto boxes = unionOfMeshesBoxes(scene);
  ASSERT_TRUE(boxes.has_value());
  // The sphere as it is drawn: its tessellation for this placement.
  const auto &shape = static_cast<const CSGTree_tessellated &>(*sphere);
  const t_MeshPtr mesh = shape.cachedMesh();
  ASSERT_FALSE(mesh.isNull());
  std::vector<v3f> corners;
  for (unsigned i = 0; i < mesh->numVertices(); ++i) {
    corners.push_back(mesh->position(i));
  }
  const CSGTree::Box ball = placedBox(corners, sphere->transform());
  EXPECT_EQ(boxes->tight.mins[0], -30.0f);
  EXPECT_EQ(boxes->tight.maxs[0], ball.maxs[0]);
  EXPECT_EQ(boxes->tight.mins[2], 0.0f);
  EXPECT_EQ(boxes->tight.maxs[2], ball.maxs[2]);
  EXPECT_NEAR(ball.maxs[2], 35.0f, 1e-4f);
}

TEST(UnionOfMeshesBoxes, OtherScenesAreLeftToDrawing)
{
  const auto tetra = [] { return makePolyhedron(s_Tetra, s_TetraFaces); };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case
  {
    std::string name;
    std::function<Holder()> scene;
  };
  const std::vector<Case> cases = {
      {"difference", [&] { return makeBrush(makeDifference({makeBox(20, 20, 20, false), tetra()}), 0); }},
      {"intersection", [&] { return makeBrush(makeIntersection({makeBox(20, 20, 20, false), tetra()}), 0); }},
      {"no brush", [&] { return tetra(); }},
      {"brush in a brush", [&] { return makeBrush(makeBrush(tetra(), 1), 0); }},
      {"brush 256", [&] { return makeBrush(tetra(), 256); }},
      {"inside out",
       [&] {
         return makeBrush(makePolyhedron(s_Tetra, {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}), 0);
       }},
      {"flat",
       [&] {
         return makeBrush(makePolyhedron({v3f(0, 0, 0), v3f(10, 0, 0), v3f(0, 10, 0)}, {{0, 1, 2}, {0, 2, 1}}), 0);
       }},
      {"not a number",
       [&] {
         std::vector<v3f> points = s_Tetra;
         points[3] = v3f(0, 0, nan);
         return makeBrush(makePolyhedron(points, s_TetraFaces), 0);
       }},
      {"infinite placement",
       [&] {
         Holder t = tetra();
         t->setTransform(translationMatrix(v3f(std::numeric_limits<float>::infinity(), 0, 0)));
         return makeBrush(t, 0);
       }},
      {"empty", [&] { return makeBrush(makeMagnet("m"), 0); }},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(unionOfMeshesBoxes(c.scene()).has_value()) << c.name;
  }
  EXPECT_FALSE(unionOfMeshesBoxes(Holder()).has_value());
}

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
    // Nor part of the leaf's own box, here or where the scene is drawn.
    EXPECT_EQ(boxes->primitives.maxs[2], 10.0f) << degrees;
    EXPECT_LT(tetra->bbox().maxs[2], 11.0f) << degrees;
  }
}

namespace {

// The twelve triangles of the cube (x0, y0, z0)-(x0 + 10, y0 + 10, z0 + 10),
// outward, each with corners of its own as a triangle file gives them.
void addCubeSoup(std::vector<v3f> &points, std::vector<v3i> &faces, const v3f &at)
{
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const auto corner = [&](int k) {
    return v3f(at[0] + float(k & 1) * 10.0f, at[1] + float((k >> 1) & 1) * 10.0f, at[2] + float((k >> 2) & 1) * 10.0f);
  };
  for (const auto &q : quads) {
    const int halves[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
    for (const auto &h : halves) {
      const int first = int(points.size());
      for (int c = 0; c < 3; ++c) {
        points.push_back(corner(h[c]));
      }
      faces.push_back(v3i(first, first + 1, first + 2));
    }
  }
}

void addTriangle(std::vector<v3f> &points, std::vector<v3i> &faces, const v3f &a, const v3f &b, const v3f &c)
{
  const int first = int(points.size());
  points.push_back(a);
  points.push_back(b);
  points.push_back(c);
  faces.push_back(v3i(first, first + 1, first + 2));
}

} // namespace

// A triangle file of a cube with one stray record more that lays nothing (no
// area, smaller than a hundredth of a millimetre, a sheet with two sides)
// leaves the box alone, wherever it lies, the cube turned or not; a stray
// triangle of some size is open, and what the slicer lays of it is what
// drawing finds: the mesh is drawn.
TEST(UnionOfMeshesBoxes, ATriangleThatEnclosesNoVolumeIsNotSolid)
{
  struct Stray
  {
    const char *name;
    v3f a, b, c;
    // Also wound the other way: a sheet with two sides, closed but empty.
    bool twoSided = false;
  };
  const std::vector<Stray> strays = {
      {"zero-filled record", v3f(0, 0, 0), v3f(0, 0, 0), v3f(0, 0, 0)},
      {"0.001 mm triangle", v3f(0, 0, 0), v3f(0.001f, 0, 0), v3f(0, 0.001f, 0)},
      {"0.001 mm triangle standing", v3f(0, 0, 0), v3f(0.001f, 0, 0), v3f(0, 0, 0.001f)},
      {"needle", v3f(0, 0, 0), v3f(5, 0, 0), v3f(10, 0, 0)},
      {"needle of two corners", v3f(-3, 0, 0), v3f(-3, 0, 0), v3f(0, -5, -7)},
      {"needle off the axes", v3f(0.1f, 0.2f, 0.3f), v3f(1.1f, 2.2f, 3.3f), v3f(2.1f, 4.2f, 6.3f)},
      {"sheet with two sides", v3f(0, 0, 0), v3f(300, 0, 0), v3f(0, 300, 50), true},
      {"small sheet with two sides", v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0), true},
  };
  for (const float x : {250.0f, 100.0f}) {
    std::vector<v3f> cubePoints;
    std::vector<v3i> cubeFaces;
    addCubeSoup(cubePoints, cubeFaces, v3f(x, 100, 0));
    for (const float degrees : {0.0f, 30.0f}) {
      Holder alone = makePolyhedron(cubePoints, cubeFaces);
      alone->setTransform(turnAboutZ(degrees, v3f(0, 0, 0)));
      const auto want = unionOfMeshesBoxes(makeBrush(alone, 0));
      ASSERT_TRUE(want.has_value());
      if (degrees == 0.0f) {
        expectBox(want->tight, CSGTree::Box(v3f(x, 100, 0), v3f(x + 10, 110, 10)));
      }
      for (const Stray &stray : strays) {
        for (const bool first : {false, true}) {
          std::vector<v3f> points;
          std::vector<v3i> faces;
          const auto addStray = [&] {
            addTriangle(points, faces, stray.a, stray.b, stray.c);
            if (stray.twoSided) {
              addTriangle(points, faces, stray.a, stray.c, stray.b);
            }
          };
          if (first) {
            addStray();
          }
          addCubeSoup(points, faces, v3f(x, 100, 0));
          if (!first) {
            addStray();
          }
          Holder mesh = makePolyhedron(points, faces);
          mesh->setTransform(alone->transform());
          const auto got = unionOfMeshesBoxes(makeBrush(mesh, 0));
          ASSERT_TRUE(got.has_value()) << stray.name << " " << x << " " << degrees << " " << first;
          SCOPED_TRACE(std::string(stray.name) + " at x " + std::to_string(x) + ", turned " + std::to_string(degrees));
          expectBox(got->tight, want->tight);
          expectBox(got->primitives, want->primitives);
        }
      }
    }
  }
}

// A mesh whose only surface is open (a face missing) has no solid the rule
// can vouch for: it is drawn. Closed surfaces count however many, with
// corners repeated per triangle or shared by index.
TEST(UnionOfMeshesBoxes, AMeshWithoutAClosedSurfaceIsLeftToDrawing)
{
  std::vector<v3f> points;
  std::vector<v3i> faces;
  addCubeSoup(points, faces, v3f(0, 0, 0));
  faces.pop_back();
  faces.pop_back();
  EXPECT_FALSE(unionOfMeshesBoxes(makeBrush(makePolyhedron(points, faces), 0)).has_value());
  // Two closed cubes far apart, touching nothing: both count.
  std::vector<v3f> two;
  std::vector<v3i> twoFaces;
  addCubeSoup(two, twoFaces, v3f(0, 0, 0));
  addCubeSoup(two, twoFaces, v3f(100, 50, 20));
  const auto both = unionOfMeshesBoxes(makeBrush(makePolyhedron(two, twoFaces), 0));
  ASSERT_TRUE(both.has_value());
  expectBox(both->tight, CSGTree::Box(v3f(0, 0, 0), v3f(110, 60, 30)));
  // A stray triangle touching the cube at a corner is an open piece of its
  // own, and a fin sharing an edge with the cube opens the cube's piece: the
  // mesh is drawn either way, as is a cube beside a large stray triangle;
  // the same fin with two sides (written again the other way round) keeps
  // the cube closed and is left out, first or last.
  enum Fin { e_AtACorner, e_OneSided, e_TwoSided };
  for (const Fin fin : {e_AtACorner, e_OneSided, e_TwoSided}) {
    for (const bool first : {false, true}) {
      std::vector<v3f> finned;
      std::vector<v3i> finnedFaces;
      const v3f a(0, 0, 0), b = fin == e_AtACorner ? v3f(-40, 0, 0) : v3f(10, 0, 0), c(-20, -30, 0);
      const auto addFin = [&] {
        addTriangle(finned, finnedFaces, a, b, c);
        if (fin == e_TwoSided) {
          addTriangle(finned, finnedFaces, a, c, b);
        }
      };
      if (first) {
        addFin();
      }
      addCubeSoup(finned, finnedFaces, v3f(0, 0, 0));
      if (!first) {
        addFin();
      }
      const auto got = unionOfMeshesBoxes(makeBrush(makePolyhedron(finned, finnedFaces), 0));
      if (fin != e_TwoSided) {
        EXPECT_FALSE(got.has_value()) << fin << " " << first;
      } else {
        ASSERT_TRUE(got.has_value()) << fin << " " << first;
        expectBox(got->tight, CSGTree::Box(v3f(0, 0, 0), v3f(10, 10, 10)));
      }
    }
  }
  std::vector<v3f> strayPoints;
  std::vector<v3i> strayFaces;
  addCubeSoup(strayPoints, strayFaces, v3f(250, 100, 0));
  addTriangle(strayPoints, strayFaces, v3f(0, 0, 0), v3f(300, 0, 0), v3f(0, 300, 50));
  EXPECT_FALSE(unionOfMeshesBoxes(makeBrush(makePolyhedron(strayPoints, strayFaces), 0)).has_value());
  // Shared corners: the welded cube of makeBox keeps its exact box.
  const auto welded = unionOfMeshesBoxes(makeBrush(makeBox(20, 20, 20, false), 0));
  ASSERT_TRUE(welded.has_value());
  expectBox(welded->tight, CSGTree::Box(v3f(0, 0, 0), v3f(20, 20, 20)));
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

// The boxes of scenes that only join meshes: the placed corners the
// triangles use, exactly; every other scene is left to drawing.
#include "CSGTreeUnionBox.h"
#include "CSGTree_brush.h"
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "engine.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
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

TEST(UnionOfMeshesBoxes, AMeshTurnedInsideOutHasTheBoxOfItsCorners)
{
  // The slicer prints it as the solid it bounds.
  const std::optional<CSGTreeUnionBoxes> boxes =
      unionOfMeshesBoxes(makeBrush(makePolyhedron(s_Tetra, {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}), 0));
  ASSERT_TRUE(boxes.has_value());
  expectBox(boxes->tight, placedBox(s_Tetra, m4x4f::identity()));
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

namespace {

// The cube (x0, y0, z0)-(x0 + side, ...), outward, each triangle with corners
// of its own.
void addCubeOfSide(std::vector<v3f> &points, std::vector<v3i> &faces, const v3f &at, float side)
{
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const auto corner = [&](int k) {
    return v3f(at[0] + float(k & 1) * side, at[1] + float((k >> 1) & 1) * side, at[2] + float((k >> 2) & 1) * side);
  };
  for (const auto &q : quads) {
    addTriangle(points, faces, corner(q[0]), corner(q[1]), corner(q[2]));
    addTriangle(points, faces, corner(q[0]), corner(q[2]), corner(q[3]));
  }
}

// A closed tetrahedron over the triangle a, b, c (counter-clockwise seen from
// above, at one height), its fourth corner 'rise' above their middle.
void addFlatTetrahedron(std::vector<v3f> &points, std::vector<v3i> &faces, const v3f &a, const v3f &b, const v3f &c,
                        float rise)
{
  const v3f top((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, a[2] + rise);
  addTriangle(points, faces, a, c, b);
  addTriangle(points, faces, a, b, top);
  addTriangle(points, faces, b, c, top);
  addTriangle(points, faces, c, a, top);
}

// A cube of 'side' at the origin whose faces are grids of n x n squares
// (12 n^2 triangles, corners shared by index).
void addFineCube(std::vector<v3f> &points, std::vector<v3i> &faces, float side, int n)
{
  // Each face: an origin corner and two edge directions, outward by the
  // right-hand rule.
  const float s = side;
  const v3f faceAxes[6][3] = {{v3f(0, 0, 0), v3f(0, s, 0), v3f(s, 0, 0)}, {v3f(0, 0, s), v3f(s, 0, 0), v3f(0, s, 0)},
                              {v3f(0, 0, 0), v3f(s, 0, 0), v3f(0, 0, s)}, {v3f(0, s, 0), v3f(0, 0, s), v3f(s, 0, 0)},
                              {v3f(0, 0, 0), v3f(0, 0, s), v3f(0, s, 0)}, {v3f(s, 0, 0), v3f(0, s, 0), v3f(0, 0, s)}};
  for (const auto &f : faceAxes) {
    const int first = int(points.size());
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const float u = float(i) / float(n), v = float(j) / float(n);
        points.push_back(v3f(f[0][0] + u * f[1][0] + v * f[2][0], f[0][1] + u * f[1][1] + v * f[2][1],
                             f[0][2] + u * f[1][2] + v * f[2][2]));
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int p = first + j * (n + 1) + i;
        faces.push_back(v3i(p, p + 1, p + n + 2));
        faces.push_back(v3i(p, p + n + 2, p + n + 1));
      }
    }
  }
}

} // namespace

// One file of a closed 2 mm cube and a 40 mm cube with a defect (a triangle
// missing, a face flipped, a facet written twice, a corner on another
// triangle's edge): the mesh is left to drawing, alone, as a brush of its
// number placed as the leaf, without the pieces that lay nothing (a 0.001 mm
// cube in the same file); a closed leaf beside it keeps its exact box.
TEST(UnionOfMeshesBoxes, AMeshWithAnOpenPieceIsDrawnAloneWithoutWhatLaysNothing)
{
  enum Defect { e_Missing, e_Flipped, e_Doubled, e_TJunction };
  for (const Defect defect : {e_Missing, e_Flipped, e_Doubled, e_TJunction}) {
    std::vector<v3f> points;
    std::vector<v3i> faces;
    addCubeOfSide(points, faces, v3f(0, 0, 0), 40.0f);
    // faces[2] is a triangle of the top.
    switch (defect) {
    case e_Missing:
      faces.erase(faces.begin() + 2);
      break;
    case e_Flipped:
      std::swap(faces[2][1], faces[2][2]);
      break;
    case e_Doubled:
      faces.push_back(faces[2]);
      break;
    case e_TJunction: {
      const v3f a = points[faces[2][0]], b = points[faces[2][1]], c = points[faces[2][2]];
      const v3f m((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2);
      faces.erase(faces.begin() + 2);
      addTriangle(points, faces, a, m, c);
      addTriangle(points, faces, m, b, c);
      break;
    }
    }
    addCubeOfSide(points, faces, v3f(45, 0, 0), 2.0f);
    addCubeOfSide(points, faces, v3f(500, 500, 500), 0.001f);
    const size_t triangles = faces.size();
    Holder broken = makePolyhedron(points, faces);
    broken->setTransform(translationMatrix(v3f(1, 2, 3)));
    Holder closed = makeBox(5, 5, 5, false);
    closed->setTransform(translationMatrix(v3f(-20, 0, 0)) * closed->transform());
    const CSGTreeUnionMeasure measure = measureUnionOfMeshes(makeUnion(makeBrush(broken, 7), makeBrush(closed, 1)));
    SCOPED_TRACE(int(defect));
    EXPECT_FALSE(unionOfMeshesBoxes(makeBrush(broken, 7)).has_value());
    ASSERT_EQ(measure.kind, CSGTreeUnionMeasure::e_Partly);
    expectBox(measure.boxes.tight, CSGTree::Box(v3f(-20, 0, 0), v3f(-15, 5, 5)));
    ASSERT_EQ(measure.drawnParts.size(), 1u);
    const Holder &part = measure.drawnParts[0];
    const auto *brush = dynamic_cast<const CSGTree_brush *>(part.raw());
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->brushNumber(), 7);
    ASSERT_EQ(part->getNumChildren(), 1);
    const auto *mesh = dynamic_cast<const CSGTree_mesh *>(part->getChild(0).raw());
    ASSERT_NE(mesh, nullptr);
    // The tiny cube's twelve triangles are left out.
    EXPECT_EQ(size_t(mesh->mesh()->numTriangles()), triangles - 12);
    expectBox(part->bbox(), CSGTree::Box(v3f(1, 2, 3), v3f(48, 42, 43)));
  }
}

// Closed pieces that enclose no volume at print resolution are left out: a
// cube 0.001 mm across far away, a flat tetrahedron (0.0001 mm thick), in
// the same file as a cube or in a brush of their own; a scene of nothing
// else lays nothing. A cube 0.01 mm across counts, as does a tetrahedron
// 0.01 mm thick.
TEST(UnionOfMeshesBoxes, PiecesThatEncloseNoVolumeAtPrintResolutionAreLeftOut)
{
  const CSGTree::Box cube(v3f(0, 0, 0), v3f(10, 10, 10));
  const auto withCube = [&](const std::function<void(std::vector<v3f> &, std::vector<v3i> &)> &add) {
    std::vector<v3f> points;
    std::vector<v3i> faces;
    addCubeOfSide(points, faces, v3f(0, 0, 0), 10.0f);
    add(points, faces);
    return makePolyhedron(points, faces);
  };
  const auto alone = [&](const std::function<void(std::vector<v3f> &, std::vector<v3i> &)> &add) {
    std::vector<v3f> points;
    std::vector<v3i> faces;
    add(points, faces);
    return makePolyhedron(points, faces);
  };
  const auto tiny = [](float side) {
    return [side](std::vector<v3f> &p, std::vector<v3i> &f) { addCubeOfSide(p, f, v3f(300, -200, 100), side); };
  };
  const auto flat = [](float rise) {
    return [rise](std::vector<v3f> &p, std::vector<v3i> &f) {
      addFlatTetrahedron(p, f, v3f(-100, 0, 50), v3f(-80, 0, 50), v3f(-90, 20, 50), rise);
    };
  };
  for (const auto &[name, add] : std::vector<std::pair<std::string, std::function<void(std::vector<v3f> &,
                                                                                    std::vector<v3i> &)>>>{
           {"0.001 mm cube", tiny(0.001f)}, {"flat tetrahedron", flat(0.0001f)}}) {
    SCOPED_TRACE(name);
    const auto same = unionOfMeshesBoxes(makeBrush(withCube(add), 0));
    ASSERT_TRUE(same.has_value());
    expectBox(same->tight, cube);
    expectBox(same->primitives, cube);
    const auto beside = unionOfMeshesBoxes(makeUnion(makeBrush(withCube([](auto &, auto &) {}), 0),
                                                     makeBrush(alone(add), 1)));
    ASSERT_TRUE(beside.has_value());
    expectBox(beside->tight, cube);
    EXPECT_EQ(measureUnionOfMeshes(makeBrush(alone(add), 0)).kind, CSGTreeUnionMeasure::e_Nothing);
  }
  for (const auto &[name, add] : std::vector<std::pair<std::string, std::function<void(std::vector<v3f> &,
                                                                                    std::vector<v3i> &)>>>{
           {"0.01 mm cube", tiny(0.01f)}, {"tetrahedron 0.01 mm thick", flat(0.01f)}}) {
    SCOPED_TRACE(name);
    const auto same = unionOfMeshesBoxes(makeBrush(withCube(add), 0));
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(same->tight.maxs[0] > 10.0f || same->tight.mins[0] < 0.0f);
  }
}

// A mesh too large to be split into pieces at once (here 202,800 triangles)
// is looked at where a side of its box is reached by a triangle that may lie
// on a piece that encloses nothing: a flat tetrahedron far away (its faces
// turn back over each other) and a cube 0.001 mm across are left out there
// too; the fine cube alone keeps its exact box.
TEST(UnionOfMeshesBoxes, ALargeMeshLeavesOutFlatAndTinyPiecesAtItsSides)
{
  std::vector<v3f> points;
  std::vector<v3i> faces;
  addFineCube(points, faces, 20.0f, 130);
  ASSERT_GE(faces.size(), 200000u);
  const CSGTree::Box cube(v3f(0, 0, 0), v3f(20, 20, 20));
  const auto plain = unionOfMeshesBoxes(makeBrush(makePolyhedron(points, faces), 0));
  ASSERT_TRUE(plain.has_value());
  expectBox(plain->tight, cube);
  std::vector<v3f> flatPoints = points, tinyPoints = points;
  std::vector<v3i> flatFaces = faces, tinyFaces = faces;
  addFlatTetrahedron(flatPoints, flatFaces, v3f(-100, 0, 5), v3f(-80, 0, 5), v3f(-90, 20, 5), 0.0001f);
  addCubeOfSide(tinyPoints, tinyFaces, v3f(300, -200, 100), 0.001f);
  for (const auto &[p, f] : {std::make_pair(&flatPoints, &flatFaces), std::make_pair(&tinyPoints, &tinyFaces)}) {
    const auto got = unionOfMeshesBoxes(makeBrush(makePolyhedron(*p, *f), 0));
    ASSERT_TRUE(got.has_value());
    expectBox(got->tight, cube);
  }
}

// Two equal cubes sharing a face, one written inside out: the mesh's volume
// sums to nothing, but four triangles meet at each edge of the shared face.
// It is left to slicing whole, which cuts each cube the way it faces, in a
// small mesh and in one too large to be split into pieces at once. So is a
// cube with its own copy inside out split along the other diagonals (the
// slicer finds that it lays nothing); the two cubes written both ways are
// sheets with two sides and are left out. Two flat tetrahedra sharing an
// edge, one inside out, or two plates 0.0005 mm thick sharing a side, one
// inside out, enclose nothing either way: beside a cube they leave its box.
// Equal cubes apart or touching at a corner, one inside out, are measured
// exactly.
TEST(UnionOfMeshesBoxes, EqualSolidsSharingAFaceOneInsideOutAreLeftToSlicing)
{
  // The cube of 'side' at 'at' (n x n squares a face), inside out or not.
  const auto cube = [](std::vector<v3f> &points, std::vector<v3i> &faces, const v3f &at, float side, int n,
                       bool insideOut) {
    std::vector<v3f> p;
    std::vector<v3i> f;
    addFineCube(p, f, side, n);
    const int first = int(points.size());
    for (const v3f &x : p) {
      points.push_back(v3f(x[0] + at[0], x[1] + at[1], x[2] + at[2]));
    }
    for (const v3i &t : f) {
      faces.push_back(insideOut ? v3i(first + t[0], first + t[2], first + t[1])
                                : v3i(first + t[0], first + t[1], first + t[2]));
    }
  };
  for (const int n : {1, 15}) {
    SCOPED_TRACE(n);
    for (const bool turnedFirst : {true, false}) {
      std::vector<v3f> points;
      std::vector<v3i> faces;
      cube(points, faces, v3f(0, 0, 0), 10.0f, n, turnedFirst);
      cube(points, faces, v3f(10, 0, 0), 10.0f, n, !turnedFirst);
      EXPECT_EQ(faces.size() >= 4096u, n == 15);
      const CSGTreeUnionMeasure got = measureUnionOfMeshes(makeBrush(makePolyhedron(points, faces), 0));
      ASSERT_EQ(got.kind, CSGTreeUnionMeasure::e_Partly);
      ASSERT_EQ(got.drawnParts.size(), 1u);
      // Every triangle is handed on.
      const Holder &part = got.drawnParts[0];
      ASSERT_EQ(part->getNumChildren(), 1);
      const auto *leaf = dynamic_cast<const CSGTree_mesh *>(part->getChild(0).raw());
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(leaf->mesh()->numTriangles(), faces.size());
      // The same cubes written both ways lay nothing.
      std::vector<v3i> both = faces;
      for (const v3i &t : faces) {
        both.emplace_back(t[0], t[2], t[1]);
      }
      EXPECT_EQ(measureUnionOfMeshes(makeBrush(makePolyhedron(points, both), 0)).kind,
                CSGTreeUnionMeasure::e_Nothing);
    }
  }
  std::vector<v3f> points;
  std::vector<v3i> faces;
  addCubeOfSide(points, faces, v3f(0, 0, 0), 10.0f);
  // The other diagonals: each face's quad from its second corner.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const auto corner = [](int k) { return v3f(float(k & 1) * 10, float((k >> 1) & 1) * 10, float((k >> 2) & 1) * 10); };
  for (const auto &q : quads) {
    addTriangle(points, faces, corner(q[1]), corner(q[3]), corner(q[2]));
    addTriangle(points, faces, corner(q[1]), corner(q[0]), corner(q[3]));
  }
  EXPECT_EQ(measureUnionOfMeshes(makeBrush(makePolyhedron(points, faces), 0)).kind, CSGTreeUnionMeasure::e_Partly);
  const auto turned = [](std::vector<v3i> &faces, size_t from) {
    for (size_t k = from; k < faces.size(); ++k) {
      faces[k] = v3i(faces[k][0], faces[k][2], faces[k][1]);
    }
  };
  std::vector<v3f> flatPoints, thinPoints;
  std::vector<v3i> flatFaces, thinFaces;
  addCubeOfSide(flatPoints, flatFaces, v3f(0, 0, 0), 10.0f);
  addFlatTetrahedron(flatPoints, flatFaces, v3f(30, 0, 1), v3f(40, 0, 1), v3f(35, 5, 1), 0.0001f);
  addFlatTetrahedron(flatPoints, flatFaces, v3f(30, 0, 1), v3f(40, 0, 1), v3f(35, -5, 1), 0.0001f);
  turned(flatFaces, flatFaces.size() - 4);
  addCubeOfSide(thinPoints, thinFaces, v3f(0, 0, 0), 10.0f);
  for (const float x : {30.0f, 40.0f}) {
    // A plate 10 x 10 x 0.0005 mm: the cube scaled along z.
    std::vector<v3f> p;
    std::vector<v3i> f;
    addCubeOfSide(p, f, v3f(0, 0, 0), 10.0f);
    const int first = int(thinPoints.size());
    for (const v3f &q : p) {
      thinPoints.push_back(v3f(q[0] + x, q[1], 1.0f + q[2] * 0.00005f));
    }
    for (const v3i &t : f) {
      thinFaces.push_back(v3i(first + t[0], first + t[1], first + t[2]));
    }
    if (x == 30.0f) {
      turned(thinFaces, thinFaces.size() - f.size());
    }
  }
  for (const auto &[p, f] : {std::make_pair(&flatPoints, &flatFaces), std::make_pair(&thinPoints, &thinFaces)}) {
    const auto got = unionOfMeshesBoxes(makeBrush(makePolyhedron(*p, *f), 0));
    ASSERT_TRUE(got.has_value());
    expectBox(got->tight, CSGTree::Box(v3f(0, 0, 0), v3f(10, 10, 10)));
  }
  // Equal cubes apart, or touching at a corner, one inside out: each piece
  // encloses volume, whatever their sum, and the box holds both.
  for (const v3f &at : {v3f(20, 0, 0), v3f(10, 10, 10)}) {
    for (const int n : {1, 15}) {
      std::vector<v3f> p;
      std::vector<v3i> f;
      cube(p, f, v3f(0, 0, 0), 10.0f, n, true);
      cube(p, f, at, 10.0f, n, false);
      const auto got = unionOfMeshesBoxes(makeBrush(makePolyhedron(p, f), 0));
      ASSERT_TRUE(got.has_value());
      expectBox(got->tight, CSGTree::Box(v3f(0, 0, 0), v3f(at[0] + 10, 10 + at[1], 10 + at[2])));
    }
  }
}

// The first mesh with an open piece is named; closed meshes, sheets with two
// sides and open pieces smaller than a hundredth of a millimetre are not.
TEST(UnionOfMeshesBoxes, TheFirstMeshWithAnOpenPieceIsNamed)
{
  std::vector<v3f> points;
  std::vector<v3i> faces;
  addCubeOfSide(points, faces, v3f(0, 0, 0), 10.0f);
  const Holder closed = makePolyhedron(points, faces);
  // A sheet with two sides beside the cube: it balances and lays nothing.
  std::vector<v3f> sheetPoints = points;
  std::vector<v3i> sheetFaces = faces;
  addTriangle(sheetPoints, sheetFaces, v3f(20, 0, 0), v3f(30, 0, 0), v3f(20, 0, 10));
  addTriangle(sheetPoints, sheetFaces, v3f(20, 0, 0), v3f(20, 0, 10), v3f(30, 0, 0));
  // A stray triangle 0.001 mm across.
  std::vector<v3f> tinyPoints = points;
  std::vector<v3i> tinyFaces = faces;
  addTriangle(tinyPoints, tinyFaces, v3f(50, 0, 0), v3f(50.001f, 0, 0), v3f(50, 0.001f, 0));
  // The cube without a triangle of its top, loaded from two files.
  std::vector<v3i> openFaces = faces;
  openFaces.erase(openFaces.begin() + 2);
  const auto named = [&](const std::string &name) {
    const Holder made = makePolyhedron(points, openFaces);
    return Holder(new CSGTree_mesh(dynamic_cast<const CSGTree_mesh &>(*made.raw()).mesh(), name, false, ""));
  };
  EXPECT_EQ(firstMeshWithAnOpenPiece(
                makeUnion(makeBrush(closed, 0), makeBrush(makePolyhedron(sheetPoints, sheetFaces), 1))),
            "");
  EXPECT_EQ(firstMeshWithAnOpenPiece(makeBrush(makePolyhedron(tinyPoints, tinyFaces), 0)), "");
  EXPECT_EQ(firstMeshWithAnOpenPiece(
                makeUnion(makeBrush(closed, 0), makeBrush(makeUnion(named("file,open.stl"), named("second")), 1))),
            "file,open.stl");
  EXPECT_EQ(firstMeshWithAnOpenPiece(named("alone")), "alone");
  EXPECT_EQ(firstMeshWithAnOpenPiece(makeBrush(named("brush"), 0)), "brush");
  EXPECT_EQ(firstMeshWithAnOpenPiece(Holder()), "");
  // Closed, but made only of sheets with two sides: the box and the box
  // inside out. A closed box, the tiny one and a box beside a sheet are not.
  std::vector<v3i> twoSided = faces;
  for (const v3i &f : faces) {
    twoSided.emplace_back(f[0], f[2], f[1]);
  }
  const Holder both(
      new CSGTree_mesh(dynamic_cast<const CSGTree_mesh &>(*makePolyhedron(points, twoSided).raw()).mesh(), "both",
                       false, ""));
  EXPECT_EQ(firstMeshWithAnOpenPiece(both), "");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(makeUnion(makeBrush(closed, 0), makeBrush(both, 1))), "both");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(makeBrush(closed, 0)), "");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(makeBrush(makePolyhedron(tinyPoints, tinyFaces), 0)), "");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(makeBrush(makePolyhedron(sheetPoints, sheetFaces), 0)), "");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(Holder()), "");
  // Closed pieces that enclose nothing at print resolution: a plate 10 mm
  // across and 0.0005 mm thick, a cube 0.005 mm across. With a 10 mm cube
  // beside them the mesh is not named.
  const auto withPlate = [&](float side, const std::string &name, float plateAt = 0.0f) {
    std::vector<v3f> more;
    std::vector<v3i> moreFaces;
    addCubeOfSide(more, moreFaces, v3f(plateAt, 0, 0), 10.0f);
    for (v3f &p : more) {
      p[2] = p[2] > 5.0f ? 0.0005f : p[2];
    }
    addCubeOfSide(more, moreFaces, v3f(20, 0, 0), side);
    return Holder(new CSGTree_mesh(dynamic_cast<const CSGTree_mesh &>(*makePolyhedron(more, moreFaces).raw()).mesh(),
                                   name, false, ""));
  };
  EXPECT_EQ(firstClosedMeshEnclosingNothing(makeBrush(withPlate(0.005f, "specks"), 0)), "specks");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(withPlate(10.0f, "beside")), "");
  // Two such plates at a right angle, sharing an edge, enclose nothing; equal
  // cubes sharing a face, one inside out, cancel but are not thin.
  {
    std::vector<v3f> more;
    std::vector<v3i> moreFaces;
    addCubeOfSide(more, moreFaces, v3f(0, 0, 0), 10.0f);
    const size_t half = more.size();
    addCubeOfSide(more, moreFaces, v3f(0, 0, 0), 10.0f);
    for (size_t k = 0; k < more.size(); ++k) {
      float &thin = more[k][k < half ? 2 : 1];
      thin = thin > 5.0f ? 0.0005f : thin;
    }
    EXPECT_EQ(firstClosedMeshEnclosingNothing(Holder(new CSGTree_mesh(
                  dynamic_cast<const CSGTree_mesh &>(*makePolyhedron(more, moreFaces).raw()).mesh(), "bracket", false,
                  ""))),
              "bracket");
    // Beside a cube, drawing takes the mesh whole: the bracket lays nothing.
    addCubeOfSide(more, moreFaces, v3f(20, 0, 0), 10.0f);
    EXPECT_EQ(firstMeshNotDrawnWhole(Holder(new CSGTree_mesh(
                  dynamic_cast<const CSGTree_mesh &>(*makePolyhedron(more, moreFaces).raw()).mesh(), "with a cube",
                  false, ""))),
              "");
  }
  // A cube with one of its triangles written again and once the other way
  // round (a sheet with two sides on its face): the pair cancels, the cube
  // stays closed and is drawn whole.
  {
    std::vector<v3f> more = points;
    std::vector<v3i> moreFaces = faces;
    const v3f a = points[size_t(faces[0][0])], b = points[size_t(faces[0][1])], c = points[size_t(faces[0][2])];
    addTriangle(more, moreFaces, a, b, c);
    addTriangle(more, moreFaces, a, c, b);
    EXPECT_EQ(firstMeshNotDrawnWhole(Holder(new CSGTree_mesh(
                  dynamic_cast<const CSGTree_mesh &>(*makePolyhedron(more, moreFaces).raw()).mesh(), "sheet on a face",
                  false, ""))),
              "");
  }
  // Drawn, the cube beside the plate is whole, however far the plate lies
  // (1 m off, its sides are of no area at float precision).
  EXPECT_EQ(firstMeshNotDrawnWhole(withPlate(10.0f, "beside")), "");
  EXPECT_EQ(firstMeshNotDrawnWhole(withPlate(10.0f, "far", 1000.0f)), "");
  EXPECT_EQ(firstMeshNotDrawnWhole(withPlate(10.0f, "far", -1000.0f)), "");
  // Closed, with a second cube written inside out: apart or sharing a face
  // it is named, equal (their volumes cancel) or larger (their sum is the
  // larger one's, turned), and so is one of them beside a third cube of
  // another size (drawn one way, one would be lost); a smaller one within
  // the first is its cavity. They have no open piece.
  const auto withInsideOut = [&](const v3f &at, float side, float third = 0.0f) {
    std::vector<v3f> more = points;
    std::vector<v3i> moreFaces = faces;
    std::vector<v3i> inner;
    addCubeOfSide(more, inner, at, side);
    for (const v3i &f : inner) {
      moreFaces.emplace_back(f[0], f[2], f[1]);
    }
    if (third > 0.0f) {
      addCubeOfSide(more, moreFaces, v3f(60, 0, 0), third);
    }
    return Holder(new CSGTree_mesh(dynamic_cast<const CSGTree_mesh &>(*makePolyhedron(more, moreFaces).raw()).mesh(),
                                   "turned", false, ""));
  };
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(20, 0, 0), 10.0f)), "turned");
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(20, 0, 0), 30.0f)), "turned");
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(10, 0, 0), 10.0f)), "turned");
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(10, 0, 0), 10.0f, 2.0f)), "turned");
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(20, 0, 0), 10.0f, 2.0f)), "turned");
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(2, 2, 2), 6.0f, 2.0f)), "");
  EXPECT_EQ(firstMeshNotDrawnWhole(withInsideOut(v3f(2, 2, 2), 6.0f)), "");
  EXPECT_EQ(firstMeshWithAnOpenPiece(withInsideOut(v3f(20, 0, 0), 10.0f)), "");
  EXPECT_EQ(firstClosedMeshEnclosingNothing(withInsideOut(v3f(10, 0, 0), 10.0f)), "");
  // An open piece is not drawn whole either; a closed cube is.
  EXPECT_EQ(firstMeshNotDrawnWhole(named("alone")), "alone");
  EXPECT_EQ(firstMeshNotDrawnWhole(makeBrush(closed, 0)), "");
}

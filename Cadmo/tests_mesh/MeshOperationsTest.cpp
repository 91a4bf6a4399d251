/*
 * Exercises the operations that work on a mesh in memory: bounding box, transforms, vertex
 * merging, triangle orientation, copying and conversion to another vertex record. Most cases build
 * a tiny position-only mesh from literal points and corner indices, run one operation and compare
 * the resulting vertices and indices exactly. Richer records appear where normals, texture
 * coordinates or surfaces matter. Since merging renumbers vertices, expected indices refer to the
 * mesh after the operation. The last case runs several operations on a corner index out of range
 * and checks that they refuse it and leave the mesh as it was.
 */
#include "Cadmo/Mesh/Mesh.h"

#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Cadmo::Errors::Fatal;
using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

using MeshTest::Pos;
using MeshTest::PosNormal;
using MeshTest::PosNormalUV;

namespace {

typedef TriangleMesh_generic<Pos> PosMesh;

// Builds a mesh without surfaces. With no triangles given it still allocates one, with all corners
// at vertex 0, so points must hold at least one entry.
std::unique_ptr<PosMesh> makeMesh(const std::vector<v3f> &points, const std::vector<std::array<uint, 3>> &tris)
{
  std::unique_ptr<PosMesh> m(new PosMesh());
  m->allocate((uint)points.size(), (uint)(tris.empty() ? 1 : tris.size()), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    m->vertex((uint)i).pos = points[i];
  }
  if (tris.empty()) {
    m->triangle(0) = PosMesh::Triangle(0u, 0u, 0u);
  }
  for (size_t t = 0; t < tris.size(); ++t) {
    m->triangle((uint)t) = PosMesh::Triangle(tris[t][0], tris[t][1], tris[t][2]);
  }
  return m;
}

// The cross product is not normalised; its length is twice the triangle's area. That is enough for
// callers that look at the sign of a dot product.
v3f triNormal(const TriangleMesh &m, uint t)
{
  const uint *tri = m.triangleAt(t);
  v3f a = m.position(tri[0]), b = m.position(tri[1]), c = m.position(tri[2]);
  return Cadmo::Math::cross(b - a, c - a);
}

} // namespace

TEST(MeshOperations, BoundingBox)
{
  auto one = makeMesh({v3f(1, 2, 3)}, {});
  EXPECT_EQ(one->bbox().mins, v3f(1, 2, 3));
  EXPECT_EQ(one->bbox().maxs, v3f(1, 2, 3));

  // The running bounds start at +-1e20, not at the float limits.
  auto far = makeMesh({v3f(5e20f, 0, 0), v3f(6e20f, 0, 0)}, {});
  // Both x values lie above the starting bound, so the minimum stays at 1e20 although no vertex is
  // there, while the maximum moves up to 6e20.
  EXPECT_EQ(far->bbox().mins.data()[0], 1e20f);
  EXPECT_EQ(far->bbox().maxs.data()[0], 6e20f);

  // NaN coordinates are ignored.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto withNan = makeMesh({v3f(nan, 1, 1), v3f(2, nan, 2), v3f(3, 3, 3)}, {});
  // A NaN drops out for its own axis alone: x is taken from 2 and 3, y from 1 and 3, and z from
  // all three points.
  EXPECT_EQ(withNan->bbox().mins, v3f(2, 1, 1));
  EXPECT_EQ(withNan->bbox().maxs, v3f(3, 3, 3));
}

TEST(MeshOperations, BoxIsCachedUntilATransform)
{
  auto m = makeMesh({v3f(0, 0, 0), v3f(1, 1, 1)}, {});
  EXPECT_FALSE(m->bboxValid());
  // Called for its side effect of filling the cache.
  m->bbox();
  EXPECT_TRUE(m->bboxValid());
  m->posAt(1)[0] = 5; // writing a position does not clear the cache
  // The stale 1 is expected although the vertex now has x = 5. Code that writes positions directly
  // cannot rely on the box until something invalidates it.
  EXPECT_EQ(m->bbox().maxs.data()[0], 1.0f);
  // Even the identity, which moves nothing, drops the cached box, so the next call sees the 5
  // written above.
  m->applyTransform(Cadmo::Math::Matrix4x4<float>::identity());
  EXPECT_FALSE(m->bboxValid());
  EXPECT_EQ(m->bbox().maxs.data()[0], 5.0f);
}

TEST(MeshOperations, TransformMovesPositionsOnly)
{
  TriangleMesh_generic<PosNormal> m(1, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  m.vertex(0).pos = v3f(1, 2, 3);
  m.vertex(0).normal = v3f(0, 0, 1);
  m.triangle(0) = TriangleMesh_generic<PosNormal>::Triangle(0u, 0u, 0u);
  // Arguments go row by row, which puts the translation (10, 20, 30) at the ends of the first
  // three rows.
  Cadmo::Math::Matrix4x4<float> t(1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1);
  m.applyTransform(t);
  EXPECT_EQ(m.vertex(0).pos, v3f(11, 22, 33));
  // Had the normal been transformed like a point, it would now be (10, 20, 31).
  EXPECT_EQ(m.vertex(0).normal, v3f(0, 0, 1));
}

TEST(MeshOperations, CenterOn)
{
  auto m = makeMesh({v3f(0, 0, 0), v3f(2, 4, 6)}, {});
  v3f t = m->centerOn(v3f(0, 0, 0));
  // The return value is the translation applied: the box centre (1, 2, 3) has to move by its
  // negative to reach the origin.
  EXPECT_EQ(t, v3f(-1, -2, -3));
  EXPECT_EQ(m->bbox().mins, v3f(-1, -2, -3));
  EXPECT_EQ(m->bbox().maxs, v3f(1, 2, 3));
}

TEST(MeshOperations, ScaleToUnitCube)
{
  auto m = makeMesh({v3f(2, 2, 2), v3f(4, 3, 3)}, {});
  m->scaleToUnitCube(1, false);
  // The extents are (2, 1, 1). The largest sets one factor for all axes, 1/2, which keeps the
  // proportions, and the lower corner goes to the origin.
  EXPECT_EQ(m->bbox().mins, v3f(0, 0, 0));
  EXPECT_EQ(m->bbox().maxs, v3f(1, 0.5f, 0.5f));

  auto c = makeMesh({v3f(2, 2, 2), v3f(4, 3, 3)}, {});
  c->scaleToUnitCube(1, true);
  // With centring, the shorter axes share their slack evenly: (1 - 0.5) / 2 = 0.25 on each side.
  EXPECT_EQ(c->bbox().mins, v3f(0, 0.25f, 0.25f));
  EXPECT_EQ(c->bbox().maxs, v3f(1, 0.75f, 0.75f));

  // A single point has no extent: it is only moved to the centre.
  auto p = makeMesh({v3f(7, 8, 9)}, {});
  // The largest extent is 0 here, so there is no usable factor to divide by and the point must
  // come out finite.
  p->scaleToUnitCube(1, true);
  EXPECT_EQ(p->position(0), v3f(0.5f));
}

TEST(MeshOperations, MergeVerticesKeepsTheHighestIndex)
{
  // Vertices 1 and 3, and 2 and 5, coincide.
  auto m = makeMesh({v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0), v3f(1, 0, 0), v3f(1, 1, 0), v3f(0, 1, 0)},
                    {{0, 1, 2}, {3, 4, 5}});
  testing::internal::CaptureStderr();
  m->mergeVertices();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "before: 6 after: 4\n");
  ASSERT_EQ(m->numVertices(), 4u);
  // Group order is the sorted order of positions: (0,0,0) (0,1,0) (1,0,0) (1,1,0).
  EXPECT_EQ(m->position(0), v3f(0, 0, 0));
  EXPECT_EQ(m->position(1), v3f(0, 1, 0));
  EXPECT_EQ(m->position(2), v3f(1, 0, 0));
  // Old indices map as 0 to 0, 2 and 5 to 1, 1 and 3 to 2, and 4 to 3. Triangle (0, 1, 2)
  // therefore becomes (0, 2, 1) and (3, 4, 5) becomes (2, 3, 1).
  const uint *t0 = m->triangleAt(0), *t1 = m->triangleAt(1);
  EXPECT_EQ(t0[0], 0u);
  EXPECT_EQ(t0[1], 2u);
  EXPECT_EQ(t0[2], 1u);
  EXPECT_EQ(t1[0], 2u);
  EXPECT_EQ(t1[1], 3u);
  EXPECT_EQ(t1[2], 1u);
}

// Only positions decide what is merged, so vertices that differ in their normals still weld and
// one normal is lost. The survivor is the whole record of vertex 1, not a blend.
TEST(MeshOperations, MergeVerticesKeptRecordIsTheOneOfHigherIndex)
{
  TriangleMesh_generic<PosNormal> m(2, 1, 0, TriangleMesh::MVFPtr());
  m.vertex(0) = PosNormal{v3f(1, 1, 1), v3f(0, 0, 1)};
  m.vertex(1) = PosNormal{v3f(1, 1, 1), v3f(0, 1, 0)};
  m.triangle(0) = TriangleMesh_generic<PosNormal>::Triangle(0u, 1u, 1u);
  testing::internal::CaptureStderr();
  m.mergeVertices();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(m.numVertices(), 1u);
  EXPECT_EQ(m.vertex(0).normal, v3f(0, 1, 0));
}

TEST(MeshOperations, MergeVerticesWithNaNKeepsThemApart)
{
  // Many NaN and signed-zero coordinates: the sort must stay well-formed and
  // every NaN vertex stays alone; 0 and -0 weld.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<v3f> pts;
  // A fixed seed makes the points the same on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  const float choices[] = {nan, 0.0f, -0.0f, 1.0f};
  // Zero comes up half the time and 1 a quarter, so the rarest NaN-free position, (1, 1, 1), has a
  // chance of 1/64 per point. About 47 are expected in 3000, enough to count on all eight
  // positions being present.
  for (int i = 0; i < 3000; ++i) {
    pts.push_back(v3f(choices[rng() % 4], choices[rng() % 4], choices[rng() % 4]));
  }
  int withNan = 0;
  for (const v3f &p : pts) {
    withNan += (std::isnan(p.data()[0]) || std::isnan(p.data()[1]) || std::isnan(p.data()[2])) ? 1 : 0;
  }
  // One triangle uses three of the vertices. The others must survive merging without any triangle
  // referring to them.
  auto m = makeMesh(pts, {{0, 1, 2}});
  testing::internal::CaptureStderr();
  m->mergeVertices();
  testing::internal::GetCapturedStderr();
  // 8 distinct NaN-free positions from {0, 1}^3, plus one vertex per NaN vertex.
  EXPECT_EQ(m->numVertices(), (uint)(8 + withNan));
}

// Vertex 1 lies 0.005 from vertex 0 and is welded to it; vertex 2 is 0.02 and 0.015 away from
// them, beyond the radius of 0.01. Here the position of the lower index is kept, the reverse of
// mergeVertices.
TEST(MeshOperations, MergeNearbyVertices)
{
  auto m = makeMesh({v3f(0, 0, 0), v3f(0.005f, 0, 0), v3f(0.02f, 0, 0)}, {{0, 1, 2}});
  testing::internal::CaptureStderr();
  m->mergeNearbyVertices(0.01f);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(m->numVertices(), 2u);
  EXPECT_EQ(m->position(0), v3f(0, 0, 0));
  EXPECT_EQ(m->position(1), v3f(0.02f, 0, 0));
  // Two corners now coincide, yet the collapsed triangle stays in the mesh as (0, 0, 1).
  EXPECT_EQ(m->triangleAt(0)[0], 0u);
  EXPECT_EQ(m->triangleAt(0)[1], 0u);
  EXPECT_EQ(m->triangleAt(0)[2], 1u);

  // Radius 0 welds nothing, not even equal positions, and keeps the order.
  auto z = makeMesh({v3f(3, 0, 0), v3f(1, 0, 0), v3f(1, 0, 0)}, {{0, 1, 2}});
  testing::internal::CaptureStderr();
  z->mergeNearbyVertices(0.0f);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(z->numVertices(), 3u);
  // x = 3 still comes first, so the vertices were not sorted by position as mergeVertices does.
  EXPECT_EQ(z->position(0), v3f(3, 0, 0));
}

TEST(MeshOperations, OrientTrianglesOfAnOctahedron)
{
  std::vector<v3f> pts = {v3f(0, 0, -1), v3f(1, 0, 0), v3f(0, 1, 0), v3f(-1, 0, 0), v3f(0, -1, 0), v3f(0, 0, 1)};
  // Mixed windings.
  auto m = makeMesh(pts, {{0, 1, 2}, {0, 3, 2}, {0, 3, 4}, {0, 1, 4}, {5, 1, 2}, {5, 3, 2}, {5, 3, 4}, {5, 1, 4}});
  // Agreement with triangle 0 would not be enough: its starting normal is (-1, -1, 1), which
  // points into the solid, so it has to be flipped too.
  m->orientTriangles();
  for (uint t = 0; t < 8; ++t) {
    const uint *tri = m->triangleAt(t);
    // The octahedron is centred on the origin, so the centroid of a face is also its outward
    // direction and a positive dot product means an outward normal.
    v3f centre = (m->position(tri[0]) + m->position(tri[1]) + m->position(tri[2])) / 3.0f;
    EXPECT_GT(Cadmo::Math::dot(triNormal(*m, t), centre), 0.0f) << "triangle " << t;
  }
}

// Both triangles run their shared edge from 1 to 2, which means opposite facings. Triangle 0 keeps
// its order, and triangle 1 is reversed to (3, 2, 1) so that it runs the edge from 2 to 1.
TEST(MeshOperations, OrientTrianglesFollowsTheSeed)
{
  auto m = makeMesh({v3f(0, 0, 0), v3f(0, 1, 0), v3f(1, 0, 0), v3f(1, 1, 1)}, {{0, 1, 2}, {1, 2, 3}});
  m->orientTriangles();
  const uint *t0 = m->triangleAt(0), *t1 = m->triangleAt(1);
  EXPECT_EQ(t0[0], 0u);
  EXPECT_EQ(t0[1], 1u);
  EXPECT_EQ(t0[2], 2u);
  EXPECT_EQ(t1[0], 3u);
  EXPECT_EQ(t1[1], 2u);
  EXPECT_EQ(t1[2], 1u);
}

TEST(MeshOperations, CloneAndSeparatedCopyDropSurfacesAndFormat)
{
  TriangleMesh_generic<PosNormalUV> m(4, 2, 2, TriangleMesh::MVFPtr());
  for (uint i = 0; i < 4; ++i) {
    m.vertex(i) = PosNormalUV{v3f(float(i)), v3f(0, 0, 1), {float(i), 0.5f}};
  }
  m.triangle(0) = TriangleMesh_generic<PosNormalUV>::Triangle(0u, 1u, 2u);
  m.triangle(1) = TriangleMesh_generic<PosNormalUV>::Triangle(2u, 1u, 3u);

  std::unique_ptr<TriangleMesh> c(m.clone());
  EXPECT_EQ(c->numVertices(), 4u);
  EXPECT_EQ(c->numTriangles(), 2u);
  EXPECT_EQ(c->numSurfaces(), 0u);
  EXPECT_TRUE(c->mvf().isNull());
  EXPECT_FALSE(c->bboxValid());
  // The record is eight floats, 3 + 3 + 2, so 32 bytes cover all of it.
  EXPECT_EQ(memcmp(c->vertexAt(3), m.vertexAt(3), 32), 0);
  EXPECT_EQ(c->triangleAt(1)[2], 3u);

  std::unique_ptr<TriangleMesh> s(m.newSeparatedTriangles());
  // Each corner gets a vertex of its own: triangle t uses 3t to 3t + 2. Vertices 3 and 5 are the
  // first and last corners of triangle 1, copied from source vertices 2 and 3.
  EXPECT_EQ(s->numVertices(), 6u);
  EXPECT_EQ(s->numTriangles(), 2u);
  EXPECT_EQ(s->triangleAt(1)[0], 3u);
  EXPECT_EQ(memcmp(s->vertexAt(5), m.vertexAt(3), 32), 0);
  EXPECT_EQ(memcmp(s->vertexAt(3), m.vertexAt(2), 32), 0);

  // Copies of an empty mesh are empty meshes.
  PosMesh empty;
  EXPECT_EQ(std::unique_ptr<TriangleMesh>(empty.clone())->numVertices(), 0u);
  EXPECT_EQ(std::unique_ptr<TriangleMesh>(empty.newSeparatedTriangles())->numTriangles(), 0u);
}

TEST(MeshOperations, CastToPositionOnly)
{
  MVF *obj = new MVF();
  // The last two arguments are byte offset and byte size. 0 + 12, 12 + 12 and 24 + 8 lie end to
  // end and fill the 32-byte record.
  obj->addAttribute(MVF::Attribute(MVF::Position, MVF::Float, 3, 0, 0, 12));
  obj->addAttribute(MVF::Attribute(MVF::Normal, MVF::Float, 3, 1, 12, 12));
  obj->addAttribute(MVF::Attribute(MVF::TexCoord0, MVF::Float, 2, 2, 24, 8));
  TriangleMesh_generic<PosNormalUV> m(3, 1, 1, TriangleMesh::MVFPtr(obj));
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i) = PosNormalUV{v3f(float(i), 1, 2), v3f(0, 0, 1), {0, 0}};
  }
  m.triangle(0) = TriangleMesh_generic<PosNormalUV>::Triangle(0u, 2u, 1u);
  m.surfaceAt(0).textureName = "steel";
  m.surfaceAt(0).colour = v3f(1, 1, 1);
  m.surfaceAt(0).triangles.allocate(1);
  m.surfaceAt(0).triangles[0] = 0;

  std::unique_ptr<MVF> dst(MVF::newPosition());
  // The source format tells where the position sits in the old record, the destination format
  // where it goes in the new one. Both must match the size of their record.
  std::unique_ptr<PosMesh> r(m.cast<Pos>(dst.get(), m.mvf().raw()));
  EXPECT_EQ(r->sizeOfVertexData(), 12);
  EXPECT_EQ(r->mvf()->size(), 12);
  EXPECT_NE(r->mvf().raw(), dst.get()); // its own copy
  EXPECT_EQ(r->position(2), v3f(2, 1, 2));
  EXPECT_EQ(r->triangleAt(0)[1], 2u);
  // Unlike clone, cast carries the surfaces over, with texture name and triangle list.
  ASSERT_EQ(r->numSurfaces(), 1u);
  EXPECT_EQ(r->surfaceTextureName(0), "steel");
  EXPECT_EQ(r->surfaceTriangleAt(0, 0), 0u);

  // At 24 bytes this format fits neither the 32-byte source record nor the 12-byte destination, so
  // it serves for both refusals below.
  std::unique_ptr<MVF> pn(MVF::newPositionNormal());
  try {
    m.cast<Pos>(dst.get(), pn.get());
    // FAIL returns from the test, so a missing exception also skips the checks that follow.
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_STREQ(e.message(), "Source vertex format does not have mesh vertex data_size\n");
  }
  try {
    m.cast<Pos>(pn.get(), m.mvf().raw());
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_STREQ(e.message(), "Destination vertex format does not have mesh vertex data_size\n");
  }

  // Sizes that add up, but an attribute that leaves the record: refused
  // before any byte is copied.
  MVF shifted;
  // 12 + 12 + 8 still makes 32, which satisfies a check of the total, but the position would span
  // bytes 28 to 40.
  shifted.addAttribute(MVF::Attribute(MVF::Position, MVF::Float, 3, 0, 28, 12));
  shifted.addAttribute(MVF::Attribute(MVF::Normal, MVF::Float, 3, 1, 0, 12));
  shifted.addAttribute(MVF::Attribute(MVF::TexCoord0, MVF::Float, 2, 2, 12, 8));
  try {
    delete m.cast<Pos>(dst.get(), &shifted);
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_EQ(std::string(e.message()).rfind("TriangleMesh::cast - attribute 'Position'", 0), 0u) << e.message();
  }
}

TEST(MeshOperations, TriangleCornersOutsideTheVerticesAreRefused)
{
  struct Case
  {
    const char *what;
    // Takes the mesh by reference so that its state can be examined after the operation has
    // thrown.
    std::function<void(PosMesh &)> run;
  };
  const Case cases[] = {
      {"TriangleMesh::mergeVertices", [](PosMesh &m) { m.mergeVertices(); }},
      {"TriangleMesh::mergeNearbyVertices", [](PosMesh &m) { m.mergeNearbyVertices(0.1f); }},
      {"TriangleMesh::orientTriangles", [](PosMesh &m) { m.orientTriangles(); }},
      {"TriangleMesh::newSeparatedTriangles", [](PosMesh &m) { delete m.newSeparatedTriangles(); }},
  };
  for (const Case &c : cases) {
    // Triangle 0 is valid and only triangle 1 is bad, so an operation that checked while it worked
    // could already have altered something. A fresh mesh per case keeps the cases independent.
    auto m = makeMesh({v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)}, {{0, 1, 2}, {2, 1, 7}});
    EXPECT_EQ(MeshTest::fatalOf([&] { c.run(*m); }), std::string(c.what) + " - triangle 1 uses vertex 7 of 3");
    // nothing was changed
    EXPECT_EQ(m->numVertices(), 3u);
    EXPECT_EQ(m->triangle(1), PosMesh::Triangle(2u, 1u, 7u));
  }
}

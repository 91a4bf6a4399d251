/*
 * Checks the triangle mesh containers: TriangleMesh_generic, whose vertex record is a struct fixed
 * at compile time, and TriangleMesh_dynamic, whose record size comes from the vertex format it is
 * given. The tests build small meshes, change their format, counts or vertex order, and read the
 * result back through positions, raw vertex bytes and surface data. Refused calls run inside
 * fatalOf, which turns the thrown Fatal into its message so that its text can be compared. Each
 * test builds its own meshes, so none depends on another.
 */
#include "Cadmo/Mesh/Mesh.h"

#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <string>

using MeshTest::fatalOf;
using Cadmo::Errors::Fatal;
using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

using MeshTest::Pos;
using MeshTest::PosNormal;

TEST(MeshTriangleMesh, FreshMeshIsEmptyWithAnInvalidEmptyBox)
{
  TriangleMesh_generic<Pos> m;
  EXPECT_EQ(m.numVertices(), 0u);
  EXPECT_EQ(m.numTriangles(), 0u);
  EXPECT_EQ(m.numSurfaces(), 0u);
  EXPECT_TRUE(m.mvf().isNull());
  EXPECT_FALSE(m.bboxValid());
  // The size comes from the struct, three floats of 4 bytes, so it is known even while the mesh
  // has no format.
  EXPECT_EQ(m.sizeOfVertexData(), 12);
  // The box of no vertex is the empty box.
  EXPECT_EQ(m.bbox().mins, v3f(FLT_MAX));
  EXPECT_EQ(m.bbox().maxs, v3f(-FLT_MAX));
}

TEST(MeshTriangleMesh, FormatMustMatchTheRecordSize)
{
  // The format describes 12 bytes of position and 12 of normal, 24 in all, while a Pos record has
  // only 12.
  EXPECT_EQ(fatalOf([] { TriangleMesh_generic<Pos> m(TriangleMesh::MVFPtr(MVF::newPositionNormal())); }),
            "TriangleMesh_generic::setMvf - size of MVF (24) must match size of vertex data (12)");
  TriangleMesh_generic<PosNormal> ok(TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  EXPECT_FALSE(ok.mvf().isNull());

  // Right size, but an attribute outside the record.
  MVF *bad = new MVF();
  // The size of 12 equals that of Pos, so the size check passes, but the attribute starts at byte
  // 8 and would end at byte 20.
  bad->addAttribute(MVF::Attribute(MVF::Position, MVF::Float, 3, 0, 8, 12));
  TriangleMesh_generic<Pos> m;
  std::string msg = fatalOf([&] { m.setMvf(TriangleMesh::MVFPtr(bad)); });
  // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(msg.rfind("TriangleMesh_generic::setMvf - attribute 'Position'", 0), 0u) << msg;
}

TEST(MeshTriangleMesh, AllocateKeepsOrReplacesSurfaces)
{
  TriangleMesh_generic<Pos> m(3, 1, 3, TriangleMesh::MVFPtr());
  m.surfaceTextureName(1) = "wood";
  // A surface count of 0 keeps the present surfaces and their names; any other count, as the 1
  // below, replaces them with fresh ones.
  m.allocate(5, 2, 0);
  EXPECT_EQ(m.numVertices(), 5u);
  EXPECT_EQ(m.numTriangles(), 2u);
  ASSERT_EQ(m.numSurfaces(), 3u);
  EXPECT_EQ(m.surfaceTextureName(1), "wood");
  m.allocate(5, 2, 1);
  ASSERT_EQ(m.numSurfaces(), 1u);
  EXPECT_EQ(m.surfaceTextureName(0), "");
  EXPECT_EQ(m.surfaceNumTriangles(0), 0u);
}

TEST(MeshTriangleMesh, ReorderAndShrinkVertices)
{
  TriangleMesh_generic<Pos> m(3, 1, 0, TriangleMesh::MVFPtr());
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i).pos = v3f(float(i));
  }
  m.triangle(0) = TriangleMesh_generic<Pos>::Triangle(0, 1, 2);
  Cadmo::Memory::Array::Array<uint> list(2);
  list[0] = 2;
  list[1] = 0;
  // The list gives the old index for each new vertex: new 0 is old 2, new 1 is old 0, and old 1 is
  // dropped. The triangle's corner 2 then points past the last vertex until the caller renumbers
  // it.
  m.reorderVertices(list);
  ASSERT_EQ(m.numVertices(), 2u);
  EXPECT_EQ(m.position(0), v3f(2.0f));
  EXPECT_EQ(m.position(1), v3f(0.0f));
  EXPECT_EQ(m.triangleAt(0)[2], 2u); // triangles are not renumbered

  // Setting the present count changes nothing; a smaller count drops vertices from the end.
  m.setNumVertices(2);
  EXPECT_EQ(m.numVertices(), 2u);
  m.setNumVertices(1);
  ASSERT_EQ(m.numVertices(), 1u);
  EXPECT_EQ(m.position(0), v3f(2.0f));
}

TEST(MeshTriangleMesh, NewEmptyHasNoFormat)
{
  TriangleMesh_generic<PosNormal> m(TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  std::unique_ptr<TriangleMesh> e(m.newEmpty());
  EXPECT_EQ(e->numVertices(), 0u);
  EXPECT_TRUE(e->mvf().isNull());
  // The record size survives without a format because it belongs to the struct.
  EXPECT_EQ(e->sizeOfVertexData(), 24);
}

TEST(MeshTriangleMesh, DynamicMeshLaysRecordsOutByItsFormat)
{
  MVF *f = new MVF();
  // The normal comes first, so the position starts at byte 12 and a reader that assumes offset 0
  // would fetch the normal instead.
  f->addAttribute(MVF::Attribute(MVF::Normal, MVF::Float, 3, 0, 0, 12));
  f->addAttribute(MVF::Attribute(MVF::Position, MVF::Float, 3, 1, 12, 12));
  TriangleMesh_dynamic m{TriangleMesh::MVFPtr(f)};
  EXPECT_EQ(m.sizeOfVertexData(), 24);
  m.allocate(3, 1, 0);
  for (uint i = 0; i < 3; ++i) {
    float rec[6] = {0, 0, 1, float(i), 2.0f * i, 0};
    memcpy(m.vertexAt(i), rec, sizeof(rec));
  }
  EXPECT_EQ(m.position(2), v3f(2, 4, 0));
  EXPECT_EQ((const char *)m.posAt(1) - (const char *)m.vertexAt(1), 12);

  // Reordering moves whole records.
  TriangleMesh_dynamic r{TriangleMesh::MVFPtr(new MVF(*f))};
  r.allocate(3, 1, 0);
  for (uint i = 0; i < 3; ++i) {
    memcpy(r.vertexAt(i), m.vertexAt(i), 24);
  }
  Cadmo::Memory::Array::Array<uint> list(2);
  list[0] = 2;
  list[1] = 0;
  r.reorderVertices(list);
  ASSERT_EQ(r.numVertices(), 2u);
  EXPECT_EQ(r.position(0), v3f(2, 4, 0));
  EXPECT_EQ(r.position(1), v3f(0, 0, 0));
  // Comparing all 24 bytes shows that the normal moved along with the position.
  EXPECT_EQ(memcmp(r.vertexAt(0), m.vertexAt(2), 24), 0);

  // The empty copy keeps a format: a dynamic mesh cannot do without one.
  std::unique_ptr<TriangleMesh> e(m.newEmpty());
  EXPECT_FALSE(e->mvf().isNull());

  MVF *two = new MVF();
  two->addAttribute(MVF::Attribute(MVF::Position, MVF::Float, 2, 0, 0, 8));
  TriangleMesh_dynamic flat{TriangleMesh::MVFPtr(two)};
  flat.allocate(1, 1, 0);
  // Allocating with a two-component position works; only reading it as three floats is refused.
  EXPECT_EQ(fatalOf([&] { flat.posAt(0); }), "MVF::pos3 - position has 2 components, not 3");
}

TEST(MeshTriangleMesh, DynamicMeshRefusesFormatsItsRecordsCannotHold)
{
  // A format without bytes: its records could hold nothing.
  TriangleMesh_dynamic none{TriangleMesh::MVFPtr(new MVF())};
  EXPECT_EQ(fatalOf([&] { none.allocate(3, 1, 0); }),
            "TriangleMesh_generic::allocate - the vertex format has no data (0 bytes)");
  EXPECT_EQ(none.numVertices(), 0u);

  // Records already allocated keep their size: a format of another size is
  // refused and the mesh keeps its own.
  TriangleMesh::MVFPtr position(MVF::newPosition());
  TriangleMesh_dynamic m{position};
  m.allocate(3, 1, 0);
  EXPECT_EQ(fatalOf([&] { m.setMvf(TriangleMesh::MVFPtr(MVF::newPositionNormal())); }),
            "TriangleMesh_generic::setMvf - size of MVF (24) must match size of vertex data (12)");
  // The same address shows that the refused call left the first format in place.
  EXPECT_EQ(m.mvf().raw(), position.raw());
  std::unique_ptr<TriangleMesh> copy(m.clone());
  EXPECT_EQ(copy->sizeOfVertexData(), 12);
}

/*
 * Checks the binary .mesh reader and writer: what a save and load keep, which vertex format a
 * loaded file gets, and the messages for broken files. Good input mostly comes from saving a mesh,
 * broken input from Bytes, which puts a file together field by field. The fields run in this
 * order: record size, vertex count, records, triangle count, indices, surfaces, then an optional
 * format block. Tests use relative file names in the fixture's folder, and the hand-made failure
 * cases overwrite one name, x.mesh, which the expected messages quote.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_OBJ.h"
#include "Cadmo/Mesh/MeshFormat_mesh.h"

#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

using MeshTest::countOf;

namespace {

class MeshNative : public MeshTest::ScratchFolder
{
protected:
  // Runs f with stderr captured and takes ownership of the mesh it returns. The captured text is
  // dropped whether f returns or throws.
  std::unique_ptr<TriangleMesh> quiet(const std::function<TriangleMesh *()> &f)
  {
    testing::internal::CaptureStderr();
    std::unique_ptr<TriangleMesh> m;
    try {
      m.reset(f());
    } catch (...) {
      // GoogleTest allows one stderr capturer at a time, so this one must be released before the
      // exception goes on. Otherwise the next CaptureStderr would abort the run.
      testing::internal::GetCapturedStderr();
      throw;
    }
    testing::internal::GetCapturedStderr();
    return m;
  }
  std::unique_ptr<TriangleMesh> load(const char *path)
  {
    return quiet([path] { return loadTriangleMesh(path); });
  }
};

// Little-endian pieces of a hand-made file.
struct Bytes
{
  std::string s;
  Bytes &u32(uint32_t v)
  {
    // Copies the value as it lies in memory, so the bytes come out little-endian on a
    // little-endian host.
    s.append((const char *)&v, 4);
    return *this;
  }
  Bytes &f32(float v)
  {
    s.append((const char *)&v, 4);
    return *this;
  }
  Bytes &raw(const std::string &t)
  {
    s += t;
    return *this;
  }
};

// V = 12, three records of one position each, one triangle.
Bytes positionsAndTriangle()
{
  // The result has 60 bytes: 8 of header, 36 of positions, the triangle count at offset 44 and
  // three indices. LoadErrors patches the count by that offset, so a change of layout here must be
  // followed there. Neither a surface count nor a format block is written.
  Bytes b;
  b.u32(12).u32(3);
  for (int i = 0; i < 9; ++i) {
    b.f32(float(i));
  }
  b.u32(1).u32(0).u32(1).u32(2);
  return b;
}

// The same with V = 32: position, normal, texture coordinate.
Bytes records32(uint32_t numTriangles = 1)
{
  // Vertex i begins with the float 8 * i, so a wrong stride or offset shows up in the values:
  // vertex 1 has position (8, 9, 10).
  Bytes b;
  b.u32(32).u32(3);
  for (int i = 0; i < 24; ++i) {
    b.f32(float(i));
  }
  b.u32(numTriangles);
  for (uint32_t t = 0; t < numTriangles; ++t) {
    b.u32(0).u32(1).u32(2);
  }
  return b;
}

// One surface named 'name' holding triangle 0, colour (0.5, 0.25, 1).
Bytes &surface(Bytes &b, const std::string &name)
{
  // The stored length leaves out the NUL that follows the name. The surface count comes before the
  // first surface and is left to the caller.
  b.u32((uint32_t)name.size()).raw(name).raw(std::string(1, '\0'));
  return b.u32(1).u32(0).f32(0.5f).f32(0.25f).f32(1.0f);
}

// Returns the text of the fatal error raised by loading the bytes. The delete frees the mesh
// should the load succeed after all.
std::string loadFailure(const std::string &bytes)
{
  MeshTest::writeFile("x.mesh", bytes);
  return MeshTest::fatalOf([] { delete loadTriangleMesh("x.mesh"); });
}

} // namespace

TEST_F(MeshNative, ObjMeshRoundTrip)
{
  MeshTest::writeFile("q.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl m\nf 1 2 3 4\n");
  std::unique_ptr<TriangleMesh> obj = load("q.obj");
  saveTriangleMesh("q.mesh", *obj);
  // 8 header + 4 * 32 records + 4 triangle count + 2 * 12 indices + 4 surface count + 25 for the
  // surface (4 length, 1 NUL, 4 count, 2 * 4 indices, 12 colour) + 4 attribute count + 3 * 24
  // attributes = 273.
  EXPECT_EQ(MeshTest::readFile("q.mesh").size(), 273u);

  std::unique_ptr<TriangleMesh> m = load("q.mesh");
  TriangleMesh_dynamic *d = dynamic_cast<TriangleMesh_dynamic *>(m.get());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->numVertices(), 4u);
  ASSERT_EQ(d->sizeOfVertexData(), 32);
  for (uint i = 0; i < 4; ++i) {
    // Compared as raw bytes, so position, normal and texture coordinate must survive bit for bit.
    EXPECT_EQ(memcmp(d->vertexAt(i), obj->vertexAt(i), 32), 0) << i;
  }
  ASSERT_EQ(d->numTriangles(), 2u);
  for (uint t = 0; t < 2; ++t) {
    EXPECT_EQ(memcmp(d->triangleAt(t), obj->triangleAt(t), 12), 0) << t;
  }
  ASSERT_EQ(d->numSurfaces(), 1u);
  EXPECT_EQ(d->surfaceTextureName(0), "");
  ASSERT_EQ(d->surfaceNumTriangles(0), 2u);
  EXPECT_EQ(d->surfaceTriangleAt(0, 0), 0u);
  EXPECT_EQ(d->surfaceTriangleAt(0, 1), 1u);
  EXPECT_EQ(d->surfaceAt(0).colour, v3f(1, 1, 1));
  ASSERT_EQ(d->mvf()->numAttributes(), obj->mvf()->numAttributes());
  for (int i = 0; i < d->mvf()->numAttributes(); ++i) {
    EXPECT_EQ(memcmp(&d->mvf()->attribute(i), &obj->mvf()->attribute(i), sizeof(MVF::Attribute)), 0) << i;
  }
  EXPECT_EQ(d->position(2), v3f(1, 1, 0));
}

TEST_F(MeshNative, DefaultFormatAndSurfaces)
{
  // 32-byte records without a format block take the default format.
  Bytes b = records32();
  b.u32(2);
  surface(b, "");
  // The longest name the reader takes, 1,023 characters; LoadErrors tries one more.
  surface(b, std::string(MeshFormat_mesh::MaxTextureName, 'n'));
  MeshTest::writeFile("d.mesh", b.s);
  std::unique_ptr<TriangleMesh> m = load("d.mesh");
  ASSERT_FALSE(m->mvf().isNull());
  // Each row holds binding, byte offset and number of components. Three floats take 12 bytes, so
  // the normal starts at 12 and the texture coordinate at 24.
  const int expected[][3] = {{MVF::Position, 0, 3}, {MVF::Normal, 12, 3}, {MVF::TexCoord0, 24, 2}};
  ASSERT_EQ(m->mvf()->numAttributes(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m->mvf()->attribute(i).binding, expected[i][0]);
    EXPECT_EQ(m->mvf()->attribute(i).offset, expected[i][1]);
    EXPECT_EQ(m->mvf()->attribute(i).numComponents, expected[i][2]);
    EXPECT_EQ(m->mvf()->attribute(i).type, MVF::Float);
  }
  EXPECT_EQ(m->position(1), v3f(8, 9, 10));
  ASSERT_EQ(m->numSurfaces(), 2u);
  EXPECT_EQ(m->surfaceTextureName(0), "");
  EXPECT_EQ(m->surfaceTextureName(1).size(), 1023u);
  EXPECT_EQ(m->surfaceAt(1).colour, v3f(0.5f, 0.25f, 1.0f));

  // A file that ends right after the triangles has no surfaces.
  MeshTest::writeFile("e.mesh", records32().s);
  EXPECT_EQ(load("e.mesh")->numSurfaces(), 0u);

  // A mesh without format saves no format block.
  TriangleMesh_generic<MeshTest::PosNormalUV> plain(3, 1, 0, TriangleMesh::MVFPtr());
  // Gives the records defined contents before they are written out.
  memset(plain.vertices().data(), 0, 3 * 32);
  plain.triangle(0) = TriangleMesh_generic<MeshTest::PosNormalUV>::Triangle(0, 1, 2);
  saveTriangleMesh("plain.mesh", plain);
  // Header, three records of 32 bytes, triangle count, one triangle and a surface count of 0.
  // Nothing follows, so the load below falls back on the default format.
  EXPECT_EQ(MeshTest::readFile("plain.mesh").size(), 8u + 96 + 4 + 12 + 4);
  EXPECT_EQ(load("plain.mesh")->mvf()->size(), 32);
}

TEST_F(MeshNative, FormatBlockIsKept)
{
  // Position-only records with their format.
  TriangleMesh_generic<MeshTest::Pos> mesh(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  for (uint i = 0; i < 3; ++i) {
    mesh.vertex(i).pos = v3f(float(i), 2, 3);
  }
  // The corners run backwards so that a reader or writer that renumbers or sorts them would be
  // noticed.
  mesh.triangle(0) = TriangleMesh_generic<MeshTest::Pos>::Triangle(2, 1, 0);
  saveTriangleMesh("p.mesh", mesh);
  std::unique_ptr<TriangleMesh> m = load("p.mesh");
  // Records of 12 bytes are refused when no format is given, as LoadErrors shows, so a successful
  // load proves that the block was written and read.
  EXPECT_EQ(m->sizeOfVertexData(), 12);
  EXPECT_EQ(m->position(2), v3f(2, 2, 3));
  EXPECT_EQ(m->triangleAt(0)[0], 2u);
}

TEST_F(MeshNative, LoadErrors)
{
  struct Case
  {
    const char *name;
    std::string bytes;
    std::string message;
    // How many "[caller] file" lines the message must carry; the cases differ between one and two.
    int callers;
  };
  const std::string p = "[MeshFormat_mesh::load] - ";
  Bytes noFormat12 = positionsAndTriangle();
  Bytes longName = records32();
  longName.u32(1);
  surface(longName, std::string(1024, 'n'));
  Bytes badTriangle = records32();
  // The offset skips the header, the records, the triangle count and two indices, so the third
  // corner of triangle 0 changes from 2 to 3, one past the last vertex.
  badTriangle.s.replace(8 + 96 + 4 + 8, 4, std::string("\x03\0\0\0", 4));
  Bytes badSurface = records32();
  // One surface with an empty name and one triangle, whose index 1 is past the only triangle, 0.
  badSurface.u32(1).u32(0).raw(std::string(1, '\0')).u32(1).u32(1).f32(1).f32(1).f32(1);
  Bytes wrongFormat = positionsAndTriangle();
  // No surfaces, then two attributes of 12 bytes each: 24 bytes described against records of 12.
  wrongFormat.u32(0).u32(2);
  wrongFormat.u32(MVF::Position).u32(MVF::Float).u32(3).u32(0).u32(0).u32(12);
  wrongFormat.u32(MVF::Normal).u32(MVF::Float).u32(3).u32(1).u32(12).u32(12);
  Bytes huge;
  // 32 * 0x10000000 is 2^33 bytes, which does not fit in 32 bits. No records follow, as the size
  // is refused first.
  huge.u32(32).u32(0x10000000u);
  Bytes shortRecords;
  // Three records need 96 bytes, but only 40 follow.
  shortRecords.u32(32).u32(3).raw(std::string(40, '\0'));
  Bytes manyTriangles = positionsAndTriangle();
  // 0x10000000 triangles need 3 * 2^28 indices, which fit in 32 bits, so the length of the file is
  // what stops this one.
  manyTriangles.s.replace(8 + 36, 4, std::string("\0\0\0\x10", 4));
  Bytes tooManyTriangles = positionsAndTriangle();
  // 0x60000000 * 3 is 0x120000000, so the number of indices itself passes 32 bits and gives a
  // different message.
  tooManyTriangles.s.replace(8 + 36, 4, std::string("\0\0\0\x60", 4));
  Bytes manySurfaces = records32();
  manySurfaces.u32(1000);
  Bytes noTriangles;
  // The file ends where the triangle count would be, which is reported like a count of zero.
  noTriangles.u32(32).u32(1).raw(std::string(32, '\0'));

  const std::vector<Case> cases = {
      {"12-byte records, no format", noFormat12.s,
       p + "no vertex format given, and format does not match the default one <pos,nrm,texcoord>", 1},
      {"name of 1,024", longName.s, p + "texture name is too long (file 'x.mesh')", 2},
      {"triangle index", badTriangle.s, p + "triangle 0 uses vertex 3 of 3 (file 'x.mesh')", 2},
      {"surface index", badSurface.s, p + "surface 0 uses triangle 1 of 1 (file 'x.mesh')", 2},
      {"format size", wrongFormat.s,
       p + "the vertex format describes 24 bytes, the records of file 'x.mesh' hold 12", 1},
      {"vertex bytes over 32 bits", huge.s, p + "file 'x.mesh' holds too many vertex bytes", 1},
      {"short records", shortRecords.s, p + "file 'x.mesh' is shorter than its contents announce", 1},
      {"short triangles", manyTriangles.s, p + "file 'x.mesh' is shorter than its contents announce", 1},
      {"indices over 32 bits", tooManyTriangles.s, p + "file 'x.mesh' holds too many triangles", 1},
      {"short surfaces", manySurfaces.s, p + "file 'x.mesh' is shorter than its contents announce", 2},
      {"no triangles", noTriangles.s, p + "file 'x.mesh' has no triangles", 1},
      {"no vertices", Bytes().u32(32).u32(0).s, p + "file 'x.mesh' has no triangles", 1},
      {"empty file", "", p + "file 'x.mesh' has no triangles", 1},
  };
  for (const Case &c : cases) {
    const std::string msg = loadFailure(c.bytes);
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    // The file and line after "[caller] file " are left open.
    EXPECT_EQ(msg.rfind(c.message + "\n  [caller] file ", 0), 0u) << c.name << ": " << msg;
    EXPECT_EQ(countOf(msg, "\n  [caller] file "), c.callers) << c.name << ": " << msg;
  }
  const std::string missing = MeshTest::fatalOf([] { delete loadTriangleMesh("absent.mesh"); });
  EXPECT_EQ(missing.rfind(p + "file 'absent.mesh' not found\n  [caller] file ", 0), 0u) << missing;
}

TEST_F(MeshNative, SaveErrors)
{
  TriangleMesh_generic<MeshTest::Pos> mesh(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  mesh.triangle(0) = TriangleMesh_generic<MeshTest::Pos>::Triangle(0, 1, 2);
  // The plugin is called directly, and the whole text is compared, so no caller lines may follow
  // the message.
  EXPECT_EQ(MeshTest::fatalOf([&] {
                 TriangleMeshFormatManager::instance().getPlugin("mesh")->save("no/such/folder/x.mesh", mesh); }),
            "[MeshFormat_mesh::save] - cannot create file 'no/such/folder/x.mesh' (No such file or directory)");
}

// A format block without a position of three floats at an offset that is a
// multiple of 4 is refused at load, naming the file; a position after other
// attributes loads.
TEST_F(MeshNative, PositionOfThreeAlignedFloats)
{
  const std::string p = "[MeshFormat_mesh::load] - the vertex format of file '";
  const std::string q = "' has no position of three floats at an offset that is a multiple of 4";
  for (const char *name : {"mesh-position-not-float.mesh", "mesh-position-offset-1.mesh"}) {
    const std::string bytes = MeshTest::fixture(name);
    // An empty file would fail too, but with the message about missing triangles.
    ASSERT_FALSE(bytes.empty()) << name;
    MeshTest::writeFile(name, bytes);
    const std::string msg = MeshTest::fatalOf([&] { delete loadTriangleMesh(name); });
    EXPECT_EQ(msg.rfind(p + name + q + "\n  [caller] file ", 0), 0u) << msg;
  }

  // Three 16-byte records, one triangle, then the format block.
  auto file = [](const std::vector<MVF::Attribute> &attributes) {
    // The records are all zero and the surface count is 0, so only the attributes differ from case
    // to case.
    Bytes b;
    b.u32(16).u32(3).raw(std::string(48, '\0')).u32(1).u32(0).u32(1).u32(2).u32(0);
    b.u32((uint32_t)attributes.size());
    for (const MVF::Attribute &a : attributes) {
      b.u32(a.binding).u32(a.type).u32(a.numComponents).u32(a.index).u32(a.offset).u32(a.size);
    }
    return b.s;
  };
  struct Case
  {
    const char *name;
    // The sizes in each case add up to the 16 bytes of a record, so the check of the format's size
    // passes and the position itself is what gets refused.
    std::vector<MVF::Attribute> attributes;
  } refused[] = {
      {"type 2", {{MVF::Position, 2, 3, 0, 0, 16}}},
      {"one component", {{MVF::Position, MVF::Float, 1, 0, 0, 16}}},
      {"two components", {{MVF::Position, MVF::Float, 2, 0, 0, 16}}},
      {"four components", {{MVF::Position, MVF::Float, 4, 0, 0, 16}}},
      {"no position", {{MVF::Normal, MVF::Float, 3, 0, 0, 16}}},
      {"offset 2", {{MVF::Color0, MVF::Float, 0, 1, 0, 2}, {MVF::Position, MVF::Float, 3, 0, 2, 14}}},
  };
  for (const Case &c : refused) {
    const std::string msg = loadFailure(file(c.attributes));
    EXPECT_EQ(msg.rfind(p + "x.mesh" + q + "\n  [caller] file ", 0), 0u) << c.name << ": " << msg;
  }
  // A colour of 4 bytes puts the position at offset 4, and 4 + 12 fills the record.
  MeshTest::writeFile("after.mesh",
                      file({{MVF::Color0, MVF::Float, 1, 1, 0, 4}, {MVF::Position, MVF::Float, 3, 0, 4, 12}}));
  std::unique_ptr<TriangleMesh> m = load("after.mesh");
  EXPECT_EQ(m->position(2), v3f(0, 0, 0));
}

/*
 * Checks the binary PLY writer byte by byte and confirms that loading PLY is refused. Meshes with
 * different vertex records are filled with the same triangle and saved, then the file is cut up at
 * fixed offsets: a header of known text, 15 bytes per vertex, and the face. The colour cases show
 * how the vertex format decides which bytes become red, green and blue, with white as the
 * fallback. The offsets assume three vertices and one face, so the header constant, the helpers
 * and the expected sizes must change together.
 */
#include "Cadmo/Mesh/Mesh.h"

#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

namespace {

typedef MeshTest::ScratchFolder MeshPly;

// The properties fix the sizes used below: three floats and three colour bytes make 15 per vertex,
// and a count byte with three 4-byte indices makes 13 per face.
const std::string Header = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                           "property float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
                           "property uchar blue\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";

// Position and byte colours right after it, as the writer's own layout.
struct PosRGB
{
  v3f pos;
  unsigned char rgb[3];
  // Brings the record to 16 bytes, a multiple of the float alignment. It does not reach the file,
  // where a vertex takes 15.
  unsigned char pad;
};

// The colour floats start at byte 12, the offset that the Color0 attribute in ColourSources must
// name.
struct PosColour
{
  v3f pos;
  float colour[3];
};

// Sets positions and corners but leaves other fields of the record to the caller. The corner order
// 2, 0, 1 would expose a writer that sorted or renumbered indices.
template <class t_Record>
void fillTriangle(TriangleMesh_generic<t_Record> &m)
{
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i).pos = v3f(float(i), float(2 * i), -1.5f);
  }
  m.triangle(0) = typename TriangleMesh_generic<t_Record>::Triangle(2, 0, 1);
}

// The colour bytes of vertex i in a saved file.
std::string colourOf(const std::string &file, int i)
{
  // For vertex 1 this starts 15 + 12 = 27 bytes after the header.
  return file.substr(Header.size() + 15 * i + 12, 3);
}

} // namespace

TEST_F(MeshPly, LayoutOfATriangle)
{
  // There is no vertex format here, and the bytes after the position are expected to be written as
  // colours.
  TriangleMesh_generic<PosRGB> m(3, 1, 0, TriangleMesh::MVFPtr());
  fillTriangle(m);
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i).rgb[0] = (unsigned char)(10 * i);
    m.vertex(i).rgb[1] = 200;
    m.vertex(i).rgb[2] = 7;
  }
  saveTriangleMesh("t.ply", m);
  const std::string file = MeshTest::readFile("t.ply");
  ASSERT_EQ(Header.size(), 229u);
  // 229 header bytes + 3 * 15 for the vertices + 13 for the face = 287.
  ASSERT_EQ(file.size(), 287u);
  EXPECT_EQ(file.substr(0, 229), Header);
  for (int i = 0; i < 3; ++i) {
    float p[3];
    // Vertices are packed at 15-byte steps, so their floats may be unaligned and have to be copied
    // out instead of read through a float pointer.
    memcpy(p, file.data() + 229 + 15 * i, 12);
    EXPECT_EQ(v3f(p[0], p[1], p[2]), m.vertex(i).pos);
    EXPECT_EQ(colourOf(file, i), std::string({char(10 * i), char(200), char(7)}));
  }
  const std::string face = file.substr(229 + 45);
  // The count 3 is followed by 2, 0 and 1 as little-endian 4-byte integers. The explicit length of
  // 13 is needed because the literal contains zero bytes, which would otherwise end the string
  // early.
  EXPECT_EQ(face, std::string("\x03\x02\0\0\0\0\0\0\0\x01\0\0\0", 13));
}

TEST_F(MeshPly, ColourSources)
{
  const std::string white("\xff\xff\xff", 3);
  // Position only: white.
  TriangleMesh_generic<MeshTest::Pos> p(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  fillTriangle(p);
  saveTriangleMesh("p.ply", p);
  EXPECT_EQ(MeshTest::readFile("p.ply").size(), 287u);
  EXPECT_EQ(colourOf(MeshTest::readFile("p.ply"), 0), white);

  // A normal lies at byte 12: white, not the normal's bytes.
  TriangleMesh_generic<MeshTest::PosNormal> pn(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  fillTriangle(pn);
  for (uint i = 0; i < 3; ++i) {
    pn.vertex(i).normal = v3f(0.1f, 0.2f, 0.3f);
  }
  saveTriangleMesh("pn.ply", pn);
  EXPECT_EQ(colourOf(MeshTest::readFile("pn.ply"), 1), white);

  // Color0 of three floats: scaled, rounded and clamped.
  MVF *mvf = MVF::newPosition();
  mvf->addAttribute(MVF::Attribute(MVF::Color0, MVF::Float, 3, 2, 12, 12));
  TriangleMesh_generic<PosColour> c(3, 1, 0, TriangleMesh::MVFPtr(mvf));
  fillTriangle(c);
  for (uint i = 0; i < 3; ++i) {
    c.vertex(i).colour[0] = 0.5f;
    c.vertex(i).colour[1] = -1.0f;
    c.vertex(i).colour[2] = 2.0f;
  }
  saveTriangleMesh("c.ply", c);
  // 0.5 * 255 = 127.5 rounds up to 128, while -1 and 2 are clamped to 0 and 255.
  EXPECT_EQ(colourOf(MeshTest::readFile("c.ply"), 2), std::string({char(128), char(0), char(255)}));
}

TEST_F(MeshPly, LoadIsRefused)
{
  // The file ends after a header that promises three vertices, yet the error is the general
  // refusal, not one about missing data.
  MeshTest::writeFile("t.ply", Header);
  const std::string msg = MeshTest::fatalOf([] { delete loadTriangleMesh("t.ply"); });
  EXPECT_EQ(msg.rfind("[MeshFormat_ply::load] - not yet implemented\n  [caller] file ", 0), 0u) << msg;
  // The search stops short of the line number, so edits that shift the throwing line do not break
  // the test.
  EXPECT_NE(msg.find("MeshFormat_ply.cpp, line "), std::string::npos) << msg;

  TriangleMesh_generic<MeshTest::Pos> p(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  fillTriangle(p);
  EXPECT_EQ(MeshTest::fatalOf([&] {
                 TriangleMeshFormatManager::instance().getPlugin("ply")->save("no/such/folder/x.ply", p); }),
            "[MeshFormat_ply::save] - cannot open file 'no/such/folder/x.ply' for writing (No such file or directory)");
}

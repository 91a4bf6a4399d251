/*
 * Checks the text that the wrl writer produces, character for character, and the cases it refuses.
 * The expected files are joined from Header, Points, Faces and Trailer, with a colour block
 * between the last two where one is due. These constants describe the one triangle that
 * fillTriangle puts into a mesh, so they must change together with it.
 */
#include "Cadmo/Mesh/Mesh.h"

#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

namespace {

typedef MeshTest::ScratchFolder MeshWrl;

const std::string Header = "#VRML V2.0 utf8\n  \n#Written by Cadmo\n  \nShape {\n  geometry IndexedFaceSet {\n"
                           "    solid TRUE\n    coord Coordinate {\n    point [\n";
const std::string Points = "0.000000 0.000000 0.000000,\n1.000000 0.000000 0.000000,\n0.000000 1.000000 0.000000,\n";
// The -1 ends the corner list of a face, as VRML requires.
const std::string Faces =
    "      ]  # end point\n    } # end coord\n    coordIndex [\n0 1 2 -1,\n    ] # end coordIndex\n";
const std::string Trailer = "  } # end geometry\n} # end shape\n";

// Position and four floats: Color0 as three floats (and a spare one) or as
// four.
struct PosColour
{
  v3f pos;
  float colour[4];
};

// The mesh must already have three vertices and one triangle. Only positions are set; other fields
// of the record are left to the caller.
template <class t_Record>
void fillTriangle(TriangleMesh_generic<t_Record> &m)
{
  m.vertex(0).pos = v3f(0, 0, 0);
  m.vertex(1).pos = v3f(1, 0, 0);
  m.vertex(2).pos = v3f(0, 1, 0);
  m.triangle(0) = typename TriangleMesh_generic<t_Record>::Triangle(0, 1, 2);
}

// Both variants fill the 28 bytes of PosColour, as the mesh requires of its format. With 3
// components the colour ends at byte 24 and a one-float TexCoord0 takes the rest; with 4 it
// reaches byte 28 alone.
MVF *colourFormat(int components)
{
  MVF *mvf = MVF::newPosition();
  mvf->addAttribute(MVF::Attribute(MVF::Color0, MVF::Float, components, 2, 12, 4 * components));
  if (components == 3) {
    mvf->addAttribute(MVF::Attribute(MVF::TexCoord0, MVF::Float, 1, 3, 24, 4));
  }
  return mvf;
}

} // namespace

TEST_F(MeshWrl, TriangleWithoutColours)
{
  TriangleMesh_generic<MeshTest::PosNormal> m(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  fillTriangle(m);
  saveTriangleMesh("s.wrl", m);
  // The format has normals, but the expected text contains none.
  EXPECT_EQ(MeshTest::readFile("s.wrl"), Header + Points + Faces + Trailer);
}

TEST_F(MeshWrl, ColourBlockOnlyForThreeFloats)
{
  TriangleMesh_generic<PosColour> m(3, 1, 0, TriangleMesh::MVFPtr(colourFormat(3)));
  fillTriangle(m);
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i).colour[0] = 0.5f;
    // For vertex 2 this gives 2.0, and the expected text shows it written as it is, not clamped to
    // 1.
    m.vertex(i).colour[1] = float(i);
    m.vertex(i).colour[2] = 0.25f;
  }
  saveTriangleMesh("c.wrl", m);
  const std::string colours = "\n              colorPerVertex TRUE\n              color Color {\n"
                              "              color [\n"
                              "0.500000 0.000000 0.250000,\n0.500000 1.000000 0.250000,\n0.500000 2.000000 0.250000,\n"
                              "              ] # end inner color group\n              } # end color node\n";
  EXPECT_EQ(MeshTest::readFile("c.wrl"), Header + Points + Faces + colours + Trailer);

  TriangleMesh_generic<PosColour> four(3, 1, 0, TriangleMesh::MVFPtr(colourFormat(4)));
  fillTriangle(four);
  // Color0 has four components here, so no colour block is written and the colours need not be
  // set.
  saveTriangleMesh("four.wrl", four);
  EXPECT_EQ(MeshTest::readFile("four.wrl"), Header + Points + Faces + Trailer);
}

TEST_F(MeshWrl, Refusals)
{
  MeshTest::writeFile("s.wrl", "#VRML V2.0 utf8\n");
  // The file starts with a proper VRML header and is still refused, since this format can only be
  // saved.
  EXPECT_EQ(MeshTest::fatalOf([] { delete loadTriangleMesh("s.wrl"); }),
            "[MeshFormat_wrl::load] - not implemented: s.wrl");

  // Without a format nothing is created.
  TriangleMesh_generic<MeshTest::Pos> plain(3, 1, 0, TriangleMesh::MVFPtr());
  fillTriangle(plain);
  EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh("n.wrl", plain); }),
            "[MeshFormat_wrl::save] - mesh has no MVF definition: n.wrl");
  EXPECT_FALSE(std::filesystem::exists("n.wrl"));

  TriangleMesh_generic<MeshTest::Pos> p(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  fillTriangle(p);
  EXPECT_EQ(MeshTest::fatalOf([&] {
                 // The folder does not exist, so opening the file fails; the message ends with the
                 // system's reason in parentheses.
                 TriangleMeshFormatManager::instance().getPlugin("wrl")->save("no/such/folder/x.wrl", p); }),
            "[MeshFormat_wrl::save] - cannot open file 'no/such/folder/x.wrl' for writing (No such file or directory)");
}

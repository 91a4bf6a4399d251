/*
 * Checks the OBJ reader and writer: how faces become indexed triangles, how materials become
 * surfaces, what is reported for bad text, and the exact text that saving gives. Most tests write
 * a short OBJ text, load it through the fixture and compare vertices, triangles, surfaces and the
 * diagnostics on stderr. Expected triangles use vertex numbers from 0 after merging and dropping,
 * while the OBJ text counts from 1, so the two seldom show the same numbers. The saving tests
 * build small meshes in memory, including ones whose records lack normals or texture coordinates.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_OBJ.h"

#include "MeshScratchFolder.h"
#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;
typedef Cadmo::Math::Tuple<float, 2> v2f;
typedef MeshFormat_OBJ::Mesh ObjMesh;
typedef ObjMesh::Triangle Tri;

using MeshTest::countOf;

namespace {

class MeshObj : public MeshTest::ScratchFolder
{
protected:
  // Loads through the registry; the reader's diagnostics go to 'err'.
  std::unique_ptr<ObjMesh> load(const std::string &path, std::string *err = nullptr)
  {
    return MeshTest::loadAs<ObjMesh>(path, err);
  }

  // Overwrites t.obj on each call; a mesh loaded earlier stays usable because the caller owns it.
  std::unique_ptr<ObjMesh> loadText(const std::string &text, std::string *err = nullptr)
  {
    MeshTest::writeFile("t.obj", text);
    return load("t.obj", err);
  }

  // The Fatal of loading 'text' as "t.obj".
  std::string failure(const std::string &text)
  {
    MeshTest::writeFile("t.obj", text);
    // The delete frees the mesh should the load succeed after all.
    return MeshTest::quietFatalOf([] { delete loadTriangleMesh("t.obj"); });
  }
};

// The corners run counterclockwise seen from +z, so the computed normals point to (0, 0, 1). The
// text has exactly 6 lines, a number the first test looks for.
const std::string Quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl m\nf 1 2 3 4\n";
const std::string Triangle3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

} // namespace

TEST_F(MeshObj, QuadIsFannedWithComputedNormals)
{
  std::string err;
  auto m = loadText(Quad, &err);
  ASSERT_EQ(m->numVertices(), 4u);
  ASSERT_EQ(m->numTriangles(), 2u);
  // The fan turns around the first corner: 1 2 3 4 gives (0, 1, 2) and (0, 2, 3).
  EXPECT_EQ(m->triangle(0), Tri(0, 1, 2));
  EXPECT_EQ(m->triangle(1), Tri(0, 2, 3));
  for (uint i = 0; i < 4; ++i) {
    EXPECT_EQ(m->vertex(i).normal, v3f(0, 0, 1)) << i;
    EXPECT_EQ(m->vertex(i).texcoord, v2f(0, 0)) << i;
  }
  EXPECT_EQ(m->vertex(2).pos, v3f(1, 1, 0));
  EXPECT_NE(err.find("[MeshFormat_OBJ::load] - computing normals (none provided)\n"), std::string::npos) << err;
  // The zero counts say that the face had neither texture nor normal indices, which is why normals
  // are computed.
  EXPECT_NE(err.find(" (read 6 lines, 1 faces, 0 uvFace, 0 nrmFaces)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[MeshFormat_OBJ::load] - 4 unique vertices\n"), std::string::npos) << err;
  for (const char *timer : {"[OBJ] load: ", "[OBJ] parse: ", "[OBJ] normals: ", "[OBJ] unique vertices: ",
                            "[OBJ] create mesh: "}) {
    // Each stage must report its time once; a stage run twice or left out changes the count.
    EXPECT_EQ(countOf(err, timer), 1) << timer << "\n" << err;
  }
  ASSERT_FALSE(m->mvf().isNull());
  EXPECT_EQ(m->mvf()->size(), 32);
  const MVF::Attribute *uv = m->mvf()->find(MVF::TexCoord0);
  ASSERT_NE(uv, nullptr);
  // The texture coordinate follows three floats of position and three of normal, 6 * 4 = 24 bytes.
  EXPECT_EQ(uv->offset, 24);
  EXPECT_EQ(uv->numComponents, 2);
  // The one material gives one surface holding both triangles.
  ASSERT_EQ(m->numSurfaces(), 1u);
  EXPECT_EQ(m->surfaceNumTriangles(0), 2u);
}

TEST_F(MeshObj, FacesAndIndices)
{
  struct Case
  {
    const char *name;
    std::string text;
    std::vector<Tri> triangles;
    // Left empty where only the triangles matter; the loop over positions then checks nothing.
    std::vector<v3f> positions;
  };
  // Vertices come out in the order of the position list, not in the order the faces name them, so
  // "reversed" keeps its positions and turns only the triangle. In "relative" four positions are
  // read, so -3 means the second; the unused first one is dropped and the triangle becomes (0, 1,
  // 2). "positions after the face" needs indices to be checked against the complete list, not
  // while the face is being read.
  const std::vector<Case> cases = {
      {"reversed", Triangle3 + "f 3 2 1\n", {Tri(2, 1, 0)}, {v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)}},
      {"relative", "v 9 9 9\n" + Triangle3 + "f -3 -2 -1\n", {Tri(0, 1, 2)},
       {v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)}},
      {"pentagon", Triangle3 + "v 2 2 0\nv 3 3 0\nf 1 2 3 4 5\n", {Tri(0, 1, 2), Tri(0, 2, 3), Tri(0, 3, 4)}, {}},
      {"unused positions dropped", "v 5 5 5\n" + Triangle3 + "v 7 7 7\nf 2 3 4\n", {Tri(0, 1, 2)},
       {v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)}},
      {"last face without line feed", Triangle3 + "f 1 2 3", {Tri(0, 1, 2)}, {}},
      {"comment after the face", Triangle3 + "f 1 2 3 # a comment\n", {Tri(0, 1, 2)}, {}},
      {"blanks around slashes", Triangle3 + "vt 0 0\nf 1 / 1 2 /1 3/ 1\n", {Tri(0, 1, 2)}, {}},
      {"positions after the face", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", {Tri(0, 1, 2)}, {}},
      {"ignored statements", "# c\ng grp\no obj\ns 1\n\n" + Triangle3 + "f 1 2 3\n", {Tri(0, 1, 2)}, {}},
      {"two-corner face dropped", Triangle3 + "f 1 2\nf 1 2 3\n", {Tri(0, 1, 2)}, {}},
  };
  for (const Case &c : cases) {
    std::string err;
    auto m = loadText(c.text, &err);
    ASSERT_EQ(m->numTriangles(), c.triangles.size()) << c.name;
    for (size_t i = 0; i < c.triangles.size(); ++i) {
      EXPECT_EQ(m->triangle((uint)i), c.triangles[i]) << c.name;
    }
    for (size_t i = 0; i < c.positions.size(); ++i) {
      EXPECT_EQ(m->vertex((uint)i).pos, c.positions[i]) << c.name;
    }
    // Tests both directions: the warning must appear for the two-corner face and must not appear
    // for the others.
    EXPECT_EQ(err.find("WARNING face has less than 3 vertices") != std::string::npos,
              std::string(c.name) == "two-corner face dropped")
        << c.name;
  }
}

TEST_F(MeshObj, CornersMergeByTheirIndexTriple)
{
  // The six corners hold four different triples. Ordered by position and then texture index they
  // are 1/1/1, 1/2/1, 2/1/1 and 3/1/1, which become vertices 0 to 3. The second face, 1/2/1 3/1/1
  // 2/1/1, is therefore (1, 3, 2).
  const std::string text = Triangle3 + "vt 0 0\nvt 1 1\nvn 0 0 2\nf 1/1/1 2/1/1 3/1/1\nf 1/2/1 3/1/1 2/1/1\n";
  std::string err;
  auto m = loadText(text, &err);
  // Position 1 with two texture indices: two vertices; the rest shared.
  ASSERT_EQ(m->numVertices(), 4u);
  EXPECT_EQ(m->vertex(0).pos, m->vertex(1).pos);
  EXPECT_EQ(m->vertex(0).texcoord, v2f(0, 0));
  EXPECT_EQ(m->vertex(1).texcoord, v2f(1, 1));
  EXPECT_EQ(m->triangle(0), Tri(0, 2, 3));
  EXPECT_EQ(m->triangle(1), Tri(1, 3, 2));
  // Normals from the file are kept as written (not made unit length).
  EXPECT_EQ(m->vertex(0).normal, v3f(0, 0, 2));
  EXPECT_EQ(err.find("computing normals"), std::string::npos);
  EXPECT_NE(err.find("2 faces, 2 uvFace, 2 nrmFaces)"), std::string::npos) << err;
}

TEST_F(MeshObj, IndexZeroOfTextureOrNormalIsAbsent)
{
  auto m = loadText(Triangle3 + "vt 0.5 0.5\nvn 0 0 1\nf 1/0/0 2/0/0 3/0/0\n");
  ASSERT_EQ(m->numVertices(), 3u);
  EXPECT_EQ(m->vertex(0).texcoord, v2f(0, 0));
  // The fixed value for an absent normal. Computing it from the triangle would have given (0, 0,
  // 1).
  EXPECT_EQ(m->vertex(0).normal, v3f(1, 0, 0));
  // A relative texture index counts back in its own list.
  auto r = loadText(Triangle3 + "vt 0.25 0.5\nvt 0.75 1\nf 1/-2 2/-1 3/-1\n");
  // With two coordinates read, -2 is the first and -1 the second.
  EXPECT_EQ(r->vertex(0).texcoord, v2f(0.25f, 0.5f));
  EXPECT_EQ(r->vertex(1).texcoord, v2f(0.75f, 1));
}

TEST_F(MeshObj, TextureCoordinateThirdValue)
{
  // A third value is accepted and dropped, as the vertex keeps two.
  auto m = loadText(Triangle3 + "vt 0.5 0.25 -3\nf 1/1 2/1 3/1\n");
  EXPECT_EQ(m->vertex(0).texcoord, v2f(0.5f, 0.25f));
}

TEST_F(MeshObj, Errors)
{
  struct Case
  {
    std::string text;
    const char *message;
  };
  // Five times three corners and two more make 17, one over the limit.
  const std::string corners17 = "f 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2\n";
  const std::vector<Case> cases = {
      {"v 0 0 0\n\np 1\n", "[MeshFormat_OBJ::load] - cannot understand string 'p', line 3"},
      {Triangle3 + corners17, "[MeshFormat_OBJ::load] - unsupported number of faces 17 (max. 16)"},
      {Triangle3 + "vt 1 2 .5\n", "[MeshFormat_OBJ::load] - cannot understand string '.5', line 4"},
      {Triangle3 + "VT 1 2\n", "[MeshFormat_OBJ::load] - cannot understand string 'VT', line 4"},
      {Triangle3 + "f 0 1 2\n", "[MeshFormat_OBJ::load] - position index 0 out of range, line 4"},
      {Triangle3 + "f 1 2 4\n", "[MeshFormat_OBJ::load] - position index 4 out of range (3 read), line 4"},
      {Triangle3 + "f -4 1 2\n", "[MeshFormat_OBJ::load] - position index -4 out of range (3 read), line 4"},
      {Triangle3 + "vt 0 0\nf 1/1 2/2 3/1\n", "[MeshFormat_OBJ::load] - texture index 2 out of range (1 read), line 5"},
      {Triangle3 + "f 1//1 2//1 3//1\n", "[MeshFormat_OBJ::load] - normal index 1 out of range (0 read), line 4"},
      {Triangle3 + "f 1 x 2\n", "[MeshFormat_OBJ::load] - position index 0 out of range, line 4"},
      {Triangle3, "[MeshFormat_OBJ::load] - file 't.obj' has no triangles"},
      {"", "[MeshFormat_OBJ::load] - file 't.obj' has no triangles"},
  };
  for (const Case &c : cases) {
    const std::string msg = failure(c.text);
    const std::string expected = std::string(c.message) + "\n  [caller] file ";
    EXPECT_EQ(msg.rfind(expected, 0), 0u) << c.text << " -> " << msg;
    // The message must have passed through a single caller line, not gathered one per level.
    EXPECT_EQ(countOf(msg, "[caller]"), 1) << msg;
  }
  EXPECT_EQ(MeshTest::fatalOf([] { delete loadTriangleMesh("missing.obj"); })
                .rfind("Cadmo::CppHelpers::FileStream - cannot open 'missing.obj'\n  [caller] file ", 0),
            0u);
}

TEST_F(MeshObj, MaterialsNameTheSurfaces)
{
  // Covers several habits of the library reader. MAP_KD matches in any case, unlike the OBJ
  // keywords, where Errors has VT refused. The second "newmtl b" does not replace the first, so b
  // keeps b.png and late.png is not used.
  MeshTest::writeFile("lib.mtl", "# materials\nnewmtl b\nMAP_KD b.png\nnewmtl a\nmap_Kd a.png\nnewmtl c\n"
                                 "map_Kd\tc.png\nKd 1 1 1\nmap_Kd c2.png\nnewmtl b\nmap_Kd late.png\n");
  // Triangle 0 comes before any usemtl. Triangles 1 and 2 belong to b, 3 to a and 4 to c;
  // "unknown" is named last and gets no face.
  const std::string text = "mtllib lib.mtl\n" + Triangle3 + "v 1 1 0\nf 1 2 3\nusemtl b\nf 2 4 3\nf 1 2 4\n" +
                           "usemtl a\nf 1 3 4\nusemtl c\nf 3 2 1\nusemtl unknown\n";
  std::string err;
  auto m = loadText(text, &err);
  ASSERT_EQ(m->numTriangles(), 5u);
  // One surface per used material, in name order; triangle 0 is in none.
  ASSERT_EQ(m->numSurfaces(), 4u);
  EXPECT_EQ(m->surfaceTextureName(0), "a.png");
  EXPECT_EQ(m->surfaceTextureName(1), "b.png");
  // A tab after the keyword is not a separator: "c" gets the next line's
  // texture instead.
  EXPECT_EQ(m->surfaceTextureName(2), "c2.png");
  // The name "unknown" is not in the library, so its surface has no texture. It still counts as a
  // surface, with zero triangles.
  EXPECT_EQ(m->surfaceTextureName(3), "");
  ASSERT_EQ(m->surfaceNumTriangles(0), 1u);
  EXPECT_EQ(m->surfaceTriangleAt(0, 0), 3u);
  ASSERT_EQ(m->surfaceNumTriangles(1), 2u);
  EXPECT_EQ(m->surfaceTriangleAt(1, 0), 1u);
  EXPECT_EQ(m->surfaceTriangleAt(1, 1), 2u);
  EXPECT_EQ(m->surfaceNumTriangles(3), 0u);
  EXPECT_EQ(m->surfaceAt(0).colour, v3f(1, 1, 1));
  EXPECT_NE(err.find("[MeshFormat_OBJ] reading materials from lib.mtl\n"), std::string::npos) << err;
  EXPECT_NE(err.find("New material: [b]\n[b|b.png]\n"), std::string::npos) << err;
}

TEST_F(MeshObj, MaterialLibraryBesideTheFile)
{
  // The library is read from the OBJ file's folder, not the working one,
  // which holds another of the same name.
  std::filesystem::create_directories("models");
  // Both libraries define the same material, so only the texture name tells which one was read.
  MeshTest::writeFile("models/lib.mtl", "newmtl a\nmap_Kd a.png\n");
  MeshTest::writeFile("lib.mtl", "newmtl a\nmap_Kd wrong.png\n");
  MeshTest::writeFile("models/q.obj", "mtllib lib.mtl\nusemtl a\n" + Triangle3 + "f 1 2 3\n");
  std::string err;
  auto m = load("models/q.obj", &err);
  ASSERT_EQ(m->numSurfaces(), 1u);
  EXPECT_EQ(m->surfaceTextureName(0), "a.png");
  EXPECT_NE(err.find("[MeshFormat_OBJ] reading materials from models/lib.mtl\n"), std::string::npos) << err;

  // A library that cannot be read, or named by an absolute path (any file
  // of the machine): a warning, and the mesh loads without its textures.
  struct Case
  {
    const char *line;
    const char *warning;
  } cases[] = {
      {"mtllib none.mtl", "[MeshFormat_OBJ::load] - WARNING material library not read: "
                          "Cadmo::CppHelpers::FileStream - cannot open 'models/none.mtl'"},
      {"mtllib /etc/hostname", "[MeshFormat_OBJ::load] - WARNING material library '/etc/hostname' not read: "
                               "not a path relative to the file, line 1\n"},
  };
  for (const Case &c : cases) {
    MeshTest::writeFile("models/r.obj", std::string(c.line) + "\nusemtl a\n" + Triangle3 + "f 1 2 3\n");
    auto r = load("models/r.obj", &err);
    ASSERT_EQ(r->numTriangles(), 1u) << c.line;
    // The surface comes from usemtl and not from the library, so it is there even when the library
    // is not read.
    ASSERT_EQ(r->numSurfaces(), 1u) << c.line;
    EXPECT_EQ(r->surfaceTextureName(0), "") << c.line;
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
  }
}

TEST_F(MeshObj, SaveText)
{
  TriangleMesh_generic<MeshTest::PosNormalUV> mesh(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord()));
  // The values are picked for the number format: six significant digits, with an exponent for the
  // small value and none for 100000.
  mesh.vertex(0) = {v3f(1.0f / 3.0f, 1e-7f, 100000.0f), v3f(0, 0, 1), {0.5f, 0.25f}};
  mesh.vertex(1) = {v3f(1, 0, 0), v3f(0, 1, 0), {1, 0}};
  mesh.vertex(2) = {v3f(0, 1, 0), v3f(1, 0, 0), {0, 1}};
  mesh.triangle(0) = Tri(0, 1, 2);
  saveTriangleMesh("s.obj", mesh);
  // Each vertex writes one v, one vt and one vn line, so the three indices of a corner are equal.
  // They are the vertex numbers plus 1.
  EXPECT_EQ(MeshTest::readFile("s.obj"), "v 0.333333 1e-07 100000\nv 1 0 0\nv 0 1 0\n"
                                         "vt 0.5 0.25\nvt 1 0\nvt 0 1\n"
                                         "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n"
                                         "f 1/1/1 2/2/2 3/3/3\n");
}

TEST_F(MeshObj, SaveThenLoadKeepsTrianglesAndVertexOrder)
{
  // The coordinates and the unit normals along z are short decimals that six digits hold exactly,
  // which is why the comparison below can ask for equality.
  auto m = loadText(Triangle3 + "v 1 1 0\nvt 0.5 0.5\nf 1/1 2/1 3/1\nf 2/1 4/1 3/1\n");
  saveTriangleMesh("again.obj", *m);
  auto back = load("again.obj");
  ASSERT_EQ(back->numVertices(), m->numVertices());
  ASSERT_EQ(back->numTriangles(), m->numTriangles());
  for (uint t = 0; t < m->numTriangles(); ++t) {
    EXPECT_EQ(back->triangle(t), m->triangle(t));
  }
  // Saving gives vertex i the triple i+1/i+1/i+1, and the loader orders vertices by position
  // index, so each comes back under its old number.
  for (uint i = 0; i < m->numVertices(); ++i) {
    EXPECT_EQ(back->vertex(i).pos, m->vertex(i).pos);
    EXPECT_EQ(back->vertex(i).normal, m->vertex(i).normal);
    EXPECT_EQ(back->vertex(i).texcoord, m->vertex(i).texcoord);
  }
}

TEST_F(MeshObj, SaveShortRecords)
{
  // Position only: "vt 0 0" and normals computed from the triangles.
  TriangleMesh_generic<MeshTest::Pos> mesh(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  mesh.vertex(0).pos = v3f(0, 0, 0);
  mesh.vertex(1).pos = v3f(0, 2, 0);
  mesh.vertex(2).pos = v3f(0, 0, 2);
  mesh.triangle(0) = Tri(0, 1, 2);
  saveTriangleMesh("p.obj", mesh);
  // The edges (0, 2, 0) and (0, 0, 2) have the cross product (4, 0, 0), made unit length as (1, 0,
  // 0). Each vertex belongs to this one triangle and gets its normal.
  EXPECT_EQ(MeshTest::readFile("p.obj"), "v 0 0 0\nv 0 2 0\nv 0 0 2\nvt 0 0\nvt 0 0\nvt 0 0\n"
                                         "vn 1 0 0\nvn 1 0 0\nvn 1 0 0\nf 1/1/1 2/2/2 3/3/3\n");

  // Position and normal: the normals are read, the coordinates are (0, 0).
  TriangleMesh_generic<MeshTest::PosNormal> pn(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  for (uint i = 0; i < 3; ++i) {
    // The three positions lie on one line, so no normal could be computed from the triangle; the
    // (0, 0, -1) in the text can only come from the records.
    pn.vertex(i) = {v3f(float(i), 0, 0), v3f(0, 0, -1)};
  }
  pn.triangle(0) = Tri(0, 1, 2);
  saveTriangleMesh("pn.obj", pn);
  const std::string text = MeshTest::readFile("pn.obj");
  EXPECT_NE(text.find("vt 0 0\nvt 0 0\nvt 0 0\nvn 0 0 -1\nvn 0 0 -1\nvn 0 0 -1\n"), std::string::npos) << text;
}

TEST_F(MeshObj, SaveErrors)
{
  TriangleMesh_generic<MeshTest::Pos> mesh(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  mesh.triangle(0) = Tri(0, 1, 2);
  // Saving through the plugin itself gives the bare message, compared in full, with the system's
  // reason in brackets.
  EXPECT_EQ(MeshTest::fatalOf([&] {
                 TriangleMeshFormatManager::instance().getPlugin("obj")->save("no/such/folder/x.obj", mesh); }),
            "MeshFormat_OBJ::save - cannot create 'no/such/folder/x.obj' (No such file or directory)");
}

TEST_F(MeshObj, TypedLoadKeepsPositionsTrianglesAndSurfaces)
{
  MeshTest::writeFile("q.obj", Quad);
  // The fixture's load returns the OBJ reader's own mesh type, so the typed load needs its own
  // capture to keep the diagnostics off the console.
  testing::internal::CaptureStderr();
  std::unique_ptr<TriangleMesh_generic<MeshTest::Pos>> m(loadTriangleMesh<MeshTest::Pos>("q.obj"));
  testing::internal::GetCapturedStderr();
  // The OBJ reader makes records of 32 bytes; here only the 12 bytes of position remain, while
  // triangles and surfaces are carried over.
  EXPECT_EQ(m->sizeOfVertexData(), 12);
  ASSERT_EQ(m->numVertices(), 4u);
  EXPECT_EQ(m->vertex(1).pos, v3f(1, 0, 0));
  EXPECT_EQ(m->vertex(3).pos, v3f(0, 1, 0));
  EXPECT_EQ(m->triangle(1), Tri(0, 2, 3));
  ASSERT_EQ(m->numSurfaces(), 1u);
  EXPECT_EQ(m->surfaceNumTriangles(0), 2u);
}

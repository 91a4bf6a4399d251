/*
 * Checks reading STL in its binary and text forms, saving it, and the typed load into records that
 * hold only a position. Inputs come from binaryStl and asciiStl or are literal text; they are
 * written to disk and read back, with load() returning the typed mesh and fatalOf() the message of
 * a refusal. A binary file is an 80-byte header, a 4-byte count and 50 bytes a facet, so the
 * cube's 12 facets take 684 bytes. Loading does not share vertices between facets: facet t owns
 * vertices 3t to 3t + 2.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_stl.h"
#include "Cadmo/System/File.h"

#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"
#include "../tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using Cadmo::Errors::Fatal;
using namespace Cadmo::Mesh;
using MeshTest::Facet;
typedef Cadmo::Math::Tuple<float, 3> v3f;
typedef MeshFormat_stl::Mesh StlMesh;

namespace {

// The Fatal's message; the reader's diagnostics are swallowed.
std::string fatalOf(const std::function<void()> &f)
{
  return MeshTest::quietFatalOf(f);
}

std::unique_ptr<StlMesh> load(const std::string &path, std::string *err = nullptr)
{
  return MeshTest::loadAs<StlMesh>(path, err);
}

// Without a line end find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string &s)
{
  return s.substr(0, s.find('\n'));
}

// The 12-byte target of the typed loads, which leaves out the normal of the reader's 24-byte
// record.
struct Position12
{
  v3f pos;
};

// The corners run counter-clockwise seen from above, so the normal computed from them, (1, 0, 0) x
// (0, 1, 0), equals the one written. The text ends with a line end, which one test cuts off.
const std::string AsciiFacet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";

} // namespace

TEST(MeshStl, BinaryCube)
{
  MeshTest::writeFile("cube.stl", MeshTest::binaryStl(MeshTest::cubeFacets()));
  std::string err;
  auto m = load("cube.stl", &err);
  // The whole output is compared, so any further diagnostic from the binary reader would fail
  // here.
  EXPECT_EQ(err, "[stl] number of triangles: 12\n[stl done]\n");
  ASSERT_EQ(m->numVertices(), 36u);
  ASSERT_EQ(m->numTriangles(), 12u);
  EXPECT_EQ(m->numSurfaces(), 0u);
  EXPECT_EQ(m->sizeOfVertexData(), 24);
  ASSERT_FALSE(m->mvf().isNull());
  EXPECT_TRUE(m->mvf()->hasAttribute(MVF::Float, MVF::Position, 3));
  EXPECT_TRUE(m->mvf()->hasAttribute(MVF::Float, MVF::Normal, 3));
  for (uint t = 0; t < 12; ++t) {
    EXPECT_EQ(m->triangle(t), StlMesh::Triangle(3 * t, 3 * t + 1, 3 * t + 2));
  }
  // The file's normals are replaced by unit facet normals; the bottom face
  // (first two facets) points down.
  EXPECT_EQ(m->vertex(0).normal, v3f(0, 0, -1));
  // Vertex 5 is the last corner of facet 1 and vertex 6 the first of facet 2, where the face
  // pointing up begins.
  EXPECT_EQ(m->vertex(5).normal, v3f(0, 0, -1));
  EXPECT_EQ(m->vertex(6).normal, v3f(0, 0, 1));
}

TEST(MeshStl, BinaryAndAsciiGiveTheSameMesh)
{
  std::vector<Facet> facets = MeshTest::cubeFacets(3.5f);
  // The corners lie on one line, so the facet has no direction. Its written normal (1, 2, 3) must
  // not be taken over.
  Facet degenerate = {{1, 2, 3}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}};
  facets.push_back(degenerate);
  MeshTest::writeFile("same.stl", MeshTest::binaryStl(facets));
  MeshTest::writeFile("same_ascii.stl", MeshTest::asciiStl(facets));
  std::string err;
  auto b = load("same.stl");
  auto a = load("same_ascii.stl", &err);
  EXPECT_EQ(firstLine(err), "[stl] loading mesh 'test', file 'same_ascii.stl'");
  ASSERT_EQ(a->numVertices(), b->numVertices());
  ASSERT_EQ(a->numTriangles(), 13u);
  // 13 facets give 39 vertices of 24 bytes. Comparing bytes asks for the very same floats from
  // both forms, and would even tell -0 from 0.
  EXPECT_EQ(memcmp(a->vertices().data(), b->vertices().data(), 39 * 24), 0);
  // Vertex 38 is the last corner of the degenerate facet; it gets a zero normal and not a NaN from
  // dividing by a length of zero.
  EXPECT_EQ(a->vertex(38).normal, v3f(0, 0, 0));
}

// The typed load into a position-only record reads a binary file straight
// into the mesh: the same vertices and triangles as the full load cast to
// positions; a text file takes the full load.
TEST(MeshStl, PositionLoadIsTheCastOfTheFullLoad)
{
  using Position = Position12;
  std::vector<Facet> facets = MeshTest::cubeFacets(2.5f);
  facets.push_back({{1, 2, 3}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}});
  MeshTest::writeFile("typed.stl", MeshTest::binaryStl(facets));
  MeshTest::writeFile("typed_ascii.stl", MeshTest::asciiStl(facets));
  for (const char *path : {"typed.stl", "typed_ascii.stl"}) {
    SCOPED_TRACE(path);
    auto full = load(path);
    std::unique_ptr<MVF> dst(MVF::newPosition());
    // This is the reference result: dst is the wanted format and the mesh's own format the source.
    // dst is declared before cast, so it is destroyed after it.
    std::unique_ptr<TriangleMesh_generic<Position>> cast(full->cast<Position>(dst.get(), full->mvf().raw()));
    testing::internal::CaptureStderr();
    std::unique_ptr<TriangleMesh_generic<Position>> typed(loadTriangleMesh<Position>(path));
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the binary reader's output is fixed to these two lines; the text reader also names the
    // mesh and the file.
    if (std::string(path) == "typed.stl") {
      EXPECT_EQ(err, "[stl] number of triangles: 13\n[stl done]\n");
    }
    ASSERT_EQ(typed->numVertices(), cast->numVertices());
    ASSERT_EQ(typed->numTriangles(), cast->numTriangles());
    EXPECT_EQ(typed->numSurfaces(), 0u);
    EXPECT_EQ(typed->sizeOfVertexData(), 12);
    EXPECT_TRUE(typed->mvf()->hasAttribute(MVF::Float, MVF::Position, 3));
    EXPECT_FALSE(typed->mvf()->hasAttribute(MVF::Float, MVF::Normal, 3));
    // The sizes are 39 vertices of 12 bytes and, below, 13 triangles of 3 indices.
    EXPECT_EQ(memcmp(typed->vertices().data(), cast->vertices().data(), 39 * 12), 0);
    EXPECT_EQ(memcmp(typed->triangles().data(), cast->triangles().data(), 13 * 3 * sizeof(uint)), 0);
  }
  MeshTest::writeFile("typed_none.stl", MeshTest::binaryStl({}));
  // rfind with position 0 can match only at the start, so the result 0 means that the message
  // begins with this text. The direct read into positions must refuse an empty file just as the
  // full load does.
  EXPECT_EQ(fatalOf([] { delete loadTriangleMesh<Position12>("typed_none.stl"); })
                .rfind("[MeshFormat_stl::load] - file 'typed_none.stl' has no triangles", 0),
            0u);
}

TEST(MeshStl, AsciiNumbersIgnoreTheProcessLocale)
{
  MeshTest::writeFile("locale.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1.5 0.25 0\n"
                                    "vertex 2.5e-1 -0.75 1\nvertex 0 1 0\nendloop\nendfacet\nendsolid x\n");
  // Where the decimal sign is a comma, a conversion that follows the locale would stop at the
  // point and read 1.5 as 1.
  CommaLocale comma;
  auto m = load("locale.stl");
  ASSERT_EQ(m->numTriangles(), 1u);
  EXPECT_EQ(m->vertex(0).pos, v3f(1.5f, 0.25f, 0));
  // 2.5e-1 also covers a number that has both a point and an exponent.
  EXPECT_EQ(m->vertex(1).pos, v3f(0.25f, -0.75f, 1));
}

TEST(MeshStl, TextFormatsWrittenUnderACommaLocaleReadBack)
{
  MeshTest::writeFile("point.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1.5 0.25 0\n"
                                   "vertex 2.5 -0.75 1\nvertex 0 1 0\nendloop\nendfacet\nendsolid x\n");
  // The input is already on disk; reading it, saving it in other formats and reading those back
  // all happen under the comma locale.
  CommaLocale comma;
  auto m = load("point.stl");
  for (const char *file : {"point.obj", "point.off", "point.wrl"}) {
    saveTriangleMesh(file, *m);
    const std::string text = MeshTest::readFile(file);
    EXPECT_NE(text.find("1.5"), std::string::npos) << file << ":\n" << text;
    EXPECT_EQ(text.find("1,5"), std::string::npos) << file << ":\n" << text;
  }
  // point.wrl is left out because that format is only written, not read.
  for (const char *file : {"point.obj", "point.off"}) {
    testing::internal::CaptureStderr();
    std::unique_ptr<TriangleMesh> back(loadTriangleMesh(file));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(back->numVertices(), 3u) << file;
    // The two readers may use different record types, so the vertex is viewed as raw floats. This
    // relies on the position coming first in the record.
    const float *p = reinterpret_cast<const float *>(back->vertexAt(0));
    EXPECT_EQ(v3f(p[0], p[1], p[2]), v3f(1.5f, 0.25f, 0)) << file;
  }
}

TEST(MeshStl, BinaryHeaderStartingWithSolidIsReadAsBinary)
{
  // Text files open with the word "solid" too, so that word alone must not settle the form: all 12
  // facets have to come out.
  MeshTest::writeFile("solidhead.stl", MeshTest::binaryStl(MeshTest::cubeFacets(), "solid binary"));
  EXPECT_EQ(load("solidhead.stl")->numTriangles(), 12u);
}

// A file that is neither a binary STL of its size nor text is refused naming
// what its header announces and what it holds, without a source location.
TEST(MeshStl, SizeMismatchIsNamed)
{
  const std::string cube = MeshTest::binaryStl(MeshTest::cubeFacets()); // 684 bytes, 12 facets
  std::string wrap = cube;
  // A count whose 32-bit size wraps round to the real size: 2^31 + 12 facets.
  const uint32_t n = 0x80000000u + 12u;
  // 2147483660 facets need 84 + 50 * 2147483660 = 107374183084 bytes, which is 25 * 2^32 + 684.
  // Cut to 32 bits that is 684, the real size, so only a wider calculation notices the false
  // count. The count sits at offset 80, right after the header.
  memcpy(&wrap[80], &n, 4);
  struct Case
  {
    // A std::string, because the binary rows contain zero bytes that would end a C string.
    std::string bytes;
    std::string message; // after "[MeshFormat_stl::load] - " or "[MeshFormat_stl::loadASCII] - "
  } cases[] = {
      {cube.substr(0, 300), "binary STL 'x.stl' announces 12 triangles but holds 300 bytes"},
      {cube + "x", "binary STL 'x.stl' announces 12 triangles but holds 685 bytes"},
      // A header starting with "solid": tried as text first.
      {MeshTest::binaryStl(MeshTest::cubeFacets(), "solid binary").substr(0, 300),
       "binary STL 'x.stl' announces 12 triangles but holds 300 bytes"},
      {wrap, "binary STL 'x.stl' announces 2147483660 triangles but holds 684 bytes"},
      {std::string(50, '\0'), "binary STL 'x.stl' holds 50 bytes, fewer than the 84 of its header"},
      {std::string("\0\0\0", 3), "binary STL 'x.stl' holds 3 bytes, fewer than the 84 of its header"},
      // Text that does not start with "solid", long or short.
      {std::string(100, 'a'), "file 'x.stl' is not an ascii STL"},
      {"facet normal 0 0 1\n", "file 'x.stl' is not an ascii STL"},
      {"solid x\nendsolid x\n", "file 'x.stl' has no triangles"},
  };
  for (const Case &c : cases) {
    MeshTest::writeFile("x.stl", c.bytes);
    const std::string msg = fatalOf([] { delete loadTriangleMesh("x.stl"); });
    // The table's wording tells which reader speaks: messages that begin with "binary" come from
    // load, the others from loadASCII.
    const std::string reader = c.message.rfind("binary", 0) == 0 ? "load" : "loadASCII";
    EXPECT_EQ(msg, "[MeshFormat_stl::" + reader + "] - " + c.message) << c.message;
  }
}

TEST(MeshStl, FilesWithoutTrianglesRaise)
{
  // The file is well formed, 84 bytes with a count of 0, so it is refused for being empty and not
  // for its size.
  MeshTest::writeFile("none.stl", MeshTest::binaryStl({}));
  EXPECT_EQ(fatalOf([] { delete loadTriangleMesh("none.stl"); }),
            "[MeshFormat_stl::load] - file 'none.stl' has no triangles");
  EXPECT_EQ(fatalOf([] { delete loadTriangleMesh("missing.stl"); }).rfind(
                "[MeshFormat_stl::load] - cannot open file 'missing.stl'", 0),
            0u);
}

TEST(MeshStl, AsciiGrammarErrors)
{
  struct Case
  {
    const char *text;
    const char *message;
  };
  // The rows break the grammar one word at a time. Keywords must be in lower case, and so must the
  // exponent: 1E2 gives the number 1 and leaves "E2" behind as a word, although 2.5e-1 is read
  // elsewhere. In the last row the line end makes the reader look for another facet, and it finds
  // an empty word.
  const Case cases[] = {
      // "solid" alone on its line: the next line is the name.
      {"solid\nx\nouter loop\n", "invalid file format ('facet' expected, got 'outer')"},
      {"SOLID x\n", "file 'bad.stl' is not an ascii STL"},
      {"solid x\nFACET normal 0 0 1\n", "invalid file format ('facet' expected, got 'FACET')"},
      {"solid x\nfacet norm 0 0 1\n", "invalid file format ('normal' expected, got 'norm')"},
      {"solid x\nfacet normal 0 0 1 inner loop\n", "invalid file format ('outer' expected, got 'inner')"},
      {"solid x\nfacet normal 0 0 1 outer hoop\n", "invalid file format ('loop' expected, got 'hoop')"},
      {"solid x\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1E2 0 0 vertex 0 1 0\n",
       "invalid file format ('vertex' expected, got 'E2')"},
      {"solid x\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 vertex 1 1 0\n",
       "invalid file format ('endloop' expected, got 'vertex')"},
      {"solid x\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop end\n",
       "invalid file format ('endfacet' expected, got 'end')"},
      // A line end after the last facet without "endsolid".
      {"solid x\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\n",
       "invalid file format ('facet' expected, got '')"},
  };
  for (const Case &c : cases) {
    MeshTest::writeFile("bad.stl", c.text);
    std::string msg = fatalOf([] { delete loadTriangleMesh("bad.stl"); });
    // The reader's message alone: no source file and line.
    EXPECT_EQ(msg, std::string("[MeshFormat_stl::loadASCII] - ") + c.message) << c.text;
  }
}

TEST(MeshStl, AsciiEndingRightAfterTheLastFacetLoads)
{
  // The substr drops the final line end, so the file stops right at "endfacet". With that line
  // end, and still no "endsolid", the same kind of text is refused in the table above.
  MeshTest::writeFile("open.stl", "solid x\n" + AsciiFacet.substr(0, AsciiFacet.size() - 1));
  auto m = load("open.stl");
  EXPECT_EQ(m->numTriangles(), 1u);
  EXPECT_EQ(m->vertex(1).pos, v3f(1, 0, 0));
  EXPECT_EQ(m->vertex(1).normal, v3f(0, 0, 1));
}

TEST(MeshStl, SaveWritesTheBinaryLayout)
{
  MeshTest::writeFile("c.stl", MeshTest::binaryStl(MeshTest::cubeFacets()));
  auto m = load("c.stl");
  // Unnormalised vertex normals: the file holds their mean.
  m->vertex(0).normal = v3f(0, 0, 3);
  m->vertex(1).normal = v3f(0, 3, 0);
  m->vertex(2).normal = v3f(3, 0, 0);
  saveTriangleMesh("saved.stl", *m);
  std::string bytes = MeshTest::readFile("saved.stl");
  ASSERT_EQ(bytes.size(), 684u);
  EXPECT_EQ(bytes.substr(0, 13), "Cadmo_STL_1.0");
  // The 13 characters of the name and 67 zero bytes fill the 80-byte header, which puts the count
  // at offset 80.
  EXPECT_EQ(bytes.substr(13, 67), std::string(67, '\0'));
  uint32_t n;
  memcpy(&n, &bytes[80], 4);
  EXPECT_EQ(n, 12u);
  float first[12];
  memcpy(first, &bytes[84], sizeof(first));
  // The mean of (0, 0, 3), (0, 3, 0) and (3, 0, 0) is (1, 1, 1). Its length is not 1, so the file
  // holds the plain mean, not scaled to a unit vector.
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[1], 1.0f);
  EXPECT_EQ(first[2], 1.0f);
  // The 12 floats of a facet, normal and three corners, take 48 bytes; the two bytes after them
  // are the attribute count, written as 0.
  EXPECT_EQ(bytes.substr(84 + 48, 2), std::string(2, '\0'));

  // Loading it again gives the same positions and recomputed normals.
  auto back = load("saved.stl");
  ASSERT_EQ(back->numVertices(), 36u);
  for (uint i = 0; i < 36; ++i) {
    EXPECT_EQ(back->vertex(i).pos, m->vertex(i).pos);
  }
  // Neither the (0, 0, 3) set above nor the (1, 1, 1) in the file comes back: the corners alone
  // decide the normal.
  EXPECT_EQ(back->vertex(0).normal, v3f(0, 0, -1));
}

TEST(MeshStl, SavePositionOnlyMeshWritesFacetNormals)
{
  using MeshTest::Pos;
  // The records sit at the end of their allocation: a reader going past a
  // 12-byte record would read the next vertex or leave the array.
  TriangleMesh_generic<Pos> m(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  m.vertex(0).pos = v3f(0, 0, 0);
  m.vertex(1).pos = v3f(2, 0, 0);
  m.vertex(2).pos = v3f(0, 2, 0);
  m.triangle(0) = TriangleMesh_generic<Pos>::Triangle(0u, 1u, 2u);
  saveTriangleMesh("flat.stl", m);
  std::string bytes = MeshTest::readFile("flat.stl");
  // One facet: 84 + 50 = 134 bytes.
  ASSERT_EQ(bytes.size(), 134u);
  float rec[12];
  memcpy(rec, &bytes[84], sizeof(rec));
  EXPECT_EQ(rec[0], 0.0f);
  EXPECT_EQ(rec[1], 0.0f);
  // The mesh has no normals to average, so the facet's own is used: (2, 0, 0) x (0, 2, 0) = (0, 0,
  // 4), which is (0, 0, 1) at unit length.
  EXPECT_EQ(rec[2], 1.0f);
  // Floats 3 to 5 are corner 0, so float 6 is the x of corner 1.
  EXPECT_EQ(rec[6], 2.0f);
}

TEST(MeshStl, SaveToAnUnwritablePath)
{
  // The mesh can stay empty, since opening the file already fails. The plugin is called directly
  // here, and its message keeps the [caller] line; the same failure through saveTriangleMesh ends
  // after the system's cause.
  TriangleMesh_generic<MeshFormat_stl::t_VertexData> m;
  EXPECT_EQ(fatalOf([&] {
                 TriangleMeshFormatManager::instance().getPlugin("stl")->save("no/such/dir/x.stl", m); }).rfind(
                "[MeshFormat_stl::save] - cannot open file 'no/such/dir/x.stl' for writing "
                "(No such file or directory)\n  [caller] file ",
                0),
            0u);
}

TEST(MeshStl, SaveRefusesTrianglesNamingMissingVertices)
{
  MeshFormat_stl::Mesh m(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormal()));
  // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
  m.triangle(0) = StlMesh::Triangle(0u, 1u, 3u);
  EXPECT_EQ(fatalOf([&] { saveTriangleMesh("broken.stl", m); }).rfind(
                "[MeshFormat_stl::save] - triangle 0 uses vertex 3 of 3\n  [caller] file ", 0),
            0u);
  // A refused mesh must leave no file behind, not even an empty one.
  EXPECT_FALSE(Cadmo::System::File::exists("broken.stl"));
}

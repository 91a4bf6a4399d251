/*
 * Checks the OFF reader and writer against small files whose text is spelled out in the tests. A
 * fixture writes the text to x.off, then loads it either as a typed mesh for inspection or through
 * the general loader to collect the fatal message. The cases pin down which normals shared
 * vertices end up with, the exact wording for malformed input, and the text and precision that a
 * save produces. Message wording and whitespace are compared literally, so a change to either in
 * the OFF code has to be matched here.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_off.h"

#include "MeshQuietLoad.h"
#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;
typedef MeshFormat_off::Mesh OffMesh;
typedef OffMesh::Triangle Tri;

namespace {

class MeshOff : public MeshTest::ScratchFolder
{
protected:
  // When err is given it receives what the load printed, so a test can compare the progress line
  // as well as the mesh.
  std::unique_ptr<OffMesh> loadText(const std::string &text, std::string *err = nullptr)
  {
    MeshTest::writeFile("x.off", text);
    return MeshTest::loadAs<OffMesh>("x.off", err);
  }

  // Expects the load to end in a fatal error and returns its message. The delete matters if the
  // load succeeds after all, as the mesh would otherwise leak.
  std::string failure(const std::string &text)
  {
    MeshTest::writeFile("x.off", text);
    return MeshTest::quietFatalOf([] { delete loadTriangleMesh("x.off"); });
  }
};

// Serves both as input and as the expected output of a save, so its spacing and final newline must
// match the writer exactly.
const std::string Triangle = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

} // namespace

TEST_F(MeshOff, LoadsSharedVerticesWithTheLastFacetNormal)
{
  // Triangle 0 faces +z, triangle 1 (sharing vertices 1 and 2) faces -z;
  // triangle 2 is degenerate and zeroes the normal of vertex 0.
  const std::string text = "OFF 5 3 0\n0 0 0  1 0 0\n0 1 0\n1 1 0\n2 2 2\n"
                           "3 0 1 2\n3 1 2 3\n3 0 4 4\n";
  std::string err;
  auto m = loadText(text, &err);
  EXPECT_EQ(err, "[off] loading mesh 'OFF', file 'x.off'\n");
  // The counts share a line with the header and two vertices share another, so values have to be
  // split at whitespace, not at line ends.
  ASSERT_EQ(m->numVertices(), 5u);
  ASSERT_EQ(m->numTriangles(), 3u);
  EXPECT_EQ(m->numSurfaces(), 0u);
  EXPECT_EQ(m->triangle(1), Tri(1, 2, 3));
  EXPECT_EQ(m->vertex(3).pos, v3f(1, 1, 0));
  // Normals are overwritten, not summed: vertices 1 and 2 get +z from triangle 0, then -z from
  // triangle 1. Averaging would give zero here.
  EXPECT_EQ(m->vertex(1).normal, v3f(0, 0, -1));
  EXPECT_EQ(m->vertex(2).normal, v3f(0, 0, -1));
  EXPECT_EQ(m->vertex(0).normal, v3f(0, 0, 0));
  EXPECT_EQ(m->vertex(4).normal, v3f(0, 0, 0));
  ASSERT_FALSE(m->mvf().isNull());
  EXPECT_TRUE(m->mvf()->hasAttribute(MVF::Float, MVF::Normal, 3));
  // Three position floats and three normal floats of 4 bytes each make 24.
  EXPECT_EQ(m->mvf()->size(), 24);
}

TEST_F(MeshOff, Errors)
{
  struct Case
  {
    std::string text;
    const char *message;
  };
  const std::string p = "[MeshFormat_off::load] - ";
  // An early end has two wordings: a file that stops among the vertices has its name in quotes,
  // one that stops in the counts or faces has it in parentheses. A '#' line before the counts is
  // not skipped and ends as "has no triangles".
  const std::vector<Case> cases = {
      {"off\n3 1 0\n", "file 'x.off' is not an OFF"},
      {"1OFF\n3 1 0\n", "file 'x.off' is not an OFF"},
      {"# c\nOFF\n3 1 0\n", "file 'x.off' is not an OFF"},
      {"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2 2\n", "face is not a triangle (currently unsupported) - 'x.off'"},
      {"OFF\n3 1 0\n0 0 0\n1 0 0", "premature end of file! 'x.off'"},
      {"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1", "premature end of file! (x.off)"},
      {"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n", "premature end of file! (x.off)"},
      {"OFF\n3 1", "premature end of file! (x.off)"},
      {"OFF", "premature end of file! (x.off)"},
      {"OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n", "file 'x.off' has no triangles"},
      {"OFF\n-3 1 0\n", "file 'x.off' has no triangles"},
      {"OFF\n# counts\n3 1 0\n", "file 'x.off' has no triangles"},
      {"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "face 0 uses vertex 3, outside 0..2 - 'x.off'"},
      {"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", "face 0 uses vertex -1, outside 0..2 - 'x.off'"},
      // Counts the file cannot hold are refused before anything is allocated.
      {"OFF\n2000000000 1 0\n0 0 0\n", "premature end of file! 'x.off'"},
  };
  for (const Case &c : cases) {
    const std::string msg = failure(c.text);
    // rfind with position 0 tests for a prefix, because the message goes on with the caller's
    // source file.
    EXPECT_EQ(msg.rfind(p + c.message + "\n  [caller] file ", 0), 0u) << c.text << " -> " << msg;
  }
  // Empty input fails the header check instead of being reported as a premature end.
  EXPECT_EQ(failure("").rfind(p + "file 'x.off' is not an OFF", 0), 0u);
  EXPECT_EQ(MeshTest::fatalOf([] { delete loadTriangleMesh("absent.off"); })
                .rfind("Cadmo::CppHelpers::FileStream - cannot open 'absent.off'\n  [caller] file ", 0),
            0u);
}

TEST_F(MeshOff, SaveAndLoadAgain)
{
  auto m = loadText(Triangle);
  saveTriangleMesh("s.off", *m);
  EXPECT_EQ(MeshTest::readFile("s.off"), Triangle);

  // Six significant digits; any record type.
  TriangleMesh_generic<MeshTest::Pos> p(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  p.vertex(0).pos = v3f(1.0f / 3.0f, 1e-7f, 1234567.0f);
  p.vertex(1).pos = v3f(1, 0, 0);
  p.vertex(2).pos = v3f(0, 1, 0);
  p.triangle(0) = Tri(2, 0, 1);
  saveTriangleMesh("p.off", p);
  // Saving loses precision: 1234567 comes out as 1.23457e+06, which reads back as 1234570.
  EXPECT_EQ(MeshTest::readFile("p.off"), "OFF\n3 1 0\n0.333333 1e-07 1.23457e+06\n1 0 0\n0 1 0\n3 2 0 1\n");
  auto back = loadText(MeshTest::readFile("p.off"));
  EXPECT_EQ(back->triangle(0), Tri(2, 0, 1));
  EXPECT_FLOAT_EQ(back->vertex(0).pos[0], 0.333333f);

  // Calling the plugin directly yields a message without the "[caller]" line, so the whole text
  // can be compared.
  EXPECT_EQ(MeshTest::fatalOf([&] {
                 TriangleMeshFormatManager::instance().getPlugin("off")->save("no/such/folder/x.off", p); }),
            "[MeshFormat_off::save] - cannot open file 'no/such/folder/x.off' for writing (No such file or directory)");
}

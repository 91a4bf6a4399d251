/*
 * Checks the reader of Doom3 proc files on small texts assembled in memory: square() makes one
 * surface, model() wraps surfaces into a model, and Header opens the file that writeFile puts on
 * disk. load() reads it through the format registry and returns the typed mesh with the captured
 * diagnostics, whereas the error table goes through quietFatalOf. File names matter, because
 * messages quote them and a map file of the same stem moves models, so the tests use different
 * stems. The plugin's area counter persists between loads, so its value is compared with an
 * earlier reading.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_proc.h"

#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;
typedef MeshFormat_proc::Mesh ProcMesh;

using MeshTest::contains;

namespace {

std::unique_ptr<ProcMesh> load(const std::string &path, std::string *err = nullptr)
{
  return MeshTest::loadAs<ProcMesh>(path, err);
}

// The call inside the lambda is the load above, so the reader's stderr stays captured; loadAs ends
// the capture before it rethrows, which leaves none open here.
std::string fatalOf(const std::string &path)
{
  return MeshTest::fatalOf([&] { load(path); });
}

// One surface of a unit square at height z: 4 vertices, 6 indices.
std::string square(int number, const std::string &material, float z, const std::string &indices = "0 1 2 0 2 3",
                   int numIndices = 6)
{
  char buf[1024];
  // The eight numbers of a vertex are position, texture coordinates and normal: corner 2 is ( 1 1
  // z 1 1 0 0 1 ). numIndices is written as given and not derived from indices, so a test can
  // announce a count that its list does not have.
  snprintf(buf, sizeof(buf),
           "\t/* surface %d */ {\n\t\t\"%s\" /* numVerts = */ 4 /* numIndexes = */ %d\n"
           "\t\t( 0 0 %g 0 0 0 0 1 ) ( 1 0 %g 1 0 0 0 1 ) ( 1 1 %g 1 1 0 0 1 ) ( 0 1 %g 0 1 0 0 1 )\n"
           "\t\t%s\n\t}\n",
           number, material.c_str(), numIndices, z, z, z, z, indices.c_str());
  return buf;
}

std::string model(const std::string &name, const std::vector<std::string> &surfaces)
{
  std::string s = "model { /* name = */ \"" + name + "\" /* numSurfaces = */ " + std::to_string(surfaces.size()) + "\n\n";
  for (const std::string &surface : surfaces) {
    s += surface;
  }
  return s + "}\n\n";
}

const std::string Header = "mapProcFile003\n\n";
const std::string Portals = "interAreaPortals { /* numAreas = */ 2 /* numIAP = */ 1\n"
                            "/* interAreaPortal format is: numPoints positiveSideArea negativeSideArea ( point) ... */\n"
                            "/* iap 0 */ 4 1 0 ( 0 0 0 ) ( 1 0 0 ) ( 1 1 0 ) ( 0 1 0 )\n}\n";

} // namespace

TEST(MeshProc, AreaModelWithTwoSurfaces)
{
  MeshTest::writeFile("two.proc", Header + model("_area0", {square(0, "textures/a", 0), square(1, "textures/b", 5)}) + Portals);
  std::string err;
  auto m = load("two.proc", &err);
  EXPECT_EQ(m->numVertices(), 8u);
  EXPECT_EQ(m->numTriangles(), 4u);
  ASSERT_EQ(m->numSurfaces(), 2u);
  EXPECT_EQ(m->surfaceAt(0).textureName, "textures/a");
  EXPECT_EQ(m->surfaceAt(1).textureName, "textures/b");
  ASSERT_EQ(m->surfaceNumTriangles(1), 2u);
  for (uint j = 0; j < 2; ++j) {
    // Both squares number their corners 0 to 3 in the file. In the joined mesh the first square's
    // four vertices come first, so the second square's indices must be shifted to 4 to 7.
    const uint *t = m->triangleAt(m->surfaceTriangleAt(1, j));
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(t[c], 4u);
      EXPECT_LE(t[c], 7u);
    }
  }
  // Vertex 5 is corner 1 of the second square (4 + 1), at (1, 0, 5); vertex 6 is its corner 2,
  // with uv (1, 1).
  EXPECT_FLOAT_EQ(m->vertex(5).pos.x(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(5).pos.z(), 5.0f);
  EXPECT_FLOAT_EQ(m->vertex(6).uv.y(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(6).normal.z(), 1.0f);
  EXPECT_TRUE(contains(err, "Doom3 proc file: two.proc\n")) << err;
  // Only the end of the line is compared, since the number before the colon depends on the loads
  // already done in this process.
  EXPECT_TRUE(contains(err, ": _area0\n")) << err;
  EXPECT_TRUE(contains(err, "       -> 2 surfaces\n       -> 8 vertices\n       -> 4 triangles\n")) << err;
  EXPECT_FALSE(contains(err, "Parsing map file")) << err;
}

TEST(MeshProc, OtherModelsAreSkippedAndDecalsStayEmpty)
{
  MeshTest::writeFile("skip.proc", Header + model("_areaX", {square(0, "textures/decals/blood", 0), square(1, "textures/a", 1)}) +
                                       model("door", {square(0, "textures/door", 2)}));
  std::string err;
  auto m = load("skip.proc", &err);
  // Of the twelve vertices written, only the four of textures/a remain: neither the decal nor the
  // model "door" contributes any.
  EXPECT_EQ(m->numVertices(), 4u);
  EXPECT_EQ(m->numTriangles(), 2u);
  ASSERT_EQ(m->numSurfaces(), 2u);
  // The decal surface keeps its place without triangles, so textures/a is still surface 1, as in
  // the file.
  EXPECT_EQ(m->surfaceNumTriangles(0), 0u);
  EXPECT_EQ(m->surfaceAt(1).textureName, "textures/a");
  EXPECT_EQ(m->triangleAt(0)[0], 0u);
  EXPECT_FALSE(contains(err, "door")) << err;
}

TEST(MeshProc, CompanionMapMovesItsModel)
{
  MeshTest::writeFile("moved.proc", Header + model("_area0", {square(0, "textures/a", 0)}) +
                                        model("_area1", {square(0, "textures/a", 0)}));
  // The first entity gives _area1 its origin and carries a brush whose nested braces must be
  // passed over. The second names the same model with 9 9 9, and the positions below show that the
  // first one counts.
  MeshTest::writeFile("moved.map", "Version 2\n{\n \"classname\" \"func_static\"\n \"model\" \"_area1\"\n"
                                   " \"origin\" \"1 2 3\"\n {\n  brushDef3\n  {\n   ( 1 0 0 0 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"x\" 0 0 0\n  }\n }\n}\n"
                                   "{\n \"model\" \"_area1\"\n \"origin\" \"9 9 9\"\n}\n");
  std::string err;
  auto m = load("moved.proc", &err);
  EXPECT_TRUE(MeshTest::startsWith(err, "Parsing map file: moved.map\n")) << err;
  EXPECT_FLOAT_EQ(m->vertex(0).pos.x(), 0.0f);
  // Vertex 4 is the first corner of _area1, written at (0, 0, 0), so its new position is the
  // origin 1 2 3 itself.
  EXPECT_FLOAT_EQ(m->vertex(4).pos.x(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(4).pos.y(), 2.0f);
  EXPECT_FLOAT_EQ(m->vertex(4).pos.z(), 3.0f);
  std::remove("moved.map");
}

TEST(MeshProc, AreaNumbersRunOnAcrossLoads)
{
  MeshTest::writeFile("count.proc", Header + model("_area0", {square(0, "textures/a", 0)}));
  MeshFormat_proc *plugin = dynamic_cast<MeshFormat_proc *>(TriangleMeshFormatManager::instance().getPlugin("proc"));
  ASSERT_NE(plugin, nullptr);
  // Other tests may have loaded areas through this same plugin object, so the count need not start
  // at 0. With before = 5, the two loads must be reported as model 5 and model 6.
  const int before = plugin->numAreasRead();
  testing::internal::CaptureStderr();
  std::unique_ptr<TriangleMesh> a(plugin->load("count.proc"));
  std::unique_ptr<TriangleMesh> b(plugin->load("count.proc"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "model " + std::to_string(before) + ": _area0\n")) << err;
  EXPECT_TRUE(contains(err, "model " + std::to_string(before + 1) + ": _area0\n")) << err;
  EXPECT_EQ(plugin->numAreasRead(), before + 2);
}

TEST(MeshProc, Errors)
{
  struct Case
  {
    const char *name;
    std::string text;
    std::string message;
  };
  // "outside" uses index 4 where 0 to 3 exist; "short" announces 6 indices but lists 4, so the
  // closing brace comes where a number is due. In "cut", substr applies to model() alone: the
  // header stays whole and the text stops after the two counts, before the first vertex.
  const Case cases[] = {
      {"notriple", Header + model("_area0", {square(0, "t", 0, "0 1 2 0", 4)}),
       "MeshFormat_proc::load - index count not a multiple of 3 in surface 0 of 'notriple.proc'"},
      {"outside", Header + model("_area0", {square(0, "t", 0, "0 1 4 0 2 3")}),
       "MeshFormat_proc::load - index outside the vertices in surface 0 of 'outside.proc'"},
      {"negative", Header + model("_area0", {square(0, "t", 0, "0 1 -1 0 2 3")}),
       "MeshFormat_proc::load - index outside the vertices in surface 0 of 'negative.proc'"},
      {"short", Header + model("_area0", {square(0, "t", 0, "0 1 2 0", 6)}),
       "MeshFormat_proc::load - integer expected in 'short.proc'"},
      {"cut", Header + model("_area0", {square(0, "t", 0)}).substr(0, 120),
       "MeshFormat_proc::load - unexpected end of file 'cut.proc'"},
      {"cutcount", Header + "model { /* name = */ \"_area0\" /* numSurfaces = */ ",
       "MeshFormat_proc::load - unexpected end of file 'cutcount.proc'"},
      {"empty", Header + model("door", {square(0, "t", 0)}), "MeshFormat_proc::load - file 'empty.proc' has no triangles"},
      {"decals", Header + model("_area0", {square(0, "textures/decals/x", 0)}),
       "MeshFormat_proc::load - file 'decals.proc' has no triangles"},
  };
  for (const Case &c : cases) {
    const std::string path = std::string(c.name) + ".proc";
    MeshTest::writeFile(path, c.text);
    const std::string msg =
        MeshTest::quietFatalOf([&] { std::unique_ptr<TriangleMesh> m(loadTriangleMesh(path.c_str())); });
    EXPECT_TRUE(MeshTest::startsWith(msg, c.message + "\n  [caller] file ")) << c.name << ": " << msg;
  }

  ProcMesh mesh;
  EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh("o.proc", mesh); }),
            "MeshFormat_proc::save - Sorry, cannot save in proc format: o.proc");
  // Opening the file fails in FileStream, so the message carries that prefix and not the format's.
  EXPECT_TRUE(MeshTest::startsWith(fatalOf("missing.proc"), "Cadmo::CppHelpers::FileStream - cannot open 'missing.proc'"));
}

#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_map.h"

#include "LoadBoundedRun.h"
#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;
typedef MeshFormat_map::Mesh MapMesh;

using MeshTest::contains;

namespace {

// Loads through the registry; the reader's stderr goes to 'err'.
std::unique_ptr<MapMesh> load(const std::string &path, std::string *err = nullptr)
{
  return MeshTest::loadAs<MapMesh>(path, err);
}

std::string fatalOf(const std::string &path, std::string *err = nullptr)
{
  return MeshTest::fatalOf([&] { load(path, err); });
}

// One brush line: plane (a b c d), an identity-like texture transform.
std::string plane(const std::string &abcd, const std::string &material = "textures/base/wall")
{
  return "  ( " + abcd + " ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"" + material + "\" 0 0 0\n";
}

const std::vector<std::string> BoxPlanes = {"1 0 0 0", "-1 0 0 -2", "0 1 0 0", "0 -1 0 -1", "0 0 1 0", "0 0 -1 -1"};

std::string brush(const std::vector<std::string> &planes, const std::vector<std::string> &materials = {})
{
  std::string s = " {\n  brushDef3\n  {\n";
  for (size_t i = 0; i < planes.size(); ++i) {
    s += plane(planes[i], i < materials.size() ? materials[i] : "textures/base/wall");
  }
  return s + "  }\n }\n";
}

std::string entity(const std::string &body, const std::string &keys = "")
{
  return "{\n \"classname\" \"worldspawn\"\n" + keys + body + "}\n";
}

std::string patch(int w, int h, const std::function<float(int, int)> &z, const char *kind = "patchDef2")
{
  std::string s = std::string(" {\n  ") + kind + "\n  {\n   \"textures/patch\"\n   ( " + std::to_string(w) + " " +
                  std::to_string(h) + (std::string(kind) == "patchDef3" ? " 0 0" : "") + " 0 0 0 )\n   (\n";
  for (int i = 0; i < w; ++i) {
    s += "    ( ";
    for (int j = 0; j < h; ++j) {
      s += "( " + std::to_string(10 * i) + " " + std::to_string(10 * j) + " " + std::to_string(z(i, j)) + " 0 0 ) ";
    }
    s += ")\n";
  }
  return s + "   )\n  }\n }\n";
}

float flat(int, int) { return 0.0f; }

void expectBox(const MapMesh &m, v3f lo, v3f hi)
{
  const auto &box = m.bbox();
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(box.mins.data()[k], lo.data()[k]) << k;
    EXPECT_FLOAT_EQ(box.maxs.data()[k], hi.data()[k]) << k;
  }
}

} // namespace

TEST(MeshMap, BoxBrushGivesSixQuadsNegated)
{
  MeshTest::writeFile("box.map", "Version 2\n" + entity(brush(BoxPlanes)));
  std::string err;
  auto m = load("box.map", &err);
  EXPECT_EQ(m->numVertices(), 24u);
  EXPECT_EQ(m->numTriangles(), 12u);
  expectBox(*m, v3f(-2, -1, -1), v3f(0, 0, 0));
  ASSERT_EQ(m->numSurfaces(), 1u);
  EXPECT_EQ(m->surfaceAt(0).textureName, "textures/base/wall");
  EXPECT_EQ(m->surfaceNumTriangles(0), 12u);
  EXPECT_FLOAT_EQ(m->surfaceAt(0).colour.x(), 1.0f);
  EXPECT_TRUE(contains(err, "Doom3 map file: box.map\n")) << err;
  EXPECT_TRUE(contains(err, "       -> 1 entities\n       -> 1 brushes\n       -> 0 portals\n       -> 0 patches\n")) << err;
  // Each face's normal is stored negated: every vertex normal is a unit axis
  // pointing into the original brush region, i.e. out of the negated one.
  for (uint i = 0; i < m->numVertices(); ++i) {
    EXPECT_FLOAT_EQ(Cadmo::Math::length(m->vertex(i).normal), 1.0f);
  }
  // The first face lies on x = 0 (negated: x = 0), with a fan of two triangles.
  const uint *t = m->triangleAt(0);
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 1u);
  EXPECT_EQ(t[2], 2u);
}

TEST(MeshMap, EntityOriginMovesItsBrushes)
{
  MeshTest::writeFile("origin.map", entity(brush(BoxPlanes), " \"origin\" \"10 0 0\"\n"));
  auto m = load("origin.map");
  expectBox(*m, v3f(8, -1, -1), v3f(10, 0, 0));
}

TEST(MeshMap, SharedMaterialsGiveOneSurfaceInNameOrder)
{
  const std::vector<std::string> zz(6, "textures/zz");
  std::vector<std::string> mixed(6, "textures/zz");
  mixed[0] = "textures/aa";
  MeshTest::writeFile("mats.map", entity(brush(BoxPlanes, zz) + brush(BoxPlanes, mixed)));
  auto m = load("mats.map");
  ASSERT_EQ(m->numSurfaces(), 2u);
  EXPECT_EQ(m->surfaceAt(0).textureName, "textures/aa");
  EXPECT_EQ(m->surfaceNumTriangles(0), 2u);
  EXPECT_EQ(m->surfaceAt(1).textureName, "textures/zz");
  EXPECT_EQ(m->surfaceNumTriangles(1), 22u);
  EXPECT_EQ(m->numTriangles(), 24u);
}

TEST(MeshMap, OpenBrushIsLeftOutButCounted)
{
  std::vector<std::string> open = BoxPlanes;
  open.erase(open.begin() + 1);
  MeshTest::writeFile("open.map", entity(brush(open) + brush(BoxPlanes)));
  std::string err;
  auto m = load("open.map", &err);
  EXPECT_TRUE(contains(err, "       -> warning: brush 0 not closed.\n")) << err;
  EXPECT_FALSE(contains(err, "brush 1 not closed")) << err;
  EXPECT_TRUE(contains(err, "       -> 2 brushes\n")) << err;
  EXPECT_EQ(m->numTriangles(), 12u);
  expectBox(*m, v3f(-2, -1, -1), v3f(0, 0, 0));
}

TEST(MeshMap, PortalNoDrawAndClipFacesGiveNoTriangles)
{
  std::vector<std::string> mats(6, "textures/base/wall");
  mats[0] = "textures/editor/visportal";
  mats[1] = "textures/common/nodraw";
  mats[2] = "textures/common/player_clip";
  MeshTest::writeFile("portal.map", entity(brush(BoxPlanes, mats)));
  std::string err;
  auto m = load("portal.map", &err);
  EXPECT_EQ(m->numTriangles(), 6u);
  EXPECT_EQ(m->numVertices(), 12u);
  EXPECT_TRUE(contains(err, "       -> 1 portals\n")) << err;
}

TEST(MeshMap, PatchBlocks)
{
  struct Case
  {
    int w, h;
    uint vertices, triangles;
  };
  const Case cases[] = {{3, 3, 16, 18}, {5, 3, 32, 36}, {4, 3, 16, 18}, {5, 5, 64, 72}};
  for (const Case &c : cases) {
    MeshTest::writeFile("patch.map", entity(patch(c.w, c.h, flat)));
    std::string err;
    auto m = load("patch.map", &err);
    EXPECT_EQ(m->numVertices(), c.vertices) << c.w << "x" << c.h;
    EXPECT_EQ(m->numTriangles(), c.triangles) << c.w << "x" << c.h;
    EXPECT_EQ(m->numSurfaces(), 0u);
    EXPECT_TRUE(contains(err, "       -> 1 patches\n")) << err;
  }
  // The 3 x 3 flat patch: corners at the file's own coordinates (negated
  // twice), normals of unit length along z.
  MeshTest::writeFile("patch.map", entity(patch(3, 3, flat, "patchDef3")));
  auto m = load("patch.map");
  expectBox(*m, v3f(0, 0, 0), v3f(20, 20, 0));
  EXPECT_FLOAT_EQ(std::fabs(m->vertex(5).normal.z()), 1.0f);
}

TEST(MeshMap, CurvedPatchRefines)
{
  MeshTest::writeFile("curved.map", entity(patch(3, 3, [](int i, int j) { return (i == 1 && j == 1) ? 400.0f : 0.0f; })));
  auto m = load("curved.map");
  EXPECT_GT(m->numVertices(), 16u);
  const uint n = m->numVertices();
  // Grids are powers of two a side, at most 32.
  bool square = false;
  for (uint a : {8u, 16u, 32u}) {
    square = square || n == a * a;
  }
  EXPECT_TRUE(square) << n;
}

TEST(MeshMap, SmallPatchGivesNoBlock)
{
  MeshTest::writeFile("small.map", entity(patch(2, 3, flat) + brush(BoxPlanes)));
  auto m = load("small.map");
  EXPECT_EQ(m->numTriangles(), 12u);
}

TEST(MeshMap, Errors)
{
  // A brush line that starts with neither "(" nor "}".
  MeshTest::writeFile("bad.map", "{\n {\n  brushDef3\n  {\n" + plane("1 0 0 0") + "  x\n  }\n }\n}\n");
  std::string err;
  std::string msg = fatalOf("bad.map", &err);
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - error in file\n  [caller] file ")) << msg;
  EXPECT_TRUE(contains(err, "x\n")) << err;

  // The end of the file inside a brush body.
  MeshTest::writeFile("cut.map", "{\n {\n  brushDef3\n  {\n" + plane("1 0 0 0"));
  msg = fatalOf("cut.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - error in file")) << msg;

  // The end of the file inside a patch header.
  MeshTest::writeFile("cutpatch.map", "{\n {\n  patchDef2\n  {\n \"t\"\n ( 3 ");
  msg = fatalOf("cutpatch.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - error in file")) << msg;

  // A patch header no grid of the file can fill.
  MeshTest::writeFile("huge.map", "{\n {\n  patchDef2\n  {\n \"t\"\n ( 100000 100000 0 0 0 )\n (\n");
  msg = fatalOf("huge.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - patch of 100000 x 100000 points in 'huge.map'")) << msg;

  // Each side is checked by itself: one over the bound, the other 1.
  MeshTest::writeFile("long.map", "{\n {\n  patchDef2\n  {\n \"t\"\n ( 5000 1 0 0 0 )\n (\n");
  msg = fatalOf("long.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - patch of 5000 x 1 points in 'long.map'")) << msg;

  // An unknown primitive is reported and reading goes on.
  // The primitive's body is not skipped: its brace ends the entity.
  MeshTest::writeFile("foo.map", entity(" {\n  foo\n }\n") + entity(brush(BoxPlanes)));
  auto m = load("foo.map", &err);
  EXPECT_TRUE(contains(err, "       -> unknown primitive foo\n")) << err;
  EXPECT_EQ(m->numTriangles(), 12u);

  // Nothing drawable.
  MeshTest::writeFile("empty.map", entity(""));
  msg = fatalOf("empty.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - file 'empty.map' has no triangles")) << msg;

  msg = fatalOf("missing.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "Cadmo::CppHelpers::FileStream - cannot open 'missing.map'")) << msg;

  MapMesh mesh;
  msg = MeshTest::fatalOf([&] { saveTriangleMesh("o.map", mesh); });
  EXPECT_EQ(msg, "MeshFormat_map::save - Sorry, cannot save in map format: o.map");
}

TEST(MeshMap, ManySidedFaceIsLeftOutNotFatal)
{
  // A prism of 60 sides: its caps would need 60 points.
  std::vector<std::string> planes = {"0 0 1 0", "0 0 -1 -1"};
  const int sides = 60;
  for (int k = 0; k < sides; ++k) {
    const double a = 2.0 * M_PI * k / sides;
    char line[128];
    snprintf(line, sizeof(line), "%.9f %.9f 0 -10", -std::cos(a), -std::sin(a));
    planes.push_back(line);
  }
  MeshTest::writeFile("cyl.map", entity(brush(planes) + brush(BoxPlanes)));
  std::string err;
  auto m = load("cyl.map", &err);
  EXPECT_TRUE(contains(err, "       -> warning: brush 0 has a face of more than 48 points, left out.\n")) << err;
  EXPECT_TRUE(contains(err, "       -> 2 brushes\n")) << err;
  EXPECT_EQ(m->numTriangles(), 12u);
}

// A patch of width 0 and height 2^31 - 1 holds no point, but its height
// must not drive a loop: refused with the file's name, at once.
TEST(MeshMap, PatchSidesCheckedBeforeAnyLoop)
{
  std::string bytes = "{\n{\npatchDef2\n{\n\"t\"\n( 0 2147483647 0 0 0 )\n(\n( ( 0 0 0 0 0 ) )\n)\n}\n}\n}\n";
  bytes.insert(bytes.find("( 0 2147"), std::string(73 - bytes.size(), ' '));
  ASSERT_EQ(bytes.size(), 73u);
  MeshTest::writeFile("tall.map", bytes);
  const MeshTest::BoundedResult r = MeshTest::runBounded([] { return fatalOf("tall.map"); }, 256ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_TRUE(MeshTest::startsWith(r.text, "MeshFormat_map::load - patch of 0 x 2147483647 points in 'tall.map'"))
      << r.text;
}

// A brush's planes are bounded: each is tried against every face so far.
// Within the bound a brush of many planes is read, a plane given twice making
// one face; past it the brush is refused, naming it, before more is read.
TEST(MeshMap, ManyPlanesInOneBrush)
{
  // Planes touching a sphere of radius 100.
  const auto ball = [](int count, int times) {
    std::vector<std::string> planes;
    for (int k = 0; k < count; ++k) {
      const double z = 1.0 - 2.0 * (k + 0.5) / count;
      const double a = k * 2.399963229728653, r = std::sqrt(1.0 - z * z);
      char line[128];
      snprintf(line, sizeof(line), "%.9f %.9f %.9f -100", -r * std::cos(a), -r * std::sin(a), -z);
      planes.insert(planes.end(), size_t(times), line);
    }
    return planes;
  };
  MeshTest::writeFile("once.map", entity(brush(ball(500, 1))));
  MeshTest::writeFile("twice.map", entity(brush(ball(500, 2))));
  auto once = load("once.map");
  auto twice = load("twice.map");
  // Faces of fewer than 6 points on average, every vertex on or just outside
  // the sphere; the planes given twice make the same mesh.
  EXPECT_GT(once->numTriangles(), 2u * 500u);
  EXPECT_LT(once->numTriangles(), 6u * 500u);
  ASSERT_EQ(twice->numVertices(), once->numVertices());
  ASSERT_EQ(twice->numTriangles(), once->numTriangles());
  for (uint i = 0; i < once->numVertices(); ++i) {
    const float r = Cadmo::Math::length(once->vertex(i).pos);
    EXPECT_GT(r, 99.9f);
    EXPECT_LT(r, 102.0f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(twice->vertex(i).pos.data()[k], once->vertex(i).pos.data()[k]);
    }
  }

  // 8,004 planes in the second brush: refused at its 1,025th.
  MeshTest::writeFile("tall.map", entity(brush(BoxPlanes) + brush(ball(8004, 1))));
  const std::string msg = fatalOf("tall.map");
  EXPECT_TRUE(MeshTest::startsWith(msg, "MeshFormat_map::load - brush 1 has more than 1024 planes in 'tall.map'"))
      << msg;
}

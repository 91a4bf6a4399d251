#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_3DS.h"

#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Cadmo::Mesh;
typedef MeshFormat_3DS::Mesh Mesh3DS;

namespace {

// 3D Studio files, written chunk by chunk: a chunk is its 16-bit id, its
// 32-bit size (header included) and its content, little-endian.
std::string w16(uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; }
std::string w32(uint32_t v) { return w16(uint16_t(v & 0xffff)) + w16(uint16_t(v >> 16)); }
std::string f32(float f)
{
  std::string s;
  MeshTest::appendFloat(s, f);
  return s;
}
std::string cstr(const std::string &s) { return s + std::string(1, '\0'); }
std::string chunk(uint16_t id, const std::string &content) { return w16(id) + w32(uint32_t(6 + content.size())) + content; }

std::string material(const std::string &name, float r, float g, float b)
{
  return chunk(0xAFFF, chunk(0xA000, cstr(name)) + chunk(0xA020, chunk(0x0010, f32(r) + f32(g) + f32(b))));
}

struct MeshSpec
{
  std::string name;
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<int, 3>> faces;
  std::vector<std::array<float, 2>> texels;
  std::vector<std::pair<std::string, std::vector<int>>> groups;
};

std::string mesh(const MeshSpec &m)
{
  std::string points = w16(uint16_t(m.points.size()));
  for (const auto &p : m.points) {
    points += f32(p[0]) + f32(p[1]) + f32(p[2]);
  }
  std::string body = chunk(0x4110, points);
  if (!m.texels.empty()) {
    std::string texels = w16(uint16_t(m.texels.size()));
    for (const auto &t : m.texels) {
      texels += f32(t[0]) + f32(t[1]);
    }
    body += chunk(0x4140, texels);
  }
  std::string faces = w16(uint16_t(m.faces.size()));
  for (const auto &f : m.faces) {
    faces += w16(uint16_t(f[0])) + w16(uint16_t(f[1])) + w16(uint16_t(f[2])) + w16(0);
  }
  for (const auto &[name, list] : m.groups) {
    std::string g = cstr(name) + w16(uint16_t(list.size()));
    for (int i : list) {
      g += w16(uint16_t(i));
    }
    faces += chunk(0x4130, g);
  }
  body += chunk(0x4120, faces);
  return chunk(0x4000, cstr(m.name) + chunk(0x4100, body));
}

std::string file3ds(const std::string &mdata) { return chunk(0x4D4D, chunk(0x0002, w32(3)) + chunk(0x3D3D, mdata)); }

std::unique_ptr<Mesh3DS> load(const std::string &path, std::string *err = nullptr)
{
  return MeshTest::loadAs<Mesh3DS>(path, err);
}

std::string fatalOf(const std::string &path)
{
  return MeshTest::fatalOf([&] { load(path); });
}

const MeshSpec Zeta = {"zeta",
                       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                       {{0, 1, 2}, {0, 3, 1}},
                       {{0, 0}, {0.25f, 0.75f}, {1, 1}, {0, 1}},
                       {{"mat_b", {0}}, {"mat_a", {1}}}};
const MeshSpec Alpha = {"alpha", {{100, 0, 0}, {101, 0, 0}, {100, 1, 0}}, {{0, 1, 2}}, {}, {{"mat_b", {0}}}};

} // namespace

TEST(Mesh3DS, MeshesAndMaterialsInFileOrder)
{
  MeshTest::writeFile("two.3ds", file3ds(material("mat_b", 1, 0, 0) + material("mat_a", 0, 1, 0) + mesh(Zeta) + mesh(Alpha)));
  std::string err;
  auto m = load("two.3ds", &err);
  EXPECT_TRUE(err.find("[3ds] 7 vertices, 3 triangles 2 surfaces\n") != std::string::npos) << err;
  EXPECT_TRUE(err.find("[3DS] num materials: 2\n") != std::string::npos) << err;
  ASSERT_EQ(m->numVertices(), 7u);
  ASSERT_EQ(m->numTriangles(), 3u);
  // zeta (stored first) before alpha, though lib3ds sorts them by name.
  EXPECT_FLOAT_EQ(m->vertex(1).pos.x(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(5).pos.x(), 101.0f);
  const uint *t = m->triangleAt(2);
  EXPECT_EQ(t[0], 4u);
  EXPECT_EQ(t[1], 5u);
  EXPECT_EQ(t[2], 6u);
  // Texture coordinates: (u, 1 - v); none in the file gives (0, 0).
  EXPECT_FLOAT_EQ(m->vertex(1).uv.x(), 0.25f);
  EXPECT_FLOAT_EQ(m->vertex(1).uv.y(), 0.25f);
  EXPECT_FLOAT_EQ(m->vertex(5).uv.x(), 0.0f);
  EXPECT_FLOAT_EQ(m->vertex(5).uv.y(), 0.0f);
  // A vertex shared by two faces keeps the corner normal of the later one.
  EXPECT_FLOAT_EQ(m->vertex(0).normal.y(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(2).normal.z(), 1.0f);
  // Surface i: material i (file order) with its diffuse colour.
  ASSERT_EQ(m->numSurfaces(), 2u);
  EXPECT_FLOAT_EQ(m->surfaceAt(0).colour.x(), 1.0f);
  EXPECT_FLOAT_EQ(m->surfaceAt(1).colour.y(), 1.0f);
  EXPECT_EQ(m->surfaceAt(0).textureName, "");
  ASSERT_EQ(m->surfaceNumTriangles(0), 2u);
  EXPECT_EQ(m->surfaceTriangleAt(0, 0), 0u);
  EXPECT_EQ(m->surfaceTriangleAt(0, 1), 2u);
  ASSERT_EQ(m->surfaceNumTriangles(1), 1u);
  EXPECT_EQ(m->surfaceTriangleAt(1, 0), 1u);
}

TEST(Mesh3DS, SurfacesFollowTheMaterials)
{
  MeshSpec bare = Alpha;
  bare.groups.clear();
  MeshTest::writeFile("bare.3ds", file3ds(mesh(bare)));
  auto m = load("bare.3ds");
  EXPECT_EQ(m->numSurfaces(), 0u);

  MeshTest::writeFile("unused.3ds", file3ds(material("m", 0, 0, 1) + mesh(bare)));
  m = load("unused.3ds");
  ASSERT_EQ(m->numSurfaces(), 1u);
  EXPECT_EQ(m->surfaceNumTriangles(0), 0u);

  // A group naming no material puts its faces in no surface.
  MeshSpec unknown = Alpha;
  unknown.groups = {{"other", {0}}};
  MeshTest::writeFile("unknown.3ds", file3ds(material("m", 0, 0, 1) + mesh(unknown)));
  m = load("unknown.3ds");
  EXPECT_EQ(m->surfaceNumTriangles(0), 0u);

  // Fewer texture coordinates than points: the rest get (0, 0).
  MeshSpec few = Zeta;
  few.texels.resize(2);
  MeshTest::writeFile("few.3ds", file3ds(mesh(few)));
  m = load("few.3ds");
  EXPECT_FLOAT_EQ(m->vertex(1).uv.y(), 0.25f);
  EXPECT_FLOAT_EQ(m->vertex(3).uv.x(), 0.0f);
  EXPECT_FLOAT_EQ(m->vertex(3).uv.y(), 0.0f);
}

TEST(Mesh3DS, SaveMissingAndEmpty)
{
  Mesh3DS mesh;
  EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh("o.3ds", mesh); }),
            "MeshFormat_3DS::save - Sorry, cannot save in 3DS format (NYI): o.3ds");
  EXPECT_EQ(fatalOf("m.3ds"), "[MeshFormat_3DS::load] - file 'm.3ds' not found");
  MeshTest::writeFile("junk.3ds", "not a 3ds file at all");
  EXPECT_EQ(fatalOf("junk.3ds"), "[MeshFormat_3DS::load] - file 'junk.3ds' not found");
  MeshTest::writeFile("empty.3ds", file3ds(material("m", 1, 1, 1)));
  EXPECT_EQ(fatalOf("empty.3ds"), "[MeshFormat_3DS::load] - file 'empty.3ds' has no triangles");
}

TEST(Mesh3DS, DamagedFilesAreRefusedBeforeLib3dsReadsThem)
{
  MeshSpec pastPoints = Alpha;
  pastPoints.faces = {{0, 1, 3}};
  MeshSpec pastFaces = Alpha;
  pastFaces.groups = {{"mat_b", {0, 7}}};
  const std::string good = mesh(Alpha);
  // A zero-sized chunk where lib3ds reads a colour's sub-chunks.
  const std::string zeroColour = chunk(0xAFFF, chunk(0xA000, cstr("m")) + chunk(0xA020, w16(0x0010) + w32(0)));
  std::string longChild = material("m", 1, 0, 0);
  longChild[2 + 6 + 2] = char(100); // MAT_NAME's size now exceeds the entry
  struct Case
  {
    std::string bytes;
    std::string what;
  };
  const Case cases[] = {
      {file3ds(material("mat_b", 1, 0, 0) + mesh(pastPoints)), "a face uses a point its mesh does not have"},
      {file3ds(material("mat_b", 1, 0, 0) + mesh(pastFaces)), "a material group names a face its mesh does not have"},
      {file3ds(zeroColour + good), "a chunk is shorter than its header"},
      {file3ds(w16(0x3D3E) + w32(0) + good), "a chunk is shorter than its header"},
      {file3ds(longChild + good), "a chunk runs past its parent"},
      {file3ds(good).substr(0, 40), "the main chunk runs past the end of the file"},
      {file3ds(chunk(0x4000, std::string(70, 'n') + chunk(0x4100, ""))), "a name is not terminated within 63 characters"},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    MeshTest::writeFile("bad.3ds", cases[k].bytes);
    EXPECT_EQ(fatalOf("bad.3ds"), "[MeshFormat_3DS::load] - file 'bad.3ds' is damaged: " + cases[k].what) << k;
  }
}

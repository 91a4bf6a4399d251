#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_3DS.h"

#include "LoadBoundedRun.h"
#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <malloc.h>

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

// 'faceChildren': more chunks at the end of the faces chunk.
std::string mesh(const MeshSpec &m, const std::string &faceChildren = "")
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
  body += chunk(0x4120, faces + faceChildren);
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

// A closed cube of 8 points and 12 faces.
const MeshSpec Cube = {"cube",
                       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                       {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}},
                       {},
                       {}};

// A user's damaged file: sound chunks, but the keyframer's name (12
// characters at most for lib3ds) runs on.
std::string damagedKeyframer()
{
  return chunk(0x4D4D, chunk(0x0002, w32(3)) + chunk(0x3D3D, mesh(Cube)) +
                           chunk(0xB000, chunk(0xB00A, w16(5) + cstr("a-keyframer-name-too-long") + w32(100))));
}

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
  EXPECT_EQ(fatalOf("junk.3ds"), "[MeshFormat_3DS::load] - file 'junk.3ds' is damaged: the main chunk is not a 3D Studio one");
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
  // A morph track of one key (frame, flags with tension and bias, their
  // two floats) whose name runs on past lib3ds's 11 bytes.
  const std::string morph =
      chunk(0xB026, w16(0) + w32(0) + w32(0) + w32(1) + w32(0) + w16(5) + f32(0) + f32(0) + std::string(12, 'k') + '\0');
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
      // What lib3ds itself refuses.
      {"M", "the file is shorter than a chunk header"},
      {chunk(0x1234, good), "the main chunk is not a 3D Studio one"},
      {file3ds(good) + std::string(1, '\0'), ""},
      {damagedKeyframer(), "a name is not terminated within 12 characters"},
      {chunk(0x4D4D, chunk(0x3D3D, good) + chunk(0xB000, chunk(0xB002, morph))),
       "a name is not terminated within 10 characters"},
      {chunk(0x4D4D, chunk(0x3D3D, good) + chunk(0xB000, chunk(0xB002, chunk(0xB026, w16(0) + w32(0) + w32(0) + w32(2))))),
       "a key runs past its track"},
      {file3ds(mesh(Alpha, chunk(0x4190, std::string(5 * 64, 'b')))),
       "a name is not terminated within 63 characters"},
      {file3ds(good + chunk(0xAFFF, chunk(0xA200, chunk(0xA300, std::string(64, 't'))))),
       "a name is not terminated within 63 characters"},
      {chunk(0x4D4D, chunk(0x3D3D, good) + chunk(0xB000, chunk(0xB002, chunk(0xB010, std::string(80, 'x'))))),
       "a name is not terminated within 63 characters"},
      {file3ds(mesh(Alpha, chunk(0x4150, w16(1)))), "a smoothing group list is shorter than its faces"},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    MeshTest::writeFile("bad.3ds", cases[k].bytes);
    if (cases[k].what.empty()) {
      EXPECT_EQ(load("bad.3ds")->numTriangles(), 1u) << k; // bytes after the main chunk are not read
      continue;
    }
    EXPECT_EQ(fatalOf("bad.3ds"), "[MeshFormat_3DS::load] - file 'bad.3ds' is damaged: " + cases[k].what) << k;
  }
}

// lib3ds keeps the nesting of the chunks it reads in one process-wide text
// that grows with every file it refuses: refused files must never reach it.
TEST(Mesh3DS, RefusedFilesNeverReachLib3ds)
{
  MeshTest::writeFile("one_byte.3ds", "M");
  MeshTest::writeFile("unknown_main.3ds", chunk(0x1234, mesh(Alpha)));
  MeshTest::writeFile("keyframer.3ds", damagedKeyframer());
  MeshTest::writeFile("cube.3ds", file3ds(mesh(Cube)));
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] {
        int damaged = 0;
        for (const char *path : {"one_byte.3ds", "unknown_main.3ds", "keyframer.3ds"}) {
          for (int k = 0; k < 100; ++k) {
            const std::string msg = fatalOf(path);
            damaged += msg.rfind(std::string("[MeshFormat_3DS::load] - file '") + path + "' is damaged: ", 0) == 0;
          }
        }
        std::string err;
        const uint triangles = load("cube.3ds", &err)->numTriangles();
        return std::to_string(damaged) + " damaged, cube of " + std::to_string(triangles);
      },
      512ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "300 damaged, cube of 12");
}

// The damaged file of a user: the chunk structure holds, lib3ds refuses a
// name in the keyframer. Two hundred loads in one process, each refused.
TEST(Mesh3DS, DamagedFileRefusedTwoHundredTimes)
{
  MeshTest::writeFile("damaged.3ds", damagedKeyframer());
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] {
        int damaged = 0;
        for (int k = 0; k < 200; ++k) {
          damaged += fatalOf("damaged.3ds") ==
                     "[MeshFormat_3DS::load] - file 'damaged.3ds' is damaged: a name is not terminated within 12 "
                     "characters";
        }
        return std::to_string(damaged);
      },
      512ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "200");
}

// lib3ds is given the meshes and materials only: keyframes it would read
// without bounds (here a track of 2^31 - 1 keys in a few bytes) are checked
// as chunks and left out.
TEST(Mesh3DS, KeyframesAreNotHandedToLib3ds)
{
  const std::string track = chunk(0xB020, w16(0) + w32(0) + w32(0) + w32(0x7fffffff));
  const std::string node = chunk(0xB002, chunk(0xB010, cstr("alpha") + w16(0) + w16(0) + w16(0xffff)) + track);
  MeshTest::writeFile("track.3ds",
                      chunk(0x4D4D, chunk(0x0002, w32(3)) + chunk(0x3D3D, mesh(Alpha)) + chunk(0xB000, node)));
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] { return std::to_string(load("track.3ds")->numTriangles()); }, 256ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "1");
}

// A file of 4 points and 1 face: the point no face uses gets a zero normal;
// every attribute of the mesh is defined. The load runs in a child whose heap
// hands out filled memory, so an attribute left unwritten shows.
TEST(Mesh3DS, APointNoFaceUsesHasAZeroNormal)
{
  const std::string bytes = MeshTest::fixture("3ds-unused-vertex.3ds");
  ASSERT_EQ(bytes.size(), 110u);
  MeshTest::writeFile("unused.3ds", bytes);
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] {
        mallopt(M_PERTURB, 0xBD); // new memory holds the bytes 0x42: the float 48.56
        std::unique_ptr<Mesh3DS> m = load("unused.3ds");
        std::string text = std::to_string(m->numVertices()) + " vertices, " + std::to_string(m->numTriangles()) +
                           " triangle;";
        for (uint i = 0; i < m->numVertices(); ++i) {
          const MeshFormat_3DS::t_VertexData &v = m->vertex(i);
          for (float f : {v.pos[0], v.pos[1], v.pos[2], v.normal[0], v.normal[1], v.normal[2], v.uv[0], v.uv[1]}) {
            char number[32];
            snprintf(number, sizeof(number), " %g", f);
            text += number;
          }
          text += ";";
        }
        return text;
      },
      200ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "4 vertices, 1 triangle; 0 0 0 0 0 1 0 0; 10 0 0 0 0 1 0 0; 0 10 0 0 0 1 0 0; 5 5 5 0 0 0 0 0;");
}

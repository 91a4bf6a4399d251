/*
 * Exercises the operations that build new mesh nodes from existing ones, the loading of mesh files
 * and the snapping of magnets. Results are judged by geometry rather than by exact vertex lists:
 * closedness, signed volume, and the world box, which joins the mesh with its node's transform.
 * The linear offset gets the most attention, since it needs a closed mesh with neighbours across
 * all edges and has to return one. Several operations report on stdout or stderr, so the tests
 * capture these streams, and refusals are compared by the text of the fatal error.
 */
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "ShapesTestHelpers.h"
#include "TestBoxes.h"
#include "engine.h"
#include "extrusions/CSGTreeExtrusions.h"
#include "meshops/CSGTreeMeshOps.h"
#include "tessellation/Tessellation.h"

#include "Cadmo/Mesh/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>

using Cadmo::Math::m4x4f;
using Cadmo::Math::scaleMatrix;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

// The unit cube centred at the origin: 8 merged vertices, 12 triangles.
Holder unitCube() { return Holder(new CSGTree_mesh(t_MeshPtr(makeUnitCubeMesh(1.0f)), "polyhedron", false, "")); }

// The same cube as 12 separate triangles (36 vertices).
Holder separatedCube()
{
  t_MeshPtr cube(makeUnitCubeMesh(1.0f));
  // Gives each triangle its own three vertices, 12 * 3 = 36, so no two triangles share an edge by
  // index any more.
  t_MeshPtr sep(cube->newSeparatedTriangles());
  return Holder(new CSGTree_mesh(sep, "polyhedron", false, ""));
}

// Indices are stored unchecked, which lets a test build a mesh whose triangle refers to a vertex
// that does not exist.
Holder meshOf(std::vector<v3f> pts, std::vector<std::array<unsigned, 3>> tris)
{
  t_SceneMesh *m = newSceneMesh((unsigned)pts.size(), (unsigned)tris.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    m->vertex((unsigned)i).pos = pts[i];
  }
  for (size_t t = 0; t < tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      m->triangleAt((unsigned)t)[k] = tris[t][k];
    }
  }
  return Holder(new CSGTree_mesh(t_MeshPtr(m), "polyhedron", false, ""));
}

// The name is relative, so the files land in the current working directory.
std::string scratchPath(const char *name) { return std::string(name); }

} // namespace

TEST(MeshOps, FlipReversesTrianglesOnACopy)
{
  Holder cube = unitCube();
  cube->setTransform(translationMatrix(v3f(5, 0, 0)));
  Holder flipped = flipMesh(cube);
  const t_MeshPtr &a = meshNode(cube).mesh();
  const t_MeshPtr &b = meshNode(flipped).mesh();
  EXPECT_NE(a.raw(), b.raw());
  // The translation by 5 is not carried over: the flipped node starts with the identity.
  EXPECT_EQ(flipped->transform(), m4x4f::identity());
  EXPECT_EQ(meshNode(flipped).name(), "polyhedron");
  EXPECT_EQ(flipped->hash(), "");
  ASSERT_EQ(b->numVertices(), a->numVertices());
  for (unsigned i = 0; i < a->numVertices(); ++i) {
    EXPECT_EQ(posOf(*a, i), posOf(*b, i));
  }
  for (unsigned t = 0; t < a->numTriangles(); ++t) {
    // Exchanging the first and last corner reverses the winding, which turns the sign of the
    // volume below from 1 to -1 while the vertices stay in place.
    EXPECT_EQ(b->triangleAt(t)[0], a->triangleAt(t)[2]);
    EXPECT_EQ(b->triangleAt(t)[1], a->triangleAt(t)[1]);
    EXPECT_EQ(b->triangleAt(t)[2], a->triangleAt(t)[0]);
  }
  EXPECT_NEAR(signedVolume(*a), 1.0, 1e-6);
  EXPECT_NEAR(signedVolume(*b), -1.0, 1e-6);
  EXPECT_FALSE(b->mvf().isNull());

  EXPECT_EQ(fatalOf([] { flipMesh(makeSphere(1.0f)); }), "[flip] applies only to meshes");
  // Only the start of the message is compared, because the text goes on after it.
  EXPECT_EQ(fatalOf([] { flipMesh(Holder()); }).rfind("Invalid pointer !", 0), 0u);
}

TEST(MeshOps, MergeWeldsAndKeepsTransform)
{
  Holder sep = separatedCube();
  // A scale that differs per axis makes a lost or altered transform visible in the result.
  sep->setTransform(scaleMatrix(v3f(2, 3, 4)));
  ASSERT_EQ(meshNode(sep).mesh()->numVertices(), 36u);
  testing::internal::CaptureStderr();
  Holder merged = mergeVertices(sep);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("before: 36 after: 8"), std::string::npos) << err;
  EXPECT_EQ(meshNode(merged).mesh()->numVertices(), 8u);
  EXPECT_EQ(meshNode(merged).mesh()->numTriangles(), 12u);
  EXPECT_EQ(merged->transform(), sep->transform());
  EXPECT_EQ(meshNode(sep).mesh()->numVertices(), 36u);
  // Closed only because of the weld: the 36 separate vertices left the triangles without common
  // edges.
  EXPECT_TRUE(isClosedManifold(*meshNode(merged).mesh()));
  EXPECT_EQ(fatalOf([] { mergeVertices(makeMagnet("m")); }), "merge_vertices only applies to meshes");
}

TEST(MeshOps, NeighborsOfACube)
{
  t_MeshPtr cube(makeUnitCubeMesh(1.0f));
  std::vector<CSGTreeMeshOps::Neighbors> table;
  CSGTreeMeshOps::computeNeighbors(*cube, table);
  ASSERT_EQ(table.size(), 12u);
  for (unsigned t = 0; t < 12; ++t) {
    for (int k = 0; k < 3; ++k) {
      // Entry k is the triangle across the edge opposite corner k; for k = 0 that is the edge from
      // corner 1 to corner 2. A closed mesh has no missing entry, hence no negative index.
      const int u = table[t][k];
      ASSERT_GE(u, 0);
      // The neighbour holds the edge opposite corner k, reversed, and names t back.
      const unsigned p = cube->triangleAt(t)[(k + 1) % 3], q = cube->triangleAt(t)[(k + 2) % 3];
      const unsigned *o = cube->triangleAt((unsigned)u);
      bool found = false;
      for (int j = 0; j < 3; ++j) {
        found |= (o[j] == q && o[(j + 1) % 3] == p);
      }
      EXPECT_TRUE(found);
      EXPECT_TRUE(table[(size_t)u][0] == (int)t || table[(size_t)u][1] == (int)t || table[(size_t)u][2] == (int)t);
    }
  }
}

TEST(MeshOps, NeighborsRefuseBrokenMeshes)
{
  using namespace CSGTreeMeshOps;
  std::vector<Neighbors> table;
  const std::vector<Triangle> open = {{0, 1, 2}};
  // A single triangle has no partner for its edges, so the lookup of the reversed edge fails.
  EXPECT_EQ(fatalOf([&] { computeNeighbors(open, table); }), "[computeNeighbors] E != edge_to_triangle.end()");
  const std::vector<Triangle> twice = {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}};
  // The first two triangles both run from 0 to 1 in the same direction. The third supplies the
  // reversed edges, so the repeated edge is the only thing wrong here.
  EXPECT_EQ(fatalOf([&] { computeNeighbors(twice, table); }), "[computeNeighbors] non-manifold mesh");
  const std::vector<Triangle> flat = {{0, 1, 0}};
  // Corner 0 occurs twice, which makes an edge from a vertex to itself.
  EXPECT_EQ(fatalOf([&] { computeNeighbors(flat, table); }), "[computeNeighbors] degenerate triangle");
}

TEST(MeshOps, LinearOffsetOfACube)
{
  Holder cube = unitCube();
  testing::internal::CaptureStdout();
  Holder grown = linearOffset(cube, {{v3f(0, 0, 1), 0.5f}});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("linear_offset_timer: \\d+ ms\n"))) << out;
  const t_MeshPtr &m = meshNode(grown).mesh();
  // The sweep doubles the 4 vertices of the loop around the moved face (8 + 4 = 12) and closes the
  // gap with two triangles for each of its 4 edges (12 + 8 = 20).
  EXPECT_EQ(m->numVertices(), 12u);
  EXPECT_EQ(m->numTriangles(), 20u);
  EXPECT_EQ(meshNode(grown).name(), "polyhedron");
  EXPECT_EQ(grown->hash(), "");
  // The mesh is swept by twice the distance to one side, to z = -0.5..1.5, and the transform takes
  // half of that back. The world box is then centred again at -1..1, with a volume of 1 * 1 * 2.
  EXPECT_EQ(grown->transform(), translationMatrix(v3f(0, 0, -0.5f)));
  expectBox(grown->bbox(), v3f(-0.5f, -0.5f, -1.0f), v3f(0.5f, 0.5f, 1.0f));
  EXPECT_TRUE(isClosedManifold(*m));
  EXPECT_NEAR(signedVolume(*m), 2.0, 1e-5);
  // The input is untouched.
  EXPECT_EQ(meshNode(cube).mesh()->numVertices(), 8u);
}

TEST(MeshOps, LinearOffsetAlongSeveralDirections)
{
  testing::internal::CaptureStdout();
  Holder cube = unitCube();
  cube->setTransform(scaleMatrix(v3f(2, 2, 2)));
  // Each sweep grows the world extent by twice the distance.
  Holder grown = linearOffset(cube, {{v3f(1, 0, 0), 0.5f}, {v3f(0, 3, 0), 1.0f}, {v3f(0, 0, -1), 0.25f}});
  testing::internal::GetCapturedStdout();
  const t_MeshPtr &m = meshNode(grown).mesh();
  EXPECT_TRUE(isClosedManifold(*m));
  const CSGTree::Box b = grown->bbox();
  EXPECT_NEAR(b.maxs[0] - b.mins[0], 2.0 + 1.0, 1e-5);
  EXPECT_NEAR(b.maxs[1] - b.mins[1], 2.0 + 2.0, 1e-5);
  EXPECT_NEAR(b.maxs[2] - b.mins[2], 2.0 + 0.5, 1e-5);
  // In the mesh's own frame: (1 + 0.5) (1 + 1) (1 + 0.25).
  EXPECT_NEAR(signedVolume(*m), 1.5 * 2.0 * 1.25, 1e-4);
}

TEST(MeshOps, LinearOffsetOfTessellatedShapes)
{
  testing::internal::CaptureStdout();
  Holder sphere = makeSphere(2.0f);
  Holder grown = linearOffset(sphere, {{v3f(0, 0, 1), 1.0f}, {v3f(1, 1, 0), 0.5f}});
  Holder cone = linearOffset(makeCone(2.0f, 1.0f, 3.0f, false), {{v3f(1, 0, 0), 1.0f}});
  testing::internal::GetCapturedStdout();
  const t_MeshPtr &m = meshNode(grown).mesh();
  EXPECT_TRUE(isClosedManifold(*m));
  const CSGTree::Box b = grown->bbox();
  // Twice the radius of 2 plus twice the distance of 1. The second direction has no z part and
  // adds nothing here.
  EXPECT_NEAR(b.maxs[2] - b.mins[2], 4.0 + 2.0, 1e-4);
  EXPECT_GT(signedVolume(*m), signedVolume(*dynamic_cast<const CSGTree_tessellated *>(sphere.raw())->getMesh()));
  EXPECT_TRUE(isClosedManifold(*meshNode(cone).mesh()));
  const CSGTree::Box bc = cone->bbox();
  // The widest circle of the cone has radius 2, so x grows from 4 to 6.
  EXPECT_NEAR(bc.maxs[0] - bc.mins[0], 4.0 + 2.0, 1e-4);
}

TEST(MeshOps, LinearOffsetShrinksWithANegativeDistance)
{
  struct Case
  {
    float scale;                      // of the unit cube's transform
    std::vector<OffsetRecord> offsets;
    v3f extent;                       // world extent of the result
    double volume;                    // in the mesh's own frame
  };
  // A negative distance takes twice its size off the world extent. In the second case the cube
  // measures 2, leaving 2 - 0.5, 2 - 1 and 2 - 0.2; the volume uses half of these, 0.75 * 0.5 *
  // 0.9, because it is measured before the scale. In the third x goes from 1 to 2 and back to 1
  // while y stays at 2.
  const Case cases[] = {
    {1.0f, {{v3f(0, 0, 1), -0.25f}}, v3f(1, 1, 0.5f), 0.5},
    {2.0f, {{v3f(1, 0, 0), -0.25f}, {v3f(0, 3, 0), -0.5f}, {v3f(0, 0, -1), -0.1f}}, v3f(1.5f, 1, 1.8f),
     0.75 * 0.5 * 0.9},
    // Grown, then shrunk back across the band the growth added.
    {1.0f, {{v3f(1, 0, 0), 0.5f}, {v3f(0, 1, 0), 0.5f}, {v3f(1, 0, 0), -0.5f}}, v3f(1, 2, 1), 2.0},
  };
  for (const Case &c : cases) {
    Holder cube = unitCube();
    cube->setTransform(scaleMatrix(v3f(c.scale, c.scale, c.scale)));
    testing::internal::CaptureStdout();
    Holder shrunk = linearOffset(cube, c.offsets);
    testing::internal::GetCapturedStdout();
    const t_MeshPtr &m = meshNode(shrunk).mesh();
    EXPECT_TRUE(isClosedManifold(*m));
    const CSGTree::Box b = shrunk->bbox();
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.maxs[k] - b.mins[k], c.extent[k], 1e-5) << k;
      // Half of every sweep is taken back (in the mesh's units): without a
      // scale the centre stays.
      if (c.scale == 1.0f) {
        EXPECT_NEAR(b.maxs[k] + b.mins[k], 0.0, 1e-5) << k;
      }
    }
    EXPECT_NEAR(signedVolume(*m), c.volume, 1e-5);
    // Every triangle keeps its side: nothing turned over into the solid.
    const t_MeshPtr &before = meshNode(cube).mesh();
    // Triangles can be compared by index only if none were added; growth adds a band of them, and
    // then this check is skipped.
    if (m->numTriangles() == before->numTriangles()) {
      for (unsigned t = 0; t < m->numTriangles(); ++t) {
        const unsigned *a = before->triangleAt(t);
        const unsigned *r = m->triangleAt(t);
        const v3f n0 = Cadmo::Math::cross(posOf(*before, a[1]) - posOf(*before, a[0]), posOf(*before, a[2]) - posOf(*before, a[0]));
        const v3f n1 = Cadmo::Math::cross(posOf(*m, r[1]) - posOf(*m, r[0]), posOf(*m, r[2]) - posOf(*m, r[0]));
        // The two normals are not normalised; a positive dot product is enough to show that a
        // triangle still faces the same way.
        EXPECT_GT(Cadmo::Math::dot(n0, n1), 0.0f) << t;
      }
    }
  }
  // Thinner than the shrink: refused rather than turned inside out.
  testing::internal::CaptureStdout();
  // A distance of -0.75 would take 1.5 off a height of 1.
  const std::string refused = fatalOf([] { linearOffset(unitCube(), {{v3f(0, 0, 1), -0.75f}}); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, "[linearOffset] the shape is thinner than 1.5 along (0, 0, 1): it cannot shrink that much");
}

TEST(MeshOps, LinearOffsetRefusals)
{
  testing::internal::CaptureStdout();
  // The separated cube looks closed, but its triangles share no vertices, so no edge finds its
  // neighbour.
  EXPECT_EQ(fatalOf([] { linearOffset(separatedCube(), {{v3f(0, 0, 1), 0.5f}}); }),
            "[computeNeighbors] E != edge_to_triangle.end()");
  EXPECT_EQ(fatalOf([] { linearOffset(makeMagnet("m"), {{v3f(0, 0, 1), 0.5f}}); }),
            "linear offset only applies to meshes");
  // With no offsets at all a node of the wrong kind is still refused: the kind is checked even
  // when there is nothing to sweep.
  EXPECT_EQ(fatalOf([] { linearOffset(Holder(new CSGTree()), {}); }), "linear offset only applies to meshes");
  EXPECT_EQ(fatalOf([] { linearOffset(unitCube(), {{v3f(0, 0, 0), 0.5f}}); }),
            "[linearOffset] direction (0, 0, 0) has no length");
  Holder flat = unitCube();
  // The zero scale along z leaves no world length for the direction (0, 0, 1), so no distance in
  // the mesh can correspond to 0.5.
  flat->setTransform(scaleMatrix(v3f(1, 1, 0)));
  EXPECT_EQ(fatalOf([&] { linearOffset(flat, {{v3f(0, 0, 1), 0.5f}}); }),
            "[linearOffset] the shape's transform flattens the direction (0, 0, 1)");
  // The offset list is empty again: the indices are checked without any sweep asking for them.
  EXPECT_EQ(fatalOf([] { linearOffset(meshOf({v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)}, {{0, 1, 7}}), {}); }),
            "[linearOffset] triangle 0 refers to vertex 7, outside the mesh's 3 vertices");
  const std::string out = testing::internal::GetCapturedStdout();
  // The timer still reports when an error leaves the operation.
  EXPECT_NE(out.find("linear_offset_timer: "), std::string::npos);
}

TEST(MeshOps, LoadMeshFile)
{
  const std::string path = scratchPath("loaded_cube.stl");
  t_MeshPtr cube(makeUnitCubeMesh(2.0f));
  Cadmo::Mesh::saveTriangleMesh(path.c_str(), *cube);

  testing::internal::CaptureStderr();
  Holder a = loadMeshFile(path);
  const std::string err = testing::internal::GetCapturedStderr();
  // Tests for a prefix, since the loader may write more after the announcement.
  EXPECT_EQ(err.rfind("[loading] " + path + "\n...\n", 0), 0u) << err;
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(meshNode(a).name(), "file," + path);
  EXPECT_TRUE(std::regex_match(a->hash(), std::regex("^" + path + "#\\(\\d+,\\d+\\)$"))) << a->hash();
  EXPECT_EQ(meshNode(a).mesh()->numTriangles(), 12u);
  // Three floats of 4 bytes: a loaded vertex holds its position and nothing else.
  EXPECT_EQ(meshNode(a).mesh()->sizeOfVertexData(), 12);
  expectBox(a->bbox(), v3f(-1, -1, -1), v3f(1, 1, 1));

  testing::internal::CaptureStderr();
  Holder b = loadMeshFile(path);
  // The file rewritten later has another hash.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456700}};
  // The access time is left alone; only the modification time is set, to a whole second plus
  // 123456700 ns. The third load has to come after this call and the second before it.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Holder c = loadMeshFile(path);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_NE(a->hash(), c->hash());
  // 1700000000 s after 1970 in 100 ns units after 1601.
  const uint64_t ft = (1700000000ull + 11644473600ull) * 10000000ull + 1234567ull;
  // The time 133444736001234567 is written as its high and low 32 bits, so the hash ends in
  // #(31070023,3330266759). The 123456700 ns count as 1234567 units of 100 ns, which shows that
  // fractions of a second reach the hash.
  EXPECT_EQ(c->hash(), path + "#(" + std::to_string(ft >> 32) + "," + std::to_string(ft & 0xFFFFFFFFu) + ")");
}

TEST(MeshOps, LoadMeshFileFailures)
{
  testing::internal::CaptureStderr();
  // Neither failure throws: the caller gets an empty holder and has to test for it, the cause
  // being written to stderr only.
  Holder missing = loadMeshFile("no_such_file.stl");
  Holder unknown = loadMeshFile("whatever.nosuchformat");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(missing.isNull());
  EXPECT_TRUE(unknown.isNull());
  EXPECT_NE(err.find("[loading] no_such_file.stl\n...\n"), std::string::npos);
  // The loaders' causes follow the announcements, with the file.
  EXPECT_NE(err.find("...\n[load] cannot read the mesh file 'no_such_file.stl': cannot open file 'no_such_file.stl'"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("no mesh format reads the extension 'nosuchformat'; the extensions read are "), std::string::npos)
      << err;
}

TEST(MeshOps, LoadMeshFileOrThrow)
{
  const std::string path = scratchPath("thrown_cube.stl");
  t_MeshPtr cube(makeUnitCubeMesh(2.0f));
  Cadmo::Mesh::saveTriangleMesh(path.c_str(), *cube);
  testing::internal::CaptureStderr();
  Holder a = loadMeshFileOrThrow(path);
  // Both ways of loading give an unchanged file the same hash.
  EXPECT_EQ(a->hash(), loadMeshFile(path)->hash());
  std::string message;
  try {
    loadMeshFileOrThrow("no_such_file.stl");
  } catch (const Cadmo::Errors::Fatal &e) {
    // If nothing is thrown the message stays empty and the comparison below fails.
    message = e.message();
  }
  // The capture also holds the output of the two successful loads, so only its end is compared. A
  // cause printed after the announcement would shift that end.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "[load] cannot read the mesh file 'no_such_file.stl': cannot open file 'no_such_file.stl'");
  // The announcement only: the message travels with the exception.
  EXPECT_EQ(err.substr(err.size() - std::string("[loading] no_such_file.stl\n...\n").size()),
            "[loading] no_such_file.stl\n...\n");
}

TEST(MeshOps, SnapMagnets)
{
  Holder magnetA = makeMagnet("a");
  magnetA->setTransform(translationMatrix(v3f(0, 0, 5)));
  // The magnet sits inside a brush below a union, so it has to be found by searching the tree.
  Holder shapeA = makeUnion(unitCube(), makeBrush(magnetA, 0));
  Holder shapeB = makeBrush(makeMagnet("b"), 1);

  const m4x4f m = snapMagnets(shapeA, "a", shapeB, "b");
  // Row by row, a half turn about x, which negates y and z, followed by the placement of A's
  // magnet, the 5 in the last column.
  const float expected[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 5, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(m[i], expected[i], 1e-6) << "element " << i;
  }
  // At the origin both: the half turn alone.
  const m4x4f r = snapMagnets(makeBrush(makeMagnet("a"), 0), "a", shapeB, "b");
  EXPECT_NEAR(r[5], -1.0f, 1e-6);
  EXPECT_NEAR(r[11], 0.0f, 1e-6);

  // B's magnet placed elsewhere: the result brings it onto A's magnet.
  Holder magnetB = makeMagnet("b");
  magnetB->setTransform(translationMatrix(v3f(1, 2, 3)));
  const m4x4f s = snapMagnets(shapeA, "a", makeBrush(magnetB, 0), "b");
  // The inverse of B's placement takes (1, 2, 3) to the origin, the half turn leaves it there, and
  // A's placement lifts it to z = 5.
  const Cadmo::Math::v3f p = s.mulPoint(v3f(1, 2, 3));
  EXPECT_NEAR(p[0], 0.0f, 1e-5);
  EXPECT_NEAR(p[1], 0.0f, 1e-5);
  EXPECT_NEAR(p[2], 5.0f, 1e-5);

  EXPECT_EQ(fatalOf([&] { snapMagnets(shapeA, "x", shapeB, "b"); }), "[snap] no magnet 'x' in first shape");
  EXPECT_EQ(fatalOf([&] { snapMagnets(shapeA, "a", shapeB, "a"); }), "[snap] no magnet 'a' in second shape");
  // A magnet as the root is not searched.
  EXPECT_EQ(fatalOf([&] { snapMagnets(makeMagnet("a"), "a", shapeB, "b"); }), "[snap] no magnet 'a' in first shape");
  Holder flatB = makeMagnet("b");
  // A scale of 0 along x cannot be inverted, and B's placement has to be, so the error comes from
  // the matrix inverse.
  flatB->setTransform(scaleMatrix(v3f(0, 1, 1)));
  EXPECT_EQ(fatalOf([&] { snapMagnets(shapeA, "a", makeBrush(flatB, 0), "b"); }),
            "Matrix4x4::inverse - nul determinant");
}

TEST(MeshOps, LinearOffsetOfATorusKeepsItClosed)
{
  // A square-section torus: two boundary loops for every direction below.
  const std::vector<Cadmo::Math::v2f> profile = {{2, 0}, {3, 0}, {3, 1}, {2, 1}};
  Holder torus = rotateExtrude(profile, 24);
  // The translation cannot change the growth measured below, which compares extents and not
  // positions.
  torus->setTransform(translationMatrix(v3f(1, 2, 3)));
  const CSGTree::Box before = torus->bbox();
  testing::internal::CaptureStdout();
  Holder grown = linearOffset(torus, {{v3f(0, 0, 1), 0.5f}, {v3f(1, 0, 0), 0.25f}, {v3f(1, 1, 1), 0.1f}});
  testing::internal::GetCapturedStdout();
  const t_MeshPtr &m = meshNode(grown).mesh();
  EXPECT_TRUE(isClosedManifold(*m));
  EXPECT_GT(signedVolume(*m), signedVolume(*meshNode(torus).mesh()));
  const CSGTree::Box after = grown->bbox();
  // The direction (1, 1, 1) has length sqrt(3), so its sweep of 2 * 0.1 adds 0.2 / sqrt(3), about
  // 0.115, along each axis. In z this joins the 1.0 of the first sweep, in x the 0.5 of the
  // second.
  const float diag = 2.0f * 0.1f / std::sqrt(3.0f);
  EXPECT_NEAR((after.maxs[2] - after.mins[2]) - (before.maxs[2] - before.mins[2]), 1.0f + diag, 1e-4);
  EXPECT_NEAR((after.maxs[0] - after.mins[0]) - (before.maxs[0] - before.mins[0]), 0.5f + diag, 1e-4);
}

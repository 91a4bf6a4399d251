#include "CSGTree_cone.h"
#include "CSGTree_sphere.h"
#include "ShapesTestHelpers.h"
#include "engine.h"
#include "shapes/GridMeshes.h"
#include "tessellation/Tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using Cadmo::Math::m4x4f;
using Cadmo::Math::scaleMatrix;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;
using namespace CSGTreeTessellation;

namespace {

t_MeshPtr meshOf(const Holder &node)
{
  const CSGTree_tessellated *t = dynamic_cast<const CSGTree_tessellated *>(node.raw());
  EXPECT_NE(t, nullptr);
  return t->getMesh();
}

// Every test starts from empty caches and the factor 1.
class Tessellation : public ::testing::Test
{
protected:
  void SetUp() override
  {
    clearCaches();
    CSGTree_tessellated::setTessellationFactor(1.0f);
  }
  void TearDown() override
  {
    clearCaches();
    CSGTree_tessellated::setTessellationFactor(1.0f);
  }
};

} // namespace

TEST(GridMeshes, CountsClosedAndOutward)
{
  const int sizes[][2] = {{3, 3}, {5, 3}, {4, 7}, {9, 5}};
  for (const auto &s : sizes) {
    const int nx = s[0], ny = s[1];
    std::unique_ptr<t_SceneMesh> m(CSGTreeShapes::makeGridBoxMesh(nx, ny));
    EXPECT_EQ((int)m->numVertices(), 4 * ny + (2 * nx - 4) * (nx + 2 * ny - 2)) << nx << "x" << ny;
    EXPECT_EQ((int)m->numTriangles(), (4 * nx - 4) * (nx + 2 * ny - 3)) << nx << "x" << ny;
    EXPECT_TRUE(isClosedManifold(*m));
    EXPECT_NEAR(signedVolume(*m), 1.0, 1e-5);
    const auto &b = m->bbox();
    EXPECT_EQ(b.mins, v3f(0, 0, 0));
    EXPECT_EQ(b.maxs, v3f(1, 1, 1));
  }
  // The corners come first, in their fixed order.
  std::unique_ptr<t_SceneMesh> m(CSGTreeShapes::makeGridBoxMesh(3, 3));
  EXPECT_EQ(posOf(*m, 2), v3f(1, 0, 1));
  EXPECT_EQ(posOf(*m, 7), v3f(0, 1, 1));
}

TEST(GridMeshes, SphereAndConeMeshes)
{
  std::unique_ptr<t_SceneMesh> s(CSGTreeShapes::makeSphereMesh(2.0f, 10)); // rounded up to 11
  EXPECT_EQ(s->numVertices(), 6u * 10 * 10 + 2);
  EXPECT_EQ(s->numTriangles(), 12u * 10 * 10);
  for (unsigned i = 0; i < s->numVertices(); ++i) {
    const v3f p = posOf(*s, i);
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0, 1e-5);
  }
  EXPECT_TRUE(isClosedManifold(*s));
  EXPECT_NEAR(signedVolume(*s), 4.0 / 3.0 * M_PI * 8.0, 0.5);

  std::unique_ptr<t_SceneMesh> c(CSGTreeShapes::makeConeMesh(1.0f, 0.5f, 3.0f, 33));
  EXPECT_TRUE(isClosedManifold(*c));
  const double frustum = M_PI * 3.0 / 3.0 * (1.0 + 0.5 + 0.25);
  EXPECT_NEAR(signedVolume(*c), frustum, 0.02 * frustum);
  const auto &b = c->bbox();
  EXPECT_NEAR(b.mins[0], -1.0f, 1e-6);
  EXPECT_NEAR(b.maxs[1], 1.0f, 1e-6);
  EXPECT_EQ(b.mins[2], 0.0f);
  EXPECT_EQ(b.maxs[2], 3.0f);
  // Every vertex lies on the axis, the bottom rim or the top rim.
  for (unsigned i = 0; i < c->numVertices(); ++i) {
    const v3f p = posOf(*c, i);
    const float r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    EXPECT_LE(r, (p[2] == 0.0f ? 1.0f : 0.5f) + 1e-6f);
  }
}

TEST_F(Tessellation, SphereResolutionFollowsScale)
{
  Holder big = makeSphere(5.0f);
  EXPECT_EQ(sphereResolution(big->transform(), 1.0f), 42);
  EXPECT_EQ(big->hash(), "");
  t_MeshPtr m = meshOf(big);
  EXPECT_EQ(m->numVertices(), 10586u);
  EXPECT_EQ(m->numTriangles(), 21168u);
  const auto &b = m->bbox();
  EXPECT_EQ(b.mins, v3f(-0.5f, -0.5f, -0.5f));
  EXPECT_EQ(b.maxs, v3f(0.5f, 0.5f, 0.5f));
  EXPECT_NE(big->hash(), "");

  t_MeshPtr tiny = meshOf(makeSphere(0.001f));
  EXPECT_EQ(tiny->numVertices(), 98u);
  EXPECT_EQ(tiny->numTriangles(), 192u);
  t_MeshPtr flat = meshOf(makeSphere(0.0f));
  EXPECT_EQ(flat->numVertices(), 98u);
}

TEST_F(Tessellation, ResolutionBounds)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(sphereResolution(scaleMatrix(v3f(1e30f, 1e30f, 1e30f)), 1.0f), 256);
  EXPECT_EQ(sphereResolution(scaleMatrix(v3f(nan, 1, 1)), 1.0f), 4);
  EXPECT_EQ(sphereResolution(scaleMatrix(v3f(2, 2, 2)), inf), 256);
  EXPECT_EQ(sphereResolution(scaleMatrix(v3f(2, 2, 2)), -1.0f), 4);
  EXPECT_EQ(coneResolution(0.5f, scaleMatrix(v3f(nan, nan, 1)), 1.0f), 4);
  EXPECT_EQ(coneResolution(0.5f, scaleMatrix(v3f(1e20f, 1, 1)), 1.0f), 256);
  EXPECT_EQ(coneRatioKey(0.0f), 0);
  EXPECT_EQ(coneRatioKey(1.0f), 65535);
  EXPECT_EQ(coneRatioKey(0.5f), 32767);
  EXPECT_EQ(coneRatioKey(nan), 0);
}

TEST_F(Tessellation, ConeResolutionIgnoresHeight)
{
  Holder cone = makeCone(5.0f, 5.0f, 1000.0f, false);
  EXPECT_EQ(coneResolution(1.0f, cone->transform(), 1.0f), 63);
  t_MeshPtr m = meshOf(cone);
  // n = 63 (odd already): the grid box of 63 x 3.
  EXPECT_EQ(m->numVertices(), (unsigned)(4 * 3 + (2 * 63 - 4) * (63 + 6 - 2)));
  EXPECT_EQ(coneResolution(1.0f, makeCone(5.0f, 5.0f, 1.0f, false)->transform(), 1.0f), 63);
  EXPECT_EQ(makeCone(1.0f, 0.0f, 1.0f, false)->toString(), "cone,0.5,0,1");
  // Cones of one ratio share a mesh.
  Holder a = makeCone(2.0f, 1.0f, 1.0f, false);
  Holder same = makeCone(2.0f, 1.0f, 7.0f, false);
  EXPECT_EQ(meshOf(a).raw(), meshOf(same).raw());
  EXPECT_EQ(a->hash(), same->hash());
}

TEST_F(Tessellation, AConesMeshIsTheSameWhateverConeOfANearRatioCameBefore)
{
  // 0.5 and 0.500005 truncate to one step of 1/65535.
  ASSERT_EQ(coneRatioKey(0.5f), coneRatioKey(0.500005f));
  auto vertices = [](const Holder &cone) {
    std::vector<float> v;
    const t_MeshPtr m = meshOf(cone);
    for (unsigned i = 0; i < m->numVertices(); ++i) {
      const v3f p = posOf(*m, i);
      v.insert(v.end(), {p[0], p[1], p[2]});
    }
    return v;
  };
  const std::vector<float> alone = vertices(makeCone(2.0f, 1.00001f, 1.0f, false));
  clearCaches();
  Holder first = makeCone(2.0f, 1.0f, 1.0f, false);
  Holder second = makeCone(2.0f, 1.00001f, 1.0f, false);
  EXPECT_NE(meshOf(first).raw(), meshOf(second).raw());
  EXPECT_NE(first->hash(), second->hash());
  EXPECT_EQ(vertices(second), alone);
  EXPECT_NE(vertices(first), alone);
}

TEST_F(Tessellation, SharedMeshesAndHashes)
{
  Holder a = makeSphere(5.0f), b = makeSphere(5.0f), c = makeSphere(50.0f);
  t_MeshPtr ma = meshOf(a), mb = meshOf(b), mc = meshOf(c);
  EXPECT_EQ(ma.raw(), mb.raw());
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_NE(a->hash(), c->hash());
  EXPECT_NE(ma.raw(), mc.raw());
  // A clone starts without a mesh and finds the same one.
  Holder copy(a->clone());
  EXPECT_EQ(copy->hash(), "");
  EXPECT_EQ(meshOf(copy).raw(), ma.raw());
  EXPECT_EQ(copy->hash(), a->hash());
}

TEST_F(Tessellation, HashNamesTheCopyOfTheLibrary)
{
  // Another copy of the library in the process (each Python module links
  // one) counts its own serials from 1: the tag keeps the texts apart.
  Holder a = makeSphere(5.0f);
  meshOf(a);
  const std::string prefix = "tessellation#" + std::to_string(meshSerialTag()) + "#";
  EXPECT_EQ(a->hash().rfind(prefix, 0), 0u) << a->hash();
  EXPECT_NE(meshSerialTag(), 0u);
  EXPECT_EQ(meshHash(7), prefix + "7");
}

TEST_F(Tessellation, HashIsNeverReusedAfterEviction)
{
  Holder a = makeSphere(5.0f);
  t_MeshPtr first = meshOf(a);
  const std::string oldHash = a->hash();
  clearCaches();
  // The old mesh lives on in the node; a new node gets a new mesh, and a new
  // hash even if the allocator hands out the old address again.
  Holder b = makeSphere(5.0f);
  first = t_MeshPtr();
  t_MeshPtr second = meshOf(b);
  EXPECT_NE(b->hash(), oldHash);
  EXPECT_EQ(a->hash(), oldHash);
  EXPECT_EQ(meshOf(a)->numVertices(), 10586u);
}

TEST_F(Tessellation, FactorChangeRetessellates)
{
  Holder s = makeSphere(5.0f);
  t_MeshPtr before = meshOf(s);
  const std::string h1 = s->hash();
  CSGTree_tessellated::setTessellationFactor(2.0f);
  t_MeshPtr after = meshOf(s);
  EXPECT_NE(after.raw(), before.raw());
  EXPECT_NE(s->hash(), h1);
  EXPECT_EQ(after->numVertices(), 6u * 84 * 84 + 2); // n = 84, grid 85
  // A transform change alone keeps the mesh.
  s->setTransform(scaleMatrix(v3f(30, 30, 30)));
  EXPECT_EQ(meshOf(s).raw(), after.raw());
}

TEST(TessellationCacheTest, EvictsLeastRecentlyUsed)
{
  TessellationCache<int32_t> cache;
  // Meshes of 98 vertices and 192 triangles: 98 * 12 + 192 * 12 = 3480 bytes.
  auto make = [] { return CSGTreeShapes::makeSphereMesh(0.5f, 4); };
  cache.setBudget(3 * 3480);
  CachedMesh m1 = cache.get(1, make);
  CachedMesh m2 = cache.get(2, make);
  CachedMesh m3 = cache.get(3, make);
  EXPECT_EQ(cache.bytesInUse(), 3 * 3480);
  EXPECT_EQ(cache.numEntries(), 3u);
  EXPECT_LT(m1.serial, m2.serial);
  // A hit keeps the entry and its serial.
  EXPECT_EQ(cache.get(2, make).serial, m2.serial);
  // A fourth mesh pushes out the smallest key among the oldest (all were used
  // within the same millisecond or key 1 is the oldest anyway).
  CachedMesh m4 = cache.get(4, make);
  EXPECT_EQ(cache.numEntries(), 3u);
  EXPECT_FALSE(cache.contains(1));
  EXPECT_TRUE(cache.contains(4));
  EXPECT_EQ(cache.bytesInUse(), 3 * 3480);
  // The evicted mesh is still valid for its holders.
  EXPECT_EQ(m1.mesh->numVertices(), 98u);

  // A mesh larger than the whole budget is returned but not kept.
  cache.setBudget(1000);
  CachedMesh huge = cache.get(5, make);
  EXPECT_FALSE(huge.mesh.isNull());
  EXPECT_FALSE(cache.contains(5));
  EXPECT_EQ(cache.numEntries(), 0u);
  EXPECT_EQ(cache.bytesInUse(), 0);
  CachedMesh again = cache.get(5, make);
  EXPECT_NE(again.serial, huge.serial);

  cache.setBudget(TessellationCache<int32_t>::e_DefaultBudget);
  cache.get(6, make);
  cache.clear();
  EXPECT_EQ(cache.numEntries(), 0u);
  EXPECT_EQ(cache.bytesInUse(), 0);
}

TEST_F(Tessellation, ProcessCachesStayWithinBudget)
{
  // Spheres of every resolution from 100 to 256: far more than 64 MiB in all.
  std::vector<Holder> nodes;
  for (int n = 100; n <= 256; n += 4) {
    const float r = (float)n * 0.75f / 3.1415927f / 2.0f;
    nodes.push_back(makeSphere(r));
    meshOf(nodes.back());
  }
  EXPECT_LE(sphereCache().bytesInUse(), sphereCache().budget());
  EXPECT_GT(sphereCache().bytesInUse(), sphereCache().budget() / 2);
  // The first nodes keep their (evicted) meshes.
  const CSGTree_tessellated *first = dynamic_cast<const CSGTree_tessellated *>(nodes.front().raw());
  EXPECT_GT(first->cachedMesh()->numVertices(), 0u);
}

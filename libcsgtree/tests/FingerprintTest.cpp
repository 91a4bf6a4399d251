// Scene fingerprints: equal for trees built alike from equal meshes, different
// as soon as anything drawn differs (a vertex, a triangle, a placement, a
// brush, an operation, the order of the children); none for kinds whose
// content lies elsewhere.
#include "CSGTreeFingerprint.h"

#include "CSGTree_brush.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "engine.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

const std::vector<v3f> s_Points = {v3f(0, 0, 0), v3f(4, 0, 0), v3f(0, 4, 0), v3f(0, 0, 4)};
const std::vector<v3i> s_Triangles = {v3i(0, 2, 1), v3i(0, 1, 3), v3i(0, 3, 2), v3i(1, 2, 3)};

CSGTree::Holder tetra(std::vector<v3f> points = s_Points, std::vector<v3i> triangles = s_Triangles)
{
  return makePolyhedron(points, triangles);
}

// Two tetrahedra, the second moved, cut by a box, in brush 0.
CSGTree::Holder scene(const std::function<void(std::vector<CSGTree::Holder> &)> &change = {})
{
  std::vector<CSGTree::Holder> parts = {tetra(), tetra(), makeBox(2, 2, 2, false)};
  parts[1]->setTransform(Cadmo::Math::translationMatrix(v3f(5, 0, 0)));
  if (change) {
    change(parts);
  }
  return makeBrush(makeOp(CSGTree_op::e_Difference, makeUnion(parts[0], parts[1]), parts[2]), 0);
}

TEST(CSGTreeFingerprint, EqualTreesGiveEqualKeys)
{
  const std::optional<std::string> a = CSGTreeFingerprint::of(scene());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, CSGTreeFingerprint::of(scene()));
  // A merge of the same brushes, and an empty child, have keys too.
  const CSGTree::Holder merge(new CSGTree_merge(std::vector<CSGTree::Holder>{scene(), makeBrush(tetra(), 1)}));
  EXPECT_EQ(CSGTreeFingerprint::of(merge), CSGTreeFingerprint::of(
      CSGTree::Holder(new CSGTree_merge(std::vector<CSGTree::Holder>{scene(), makeBrush(tetra(), 1)}))));
  EXPECT_TRUE(CSGTreeFingerprint::of(makeBrush(CSGTree::Holder(), 0)).has_value());
}

TEST(CSGTreeFingerprint, EveryDrawnDifferenceChangesTheKey)
{
  const std::string base = *CSGTreeFingerprint::of(scene());
  struct Case
  {
    const char *name;
    std::function<CSGTree::Holder()> make;
  };
  const Case cases[] = {
    {"a vertex moved by one float step", [] {
       std::vector<v3f> p = s_Points;
       p[3][2] = std::nextafter(4.0f, 5.0f);
       return scene([&](auto &parts) { parts[0] = tetra(p); });
     }},
    {"a triangle turned", [] {
       std::vector<v3i> t = s_Triangles;
       t[0] = v3i(0, 1, 2);
       return scene([&](auto &parts) { parts[0] = tetra(s_Points, t); });
     }},
    {"a placement", [] {
       return scene([](auto &parts) { parts[1]->setTransform(Cadmo::Math::translationMatrix(v3f(5, 0, 1e-6f))); });
     }},
    {"the operands swapped", [] { return scene([](auto &parts) { std::swap(parts[0], parts[1]); }); }},
    {"another operation", [] {
       return makeBrush(makeOp(CSGTree_op::e_Intersection, makeUnion(tetra(), tetra()), makeBox(2, 2, 2, false)), 0);
     }},
    {"another brush", [] {
       CSGTree::Holder s = scene();
       static_cast<CSGTree_brush &>(*s).setBrushNumber(1);
       return s;
     }},
  };
  for (const Case &c : cases) {
    const std::optional<std::string> key = CSGTreeFingerprint::of(c.make());
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_NE(*key, base) << c.name;
  }
}

TEST(CSGTreeFingerprint, AMeshChangedInPlaceChangesTheKey)
{
  // The key holds the mesh's content, not its address: a mesh changed after
  // a first key gives another one.
  const CSGTree::Holder leaf = tetra();
  const CSGTree::Holder s = makeBrush(leaf, 0);
  const std::string before = *CSGTreeFingerprint::of(s);
  Cadmo::Mesh::TriangleMesh &mesh = *static_cast<CSGTree_mesh &>(*leaf).mesh();
  mesh.posAt(3)[0] = 0.5f;
  EXPECT_NE(*CSGTreeFingerprint::of(s), before);
  mesh.posAt(3)[0] = 0.0f;
  mesh.triangleAt(1)[2] = 2;
  EXPECT_NE(*CSGTreeFingerprint::of(s), before);
}

// A mesh kind of its own with the scene's record: read vertex by vertex.
struct OwnRecord
{
  float p[3];
};

TEST(CSGTreeFingerprint, AnyMeshKindWithTheSameBytesGivesTheSameKey)
{
  auto *own = new Cadmo::Mesh::TriangleMesh_generic<OwnRecord>();
  own->allocate(unsigned(s_Points.size()), unsigned(s_Triangles.size()), 0);
  for (unsigned i = 0; i < s_Points.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      own->posAt(i)[k] = s_Points[i][k];
    }
  }
  for (unsigned t = 0; t < s_Triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      own->triangleAt(t)[k] = unsigned(s_Triangles[t][k]);
    }
  }
  const CSGTree::Holder leaf(new CSGTree_mesh(t_MeshPtr(own), "own", false, ""));
  EXPECT_EQ(CSGTreeFingerprint::of(makeBrush(leaf, 0)), CSGTreeFingerprint::of(makeBrush(tetra(), 0)));
  own->posAt(2)[1] = 3.0f;
  own->computeBBox();
  EXPECT_NE(CSGTreeFingerprint::of(makeBrush(leaf, 0)), CSGTreeFingerprint::of(makeBrush(tetra(), 0)));
}

TEST(CSGTreeFingerprint, OtherKindsGiveNoKey)
{
  // A tessellated sphere, and an unknown node kind, anywhere in the tree.
  EXPECT_FALSE(CSGTreeFingerprint::of(makeBrush(makeSphere(2.0f), 0)).has_value());
  EXPECT_FALSE(CSGTreeFingerprint::of(makeBrush(makeUnion(tetra(), CSGTree::Holder(new CSGTree())), 0)).has_value());
  EXPECT_FALSE(CSGTreeFingerprint::of(makeBrush(makeUnion(tetra(), makeMagnet("m")), 0)).has_value());
}

} // namespace

/*
 * Checks the leaf nodes that carry geometry: meshes, voxel volumes and tessellated shapes.
 * Bounding boxes are followed from the leaf's own data through its transform, and clones are
 * compared with their source to see what is shared and what is new. Lifetimes are watched from
 * outside, with a mesh that counts its destructions and the global number of live nodes, so a
 * reference lost or kept too long by a clone or a cast shows up as a wrong count.
 */
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "CSGTree_volume.h"
#include "TestBoxes.h"
#include "engine.h"

#include <gtest/gtest.h>

using Cadmo::Math::scaleMatrix;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

// A mesh whose destruction is counted.
struct CountedMesh : public t_SceneMesh
{
  // One triangle whose third corner (0, 1, 1) gives the mesh an extent of 1 along all three axes.
  CountedMesh() : t_SceneMesh(3, 1, 0, MVFPtr(Cadmo::Mesh::MVF::newPosition()))
  {
    const float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
    for (unsigned i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        posAt(i)[k] = p[i][k];
      }
      triangleAt(0)[i] = i;
    }
  }
  // The counter is shared by the tests that use this type, so each of them sets it to 0 before it
  // starts.
  ~CountedMesh() override { ++s_Destroyed; }
  static inline int s_Destroyed = 0;
};

} // namespace

TEST(MeshLeaf, TextsBoxAndHash)
{
  t_MeshPtr mesh(makeUnitCubeMesh(1.0f));
  CSGTree_mesh node(mesh, "file,part.stl", false, "part.stl#(1,2)");
  EXPECT_EQ(node.typeTag(), "<mesh>");
  EXPECT_EQ(node.toString(), "<mesh: file,part.stl>");
  EXPECT_EQ(node.hash(), "part.stl#(1,2)");
  EXPECT_TRUE(node.isPrimitive());
  EXPECT_EQ(node.getNumChildren(), 0);
  // The scale acts first: the half edge 0.5 becomes 1, then x moves by 10 to 9..11. In the other
  // order x would end at 19..21.
  node.setTransform(translationMatrix(v3f(10, 0, 0)) * scaleMatrix(v3f(2, 2, 2)));
  expectBox(node.bbox(), v3f(9, -1, -1), v3f(11, 1, 1));
}

TEST(MeshLeaf, PlanarMeshHasAnEmptyBox)
{
  t_MeshPtr mesh(newSceneMesh(3, 1));
  const float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (unsigned i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      mesh->posAt(i)[k] = p[i][k];
    }
    mesh->triangleAt(0)[i] = i;
  }
  // The three corners lie in z = 0, so the box has no height and counts as empty.
  CSGTree_mesh node(mesh, "polyhedron", false, "");
  expectEmptyBox(node.bbox());
  // The node lives on the stack and must not be owned by a holder, which would delete it; the
  // brush therefore gets a clone from the heap.
  Holder brush = makeBrush(Holder(node.clone()), 0);
  expectEmptyBox(brush->bbox());
}

TEST(MeshLeaf, CloneSharesTheMesh)
{
  CountedMesh::s_Destroyed = 0;
  Holder a(new CSGTree_mesh(t_MeshPtr(new CountedMesh()), "polyhedron", true, "k"));
  a->setTransform(translationMatrix(v3f(1, 2, 3)));
  Holder b(a->clone());
  const CSGTree_mesh *ma = dynamic_cast<const CSGTree_mesh *>(a.raw());
  const CSGTree_mesh *mb = dynamic_cast<const CSGTree_mesh *>(b.raw());
  ASSERT_NE(mb, nullptr);
  EXPECT_EQ(ma->mesh().raw(), mb->mesh().raw());
  EXPECT_TRUE(mb->option());
  EXPECT_EQ(mb->hash(), "k");
  EXPECT_EQ(b->transform(), a->transform());
  EXPECT_FALSE(a->uniqueId() == b->uniqueId());
  // The clone still holds the mesh, so it has to outlive the first node and go with the second.
  a.release();
  EXPECT_EQ(CountedMesh::s_Destroyed, 0);
  b.release();
  EXPECT_EQ(CountedMesh::s_Destroyed, 1);
}

TEST(VoxelGrid, AllocateAndIndex)
{
  VoxelGrid g;
  unsigned char *d = g.allocate(3, 4, 5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g.size, 60u);
  EXPECT_EQ(g.allocatedSize, 60u);
  g.at(2, 1, 3) = 9;
  // Cells run along x first, then y, then z: x + width * (y + height * z) = 2 + 3 * (1 + 4 * 3) =
  // 41.
  EXPECT_EQ(d[2 + 3 * (1 + 4 * 3)], 9);
  // A zero along one axis leaves no data and a size of 0, but the requested dimensions are still
  // recorded.
  g.allocate(0, 5, 5);
  EXPECT_EQ(g.size, 0u);
  EXPECT_EQ(g.data, nullptr);
  EXPECT_EQ(g.width, 0u);
  EXPECT_EQ(g.height, 5u);
}

TEST(VolumeLeaf, BoxTextsAndClones)
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  grid->allocate(10, 20, 30);
  CSGTree_volume vol(v3f(0.5f, 0.5f, 1.0f), 0.4f, grid);
  // The box is the number of cells times the cell size: 10 * 0.5, 20 * 0.5 and 30 * 1.
  expectBox(vol.box(), v3f(0, 0, 0), v3f(5, 10, 30));
  EXPECT_EQ(vol.toString(), "empty");
  EXPECT_EQ(vol.typeTag(), "<volume>");
  EXPECT_EQ(vol.hash(), "");
  EXPECT_TRUE(vol.isPrimitive());
  EXPECT_TRUE(vol.progressiveRendering());
  EXPECT_EQ(vol.currentGrid().raw(), vol.sourceGrid().raw());

  vol.setTransform(translationMatrix(v3f(1, 1, 1)));
  expectBox(vol.bbox(), v3f(1, 1, 1), v3f(6, 11, 31));

  vol.setProgressiveRendering(false);
  vol.setThresholdValue(0.7f);
  Holder copy(vol.clone());
  const CSGTree_volume *c = dynamic_cast<const CSGTree_volume *>(copy.raw());
  ASSERT_NE(c, nullptr);
  // The flag was switched off on the source, but a clone starts with it on; threshold, transform
  // and source grid are taken over.
  EXPECT_TRUE(c->progressiveRendering());
  EXPECT_FLOAT_EQ(c->threshold(), 0.7f);
  EXPECT_EQ(c->sourceGrid().raw(), grid.raw());
  EXPECT_EQ(c->transform(), vol.transform());

  CSGTree_volume::GridPtr other(new VoxelGrid());
  other->allocate(2, 2, 2);
  CSGTree_volume two(v3f(1, 1, 1), 0.5f, grid, other);
  // The size comes from the first grid, the source, not from the 2x2x2 grid that is current.
  expectBox(two.box(), v3f(0, 0, 0), v3f(10, 20, 30));
  EXPECT_EQ(two.currentGrid().raw(), other.raw());
}

TEST(LeafHolders, DownCastsOfLeaves)
{
  // Nodes may already be alive elsewhere, so the checks compare with this number instead of 0.
  const long nodes = CSGTree::numLiveNodes();
  {
    Holder sphere = makeSphere(1.0f);
    Cadmo::Memory::Pointer::DHAutoPtr<CSGTree_mesh> asMesh(sphere);
    EXPECT_TRUE(asMesh.isNull());
    Cadmo::Memory::Pointer::DHAutoPtr<CSGTree_tessellated> asTessellated(sphere);
    EXPECT_FALSE(asTessellated.isNull());
    // One reference each for the sphere and the tessellated cast; the failed cast to a mesh took
    // none.
    EXPECT_EQ(sphere.refCount(), 2);
    sphere.release();
    // The cast alone now keeps the node alive.
    EXPECT_EQ(CSGTree::numLiveNodes(), nodes + 1);
  }
  EXPECT_EQ(CSGTree::numLiveNodes(), nodes);

  // The last holder of a derived type releases the node and its hierarchy.
  CountedMesh::s_Destroyed = 0;
  {
    Cadmo::Memory::Pointer::DHAutoPtr<CSGTree_mesh> mesh(
        new CSGTree_mesh(t_MeshPtr(new CountedMesh()), "polyhedron", false, ""));
    // Converting to a holder of the base type shares the existing count. A second count on the
    // same node would destroy it twice.
    Holder asNode = mesh;
    EXPECT_EQ(mesh.refCount(), 2);
    asNode.release();
    EXPECT_EQ(CountedMesh::s_Destroyed, 0);
  }
  EXPECT_EQ(CountedMesh::s_Destroyed, 1);
  EXPECT_EQ(CSGTree::numLiveNodes(), nodes);
}

// The processor's pass loop: depth-slab culling and done flags, reuse of the
// lists under an unchanged view, passes that more records cannot mend
// (interrupted without a shortage, lists too long to sort), and the mesh
// primitive (tessellation at load, vertex format, box).
#include "HashbufferDexelTestSupport.h"

#include "PrimitiveMesh.h"

#include "CSGTree_mesh.h"
#include "CSGTree_sphere.h"
#include "CSGTree_tessellated.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <algorithm>

using namespace hashbufferDexelTest;

namespace {

// A leaf of the tests: a box in its own coordinates; its primitive counts the
// draws and can raise the interrupt word in every pass.
struct CountingLeaf : public CSGTree
{
  explicit CountingLeaf(const Box &b, bool interrupts = false) : m_Box(b), m_Interrupts(interrupts) {}
  CSGTree *clone() const override { return new CountingLeaf(m_Box, m_Interrupts); }
  std::string typeTag() const override { return "<counting>"; }
  Box bbox() const override { return m_Box.transformed(m_Transform); }

  Box m_Box;
  bool m_Interrupts;
};

// Shared by all counting primitives; a test sets it to 0 before its first pass.
int s_Draws = 0;

// Stands in for a drawable primitive in tests of the pass loop. It inserts no records, so the
// record counter stays at 0 and only the draw count and the interrupt word show what the loop did.
struct CountingPrimitive : public DexelRessources::PrimitiveBase<DexelCSGProcessor>
{
  void load(CSGTree::Holder node) override
  {
    // The cast to a reference throws if the node is of another type. Since leaf refers to the
    // node, its values are copied before the node is released.
    const CountingLeaf &leaf = dynamic_cast<const CountingLeaf &>(*node);
    m_Box = leaf.m_Box;
    m_Interrupts = leaf.m_Interrupts;
    node.release();
  }
  Box &box() override { return m_Box; }
  int render(DexelCSGProcessor &processor, PrimitiveRecord &, bool, float, float) override
  {
    ++s_Draws;
    if (m_Interrupts) {
      // Sets the word that a shader would set when it has to give up. The record counter is not
      // touched, so the processor sees an interrupt without a shortage.
      const uint32_t one = 1;
      glBindBuffer(GL_TEXTURE_BUFFER, processor.interruptWord().glId());
      glClearBufferData(GL_TEXTURE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &one);
      glBindBuffer(GL_TEXTURE_BUFFER, 0);
    }
    return 0;
  }
  Box m_Box;
  bool m_Interrupts = false;
};

// Has to run before the scene is prepared, so that a factory for CountingLeaf is known by then.
// The stored typeid address stays valid until the program ends.
void registerCounting(TestProcessor &p)
{
  DexelCSGProcessor::FactoryList list;
  list.emplace_back(&typeid(CountingLeaf), [](CSGTree::Holder node) -> RasterizablePrimitives * {
    CountingPrimitive *c = new CountingPrimitive();
    c->load(node);
    return c;
  });
  p.registerFactories(list);
}

// Identity camera: clip-space z is world z.
void identityView(TestProcessor &p, float shift = 0.0f)
{
  // The shift along x changes the view matrix but no depth, so it can make the lists stale without
  // moving a box in or out of the slab.
  p.setViewMatrices(frustum(m4x4f::identity(), Cadmo::Math::translationMatrix(v3f(shift, 0, 0))));
}

} // namespace

TEST(DexelProcessor, SlabCullingDoneFlagsAndReuse)
{
  GL_CHILD([] {
    TestProcessor p;
    registerCounting(p);
    const int res[2] = {16, 16};
    p.init(res, 0);
    // Boxes ending 0.0005 and 0.01 below the slab's near z (0).
    Holder drawn(new CountingLeaf(box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.0005f)));
    Holder culled(new CountingLeaf(box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.01f)));
    p.setScene(makeUnion(drawn, culled));
    p.prepare();
    ASSERT_EQ(p.context().m_Primitives.size(), 2u);
    p.m_ReuseLists = true;
    identityView(p);
    s_Draws = 0;
    EXPECT_TRUE(p.pass(0.0f, 1.0f));
    // The slab test has a small tolerance: the box 0.0005 outside is still drawn, the one 0.01
    // outside is not.
    EXPECT_EQ(s_Draws, 1);
    EXPECT_TRUE(p.listsUpdated());
    EXPECT_TRUE(p.context().m_Primitives[0].done);
    // A culled primitive is done as well, as it has nothing to add to this slab.
    EXPECT_TRUE(p.context().m_Primitives[1].done);
    // Same view: the lists stay and nothing is drawn again.
    EXPECT_TRUE(p.pass(0.0f, 1.0f));
    EXPECT_EQ(s_Draws, 1);
    EXPECT_FALSE(p.listsUpdated());
    EXPECT_TRUE(p.context().m_Primitives[1].done);
    // A changed view clears and redraws every primitive.
    identityView(p, 0.25f);
    EXPECT_TRUE(p.pass(0.0f, 1.0f));
    EXPECT_EQ(s_Draws, 2);
    EXPECT_TRUE(p.listsUpdated());
    // Without reuse every call clears and draws.
    p.m_ReuseLists = false;
    EXPECT_TRUE(p.pass(0.0f, 1.0f));
    EXPECT_EQ(s_Draws, 3);
    p.clear();
    EXPECT_FALSE(p.context().m_Primitives[1].done);
  });
}

// More records cannot help when the counter is within the budget, so the pass must fail after one
// draw, with the budget still at 1024.
TEST(DexelProcessor, PassInterruptedWithoutShortageEndsTheCall)
{
  glTest::ChildResult r = glTest::runWithContext([] {
    TestProcessor p;
    registerCounting(p);
    const int res[2] = {16, 16};
    p.init(res, 0);
    p.setScene(Holder(new CountingLeaf(box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), true)));
    p.prepare();
    identityView(p);
    s_Draws = 0;
    EXPECT_FALSE(p.pass());
    EXPECT_EQ(s_Draws, 1);
    EXPECT_EQ(p.numRecords(), 1024u);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(contains(r.errors, "[DexelCSGProcessor] pass interrupted")) << r.errors;
}

TEST(DexelProcessor, ListsTooLongToSortEndTheCall)
{
  glTest::ChildResult r = glTest::runWithContext([] {
    TestProcessor p;
    // 520 boxes nested in z over a few pixels: 1,040 surfaces a pixel.
    std::vector<Holder> boxes;
    // The half height h runs from 0.009 to 4.68, so the boxes span z 0.32 to 9.68 at most and all
    // their faces lie at different depths.
    for (int i = 0; i < 520; ++i) {
      const float h = 0.009f * float(i + 1);
      boxes.push_back(boxLeaf(box(4.2f, 4.2f, 5.0f - h, 5.8f, 5.8f, 5.0f + h)));
    }
    setUp(p, makeUnion(boxes));
    EXPECT_FALSE(p.pass());
    // The budget grew once, then every attempt had its record.
    EXPECT_GT(p.numRecords(), 1024u);
    // The last attempt had enough records, so its failure comes from the length of the lists and
    // not from the budget.
    EXPECT_LE(p.readCounter(), p.numRecords());
    size_t longest = 0;
    for (const auto &l : walk(p)) {
      longest = std::max(longest, l.size());
    }
    EXPECT_GE(longest, 1024u);
    // Fewer than the 1,040 surfaces of a pixel: insertion stopped before the list was complete.
    EXPECT_LT(longest, 1040u);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(contains(r.errors, "[DexelCSGProcessor] Reallocating records: ")) << r.errors;
  EXPECT_TRUE(contains(r.errors, "[DexelCSGProcessor] pass interrupted")) << r.errors;
}

TEST(DexelProcessor, RecordWithoutDexelPrimitiveIsRefused)
{
  GL_CHILD([] {
    TestProcessor p;
    setUp(p, boxLeaf(box(0, 0, 0, 10, 10, 10)));
    // Takes the object away after the scene was prepared; the pass must throw instead of passing
    // over the record.
    p.context().m_Primitives[0].object = Cadmo::Memory::Pointer::AutoPtr<RasterizablePrimitives>();
    try {
      p.pass();
      ADD_FAILURE() << "a record without object was drawn";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_TRUE(contains(e.message(), "Invalid pointer !")) << e.message();
    }
  });
}

TEST(DexelProcessor, EmptyRegionIsSkippedAndMarkedDone)
{
  GL_CHILD([] {
    TestProcessor p;
    setUp(p, boxLeaf(box(0, 0, 0, 10, 10, 10)));
    // A default box is empty. Skipping such a primitive still counts as a successful pass, with no
    // record written.
    p.context().m_Primitives[0].roi = Box();
    EXPECT_TRUE(p.pass());
    EXPECT_TRUE(p.context().m_Primitives[0].done);
    EXPECT_EQ(p.readCounter(), 0u);
  });
}

// Spheres tessellated under another factor get a new mesh at load; those of
// the current factor keep theirs.
TEST(MeshPrimitive, SphereMeshFollowsTheTessellationFactor)
{
  GL_CHILD([] {
    Holder sphere = makeSphere(3.0f);
    const CSGTree_tessellated &round = dynamic_cast<const CSGTree_tessellated &>(*sphere);
    const float factor = CSGTree_tessellated::tessellationFactor();
    // Builds the mesh under the current factor, so that there is a cached one to compare with.
    round.getMesh();
    const Cadmo::Mesh::TriangleMesh *first = round.cachedMesh().raw();
    TestProcessor p;
    {
      // A separate holder is handed to the factory, which leaves sphere in place for the second
      // half.
      Holder node = sphere;
      auto object = p.factories().createByType(node);
      ASSERT_FALSE(object.isNull());
      auto *mesh = dynamic_cast<DexelRessources::PrimitiveMesh *>(object.raw());
      ASSERT_NE(mesh, nullptr);
      EXPECT_EQ(mesh->mesh().raw(), first);
    }
    CSGTree_tessellated::setTessellationFactor(factor * 2.0f);
    {
      auto object = p.factories().createByType(sphere);
      auto *mesh = dynamic_cast<DexelRessources::PrimitiveMesh *>(object.raw());
      ASSERT_NE(mesh, nullptr);
      EXPECT_NE(mesh->mesh().raw(), first);
      // The new mesh also replaces the one cached in the node, so node and primitive share it.
      EXPECT_EQ(mesh->mesh().raw(), round.cachedMesh().raw());
    }
    // The factor is static and would otherwise stay doubled.
    CSGTree_tessellated::setTessellationFactor(factor);
    // Both primitives were owned by the inner blocks, so none may be left.
    EXPECT_EQ(RasterizablePrimitives::numInstances(), 0);
  });
}

namespace {

// Six floats make 24 bytes, twice the 12 that the renderer's position-only format describes.
struct WideVertex
{
  float pos[3];
  float normal[3];
};

} // namespace

TEST(MeshPrimitive, WideVertexRecordsAreRefusedWithoutLeaks)
{
  GL_CHILD([] {
    auto *wide = new Cadmo::Mesh::TriangleMesh_generic<WideVertex>(3, 1, 0, Cadmo::Mesh::TriangleMesh::MVFPtr());
    for (unsigned v = 0; v < 3; ++v) {
      float *p = wide->posAt(v);
      // The bits of v give the corners (0,0), (1,0) and (0,1).
      p[0] = float(v & 1);
      p[1] = float(v >> 1);
      p[2] = 0.0f;
    }
    unsigned *t = wide->triangleAt(0);
    t[0] = 0;
    t[1] = 1;
    t[2] = 2;
    Holder node(new CSGTree_mesh(t_MeshPtr(wide), "polyhedron", false, ""));
    TestProcessor p;
    try {
      p.factories().createByType(node);
      ADD_FAILURE() << "a 24-byte vertex mesh was uploaded";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), "[MeshRenderer::MeshRenderer] - vertex format non compatible with vertex data! "
                                "(sizeof(vf)=12 sizeof(vd)=24)");
    }
    // The exception leaves the factory halfway through loading; the primitive it had begun must be
    // gone.
    EXPECT_EQ(RasterizablePrimitives::numInstances(), 0);
  });
}

// The leaf is 3 x 4 x 5 in size, but its mesh is the unit cube about the origin. Size, place and
// mirroring are in the transform, so the primitive's box stays at -0.5 to 0.5 on each axis.
TEST(MeshPrimitive, BoxIsTheMeshBoxWhateverTheTransform)
{
  GL_CHILD([] {
    TestProcessor p;
    setUp(p, mirroredX(boxLeaf(box(2, 3, 4, 5, 7, 9))));
    ASSERT_EQ(p.context().m_Primitives.size(), 1u);
    Box &b = p.context().m_Primitives[0].object->box();
    for (int a = 0; a < 3; ++a) {
      EXPECT_FLOAT_EQ(b.mins[a], -0.5f);
      EXPECT_FLOAT_EQ(b.maxs[a], 0.5f);
    }
    auto *mesh = dynamic_cast<DexelRessources::PrimitiveMesh *>(p.context().m_Primitives[0].object.raw());
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->isProgressive(p.context().m_Primitives[0].node));
    EXPECT_EQ(mesh->errorText(), "");
  });
}

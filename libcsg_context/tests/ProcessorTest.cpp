// The rasterisable primitive base (the shared quad), the processor base (scene
// and camera), and the context's boxes, node look-ups and states.
#include "ContextTestSupport.h"

#include "CSGProcessor.h"

#include "gl/SimpleQuad.h"

#include <memory>

using namespace csgContextTest;

namespace {

struct TestProcessor : public CSGProcessor
{
  // The base takes the context out of the caller's pointer, which is null afterwards.
  explicit TestProcessor(std::unique_ptr<CSGProcessingContext> &c) : CSGProcessor(c) {}
  void prepare() override { m_Context->uploadPrimitiveTables(factories.table); }
  Box process(int) override
  {
    // Stands in for a drawing pass, which uses up the change of view; without it viewChanged would
    // stay true and the camera checks would prove nothing.
    m_ViewChanged = false;
    return Box();
  }
  TestFactories factories;
};

} // namespace

TEST_F(ContextTest, PrimitivesShareOneQuadWhileAnyLives)
{
  // The counts are shared by the whole process, so this holds only if no earlier test left a
  // primitive alive.
  ASSERT_EQ(RasterizablePrimitives::numInstances(), 0);
  EXPECT_TRUE(RasterizablePrimitives::quad().isNull());
  const SimpleQuad *first = nullptr;
  {
    FakePrimitive a;
    first = RasterizablePrimitives::quad().raw();
    ASSERT_NE(first, nullptr);
    FakePrimitive b;
    // The second object raises the count from 1 to 2 and leaves the quad as it is.
    EXPECT_EQ(RasterizablePrimitives::quad().raw(), first);
    EXPECT_EQ(RasterizablePrimitives::numInstances(), 2);
    EXPECT_EQ(SimpleGeometry::numInstances(), 1);
    EXPECT_FALSE(a.hasError());
    EXPECT_EQ(a.errorText(), "");
    EXPECT_FALSE(a.isProgressive(unitLeaf()));
  }
  EXPECT_EQ(RasterizablePrimitives::numInstances(), 0);
  EXPECT_TRUE(RasterizablePrimitives::quad().isNull());
  EXPECT_EQ(SimpleGeometry::numInstances(), 0);
  // After the count has fallen to 0, the next object has to build a quad again.
  FakePrimitive c;
  EXPECT_FALSE(RasterizablePrimitives::quad().isNull());
  EXPECT_EQ(SimpleGeometry::numInstances(), 1);
}

TEST_F(ContextTest, ProcessorKeepsSceneAndCamera)
{
  auto owned = std::make_unique<CSGProcessingContext>();
  // Taken before the move, as owned no longer gives the address afterwards.
  CSGProcessingContext *context = owned.get();
  TestProcessor p(owned);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(&p.context(), context);
  EXPECT_TRUE(p.viewChanged()); // the first pass starts from cleared lists
  p.process(16);
  EXPECT_FALSE(p.viewChanged());

  // Same matrices, another projection kind: nothing changes.
  m4x4f perspective = m4x4f::identity();
  // With this element set, setProjection classes the matrix as perspective, which the assertion
  // below confirms.
  perspective[14] = -1.0f;
  Frustum first;
  first.setProjection(perspective);
  ASSERT_FALSE(first.isOrthographic());
  p.setViewMatrices(first);
  EXPECT_TRUE(p.viewChanged());
  p.process(16);
  Frustum otherKind;
  otherKind.setProjection(m4x4f::identity());
  // Writing through the reference bypasses setProjection, so the matrix changes and the kind does
  // not.
  otherKind.projection() = perspective; // the kind stays orthographic
  ASSERT_TRUE(otherKind.isOrthographic());
  p.setViewMatrices(otherKind);
  EXPECT_FALSE(p.viewChanged());
  // Equal matrices make setViewMatrices keep the old frustum whole, including its kind.
  EXPECT_FALSE(p.frustum().isOrthographic());

  Frustum moved;
  moved.setView(Cadmo::Math::translationMatrix(v3f(0, 0, -5)));
  p.setViewMatrices(moved);
  EXPECT_TRUE(p.viewChanged());
  EXPECT_EQ(p.frustum().view(), moved.view());

  Holder a = unitLeaf(), b = unitLeaf();
  p.setScene(unite(a, b));
  EXPECT_TRUE(p.context().m_Primitives.empty()); // nothing recomputed yet
  p.prepare();
  ASSERT_EQ(p.context().m_Primitives.size(), 2u);
  EXPECT_EQ(p.primitivePath(1).raw(), b.raw());
  EXPECT_TRUE(p.primitivePath(-1).isNull());
  EXPECT_TRUE(p.primitivePath(2).isNull());
}

TEST_F(ContextTest, BoundingBoxesNodesAndStates)
{
  CSGProcessingContext c;
  TestFactories f;
  EXPECT_EQ(c.boundingBox(m4x4f::identity()), Box());

  c.m_Root = unite(translated(leaf(box(0, 0, 0, 1, 1, 1)), 2, 3, 4), leaf(box(-1, 0, 0, 0, 1, 1)));
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  // The first leaf moves to (2,3,4)-(3,4,5); joined with (-1,0,0)-(0,1,1) this gives
  // (-1,0,0)-(3,4,5). The matrix passed in the next check shifts that result by 1 on each axis.
  EXPECT_EQ(c.boundingBox(m4x4f::identity()), box(-1, 0, 0, 3, 4, 5));
  EXPECT_EQ(c.boundingBox(Cadmo::Math::translationMatrix(v3f(1, 1, 1))), box(0, 1, 1, 4, 5, 6));
  EXPECT_FALSE(c.updateBoxes());

  // A flat local box gives the empty box.
  c.m_Root = translated(leaf(box(0, 0, 0, 1, 1, 0)), 1, 0, 0);
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 1u);
  // The leaf has no extent in z, so it adds nothing to the bounds even though it keeps its record.
  EXPECT_EQ(c.boundingBox(m4x4f::identity()), Box());
  EXPECT_EQ(c.m_Primitives[0].roi, Box());

  // The root is itself the leaf, so record 0 leads back to it; indices outside the list give a
  // null holder.
  EXPECT_EQ(c.primitiveNode(0).raw(), c.m_Root.raw());
  EXPECT_TRUE(c.primitiveNode(-1).isNull());
  EXPECT_TRUE(c.primitiveNode(1).isNull());

  c.m_Primitives[0].done = true;
  // Clears the drawn marks without another upload, so the records themselves stay.
  c.resetPrimitiveStates();
  EXPECT_FALSE(c.m_Primitives[0].done);

  // No root, or only empty child holders: nothing to box.
  c.m_Root = Holder();
  EXPECT_TRUE(c.updateBoxes());
}

// The per-brush GLSL expressions: the worked example, union chains with and
// without shared members, leaves without primitive, brush filters and merges.
#include "ContextTestSupport.h"

#include "CSGTree_handle.h"

using namespace csgContextTest;

namespace {

std::string upload(CSGProcessingContext &c, const Holder &root, TestFactories &f)
{
  c.m_Root = root;
  EXPECT_TRUE(c.uploadPrimitiveTables(f.table));
  return std::string();
}

} // namespace

TEST_F(ContextTest, WorkedExampleExpressions)
{
  std::vector<Holder> p;
  for (int i = 0; i < 5; ++i) {
    p.push_back(unitLeaf());
  }
  CSGProcessingContext c;
  TestFactories f;
  upload(c, unite(brush(subtract(unite(p[0], p[1]), p[2]), 0), brush(intersect(p[3], p[4]), 1)), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((((Id[0]>0)) && ! (Id[1]>0)) || false)");
  EXPECT_EQ(c.buildCSGExpression(1), "(false || ((Id[2]>0) && (Id[3]>0)))");
  EXPECT_EQ(c.buildCSGExpression(7), "(false || false)");
  // The text depends only on the tree and the upload.
  EXPECT_EQ(c.buildCSGExpression(0), "((((Id[0]>0)) && ! (Id[1]>0)) || false)");
}

TEST_F(ContextTest, ChainsOfUnions)
{
  CSGProcessingContext c;
  TestFactories f;
  upload(c, brush(unite(unitLeaf(), unite(unitLeaf(), unitLeaf())), 0), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0))");

  // s1 is also used in brush 1 (same content and transform): its own
  // identifier beside the chain of s0.
  Holder s0 = unitLeaf(), s1 = unitLeaf("s"), s1b = unitLeaf("s");
  upload(c, unite(brush(unite(s0, s1), 0), brush(s1b, 1)), f);
  EXPECT_EQ(c.m_Primitives.size(), 2u);
  EXPECT_EQ(c.buildCSGExpression(0), "(((Id[1]>0) || (Id[0]>0)) || false)");
  EXPECT_EQ(c.buildCSGExpression(1), "(false || (Id[1]>0))");

  // A chain of shared members only keeps one term per member.
  Holder a = unitLeaf("a"), b = unitLeaf("b");
  upload(c, unite(unite(a, b), unite(unitLeaf("a"), unitLeaf("b"))), f);
  EXPECT_EQ(c.buildCSGExpression(0), "(((Id[0]>0) || (Id[1]>0)) || ((Id[0]>0) || (Id[1]>0)))");
}

TEST_F(ContextTest, LeavesWithoutPrimitiveAreFalse)
{
  CSGProcessingContext c;
  TestFactories f;
  upload(c, subtract(unitLeaf(), Holder(new CSGTree_magnet("m"))), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) && ! false)");
  EXPECT_EQ(c.buildCSGExpression(3), "((Id[0]>0) && ! false)"); // no brush: every number

  // A primitive kind the table cannot serve contributes false too.
  Holder none = unitLeaf();
  dynamic_cast<TestLeaf &>(*none).m_NoObject = true;
  upload(c, intersect(unitLeaf(), none), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) && false)");
}

TEST_F(ContextTest, BrushFiltersAndNestedBrushes)
{
  CSGProcessingContext c;
  TestFactories f;
  // A brush 1 inside brush 0 contributes to neither.
  upload(c, unite(brush(unite(unitLeaf(), brush(unitLeaf(), 1)), 0), brush(unitLeaf(), 2)), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((false || (Id[0]>0)) || false)");
  EXPECT_EQ(c.buildCSGExpression(1), "(false || false)");
  EXPECT_EQ(c.buildCSGExpression(2), "(false || (Id[2]>0))");

  // Handles pass their child through.
  upload(c, brush(Holder(new CSGTree_handle("h", intersect(unitLeaf(), unitLeaf()))), 0), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) && (Id[1]>0))");
}

TEST_F(ContextTest, MergesAreNaryUnions)
{
  CSGProcessingContext c;
  TestFactories f;
  upload(c, brush(merge({unitLeaf(), unitLeaf(), unitLeaf()}), 0), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) || (Id[1]>0) || (Id[2]>0))");

  // Children in their own order, each between its own operators.
  upload(c, brush(merge({unitLeaf(), intersect(unitLeaf(), unitLeaf()), unitLeaf(), unitLeaf()}), 0), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) || ((Id[1]>0) && (Id[2]>0)) || (Id[3]>0) || (Id[4]>0))");

  // Inside a union chain the chain's counter covers the merged shapes.
  upload(c, brush(unite(merge({unitLeaf(), unitLeaf()}), unitLeaf()), 0), f);
  EXPECT_EQ(c.m_NumCSGIds, 1u);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0))");

  // One child: passed through.
  upload(c, brush(subtract(merge({unitLeaf()}), unitLeaf()), 0), f);
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) && ! (Id[1]>0))");
}

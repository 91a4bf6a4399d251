// Uploading a scene: records, CSG identifiers with union chains, instances,
// placements of one node object, the brush set, both tables, the limit of the
// 16-bit primitive identifiers and trees far deeper than any native stack.
#include "ContextTestSupport.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <vector>

// Mesa keeps a few allocations to the end of the process.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
  // Turns off the leak check at exit; AddressSanitizer's other checks stay on.
  return "detect_leaks=0";
}

using namespace csgContextTest;

namespace {

// Reads the table back from the buffer object, so a test can tell a wrong upload from a wrong host
// copy. The size is in bytes and an entry takes four, hence the division. An empty table skips the
// read, and the texture buffer binding is left at 0.
std::vector<int> gpuTable(const CSGProcessingContext &c)
{
  std::vector<int> v(c.m_PrimIds2CSGIds.size() / 4);
  glBindBuffer(GL_TEXTURE_BUFFER, c.m_PrimIds2CSGIds.glId());
  if (!v.empty()) {
    glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(v.size() * 4), v.data());
  }
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return v;
}

// root = union(brush 0 (difference(union(p0, p1), p2)), brush 1 (intersection(p3, p4)))
struct WorkedExample
{
  WorkedExample()
  {
    // The leaves have no content key, so each gets its own record. They stand side by side along
    // x: leaf i spans i to i + 1.
    for (int i = 0; i < 5; ++i) {
      p.push_back(leaf(box(float(i), 0, 0, float(i) + 1, 1, 1)));
    }
    root = unite(brush(subtract(unite(p[0], p[1]), p[2]), 0), brush(intersect(p[3], p[4]), 1));
  }
  std::vector<Holder> p;
  Holder root;
};

} // namespace

TEST_F(ContextTest, InitialContextHasNoRecordsAndAnEmptyTable)
{
  CSGProcessingContext c;
  EXPECT_EQ(c.m_Root->typeTag(), "<empty>");
  EXPECT_EQ(c.m_Root.refCount(), 1);
  TestFactories f;
  EXPECT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_TRUE(c.m_Primitives.empty());
  EXPECT_EQ(c.m_NumCSGIds, 0u);
  EXPECT_TRUE(c.m_Brushes.empty());
  EXPECT_EQ(c.m_NumPrimIds, 0u);
  // The buffer object exists even with 0 bytes in it, so an empty scene still has a table name to
  // bind.
  EXPECT_NE(c.m_PrimIds2CSGIds.glId(), 0u);
  EXPECT_EQ(c.m_PrimIds2CSGIds.size(), 0u);
  EXPECT_EQ(c.m_PrimIds2CSGIds.format(), unsigned(GL_R32I));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(c.buildCSGExpression(0), "false");
}

TEST_F(ContextTest, WorkedExampleGivesRecordsChainsAndTables)
{
  WorkedExample s;
  CSGProcessingContext c;
  c.m_Root = s.root;
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 5u);
  // p0 and p1 form a union chain and share counter 0; p2, p3 and p4 are operands of a difference
  // or an intersection and take 1, 2 and 3. Five records thus need four counters.
  const int ids[] = {0, 0, 1, 2, 3};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.m_Primitives[size_t(i)].primId, i);
    EXPECT_EQ(c.m_Primitives[size_t(i)].node.raw(), s.p[size_t(i)].raw());
    EXPECT_EQ(c.m_Primitives[size_t(i)].csgId, ids[i]);
    EXPECT_FALSE(c.m_Primitives[size_t(i)].done);
  }
  EXPECT_EQ(c.m_NumCSGIds, 4u);
  EXPECT_EQ(c.m_Brushes, (std::set<int>{0, 1}));
  EXPECT_EQ(hostTable(c), (std::vector<int>{0, 0, 1, 2, 3}));
  EXPECT_EQ(gpuTable(c), (std::vector<int>{0, 0, 1, 2, 3}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // The one group is union(p0, p1). The root union joins two brushes, whose members must stay
  // apart for the expressions of each brush, so it forms none.
  EXPECT_EQ(c.m_UnionGroups.size(), 1u);

  // Uploading again starts from scratch and gives the same.
  c.m_Primitives[0].done = true;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_EQ(c.m_Primitives.size(), 5u);
  EXPECT_FALSE(c.m_Primitives[0].done);
  EXPECT_EQ(gpuTable(c), (std::vector<int>{0, 0, 1, 2, 3}));
}

TEST_F(ContextTest, NestedUnionChainNeedsOneCounter)
{
  Holder q0 = unitLeaf(), q1 = unitLeaf(), q2 = unitLeaf();
  Holder outer = unite(q0, unite(q1, q2));
  CSGProcessingContext c;
  c.m_Root = brush(outer, 0);
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 3u);
  EXPECT_EQ(c.m_NumCSGIds, 1u);
  for (const PrimitiveRecord &r : c.m_Primitives) {
    EXPECT_EQ(r.csgId, 0);
  }
  ASSERT_EQ(c.m_UnionGroups.size(), 1u);
  // Groups are looked up by node and accumulated transform. Neither the brush nor the union moves
  // anything, so the identity finds the outer union; the inner one was absorbed and has no group
  // of its own.
  auto group = c.m_UnionGroups.find(keyOf(outer, m4x4f::identity()));
  ASSERT_NE(group, c.m_UnionGroups.end());
  EXPECT_EQ(group->second, std::make_pair(0, 3));
}

TEST_F(ContextTest, SameContentWithEqualTransformsIsOneSharedRecord)
{
  Holder a = unitLeaf("mesh-a"), b = unitLeaf("mesh-a");
  CSGProcessingContext c;
  c.m_Root = brush(unite(a, b), 0);
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  // Records merge when both the content key and the accumulated transform agree. The two nodes
  // stay distinct objects, yet looking up either one leads to record 0.
  ASSERT_EQ(c.m_Primitives.size(), 1u);
  EXPECT_TRUE(c.isShared(*a, m4x4f::identity()));
  EXPECT_TRUE(c.isShared(*b, m4x4f::identity()));
  EXPECT_EQ(c.primitiveOf(*b, m4x4f::identity()), 0);
  // A shared record has its own identifier, even inside a union chain.
  EXPECT_EQ(c.m_Primitives[0].csgId, 0);
  EXPECT_EQ(c.m_NumCSGIds, 1u);
  EXPECT_TRUE(c.m_UnionGroups.empty());
  EXPECT_EQ(f.created, 1);
}

TEST_F(ContextTest, SameContentWithDifferentTransformsSharesTheObjectOnly)
{
  Holder a = unitLeaf("mesh-a"), b = translated(unitLeaf("mesh-a"), 5, 0, 0);
  CSGProcessingContext c;
  c.m_Root = brush(unite(a, b), 0);
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 2u);
  // The content key alone decides whether the drawing object is reused, so one creation serves
  // both records. Sharing a record would also need equal transforms; as these differ, both leaves
  // count as unshared and can join one chain.
  EXPECT_EQ(f.created, 1);
  EXPECT_EQ(c.m_Primitives[0].object.raw(), c.m_Primitives[1].object.raw());
  EXPECT_TRUE(c.m_SharedNodes.empty());
  EXPECT_EQ(c.m_NumCSGIds, 1u); // one chain
  EXPECT_EQ(c.m_Primitives[1].transform, Cadmo::Math::translationMatrix(v3f(5, 0, 0)));
}

TEST_F(ContextTest, OneNodeUnderTwoParentsWithDifferentTransformsGivesTwoRecords)
{
  Holder shape = leaf(box(0, 0, 0, 1, 1, 1));
  Holder left = Holder(new CSGTree_brush(shape, 0));
  // The translation sits on the brush and not on the leaf, which both parents hold. Moving the
  // leaf itself would move both placements.
  Holder right = translated(Holder(new CSGTree_brush(shape, 0)), 10, 0, 0);
  CSGProcessingContext c;
  c.m_Root = subtract(left, right);
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 2u);
  EXPECT_EQ(c.m_Primitives[0].node.raw(), shape.raw());
  EXPECT_EQ(c.m_Primitives[1].node.raw(), shape.raw());
  EXPECT_EQ(c.m_Primitives[0].transform, m4x4f::identity());
  EXPECT_EQ(c.m_Primitives[1].transform, Cadmo::Math::translationMatrix(v3f(10, 0, 0)));
  EXPECT_NE(c.m_Primitives[0].csgId, c.m_Primitives[1].csgId);
  EXPECT_EQ(c.m_Primitives[0].roi, box(0, 0, 0, 1, 1, 1));
  // The second placement is subtracted from the first, which it misses.
  EXPECT_EQ(c.m_Primitives[1].roi, Box());
  // An empty region of interest does not remove the term: the expression follows the tree, and
  // both brushes have number 0.
  EXPECT_EQ(c.buildCSGExpression(0), "((Id[0]>0) && ! (Id[1]>0))");

  // Reached twice under the same transform: one record, shared.
  c.m_Root = unite(left, Holder(new CSGTree_brush(shape, 1)));
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 1u);
  EXPECT_TRUE(c.isShared(*shape, m4x4f::identity()));
  EXPECT_EQ(c.m_Brushes, (std::set<int>{0, 1}));
}

TEST_F(ContextTest, LeavesWithoutFactoryOrObjectGetNoRecord)
{
  Holder magnet = Holder(new CSGTree_magnet("m"));
  Holder none = unitLeaf();
  // The creator reads this flag during the upload, so it has to be set before. This leaf has a
  // creator that returns null, while the magnet has no creator in the table; both end without a
  // record.
  dynamic_cast<TestLeaf &>(*none).m_NoObject = true;
  Holder empty = Holder(new CSGTree());
  Holder p = unitLeaf();
  CSGProcessingContext c;
  c.m_Root = unite(unite(magnet, none), unite(empty, p));
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 1u);
  EXPECT_EQ(c.m_Primitives[0].node.raw(), p.raw());
  EXPECT_EQ(c.primitiveOf(*none, m4x4f::identity()), -1);
  EXPECT_EQ(c.primitiveOf(*magnet, m4x4f::identity()), -1);
}

TEST_F(ContextTest, MoreThan65536PrimitivesAreRefused)
{
  std::vector<Holder> leaves;
  // Identifiers 0 to 65535 fill the 16 bits exactly, so 65536 leaves still pass and the one added
  // below is the first that does not fit. A single merge keeps the tree flat, which leaves the
  // count as the thing tested.
  for (int i = 0; i < 65536; ++i) {
    leaves.push_back(unitLeaf());
  }
  CSGProcessingContext c;
  c.m_Root = merge(leaves);
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_EQ(c.m_Primitives.size(), 65536u);
  EXPECT_EQ(c.m_Primitives.back().primId, 65535);

  leaves.push_back(unitLeaf());
  c.m_Root = merge(leaves);
  // Caught by hand because the message is compared too; FAIL covers the case where the upload
  // returns normally.
  try {
    c.uploadPrimitiveTables(f.table);
    FAIL() << "no error";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "[CSGProcessingContext] too many primitives (at most 65536)");
  }
  // Nothing half-built stays.
  EXPECT_TRUE(c.m_Primitives.empty());
  EXPECT_EQ(c.m_NumCSGIds, 0u);
  EXPECT_EQ(c.m_NumPrimIds, 0u);
  // The buffer object is gone as well, unlike after uploading an empty scene, where a name with 0
  // bytes remains.
  EXPECT_EQ(c.m_PrimIds2CSGIds.glId(), 0u);
  EXPECT_TRUE(c.m_NodeToPrimitive.empty());
  // The oversized tree is still the root, but without records its leaves name no counter.
  EXPECT_TRUE(c.buildCSGExpression(0).find("Id[") == std::string::npos);
}

TEST_F(ContextTest, ChainsDeeperThanAnyNativeStack)
{
  // s = difference(s, x) and s = union(s, x) as scripts build them, over
  // copies of one shape (one record) and a few distinct ones.
  const int depth = 200000;
  Holder s = unitLeaf();
  // Each step puts the old tree on the left, so the depth grows by one per round. Every thousandth
  // leaf has no key and gets its own record; the others are one content in one place.
  for (int i = 1; i < depth; ++i) {
    Holder x = (i % 1000 == 0) ? unitLeaf() : unitLeaf("same");
    s = (i % 2 == 0) ? unite(s, x) : subtract(s, x);
  }
  CSGProcessingContext c;
  c.m_Root = brush(s, 0);
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  // For depth 200000 the loop makes 199 leaves without key (i = 1000 to 199000). With the starting
  // leaf and the one record of all "same" leaves that is 201, or 1 + 200.
  EXPECT_EQ(c.m_Primitives.size(), size_t(1 + depth / 1000));
  const std::string text = c.buildCSGExpression(0);
  EXPECT_EQ(text.substr(0, 4), "((((");
  EXPECT_FALSE(c.updateBoxes());
  // Every leaf fills the same unit box. Subtracting does not shrink the bounds, so the unit box
  // remains although the last step subtracts a leaf of that very size.
  EXPECT_EQ(c.boundingBox(m4x4f::identity()), box(0, 0, 0, 1, 1, 1));
  // The context lets go of its tree first, so that clearing s on the next line is what tears down
  // the full depth.
  c.m_Root = Holder(new CSGTree());
  s = Holder(); // released flat
}

/*
 * Checks the nodes that give a CSG tree its structure: operations, brushes, handles, merges and
 * magnets, along with the empty base node. Small trees are built from counted unit-cube leaves,
 * then asked for text, box, children, clones and reloads, each of which passes from a node down to
 * its children. Holders share nodes, so one leaf may sit in several trees, and identity checks
 * compare holders or unique identifiers. Chains of 200,000 operations make sure that these walks
 * do not use stack in proportion to depth.
 */
#include "CSGTree_brush.h"
#include "CSGTree_handle.h"
#include "CSGTree_magnet.h"
#include "CSGTree_merge.h"
#include "CSGTree_op.h"
#include "TestNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;
using Box = CSGTree::Box;

namespace {

// The leaf's box is the unit cube with its lowest corner at the given position, which the box
// tests below build on.
Holder leaf(int tag = 0, v3f at = v3f(0.0f, 0.0f, 0.0f))
{
  Holder h(new CountedLeaf(tag));
  h->setTransform(Cadmo::Math::translationMatrix(at));
  return h;
}

void expectBox(const Box &b, v3f mins, v3f maxs)
{
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(b.mins[i], mins[i]) << "axis " << i;
    EXPECT_FLOAT_EQ(b.maxs[i], maxs[i]) << "axis " << i;
  }
}

// An empty box is inverted, with mins at the largest float and maxs at its negative, so taking the
// minimum and maximum with a real box yields just the real one.
void expectEmpty(const Box &b)
{
  const float big = std::numeric_limits<float>::max();
  expectBox(b, v3f(big), v3f(-big));
}

} // namespace

TEST(EmptyNode, BaseBehaviour)
{
  CSGTree n;
  EXPECT_EQ(n.typeTag(), "<empty>");
  EXPECT_EQ(n.toString(), "empty");
  expectEmpty(n.bbox());
  EXPECT_TRUE(n.isPrimitive());
  EXPECT_EQ(n.getNumChildren(), 0);
  EXPECT_TRUE(n.getChild(0).isNull());
  // Compares addresses: a child out of range is a reference to one shared empty holder, not a
  // temporary.
  EXPECT_EQ(&n.getChild(3), &CSGTree::emptyHolder());
  EXPECT_EQ(n.hash(), "");
  EXPECT_FALSE(n.hasErrors());
  EXPECT_FALSE(n.needsReload());
  int calls = 0;
  n.forEachChild([&](Holder &) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(n.transform(), m4x4f::identity());
  CSGTree m;
  // Identifiers grow in order of creation; the clone test relies on this to read off the order in
  // which nodes were made.
  EXPECT_TRUE(n.uniqueId() < m.uniqueId());
  n.transform()[3] = 5.0f;
  Holder c(n.clone());
  EXPECT_EQ(c->transform(), m4x4f::identity()); // the base does not copy it
  EXPECT_FALSE(c->uniqueId() == n.uniqueId());
}

TEST(EmptyNode, EquivalentTransformsIsExact)
{
  CSGTree n;
  m4x4f a = m4x4f::identity();
  m4x4f b = a;
  // This rounds to the next float above 1, about 1.00000012, so the smallest possible difference
  // must already count.
  b[5] = 1.0f + 1e-7f;
  EXPECT_FALSE(n.equivalentTransforms(a, b));
  b = a;
  // The two zeros differ in their bits but compare equal, so the comparison is by value.
  b[3] = -0.0f;
  a[3] = 0.0f;
  EXPECT_TRUE(n.equivalentTransforms(a, b));
  // NaN is unequal to itself, so a matrix holding one does not even match itself; a shortcut on
  // equal addresses or bytes would break this.
  a[7] = std::nanf("");
  EXPECT_FALSE(n.equivalentTransforms(a, a));
}

TEST(StructuralNodes, TagsAndTexts)
{
  Holder a = leaf(1);
  Holder b = leaf(2);
  struct Case
  {
    int kind;
    const char *tag;
    const char *text;
  };
  for (const Case &c : {Case{0, "<union>", "( leaf1 || leaf2 )"}, Case{1, "<difference>", "( leaf1 && ! leaf2 )"},
                        Case{2, "<intersection>", "( leaf1 && leaf2 )"}}) {
    CSGTree_op op(c.kind, a, b);
    EXPECT_EQ(op.typeTag(), c.tag);
    EXPECT_EQ(op.toString(), c.text);
    EXPECT_FALSE(op.isPrimitive());
    EXPECT_EQ(op.getNumChildren(), 2);
  }
  EXPECT_EQ(CSGTree_op::operationName(1), "difference");
  EXPECT_EQ(CSGTree_op::glslOperator(2), " && ");

  CSGTree_brush brush(a, 3);
  EXPECT_EQ(brush.typeTag(), "<brush>");
  EXPECT_EQ(brush.toString(), "<brush>(leaf1)");
  EXPECT_EQ(brush.brushNumber(), 3);
  CSGTree_handle handle("part.stl", a);
  EXPECT_EQ(handle.typeTag(), "<handle>");
  EXPECT_EQ(handle.toString(), "<handle:part.stl>(leaf1)");
  CSGTree_merge merge({a, b});
  EXPECT_EQ(merge.typeTag(), "<merge>");
  // Each child of a merge is followed by a comma, the last one included.
  EXPECT_EQ(merge.toString(), "<merge>(leaf1,leaf2,)");
  CSGTree_magnet magnet("top");
  EXPECT_EQ(magnet.typeTag(), "<magnet>");
  EXPECT_EQ(magnet.toString(), "<magnet:top>");
  EXPECT_FALSE(magnet.isPrimitive());
  EXPECT_EQ(magnet.getNumChildren(), 0);

  Holder nested(new CSGTree_op(0, Holder(new CSGTree_brush(a, 0)), Holder(new CSGTree_merge({a, b}))));
  EXPECT_EQ(nested->toString(), "( <brush>(leaf1) || <merge>(leaf1,leaf2,) )");
}

TEST(StructuralNodesDeathTest, UnknownOperationKind)
{
  // The asterisks and parentheses are escaped because the expected text is a regular expression.
  EXPECT_EXIT(
      {
        CSGTree_op op(7, leaf(), leaf());
        op.toString();
      },
      ::testing::ExitedWithCode(255), "\\*\\*ASSERT FAILED\\*\\* false, file .*CSGTree_op");
}

TEST(StructuralNodesDeathTest, EmptyMerge)
{
  EXPECT_EXIT(CSGTree_merge(std::vector<Holder>{}), ::testing::ExitedWithCode(255),
              "\\*\\*ASSERT FAILED\\*\\* !tomerge.empty\\(\\), file .*CSGTree_merge");
}

TEST(StructuralNodes, ChildAccess)
{
  Holder a = leaf(1);
  Holder b = leaf(2);
  CSGTree_op op(0, a, b);
  EXPECT_EQ(op.getChild(0), a);
  EXPECT_EQ(op.getChild(1), b);
  EXPECT_TRUE(op.getChild(-1).isNull());
  EXPECT_EQ(&op.getChild(2), &CSGTree::emptyHolder());

  CSGTree_brush brush(a, 0);
  EXPECT_TRUE(brush.getChild(5).isNull());
  EXPECT_EQ(&brush.getChild(5), &CSGTree::emptyHolder());

  CSGTree_merge merge({a, b, a});
  EXPECT_EQ(merge.getNumChildren(), 3);
  EXPECT_TRUE(merge.getChild(-1).isNull());
  EXPECT_TRUE(merge.getChild(3).isNull());

  // The vector starts with one leaf, yet holds 3 entries after the merge: a merge replaces the
  // contents, while the operation below appends its two, giving 5.
  std::vector<Holder> got{leaf()};
  merge.collectChildren(got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], a);
  op.collectChildren(got);
  EXPECT_EQ(got.size(), 5u);
  // An empty child is treated differently by the two wrappers: the brush adds nothing and the
  // count stays 5, the handle adds its empty holder and makes it 6.
  CSGTree_brush emptyBrush(Holder(), 1);
  emptyBrush.collectChildren(got);
  EXPECT_EQ(got.size(), 5u);
  CSGTree_handle emptyHandle("x", Holder());
  emptyHandle.collectChildren(got);
  EXPECT_EQ(got.size(), 6u);

  std::vector<Holder *> seen;
  merge.forEachChild([&](Holder &h) { seen.push_back(&h); });
  ASSERT_EQ(seen.size(), 3u);
  // The callback receives the stored holder itself, so assigning to it would change the tree.
  EXPECT_EQ(seen[1], &merge.getChild(1));
}

TEST(StructuralNodes, MergeStoresACopyOfAnInnerMerge)
{
  Holder inner(new CSGTree_merge({leaf(1), leaf(2)}));
  Holder b = leaf(3);
  CSGTree_merge outer({inner, b});
  // Only the inner merge is copied; the plain leaf beside it is still the same shared node.
  EXPECT_NE(outer.getChild(0), inner);
  EXPECT_EQ(outer.getChild(0)->toString(), "<merge>(leaf1,leaf2,)");
  EXPECT_EQ(outer.getChild(1), b);
}

TEST(StructuralNodes, Boxes)
{
  // Two disjoint unit cubes: a difference is not narrowed.
  CSGTree_op diff(1, leaf(0, v3f(0, 0, 0)), leaf(0, v3f(3, 0, 0)));
  expectBox(diff.bbox(), v3f(0, 0, 0), v3f(4, 1, 1));

  // A magnet adds nothing to an operation; a brush around a magnet is empty.
  Holder magnet(new CSGTree_magnet("m"));
  magnet->setTransform(Cadmo::Math::translationMatrix(v3f(10, 10, 10)));
  // A magnet's own box is a single point at its position, here far outside the leaf so that
  // including it would show.
  expectBox(magnet->bbox(), v3f(10, 10, 10), v3f(10, 10, 10));
  CSGTree_op withMagnet(0, leaf(), magnet);
  expectBox(withMagnet.bbox(), v3f(0, 0, 0), v3f(1, 1, 1));
  CSGTree_brush brushOfMagnet(magnet, 0);
  expectEmpty(brushOfMagnet.bbox());

  // Transforms of the inner nodes apply.
  Holder brush(new CSGTree_brush(leaf(), 0));
  brush->setTransform(Cadmo::Math::scaleMatrix(v3f(2, 3, 4)));
  CSGTree_merge merge({brush, leaf(0, v3f(-5, 0, 0))});
  merge.setTransform(Cadmo::Math::translationMatrix(v3f(0, 0, 1)));
  // The scaled brush spans (0,0,0) to (2,3,4) and the shifted leaf adds x from -5 to -4; the
  // merge's own transform then raises z by 1.
  expectBox(merge.bbox(), v3f(-5, 0, 1), v3f(2, 3, 5));
  CSGTree_handle handle("h", brush);
  expectBox(handle.bbox(), v3f(0, 0, 0), v3f(2, 3, 4));
}

TEST(StructuralNodes, FlatChildBoxes)
{
  // A flat leaf: the operation keeps it, a brush drops it.
  Holder flat = leaf();
  flat->setTransform(Cadmo::Math::scaleMatrix(v3f(1, 1, 0)));
  CSGTree_op op(0, flat, flat);
  expectBox(op.bbox(), v3f(0, 0, 0), v3f(1, 1, 0));
  CSGTree_brush brush(flat, 0);
  expectEmpty(brush.bbox());
  // Neither operand contributes: one has an empty box, the other is only a point, so not even the
  // origin is left.
  CSGTree_op pointOnly(0, Holder(new CSGTree()), Holder(new CSGTree_magnet("p")));
  expectEmpty(pointOnly.bbox());
}

TEST(StructuralNodes, EmptyChildThrowsInvalidPointer)
{
  // Building a node around an empty holder is allowed; the failure comes only once the child is
  // needed.
  CSGTree_brush brush(Holder(), 0);
  EXPECT_THROW(brush.toString(), Cadmo::Errors::Fatal);
  EXPECT_THROW(brush.bbox(), Cadmo::Errors::Fatal);
  // clone() throws before delete is reached; the delete is there to free the node should no
  // exception come.
  EXPECT_THROW(delete brush.clone(), Cadmo::Errors::Fatal);
  CSGTree_op op(0, leaf(), Holder());
  EXPECT_THROW(op.toString(), Cadmo::Errors::Fatal);
  EXPECT_THROW(op.needsReload(), Cadmo::Errors::Fatal);
}

TEST(StructuralNodes, ClonesAreDeepWithNewIdentifiers)
{
  // The count of living leaves must start at zero here, since the check below expects exactly the
  // original leaf and its clone.
  CountedLeaf::reset();
  Holder a = leaf(1);
  Holder brush(new CSGTree_brush(a, 42));
  brush->setTransform(Cadmo::Math::translationMatrix(v3f(1, 2, 3)));
  Holder copy(brush->clone());
  const CSGTree_brush *b = dynamic_cast<const CSGTree_brush *>(copy.raw());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->brushNumber(), 42);
  EXPECT_EQ(copy->transform(), brush->transform());
  EXPECT_FALSE(copy->uniqueId() == brush->uniqueId());
  EXPECT_NE(b->child(), a);
  EXPECT_FALSE(b->child()->uniqueId() == a->uniqueId());
  EXPECT_EQ(CountedLeaf::s_Alive, 2);

  // The second operand is cloned before the first, the node last.
  Holder op(new CSGTree_op(2, leaf(1), leaf(2)));
  Holder opCopy(op->clone());
  const CSGTree_op *o = dynamic_cast<const CSGTree_op *>(opCopy.raw());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind(), 2);
  EXPECT_EQ(opCopy->toString(), "( leaf1 && leaf2 )");
  // Identifiers rise with creation, so b before a before the operation proves the order of
  // cloning.
  EXPECT_TRUE(o->b()->uniqueId() < o->a()->uniqueId());
  EXPECT_TRUE(o->a()->uniqueId() < opCopy->uniqueId());

  Holder merge(new CSGTree_merge({leaf(1), Holder(new CSGTree_handle("h", leaf(2))), leaf(3)}));
  Holder mergeCopy(merge->clone());
  EXPECT_EQ(mergeCopy->toString(), "<merge>(leaf1,<handle:h>(leaf2),leaf3,)");
  Holder magnet(new CSGTree_magnet("m"));
  magnet->setTransform(Cadmo::Math::translationMatrix(v3f(1, 1, 1)));
  Holder magnetCopy(magnet->clone());
  EXPECT_EQ(magnetCopy->toString(), "<magnet:m>");
  EXPECT_EQ(magnetCopy->transform(), magnet->transform());
}

TEST(StructuralNodes, DeepChainsNeedNoDeepStack)
{
  // toString, bbox and clone of 200,000 nested operations.
  Holder s = leaf(0);
  // Each round wraps the chain so far as the first operand, so the depth grows by one. The new
  // leaves are shifted by 0 to 6 in x, which makes the whole box end at 6 + 1 = 7.
  for (int i = 0; i < 200000; ++i) {
    s = Holder(new CSGTree_op(0, s, leaf(1, v3f(float(i % 7), 0, 0))));
  }
  const std::string text = s->toString();
  EXPECT_EQ(text.substr(0, 4), "( ( ");
  EXPECT_EQ(text.substr(text.size() - 7), "leaf1 )");
  expectBox(s->bbox(), v3f(0, 0, 0), v3f(7, 1, 1));
  Holder copy(s->clone());
  EXPECT_EQ(copy->toString(), text);
}

namespace {

// A leaf with a fixed answer that counts how often it is asked and reloaded, so the tests can see
// which calls reach it.
struct Reloading : public CSGTree
{
  explicit Reloading(bool answer) : m_Answer(answer) {}
  bool needsReload() override
  {
    ++m_Asked;
    return m_Answer;
  }
  void reload() override { ++m_Reloaded; }
  bool m_Answer;
  int m_Asked = 0;
  int m_Reloaded = 0;
};

} // namespace

TEST(StructuralNodes, ReloadPassesDownDeepChains)
{
  // The raw pointer is kept to read the counters later; the chain in s owns the node and must
  // outlive those reads.
  Reloading *bottom = new Reloading(true);
  Holder s(bottom);
  for (int i = 0; i < 200000; ++i) {
    s = Holder(new CSGTree_op(0, s, Holder(new CSGTree_brush(leaf(), 0))));
  }
  EXPECT_TRUE(s->needsReload());
  s->reloadIfNeeded();
  // Asked once by needsReload() and once more inside reloadIfNeeded(), but reloaded a single time.
  EXPECT_EQ(bottom->m_Asked, 2);
  EXPECT_EQ(bottom->m_Reloaded, 1);
}

TEST(StructuralNodes, NeedsReloadAsksEveryChild)
{
  Reloading *first = new Reloading(true);
  Reloading *second = new Reloading(false);
  CSGTree_op op(0, Holder(first), Holder(second));
  // The first child already answers true, yet the second must be asked too: stopping early would
  // leave its counter at 0.
  EXPECT_TRUE(op.needsReload());
  EXPECT_EQ(first->m_Asked, 1);
  EXPECT_EQ(second->m_Asked, 1);
  op.reloadIfNeeded();
  EXPECT_EQ(first->m_Reloaded, 1);
  // The second child answered false and is reloaded all the same: once one child needs it, the
  // operation reloads both.
  EXPECT_EQ(second->m_Reloaded, 1);
}

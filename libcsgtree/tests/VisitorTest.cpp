/*
 * Builds small trees by hand and compares what the tree walks give back with values worked out
 * beforehand: the order of visits, bounding boxes, copies, node lists and text. The template
 * visitor is driven directly in both of its modes, while the box, copy, list and text functions
 * are called as a user of the library would call them. Empty holders turn up as roots and as
 * children, because some walks accept them and others end the process. The last test repeats the
 * main walks on a very deep chain.
 */
#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_handle.h"
#include "CSGTree_magnet.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "TestBoxes.h"
#include "TestNodes.h"
#include "engine.h"

#include <gtest/gtest.h>

using Cadmo::Math::m4x4f;
using Cadmo::Math::scaleMatrix;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

// The translation is multiplied on the left, so the unit box moves in its parent's space after
// whatever transform makeBox gave it. boxAt(v3f(5, 0, 0)) therefore spans 5 to 6 in x and 0 to 1
// in y and z.
Holder boxAt(v3f at)
{
  Holder b = makeBox(1, 1, 1, false);
  b->setTransform(translationMatrix(at) * b->transform());
  return b;
}

std::vector<std::string> tags(const std::vector<Holder> &nodes)
{
  std::vector<std::string> t;
  for (const Holder &h : nodes) {
    t.push_back(h->typeTag());
  }
  return t;
}

} // namespace

TEST(Visitor, DepthAndBreadthFirstOrders)
{
  Holder a = makeMagnet("a"), b = makeMagnet("b"), c = makeMagnet("c"), d = makeMagnet("d");
  Holder root = makeOp(0, makeOp(0, a, b), makeOp(0, c, d));
  for (int mode : {0, 1}) {
    std::vector<std::string> seen;
    // What the callback returns for a node reaches that node's children as their third argument,
    // so returning depth + 1 makes it count levels. The index is the position below the parent and
    // starts again at 0: c, the first child of the second operation, is seen as @0/2.
    auto callback = [&](const Holder &h, int index, const int &depth) {
      seen.push_back(h->toString() + "@" + std::to_string(index) + "/" + std::to_string(depth));
      return depth + 1;
    };
    CSGTreeIterativeVisitor<int, decltype(callback)> visitor(mode, callback);
    visitor.visit(root, 0, 0);
    std::vector<std::string> names;
    for (const std::string &s : seen) {
      // An operation's text holds its whole subtree and starts with "( ", so it is cut down to
      // "op" plus the index and depth. The first '@' is the one added by the callback, since the
      // magnets' names hold none.
      names.push_back(s.substr(0, 2) == "( " ? "op" + s.substr(s.find('@')) : s);
    }
    if (mode == 0) {
      EXPECT_EQ(names, (std::vector<std::string>{"op@0/0", "op@0/1", "<magnet:a>@0/2", "<magnet:b>@1/2", "op@1/1",
                                                  "<magnet:c>@0/2", "<magnet:d>@1/2"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"op@0/0", "op@0/1", "op@1/1", "<magnet:a>@0/2", "<magnet:b>@1/2",
                                                  "<magnet:c>@0/2", "<magnet:d>@1/2"}));
    }
  }
}

void visitWithMode(int mode, const Holder &root)
{
  auto nothing = [](const Holder &, int, const int &) { return 0; };
  CSGTreeIterativeVisitor<int, decltype(nothing)> v(mode, nothing);
  v.visit(root, 0, 0);
}

TEST(VisitorDeathTest, Assertions)
{
  // The statement runs in a child process, which must end with exit code 255 and write text
  // matching the regular expression to stderr; hence the escaped stars and parentheses.
  EXPECT_EXIT(visitWithMode(0, Holder()), ::testing::ExitedWithCode(255),
              "\\*\\*ASSERT FAILED\\*\\* !root.isNull\\(\\), file .*CSGTreeVisitor");
  // Modes 0 and 1 are the two valid orders; a value outside them reaches the assertion on false,
  // even with a valid root.
  EXPECT_EXIT(visitWithMode(2, makeMagnet("m")), ::testing::ExitedWithCode(255),
              "\\*\\*ASSERT FAILED\\*\\* false, file .*CSGTreeVisitor");
  EXPECT_EXIT(cloneTree(Holder()), ::testing::ExitedWithCode(255), "!root.isNull\\(\\)");
  EXPECT_EXIT(treeToString(Holder()), ::testing::ExitedWithCode(255), "!root.isNull\\(\\)");
  // Here the root is a real brush and the empty holder is its child. An empty root is accepted by
  // collectNodes, as the PreOrderBelowTheRoot test checks.
  EXPECT_EXIT(
      {
        std::vector<Holder> v;
        collectNodes(makeBrush(Holder(), 0), v);
      },
      ::testing::ExitedWithCode(255), "!root.isNull\\(\\)");
}

TEST(Visitor, EmptyChildHoldersAreSkipped)
{
  Holder op = makeOp(0, makeMagnet("a"), Holder());
  int calls = 0;
  auto count = [&](const Holder &, int, const int &) {
    ++calls;
    return 0;
  };
  CSGTreeIterativeVisitor<int, decltype(count)> v(0, count);
  v.visit(op, 0, 0);
  // The operation and its magnet are counted; the callback is not run for the empty second slot.
  EXPECT_EQ(calls, 2);
}

TEST(ComputeBBox, LeavesInnerNodesAndMagnets)
{
  expectEmptyBox(computeBBox(Holder()));
  Holder box = makeBox(1, 2, 3, false);
  expectBox(computeBBox(box), v3f(0, 0, 0), v3f(1, 2, 3));

  Holder brush = makeBrush(makeUnion(boxAt(v3f(0, 0, 0)), boxAt(v3f(5, 0, 0))), 0);
  expectBox(computeBBox(brush), v3f(0, 0, 0), v3f(6, 1, 1));
  Holder withMagnet = makeBrush(makeUnion(makeUnion(boxAt(v3f(0, 0, 0)), boxAt(v3f(5, 0, 0))), makeMagnet("m")), 0);
  // Moved far away, the magnet would stretch the box to about 100 on each axis if it counted, so
  // the unchanged result proves that it is left out.
  withMagnet->getChild(0)->getChild(1)->setTransform(translationMatrix(v3f(100, 100, 100)));
  expectBox(computeBBox(withMagnet), v3f(0, 0, 0), v3f(6, 1, 1));

  // Inner transforms compose; a merge and a handle reduce like the others.
  Holder inner = makeUnion(boxAt(v3f(0, 0, 0)), boxAt(v3f(1, 0, 0)));
  inner->setTransform(scaleMatrix(v3f(2, 2, 2)));
  Holder handle(new CSGTree_handle("h", inner));
  handle->setTransform(translationMatrix(v3f(0, 0, 10)));
  Holder merge(new CSGTree_merge({handle, boxAt(v3f(-3, 0, 0))}));
  // The inner union spans 0 to 2 in x and is doubled to (4, 2, 2); the handle lifts it to z 10 to
  // 12. Joined with the box from x -3 to -2, that gives (-3, 0, 0) to (4, 2, 12).
  expectBox(computeBBox(merge), v3f(-3, 0, 0), v3f(4, 2, 12));
  EXPECT_EQ(merge->bbox(), computeBBox(merge));
}

TEST(ComputeBBox, DropsFlatChildBoxesUnlikeTheOperationsOwnBox)
{
  Holder flat = makeBox(1, 1, 0, false);
  Holder op = makeUnion(flat, flat);
  // The child has no thickness in z. The tree walk drops such a box and ends up empty, while the
  // operation's own bbox() keeps it, so the two are not interchangeable for flat shapes.
  expectEmptyBox(computeBBox(op));
  expectBox(op->bbox(), v3f(0, 0, 0), v3f(1, 1, 0));
}

TEST(ComputeBBox, EmptyChildHolderReducesOnlyVisitedChildren)
{
  Holder op = makeOp(0, boxAt(v3f(2, 0, 0)), Holder());
  Holder root = makeUnion(op, boxAt(v3f(0, 0, 0)));
  // The inner operation has one box for its two slots, x 2 to 3. Joined with the box at the origin
  // this gives 0 to 3, so the empty slot neither stalls nor spoils the result.
  expectBox(computeBBox(root), v3f(0, 0, 0), v3f(3, 1, 1));
}

TEST(CloneTree, CopiesEveryNodeAndSharesNone)
{
  Holder shared = makeBox(1, 1, 1, false);
  Holder tree = makeBrush(makeUnion(shared, makeDifference({shared, makeMagnet("m")})), 7);
  tree->setTransform(translationMatrix(v3f(1, 2, 3)));
  Holder copy(cloneTree(tree));
  EXPECT_EQ(treeToString(copy), treeToString(tree));
  // The text shows neither the transform nor the brush number, so equal texts would not reveal
  // their loss; both are compared separately.
  EXPECT_EQ(copy->transform(), tree->transform());
  EXPECT_EQ(dynamic_cast<const CSGTree_brush *>(copy.raw())->brushNumber(), 7);

  std::vector<Holder> original, copied;
  collectNodes(tree, original);
  collectNodes(copy, copied);
  ASSERT_EQ(original.size(), copied.size());
  // Each copied node is compared with all the source nodes, not just its counterpart, so a node
  // reused at another place in the copy is noticed too.
  for (const Holder &c : copied) {
    for (const Holder &o : original) {
      EXPECT_NE(c, o);
      EXPECT_FALSE(c->uniqueId() == o->uniqueId());
    }
  }
  // The subtree used twice becomes two separate copies.
  const CSGTree_op *u = dynamic_cast<const CSGTree_op *>(copy->getChild(0).raw());
  // A failed ASSERT leaves the test here, before the null result of the cast would be dereferenced
  // below.
  ASSERT_NE(u, nullptr);
  const CSGTree_op *d = dynamic_cast<const CSGTree_op *>(u->b().raw());
  ASSERT_NE(d, nullptr);
  EXPECT_NE(u->a(), d->a());
  // Leaves share what their clone shares.
  EXPECT_EQ(dynamic_cast<const CSGTree_mesh *>(u->a().raw())->mesh().raw(),
            dynamic_cast<const CSGTree_mesh *>(shared.raw())->mesh().raw());
}

TEST(CloneTree, MergeOfThreeLeavesKeepsOrder)
{
  Holder merge(new CSGTree_merge({makeMagnet("a"), makeMagnet("b"), makeMagnet("c")}));
  Holder copy(cloneTree(merge));
  EXPECT_EQ(treeToString(copy), "<merge>(<magnet:a>,<magnet:b>,<magnet:c>)");
  // Equal text would also come from a copy that reused the same child, so the holders themselves
  // are compared.
  EXPECT_NE(copy->getChild(1), merge->getChild(1));
}

TEST(CloneTree, EmptyChildHoldersStayEmpty)
{
  Holder op = makeOp(1, makeMagnet("a"), Holder());
  Holder copy(cloneTree(op));
  EXPECT_FALSE(copy->getChild(0).isNull());
  EXPECT_TRUE(copy->getChild(1).isNull());
  // Kind 1 is used because a copy that fell back to 0 would then show.
  EXPECT_EQ(dynamic_cast<const CSGTree_op *>(copy.raw())->kind(), 1);
}

TEST(CollectNodes, PreOrderBelowTheRoot)
{
  Holder tree = makeBrush(makeUnion(makeSphere(1), makeCone(1, 1, 1, false)), 0);
  // The list starts with an entry to show that collectNodes appends without clearing, and that the
  // root brush is not listed.
  std::vector<Holder> nodes{makeMagnet("already there")};
  collectNodes(tree, nodes);
  EXPECT_EQ(tags(nodes), (std::vector<std::string>{"<magnet>", "<union>", "<sphere>", "<cone>"}));
  std::vector<Holder> none;
  collectNodes(Holder(), none);
  collectNodes(makeSphere(1), none);
  EXPECT_TRUE(none.empty());
}

TEST(CollectNodes, WithAccumulatedTransforms)
{
  Holder a = makeMagnet("a");
  a->setTransform(translationMatrix(v3f(1, 0, 0)));
  Holder u = makeUnion(a, makeMagnet("b"));
  u->setTransform(scaleMatrix(v3f(2, 2, 2)));
  Holder root = makeBrush(u, 0);
  root->setTransform(translationMatrix(v3f(0, 0, 5)));
  const m4x4f p = translationMatrix(v3f(0, 10, 0));
  std::vector<std::pair<Holder, m4x4f>> nodes;
  collectNodesWithTransforms(root, p, nodes);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].first, u);
  EXPECT_EQ(nodes[1].first, a);
  EXPECT_EQ(nodes[0].second, p * root->transform() * u->transform());
  EXPECT_EQ(nodes[1].second, p * root->transform() * u->transform() * a->transform());
  // Traced from the leaf outwards: a moves the origin to (1, 0, 0), the union doubles it to (2, 0,
  // 0), the root adds 5 in z and p adds 10 in y. The root's transform counts although the root
  // itself is not listed.
  const v3f origin = nodes[1].second.mulPoint(v3f(0, 0, 0));
  EXPECT_EQ(origin, v3f(2, 10, 5));
}

TEST(TreeToString, Forms)
{
  EXPECT_EQ(treeToString(makeBox(1, 1, 1, true)), "<mesh: box,1.00>");
  Holder two = makeUnion(makeBrush(makeBox(1, 1, 1, true), 0), makeBrush(makeBox(1, 1, 1, true), 1));
  EXPECT_EQ(treeToString(two), "(<brush>(<mesh: box,1.00>) || <brush>(<mesh: box,1.00>))");
  // A node's own toString puts spaces inside the parentheses and treeToString does not, so the two
  // texts cannot be compared with each other.
  EXPECT_EQ(two->toString(), "( <brush>(<mesh: box,1.00>) || <brush>(<mesh: box,1.00>) )");
  Holder mixed = makeDifference({Holder(new CSGTree_handle("part", makeMagnet("m"))),
                                 makeIntersection({makeSphere(1), makeCone(1, 0, 1, false)})});
  EXPECT_EQ(treeToString(mixed), "(<handle:part>(<magnet:m>) && ! (sphere,0.5 && cone,0.5,0,1))");
  Holder merge(new CSGTree_merge({makeMagnet("a"), makeUnion(makeMagnet("b"), makeMagnet("c"))}));
  EXPECT_EQ(treeToString(merge), "<merge>(<magnet:a>,(<magnet:b> || <magnet:c>))");
}

TEST(ForeignKinds, RegisteredOpeningAndCopy)
{
  // An inner kind from another library: one child, its own opening text.
  struct Wrapper : public CSGTree
  {
    explicit Wrapper(const Holder &c) : m_Child(c) {}
    int getNumChildren() const override { return 1; }
    Holder &getChild(int i) override { return i == 0 ? m_Child : emptyHolder(); }
    void forEachChild(ChildFunction f) override { f(m_Child); }
    bool isPrimitive() const override { return false; }
    Holder m_Child;
  };
  CSGTreeForeignKind kind;
  // A null result says that the node is not of this kind. The copy starts with an empty child,
  // which cloneTree fills in through the reference that getChild returns.
  kind.shallowCopy = [](CSGTree &n) -> CSGTree * {
    return dynamic_cast<Wrapper *>(&n) ? new Wrapper(Holder()) : nullptr;
  };
  kind.openingText = [](CSGTree &n, std::string &opening) {
    if (dynamic_cast<Wrapper *>(&n) == nullptr) {
      return false;
    }
    // The text ends with the open parenthesis; treeToString adds the child and the closing one.
    opening = "<wrapper:x>(";
    return true;
  };
  registerForeignKind(kind);
  Holder w(new Wrapper(makeMagnet("m")));
  EXPECT_EQ(treeToString(w), "<wrapper:x>(<magnet:m>)");
  Holder copy(cloneTree(w));
  EXPECT_NE(dynamic_cast<Wrapper *>(copy.raw()), nullptr);
  EXPECT_EQ(treeToString(copy), "<wrapper:x>(<magnet:m>)");
  EXPECT_NE(copy->getChild(0), w->getChild(0));
}

TEST(Visitors, DeepChainsWithASmallStack)
{
  // A chain of 200,000 operations: box, copy and text of the whole tree.
  Holder s = makeMagnet("m");
  // Each union becomes the first child of the next, so the tree is 200,000 levels deep and a walk
  // that recursed per level would need as many stack frames. The boxes start at x 0 to 9, hence
  // the upper bound of 10.
  for (int i = 0; i < 200000; ++i) {
    s = makeUnion(s, boxAt(v3f(float(i % 10), 0, 0)));
  }
  expectBox(computeBBox(s), v3f(0, 0, 0), v3f(10, 1, 1));
  Holder copy(cloneTree(s));
  const std::string text = treeToString(s);
  EXPECT_EQ(treeToString(copy), text);
  EXPECT_EQ(text.substr(0, 3), "(((");
  std::vector<Holder> nodes;
  collectNodes(s, nodes);
  // 200,000 boxes, the magnet and 199,999 unions, as the root is not listed.
  EXPECT_EQ(nodes.size(), 400000u);
}

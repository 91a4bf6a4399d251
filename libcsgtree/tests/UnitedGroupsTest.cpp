// The united groups of a scene's leaves: unions pass a group on, each
// operand of a difference or an intersection starts one, a leaf met in two
// groups has none.
#include "CSGTreeUnitedGroups.h"
#include "CSGTree_op.h"
#include "engine.h"

#include <gtest/gtest.h>

using Holder = CSGTree::Holder;

TEST(UnitedGroups, UnionsShareAGroupAndEachOperandOfADifferenceOrIntersectionHasItsOwn)
{
  const Holder a = makeBox(1, 1, 1, false), b = makeBox(2, 2, 2, false), c = makeBox(3, 3, 3, false),
               d = makeBox(4, 4, 4, false), e = makeBox(5, 5, 5, false), f = makeBox(6, 6, 6, false);
  const Holder scene = makeBrush(
      makeOp(CSGTree_op::e_Union,
             makeOp(CSGTree_op::e_Union, a,
                    makeOp(CSGTree_op::e_Difference, b, makeOp(CSGTree_op::e_Union, c, d))),
             makeOp(CSGTree_op::e_Intersection, e, f)),
      0);
  const auto groups = unitedGroups(scene);
  ASSERT_EQ(groups.size(), 6u);
  const auto of = [&](const Holder &leaf) { return groups.at(leaf.raw()); };
  EXPECT_GE(of(a), 0);
  EXPECT_EQ(of(c), of(d));
  for (const Holder &other : {b, c, e, f}) {
    EXPECT_NE(of(a), of(other));
  }
  EXPECT_NE(of(b), of(c));
  EXPECT_NE(of(e), of(f));
  EXPECT_NE(of(b), of(e));
  // One leaf in a union and as an operand of a difference: no group.
  const Holder shared = makeBox(7, 7, 7, false);
  const auto twice = unitedGroups(makeOp(CSGTree_op::e_Union, shared, makeOp(CSGTree_op::e_Difference, a, shared)));
  EXPECT_EQ(twice.at(shared.raw()), -1);
  EXPECT_GE(twice.at(a.raw()), 0);
  EXPECT_TRUE(unitedGroups(Holder()).empty());
}

// Placement keys: one node under two transforms is two keys; the same node
// under the same transform one key, equal in hash and order.
#include "CSGTreeLeafKey.h"

#include <gtest/gtest.h>

#include <unordered_set>

TEST(CSGTreeLeafKey, NodeAndTransformMakeThePlacement)
{
  CSGTree::Holder a(new CSGTree()), b(new CSGTree());
  const Cadmo::Math::m4x4f id = Cadmo::Math::m4x4f::identity();
  const Cadmo::Math::m4x4f moved = Cadmo::Math::translationMatrix(Cadmo::Math::v3f(1, 0, 0));
  const CSGTreeLeafKey k1 = CSGTreeLeafKey::of(*a, id);
  EXPECT_EQ(k1, CSGTreeLeafKey::of(*a, id));
  EXPECT_EQ(CSGTreeLeafKeyHash()(k1), CSGTreeLeafKeyHash()(CSGTreeLeafKey::of(*a, id)));
  EXPECT_FALSE(k1 == CSGTreeLeafKey::of(*a, moved));
  EXPECT_FALSE(k1 == CSGTreeLeafKey::of(*b, id));
  EXPECT_TRUE(k1 < CSGTreeLeafKey::of(*b, id)); // identifiers grow in creation order
  EXPECT_NE(k1 < CSGTreeLeafKey::of(*a, moved), CSGTreeLeafKey::of(*a, moved) < k1);
  std::unordered_set<CSGTreeLeafKey, CSGTreeLeafKeyHash> keys{k1, CSGTreeLeafKey::of(*a, moved), CSGTreeLeafKey::of(*a, id)};
  EXPECT_EQ(keys.size(), 2u);
}

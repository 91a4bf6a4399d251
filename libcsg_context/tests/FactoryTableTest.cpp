// The primitive factory table: creators by exact class, the cache of 64 keyed
// objects with least-recently-used eviction, null objects cached as null.
#include "ContextTestSupport.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstdio>
#include <unistd.h>

using namespace csgContextTest;

namespace {

// A subclass of the test leaf: no creator of its own.
struct DerivedLeaf : public TestLeaf
{
  using TestLeaf::TestLeaf;
};

std::string keyName(int i)
{
  char text[8];
  std::snprintf(text, sizeof(text), "k%02d", i);
  return text;
}

} // namespace

TEST_F(ContextTest, SixtyFifthInsertionEvictsTheLeastRecentlyUsed)
{
  TestFactories f;
  std::vector<Holder> leaves;
  for (int i = 0; i < 65; ++i) {
    leaves.push_back(unitLeaf(keyName(i)));
    EXPECT_FALSE(f.table.create(keyName(i), leaves.back()).isNull());
  }
  EXPECT_EQ(f.created, 65);
  EXPECT_EQ(f.table.numCached(), 64);
  EXPECT_EQ(f.table.cache().size(), 64u);
  EXPECT_EQ(f.table.cache().count("k00"), 0u);
  EXPECT_EQ(f.table.cache().count("k01"), 1u);
  EXPECT_EQ(f.table.cache().count("k64"), 1u);

  // Using k01 again (on a later millisecond) makes k02 the next to go.
  usleep(3000);
  f.table.create("k01", leaves[1]);
  f.table.create("k65", unitLeaf("k65"));
  EXPECT_EQ(f.table.cache().count("k01"), 1u);
  EXPECT_EQ(f.table.cache().count("k02"), 0u);
  EXPECT_EQ(f.created, 66);
}

TEST_F(ContextTest, CachedObjectsAreReusedAndNullsStayNull)
{
  TestFactories f;
  Holder a = unitLeaf("a");
  PrimitiveFactoryTable::ObjectRef first = f.table.create("a", a);
  PrimitiveFactoryTable::ObjectRef again = f.table.create("a", unitLeaf("a"));
  EXPECT_EQ(first.raw(), again.raw());
  EXPECT_EQ(f.created, 1);

  Holder none = unitLeaf("none");
  dynamic_cast<TestLeaf &>(*none).m_NoObject = true;
  EXPECT_TRUE(f.table.create("none", none).isNull());
  ASSERT_EQ(f.table.cache().count("none"), 1u);
  EXPECT_TRUE(f.table.cache().at("none").object.isNull());
  // Answered from the cache: even a leaf that would get an object gets none.
  EXPECT_TRUE(f.table.create("none", unitLeaf("none")).isNull());
  EXPECT_EQ(f.created, 1);

  // No key: created every time, never cached.
  EXPECT_FALSE(f.table.create("", unitLeaf()).isNull());
  EXPECT_FALSE(f.table.create("", unitLeaf()).isNull());
  EXPECT_EQ(f.created, 3);
  EXPECT_EQ(f.table.numCached(), 2);

  // Lookup by exact class; null nodes.
  EXPECT_TRUE(f.table.createByType(Holder(new DerivedLeaf(box(0, 0, 0, 1, 1, 1), ""))).isNull());
  EXPECT_TRUE(f.table.createByType(Holder()).isNull());
  EXPECT_THROW(f.table.create("x", Holder()), Cadmo::Errors::Fatal);
}

TEST_F(ContextTest, UploadingTheSameSceneTwiceCreatesEachObjectOnce)
{
  TestFactories f;
  CSGProcessingContext c;
  c.m_Root = brush(subtract(unitLeaf("a"), unite(unitLeaf("b"), unitLeaf("c"))), 0);
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_EQ(f.created, 3);
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_EQ(f.created, 3);
  EXPECT_EQ(c.m_Primitives.size(), 3u);
}

#include "CSGTree.h"
#include "CSGTree_brush.h"
#include "CSGTree_merge.h"
#include "CSGTree_op.h"
#include "TestNodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using Cadmo::Memory::Pointer::DHAutoPtr;
using Cadmo::Memory::Pointer::DHRefCount;
using Holder = CSGTree::Holder;

namespace {

Holder leaf(int tag = 0)
{
  return Holder(new CountedLeaf(tag));
}

Holder op(const Holder &a, const Holder &b, int kind = 0)
{
  return Holder(new CSGTree_op(kind, a, b));
}

// The scripts' way of growing a shape: s = union({s, x}) in a loop.
Holder chain(int depth)
{
  Holder s = leaf();
  for (int i = 0; i < depth; ++i) {
    s = op(s, leaf());
  }
  return s;
}

// Runs f in a child process whose stack may not grow beyond 1 MB; true when
// the child ended normally with status 0.
template <class F>
bool runWithSmallStack(F f)
{
  pid_t pid = fork();
  if (pid == 0) {
    rlimit limit;
    limit.rlim_cur = 1024 * 1024;
    limit.rlim_max = 1024 * 1024;
    setrlimit(RLIMIT_STACK, &limit);
    f();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HolderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CountedLeaf::reset();
    m_Nodes = CSGTree::numLiveNodes();
  }
  void TearDown() override { EXPECT_EQ(CSGTree::numLiveNodes(), m_Nodes); }
  long m_Nodes = 0;
};

} // namespace

TEST_F(HolderTest, CopiesShareOneCountAndTheLastReleaseDestroys)
{
  Holder a = leaf();
  EXPECT_EQ(a.refCount(), 1);
  {
    Holder b(a);
    Holder c;
    c = b;
    EXPECT_EQ(a.refCount(), 3);
    EXPECT_EQ(a.countBlock(), c.countBlock());
  }
  EXPECT_EQ(a.refCount(), 1);
  EXPECT_EQ(CountedLeaf::s_Destroyed, 0);
  a.release();
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(a.countBlock(), nullptr);
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
}

TEST_F(HolderTest, EmptyHolders)
{
  Holder empty;
  EXPECT_TRUE(empty.isNull());
  empty.release();
  Holder fromNull(static_cast<CSGTree *>(nullptr));
  EXPECT_TRUE(fromNull.isNull());
  EXPECT_EQ(fromNull.countBlock(), nullptr);
  Holder copy(empty);
  EXPECT_TRUE(copy.isNull());
  try {
    empty->typeTag();
    FAIL() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_THAT(e.message(), ::testing::MatchesRegex("Invalid pointer !, file .*Cadmo/Memory/Pointer.h, line 78"));
  }
}

TEST_F(HolderTest, LiveHolderCount)
{
  const long before = Holder::numLiveHolders();
  {
    Holder a;
    Holder b = leaf();
    EXPECT_EQ(Holder::numLiveHolders(), before + 2);
  }
  EXPECT_EQ(Holder::numLiveHolders(), before);
}

TEST_F(HolderTest, SelfAssignmentAndAssignmentFromOwnChild)
{
  Holder a = leaf(1);
  Holder &alias = a;
  a = alias;
  EXPECT_EQ(a.refCount(), 1);
  EXPECT_EQ(CountedLeaf::s_Destroyed, 0);

  // The op holds the last reference to itself through 'h'; the new value is
  // one of its children.
  Holder h = op(leaf(2), leaf(3));
  h = h->getChild(1);
  EXPECT_EQ(h->toString(), "leaf3");
  EXPECT_EQ(h.refCount(), 1);
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
}

TEST_F(HolderTest, MovesTransferTheReference)
{
  Holder a = leaf();
  Holder b(std::move(a));
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(b.refCount(), 1);
  Holder c;
  c = std::move(b);
  EXPECT_EQ(c.refCount(), 1);
  EXPECT_EQ(CountedLeaf::s_Destroyed, 0);
}

TEST_F(HolderTest, FlatDestructionOfADeepChainWithASmallStack)
{
  // 100,000 nested operations built and released with 1 MB of stack.
  EXPECT_TRUE(runWithSmallStack([] {
    Holder s = chain(100000);
    s.release();
    if (CountedLeaf::s_Alive != 0 || CSGTree::numLiveNodes() != 0) {
      _exit(3);
    }
  }));
}

TEST_F(HolderTest, SharedChildSurvivesWithItsCountLoweredAndUnlocked)
{
  Holder shared = leaf(7);
  Holder first = op(shared, leaf());
  Holder second = op(leaf(), shared);
  EXPECT_EQ(shared.refCount(), 3);

  first.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
  EXPECT_EQ(shared.refCount(), 2);
  EXPECT_EQ(shared.countBlock()->locked, 0);

  shared.release();
  EXPECT_EQ(second->getChild(1).refCount(), 1);
  second.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 3);
  EXPECT_EQ(CountedLeaf::s_Alive, 0);
}

TEST_F(HolderTest, SharedSubtreeIsNotEntered)
{
  Holder sub = chain(10);
  Holder top = op(sub, leaf());
  top.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
  EXPECT_EQ(sub.refCount(), 1);
  EXPECT_EQ(sub.countBlock()->locked, 0);
}

TEST_F(HolderTest, ReleasingAHolderOfALockedBlockLeavesTheCount)
{
  Holder a = leaf();
  Holder b(a);
  DHRefCount *block = const_cast<DHRefCount *>(a.countBlock());
  block->locked = 1;
  b.release();
  EXPECT_EQ(block->count, 2);
  block->locked = 0;
  block->count = 1;
}

TEST_F(HolderTest, ChildHeldTwiceBySameParentIsDestroyedOnce)
{
  // op(a, a): the first holder keeps a's block while the second holder finds
  // the count at 0; the first holder must be cleared, not left pointing at
  // freed memory.
  {
    Holder a = leaf(1);
    Holder h = op(a, a);
    a.release();
    h.release();
    EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
  }
  // Three times in one merge, with a chain below.
  {
    CountedLeaf::reset();
    Holder a = op(leaf(), leaf());
    Holder m(new CSGTree_merge({a, leaf(), a, a}));
    a.release();
    m.release();
    EXPECT_EQ(CountedLeaf::s_Destroyed, 3);
  }
  // Held twice and also from outside: survives with one reference, unlocked.
  {
    CountedLeaf::reset();
    Holder a = leaf(1);
    Holder h = op(a, a);
    h.release();
    EXPECT_EQ(CountedLeaf::s_Destroyed, 0);
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(a.countBlock()->locked, 0);
  }
  EXPECT_EQ(CountedLeaf::s_Alive, 0);
}

TEST_F(HolderTest, DiamondsOfSharedNodesInsideTheDestroyedTree)
{
  // s = op(s, s) repeatedly: every node is held twice by its one parent.
  Holder s = leaf();
  for (int i = 0; i < 1000; ++i) {
    s = op(s, s);
  }
  s.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
}

TEST_F(HolderTest, FailedDownCastTakesNoReference)
{
  Holder a = leaf();
  DHAutoPtr<CSGTree_op> cast(a);
  EXPECT_TRUE(cast.isNull());
  EXPECT_EQ(cast.countBlock(), nullptr);
  EXPECT_EQ(a.refCount(), 1);
  // Releasing the source first, then the failed cast: one destruction, no
  // count left without a node.
  a.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
  cast.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 1);
}

TEST_F(HolderTest, DownCastAndUpCastShareTheCount)
{
  Holder a = op(leaf(), leaf());
  DHAutoPtr<CSGTree_op> cast(a);
  ASSERT_FALSE(cast.isNull());
  EXPECT_EQ(a.refCount(), 2);
  EXPECT_EQ(cast->kind(), 0);
  Holder back = cast;
  EXPECT_EQ(a.refCount(), 3);
  a.release();
  back.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 0);
  cast.release();
  EXPECT_EQ(CountedLeaf::s_Destroyed, 2);
}

TEST(HolderDeathTest, HolderWithNodeButNoCountBlock)
{
  auto broken = [] {
    Holder h;
    // Forge the broken state: a node without a count block.
    struct Raw
    {
      DHRefCount *count;
      CSGTree *raw;
    };
    static CSGTree node;
    Raw forged{nullptr, &node};
    static_assert(sizeof(Raw) == sizeof(Holder));
    std::memcpy(static_cast<void *>(&h), &forged, sizeof(Raw));
    h.release();
  };
  EXPECT_EXIT(broken(), ::testing::ExitedWithCode(255), "\\*\\*ASSERT FAILED\\*\\* \\(\\*ptr\\) == nullptr");
}

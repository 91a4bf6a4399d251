/*
 * Checks the shared-ownership pointer and the array types, above all when objects are deleted and
 * how misuse is reported. The pointer tests let small objects write their names into a log as they
 * die, so the log shows both the order and the number of deletions next to the reference counts.
 * The array tests keep the size in use apart from the allocated size, because copying, range
 * checks and resizing depend on which of the two is meant. Recoverable errors are read through
 * fatalMessage; broken internal invariants end the process and are run as death tests.
 */
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Memory/Array.h"
#include "Cadmo/Memory/Pointer.h"

#include "CadmoTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using CadmoTest::fatalMessage;
using CadmoTest::endsWith;
using Cadmo::Errors::Fatal;
using namespace Cadmo::Memory::Array;
using Cadmo::Memory::Pointer::AutoPtr;
using Cadmo::Memory::Pointer::TransferRefCount;

namespace {

// Records its deletion in a shared log.
struct Tracked
{
  Tracked(std::vector<std::string> *log_, std::string name_) : log(log_), name(std::move(name_)) {}
  // Virtual, because holders of the base type delete derived objects. The body runs before the
  // member "next" is destroyed, so an owner is logged ahead of an object that only it keeps alive.
  virtual ~Tracked() { log->push_back(name); }
  std::vector<std::string> *log;
  std::string name;
  AutoPtr<Tracked> next;
};

// Records what its holder held while it was being deleted.
struct Watch : Tracked
{
  // Stores only the address of the holder, so it can be given a holder that is still being
  // constructed. The holder has to outlive this object, since the destructor reads it.
  Watch(std::vector<std::string> *l, const AutoPtr<Tracked> *h) : Tracked(l, "watch"), holder(h) {}
  ~Watch() override { sawHolderRaw = holder->raw(); }
  const AutoPtr<Tracked> *holder;
  // Starts as a non-null marker that is never dereferenced, so finding null later proves that the
  // destructor ran and saw an empty holder.
  static inline Tracked *sawHolderRaw = reinterpret_cast<Tracked *>(1);
};

struct Derived : Tracked
{
  using Tracked::Tracked;
  int extra = 42;
};

} // namespace

// ---- AutoPtr ---------------------------------------------------------------------

TEST(AutoPtr, NullHolderHasNoCounterAndThrowsOnAccess)
{
  AutoPtr<Tracked> a;
  AutoPtr<Tracked> b(nullptr);
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(a.raw(), nullptr);
  EXPECT_EQ(a.refCounter(), nullptr);
  EXPECT_EQ(b.refCounter(), nullptr);
  AutoPtr<Tracked> c(a);
  // Copying or assigning an empty holder must not create a counter: a counter exists only together
  // with an object.
  c = b;
  EXPECT_EQ(c.refCounter(), nullptr);
  EXPECT_FALSE(bool(c));

  for (const AutoPtr<Tracked> *p : {&a, &b, &c}) {
    std::string m = fatalMessage([&] { (void)(*p)->name; });
    EXPECT_EQ(m.rfind("Invalid pointer !, file ", 0), 0u) << m;
    // The expected text includes a fixed line of the header, so moving the check within Pointer.h
    // means updating this test and the one on checkValid below.
    EXPECT_EQ(m, "Invalid pointer !, file Cadmo/src/Cadmo/Memory/Pointer.h, line 78");
    EXPECT_EQ(fatalMessage([&] { (void)**p; }), m);
  }
  // the shared check names the pointer header whoever calls it
  std::string m = fatalMessage([] { Cadmo::Memory::Pointer::checkValid(nullptr); });
  EXPECT_TRUE(endsWith(m, "Cadmo/Memory/Pointer.h, line 78")) << m;
}

TEST(AutoPtr, LastHolderDeletesTheObjectOnce)
{
  std::vector<std::string> log;
  {
    AutoPtr<Tracked> a(new Tracked(&log, "x"));
    EXPECT_EQ(a.refCount(), 1u);
    {
      AutoPtr<Tracked> b(a);
      EXPECT_EQ(a.refCount(), 2u);
      // Both holders point at one counter. Separate counters would each reach zero and delete the
      // object twice.
      EXPECT_EQ(a.refCounter(), b.refCounter());
      EXPECT_EQ(b->name, "x");
      EXPECT_EQ(a, b);
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(a.refCount(), 1u);
  }
  EXPECT_EQ(log, std::vector<std::string>{"x"});
}

// Assignment empties the destination, deletes the old object if this was its last holder, and only
// then takes the new one. A destructor that looks at its holder meanwhile sees null, neither the
// dying object nor its successor.
TEST(AutoPtr, AssignmentReleasesTheOldObjectBeforeTakingTheNew)
{
  std::vector<std::string> log;
  AutoPtr<Tracked> a(new Tracked(&log, "old"));
  AutoPtr<Tracked> b(new Tracked(&log, "new"));
  // while the watch is deleted, its holder does not hold "new" yet
  AutoPtr<Tracked> w(new Watch(&log, &w));
  w = b;
  EXPECT_EQ(Watch::sawHolderRaw, nullptr);
  EXPECT_EQ(w.raw(), b.raw());
  EXPECT_EQ(b.refCount(), 2u);

  a = b;
  // The watch went at the first assignment and "old" at this one. Three holders of "new" remain:
  // a, b and w.
  EXPECT_EQ(log, (std::vector<std::string>{"watch", "old"}));
  EXPECT_EQ(a.raw(), b.raw());
  EXPECT_EQ(b.refCount(), 3u);

  a = AutoPtr<Tracked>();
  w = nullptr;
  EXPECT_EQ(b.refCount(), 1u);
  EXPECT_EQ(log.size(), 2u);
}

// Because the old reference is released first, a plain release and take would drop the count from
// 1 to 0 and delete the object being assigned. The count has to end unchanged, also when a
// different holder of the same object is the source.
TEST(AutoPtr, SelfAssignmentKeepsTheLastReference)
{
  std::vector<std::string> log;
  AutoPtr<Tracked> a(new Tracked(&log, "x"));
  AutoPtr<Tracked> &same = a;
  a = same;
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a.refCount(), 1u);
  EXPECT_EQ(a->name, "x");
  AutoPtr<Tracked> b(a);
  a = b; // another holder of the same object
  EXPECT_EQ(a.refCount(), 2u);
}

// The source holder is a member of the object that the assignment deletes, so its content must be
// secured before the release. "second" starts with one reference from first.next, gains one for
// head and loses the first when "first" dies, which leaves 1.
TEST(AutoPtr, SourceInsideTheReleasedObjectStaysValid)
{
  std::vector<std::string> log;
  AutoPtr<Tracked> head(new Tracked(&log, "first"));
  head->next = AutoPtr<Tracked>(new Tracked(&log, "second"));
  head = head->next; // releases "first", which owns the source holder
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  EXPECT_EQ(head->name, "second");
  EXPECT_EQ(head.refCount(), 1u);
  // The same trap with a move: the empty source has to be read before "second" is deleted, and
  // head ends up null.
  head = std::move(head->next); // empty source, moved out of the object released
  EXPECT_TRUE(head.isNull());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(AutoPtr, DerivedHoldersShareTheCounter)
{
  std::vector<std::string> log;
  {
    AutoPtr<Derived> d(new Derived(&log, "d"));
    AutoPtr<Tracked> t(d);
    EXPECT_EQ(d.refCount(), 2u);
    AutoPtr<Tracked> u;
    u = d;
    EXPECT_EQ(d.refCount(), 3u);
    // Casting down adds a holder on the same counter, the fourth here. When the object is not of
    // the requested type, as with "plain", the result is a null holder and not an error.
    AutoPtr<Derived> back = t.cast<Derived>();
    EXPECT_EQ(back->extra, 42);
    EXPECT_EQ(d.refCount(), 4u);
    AutoPtr<Tracked> plain(new Tracked(&log, "plain"));
    EXPECT_TRUE(plain.cast<Derived>().isNull());
    // A move hands the reference over, so the count stays at 4 and the source becomes null.
    AutoPtr<Tracked> moved(std::move(t));
    EXPECT_TRUE(t.isNull());
    EXPECT_EQ(d.refCount(), 4u);
  }
  // Locals are destroyed in reverse order: "plain" loses its only holder first, while "d" lasts
  // until the holder declared first is gone.
  EXPECT_EQ(log, (std::vector<std::string>{"plain", "d"}));
}

TEST(AutoPtr, HolderCountStopsAtTwoToThe31)
{
  std::vector<std::string> log;
  AutoPtr<Tracked> a(new Tracked(&log, "x"));
  AutoPtr<Tracked> other(new Tracked(&log, "other"));
  // stand in for 2^31 - 1 further holders
  *a.refCounter() = 0x7fffffffu;
  // Adding one to 0x7fffffff gives 0x80000000, exactly the maximum, which is still allowed; the
  // next copy throws and leaves the count as it was.
  AutoPtr<Tracked> last(a);
  EXPECT_EQ(a.refCount(), 0x80000000u);
  EXPECT_EQ(TransferRefCount::e_MaxCount, 2147483648u);

  EXPECT_EQ(fatalMessage([&] { AutoPtr<Tracked> more(a); }),
            "TransferRefCount - instance counter reached its maximum value!");
  EXPECT_EQ(a.refCount(), 0x80000000u);
  // a failed assignment keeps the destination's own reference, counted
  EXPECT_EQ(fatalMessage([&] { other = a; }), "TransferRefCount - instance counter reached its maximum value!");
  // The limit is checked before the destination lets go of its object, so the failure leaves
  // "other" fully usable.
  EXPECT_EQ(other->name, "other");
  EXPECT_EQ(other.refCount(), 1u);
  EXPECT_EQ(a.refCount(), 0x80000000u);

  *a.refCounter() = 2; // back to the real holders: a and last
  last = AutoPtr<Tracked>();
  EXPECT_EQ(a.refCount(), 1u);
  EXPECT_TRUE(log.empty());
}

TEST(AutoPtr, HoldersOfOneObjectComeAndGoOnSeveralThreads)
{
  // Threads that copy and drop holders of one object side by side (a script's
  // thread and a slicing sharing a mesh): the count stays right, and the
  // object goes once, with its last holder.
  std::vector<std::string> log;
  AutoPtr<Tracked> shared(new Tracked(&log, "shared"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each pass adds two references and drops two, so an update lost between threads would show in
    // the final count. The threads only copy from "shared", which stays in place until they have
    // joined; the object therefore cannot die on a worker, and the unguarded log is written by the
    // main thread alone.
    threads.emplace_back([&shared] {
      for (int i = 0; i < 200000; ++i) {
        AutoPtr<Tracked> copy(shared);
        AutoPtr<Tracked> other;
        other = copy;
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(shared.refCount(), 1u);
  EXPECT_TRUE(log.empty());
  shared = AutoPtr<Tracked>();
  EXPECT_EQ(log, (std::vector<std::string>{"shared"}));
}

// The counter and the object pointer must be both null or both set. The three cases break this by
// hand: taking a reference to an object without a counter, releasing such an object, and releasing
// a counter without an object.
TEST(AutoPtrDeathTest, BrokenCounterInvariantsEndTheProcess)
{
  int object = 0;
  int *raw = &object;
  uint32_t *noCounter = nullptr;
  EXPECT_EXIT(
      {
        uint32_t *dc;
        int *d;
        TransferRefCount::transfer(noCounter, raw, &dc, &d);
      },
      ::testing::ExitedWithCode(255), "\\*\\*ASSERT FAILED\\*\\* src == NULL, file .*Pointer\\.h, line [0-9]+\n");
  EXPECT_EXIT(TransferRefCount::release(&noCounter, &raw), ::testing::ExitedWithCode(255),
              "\\*\\*ASSERT FAILED\\*\\* \\(\\*ptr\\) == NULL, file .*Pointer\\.h");
  EXPECT_EXIT(
      {
        uint32_t *counter = new uint32_t(1);
        int *none = nullptr;
        TransferRefCount::release(&counter, &none);
      },
      ::testing::ExitedWithCode(255), "\\*\\*ASSERT FAILED\\*\\* \\(\\*ptr\\) != NULL, file .*Pointer\\.h");
}

// ---- Array -----------------------------------------------------------------------

TEST(Array, AllocateFillCopy)
{
  Array<int> a(5);
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a.allocSize(), 5u);
  a.fill(7);
  for (int v : a) {
    EXPECT_EQ(v, 7);
  }
  a[4] = 9;
  // Shrinking changes only the size in use; the 9 in slot 4 stays in memory and reappears when the
  // size goes back to 5. A copy takes just the elements in use, so its allocation is 3, not 5.
  a.resize(3);
  Array<int> copy(a);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.allocSize(), 3u);
  EXPECT_NE(copy.raw(), a.raw());
  EXPECT_EQ(copy[2], 7);
  a[0] = 1;
  EXPECT_EQ(copy[0], 7);
  Array<int> assigned;
  assigned = a;
  EXPECT_EQ(assigned[0], 1);
  EXPECT_EQ(assigned.allocSize(), 3u);
  a.resize(5); // back up within the allocation, contents untouched
  EXPECT_EQ(a[4], 9);

  Array<int> empty;
  Array<int> emptyCopy(empty);
  EXPECT_EQ(emptyCopy.raw(), nullptr);
  EXPECT_EQ(emptyCopy.size(), 0u);

  // A move takes over the storage and leaves the source as an empty array with a null pointer.
  Array<int> moved(std::move(a));
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.raw(), nullptr);

  Array<float, InitZero> zeros(4);
  for (float v : zeros) {
    EXPECT_EQ(v, 0.0f);
  }
}

TEST(Array, AllocateZeroGivesAnEmptyArray)
{
  Array<int> a(4);
  a.allocate(0);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.allocSize(), 0u);
  EXPECT_EQ(a.raw(), nullptr);
  a.fill(3); // nothing to do
  EXPECT_TRUE(a.empty());
}

TEST(Array, CheckRangeThrowsNamingTheArrayHeaderLine105)
{
  Array<int, InitNop, CheckRange> a(4);
  a.fill(0);
  const Array<int, InitNop, CheckRange> &c = a;
  // The index must stay 64 bits wide up to the check: 1 << 40 cut to 32 bits would be 0 and pass
  // as valid.
  for (int64_t i : {int64_t(-1), int64_t(4), int64_t(1) << 40}) {
    std::string m = fatalMessage([&] { a[i] = 1; });
    EXPECT_EQ(m.rfind("Memory::Array - access out of bounds, file ", 0), 0u) << m;
    EXPECT_EQ(m, "Memory::Array - access out of bounds, file Cadmo/src/Cadmo/Memory/Array.h, line 105");
    EXPECT_EQ(fatalMessage([&] { (void)c[i]; }), m);
  }
  EXPECT_EQ(fatalMessage([&] { a[3] = 1; }), "<no Fatal>");
  // the test is against the size in use, not the allocation
  a.resize(2);
  // Index 2 lies within the 4 allocated elements but outside the 2 in use, so it is refused.
  EXPECT_TRUE(endsWith(fatalMessage([&] { (void)a[2]; }), "line 105"));
}

TEST(Array, CheckNopChecksNothing)
{
  Array<int, InitNop, CheckNop> a(4);
  a.fill(5);
  a.resize(1);
  // beyond the size but within the allocation: no test, the element is there
  EXPECT_EQ(fatalMessage([&] { EXPECT_EQ(a[3], 5); }), "<no Fatal>");
  static_assert(!CheckNop::e_Checked && CheckRange::e_Checked);
}

// resize never allocates: it may go up to the allocated size, here 10, and one more ends the
// process instead of throwing. Growing further takes a call to allocate.
TEST(ArrayDeathTest, GrowingPastTheAllocationEndsTheProcess)
{
  Array<int> a(10);
  a.resize(10);
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EXIT(a.resize(11), ::testing::ExitedWithCode(255),
              "\\*\\*ASSERT FAILED\\*\\* new_size <= m_AllocSize, file .*Array\\.h, line [0-9]+\n");
}

TEST(Array2D, XVariesFastest)
{
  Array2D<int> a(3, 2);
  EXPECT_EQ(a.xsize(), 3u);
  EXPECT_EQ(a.ysize(), 2u);
  EXPECT_EQ(a.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    a[k] = k;
  }
  // The index is y * xsize + x, so (2, 1) is 1 * 3 + 2 = 5.
  EXPECT_EQ(a.at(2, 1), 5);
  EXPECT_EQ(a.at(0, 1), 3);
  a.set(1, 1, 40);
  EXPECT_EQ(a[4], 40);

  Array2D<int, InitNop, CheckRange> r(3, 2);
  // Each coordinate is checked on its own. (3, 0) would map to index 3 and (-1, 1) to index 2,
  // both inside the six elements, so a check of the final index alone would accept them.
  EXPECT_TRUE(endsWith(fatalMessage([&] { (void)r.at(3, 0); }), "Cadmo/Memory/Array.h, line 105"));
  EXPECT_TRUE(endsWith(fatalMessage([&] { (void)r.at(0, 2); }), "Cadmo/Memory/Array.h, line 105"));
  EXPECT_TRUE(endsWith(fatalMessage([&] { (void)r.at(-1, 1); }), "Cadmo/Memory/Array.h, line 105"));

  Array2D<int> copy(a);
  EXPECT_EQ(copy.xsize(), 3u);
  EXPECT_EQ(copy.at(1, 1), 40);
}

TEST(Array2D, ElementCountPastThe32BitRangeThrows)
{
  Array2D<char> a;
  // 70000 x 70000 is 4,900,000,000, past the 32-bit limit of 4,294,967,295. Wrapped around it
  // would become 605,032,704, a believable but far too small size. After the failure the array
  // still has size 0.
  EXPECT_EQ(fatalMessage([&] { a.allocate(70000, 70000); }), "Memory::Array2D - 70000 x 70000 elements are too many");
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.xsize(), 0u);
  Array3D<char> b;
  EXPECT_EQ(fatalMessage([&] { b.allocate(2000, 2000, 2000); }),
            "Memory::Array3D - 2000 x 2000 x 2000 elements are too many");
}

TEST(Array3D, LayoutIsXThenYThenZ)
{
  Array3D<int> a(2, 3, 4);
  EXPECT_EQ(a.size(), 24u);
  for (int k = 0; k < 24; ++k) {
    a[k] = k;
  }
  // The index is x + xsize * (y + ysize * z): 1 + 2 * (2 + 9) = 23, the last of the 24 elements.
  EXPECT_EQ(a.at(1, 2, 3), 1 + 2 * (2 + 3 * 3));
  EXPECT_EQ(a.zsize(), 4u);
}

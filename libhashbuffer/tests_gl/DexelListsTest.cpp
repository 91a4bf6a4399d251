// The dexel lists: the buffer layout after init, the records of a cube drawn
// under the tight-box view (depths, keys, facing, primitive ids), the record
// budget (exact fit, growth, cap, out of memory) and the limits of init.
#include "HashbufferDexelTestSupport.h"

#include "Cadmo/GLHelpers/MemoryBarrier.h"

#include <cstdlib>

using namespace hashbufferDexelTest;

namespace {

// Depths are 24-bit and flipped: clip z -1 maps to the largest value. World z 0 has clip z -5/6,
// so (1 + 5/6) / 2 x 16777215 = 15379113.75, cut to 15379113.
constexpr uint32_t DepthAtZ0 = 15379113;
// World z 10 has clip z 5/6, so (1 - 5/6) / 2 x 16777215 = 1398101.25, cut to 1398101.
constexpr uint32_t DepthAtZ10 = 1398101;

// Allows two depth steps for rounding.
bool near(uint32_t a, uint32_t b)
{
  // The larger value comes first in the subtraction, because an unsigned difference would wrap
  // around.
  return (a > b ? a - b : b - a) <= 2;
}

// Every pixel holds, for each primitive id, two records (entering at z 0,
// leaving at z 10 under the flip) with the given facing bits.
void expectCubeRecords(DexelLinkedList &lists, const std::vector<uint32_t> &ids, uint32_t first, uint32_t second)
{
  // The asserts below leave only this helper on failure; the calling test goes on.
  const auto all = walk(lists);
  ASSERT_EQ(all.size(), 256u);
  for (size_t p = 0; p < all.size(); ++p) {
    const auto &l = all[p];
    ASSERT_EQ(l.size(), 2 * ids.size()) << "pixel " << p;
    for (size_t k = 1; k < l.size(); ++k) {
      // The sort key is the depth doubled plus the facing bit, and it must not rise along a list.
      // At equal depth a record with facing 1 therefore comes before one with facing 0. A 24-bit
      // depth leaves room for the doubling in 32 bits.
      EXPECT_GE(l[k - 1].depth * 2 + l[k - 1].facing, l[k].depth * 2 + l[k].facing) << "pixel " << p;
    }
    // Records of several primitives may interleave in a list. Picking them out by the low 16 bits
    // of the data keeps their list order, so the first one found is the one with the larger depth,
    // at z 0.
    for (uint32_t id : ids) {
      std::vector<Frag> mine;
      for (const Frag &f : l) {
        if ((f.data & 0xFFFF) == id) {
          mine.push_back(f);
        }
      }
      ASSERT_EQ(mine.size(), 2u) << "pixel " << p << " primitive " << id;
      EXPECT_TRUE(near(mine[0].depth, DepthAtZ0)) << mine[0].depth;
      EXPECT_TRUE(near(mine[1].depth, DepthAtZ10)) << mine[1].depth;
      EXPECT_EQ(mine[0].facing, first) << "pixel " << p << " primitive " << id;
      EXPECT_EQ(mine[1].facing, second) << "pixel " << p << " primitive " << id;
    }
  }
}

} // namespace

// A record count of 0 asks for the default of four records a pixel: 16 x 16 x 4 = 1024.
TEST(DexelLists, InitWithoutRecordsGivesFourPerPixelAndEmptyHeads)
{
  GL_CHILD([] {
    TestProcessor p;
    const int res[2] = {16, 16};
    p.init(res, 0);
    EXPECT_EQ(p.numRecords(), 1024u);
    // Each pixel has two head words (8 bytes) and each record takes three words (12 bytes): 256 x
    // 8 + 1024 x 12 = 14336.
    EXPECT_EQ(p.records().size(), 14336u);
    EXPECT_EQ(p.resets, 1);
    // The two head tables fill the first 2 x 256 = 512 words; 0 marks an empty list.
    const auto heads = readWords(p.records().glId(), 0, 512);
    for (uint32_t w : heads) {
      ASSERT_EQ(w, 0u);
    }
    EXPECT_EQ(p.readCounter(), 0u);
    EXPECT_EQ(readWords(p.interruptWord().glId(), 0, 1)[0], 0u);
    // A larger grid keeps the buffer while a record still fits...
    const int larger[2] = {32, 32};
    // The heads of 32 x 32 pixels take 8192 bytes of the unchanged 14336, which leaves 6144 / 12 =
    // 512 records.
    p.setStaxelRes(larger);
    EXPECT_EQ(p.records().size(), 14336u);
    EXPECT_EQ(p.numRecords(), (14336u - 32u * 32u * 8u) / 12u);
    // ...and is resized to the old count when none does.
    const int largest[2] = {64, 64};
    // The heads of 64 x 64 pixels alone need 32768 bytes, more than the whole buffer, so it has to
    // grow; the count of 512 carries over.
    p.setStaxelRes(largest);
    EXPECT_EQ(p.numRecords(), (14336u - 32u * 32u * 8u) / 12u);
  });
}

// Storage on demand: init and changes of resolution keep the sizes and the
// budget of the eager lists but give the buffer no bytes and make no pass
// target; the first pass gives both, and draws the same lists.
TEST(DexelLists, StorageOnDemandComesWithTheFirstPass)
{
  // The child's result is kept here, not just checked, because its error output is examined after
  // the run.
  glTest::ChildResult r = glTest::runWithContext([] {
    TestProcessor p;
    p.setStorageOnDemand(true);
    const int res[2] = {16, 16};
    p.init(res, 0);
    EXPECT_TRUE(p.storageLacking());
    EXPECT_EQ(p.numRecords(), 1024u);
    EXPECT_EQ(p.records().size(), 0u);
    // The buffer object has its name from the start; only its bytes are put off.
    EXPECT_NE(p.records().glId(), 0u);
    EXPECT_TRUE(p.passTarget().isNull());
    EXPECT_EQ(p.resets, 1);
    const int larger[2] = {32, 32};
    p.setStaxelRes(larger);
    EXPECT_EQ(p.numRecords(), (14336u - 32u * 32u * 8u) / 12u);
    const int largest[2] = {64, 64};
    p.setStaxelRes(largest);
    EXPECT_EQ(p.numRecords(), (14336u - 32u * 32u * 8u) / 12u);
    p.setStaxelRes(res);
    // 512 records are just what the cube needs below: two for each of the 256 pixels.
    p.setNumRecords(512);
    EXPECT_EQ(p.numRecords(), 512u);
    EXPECT_TRUE(p.passTarget().isNull());
    EXPECT_EQ(p.records().size(), 0u);

    p.setScene(boxLeaf(box(0, 0, 0, 10, 10, 10)));
    p.prepare();
    p.setViewMatrices(frustum(boxProjection(box(0, 0, 0, 10, 10, 10))));
    ASSERT_TRUE(p.pass());
    EXPECT_FALSE(p.storageLacking());
    EXPECT_EQ(p.records().size(), 16u * 16u * 8u + 512u * 12u);
    ASSERT_FALSE(p.passTarget().isNull());
    EXPECT_EQ(p.passTarget()->width(), 16u);
    EXPECT_EQ(p.readCounter(), 512u);
    expectCubeRecords(p, {0}, 1, 0);
    // From now on the lists behave as eager ones.
    const int again[2] = {32, 32};
    p.setStaxelRes(again);
    EXPECT_EQ(p.passTarget()->width(), 32u);
    // The 8192 bytes from the first pass would be used up by the heads of 32 x 32 pixels, so the
    // buffer is resized with the old 512 records: 8192 + 6144 = 14336 bytes.
    EXPECT_EQ(p.records().size(), 32u * 32u * 8u + 512u * 12u);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  // No message from the processor means that the late allocation was not handled as a shortage of
  // records.
  EXPECT_FALSE(contains(r.errors, "[DexelCSGProcessor]")) << r.errors;
}

// (flip flag, clip planes, mirrored first cube) -> facing of the first and
// second record of every cube.
struct FacingCase
{
  bool flip;
  bool clipPlanes;
  bool mirroredPair;
  // A negative value marks a case in which every list must stay empty: clip planes without the
  // flip.
  int first;
  int second;
};

class CubeFacing : public ::testing::TestWithParam<FacingCase>
{
};

TEST_P(CubeFacing, OnePassGivesTwoSortedRecordsPerPixel)
{
  const FacingCase c = GetParam();
  GL_CHILD([c] {
    TestProcessor p;
    p.flip = c.flip;
    p.m_UseClipPlanes = c.clipPlanes;
    Holder root = boxLeaf(box(0, 0, 0, 10, 10, 10));
    // The mirrored cube goes first in the union and so becomes primitive 0. Its orientation is
    // negative, yet its facing bits must equal those of the plain cube.
    if (c.mirroredPair) {
      root = makeUnion(mirroredX(boxLeaf(box(0, 0, 0, 10, 10, 10))), root);
    }
    setUp(p, root);
    ASSERT_TRUE(p.pass());
    if (c.first < 0) {
      for (const auto &l : walk(p)) {
        ASSERT_TRUE(l.empty());
      }
      // Leaves the child's lambda, since there are no records to compare.
      return;
    }
    std::vector<uint32_t> ids = {0};
    if (c.mirroredPair) {
      ASSERT_EQ(p.context().m_Primitives.size(), 2u);
      EXPECT_LT(p.context().m_Primitives[0].orientation, 0.0f);
      EXPECT_GT(p.context().m_Primitives[1].orientation, 0.0f);
      ids = {0, 1};
    }
    expectCubeRecords(p, ids, uint32_t(c.first), uint32_t(c.second));
  });
}

INSTANTIATE_TEST_SUITE_P(DexelLists, CubeFacing,
                         ::testing::Values(FacingCase{true, true, false, 1, 0}, FacingCase{false, false, false, 0, 1},
                                           FacingCase{false, true, false, -1, -1},
                                           FacingCase{true, true, true, 1, 0}),
                         [](const ::testing::TestParamInfo<FacingCase> &info) {
                           // The flags make up the test name. Names must differ within the suite,
                           // so a new case with the same three flags would clash with an old one.
                           const FacingCase &c = info.param;
                           return std::string(c.flip ? "Flip" : "NoFlip") + (c.clipPlanes ? "Clipped" : "Unclipped") +
                                  (c.mirroredPair ? "MirroredPair" : "");
                         });

// A budget that fits exactly must not count as a shortage, while one record too few must lead to a
// single growth and a complete second attempt.
TEST(DexelLists, ExactBudgetPassesAndOneShortGrowsOnce)
{
  glTest::ChildResult r = glTest::runWithContext([] {
    TestProcessor p;
    setUp(p, boxLeaf(box(0, 0, 0, 10, 10, 10)));
    p.setNumRecords(512);
    EXPECT_EQ(p.numRecords(), 512u);
    // The markers split the error output, so that messages of the exact pass can be told from
    // those of the short one.
    std::fputs("-- exact --\n", stderr);
    EXPECT_TRUE(p.pass());
    EXPECT_EQ(p.readCounter(), 512u);
    std::fputs("-- short --\n", stderr);
    p.setNumRecords(511);
    EXPECT_TRUE(p.pass());
    // The new budget is the 512 required records plus a fifth: 614.4, cut to 614.
    EXPECT_EQ(p.numRecords(), 614u);
    EXPECT_EQ(walk(p)[0].size(), 2u);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::string exact = r.errors.substr(0, r.errors.find("-- short --"));
  const std::string shortPass = r.errors.substr(r.errors.find("-- short --"));
  EXPECT_FALSE(contains(exact, "[DexelCSGProcessor]")) << exact;
  EXPECT_TRUE(contains(shortPass, "[DexelCSGProcessor] Num required records: 512\n")) << shortPass;
  EXPECT_TRUE(contains(shortPass, "[DexelCSGProcessor] Reallocating records: 614\n")) << shortPass;
}

// Covers both ends of the cap: a request above it is cut with a message, and a pass that needs
// more than it allows fails without growing the buffer.
TEST(DexelLists, RequestsAreCutToTheCapAndShortagesFail)
{
  glTest::ChildResult r = glTest::runWithContext([] {
    TestProcessor p;
    setUp(p, boxLeaf(box(0, 0, 0, 10, 10, 10)));
    p.setNumRecords(1u << 30);
    // The cap is 2^29 bytes. Without the 2048 bytes of heads, 536868864 / 12 = 44739072 records
    // remain with nothing left over, so the buffer is exactly 2^29 bytes long.
    EXPECT_EQ(p.numRecords(), 44739072u);
    EXPECT_EQ(uint64_t(p.records().size()), uint64_t(1) << 29);
    std::fputs("-- lowered --\n", stderr);
    // The budget comes down first, so that it lies below the cap set next.
    p.setNumRecords(16);
    // Heads of 2048 bytes and 100 records fit under this cap, but the cube needs 512.
    p.lowerCap(2048 + 12 * 100);
    EXPECT_EQ(p.maxRecords(), 100u);
    EXPECT_FALSE(p.pass());
    EXPECT_EQ(p.numRecords(), 16u);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(contains(r.errors, "[staxelizer::setNumRecords] cannot allocate 1073741824 fragments. Allocating "
                                 "44739072 records.\n"))
    << r.errors;
  const std::string lowered = r.errors.substr(r.errors.find("-- lowered --"));
  EXPECT_TRUE(contains(lowered, "[DexelCSGProcessor] *** out of memory ***\n")) << lowered;
  EXPECT_TRUE(contains(lowered, "[DexelCSGProcessor] selected resolution:                     (16,16)\n"))
    << lowered;
  EXPECT_TRUE(contains(lowered, "[DexelCSGProcessor] max records possible at this resolution: 100\n")) << lowered;
  EXPECT_FALSE(contains(lowered, "Reallocating")) << lowered;
}

TEST(DexelLists, InitComputesSizesIn64BitsAndRefusesUnusableGrids)
{
  glTest::ChildResult r = glTest::runWithContext([] {
    {
      // 2^30 records take 12 x 2^30 bytes, 0 in 32-bit arithmetic: the count
      // is cut to the cap instead.
      TestProcessor p;
      p.lowerCap(16 * 16 * 8 + 12 * 1000);
      const int res[2] = {16, 16};
      p.init(res, 0x40000000u);
      EXPECT_EQ(p.numRecords(), 1000u);
      EXPECT_EQ(p.records().size(), 16u * 16u * 8u + 12u * 1000u);
    }
    GLint maxvp[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxvp);
    {
      TestProcessor p;
      // A width equal to the viewport limit is already refused.
      const int res[2] = {maxvp[0], 16};
      try {
        p.init(res, 0);
        ADD_FAILURE() << "a grid at the viewport limit was accepted";
      } catch (const Cadmo::Errors::Fatal &e) {
        EXPECT_TRUE(contains(e.message(), "[DexelCSGProcessor] resolution")) << e.message();
      }
    }
    {
      TestProcessor p;
      // The cap is 2048 + 120 = 2168 bytes. Heads for 17 x 16 pixels take 272 x 8 = 2176, so the
      // larger grid is refused below.
      p.lowerCap(16 * 16 * 8 + 12 * 10);
      const int res[2] = {16, 16};
      p.init(res, 0);
      EXPECT_EQ(p.numRecords(), 10u);
      // Head tables alone above the cap.
      const int larger[2] = {17, 16};
      try {
        p.setStaxelRes(larger);
        ADD_FAILURE() << "head tables above the cap were accepted";
      } catch (const Cadmo::Errors::Fatal &e) {
        EXPECT_TRUE(contains(e.message(), "leaves no room for records")) << e.message();
      }
      // The refused grid must leave the old resolution in place.
      EXPECT_EQ(p.resolution()[0], 16);
    }
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(contains(r.errors, "cannot allocate 1073741824 fragments. Allocating 1000 records.")) << r.errors;
}

// The fence setting and its counter are not part of a processor, so the test compares counts taken
// before and after each step instead of absolute values.
TEST(DexelLists, ForcedFenceBeforeBarriersKeepsPassesWorking)
{
  GL_CHILD([] {
    Cadmo::GLHelpers::setMemoryBarrierFence(true);
    const unsigned long before = Cadmo::GLHelpers::memoryBarrierFenceCount();
    TestProcessor p;
    setUp(p, boxLeaf(box(0, 0, 0, 10, 10, 10)));
    EXPECT_TRUE(p.pass());
    EXPECT_GT(Cadmo::GLHelpers::memoryBarrierFenceCount(), before);
    expectCubeRecords(p, {0}, 1, 0);
    // The renderer-string form takes the same path.
    const unsigned long forced = Cadmo::GLHelpers::memoryBarrierFenceCount();
    Cadmo::GLHelpers::memoryBarrierSynced(GL_ALL_BARRIER_BITS, GL_RENDERER);
    EXPECT_EQ(Cadmo::GLHelpers::memoryBarrierFenceCount(), forced + 1);
    // Mesa names neither vendor nor renderer "AMD": no fence unless forced.
    Cadmo::GLHelpers::setMemoryBarrierFence(false);
    const unsigned long after = Cadmo::GLHelpers::memoryBarrierFenceCount();
    EXPECT_TRUE(p.pass());
    Cadmo::GLHelpers::memoryBarrierSynced(GL_ALL_BARRIER_BITS, GL_RENDERER);
    EXPECT_EQ(Cadmo::GLHelpers::memoryBarrierFenceCount(), after);
  });
}

TEST(DexelLists, TimerIsCreatedAndMeasures)
{
  GL_CHILD([] {
    TestProcessor p;
    setUp(p, boxLeaf(box(0, 0, 0, 10, 10, 10)));
    p.createTimer();
    // Asserted because the next lines dereference the timer.
    ASSERT_NE(p.m_Timer, nullptr);
    p.m_Timer->start();
    EXPECT_TRUE(p.pass());
    p.m_Timer->stop();
    EXPECT_GT(p.m_Timer->elapsedNanoseconds(), 0u);
  });
}

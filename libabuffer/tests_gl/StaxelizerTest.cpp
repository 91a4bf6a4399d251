// The A-buffer on llvmpipe: capacity, passes over closed meshes, overflow and
// retry, resolution changes, clearing, the CPU mapping and the fragment code.
// Every scenario runs in a child process with its own headless context.
#include "ABufferTestSupport.h"

#include "Cadmo/GLHelpers/GLException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

using namespace abufferTest;

namespace {

// Largest 24-bit depth, 16777215. Stored depth is 0 at the far plane and this value at the near
// plane, so the nearest fragment of a list has the largest depth, and the expected depths below
// are fractions of it.
const uint32_t e_MaxDepth = (1u << 24) - 1;

// Overlapping occurrences count too, because each search resumes one character after the last hit:
// "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

} // namespace

// A table is capped at 512 MiB, with 8 bytes per pixel and 12 per record. For 1024 that leaves
// (536870912 - 8388608) / 12 = 44040192 records, and for 8191 the remaining 131064 bytes hold
// 10922. At 8192 the per-pixel part takes the whole cap. At 16382 it exceeds the cap, where an
// unsigned subtraction would wrap, and 65536 squared is 0 in 32 bits; both must still give 0.
TEST(Staxelizer, CapacityHasNoWrapAround)
{
  const struct
  {
    unsigned v;
    unsigned records;
  } cases[] = {{1024, 44040192u}, {8192, 0u}, {16382, 0u}, {65536, 0u}, {8191, 10922u}, {1, 44739242u}};
  for (const auto &c : cases) {
    EXPECT_EQ(Staxelizer::maxNumRecords(c.v), c.records) << c.v;
  }
}

// Each pixel has two heads of 4 bytes and each record takes 12 bytes, so 100 records at resolution
// 64 need 8 x 4096 + 1200 = 33968. The counter must read 0 right after init, without a call to
// clear.
TEST(Staxelizer, InitSizesTheTableForItsRecords)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(64, 1000);
    EXPECT_EQ(s.getStaxelRes(), 64u);
    EXPECT_EQ(s.getNumRecords(), 1000u);
    EXPECT_EQ(s.recordTableBytes(100), 33968u);
    EXPECT_EQ(s.recordTable().size(), 8u * 64 * 64 + 12u * 1000);
    EXPECT_EQ(s.readNumInserted(), 0u);
    CADMO_GL_CHECK_ERROR;
  });
}

// The cube spans -0.5 to 0.5, which is columns and rows 16 to 47 when 64 pixels cover -1 to 1. Its
// 1024 pixels get one front and one back fragment each, hence 2048; the side walls are parallel to
// the view and add none.
TEST(Staxelizer, ACubeGivesTwoFragmentsPerCoveredPixelNearestFirst)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(64, 4096);
    auto mesh = cube();
    EXPECT_TRUE(pass(s, *mesh));
    EXPECT_EQ(s.readNumInserted(), 2048u);
    EXPECT_EQ(s.checkConsistency(15), 0u);

    auto lists = walk(s);
    int covered = 0;
    for (unsigned y = 0; y < 64; ++y) {
      for (unsigned x = 0; x < 64; ++x) {
        const auto &l = lists[x + 64 * y];
        const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        if (!inside) {
          EXPECT_TRUE(l.empty()) << x << "," << y;
          continue;
        }
        ++covered;
        ASSERT_EQ(l.size(), 2u) << x << "," << y;
        EXPECT_EQ(l[0].facing, 1u);
        // The front face at z = 0.5 is stored at (0.5 + 1) / 2 = 0.75 of the range, the back face
        // at 0.25. The tolerance of 2 depth units is for rounding.
        EXPECT_NEAR(double(l[0].depth), 0.75 * e_MaxDepth, 2.0);
        EXPECT_EQ(l[1].facing, 0u);
        EXPECT_NEAR(double(l[1].depth), 0.25 * e_MaxDepth, 2.0);
        EXPECT_EQ(l[0].data, 0u);
      }
    }
    EXPECT_EQ(covered, 32 * 32);

    // Flipped (set outside the pass, handed on by begin): the facings swap.
    s.setFlipOrient(true);
    EXPECT_TRUE(s.flipOrient());
    // Passes add to the existing lists, so without this each covered pixel would hold four
    // fragments, with both facings at each depth.
    s.clear();
    EXPECT_TRUE(pass(s, *mesh));
    lists = walk(s);
    EXPECT_EQ(lists[20 + 64 * 20].at(0).facing, 0u);
    EXPECT_EQ(lists[20 + 64 * 20].at(1).facing, 1u);
    EXPECT_EQ(s.checkConsistency(Staxelizer::EvenNumberOfFragments | Staxelizer::IncreasingOrEqualZ), 0u);
    // Every covered pixel starts back-facing.
    EXPECT_EQ(s.checkConsistency(Staxelizer::FirstFragmentInListIsFrontFacing), 1024u);
    CADMO_GL_CHECK_ERROR;
  });
}

// The half sides run from 0.1 to 0.8, so a line through the centre enters eight front faces and
// leaves through eight back faces: 16 fragments, the first eight with facing 1. All depths differ,
// which permits the strict comparison of neighbours.
TEST(Staxelizer, NestedCubesGiveDeepListsInOrder)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(32, 8192);
    std::vector<std::unique_ptr<Mesh>> cubes;
    for (int k = 1; k <= 8; ++k)
      cubes.push_back(cube(0.1f * float(k)));
    // Drawn from the outside in, so most insertions walk past earlier ones.
    s.begin(orthoFlipZ(), identity());
    for (int k = 7; k >= 0; --k)
      cubes[size_t(k)]->render();
    EXPECT_TRUE(s.staxelize());
    // Lists nearest first: no fault when the facings are left unchecked.
    EXPECT_EQ(s.checkConsistency(Staxelizer::EvenNumberOfFragments | Staxelizer::IncreasingOrEqualZ), 0u);
    EXPECT_EQ(s.checkConsistency(Staxelizer::FirstFragmentInListIsFrontFacing), 0u);
    auto lists = walk(s);
    const auto &centre = lists[16 + 32 * 16];
    ASSERT_EQ(centre.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(centre[i].facing, i < 8 ? 1u : 0u) << i;
      if (i > 0) {
        EXPECT_GT(centre[i - 1].depth, centre[i].depth) << i;
      }
    }
    CADMO_GL_CHECK_ERROR;
  });
}

// The flip changes between begin and the draw, so it has to reach the program already in use; the
// nearest fragment then has facing 0 instead of 1. The flag outlives the pass, and the second
// toggle brings it back to false.
TEST(Staxelizer, FlipInsideAPassReachesTheProgram)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(32, 4096);
    auto mesh = cube();
    s.begin(orthoFlipZ(), identity());
    s.toggleFlipOrient(); // inside the pass: the uniform follows
    mesh->render();
    EXPECT_TRUE(s.staxelize());
    auto lists = walk(s);
    EXPECT_EQ(lists[16 + 32 * 16].at(0).facing, 0u);
    s.toggleFlipOrient();
    EXPECT_FALSE(s.flipOrient());
    CADMO_GL_CHECK_ERROR;
  });
}

// The lid lies exactly on the cube's front face, so the order check has to accept equal depths.
// The odd length and the repeated facing are each counted once per list, giving 16 x 16 = 256.
TEST(Staxelizer, ConsistencyChecksCountEachFault)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(32, 4096);
    auto mesh = cube();
    auto lid = square(0.5f, 0.5f); // an open surface: one fragment per pixel
    EXPECT_TRUE(pass(s, *mesh));
    EXPECT_EQ(s.checkConsistency(15), 0u);
    EXPECT_TRUE(pass(s, *lid)); // no clear: the lists grow
    // 16 x 16 pixels now hold front, front (equal depth), back.
    EXPECT_EQ(s.checkConsistency(Staxelizer::EvenNumberOfFragments), 256u);
    EXPECT_EQ(s.checkConsistency(Staxelizer::AlternatingFrontFacingBackFacing), 256u);
    EXPECT_EQ(s.checkConsistency(Staxelizer::IncreasingOrEqualZ), 0u);
    EXPECT_EQ(s.checkConsistency(Staxelizer::FirstFragmentInListIsFrontFacing), 0u);

    // A list out of order, written by hand through the mapping.
    uint32_t *t = s.mapRecordsToCPU();
    // A head holds the word index of the first record, and word 0 of a record holds the index of
    // the next, so t[t[head]] leads to the third. Index 0 can mean "no record" because the heads
    // fill the first words of the table.
    const uint32_t head = t[16 + 32 * 16];
    const uint32_t third = t[t[head]];
    // Word 1 carries depth and facing together, so swapping it reorders the fragments without
    // touching the links. The depths become 0.25, 0.75, 0.75 of the range: one wrong step in one
    // list.
    std::swap(t[head + 1], t[third + 1]); // back, front, front
    s.unmapRecordsFromCPU();
    EXPECT_EQ(s.checkConsistency(Staxelizer::IncreasingOrEqualZ), 1u);
    CADMO_GL_CHECK_ERROR;
  });
}

// The counter keeps counting fragments that find no free record, so after a failed pass it tells
// how many records a retry needs: 2048 here, of which 10 were stored. The retry then fits exactly.
TEST(Staxelizer, RunningOutOfRecordsFailsThePassUntilTheTableGrows)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(64, 10);
    auto mesh = cube();
    EXPECT_FALSE(pass(s, *mesh));
    EXPECT_EQ(s.readNumInserted(), 2048u);
    auto lists = walk(s);
    size_t stored = 0;
    for (const auto &l : lists)
      stored += l.size();
    EXPECT_EQ(stored, 10u); // a subset

    s.setNumRecords(2048);
    EXPECT_EQ(s.getNumRecords(), 2048u);
    // The next pass adds to the counter and the lists, so the 2048 counted by the failed pass must
    // go first or the enlarged table would run out again.
    s.clear();
    EXPECT_TRUE(pass(s, *mesh));
    EXPECT_EQ(s.readNumInserted(), 2048u);
    EXPECT_EQ(s.checkConsistency(15), 0u);
    CADMO_GL_CHECK_ERROR;
  });
}

// A smaller resolution keeps the buffer and turns freed heads into records: 44768 bytes less 8 x
// 32 x 32 for the heads leaves 36576, or 3048 records. A larger one keeps the record count and
// needs a bigger table of 131072 + 12000 bytes.
TEST(Staxelizer, ResolutionChangesKeepOrReallocateTheTable)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(64, 1000);
    const unsigned table = s.recordTable().glId();
    const unsigned bytes = s.recordTable().size();
    s.setStaxelRes(32);
    EXPECT_EQ(s.getStaxelRes(), 32u);
    EXPECT_EQ(s.getNumRecords(), 3048u);
    EXPECT_EQ(s.recordTable().size(), bytes);
    EXPECT_EQ(s.recordTable().glId(), table);

    Staxelizer t;
    t.init(64, 1000);
    t.setStaxelRes(128);
    EXPECT_EQ(t.getNumRecords(), 1000u);
    EXPECT_EQ(t.recordTable().size(), 8u * 128 * 128 + 12u * 1000);
    // The lists are usable at once (setStaxelRes clears).
    auto mesh = cube(0.125f); // 16 x 16 pixels
    EXPECT_TRUE(pass(t, *mesh, orthoFlipZ()));
    EXPECT_EQ(t.readNumInserted(), 2u * 16 * 16);
    EXPECT_EQ(t.checkConsistency(15), 0u);
    CADMO_GL_CHECK_ERROR;
  });
}

// A refusal must leave no trace. After the failed init there is no buffer, and after each failed
// setStaxelRes the old resolution, record count and table still serve a whole pass.
TEST(Staxelizer, ResolutionsWithoutRoomForOneRecordAreRefused)
{
  GL_CHILD([] {
    Staxelizer s;
    try {
      s.init(8192, 10);
      ADD_FAILURE() << "init(8192) allocated";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), "Out of GPU memory");
    }
    EXPECT_EQ(s.recordTable().glId(), 0u);

    Staxelizer t;
    t.init(64, 1000);
    // The heads fill the cap exactly at 8192, exceed it at 16382, and at 100000 need 80000000000
    // bytes, which does not fit in 32 bits.
    for (unsigned v : {8192u, 16382u, 100000u}) {
      try {
        t.setStaxelRes(v);
        ADD_FAILURE() << "setStaxelRes(" << v << ") accepted";
      } catch (const Cadmo::Errors::Fatal &e) {
        EXPECT_STREQ(e.message(), "Out of GPU memory");
      }
    }
    EXPECT_EQ(t.getStaxelRes(), 64u);
    EXPECT_EQ(t.getNumRecords(), 1000u);
    auto mesh = cube(0.25f); // 16 x 16 pixels
    EXPECT_TRUE(pass(t, *mesh));
    EXPECT_EQ(t.readNumInserted(), 512u);
    CADMO_GL_CHECK_ERROR;
  });
}

// The one test that allocates the whole 512 MiB table.
TEST(Staxelizer, RequestsAboveTheCapAllocateTheCapWithOneMessage)
{
  // The child is started directly because the test has to read its error output as well as its
  // status.
  auto child = glTest::runWithContext([] {
    Staxelizer s;
    s.init(1024, 100000000); // capped like setNumRecords
    EXPECT_EQ(s.getNumRecords(), 44040192u);
    // Splits the error output so that the message is counted separately for init and for
    // setNumRecords; a plain total of two could also come from one call printing it twice.
    std::cerr << "<<after init>>" << std::endl;
    s.setNumRecords(100000000);
    EXPECT_EQ(s.getNumRecords(), 44040192u);
    // Heads and capped records fill the limit exactly: 8 x 1024 x 1024 + 12 x 44040192 =
    // 536870912.
    EXPECT_EQ(s.recordTable().size(), 512u * 1024 * 1024);
    CADMO_GL_CHECK_ERROR;
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  const std::string message =
    "[staxelizer::setNumRecords] cannot allocate 100000000 fragments. Allocating 44040192 records.\n";
  const size_t marker = child.errors.find("<<after init>>");
  ASSERT_NE(marker, std::string::npos) << child.errors;
  EXPECT_EQ(count(child.errors.substr(0, marker), message), 1u) << child.errors;
  EXPECT_EQ(count(child.errors.substr(marker), message), 1u) << child.errors;
}

// Both head arrays, the fragment counter and the interrupt word, which is 1 after a pass that ran
// out of records, must return to 0. The record words may keep old contents because no head leads
// to them any more.
TEST(Staxelizer, ClearEmptiesHeadsCounterAndInterruptWord)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(32, 100);
    auto mesh = cube();
    EXPECT_FALSE(pass(s, *mesh)); // interrupted: 512 fragments, 100 records
    EXPECT_EQ(readWords(s.interruptTable().glId(), 0, 1)[0], 1u);
    // Primitive-information heads get something too.
    uint32_t *t = s.mapRecordsToCPU();
    // The second head array starts at word 32 x 32 and the records at word 2 x 32 x 32, so this
    // makes its entry 5 refer to the first record.
    t[32 * 32 + 5] = 2 * 32 * 32;
    s.unmapRecordsFromCPU();

    s.clear();
    const auto heads = readWords(s.recordTable().glId(), 0, 2 * 32 * 32);
    EXPECT_TRUE(std::all_of(heads.begin(), heads.end(), [](uint32_t w) { return w == 0; }));
    EXPECT_EQ(readWords(s.interruptTable().glId(), 0, 1)[0], 0u);
    EXPECT_EQ(s.readNumInserted(), 0u);
    // The records themselves stay.
    EXPECT_NE(readWords(s.recordTable().glId(), 2 * 32 * 32 + 1, 1)[0], 0u);
    CADMO_GL_CHECK_ERROR;
  });
}

// The 4096 records hold exactly two passes of 2048 fragments, so the second pass succeeds as well.
// Mapping twice and unmapping without a mapping both end the process, which is why each of these
// cases gets its own child.
TEST(Staxelizer, MappingKeepsTheCountAndRefusesMisuse)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(64, 4096);
    auto mesh = cube();
    EXPECT_TRUE(pass(s, *mesh));
    EXPECT_EQ(s.readNumInserted(), 2048u);
    s.mapRecordsToCPU();
    s.unmapRecordsFromCPU();
    EXPECT_EQ(s.readNumInserted(), 2048u);
    // A second pass without clear adds to the same lists and counter.
    EXPECT_TRUE(pass(s, *mesh));
    EXPECT_EQ(s.readNumInserted(), 4096u);
    CADMO_GL_CHECK_ERROR;
  });

  const struct
  {
    void (*body)();
    const char *assertion;
  } cases[] = {
    {[] {
       Staxelizer s;
       s.init(16, 10);
       s.mapRecordsToCPU();
       s.mapRecordsToCPU();
     },
     "**ASSERT FAILED** m_CPUMappedRecords == NULL"},
    {[] {
       Staxelizer s;
       s.init(16, 10);
       s.unmapRecordsFromCPU();
     },
     "**ASSERT FAILED** m_CPUMappedRecords != NULL"},
  };
  for (const auto &c : cases) {
    auto child = glTest::runWithContext(c.body);
    EXPECT_EQ(child.status, 255);
    EXPECT_NE(child.errors.find(c.assertion), std::string::npos) << child.errors;
  }
}

TEST(Staxelizer, DepthIsLinearInEyeDepthAndClampedBeyondThePlanes)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(16, 1024);
    const Mat projection = perspective(1.0f, 100.0f);
    // Halfway in eye depth, beyond the far plane, nearer than the near plane.
    const struct
    {
      float z;
      double depth;
    } cases[] = {{-50.5f, 0.5 * e_MaxDepth}, {-400.0f, 0.0}, {-0.25f, double(e_MaxDepth)}};
    for (const auto &c : cases) {
      auto plane = square(1000.0f, c.z);
      // Without this the checked pixel would hold more than one fragment from the second case on.
      s.clear();
      EXPECT_TRUE(pass(s, *plane, projection));
      auto lists = walk(s);
      ASSERT_EQ(lists[8 + 16 * 8].size(), 1u) << c.z;
      EXPECT_NEAR(double(lists[8 + 16 * 8][0].depth), c.depth, 32.0) << c.z;
      EXPECT_EQ(lists[8 + 16 * 8][0].facing, 1u) << c.z;
    }
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(Staxelizer, FragmentCodeModelAndClipPlanes)
{
  GL_CHILD([] {
    Staxelizer s;
    s.init(64, 4096);
    s.setFragmentCode("uniform uint u_Tag;\n"
                      "uint computeData(uint facing) { return u_Tag + facing + (v_Vertex.x > 0.0 ? 16u : 0u); }\n");
    auto mesh = cube();
    s.begin(orthoFlipZ(), identity());
    Cadmo::GLHelpers::GLParameter tag;
    // The parameter is looked up once and used again after the failed compile below, which relies
    // on the same program staying in place.
    tag.init(s.staxelizerProgram(), "u_Tag");
    tag.set(0xAB00u);
    // Keep x >= 0 of the cube moved by +0.25 in x: scene x in [0, 0.75].
    glEnable(GL_CLIP_DISTANCE0);
    s.setModel(translation(0.25f, 0.0f, 0.0f));
    const Cadmo::Math::v4f keep(0, 0, 0, 1);
    // The first plane acts after the model matrix and keeps scene x >= 0. The other three evaluate
    // to 1 everywhere and cut nothing.
    s.setClipPlanes(Cadmo::Math::v4f(1, 0, 0, 0), keep, keep, keep);
    mesh->render();
    glDisable(GL_CLIP_DISTANCE0);
    EXPECT_TRUE(s.staxelize());
    // Scene x from 0 to 0.75 covers columns 32 to 55, so 24 columns by 32 rows. The cut is
    // parallel to the view, so each remaining pixel keeps both its front and its back fragment.
    EXPECT_EQ(s.readNumInserted(), 2u * 24 * 32);
    auto lists = walk(s);
    EXPECT_TRUE(lists[31 + 64 * 30].empty());
    ASSERT_EQ(lists[40 + 64 * 30].size(), 2u);
    // Column 40 has x > 0 both before and after the move, so 16 is added to both fragments; only
    // the front one gets 1 for its facing.
    EXPECT_EQ(lists[40 + 64 * 30][0].data, 0xAB00u + 1 + 16);
    EXPECT_EQ(lists[40 + 64 * 30][1].data, 0xAB00u + 16);
    EXPECT_EQ(lists[55 + 64 * 30].size(), 2u);

    // Code that does not compile: the exception, then the previous program.
    const unsigned program = s.staxelizerProgram().glId();
    EXPECT_THROW(s.setFragmentCode("uint computeData(uint facing) { return nope; }\n"),
                 Cadmo::GLHelpers::GLException);
    EXPECT_EQ(s.staxelizerProgram().glId(), program);
    s.clear();
    s.begin(orthoFlipZ(), identity());
    tag.set(0xCD00u);
    mesh->render();
    EXPECT_TRUE(s.staxelize());
    EXPECT_EQ(s.readNumInserted(), 2048u);
    lists = walk(s);
    ASSERT_EQ(lists[20 + 64 * 20].size(), 2u);
    // Column 20 lies at x = -11.5 / 32, so the 16 is absent and only the tag and the front facing
    // remain.
    EXPECT_EQ(lists[20 + 64 * 20][0].data, 0xCD00u + 1);
    // begin reset the model matrix and the planes: the whole unmoved cube.
    EXPECT_EQ(lists[16 + 64 * 20].size(), 2u);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(Staxelizer, PassesRestoreTheViewportAndSharedQuadLivesWithTheObjects)
{
  GL_CHILD([] {
    EXPECT_EQ(Staxelizer::numInstances(), 0);
    {
      Staxelizer a;
      Staxelizer b;
      EXPECT_EQ(Staxelizer::numInstances(), 2);
      a.init(16, 200);
      glViewport(1, 2, 30, 40);
      auto mesh = cube();
      EXPECT_TRUE(pass(a, *mesh));
      a.clear();
      // The pass, clear and this check each work at the table's own resolution, yet the caller's
      // viewport must read the same afterwards.
      a.checkConsistency(15);
      GLint vp[4];
      glGetIntegerv(GL_VIEWPORT, vp);
      EXPECT_EQ(vp[0], 1);
      EXPECT_EQ(vp[3], 40);
    }
    EXPECT_EQ(Staxelizer::numInstances(), 0);
    // The instance count has been back at 0, so this object must work with shared resources set up
    // anew.
    Staxelizer c;
    c.init(16, 200);
    auto mesh = cube();
    EXPECT_TRUE(pass(c, *mesh));
    CADMO_GL_CHECK_ERROR;
  });
}

// The dexel buffer on llvmpipe at V = 16: scenes of boxes drawn into the
// lists with the record budget, the N line and the brush expressions, the
// dirty flag, mirrored primitives, the resolve into solid intervals per brush
// and the mended faults. Every GPU scenario runs in a child process.
#include "CsgDexelTestSupport.h"

#include "DexelRecordBudget.h"

#include "CSGTree_op.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace csgDexelTest;

namespace {

// Pixels are 12 / 16 = 0.75 wide in this view, so a face at 0 or 10 falls between pixel centres,
// and whether a pixel is covered does not hang on rounding. The tests below count on that width
// for their pixel numbers.
const Mat e_CubeView = ortho(-1, 11, -1, 11, -1, 11);

// The pixels whose centre lies over [0,10]^2 at V = 16 over [-1,11]^2.
bool overCube(unsigned x, unsigned y)
{
  // The centre of pixel x lies at -1 + 0.75 * (x + 0.5): pixel 0 at -0.625 and 15 at 10.625 are
  // outside, 1 at 0.125 and 14 at 9.875 inside. The bounds hold for 16 pixels over [-1,11] alone
  // and must change with either.
  return x >= 1 && x <= 14 && y >= 1 && y <= 14;
}

// brush 0: the cube [0,10]^3.
Holder cubeScene()
{
  return makeBrush(box(0, 0, 0, 10, 10, 10), 0);
}

// Every pixel over the cube holds one interval of region 0 from z0 to z1;
// every other pixel is empty.
void expectOneInterval(const std::vector<std::vector<Event>> &lists, double z0, double z1)
{
  // Counts the pixels that took the covered branch. A failing ASSERT below leaves this helper
  // only, so the calling test carries on after it.
  int covered = 0;
  for (unsigned y = 0; y < 16; ++y) {
    for (unsigned x = 0; x < 16; ++x) {
      const auto &l = lists[x + 16 * y];
      if (!overCube(x, y)) {
        EXPECT_TRUE(l.empty()) << x << "," << y;
        continue;
      }
      ++covered;
      ASSERT_EQ(l.size(), 2u) << x << "," << y;
      // Facing 1 marks the end where a line upward along z enters the solid, facing 0 the end
      // where it leaves. Swapped facings therefore fail here even when both heights are right.
      EXPECT_EQ(l[0].facing, 1u);
      EXPECT_EQ(l[0].region, 0u);
      EXPECT_NEAR(l[0].z, z0, 0.01);
      EXPECT_EQ(l[1].facing, 0u);
      EXPECT_EQ(l[1].region, 0u);
      EXPECT_NEAR(l[1].z, z1, 0.01);
    }
  }
  EXPECT_EQ(covered, 14 * 14);
}

// The GL names of the evaluation programs (a recompilation makes new ones).
struct ProgramProbe : public DexelBuffer
{
  // The order of the four names is fixed, so two of these vectors compare program by program, and
  // one differing name makes them unequal.
  std::vector<unsigned> programIds() const
  {
    return {m_ViewProgram.shader().glId(), m_BoxProgram.shader().glId(), m_FirstHitProgram.shader().glId(),
            m_ResolveProgram.shader().glId()};
  }
};

} // namespace

TEST(DexelRecordBudget, GrowsToOnePointTwoTimesTheNeedWithinTheCap)
{
  const struct
  {
    // 1000 grows to 1200; 90000 would grow to 108000 and is held at the cap; 392 * 1.2 = 470.4 is
    // cut down to 470; a need equal to the cap is still granted.
    unsigned required, max, result;
  } cases[] = {{1000, 100000, 1200}, {90000, 100000, 100000}, {392, 44739072, 470}, {100000, 100000, 100000}};
  for (const auto &c : cases) {
    std::ostringstream err;
    const std::optional<unsigned> n = dexelRecordBudget(c.required, c.max, 16, err);
    // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(n.has_value()) << c.required;
    EXPECT_EQ(*n, c.result) << c.required;
    EXPECT_EQ(err.str(), "");
  }
}

TEST(DexelRecordBudget, RefusesANeedBeyondTheCap)
{
  std::ostringstream err;
  // One record above the cap is refused, while the test above gets exactly 100000 granted. The 16
  // shows up only in the message, as the resolution.
  EXPECT_FALSE(dexelRecordBudget(100001, 100000, 16, err).has_value());
  EXPECT_EQ(err.str(), "[DexelBuffer] *** out of memory ***\n"
                       "[DexelBuffer] selected resolution:                     16\n"
                       "[DexelBuffer] max records possible at this resolution: 100000\n");
}

TEST(DexelBuffer, CubeGrowsTheTableAndResolvesToOneIntervalPerPixel)
{
  GL_CHILD([] {
    DexelBuffer b;
    // Room for 16 records is far below what the cube needs, so the first draw must overflow, grow
    // the table and draw again.
    b.init(16, 16);
    EXPECT_EQ(b.getNumRecords(), 16u);
    EXPECT_EQ(b.getNumCSGIds(), 32);
    EXPECT_TRUE(b.setProjectionMatrix(e_CubeView));
    setScene(b, cubeScene());
    // The 32 counters a new buffer starts with give way to the scene's own number: one primitive,
    // one counter.
    EXPECT_EQ(b.getNumCSGIds(), 1);
    EXPECT_EQ(b.csgCode(), "int val = empty;\nval = ((Id[0]>0)) ? 0 : val;\nreturn val;\n");
    {
      CerrCapture err;
      EXPECT_TRUE(b.staxelizeScene(false));
      // 196 covered pixels times a bottom and a top face make 392 records; 1.2 times that is
      // 470.4, cut down to 470.
      EXPECT_TRUE(hasLines(err.lines(), {"[DexelBuffer] Num required records: 392",
                                         "[DexelBuffer] Reallocating records: 470"}))
        << err.text();
    }
    EXPECT_TRUE(b.hasRendered());
    // Capacity and use are separate numbers: the table has room for 470 records, of which the
    // lists hold 392.
    EXPECT_EQ(b.getNumRecords(), 470u);
    EXPECT_EQ(b.readNumInserted(), 392u);
    // Raw lists: bottom then top face, primitive 0 in the low bits.
    auto raw = abufferTest::walk(b);
    // The raw lists have to be looked at before the resolve below, which puts the solid intervals
    // in their place. Here a record still names its primitive in the low 16 bits.
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 16; ++x) {
        const auto &l = raw[x + 16 * y];
        ASSERT_EQ(l.size(), overCube(x, y) ? 2u : 0u) << x << "," << y;
        for (const auto &f : l) {
          EXPECT_EQ(f.data & 0xFFFFu, 0u);
        }
      }
    }
    b.resolveInPlace(0.001f);
    expectOneInterval(events(b, -1, 11), 0.0, 10.0);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(DexelBuffer, TwoBrushesResolveToTheirIntervalsLowestBrushFirst)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 16);
    b.setProjectionMatrix(ortho(-1, 11, -1, 11, -1, 21));
    setScene(b, makeUnion(makeBrush(box(0, 0, 5, 10, 10, 10), 0), makeBrush(box(0, 0, 0, 10, 10, 20), 1)));
    // The lines run from the highest brush down, and each overwrites val where its own counters
    // are above 0. At z = 7 both counters are positive: val becomes 1, then 0, so the lowest brush
    // wins the overlap.
    EXPECT_EQ(b.csgCode(), "int val = empty;\nval = ((false || (Id[1]>0))) ? 1 : val;\n"
                           "val = (((Id[0]>0) || false)) ? 0 : val;\nreturn val;\n");
    // Exactly what the draw needs: 196 pixels times 4 faces. With no record to spare and none
    // lacking, the draw must not report a reallocation.
    b.setNumRecords(784);
    b.clear();
    {
      CerrCapture err;
      EXPECT_TRUE(b.staxelizeScene(false));
      EXPECT_EQ(err.lines(), std::vector<std::string>());
    }
    EXPECT_EQ(b.readNumInserted(), 784u);
    {
      CerrCapture err;
      b.resolveInPlace(0.001f);
      // The resolve can need more records than the draw: brush 0 cuts brush 1 into two pieces, so
      // a pixel has 3 intervals with 6 ends, and 196 * 6 = 1176 exceeds the 784 drawn.
      EXPECT_EQ(err.lines(), std::vector<std::string>{"[resolve] reallocating 1176 records."});
    }
    const auto lists = events(b, -1, 21);
    // Neighbouring intervals do not share an event. At z = 5 and z = 10 there are two each, the
    // end of the lower interval first and then the start of the upper one.
    const double z[6] = {0, 5, 5, 10, 10, 20};
    const uint32_t region[6] = {1, 1, 0, 0, 1, 1};
    int covered = 0;
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 16; ++x) {
        const auto &l = lists[x + 16 * y];
        if (!overCube(x, y)) {
          EXPECT_TRUE(l.empty());
          continue;
        }
        ++covered;
        ASSERT_EQ(l.size(), 6u) << x << "," << y;
        for (int k = 0; k < 6; ++k) {
          EXPECT_EQ(l[k].facing, k % 2 == 0 ? 1u : 0u) << k;
          EXPECT_EQ(l[k].region, region[k]) << k;
          EXPECT_NEAR(l[k].z, z[k], 0.01) << k;
        }
      }
    }
    EXPECT_EQ(covered, 196);
  });
}

TEST(DexelBuffer, NumberOfCSGIdentifiersFollowsTheScene)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    // A record count of 0 asks for the default, four records per pixel: 4 * 256 = 1024.
    EXPECT_EQ(b.getNumRecords(), 4u * 16 * 16);
    EXPECT_EQ(b.getNumCSGIds(), 32);
    b.setProjectionMatrix(e_CubeView);
    setScene(b, Holder(new CSGTree()));
    // An empty scene still keeps one counter, and drawing it succeeds.
    EXPECT_EQ(b.getNumCSGIds(), 1);
    EXPECT_TRUE(b.staxelizeScene(false));

    // big box minus 39 boxes, one difference after the other: 40 counters.
    Holder d = box(0, 0, 0, 10, 10, 10);
    // Slabs 0.1 thick at steps of 0.25 do not touch one another, the last ending at z = 9.6. They
    // stay within [0,2] in x and y, so they add counters without cutting the pixels examined
    // below.
    for (int k = 1; k <= 38; ++k) {
      d = makeOp(CSGTree_op::e_Difference, d, box(0, 0, 0.25f * float(k), 2, 2, 0.25f * float(k) + 0.1f));
    }
    d = makeOp(CSGTree_op::e_Difference, d, box(4.6f, 4.6f, 3, 5.4f, 5.4f, 6));
    setScene(b, makeBrush(d, 0));
    // The large box, the 38 slabs and the last box each have a counter. 40 lies beyond the 32 of a
    // new buffer, so this covers growth past the starting number.
    EXPECT_EQ(b.getNumCSGIds(), 40);
    EXPECT_EQ(b.context().m_NumCSGIds, 40u);
    EXPECT_TRUE(b.staxelizeScene(false));
    b.resolveInPlace(0.001f);
    const auto lists = events(b, -1, 11);
    // Pixels 7 and 8 have their centres at 4.625 and 5.375, just within the last box's [4.6, 5.4].
    // Its hole from z = 3 to 6 splits the cube into [0,3] and [6,10].
    for (unsigned p : {7u, 8u}) {
      const auto &l = lists[p + 16 * p];
      ASSERT_EQ(l.size(), 4u) << p;
      const double z[4] = {0, 3, 6, 10};
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(l[k].facing, k % 2 == 0 ? 1u : 0u);
        EXPECT_EQ(l[k].region, 0u);
        EXPECT_NEAR(l[k].z, z[k], 0.01) << k;
      }
    }
    // Beside the last box: the whole height.
    ASSERT_EQ(lists[10 + 16 * 10].size(), 2u);
  });
}

TEST(DexelBuffer, MirroredCubeStillResolvesToItsInside)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    Holder cube = box(0, 0, 0, 10, 10, 10);
    // Applied from right to left: the box's own placement, the mirroring of x, then the shift by
    // 10. A point at x = 3 goes to -3 and on to 7, so the cube covers the same space but with its
    // winding reversed.
    cube->setTransform(Cadmo::Math::translationMatrix(v3f(10, 0, 0)) * Cadmo::Math::scaleMatrix(v3f(-1, 1, 1)) *
                       cube->transform());
    setScene(b, makeBrush(cube, 0));
    EXPECT_TRUE(b.staxelizeScene(false));
    EXPECT_LT(b.context().m_Primitives.at(0).orientation, 0.0f);
    EXPECT_TRUE(b.flipOrient()); // restored after the primitive
    b.resolveInPlace(0.001f);
    // Without allowance for the mirroring, the reversed winding would exchange entering and
    // leaving faces. The facings checked in the helper are what would show it.
    expectOneInterval(events(b, -1, 11), 0.0, 10.0);
  });
}

TEST(DexelBuffer, UnchangedCameraDrawsNothingAndNaNAlwaysRedraws)
{
  GL_CHILD([] {
    ProgramProbe b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    setScene(b, cubeScene());
    // Taken after the first scene is set, so that the names are those of programs already built
    // for its expressions.
    const std::vector<unsigned> programs = b.programIds();
    // The same scene again: the tables are rebuilt (and the lists marked
    // dirty), the programs are not.
    b.prepareScene();
    EXPECT_EQ(b.programIds(), programs);
    EXPECT_TRUE(b.isDirty());
    EXPECT_TRUE(b.staxelizeScene(false));
    EXPECT_TRUE(b.hasRendered());
    EXPECT_FALSE(b.isDirty());
    // Setting a matrix equal to the one held is no change. View and model were not set before, so
    // this also shows that they start as the identity.
    b.setProjectionMatrix(e_CubeView);
    b.setViewMatrix(Mat::identity());
    b.setModelMatrix(Mat::identity());
    EXPECT_FALSE(b.isDirty());
    // The result says that the lists can be used, not that anything was drawn; hasRendered tells
    // the two apart. The 392 records of the earlier draw are still there.
    EXPECT_TRUE(b.staxelizeScene(false));
    EXPECT_FALSE(b.hasRendered());
    EXPECT_EQ(b.readNumInserted(), 392u);

    // NaN compares unequal even to itself, so a matrix holding one differs from its own copy. The
    // second round of the loop is the telling one: it sets the very same matrix and must still
    // redraw.
    Mat withNaN = e_CubeView;
    withNaN[12] = std::numeric_limits<float>::quiet_NaN();
    for (int k = 0; k < 2; ++k) {
      b.setProjectionMatrix(withNaN);
      EXPECT_TRUE(b.isDirty()) << k;
      EXPECT_TRUE(b.staxelizeScene(false));
      EXPECT_TRUE(b.hasRendered()) << k;
    }
    // A changed view matrix redraws too.
    b.setProjectionMatrix(e_CubeView);
    b.setViewMatrix(Cadmo::Math::translationMatrix(v3f(0, 0, 0.5f)));
    EXPECT_TRUE(b.isDirty());
  });
}

TEST(DexelBuffer, MoreThan1024SurfacesOnAPixelFailAfterOneRetry)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    std::vector<Holder> boxes;
    for (int k = 0; k < 520; ++k) {
      // The half width runs from 0.3 to about 0.404 around 5.375, the centre of pixel 8. The
      // neighbouring centres are 0.75 away, so the whole stack falls on one pixel. Each box is
      // also a little taller than the one before, so no two faces coincide.
      const float h = 0.3f + 0.0002f * float(k);
      const float d = 0.009f * float(k + 1);
      boxes.push_back(box(5.375f - h, 5.375f - h, 5 - d, 5.375f + h, 5.375f + h, 5 + d));
    }
    setScene(b, makeBrush(makeUnion(boxes), 0));
    // The union keeps its 520 boxes as separate primitives, which gives the one pixel 1040
    // surfaces.
    ASSERT_EQ(b.context().m_Primitives.size(), 520u);
    CerrCapture err;
    EXPECT_FALSE(b.staxelizeScene(false));
    const auto lines = err.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[DexelBuffer] too many overlapping surfaces at one pixel: more than 1,024");
    EXPECT_EQ(b.failureCause(), "too many overlapping surfaces at one pixel: more than 1,024");
    EXPECT_EQ(b.failureText("Out of GPU memory"),
              "Out of GPU memory (too many overlapping surfaces at one pixel: more than 1,024)");
    // The default 1024 records run out first, so the table grows to 1.2 * 1040 = 1248. The retry
    // then has room enough and fails on the length of the list instead, which more records cannot
    // mend.
    EXPECT_TRUE(hasLines(lines, {"[DexelBuffer] Num required records: 1040", "[DexelBuffer] Reallocating records: 1248"}))
      << err.text();
    // Not progressive: the lists were cleared.
    EXPECT_EQ(b.readNumInserted(), 0u);
  });
}

TEST(DexelBuffer, AListTooLongWithRecordsToSpareFailsWithoutRegrowing)
{
  GL_CHILD([] {
    DexelBuffer b;
    // 4000 records are ample for the 1040 surfaces, so the only limit that can be hit is the one
    // on the list of a single pixel.
    b.init(16, 4000);
    b.setProjectionMatrix(e_CubeView);
    std::vector<Holder> boxes;
    for (int k = 0; k < 520; ++k) {
      const float h = 0.3f + 0.0002f * float(k);
      const float d = 0.009f * float(k + 1);
      boxes.push_back(box(5.375f - h, 5.375f - h, 5 - d, 5.375f + h, 5.375f + h, 5 + d));
    }
    setScene(b, makeBrush(makeUnion(boxes), 0));
    CerrCapture err;
    EXPECT_FALSE(b.staxelizeScene(false));
    EXPECT_EQ(b.lastInterrupt(), uint32_t(Staxelizer::e_InterruptList));
    // No regrowth: the only line is the cause.
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"[DexelBuffer] too many overlapping surfaces at one pixel: more than 1,024"});
    EXPECT_EQ(b.getNumRecords(), 4000u);
    // A pass that holds clears the cause.
    setScene(b, makeBrush(box(1, 1, 1, 2, 2, 2), 0));
    EXPECT_TRUE(b.staxelizeScene(false));
    // The cause belongs to the latest pass. Once it is empty, failureText returns the given text
    // without the part in brackets.
    EXPECT_EQ(b.failureCause(), "");
    EXPECT_EQ(b.failureText("Out of GPU memory"), "Out of GPU memory");
  });
}

TEST(DexelBuffer, PrimitivesWithAnEmptyRegionAreSkipped)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    setScene(b, makeBrush(makeOp(CSGTree_op::e_Intersection, box(0, 0, 0, 2, 2, 2), box(5, 5, 5, 7, 7, 7)), 0));
    // Both boxes remain in the table although their intersection is empty: skipping happens while
    // drawing, not while the scene is prepared.
    ASSERT_EQ(b.context().m_Primitives.size(), 2u);
    EXPECT_TRUE(b.staxelizeScene(false));
    EXPECT_EQ(b.readNumInserted(), 0u);
    for (const auto &r : b.context().m_Primitives) {
      // Skipped primitives are marked done as well, just as if they had been drawn.
      EXPECT_TRUE(r.done);
    }
  });
}

TEST(DexelBuffer, ResolveTakesItsCapacityFromTheOutputTable)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    setScene(b, cubeScene());
    EXPECT_TRUE(b.staxelizeScene(false));
    // Room for the heads and 10 records, where 392 are needed: the pass must
    // see the overflow and grow the table it was given.
    Cadmo::GLHelpers::GLTexBuffer out;
    // A table begins with 8 bytes per pixel and goes on with 12 bytes per record: 2048 bytes of
    // heads here and 120 for the records.
    out.init(8 * 16 * 16 + 12 * 10, GL_R32UI);
    // A head of 0 means an empty list, so the heads must be zero before the resolve fills them.
    abufferTest::writeWords(out.glId(), 0, std::vector<uint32_t>(out.size() / 4, 0));
    {
      CerrCapture err;
      b.resolve(0.001f, out);
      // The resolve grows to the exact need, 392, without the extra fifth that the draw adds.
      EXPECT_EQ(err.lines(), std::vector<std::string>{"[resolve] reallocating 392 records."});
    }
    EXPECT_EQ(out.size(), 8u * 16 * 16 + 12u * 392);
    const auto words = abufferTest::readWords(out.glId(), 0, out.size() / 4);
    int covered = 0;
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 16; ++x) {
        // Heads and links are word indices into this same table, and the first word of a record is
        // the link to the next. 0 can end a list because word 0 is the head of pixel 0 and so
        // cannot be a record.
        uint32_t r = words[x + 16 * y];
        int n = 0;
        for (; r != 0; r = words[r]) {
          ++n;
        }
        EXPECT_EQ(n, overCube(x, y) ? 2 : 0);
        covered += n > 0;
      }
    }
    EXPECT_EQ(covered, 196);
  });
}

namespace {

// Fails its first compilation of the brush expressions.
struct FailingOnce : public DexelBuffer
{
  int failures = 1;
  void compileBrushExpressions() override
  {
    // The count drops with each call: the first finds 1 and throws, later ones find 0 or less and
    // compile as usual.
    if (failures-- > 0) {
      throw Cadmo::Errors::Fatal("compilation failed");
    }
    DexelBuffer::compileBrushExpressions();
  }
};

// Installs fragment code that does not compile.
struct BrokenFragmentCode : public DexelBuffer
{
  // Ignores the code it is handed. The override takes effect inside init, which sets the fragment
  // code through this virtual method.
  void setFragmentCode(const char *) override { DexelBuffer::setFragmentCode("uint computeData(uint f) { oops }"); }
};

} // namespace

TEST(DexelBuffer, AFailedCompilationIsRetriedByTheNextPrepare)
{
  GL_CHILD([] {
    FailingOnce b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    // The root is set directly so that prepareScene can be called, and seen to throw, on its own.
    b.context().m_Root = cubeScene();
    EXPECT_THROW(b.prepareScene(), Cadmo::Errors::Fatal);
    // The failed attempt leaves no expressions behind. If they were kept, the next prepare could
    // take the unchanged scene for compiled.
    EXPECT_TRUE(b.brushExpressions().empty());
    b.prepareScene();
    EXPECT_EQ(b.brushExpressions().size(), 1u);
    EXPECT_EQ(b.csgCode(), "int val = empty;\nval = ((Id[0]>0)) ? 0 : val;\nreturn val;\n");
    EXPECT_TRUE(b.staxelizeScene(false));
    b.resolveInPlace(0.001f);
    expectOneInterval(events(b, -1, 11), 0.0, 10.0);
  });
}

TEST(DexelBuffer, InitReportsAndRethrowsAProgramThatDoesNotCompile)
{
  GL_CHILD([] {
    BrokenFragmentCode b;
    CerrCapture err;
    EXPECT_THROW(b.init(16, 0), Cadmo::GLHelpers::GLException);
    // The compile log, printed before the exception leaves init.
    EXPECT_NE(err.text().find("syntax error"), std::string::npos) << err.text();
  });
}

TEST(DexelBuffer, TableSizesAreComputedIn64Bits)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 16);
    // 2048 is the 8 bytes of heads for each of the 256 pixels. The cast comes before the
    // multiplication, so that the expected value is itself computed in 64 bits.
    EXPECT_EQ(b.recordTableBytes(Staxelizer::maxNumRecords(16)), 2048u + 12u * uint64_t(Staxelizer::maxNumRecords(16)));
    // 400000000 * 12 is 4.8e9 bytes, above the 32-bit limit of about 4.29e9. Cut to 32 bits it
    // would look like a plausible table of some 505 MB, so the size is refused with an exception.
    EXPECT_THROW(b.recordTableBytes(400000000u), Cadmo::Errors::Fatal);
    EXPECT_EQ(b.viewBox().mins[0], -1.0f); // identity projection: [-1,1]
  });
}

namespace {

// Runs the first-hit instance of csg_render over the raw lists.
struct FirstHitProbe : public DexelBuffer
{
  Cadmo::Memory::Array::Array2D<Cadmo::Math::v4f> run(int viewAll)
  {
    Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4f> target(m_Res, m_Res);
    // The viewport is saved here and put back after the pass, because the target needs one of its
    // own size, one pixel per list.
    int vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    target.bind();
    glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    auto &p = m_FirstHitProgram;
    p.begin();
    // Read row by row, this takes x and y from [0,1] to [-1,1] (0 to -1, 1 to 1) and turns z
    // round.
    p.param("u_Projection").set(Mat(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
    p.param("u_View").set(Mat::identity());
    p.param("u_Model").set(Mat::identity());
    p.param("V").set(m_Res);
    // The 2 and the 4 are image units, not sizes, and must match the units bound just below.
    p.param("u_Records").set(2);
    p.param("u_PrimIds2CSGIds").set(4);
    p.param("u_ViewAll").set(viewAll);
    glBindImageTexture(2, m_Records.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(4, m_PrimIds2CSGIds.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
    drawQuadPass();
    p.end();
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(4, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
    target.unbind();
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    Cadmo::Memory::Array::Array2D<Cadmo::Math::v4f> pixels;
    target.readBack(pixels);
    return pixels;
  }
};

} // namespace

TEST(DexelBuffer, FirstHitInstanceSeesTheLowestRegionChangeOrTheUnionOfAll)
{
  GL_CHILD([] {
    FirstHitProbe b;
    b.init(16, 0);
    b.setProjectionMatrix(ortho(-1, 11, -1, 11, -1, 21));
    // Brush 1 starts at z = 2 and brush 0 at z = 5; the expression of brush
    // 1 excludes nothing, so the first change seen from below is brush 1.
    setScene(b, makeUnion(makeBrush(box(0, 0, 5, 10, 10, 10), 0), makeBrush(box(0, 0, 2, 10, 10, 20), 1)));
    EXPECT_TRUE(b.staxelizeScene(false));
    // The pass only reads the lists, so one draw of the scene serves both modes.
    for (int viewAll : {0, 1}) {
      const auto pixels = b.run(viewAll);
      for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 16; ++x) {
          const Cadmo::Math::v4f &p = pixels.at(x, y);
          if (!overCube(x, y)) {
            // A fourth component of -1 marks a pixel without a hit; otherwise it holds the region.
            EXPECT_EQ(p[3], -1.0f) << x << "," << y;
            continue;
          }
          EXPECT_EQ(p[3], viewAll ? 0.0f : 1.0f) << x << "," << y;
          EXPECT_EQ(p[0], 1.0f); // the primitive of brush 1's bottom face
          // Depth is given as a fraction of the view's range from -1 to 21: the face at z = 2 lies
          // 3 of 22 units in.
          EXPECT_NEAR(p[2], 3.0 / 22.0, 1e-4);
        }
      }
    }
  });
}

TEST(DexelBuffer, SpheresAndConesAreDrawnFromTheirTessellation)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(e_CubeView);
    Holder sphere = makeSphere(4);
    // Multiplying from the left keeps the sphere's own scaling and moves it afterwards. 5.375 is
    // the centre of pixel 8, so that pixel's line runs through the middle of the sphere.
    sphere->setTransform(Cadmo::Math::translationMatrix(v3f(5.375f, 5.375f, 5)) * sphere->transform());
    Holder cone = makeCone(1, 1, 2, false);
    // 1.625 is the centre of pixel 3. It lies about 5.3 from the sphere's axis, beyond the radius
    // of 4, so the line there meets the cone alone.
    cone->setTransform(Cadmo::Math::translationMatrix(v3f(1.625f, 1.625f, 0)) * cone->transform());
    setScene(b, makeUnion(makeBrush(sphere, 0), makeBrush(cone, 1)));
    ASSERT_EQ(b.context().m_Primitives.size(), 2u);
    auto *primitive =
      dynamic_cast<CSGScenePrimitive<DexelBuffer> *>(b.context().m_Primitives[0].object.raw());
    ASSERT_NE(primitive, nullptr);
    // The unit sphere's mesh, in the leaf's own frame.
    EXPECT_NEAR(primitive->box().maxs[0], 0.5f, 1e-3f);
    // The mesh reaches only 0.5 from its centre; the radius of 4 comes from the leaf's transform,
    // a factor of 8.
    EXPECT_NEAR(primitive->box().mins[2], -0.5f, 1e-3f);
    EXPECT_TRUE(b.staxelizeScene(false));
    b.resolveInPlace(0.001f);
    const auto lists = events(b, -1, 11);
    // Through the sphere's centre: z in [1, 9]; through the cone's axis:
    // brush 1 over [0, 2].
    const auto &centre = lists[8 + 16 * 8];
    ASSERT_EQ(centre.size(), 2u);
    EXPECT_EQ(centre[0].region, 0u);
    // The tolerance is wider than for boxes because flat facets only approximate the sphere.
    EXPECT_NEAR(centre[0].z, 1.0, 0.05);
    EXPECT_NEAR(centre[1].z, 9.0, 0.05);
    const auto &axis = lists[3 + 16 * 3];
    ASSERT_EQ(axis.size(), 2u);
    EXPECT_EQ(axis[0].region, 1u);
    EXPECT_NEAR(axis[0].z, 0.0, 0.01);
    EXPECT_NEAR(axis[1].z, 2.0, 0.01);
  });
}

// The bridge supports over empty slices (0.25 mm from z 0, nozzle 0.4 mm,
// grid 0.001 mm): the cradle search handing points back, the optimiser's
// steps, the statistics and the lines and anchor rings of every slice.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BridgeSupportsFDM.h"
#include "Cadmo/Errors/Fatal.h"
#include "PrinterTestHelpers.h"
#include "SupportsTestSupport.h"

namespace {

using namespace supports_test;

// Runs the bridge optimiser on three overhang points in a row above empty slices and compares its
// log, its structure and its emitted lines with figures that can be worked out by hand. The
// fixture owns the settings, the plan and the slices; make() builds a generator and calls setup(),
// which has to come before statistics or slice paths are asked for. step() is then repeated until
// it returns true, after which the structure is read. The slice given to make() sets the height of
// the points and so decides whether a bridge fits.
class BridgeSupportsTest : public ::testing::Test, public Fixture
{
protected:
  BridgeSupportsTest() : Fixture("bridges")
  {
    printer_test::CapturedStreams quiet(true);
    createService();
    // A radius of 3.6 mm filled with rings 0.4 mm apart agrees with the 9 rings per foot expected
    // on slice 0.
    service().support_anchor_diameter = 7.2f;
    service().support_pillar_cross_length = 2.5f;
    m_Plan = plan(100, 0.25);
    m_Slices.assign(100, ToolpathNode::Ptr());
    for (ToolpathNode::Ptr &s : m_Slices) {
      s = slice({});
    }
  }

  std::unique_ptr<BridgeSupportsFDM> make(int slice)
  {
    auto bridges = std::make_unique<BridgeSupportsFDM>();
    bridges->setSettings(&service());
    bridges->setMetrics(&service());
    std::vector<OverhangPoint> points;
    // Points 5 mm apart on one line along y, at x = 10 mm, so one straight bridge can carry all
    // three.
    for (int y : {0, 5000, 10000}) {
      points.push_back(point(10000, y, slice, 1.0f));
    }
    printer_test::CapturedStreams quiet(true);
    bridges->setup(m_Slices, {}, points, *m_Plan);
    return bridges;
  }

  // One step; its error stream in 'err'.
  static bool step(BridgeSupportsFDM &b, std::string &err)
  {
    printer_test::CapturedStreams streams(true);
    const bool done = b.step();
    // The capture is finished before its text is read.
    streams.finish();
    err = streams.err();
    return done;
  }

  void paths(BridgeSupportsFDM &b, int s, ClipperLib::Paths &areas, ClipperLib::Paths &lines)
  {
    // The plan's own pair for the slice is passed on, so the paths are asked for with the same
    // figures that setup() received.
    const auto &sl = m_Plan->m_Slices[size_t(s)];
    b.generateSlicePaths(s, float(sl.first), float(sl.second), areas, lines, {}, {});
  }

  std::unique_ptr<UniformSlicingPlan> m_Plan;
  std::vector<ToolpathNode::Ptr> m_Slices;
};

bool contains(const std::string &text, const char *part)
{
  return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(BridgeSupportsTest, ThreePointsInARowGetOneBridge)
{
  // Slice 80 of 0.25 mm puts the points at z = 20 mm.
  auto b = make(80);
  std::string err;
  EXPECT_FALSE(step(*b, err));
  EXPECT_TRUE(contains(err, "Number of elements created: 3")) << err;
  EXPECT_TRUE(contains(err, "Required   : 3")) << err;
  EXPECT_TRUE(b->cradles().empty());
  // The second step builds the bridge; the third finds nothing more to gain and returns true,
  // hence two iterations in the statistics.
  EXPECT_FALSE(step(*b, err));
  EXPECT_TRUE(contains(err, "===== Best bridge found =====")) << err;
  EXPECT_TRUE(contains(err, "Supporting 3 elements.")) << err;
  EXPECT_TRUE(contains(err, "Score: -8.4")) << err;
  EXPECT_TRUE(step(*b, err));

  printer_test::CapturedStreams streams(true);
  b->printStatistics();
  streams.finish();
  EXPECT_TRUE(contains(streams.err(), "#elements   : 3 (3 + 0 + 0)")) << streams.err();
  EXPECT_TRUE(contains(streams.err(), "#newbridges : 1")) << streams.err();
  EXPECT_TRUE(contains(streams.err(), "#iterations : 2")) << streams.err();
  // 12 mm of bridge, two pillars of 18.4 mm and three tips of 20 - 18.4 = 1.6 mm: 12 + 36.8 + 4.8
  // = 53.6.
  EXPECT_TRUE(contains(streams.err(), " bridge structure length: 53.6 mm")) << streams.err();
  ASSERT_EQ(b->bridges().size(), 1u);
  // The bridge runs 1 mm past the outer points at y = 0 and y = 10.
  EXPECT_NEAR(b->bridges()[0].from.y(), -1.0f, 1e-4f);
  EXPECT_NEAR(b->bridges()[0].to.y(), 11.0f, 1e-4f);
  EXPECT_NEAR(b->bridges()[0].from.z(), 18.4f, 1e-4f);
  // The preview's lists hold the same structure: the bridge, two pillars,
  // no cradle pillar, three tips, no diagonal.
  ASSERT_TRUE(b->hasDisplaySegments());
  ASSERT_EQ(b->m_DisplaySegments1.size(), 1u);
  EXPECT_NEAR(b->m_DisplaySegments1[0].a.y(), -1.0f, 1e-4f);
  EXPECT_NEAR(b->m_DisplaySegments1[0].b.y(), 11.0f, 1e-4f);
  EXPECT_EQ(b->m_DisplaySegments2.size(), b->pillarSegments().size());
  EXPECT_EQ(b->m_DisplaySegments2.size(), 2u);
  EXPECT_TRUE(b->m_DisplaySegments3.empty());
  EXPECT_EQ(b->m_DisplaySegments4.size(), 3u);
  EXPECT_TRUE(b->m_DisplaySegments5.empty());
  // Adding up the preview segments must give the same length as the statistics, which catches a
  // segment that is missing or listed twice.
  double shown = 0.0;
  b->forEachDisplaySegment([&](const BridgeSupportsFDM::Segment &s) {
    const double dx = s.b.x() - s.a.x(), dy = s.b.y() - s.a.y(), dz = s.b.z() - s.a.z();
    shown += std::sqrt(dx * dx + dy * dy + dz * dz);
  });
  EXPECT_NEAR(shown, 53.6, 0.05);

  // Slice 0: two feet of 9 rings each, the crosses inside the anchors.
  ClipperLib::Paths areas, lines;
  paths(*b, 0, areas, lines);
  EXPECT_EQ(areas.size(), 18u);
  EXPECT_TRUE(lines.empty());
  for (int s = 1; s < 100; ++s) {
    SCOPED_TRACE(s);
    // Emptied for every slice so that the counts below belong to this slice alone.
    areas.clear();
    lines.clear();
    paths(*b, s, areas, lines);
    EXPECT_TRUE(areas.empty());
    int crosses = 0, bridgeLines = 0, tipLines = 0;
    for (const ClipperLib::Path &l : lines) {
      ASSERT_EQ(l.size(), 2u);
      const double len = lineLength(l);
      // Lines are told apart by length: about 3536 for a pillar cross, 12000 for the bridge and
      // 3000 for a tip. The lengths lie far enough apart that the tolerance of 3 cannot confuse
      // them.
      if (std::fabs(len - 2500.0 * std::sqrt(2.0)) < 3.0) {
        ++crosses;
        // The two ends of a cross line add up to twice the pillar's x of 10000, so the cross is
        // centred on it; 2 allows for rounding.
        EXPECT_TRUE(std::abs(l[0].X + l[1].X - 20000) <= 2) << l[0].X;
      } else if (std::fabs(len - 12000.0) < 3.0) {
        ++bridgeLines;
        const auto x = l[0].X;
        // Three parallel lines, 700 apart, make up the width of the bridge.
        EXPECT_TRUE(std::abs(x - 9300) <= 1 || std::abs(x - 10000) <= 1 || std::abs(x - 10700) <= 1) << x;
      } else if (std::fabs(len - 3000.0) < 3.0) {
        ++tipLines;
      } else {
        ADD_FAILURE() << "a line of length " << len;
      }
    }
    // Two pillars with two crossing lines each. Their top at 18.4 mm lies in slice 73, which spans
    // 18.25 to 18.5 mm.
    EXPECT_EQ(crosses, s <= 73 ? 4 : 0);
    EXPECT_EQ(bridgeLines, s >= 73 && s <= 75 ? 3 : 0);
    // One line per tip, from the bridge's slice 73 up to slice 80, where the points are.
    EXPECT_EQ(tipLines, s >= 73 && s <= 80 ? 3 : 0);
  }
}

TEST_F(BridgeSupportsTest, TooLowForABridge)
{
  // Slice 40 puts the points at only 10 mm.
  auto b = make(40);
  std::string err;
  EXPECT_FALSE(step(*b, err));
  EXPECT_TRUE(step(*b, err));
  printer_test::CapturedStreams streams(true);
  b->printStatistics();
  streams.finish();
  EXPECT_TRUE(contains(streams.err(), "#newbridges : 0")) << streams.err();
  EXPECT_TRUE(b->bridges().empty());
  // Without a bridge there is one foot per point, against two feet when a bridge carries them.
  EXPECT_EQ(b->feet().size(), 3u);
}

TEST_F(BridgeSupportsTest, BeforeSetupThrowsInvalidPointer)
{
  BridgeSupportsFDM b;
  b.setSettings(&service());
  b.setMetrics(&service());
  ClipperLib::Paths areas, lines;
  // Each call gets its own try block, so the throw of the first does not hide the second.
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) {
        b.printStatistics();
      } else {
        b.generateSlicePaths(0, 0.0f, 0.25f, areas, lines, {}, {});
      }
      ADD_FAILURE() << "no throw " << call;
    } catch (const Cadmo::Errors::Fatal &e) {
      // Only the start of the message is compared, because a file name follows it.
      EXPECT_TRUE(contains(e.message(), "Invalid pointer !, file ")) << e.message();
    }
  }
}

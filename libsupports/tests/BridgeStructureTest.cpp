// The bridge structure: its graph of points, bridges and connections, and the
// output geometry (bridges, diagonal connectors, tips, pillars and feet) in mm.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "BridgeStructure.h"
#include "Cadmo/Errors/Fatal.h"

using Cadmo::Math::v3f;

namespace {

// Gathers the five output lists of emitGeometry. Three of them share one element type, so passing
// them in the wrong order would still compile; the order in emit() is bridges, pillars, tips,
// diagonals, feet, not the order of the fields here.
struct Output
{
  std::vector<StructureSegment> bridges, pillars, diagonals;
  std::vector<StructureTip> tips;
  std::vector<v3f> feet;
};

Output emit(const BridgeStructure &s)
{
  Output out;
  s.emitGeometry(out.bridges, out.pillars, out.tips, out.diagonals, out.feet);
  return out;
}

// Sets only the origin. The lengths the tests expect, such as the 3 mm tip and the 1 mm added to
// bridge ends, come from the defaults of BridgeParameters, so changing a default changes the
// expected numbers below.
BridgeParameters::Ptr parameters(v3f origin = v3f(0.0f, 0.0f, 0.0f))
{
  BridgeParameters::Ptr p(new BridgeParameters());
  p->origin = origin;
  return p;
}

void expectNear(const v3f &actual, const v3f &expected)
{
  for (int i = 0; i < 3; ++i) {
    // The tolerance absorbs float rounding, which is about 2e-6 per step near 20, yet catches any
    // real shift.
    EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "coordinate " << i << " of " << actual;
  }
}

const float kTangent[2] = {1.0f, 0.0f};

// A point at (5, 5, 20) hanging on a bridge along x at z 10.
void pointOverBridge(BridgeStructure &s)
{
  // The point has serial 0 and the bridge serial 1. The final 2 in addConnection is the value
  // these tests pass when the source is a point; for a bridge, 0 is the left end and 1 the right
  // end.
  s.addPoint(0, v3f(5.0f, 5.0f, 20.0f), kTangent);
  s.addBridge(1, v3f(0.0f, 5.0f, 10.0f), v3f(10.0f, 5.0f, 10.0f), false);
  s.addConnection(0, 1, v3f(5.0f, 5.0f, 20.0f), v3f(5.0f, 5.0f, 10.0f), kTangent, 2);
}

} // namespace

// The drop of 10 mm splits into a 3 mm tip, from 20 to 17, and a pillar from 17 to 10. The second
// origin shows that the offset is added to each kind of output exactly once.
TEST(BridgeStructure, PointStraightAboveABridgeHangsFromATipOverAPillar)
{
  for (v3f o : {v3f(0.0f, 0.0f, 0.0f), v3f(1.0f, 2.0f, 3.0f)}) {
    SCOPED_TRACE(o);
    BridgeStructure s(parameters(o));
    pointOverBridge(s);
    const Output out = emit(s);
    EXPECT_TRUE(out.diagonals.empty());
    EXPECT_TRUE(out.feet.empty());
    ASSERT_EQ(out.tips.size(), 1u);
    expectNear(out.tips[0].high, v3f(5.0f, 5.0f, 20.0f) + o);
    expectNear(out.tips[0].low, v3f(5.0f, 5.0f, 17.0f) + o);
    EXPECT_EQ(out.tips[0].extras[0], 1.0f);
    EXPECT_EQ(out.tips[0].extras[1], 0.0f);
    ASSERT_EQ(out.pillars.size(), 1u);
    expectNear(out.pillars[0].from, v3f(5.0f, 5.0f, 17.0f) + o);
    expectNear(out.pillars[0].to, v3f(5.0f, 5.0f, 10.0f) + o);
    // The bridge, lengthened by 1 mm at each end.
    ASSERT_EQ(out.bridges.size(), 1u);
    expectNear(out.bridges[0].from, v3f(-1.0f, 5.0f, 10.0f) + o);
    expectNear(out.bridges[0].to, v3f(11.0f, 5.0f, 10.0f) + o);
  }
}

// Checks that links are the same objects, not equal copies: the point and the bridge hold plain
// pointers to the connection owned by the structure's list.
TEST(BridgeStructure, GraphRecordsKindsAndLinks)
{
  BridgeStructure s(parameters());
  pointOverBridge(s);
  // Serials already present keep their first record.
  s.addPoint(0, v3f(9.0f, 9.0f, 9.0f), kTangent);
  s.addBridge(1, v3f(0.0f, 0.0f, 0.0f), v3f(1.0f, 0.0f, 0.0f), true);
  EXPECT_EQ(s.kinds().at(0), StructureKindPoint);
  EXPECT_EQ(s.kinds().at(1), StructureKindBridge);
  expectNear(s.points().at(0)->position, v3f(5.0f, 5.0f, 20.0f));
  EXPECT_FALSE(s.bridges().at(1)->fromCradle);
  ASSERT_EQ(s.connections().size(), 1u);
  const StructureConnection *c = s.connections()[0].get();
  EXPECT_EQ(c->sourceKind, StructureKindPoint);
  EXPECT_EQ(c->targetKind, StructureKindBridge);
  EXPECT_EQ(s.points().at(0)->connection, c);
  ASSERT_EQ(s.bridges().at(1)->hanging.size(), 1u);
  EXPECT_EQ(s.bridges().at(1)->hanging[0], c);
  EXPECT_EQ(s.findBridge(c), s.bridges().at(1).get());
}

// The connection moves 2 mm sideways and drops 5 mm. The diagonal takes the sideways part at 45
// degrees, down from 10 to 8, and the pillar takes the remaining 3 mm.
TEST(BridgeStructure, BridgeEndDropsAlongADiagonalThenAPillar)
{
  BridgeStructure s(parameters());
  s.addBridge(1, v3f(0.0f, 0.0f, 10.0f), v3f(10.0f, 0.0f, 10.0f), true);
  s.addBridge(2, v3f(12.0f, -5.0f, 5.0f), v3f(12.0f, 5.0f, 5.0f), false);
  s.connectElements(1, 2, v3f(10.0f, 0.0f, 10.0f), v3f(12.0f, 0.0f, 5.0f), 1);
  // The right end rests on bridge 2, so its placed end is output; the left
  // end rests on nothing and keeps its registered end.
  s.placeBridge(1, v3f(0.5f, 0.0f, 10.0f), v3f(10.5f, 0.0f, 10.0f));
  EXPECT_EQ(s.bridges().at(1)->endSupports[1], s.connections()[0].get());
  EXPECT_EQ(s.bridges().at(1)->endSupports[0], nullptr);

  const Output out = emit(s);
  ASSERT_EQ(out.diagonals.size(), 1u);
  // Still starts at x 10, where the connection was made, although the bridge end was placed at
  // 10.5 afterwards.
  expectNear(out.diagonals[0].from, v3f(10.0f, 0.0f, 10.0f));
  expectNear(out.diagonals[0].to, v3f(12.0f, 0.0f, 8.0f));
  ASSERT_EQ(out.pillars.size(), 1u);
  expectNear(out.pillars[0].from, v3f(12.0f, 0.0f, 8.0f));
  expectNear(out.pillars[0].to, v3f(12.0f, 0.0f, 5.0f));
  EXPECT_TRUE(out.tips.empty());
  EXPECT_TRUE(out.feet.empty());
  ASSERT_EQ(out.bridges.size(), 2u);
  // The registered left end 0 less 1 mm gives -1; the placed right end 10.5 plus 1 mm gives 11.5.
  expectNear(out.bridges[0].from, v3f(-1.0f, 0.0f, 10.0f));
  expectNear(out.bridges[0].to, v3f(11.5f, 0.0f, 10.0f));
  expectNear(out.bridges[1].from, v3f(12.0f, -6.0f, 5.0f));
  expectNear(out.bridges[1].to, v3f(12.0f, 6.0f, 5.0f));
}

TEST(BridgeStructure, GroundConnections)
{
  // One column of drop from topZ to bottomZ. The pillar heights are read only when one pillar is
  // expected, so the rows without a pillar leave them at 0.
  struct Case
  {
    const char *name;
    bool fromPoint;
    float topZ, bottomZ;
    int pillars;
    float pillarTop, pillarBottom;
    std::vector<std::pair<float, float>> tips;
    int feet;
  };
  // Points get a tip at the top. A bottom above 0 gets a tip there and no foot; a bottom at 0 gets
  // a foot, even when the gap of 0.05 is too short for a pillar. In the last row the gap of 2 mm
  // cannot hold two 3 mm tips, so each takes half and they meet at 5.
  const std::vector<Case> cases = {
      {"bridge end to the plate", false, 10.0f, 0.0f, 1, 10.0f, 0.0f, {}, 1},
      {"bridge end shorter than the shortest pillar", false, 0.05f, 0.0f, 0, 0, 0, {}, 1},
      {"bridge end above the plate", false, 10.0f, 4.0f, 1, 10.0f, 7.0f, {{7.0f, 4.0f}}, 0},
      {"point to the plate", true, 20.0f, 0.0f, 1, 17.0f, 0.0f, {{20.0f, 17.0f}}, 1},
      {"point above the plate", true, 20.0f, 4.0f, 1, 17.0f, 7.0f, {{20.0f, 17.0f}, {7.0f, 4.0f}}, 0},
      {"point a little above the plate", true, 6.0f, 4.0f, 0, 0, 0, {{6.0f, 5.0f}, {5.0f, 4.0f}}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    BridgeStructure s(parameters());
    if (k.fromPoint) {
      s.addPoint(7, v3f(3.0f, 4.0f, k.topZ), kTangent);
    } else {
      s.addBridge(7, v3f(3.0f, 4.0f, k.topZ), v3f(3.0f, 14.0f, k.topZ), false);
    }
    s.connectToGround(7, v3f(3.0f, 4.0f, k.topZ), v3f(3.0f, 4.0f, k.bottomZ), k.fromPoint ? 2 : 0);
    const Output out = emit(s);
    EXPECT_TRUE(out.diagonals.empty());
    // Checked before indexing. A failure here ends the whole test, so later rows are not run.
    ASSERT_EQ(int(out.pillars.size()), k.pillars);
    if (k.pillars == 1) {
      expectNear(out.pillars[0].from, v3f(3.0f, 4.0f, k.pillarTop));
      expectNear(out.pillars[0].to, v3f(3.0f, 4.0f, k.pillarBottom));
    }
    ASSERT_EQ(out.tips.size(), k.tips.size());
    for (size_t i = 0; i < k.tips.size(); ++i) {
      expectNear(out.tips[i].high, v3f(3.0f, 4.0f, k.tips[i].first));
      expectNear(out.tips[i].low, v3f(3.0f, 4.0f, k.tips[i].second));
    }
    ASSERT_EQ(int(out.feet.size()), k.feet);
    if (k.feet == 1) {
      expectNear(out.feet[0], v3f(3.0f, 4.0f, 0.0f));
    }
  }
}

// Equal ends give no direction to lengthen along, so the 1 mm is not added and both ends are just
// the point plus the origin: 3 + 1, 4 + 2, 5 + 3.
TEST(BridgeStructure, ZeroLengthBridgeIsOnePointRepeated)
{
  BridgeStructure s(parameters(v3f(1.0f, 2.0f, 3.0f)));
  s.addBridge(4, v3f(3.0f, 4.0f, 5.0f), v3f(3.0f, 4.0f, 5.0f), true);
  const Output out = emit(s);
  ASSERT_EQ(out.bridges.size(), 1u);
  expectNear(out.bridges[0].from, v3f(4.0f, 6.0f, 8.0f));
  expectNear(out.bridges[0].to, v3f(4.0f, 6.0f, 8.0f));
}

TEST(BridgeStructure, UnknownSerialThrowsAndChangesNothing)
{
  BridgeStructure s(parameters());
  pointOverBridge(s);
  // An unknown target, an unknown source, and an unknown source with target -1.
  for (auto [source, target] : {std::pair{0, 99}, std::pair{99, 1}, std::pair{99, -1}}) {
    try {
      s.connectElements(source, target, v3f(0.0f, 0.0f, 1.0f), v3f(0.0f, 0.0f, 0.0f), 0);
      ADD_FAILURE() << "no throw for " << source << " -> " << target;
    } catch (const std::out_of_range &e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
  }
  EXPECT_THROW(s.placeBridge(42, v3f(0.0f, 0.0f, 0.0f), v3f(0.0f, 0.0f, 0.0f)), std::out_of_range);
  // Both serials must be looked up before anything is stored, or a half-made connection would
  // remain here and reach the output.
  ASSERT_EQ(s.connections().size(), 1u);
  EXPECT_EQ(s.points().at(0)->connection, s.connections()[0].get());
  EXPECT_EQ(s.bridges().at(1)->hanging.size(), 1u);
  EXPECT_EQ(emit(s).pillars.size(), 1u);
}

// Unlike an unknown serial, a bad end number is found only after the connection is stored: the
// list has grown to 1 while neither end support is set. End 2 is accepted for a point but is out
// of range for a bridge's two ends.
TEST(BridgeStructure, BadBridgeEndThrowsAfterRecordingTheConnection)
{
  BridgeStructure s(parameters());
  s.addBridge(1, v3f(0.0f, 0.0f, 10.0f), v3f(10.0f, 0.0f, 10.0f), false);
  try {
    s.connectToGround(1, v3f(0.0f, 0.0f, 10.0f), v3f(0.0f, 0.0f, 0.0f), 2);
    ADD_FAILURE() << "no throw";
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "invalid array<T, N> subscript");
  }
  EXPECT_EQ(s.connections().size(), 1u);
  EXPECT_EQ(s.bridges().at(1)->endSupports[0], nullptr);
  EXPECT_EQ(s.bridges().at(1)->endSupports[1], nullptr);
}

TEST(BridgeStructure, NullParametersThrowFatal)
{
  // Braces are needed, since with round brackets this line would declare a function. Null
  // parameters are accepted here and by addBridge, and the error comes only from emitGeometry.
  BridgeStructure s{BridgeParameters::Ptr()};
  s.addBridge(1, v3f(0.0f, 0.0f, 10.0f), v3f(10.0f, 0.0f, 10.0f), false);
  Output out;
  try {
    s.emitGeometry(out.bridges, out.pillars, out.tips, out.diagonals, out.feet);
    ADD_FAILURE() << "no throw";
  } catch (const Cadmo::Errors::Fatal &e) {
    // Matches only up to the file name, so the test does not depend on where the check stands in
    // the source.
    EXPECT_NE(std::string(e.message()).find("Invalid pointer !, file "), std::string::npos) << e.message();
  }
}

/*
 * Runs a ProgressiveInfiller over squares in the pipeline's order and checks the number, direction
 * and limits of the lines it returns. The fixture configures it at 20 %; layer() then calls
 * prepareLayer, which settles the spacings, and generate, which fills the two groups. Spacings and
 * nozzle width are also checked directly from the metrics. A constant density is read again only
 * after prepareInfill, so a test that changes it goes through prepareInfill or configure first.
 */
#include "ProgressiveInfiller.h"

#include "InfillerTestSupport.h"

using namespace infiller_test;

namespace {

// m_Infiller is constructed before the constructor body runs, so configure gets a complete object.
class ProgressiveInfillerTest : public InfillerTest
{
protected:
  // A constant 20 % over the square (0,0)-(20000,20000).
  ProgressiveInfillerTest() { configure(m_Infiller, v3f(0, 0, 0), v3f(20, 20, 10)); }

  ProgressiveInfiller m_Infiller;
  Infiller &infiller() { return m_Infiller; }
};

// Every point of every polyline lies inside the square [0, s]^2 with Z = 0,
// and every polyline has two points.
void expectInsideSquare(const Infiller::OutlineGroups &groups, int64_t s)
{
  for (const Paths &group : groups) {
    for (const Path &path : group) {
      ASSERT_EQ(path.size(), 2u);
      for (const IntPoint &p : path) {
        EXPECT_GE(p.X, 0);
        EXPECT_LE(p.X, s);
        EXPECT_GE(p.Y, 0);
        EXPECT_LE(p.Y, s);
        // square() gives its points Z = 7, so 0 shows that the input's Z is not carried over.
        EXPECT_EQ(p.Z, 0);
      }
    }
  }
}

// Group 0 runs along 135 degrees, group 1 along 45 degrees.
void expectDiagonals(const Infiller::OutlineGroups &groups)
{
  ASSERT_EQ(groups.size(), 2u);
  for (int g = 0; g < 2; ++g) {
    for (const Path &path : groups[size_t(g)]) {
      const int64_t dx = path.back().X - path.front().X, dy = path.back().Y - path.front().Y;
      // The slack of 3 units allows for end points rounded to integers. The sign of dx * dy below
      // is the same whichever end comes first.
      EXPECT_NEAR(double(std::llabs(dx)), double(std::llabs(dy)), 3.0);
      EXPECT_NE(dx, 0);
      if (g == 0) {
        EXPECT_LT(dx * dy, 0) << "group 0 runs along 135 degrees";
      } else {
        EXPECT_GT(dx * dy, 0) << "group 1 runs along 45 degrees";
      }
    }
  }
}

} // namespace

TEST_F(ProgressiveInfillerTest, SpacingRule)
{
  struct Case
  {
    double percent;
    bool perLayer;
    float K, E, H, M;
  };
  // With a nozzle of 400 units the exact spacing is 1600 / (percent / 100). Per layer, 25 % lies
  // between the 20 % grid (8000) and the 30 % grid (5333.3), and its exact 6400 gives a blend of
  // (8000 - 6400) / (8000 - 5333.3) = 0.6. A constant density has three equal spacings and blend
  // 0.
  const Case cases[] = {
      {20.0, false, 8000.0f, 8000.0f, 8000.0f, 0.0f},
      {25.0, true, 8000.0f, 6400.0f, 5333.333f, 0.6f},
      {20.0, true, 8000.0f, 8000.0f, 5333.333f, 0.0f}, // a multiple of 10 %: the coarse grid
      {5.0, true, 16000.0f, 32000.0f, 8000.0f, -2.0f}, // below 10 %: the 10 % and 20 % grids
      {100.0, false, 1600.0f, 1600.0f, 1600.0f, 0.0f},
      {0.5, false, 0.0f, 0.0f, 0.0f, 0.0f},
      {0.5, true, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " % per layer " << c.perLayer);
    const ProgressiveInfiller::Spacings s = m_Infiller.computeSpacings(c.percent, c.perLayer, 0);
    EXPECT_NEAR(s.coarse, c.K, 0.01f);
    EXPECT_NEAR(s.exact, c.E, 0.01f);
    EXPECT_NEAR(s.fine, c.H, 0.01f);
    EXPECT_NEAR(s.blend(), c.M, 1e-4f);
  }
}

TEST_F(ProgressiveInfillerTest, NozzleWidthIsAtLeastOneUnit)
{
  // Rounded half away from zero; a grid coarser than twice the nozzle would
  // give 0 and an unfilled region reported as filled.
  struct Case
  {
    float mmPerUnit;
    double w;
  };
  // 0.4 / 0.16 = 2.5 becomes 3 and 0.4 / 0.8 = 0.5 becomes 1, while 0.4 / 1.0 rounds to 0 and is
  // raised to 1.
  const Case cases[] = {{0.001f, 400.0}, {0.16f, 3.0}, {0.5f, 1.0}, {0.8f, 1.0}, {1.0f, 1.0}};
  for (const Case &c : cases) {
    m_Metrics->xy_mm_per_int = c.mmPerUnit;
    EXPECT_EQ(m_Infiller.nozzleWidthInUnits(0), c.w) << c.mmPerUnit;
    // The spacing follows the rounded width: 60 units for w = 3, where 2.5 would give 50.
    EXPECT_NEAR(m_Infiller.computeSpacings(20.0, false, 0).coarse, float(c.w * 20.0), 1e-3f);
  }
}

TEST_F(ProgressiveInfillerTest, CoarseGridStillFillsTheRegion)
{
  m_Metrics->xy_mm_per_int = 1.0f; // 1 mm per unit: the nozzle rounds to 0 units
  configure(infiller(), v3f(0, 0, 0), v3f(100, 100, 10));
  bool handled = false;
  const auto groups = layer(infiller(), 0, 0.2f, {square(0, 0, 100, 100)}, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(groups[0].empty());
  EXPECT_FALSE(groups[1].empty());
}

TEST_F(ProgressiveInfillerTest, ConstantDensityTwoPasses)
{
  bool handled = false;
  const auto groups = layer(infiller(), 1, 0.2f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 2u);
  // z = 0.2 mm is 200 units, and the counts fit lines at 8000 k + 200 and 8000 k - 200. Measured
  // across the lines, the square spans 0 to 28284 for group 0, room for 4 + 3, and -14142 to 14142
  // for group 1, room for 3 + 3.
  EXPECT_EQ(groups[0].size(), 7u);
  EXPECT_EQ(groups[1].size(), 6u);
  expectDiagonals(groups);
  expectInsideSquare(groups, 20000);
}

TEST_F(ProgressiveInfillerTest, PassesCoincideAtMultiplesOfHalfTheSpacing)
{
  bool handled = false;
  const auto groups = layer(infiller(), 19, 4.0f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 2u);
  // At 4 mm, offsets of +4000 and -4000 fall on the same lines of an 8000 grid, and each shared
  // line comes back once: 4000, 12000, 20000 and 28000 in group 0.
  EXPECT_EQ(groups[0].size(), 4u);
  EXPECT_EQ(groups[1].size(), 4u);
  expectDiagonals(groups);
  expectInsideSquare(groups, 20000);
}

TEST_F(ProgressiveInfillerTest, RaisingByHalfTheSpacingMovesTheLinesByHalfTheSpacing)
{
  // In the rotated frame a line of group 1 has x = (X - Y) / sqrt 2; pass 0
  // moves by zi, so z + 4 mm (K / 2 = 4000 units) moves it by 4000.
  auto positions = [this](float z) {
    bool handled = false;
    const auto groups = layer(infiller(), 0, z, {square(0, 0, 20000, 20000)}, handled);
    std::set<int64_t> xs;
    for (const Path &path : groups[1]) {
      xs.insert(std::llround((double(path[0].X) - double(path[0].Y)) / std::sqrt(2.0)));
    }
    return xs;
  };
  const std::set<int64_t> low = positions(0.3f), high = positions(4.3f);
  ASSERT_FALSE(low.empty());
  int moved = 0;
  for (int64_t x : low) {
    for (int64_t y : high) {
      moved += std::llabs(y - (x + 4000)) <= 3 ? 1 : 0;
    }
  }
  // The rule is asked only of pass 0, so half of the lines suffice.
  EXPECT_GE(moved, int(low.size()) / 2);
}

TEST_F(ProgressiveInfillerTest, LinesAvoidHoles)
{
  // Both squares run counter-clockwise, so the inner one is a hole by its nesting, not by its
  // orientation.
  const Paths surfaces = {square(0, 0, 20000, 20000), square(6000, 6000, 14000, 14000)};
  bool handled = false;
  const auto groups = layer(infiller(), 1, 0.2f, surfaces, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 2u);
  size_t total = 0;
  for (const Paths &group : groups) {
    for (const Path &path : group) {
      ASSERT_EQ(path.size(), 2u);
      EXPECT_FALSE(crossesRectangle(path[0], path[1], 6000, 6000, 14000, 14000));
      ++total;
    }
  }
  // Lines through the hole are cut in two.
  EXPECT_GT(total, 13u);
  expectInsideSquare(groups, 20000);
}

TEST_F(ProgressiveInfillerTest, BelowOnePercentNothingAndHandled)
{
  setDensity(0.5f);
  configure(infiller(), v3f(0, 0, 0), v3f(20, 20, 10));
  bool handled = false;
  const auto groups = layer(infiller(), 0, 0.2f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_TRUE(handled);
  // No groups at all, unlike a region that the lines merely miss, which yields two empty ones.
  EXPECT_TRUE(groups.empty());
}

TEST_F(ProgressiveInfillerTest, AlwaysExactlyTwoGroups)
{
  // A surface between the lines: both groups empty, still two of them.
  bool handled = false;
  auto groups = layer(infiller(), 1, 0.2f, {square(1000, 1000, 1050, 1050)}, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_TRUE(groups[0].empty());
  EXPECT_TRUE(groups[1].empty());

  // Entries beyond the second go; the first two keep what they held.
  Infiller::OutlineGroups given(4);
  given[0].push_back({IntPoint(1, 1), IntPoint(2, 2)});
  // No prepareLayer here: the spacings from the layer above still hold. The 7 new lines join the
  // given one, hence 8.
  EXPECT_TRUE(infiller().generate(1, 0.2f, 0.2, 0, {square(0, 0, 20000, 20000)}, given));
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].size(), 8u);
  EXPECT_EQ(given[0][0], (Path{IntPoint(1, 1), IntPoint(2, 2)}));
  EXPECT_EQ(given[1].size(), 6u);
}

TEST_F(ProgressiveInfillerTest, ConstantSpacingsComputedOncePerLayerSpacingsEveryLayer)
{
  bool handled = false;
  layer(infiller(), 0, 0.2f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_FLOAT_EQ(m_Infiller.spacings().coarse, 8000.0f);
  setDensity(40.0f);
  layer(infiller(), 1, 0.4f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_FLOAT_EQ(m_Infiller.spacings().coarse, 8000.0f) << "a constant density is read once";
  infiller().prepareInfill(0);
  layer(infiller(), 2, 0.6f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_FLOAT_EQ(m_Infiller.spacings().coarse, 4000.0f) << "prepareInfill asks for a new reading";

  setDensityKeys({{0.0, 20.0}, {10.0, 40.0}});
  layer(infiller(), 3, 0.0f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_FLOAT_EQ(m_Infiller.spacings().exact, 8000.0f);
  layer(infiller(), 4, 5.0f, {square(0, 0, 20000, 20000)}, handled);
  // The keys give 30 % at 5 mm, and 1600 / 0.3 = 5333.3. Keys need no prepareInfill between
  // layers.
  EXPECT_NEAR(m_Infiller.spacings().exact, 1600.0f / 0.3f, 0.01f);
}

TEST_F(ProgressiveInfillerTest, PerLayerDensityBlendsBetweenGrids)
{
  // Two equal keys hold 25 % at each height yet make the density per-layer, which brings in the
  // blend.
  setDensityKeys({{0.0, 25.0}, {10.0, 25.0}});
  configure(infiller(), v3f(0, 0, 0), v3f(20, 20, 10));
  bool handled = false;
  const auto groups = layer(infiller(), 1, 0.2f, {square(0, 0, 20000, 20000)}, handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(m_Infiller.spacings().blends());
  EXPECT_NEAR(m_Infiller.spacings().blend(), 0.6f, 1e-4f);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(groups[0].empty());
  EXPECT_FALSE(groups[1].empty());
  expectDiagonals(groups);
  expectInsideSquare(groups, 20000);
}

TEST_F(ProgressiveInfillerTest, AttributesAreLeftAsGiven)
{
  bool handled = false;
  layer(infiller(), 0, 0.2f, {square(0, 0, 20000, 20000)}, handled);
  Infiller::OutlineGroups groups;
  Infiller::VertexAttributes attributes = {{{1.0f, 2.0f}}};
  EXPECT_TRUE(infiller().generateWithAttributes(1, 0.2f, 0.2, 0, {square(0, 0, 20000, 20000)}, groups, attributes));
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 7u);
  EXPECT_EQ(attributes, (Infiller::VertexAttributes{{{1.0f, 2.0f}}}));
}

TEST_F(ProgressiveInfillerTest, MissingDensitySettingEndsTheProcess)
{
  auto prepareUnknownBrush = [this] {
    ProgressiveInfiller p;
    Infiller &i = p;
    i.setMetrics(m_Metrics.get());
    const int32_t rect[4] = {0, 0, 1, 1};
    i.prepareLayer(0, rect, 0.2f, 0.2, 999);
  };
  // The statement runs in a child process, and the pattern is matched against what that process
  // writes to stderr.
  EXPECT_EXIT(prepareUnknownBrush(), testing::ExitedWithCode(255), "ASSERT FAILED\\*\\* false");
}

/*
 * Checks the cone cell that the foam infill is built on, from its geometry to the bytes of the
 * ordering texture. Most tests start from one reference cone of 45 degrees with 360 sides and
 * compare it with fixed numbers. The ordering tests depend on the geometry, as they take their
 * limit 2 / m_Lambda from the created cell.
 */
#include "ConeCell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Builds the reference cone and keeps the text that create writes, so that a test can examine
// both.
struct Cone45
{
  ConeCell cell;
  std::string log;
  Cone45()
  {
    std::ostringstream out;
    ConeCell::create(45.0f, 360, 0.5f, cell, out);
    log = out.str();
  }
};

TEST(ConeCellTest, CreateBuildsTheConeOf45Degrees)
{
  Cone45 c;
  const ConeCell &cell = c.cell;
  // One vertex for each of the 360 sides, plus the apex at index 0.
  ASSERT_EQ(cell.m_Vertices.size(), 361u);
  EXPECT_NEAR(cell.m_Vertices[0][2], 1.2153, 5e-5);
  EXPECT_NEAR(2.0 / cell.m_Lambda, 2.3170, 5e-5);
  ASSERT_EQ(cell.m_Planes.size(), 361u);
  for (const ConeCell::Plane &p : cell.m_Planes) {
    EXPECT_GE(p[3], 0.0f); // the origin is inside: n.(0,0,0) + w >= 0
  }
  // Every vertex lies on or inside every plane.
  for (const ConeCell::Plane &p : cell.m_Planes) {
    for (const ConeCell::Vec3f &v : cell.m_Vertices) {
      // The small negative tolerance absorbs single-precision rounding for vertices lying on a
      // plane.
      EXPECT_GE(p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3], -1e-4f);
    }
  }
  EXPECT_EQ(cell.m_SearchMin, (ConeCell::Vec3i{-3, -3, -3}));
  EXPECT_EQ(cell.m_SearchMax, (ConeCell::Vec3i{3, 3, 3}));
  EXPECT_NEAR(cell.m_ReflectedMin[0], -1.0f, 1e-5);
  EXPECT_NEAR(cell.m_ReflectedMin[1], -1.0f, 1e-5);
  EXPECT_NEAR(cell.m_ReflectedMin[2], -1.21525f, 1e-5);
  EXPECT_NEAR(cell.m_ReflectedMax[0], 1.0f, 1e-5);
  EXPECT_NEAR(cell.m_ReflectedMax[1], 1.0f, 1e-5);
  EXPECT_NEAR(cell.m_ReflectedMax[2], 1.0f, 1e-5);
  EXPECT_EQ(cell.m_BaseEdges.size(), 360u);
  EXPECT_EQ(cell.m_EdgesYZ.size(), 3u);
  EXPECT_EQ(cell.m_EdgesXZ.size(), 3u);

  const size_t create = c.log.find("CREATE_CONE\n");
  const size_t search = c.log.find("Reflected SEARCH INT BBOX= [-3 -3 -3] --> [3 3 3]\n");
  const size_t lambda = c.log.find("Lambda Max is 2.31705\n");
  // The positions are asserted first, because npos is the largest size_t and would make the order
  // checks below misleading.
  ASSERT_NE(create, std::string::npos) << c.log;
  ASSERT_NE(search, std::string::npos) << c.log;
  ASSERT_NE(lambda, std::string::npos) << c.log;
  EXPECT_LT(create, search);
  EXPECT_LT(search, lambda);
  EXPECT_NE(c.log.find("APEX=1.21525\n"), std::string::npos) << c.log;
  EXPECT_NE(c.log.find("BASE=-1\n"), std::string::npos) << c.log;
}

// 360 sides take the form with 1, 4 and 12 sides that with cos(pi / n).
TEST(ConeCellTest, LambdaFormBySides)
{
  const struct
  {
    int sides;
    double limit;
  } cases[] = {{360, 2.3170}, {4, 1.9028}, {12, 2.2689}};
  for (const auto &k : cases) {
    ConeCell cell;
    std::ostringstream out;
    ConeCell::create(45.0f, k.sides, 0.5f, cell, out);
    EXPECT_NEAR(2.0 / cell.m_Lambda, k.limit, 5e-5) << k.sides << " sides";
    // One plane per side and one for the base.
    EXPECT_EQ(cell.m_Planes.size(), size_t(k.sides + 1));
  }
}

TEST(ConeCellTest, LowerBoundOverBoxes)
{
  Cone45 c;
  const struct
  {
    ConeCell::Vec3i offset;
    float bound;
  } cases[] = {
      {{0, 0, 0}, 0.0f},       {{2, 0, 0}, 1.0f},       {{0, 0, 2}, 1.0f},  {{0, 0, -2}, 0.82288f},
      {{2, 2, 0}, 1.75506f},   {{0, 0, 3}, 2.0f},       {{3, 0, 0}, 2.82288f},
  };
  for (const auto &k : cases) {
    // The box has side 2 and is centred on the offset. For (0, 0, -2) it starts at z = -1 while
    // the reflected cone reaches down to -1.21525, giving 1 / 1.21525 = 0.82288; upwards the reach
    // is 1, so (0, 0, 2) gives 1.
    const ConeCell::Vec3i corner{k.offset[0] - 1, k.offset[1] - 1, k.offset[2] - 1};
    // The threshold 10 lies above the largest expected bound, 2.82288, so it does not cut the
    // result short.
    EXPECT_NEAR(ConeCell::lowerBoundOverBox(c.cell, corner, 2, 10.0f), k.bound, 1e-5)
        << k.offset[0] << " " << k.offset[1] << " " << k.offset[2];
  }
}

// The bound stops growing once it has reached the threshold.
TEST(ConeCellTest, LowerBoundStopsAtTheThreshold)
{
  Cone45 c;
  // The corner (2, -1, -1) belongs to the offset (3, 0, 0), whose full bound is 2.82288. The early
  // result is only held between the threshold and that value.
  const float full = ConeCell::lowerBoundOverBox(c.cell, {2, -1, -1}, 2, 10.0f);
  const float early = ConeCell::lowerBoundOverBox(c.cell, {2, -1, -1}, 2, 1.0f);
  EXPECT_GE(early, 1.0f);
  EXPECT_LE(early, full);
}

TEST(ConeCellTest, CellOrdering)
{
  Cone45 c;
  const float limit = float(2.0 / c.cell.m_Lambda);
  EXPECT_NEAR(limit, 2.3170462f, 1e-6);
  std::vector<ConeCell::OrderingEntry> ordering;
  ConeCell::cellOrdering(c.cell, ordering, limit, false);
  ASSERT_EQ(ordering.size(), 191u);
  EXPECT_TRUE(std::is_sorted(ordering.begin(), ordering.end()));
  size_t n = 0;
  // A box of side 2 around an offset of -1, 0 or 1 on each axis contains the origin, so these 27
  // have bound 0. Equal bounds are ordered by offset, which is the order of the loops.
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      for (int k = -1; k <= 1; ++k, ++n) {
        EXPECT_EQ(ordering[n].first, 0.0f);
        EXPECT_EQ(ordering[n].second, (ConeCell::Vec3i{i, j, k})) << n;
      }
    }
  }
  EXPECT_EQ(ordering[27].second, (ConeCell::Vec3i{-1, 0, -2}));
  EXPECT_NEAR(ordering[27].first, 0.82288f, 1e-5);
  for (const auto &e : ordering) {
    EXPECT_LE(e.first, 2.3171f);
  }

  ConeCell::cellOrdering(c.cell, ordering, limit, true);
  // With the last argument true the limit no longer prunes: 7 * 7 * 7 = 343 covers the whole
  // search box from -3 to 3.
  EXPECT_EQ(ordering.size(), 343u);
  EXPECT_TRUE(std::is_sorted(ordering.begin(), ordering.end()));
}

TEST(ConeCellTest, OrderingTexture)
{
  Cone45 c;
  std::vector<ConeCell::OrderingEntry> ordering;
  ConeCell::cellOrdering(c.cell, ordering, float(2.0 / c.cell.m_Lambda), false);
  int width = 0;
  const std::vector<uint8_t> texels = ConeCell::orderingTexels(ordering, width);
  EXPECT_EQ(width, 256);
  ASSERT_EQ(texels.size(), 256u * 4);
  // An offset is stored with 128 added, so (-1, -1, -1) becomes 127, 127, 127. The fourth byte
  // holds the bound.
  EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4), (std::vector<uint8_t>{127, 127, 127, 0}));
  EXPECT_EQ(std::vector<uint8_t>(texels.begin() + 4 * 27, texels.begin() + 4 * 28),
            (std::vector<uint8_t>{127, 128, 126, 0}));
  // The bound byte is floored, so it stays a lower bound.
  for (size_t i = 0; i < ordering.size(); ++i) {
    EXPECT_LE(float(texels[4 * i + 3]), ordering[i].first);
    EXPECT_GT(float(texels[4 * i + 3]) + 1.0f, ordering[i].first);
  }

  // The width is the smallest power of two strictly above the number of entries: 31 fits in 32,
  // but 32 already needs 64.
  const struct
  {
    size_t entries;
    int width;
  } widths[] = {{27, 32}, {31, 32}, {32, 64}, {63, 64}, {256, 512}, {511, 512}};
  for (const auto &w : widths) {
    EXPECT_EQ(ConeCell::orderingTextureWidth(w.entries), w.width) << w.entries;
  }
}

} // namespace

/*
 * Checks the Voronoi cells built from small sets of sites whose geometry can be worked out by
 * hand. Results are indexed by site, so the expected values depend on the order in which sites are
 * passed. An open cell comes back with its polygons when cells() is given false and empty when it
 * is given true. Stderr is captured around each construction because the builder writes messages
 * there.
 */
#include "CadmoTestSupport.h"

#include "Cadmo/Geometry/VorBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

using Cadmo::Geometry::Polygon;
using Cadmo::Geometry::VorBuilder;

namespace {

std::vector<v3f> cubeCornersAndCentre()
{
  std::vector<v3f> sites;
  // Bits 0, 1 and 2 of k choose the signs of x, y and z, so k = 5 gives (1, -1, 1). The corners
  // take indices 0 to 7 and the centre comes last, which is why its cell is number 8 in the test.
  for (int k = 0; k < 8; ++k) {
    sites.emplace_back(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f);
  }
  sites.emplace_back(0.0f, 0.0f, 0.0f);
  return sites;
}

// Names an edge by its midpoint in thousandths, so both directions of an edge give the same key:
// (1.5, 0, 0) to (0, 1.5, 0) becomes (750, 750, 0).
std::array<long long, 3> midpointKey(const v3f &a, const v3f &b)
{
  std::array<long long, 3> key;
  for (int axis = 0; axis < 3; ++axis) {
    key[size_t(axis)] = std::llround((a[axis] + b[axis]) * 1000.0f * 0.5f);
  }
  return key;
}

} // namespace

TEST(VorBuilder, ThreeSitesGiveThreeOpenCellsOfTwoFaces)
{
  testing::internal::CaptureStderr();
  VorBuilder builder({v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VorBuilder: "), std::string::npos) << err;
  EXPECT_EQ(builder.extent(), 1.0f);

  const auto cells = builder.cells(false);
  ASSERT_EQ(cells.size(), 3u);
  for (const auto &cell : cells) {
    // Two bisectors bound a cell here. A face shows up in the cells of both its sites, so the six
    // cell faces make only three entries in faces().
    ASSERT_EQ(cell.size(), 2u);
    for (const Polygon &face : cell) {
      EXPECT_EQ(face.size(), 4u);
    }
  }
  EXPECT_EQ(builder.faces().size(), 3u);
  // Open cells reach the bounds.
  for (const auto &cell : builder.cells(true)) {
    EXPECT_TRUE(cell.empty());
  }
}

TEST(VorBuilder, CentreOfACubeGetsTheClosedOctahedron)
{
  testing::internal::CaptureStderr();
  VorBuilder builder(cubeCornersAndCentre());
  testing::internal::GetCapturedStderr();

  const auto cells = builder.cells(false);
  ASSERT_EQ(cells.size(), 9u);
  ASSERT_EQ(cells[8].size(), 8u);
  for (const Polygon &face : cells[8]) {
    ASSERT_EQ(face.size(), 3u);
    for (uint32_t i = 0; i < face.size(); ++i) {
      const v3f &p = face.m_Pts[i];
      // The bisector of the centre and the corner (1, 1, 1) is x + y + z = 1.5, and the other
      // corners give the same plane with other signs.
      EXPECT_NEAR(std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]), 1.5f, 1e-4f);
    }
  }
  for (const auto &face : builder.cellFaces()[8]) {
    // A pair holds the lower site index first, so the centre, with the highest index, comes
    // second.
    EXPECT_EQ(face.sites.second, 8);
  }
  // The closed cell stays with the bounds flag, the open corner cells do not.
  const auto bounded = builder.cells(true);
  EXPECT_EQ(bounded[8].size(), 8u);
  for (int c = 0; c < 8; ++c) {
    EXPECT_TRUE(bounded[size_t(c)].empty());
  }

  // Every edge of every face is listed, each once.
  std::set<std::array<long long, 3>> listed;
  for (const auto &[a, b] : builder.edges()) {
    EXPECT_TRUE(listed.insert(midpointKey(a, b)).second);
  }
  for (const auto &cell : cells) {
    for (const Polygon &face : cell) {
      for (uint32_t i = 0; i < face.size(); ++i) {
        EXPECT_TRUE(listed.count(midpointKey(face.m_Pts[i], face.m_Pts[(i + 1) % face.size()])));
      }
    }
  }
  // Faces are listed once per pair of sites.
  std::set<std::pair<int, int>> pairs;
  for (const auto &cell : builder.cellFaces()) {
    for (const auto &face : cell) {
      pairs.insert(face.sites);
    }
  }
  EXPECT_EQ(builder.faces().size(), pairs.size());
}

TEST(VorBuilder, AFaceBeyondALaterBisectorGivesItsPlaceToTheLastFace)
{
  testing::internal::CaptureStderr();
  VorBuilder builder({v3f(0, 0, 0), v3f(2, 0, 0), v3f(0, 2, 0), v3f(1, 0, 0)});
  testing::internal::GetCapturedStderr();
  const auto &cell = builder.cellFaces()[0];
  // Site 1 first gives the face x = 1 and site 2 the face y = 1. Site 3 then cuts at x = 0.5,
  // which removes the face x = 1; the face of site 2 moves into slot 0 and the new face is
  // appended.
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_EQ(cell[0].sites, std::make_pair(0, 2));
  EXPECT_EQ(cell[1].sites, std::make_pair(0, 3));
  // The surviving face was cut by the new bisector x = 0.5.
  for (uint32_t i = 0; i < cell[0].polygon.size(); ++i) {
    EXPECT_LE(cell[0].polygon.m_Pts[i][0], 0.5f + 1e-6f);
  }
}

TEST(VorBuilder, FailuresAreFatal)
{
  testing::internal::CaptureStderr();
  // The first and third sites coincide, so there is no direction between them to build a plane
  // from.
  EXPECT_EQ(CadmoTest::fatalMessage([] { VorBuilder({v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 0, 0)}); }),
            "Cadmo::Math::Vector::frame - cannot create frame!");
  // A face between the two axis sites would need 64 vertices.
  std::vector<v3f> sites;
  for (int i = 0; i < 64; ++i) {
    const double a = 2.0 * M_PI * i / 64.0;
    sites.emplace_back(float(2.0 * std::cos(a)), float(2.0 * std::sin(a)), 0.0f);
  }
  sites.emplace_back(0.0f, 0.0f, 1.0f);
  sites.emplace_back(0.0f, 0.0f, -1.0f);
  EXPECT_EQ(CadmoTest::fatalMessage([&] { VorBuilder builder(sites); }),
            "[voronoi3d] a cell face needs more than 48 vertices");
  testing::internal::GetCapturedStderr();
}

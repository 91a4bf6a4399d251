// Which open pieces of a mesh lay something: a flat part missing a face
// (plate, coin) prints as its solid, while sheets (terrain, an L, a dish,
// loose triangles) still lay nothing; and faces
// written apart (a CAD export's patches, corners off by a few tenths of a
// micron) are welded into the closed solid, while features a hundredth of a
// millimetre across stay.
#include "SlicerTestMeshes.h"
#include "SlicerTestSoups.h"
#include "SlicingPlanner.h"
#include "TriangleMeshPieces.h"
#include "TriangleMeshPolygonSlicer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace SlicerTest;
using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::v3f;

namespace {

// The prism without its top fan (the second n-2 triangles).
Soup withoutTop(Soup s, size_t sides)
{
  s.erase(s.begin() + std::ptrdiff_t(sides - 2), s.begin() + std::ptrdiff_t(2 * (sides - 2)));
  return s;
}

// Signed area (mm^2) and contours per slice with the polygon slicer.
struct Sliced
{
  std::vector<double> area;
  std::vector<size_t> contours;
};

Sliced sliceSoup(const Soup &soup, float z0, float z1)
{
  static std::vector<std::unique_ptr<UniformSlicingPlanner>> planners;
  planners.push_back(std::make_unique<UniformSlicingPlanner>(Box(v3f(0, 0, z0), v3f(1, 1, z1)), 0.2));
  Sliced out;
  TriangleMeshPolygonSlicer slicer;
  testing::internal::CaptureStderr();
  slicer.sliceAll(planners.back()->getPlan(), meshOfSoup(soup), false);
  testing::internal::GetCapturedStderr();
  for (uint32_t k = 0; k < slicer.m_Contours.size(); ++k) {
    out.area.push_back(brushArea(slicer.m_Contours[k], 0, slicer.mmPerInt()));
    out.contours.push_back(slicer.m_Contours[k].size());
  }
  return out;
}

void expectSameSlices(const Soup &mesh, const Soup &solid, float z1, const std::string &name, double tolerance)
{
  const Sliced s = sliceSoup(mesh, 0, z1);
  const Sliced ref = sliceSoup(solid, 0, z1);
  ASSERT_EQ(s.area.size(), ref.area.size()) << name;
  for (size_t k = 0; k < ref.area.size(); ++k) {
    EXPECT_GT(ref.area[k], 0.0) << name;
    EXPECT_NEAR(s.area[k], ref.area[k], tolerance * ref.area[k]) << name << ", slice " << k;
    EXPECT_EQ(s.contours[k], ref.contours[k]) << name << ", slice " << k;
  }
}

// The 10 mm cube's six faces each written apart, moved out by 'gap' / 2.
Soup patches(float gap)
{
  const Soup cube = prism(rectangle(0, 0, 10, 10), 0, 10);
  Soup out;
  for (const Tri &t : cube) {
    // Out along the face's normal.
    const v3f u = t[1] - t[0], v = t[2] - t[0];
    const v3f n(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const v3f d(0.5f * gap * n[0] / len, 0.5f * gap * n[1] / len, 0.5f * gap * n[2] / len);
    out.push_back({t[0] + d, t[1] + d, t[2] + d});
  }
  return out;
}

float height(float x, float y) { return 1.0f + 0.3f * std::sin(x + y); }

} // namespace

TEST(TriangleMeshOpenPieces, FlatPartsMissingAFacePrintAsTheirSolid)
{
  struct Case
  {
    std::string name;
    Soup solid;
    size_t sides;
    float height;
    bool insideOut;
  };
  const std::vector<Case> cases = {
      {"plate 2 mm", prism(rectangle(0, 0, 40, 40), 0, 2), 4, 2, false},
      {"plate 5 mm", prism(rectangle(0, 0, 40, 40), 0, 5), 4, 5, false},
      {"plate 8 mm", prism(rectangle(0, 0, 40, 40), 0, 8), 4, 8, false},
      {"plate inside out", prism(rectangle(0, 0, 40, 40), 0, 2), 4, 2, true},
      {"coin of 24 sides", prism(circle(20, 20, 15, 24), 0, 2), 24, 2, false},
      {"coin of 96 sides", prism(circle(20, 20, 15, 96), 0, 2), 96, 2, false},
  };
  for (const Case &c : cases) {
    const Soup open = withoutTop(c.insideOut ? turned(c.solid) : c.solid, c.sides);
    const TriangleMeshPieces p = analyseTriangleMeshPieces(*meshOfSoup(open));
    EXPECT_EQ(p.laid, 1u) << c.name;
    EXPECT_EQ(p.holesToClose, 1u) << c.name;
    expectSameSlices(open, c.solid, c.height, c.name, 1e-4);
  }
}

TEST(TriangleMeshOpenPieces, SheetsStillLayNothing)
{
  Soup terrain;
  for (float x = 0; x < 20; x += 2) {
    for (float y = 0; y < 20; y += 2) {
      const v3f a(x, y, height(x, y)), b(x + 2, y, height(x + 2, y)), c(x + 2, y + 2, height(x + 2, y + 2)),
          d(x, y + 2, height(x, y + 2));
      terrain.push_back({a, b, c});
      terrain.push_back({a, c, d});
    }
  }
  const Soup ell = {{v3f(60, 60, 0), v3f(70, 60, 0), v3f(70, 60, 10)},
                    {v3f(60, 60, 0), v3f(70, 60, 10), v3f(60, 60, 10)},
                    {v3f(60, 60, 0), v3f(60, 60, 10), v3f(60, 70, 10)},
                    {v3f(60, 60, 0), v3f(60, 70, 10), v3f(60, 70, 0)}};
  // A shallow dish: a spherical cap of 30 degrees, open at its rim.
  Soup dish;
  const int rings = 6, sectors = 24;
  const auto onDish = [&](int i, int j) {
    const double polar = (M_PI / 6.0) * i / rings, az = 2.0 * M_PI * j / sectors;
    return v3f(float(20 * std::sin(polar) * std::cos(az)), float(20 * std::sin(polar) * std::sin(az)),
               float(20 - 20 * std::cos(polar)));
  };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sectors; ++j) {
      dish.push_back({onDish(i, j), onDish(i + 1, j + 1), onDish(i + 1, j)});
      if (i > 0) {
        dish.push_back({onDish(i, j), onDish(i, j + 1), onDish(i + 1, j + 1)});
      }
    }
  }
  const Soup crossing = {{v3f(0, 0, 0), v3f(10, 0, 0), v3f(5, 0, 10)}, {v3f(5, -5, 2), v3f(5, 5, 2), v3f(5, 0, 8)}};
  const std::vector<std::pair<std::string, Soup>> cases = {
      {"terrain", terrain}, {"L-shaped sheet", ell}, {"shallow dish", dish}, {"crossing strays", crossing}};
  for (const auto &[name, soup] : cases) {
    for (const bool inside : {false, true}) {
      const TriangleMeshPieces p = analyseTriangleMeshPieces(*meshOfSoup(inside ? turned(soup) : soup));
      EXPECT_EQ(p.laid, 0u) << name << (inside ? " turned" : "");
      EXPECT_TRUE(p.triangles.empty()) << name << (inside ? " turned" : "");
    }
  }
}

TEST(TriangleMeshOpenPieces, FacesWrittenApartAreWeldedIntoTheirSolid)
{
  const Soup cube = prism(rectangle(0, 0, 10, 10), 0, 10);
  std::vector<std::pair<std::string, Soup>> cases;
  for (const float gap : {0.0002f, 0.001f, 0.01f}) {
    cases.emplace_back("patches " + std::to_string(gap) + " mm apart", patches(gap));
  }
  for (const float jitter : {9e-5f, 3e-4f}) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> off(-jitter, jitter);
    Soup s = cube;
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = p + v3f(off(rng), off(rng), off(rng));
      }
    }
    cases.emplace_back("corners off by " + std::to_string(jitter) + " mm", s);
  }
  for (const auto &[name, soup] : cases) {
    const TriangleMeshPieces p = analyseTriangleMeshPieces(*meshOfSoup(soup));
    EXPECT_EQ(p.pieces, 1u) << name;
    EXPECT_EQ(p.laid, 1u) << name;
    EXPECT_EQ(p.holesToClose, 0u) << name;
    EXPECT_EQ(p.triangles.size(), 12u) << name;
    expectSameSlices(soup, cube, 10, name, 5e-3);
  }
}

TEST(TriangleMeshOpenPieces, FacesWrittenApartAreWeldedWhereverTheyLieAndBesideStrays)
{
  // The ends to weld are found by cells of twice the coarse tolerance: the
  // patches and the jittered cube moved so that their corners fall on every
  // side of those cells' faces, alone or beside a stray triangle reaching
  // far (1 km; 1e13 and 1e17 mm, beyond what the cells' numbers hold).
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> off(-3e-4f, 3e-4f);
  Soup jittered = prism(rectangle(0, 0, 10, 10), 0, 10);
  for (Tri &t : jittered) {
    for (v3f &p : t) {
      p = p + v3f(off(rng), off(rng), off(rng));
    }
  }
  const std::vector<std::pair<std::string, Soup>> solids = {{"patches", patches(0.01f)}, {"jittered", jittered}};
  const std::vector<v3f> moves = {v3f(0, 0, 0), v3f(0.0101f, 0.0202f, 0.0303f), v3f(-37.3f, 11.05f, 0.013f),
                                  v3f(120.0f, -0.01f, 0.0f)};
  const std::vector<std::pair<std::string, float>> strays = {{"", 0.0f}, {"1 km", 1e6f}, {"1e13 mm", 1e13f},
                                                             {"1e17 mm", 1e17f}};
  for (const auto &[what, solid] : solids) {
    for (const v3f &m : moves) {
      for (const auto &[far, reach] : strays) {
        Soup soup;
        for (const Tri &t : solid) {
          soup.push_back({t[0] + m, t[1] + m, t[2] + m});
        }
        if (reach > 0.0f) {
          soup.push_back({v3f(20, 0, 0) + m, v3f(21, 0, 0) + m, v3f(reach, 1, 5) + m});
        }
        const std::string name = what + " moved by (" + std::to_string(m[0]) + ", " + std::to_string(m[1]) + ", " +
                                 std::to_string(m[2]) + ")" + (far.empty() ? "" : ", a stray to " + far);
        const TriangleMeshPieces p = analyseTriangleMeshPieces(*meshOfSoup(soup));
        EXPECT_EQ(p.laid, 1u) << name;
        EXPECT_EQ(p.holesToClose, 0u) << name;
        EXPECT_EQ(p.triangles.size(), 12u) << name;
      }
    }
  }
}

TEST(TriangleMeshOpenPieces, FeaturesAHundredthOfAMillimetreAcrossStay)
{
  // A wall 0.02 mm thin missing a triangle, beside a loose triangle: its two
  // faces are not welded into one.
  Soup wall = prism(rectangle(0, 0, 10, 0.02f), 0, 5);
  wall.erase(wall.begin() + 4);
  const Soup loose = {{v3f(20, 0, 0), v3f(25, 0, 1), v3f(20, 5, 4)}};
  const TriangleMeshPieces p = analyseTriangleMeshPieces(*meshOfSoup(wall + loose));
  EXPECT_EQ(p.laid, 1u);
  EXPECT_EQ(p.triangles.size(), 11u);
  // Two boxes 0.008 mm apart, each missing the face toward the other, beside
  // a loose triangle: the rims are not welded across the gap.
  const Soup left = prism(rectangle(0, 0, 10, 10), 0, 10);
  const Soup right = prism(rectangle(10.008f, 0, 20.008f, 10), 0, 10);
  const Soup apart = Soup(left.begin(), left.begin() + 6) + Soup(left.begin() + 8, left.end()) +
                     Soup(right.begin(), right.begin() + 10) + loose;
  const TriangleMeshPieces q = analyseTriangleMeshPieces(*meshOfSoup(apart));
  EXPECT_EQ(q.laid, 2u);
  EXPECT_EQ(q.holesToClose, 2u);
  const Sliced s = sliceSoup(apart, 0, 10);
  for (size_t k = 0; k < s.area.size(); ++k) {
    EXPECT_EQ(s.contours[k], 2u) << "slice " << k;
  }
}

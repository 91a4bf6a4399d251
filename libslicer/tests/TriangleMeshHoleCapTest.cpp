// The cap of a hole's loop: the triangles across it that fold least against
// each other and the rim's triangles, then of least area, each running
// against the loop, never on a forbidden diagonal; flat loops told apart
// from bent ones.
#include "TriangleMeshHoleCap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Corners = std::vector<std::array<double, 3>>;
using Cap = std::vector<std::array<uint32_t, 3>>;

double areaOf(const Corners &c, const Cap &cap)
{
  double sum = 0.0;
  for (const std::array<uint32_t, 3> &t : cap) {
    const std::array<double, 3> &a = c[t[0]], &b = c[t[1]], &d = c[t[2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    sum += 0.5 * std::sqrt(x * x + y * y + z * z);
  }
  return sum;
}

// Every edge of the loop run once the other way by the cap, every other edge
// of the cap once each way: the loop and the cap make a closed surface.
bool closesTheLoop(size_t n, const Cap &cap)
{
  std::map<std::pair<uint32_t, uint32_t>, int> runs;
  for (const std::array<uint32_t, 3> &t : cap) {
    for (size_t e = 0; e < 3; ++e) {
      runs[{t[e], t[(e + 1) % 3]}] += 1;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    runs[{i, uint32_t((i + 1) % n)}] += 1;
  }
  for (const auto &[edge, count] : runs) {
    const auto back = runs.find({edge.second, edge.first});
    if (count != 1 || back == runs.end() || back->second != 1) {
      return false;
    }
  }
  return cap.size() == n - 2;
}

} // namespace

TEST(TriangleMeshHoleCap, BentLoopsAreCappedAlongTheFacesTheyBound)
{
  struct Case
  {
    std::string name;
    Corners loop;
    bool flat;
    double area; // of the cap
  };
  const std::vector<Case> cases = {
      // A 20 x 20 x 20 box missing its +x and +y faces: the L round the
      // vertical edge at (20, 20).
      {"two faces round an edge",
       {{20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 20, 20}, {20, 20, 20}, {20, 0, 20}},
       false,
       800.0},
      // The same box missing its top and its +x face.
      {"the top and a side",
       {{20, 0, 0}, {20, 20, 0}, {20, 20, 20}, {0, 20, 20}, {0, 0, 20}, {20, 0, 20}},
       false,
       800.0},
      // A 20 x 20 x 10 box missing +x and the -y triangle along it.
      {"a face and a triangle beside it",
       {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {20, 20, 10}, {20, 0, 10}},
       false,
       300.0},
      {"a flat square", {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}}, true, 100.0},
      {"a flat L", {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}, {10, 20, 0}, {0, 20, 0}}, true, 300.0},
      {"a triangle", {{0, 0, 0}, {3, 0, 4}, {0, 5, 1}}, true, -1.0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(holeLoopIsFlat(c.loop), c.flat) << c.name;
    const Cap cap = leastFoldCap(c.loop, {}, [](size_t, size_t) { return false; });
    EXPECT_TRUE(closesTheLoop(c.loop.size(), cap)) << c.name;
    if (c.area > 0.0) {
      EXPECT_NEAR(areaOf(c.loop, cap), c.area, 1e-9) << c.name;
    }
    // Moved far off: the same cap.
    Corners far = c.loop;
    for (std::array<double, 3> &p : far) {
      p = {p[0] + 3000.0, p[1] - 2000.0, p[2] + 0.5};
    }
    EXPECT_EQ(holeLoopIsFlat(far), c.flat) << c.name << ", moved";
    EXPECT_EQ(leastFoldCap(far, {}, [](size_t, size_t) { return false; }), cap) << c.name << ", moved";
  }
}

TEST(TriangleMeshHoleCap, ForbiddenDiagonalsAndLongLoopsGiveNoCap)
{
  const Corners bent = {{20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 20, 20}, {20, 20, 20}, {20, 0, 20}};
  // The vertical edge at (20, 20) is taken: the cap goes another way round,
  // never on it.
  const Cap other = leastFoldCap(bent, {}, [](size_t i, size_t j) { return i == 1 && j == 4; });
  EXPECT_TRUE(closesTheLoop(bent.size(), other));
  EXPECT_GT(areaOf(bent, other), 800.0 + 1.0);
  for (const std::array<uint32_t, 3> &t : other) {
    for (size_t e = 0; e < 3; ++e) {
      EXPECT_FALSE((t[e] == 1 && t[(e + 1) % 3] == 4) || (t[e] == 4 && t[(e + 1) % 3] == 1));
    }
  }
  // Every diagonal taken: no cap.
  EXPECT_TRUE(leastFoldCap(bent, {}, [](size_t, size_t) { return true; }).empty());
  // Too many corners (a wavy ring): no cap, and no work spent on it.
  Corners ring;
  for (size_t k = 0; k <= k_MostCapCorners; ++k) {
    const double a = 2.0 * M_PI * double(k) / double(k_MostCapCorners + 1);
    ring.push_back({10.0 * std::cos(a), 10.0 * std::sin(a), std::sin(5.0 * a)});
  }
  EXPECT_FALSE(holeLoopIsFlat(ring));
  EXPECT_TRUE(leastFoldCap(ring, {}, [](size_t, size_t) { return false; }).empty());
  ring.pop_back();
  EXPECT_TRUE(closesTheLoop(ring.size(), leastFoldCap(ring, {}, [](size_t, size_t) { return false; })));
  // Fewer than three corners: none.
  EXPECT_TRUE(leastFoldCap({{0, 0, 0}, {1, 0, 0}}, {}, [](size_t, size_t) { return false; }).empty());
}

TEST(TriangleMeshHoleCap, ACapFollowsTheRimsTrianglesRatherThanCutThrough)
{
  // A 10 x 10 x 20 box missing its +x and +y sides, the loop as the box runs
  // it, and per edge the third corner of the box's triangle along it. The
  // missing sides (400 mm^2) meet the box's at right angles; the diagonal
  // plane with a triangle at the bottom and the top (383 mm^2) meets the
  // -y side at 135 degrees: the sides are the cap.
  const Corners loop = {{10, 10, 0}, {10, 0, 0}, {10, 0, 20}, {10, 10, 20}, {0, 10, 20}, {0, 10, 0}};
  const Corners thirds = {{0, 0, 0}, {0, 0, 0}, {0, 0, 20}, {0, 0, 20}, {0, 0, 20}, {0, 0, 0}};
  const auto none = [](size_t, size_t) { return false; };
  const Cap sides = leastFoldCap(loop, thirds, none);
  EXPECT_TRUE(closesTheLoop(loop.size(), sides));
  EXPECT_NEAR(areaOf(loop, sides), 400.0, 1e-9);
  EXPECT_TRUE(closesTheLoop(loop.size(), leastFoldCap(loop, {}, none)));
  // Moved far off, and from another first corner: the same surface.
  Corners far = loop, farThirds = thirds;
  for (std::array<double, 3> &p : far) {
    p = {p[0] + 3000.0, p[1] - 2000.0, p[2] + 0.5};
  }
  for (std::array<double, 3> &p : farThirds) {
    p = {p[0] + 3000.0, p[1] - 2000.0, p[2] + 0.5};
  }
  EXPECT_EQ(leastFoldCap(far, farThirds, none), sides);
  Corners rolled(loop.begin() + 2, loop.end()), rolledThirds(thirds.begin() + 2, thirds.end());
  rolled.insert(rolled.end(), loop.begin(), loop.begin() + 2);
  rolledThirds.insert(rolledThirds.end(), thirds.begin(), thirds.begin() + 2);
  EXPECT_NEAR(areaOf(rolled, leastFoldCap(rolled, rolledThirds, none)), 400.0, 1e-9);
  // A loop with three corners in a line (a corner on the -y side's edge):
  // no triangle of no width in the cap.
  const Corners inLine = {{10, 10, 0}, {10, 0, 0}, {10, 0, 10}, {10, 0, 20}, {10, 10, 20}, {0, 10, 20}, {0, 10, 0}};
  const Corners inLineThirds = {{0, 0, 0}, {0, 0, 0}, {0, 0, 20}, {0, 0, 20}, {0, 0, 20}, {0, 0, 20}, {0, 0, 0}};
  const Cap around = leastFoldCap(inLine, inLineThirds, none);
  EXPECT_TRUE(closesTheLoop(inLine.size(), around));
  EXPECT_NEAR(areaOf(inLine, around), 400.0, 1e-9);
  for (const std::array<uint32_t, 3> &t : around) {
    EXPECT_GT(areaOf(inLine, {t}), 1.0);
  }
}

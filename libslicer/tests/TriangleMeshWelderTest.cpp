// Welding positions within a tolerance: the welder takes, for every
// position, the position that filing them in cells of eight tolerances and
// walking those cells would take first (clusters a hair apart, coordinates
// on the cells' faces, far out, beyond what cell numbers hold); and the
// positions that have another within the tolerance are those a search over
// every pair finds.
#include "TriangleMeshNearPoints.h"
#include "TriangleMeshWelder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using P = std::array<float, 3>;

// Welding as first written: positions filed in cells of eight tolerances;
// a position looks in its own cell and in those it lies within the tolerance
// of (by x, y, z from below), newest first in each, and takes the first
// within the tolerance on every axis (only an equal one where a cell number
// would pass 1e15).
struct CellWalk
{
  double tol;
  std::map<std::array<int64_t, 3>, std::vector<uint32_t>> cells;
  std::vector<P> positions;

  uint32_t weld(const P &p)
  {
    const double cell = 8.0 * tol;
    std::array<int64_t, 3> c;
    double f[3];
    bool far = false;
    for (int a = 0; a < 3; ++a) {
      const double q = double(p[size_t(a)]) / cell;
      far = far || !(std::fabs(q) < 1e15);
      const double fl = far ? 0.0 : std::floor(q);
      c[size_t(a)] = int64_t(fl);
      f[a] = (q - fl) * cell;
    }
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = !far && f[a] < tol ? -1 : 0;
      hi[a] = !far && cell - f[a] < tol ? 1 : 0;
    }
    for (int dx = lo[0]; dx <= hi[0]; ++dx) {
      for (int dy = lo[1]; dy <= hi[1]; ++dy) {
        for (int dz = lo[2]; dz <= hi[2]; ++dz) {
          const auto it = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == cells.end()) {
            continue;
          }
          for (auto v = it->second.rbegin(); v != it->second.rend(); ++v) {
            const P &q = positions[*v];
            bool within = true;
            for (int a = 0; a < 3; ++a) {
              within = within && (far ? q[size_t(a)] == p[size_t(a)]
                                      : std::fabs(double(q[size_t(a)]) - double(p[size_t(a)])) <= tol);
            }
            if (within) {
              return *v;
            }
          }
        }
      }
    }
    cells[c].push_back(uint32_t(positions.size()));
    positions.push_back(p);
    return uint32_t(positions.size() - 1);
  }
};

// Point sets: clusters of 1-5 positions within up to 3 tolerances of a
// centre, the centres at coordinates rounded to 1/4 mm (on the faces of
// the cells) within 'spread' mm of 0, some at a centre exactly.
std::vector<P> clusters(unsigned seed, double tol, double spread, size_t count)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<P> out;
  while (out.size() < count) {
    std::array<double, 3> c;
    for (double &x : c) {
      x = std::round(u(rng) * spread * 4.0) / 4.0;
    }
    const int k = 1 + int(rng() % 5);
    for (int j = 0; j < k; ++j) {
      const double jitter = rng() % 3 == 0 ? 0.0 : 3.0 * tol;
      out.push_back({float(c[0] + u(rng) * jitter), float(c[1] + u(rng) * jitter), float(c[2] + u(rng) * jitter)});
    }
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

struct Case
{
  std::string name;
  double tol;
  double spread;
};

const std::vector<Case> k_Cases = {
    {"a hair, near 0", 1e-4, 10.0},         {"a hair, at 3 m", 1e-4, 3000.0},
    {"a hair, at 1000 km", 1e-4, 1e9},      {"a hair, past the cells (1e13 mm)", 1e-4, 1e13},
    {"coarse, near 0", 0.0101, 10.0},       {"coarse, at 3 m", 0.0101, 3000.0},
    {"coarse, past the cells (1e17 mm)", 0.0101, 1e17},
};

} // namespace

TEST(TriangleMeshWelder, TakesWhatTheCellWalkTakes)
{
  for (const Case &c : k_Cases) {
    for (const double filing : {8.0, 16.0, 32.0}) {
      for (unsigned seed = 0; seed < 2; ++seed) {
        const std::vector<P> points = clusters(seed, c.tol, c.spread, 1000);
        CellWalk walk{c.tol, {}, {}};
        TriangleMeshWelder welder(points.size(), c.tol, filing);
        std::vector<P> positions;
        for (size_t i = 0; i < points.size(); ++i) {
          const uint32_t expected = walk.weld(points[i]);
          const uint32_t got = welder.weld(points[i].data(), positions);
          ASSERT_EQ(got, expected) << c.name << ", filing " << filing << ", seed " << seed << ", point " << i;
        }
        EXPECT_EQ(positions, walk.positions) << c.name;
        // Clusters were welded (a position taken by more than one point).
        EXPECT_LT(positions.size(), points.size()) << c.name;
      }
    }
  }
}

TEST(TriangleMeshNearPoints, MarksWhatEveryPairSays)
{
  for (const Case &c : k_Cases) {
    for (unsigned seed = 0; seed < 2; ++seed) {
      // Two of every three positions asked.
      const std::vector<P> positions = clusters(seed, c.tol, c.spread, 1200);
      std::vector<uint32_t> asked;
      for (uint32_t v = 0; v < positions.size(); ++v) {
        if (v % 3 != 2) {
          asked.push_back(v);
        }
      }
      std::vector<char> near(positions.size(), 0);
      ASSERT_TRUE(markNearPoints(positions, asked, c.tol, near)) << c.name;
      std::vector<char> expected(positions.size(), 0);
      for (uint32_t a : asked) {
        for (uint32_t b : asked) {
          bool within = a != b;
          for (int k = 0; k < 3; ++k) {
            within = within && std::fabs(double(positions[a][size_t(k)]) - double(positions[b][size_t(k)])) <= c.tol;
          }
          expected[a] = char(expected[a] | (within ? 1 : 0));
        }
      }
      EXPECT_EQ(near, expected) << c.name << ", seed " << seed;
      EXPECT_GT(std::count(near.begin(), near.end(), 1), 0) << c.name;
    }
  }
}

/*
 * Turns a square grid of surface heights into an offset field for curved layers. Near-level pixels
 * are flooded into patches that keep their shape and move as one. The free pixels between them,
 * and the shift of each patch but the first, are the unknowns of one sparse least squares system.
 * The solution is written back over the grid, shifted so that its lowest value is 0, and a slope
 * limiter then runs over it. When there is nothing to curve, no patch is left or the solve fails,
 * the outputs are reset to planar layers, so the caller gets filled grids either way.
 */
#include "CurvedOffsetSolver.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Geometry/DistanceTransform.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Time.h"

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <limits>
#include <vector>

using namespace CurvedOffsets;
using Cadmo::Math::v2i;

namespace {

// Neighbour order used everywhere.
constexpr int k_Neighbours[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

// Repeats the border pixel for coordinates beyond the grid, so neighbour tests need no bounds
// checks. The grid must not be empty, since the upper clamp bound would then be -1, below the
// lower one.
uint32_t clampedAt(const Grid<uint32_t> &g, int64_t x, int64_t y)
{
  x = std::clamp<int64_t>(x, 0, int64_t(g.xsize()) - 1);
  y = std::clamp<int64_t>(y, 0, int64_t(g.ysize()) - 1);
  return g.at(x, y);
}

// A W x W offset grid: (0, 0) where 'seed' holds, (W, W) elsewhere, then the
// distance transform.
template <class F>
void nearestSeeds(Grid<v2i> &out, uint32_t w, F seed)
{
  out.allocate(w, w);
  // An offset of (W, W) is longer than any between two pixels of the grid, which reach (W-1, W-1)
  // at most, so a real seed always wins over the start value.
  const int big = int(w);
  for (uint32_t y = 0; y < w; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      out.at(x, y) = seed(x, y) ? v2i(0, 0) : v2i(big, big);
    }
  }
  Cadmo::Geometry::distanceTransform2D(out);
}

// Squares in double because int products overflow once a component passes 46340.
double squaredLength(const v2i &o)
{
  return double(o[0]) * double(o[0]) + double(o[1]) * double(o[1]);
}

// Offsets all 0 (planar layers), nothing placed, no snaps.
void fallBackToPlanar(Grid<uint32_t> &grid, Grid<uint8_t> &mask, Grid<int32_t> &snaps, const char *why)
{
  const uint32_t w = grid.xsize();
  std::cerr << Cadmo::System::Console::yellow << "[curved slicing] " << why
            << "; the layers stay planar." << Cadmo::System::Console::gray << '\n';
  grid.fill(0u);
  mask.fill(0u);
  snaps.allocate(w, grid.ysize());
  snaps.fill(0);
}

} // namespace

// A pixel is flat when it has material and no direct neighbour with material differs from it by
// more than v. Neighbours without material are passed over, and one beyond the border clamps to
// the pixel itself, so neither a hole nor the grid's edge makes a pixel steep.
bool isFlatPixel(const Grid<uint32_t> &grid, int32_t x, int32_t y, int64_t v)
{
  const int64_t c = clampedAt(grid, x, y);
  if (c >= int64_t(k_NoMaterial)) {
    return false;
  }
  for (const auto &o : k_Neighbours) {
    const int64_t n = clampedAt(grid, int64_t(x) + o[0], int64_t(y) + o[1]);
    if (n < int64_t(k_NoMaterial) && std::llabs(n - c) > v) {
      return false;
    }
  }
  return true;
}

// Sweeps the grid in place until a whole pass changes nothing, and returns the number of passes,
// the last idle one included. With top set it lowers neighbours above centre + step, otherwise it
// raises those below centre - step: for a centre of 100 and a step of 10, a neighbour of 130 drops
// to 110, or one of 50 rises to 90. Values move one way only and stay within the grid's own range,
// so the loop ends, provided step is not negative.
int32_t limitSlope(int64_t step, Grid<uint32_t> &grid, Grid<int32_t> *snaps, bool top)
{
  const int64_t w = grid.xsize(), h = grid.ysize();
  const double s = double(step);
  int32_t passes = 0;
  bool changed = true;
  while (changed) {
    changed = false;
    ++passes;
    // Border pixels are not centres themselves but are still changed as neighbours. Diagonal
    // neighbours get the same step as direct ones.
    for (int64_t y = 1; y + 1 < h; ++y) {
      for (int64_t x = 1; x + 1 < w; ++x) {
        const double c = double(grid.at(x, y));
        bool any = false;
        for (int64_t j = -1; j <= 1; ++j) {
          for (int64_t i = -1; i <= 1; ++i) {
            uint32_t &n = grid.at(x + i, y + j);
            if (top ? double(n) > c + s : double(n) < c - s) {
              n = uint32_t(int64_t(top ? c + s : c - s));
              any = true;
            }
          }
        }
        if (any) {
          changed = true;
          // The snap dropped belongs to the centre whose window was changed, not to the neighbour
          // that moved.
          if (snaps != nullptr) {
            snaps->at(x, y) = 0;
          }
        }
      }
    }
  }
  return passes;
}

// Works through numbered steps whose order matters: labels feed the equations, the solution feeds
// the heights, and the snaps need the heights before the shield alters them. The grid is both
// input and output; mask and snaps are outputs, and statsOut may be null.
void solveCurvedOffsets(const Cadmo::Geometry::AAB<3, float> &grid_box, const CurvedRegion &roi, Grid<uint32_t> &grid,
                        Grid<uint8_t> &mask, double pixel_size_mm, double slope, double filter_mm,
                        Grid<int32_t> &snaps, bool top, SolveStats *statsOut)
{
  using Cadmo::System::Time::milliseconds;
  const int64_t t0 = milliseconds();
  SolveStats stats;
  const uint32_t w = grid.xsize();
  CADMO_ASSERT(grid.ysize() == w && mask.xsize() == w && mask.ysize() == w);
  // The region is half open and clipped to the grid: x from -5 to 3000 on a 2048 grid becomes 0 to
  // 2048.
  const int32_t x0 = std::max(0, roi.x0), y0 = std::max(0, roi.y0);
  const int32_t x1 = std::min(int32_t(w), roi.x1), y1 = std::min(int32_t(w), roi.y1);
  // Has to run on every way out, or the caller's stats stay unset.
  const auto finish = [&] {
    stats.total_ms = double(milliseconds() - t0);
    if (statsOut != nullptr) {
      *statsOut = stats;
    }
  };
  if (w == 0 || x1 <= x0 || y1 <= y0) {
    stats.planar = true;
    fallBackToPlanar(grid, mask, snaps, "nothing to curve");
    finish();
    return;
  }

  // 1. Constants.
  const Grid<uint32_t> orig = grid;
  const float dz = grid_box.maxs[2] - grid_box.mins[2];
  // Heights are counted in 2^24 units over the box's height, which must be above zero. For a 10 mm
  // box, 0.05 mm pixels and a slope of 0.5, scale is 1677721.6 and V, the largest step between
  // flat neighbours, is 41943.
  const double scale = double(1u << 24) / double(dz);
  const int64_t V = int64_t(std::floor(pixel_size_mm * slope * scale));
  const double r = filter_mm / pixel_size_mm;
  const int64_t S = int64_t(std::floor(pixel_size_mm * filter_mm * scale));

  const int32_t rw = x1 - x0, rh = y1 - y0;
  const auto inRegion = [&](int64_t x, int64_t y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  // Index into the arrays that cover only the region, so it is valid just for pixels inside it.
  // With x0 = 10, y0 = 20 and rw = 50, pixel (12, 21) gives 2 + 50 = 52.
  const auto rid = [&](int64_t x, int64_t y) { return size_t(x - x0) + size_t(rw) * size_t(y - y0); };
  std::vector<int32_t> labels(size_t(rw) * size_t(rh), -1);

  // 2. Flat patches, flooded breadth first through the four neighbours.
  std::vector<int64_t> sizes;
  std::deque<std::pair<int32_t, int32_t>> queue;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      if (labels[rid(x, y)] != -1 || !isFlatPixel(grid, x, y, V)) {
        continue;
      }
      const int32_t id = int32_t(sizes.size());
      sizes.push_back(0);
      labels[rid(x, y)] = id;
      queue.emplace_back(x, y);
      while (!queue.empty()) {
        const auto [px, py] = queue.front();
        queue.pop_front();
        for (const auto &o : k_Neighbours) {
          const int32_t nx = px + o[0], ny = py + o[1];
          if (inRegion(nx, ny) && labels[rid(nx, ny)] == -1 && isFlatPixel(grid, nx, ny, V)) {
            // Labelled when queued rather than when taken out, so that no pixel enters the queue
            // twice.
            labels[rid(nx, ny)] = id;
            ++sizes[size_t(id)];
            queue.emplace_back(nx, ny);
          }
        }
      }
    }
  }
  stats.patches_found = int32_t(sizes.size());
  std::cerr << "found " << sizes.size() << " connected components.\n";

  // 3. Area filter, keeping the order of the ids.
  std::vector<int32_t> renumber(sizes.size(), -1);
  int32_t patches = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    // The filter radius in pixels, squared, is the least count kept. With r = 40 the limit is
    // 1600, so counts of 500, 3000, 20 and 1800 renumber to -1, 0, -1 and 1. Pixels of dropped
    // patches become free and are solved like the rest.
    if (!(double(sizes[k]) < r * r)) {
      renumber[k] = patches++;
    }
  }
  for (int32_t &l : labels) {
    l = l >= 0 ? renumber[size_t(l)] : -1;
  }
  stats.patches = patches;
  std::cerr << "after area filtering: " << patches << " connected components.\n";
  if (patches == 0) {
    stats.planar = true;
    fallBackToPlanar(grid, mask, snaps, "no flat area is left to hold the curved layers");
    finish();
    return;
  }
  const auto labelAt = [&](int64_t x, int64_t y) { return inRegion(x, y) ? labels[rid(x, y)] : -1; };

  // 4. The nearest patch pixel of every pixel.
  Grid<v2i> nearest;
  nearestSeeds(nearest, w, [&](uint32_t x, uint32_t y) { return labelAt(x, y) >= 0; });

  // 5. Snap mask: the narrow gaps that closing a patch by r would fill.
  std::vector<uint8_t> snapMask(size_t(w) * size_t(w), 0);
  {
    // Only patches that are the nearest of some free region pixel can mark.
    std::vector<uint8_t> candidate(size_t(patches), 0);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        const v2i o = nearest.at(x, y);
        if (labels[rid(x, y)] == -1 && inRegion(x + o[0], y + o[1]) && labels[rid(x + o[0], y + o[1])] >= 0) {
          candidate[size_t(labels[rid(x + o[0], y + o[1])])] = 1;
        }
      }
    }
    Grid<v2i> toPatch, away;
    const double r2 = r * r;
    for (int32_t k = 0; k < patches; ++k) {
      if (!candidate[size_t(k)]) {
        continue;
      }
      nearestSeeds(toPatch, w, [&](uint32_t x, uint32_t y) { return labelAt(x, y) == k; });
      // Distance to the nearest pixel lying r or more from patch k. A pixel d outside a straight
      // edge is only about r - d from there and is not marked, while one in a slot of the patch
      // much narrower than r is farther than r from any such pixel and is.
      nearestSeeds(away, w, [&](uint32_t x, uint32_t y) { return !(squaredLength(toPatch.at(x, y)) < r2); });
      for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
          if (labels[rid(x, y)] != -1) {
            continue;
          }
          const v2i o = nearest.at(x, y);
          if (labelAt(x + o[0], y + o[1]) == k && squaredLength(away.at(x, y)) > r2) {
            snapMask[size_t(x) + size_t(w) * size_t(y)] = 1;
          }
        }
      }
    }
  }
  const auto snapped = [&](int64_t x, int64_t y) { return snapMask[size_t(x) + size_t(w) * size_t(y)] != 0; };

  // 6. Unknowns: the free pixels of the region, then one per patch c >= 1.
  std::vector<int32_t> cid(labels.size(), -1);
  int32_t numToSolve = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      if (labels[rid(x, y)] == -1) {
        cid[rid(x, y)] = numToSolve++;
      }
    }
  }
  // Patch 0 has no unknown: its offset is fixed at 0, which anchors all the others. With 100 free
  // pixels and 3 patches there are 102 unknowns, patch 1 in column 100 and patch 2 in column 101.
  const int32_t unknowns = numToSolve + patches - 1;
  stats.free_pixels = numToSolve;
  stats.unknowns = unknowns;

  // 7. Equations: a patch neighbour pins the pixel, a free one ties the two
  // by one slope step (none across a snap or a pixel without material).
  std::vector<Eigen::Triplet<double>> entries;
  std::vector<double> rhs;
  entries.reserve(size_t(numToSolve) * 8u);
  rhs.reserve(size_t(numToSolve) * 4u);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t p = cid[rid(x, y)];
      if (p < 0) {
        continue;
      }
      CADMO_ASSERT(p > -1 && p < numToSolve && "cid > -1 && cid < num_to_solve");
      bool inEqn = false;
      for (const auto &o : k_Neighbours) {
        const int32_t nx = x + o[0], ny = y + o[1];
        if (!inRegion(nx, ny)) {
          continue;
        }
        // The row is only used up when a right-hand side is pushed, so the row numbers and rhs
        // must grow together.
        const int32_t row = int32_t(rhs.size());
        const int32_t q = cid[rid(nx, ny)];
        const uint32_t gq = grid.at(nx, ny);
        if (q == -1) {
          const int32_t comp = labels[rid(nx, ny)];
          CADMO_ASSERT(comp > -1 && "comp > -1");
          if (gq < k_NoMaterial) {
            entries.emplace_back(row, p, 1.0);
            // The row says pixel - patch offset = neighbour's height. For patch 0 the offset term
            // is left out because it is 0.
            if (comp >= 1) {
              entries.emplace_back(row, numToSolve + comp - 1, -1.0);
            }
            rhs.push_back(double(gq));
            inEqn = true;
          }
        } else {
          CADMO_ASSERT(q > -1 && "nid > -1");
          const uint32_t gp = grid.at(x, y);
          double b = 0.0;
          // Each free pair is met from both sides and gives two rows. With heights 100 and 300
          // they read p - q = V and q - p = -V, the same equation. With equal heights both sides
          // get -V, and least squares settles the contradiction at no step.
          if (!snapped(x, y) && !snapped(nx, ny) && gp < k_NoMaterial && gq < k_NoMaterial) {
            b = gq > gp ? double(V) : -double(V);
          }
          entries.emplace_back(row, p, 1.0);
          entries.emplace_back(row, q, -1.0);
          rhs.push_back(b);
          inEqn = true;
        }
      }
      // Holds because a region with both a free pixel and a patch has at least two pixels, so each
      // has a neighbour inside, and a patch pixel always has material.
      CADMO_ASSERT(inEqn && "in_eqn");
    }
  }
  stats.equations = int32_t(rhs.size());

  // 8. Least squares through the normal equations. A system without
  // unknowns is not solved.
  Eigen::VectorXd solution = Eigen::VectorXd::Zero(std::max(unknowns, 0));
  // One patch that fills the whole region leaves no unknowns; the solution stays empty and
  // offsetOf gives 0 without reading it.
  if (unknowns > 0) {
    std::cerr << "solving ...";
    const int64_t tf = milliseconds();
    Eigen::SparseMatrix<double> A(Eigen::Index(rhs.size()), unknowns);
    A.setFromTriplets(entries.begin(), entries.end());
    // Frees the triplets before the factorisation, whose fill-in needs memory of its own.
    entries.clear();
    entries.shrink_to_fit();
    const Eigen::Map<const Eigen::VectorXd> b(rhs.data(), Eigen::Index(rhs.size()));
    const Eigen::SparseMatrix<double> AtA = (A.transpose() * A).pruned();
    const Eigen::VectorXd Atb = A.transpose() * b;
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    lu.analyzePattern(AtA);
    lu.factorize(AtA);
    bool ok = lu.info() == Eigen::Success;
    if (ok) {
      solution = lu.solve(Atb);
      ok = lu.info() == Eigen::Success && solution.allFinite();
    }
    stats.factorize_ms = double(milliseconds() - tf);
    std::cerr << " done.\n";
    if (ok) {
      // Rows every unknown takes part in pin it to a patch; a free area
      // reached by no patch leaves the system singular.
      for (Eigen::Index i = 0; i < solution.size() && ok; ++i) {
        // A nearly singular matrix can still factorise and give finite but huge values, which
        // allFinite lets through.
        ok = std::fabs(solution[i]) < 1e12;
      }
    }
    if (!ok) {
      stats.planar = true;
      fallBackToPlanar(grid, mask, snaps, "the curved layer offsets could not be solved");
      finish();
      return;
    }
  }
  const auto offsetOf = [&](int32_t comp) -> int64_t {
    return comp >= 1 ? int64_t(solution[numToSolve + comp - 1]) : 0;
  };
  for (int32_t c = 1; c < patches; ++c) {
    std::cerr << "- comp " << c << " offset: " << solution[numToSolve + c - 1] << '\n';
  }

  // 9. Write back over the whole grid; a pixel outside the region takes the
  // final value of the region pixel it clamps to.
  std::vector<int64_t> value(size_t(w) * size_t(w));
  int64_t minH = std::numeric_limits<int64_t>::max(), maxH = std::numeric_limits<int64_t>::min();
  for (int64_t Y = 0; Y < int64_t(w); ++Y) {
    for (int64_t X = 0; X < int64_t(w); ++X) {
      const int64_t x = std::clamp<int64_t>(X, x0, x1 - 1), y = std::clamp<int64_t>(Y, y0, y1 - 1);
      const int32_t comp = labels[rid(x, y)];
      int64_t v;
      if (comp >= 0) {
        mask.at(X, Y) = inRegion(X, Y) ? 1 : 0;
        // A patch pixel keeps its original height plus one shared whole-number offset, so the
        // relief within a patch survives exactly.
        v = offsetOf(comp) + int64_t(orig.at(x, y));
      } else {
        mask.at(X, Y) = grid.at(X, Y) < k_NoMaterial ? 1 : 0;
        v = int64_t(solution[cid[rid(x, y)]]);
      }
      value[size_t(X) + size_t(w) * size_t(Y)] = v;
      minH = std::min(minH, v);
      maxH = std::max(maxH, v);
    }
  }
  // Step 12's shift comes first here: the shield only compares differences.
  for (int64_t Y = 0; Y < int64_t(w); ++Y) {
    for (int64_t X = 0; X < int64_t(w); ++X) {
      grid.at(X, Y) = uint32_t(value[size_t(X) + size_t(w) * size_t(Y)] - minH);
    }
  }

  // 10. Snaps: how far the solved field lies from a snapped pixel's surface.
  std::cerr << "... snaps ...";
  snaps.allocate(w, w);
  snaps.fill(0);
  for (int64_t Y = y0; Y < y1; ++Y) {
    for (int64_t X = x0; X < x1; ++X) {
      if (!snapped(X, Y)) {
        continue;
      }
      const v2i o = nearest.at(X, Y);
      // Finds the same nearest patch that marked the pixel in step 5, so it always exists.
      const int32_t comp = labelAt(X + o[0], Y + o[1]);
      CADMO_ASSERT(comp > -1 && "comp > -1");
      CADMO_ASSERT(cid[rid(X, Y)] > -1 && "vid > -1");
      if (orig.at(X, Y) < k_NoMaterial) {
        // Uses the unshifted value because the patch offset is unshifted too; the grid would be
        // off by minH. A value of 5200 with an offset of 1000 and an original height of 4000 gives
        // a snap of 200.
        snaps.at(X, Y) = int32_t(value[size_t(X) + size_t(w) * size_t(Y)] - offsetOf(comp) - int64_t(orig.at(X, Y)));
      }
    }
  }

  // 11. Shield.
  std::cerr << "... shield ...";
  // Must come after the snaps are filled, since it zeroes those of the pixels around which it
  // changes heights.
  limitSlope(S, grid, &snaps, top);

  // 12.
  std::cerr << "min_h = " << minH << '\n' << "max_h = " << maxH << '\n';
  finish();
}

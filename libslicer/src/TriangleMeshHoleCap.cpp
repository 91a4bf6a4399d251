#include "TriangleMeshHoleCap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using D3 = std::array<double, 3>;

D3 minus(const D3 &a, const D3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 cross(const D3 &a, const D3 &b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3 &a, const D3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

bool holeLoopIsFlat(const std::vector<std::array<double, 3>> &corners)
{
  const size_t n = corners.size();
  if (n < 4) {
    return true;
  }
  D3 mean{0, 0, 0};
  for (const D3 &p : corners) {
    for (size_t a = 0; a < 3; ++a) {
      mean[a] += p[a] / double(n);
    }
  }
  // The loop's vector area (twice), about the mean.
  D3 area{0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const D3 c = cross(minus(corners[i], mean), minus(corners[(i + 1) % n], mean));
    for (size_t a = 0; a < 3; ++a) {
      area[a] += c[a];
    }
  }
  const double len = std::sqrt(dot(area, area));
  if (!(len > 0.0)) {
    return true;
  }
  for (const D3 &p : corners) {
    if (std::fabs(dot(minus(p, mean), area)) > k_FlatCapMm * len) {
      return false;
    }
  }
  return true;
}

std::vector<std::array<uint32_t, 3>> leastAreaCap(const std::vector<std::array<double, 3>> &corners,
                                                  const std::function<bool(size_t, size_t)> &forbidden)
{
  const size_t n = corners.size();
  if (n < 3 || n > k_MostCapCorners) {
    return {};
  }
  // best[i][j]: the least area of triangles across the corners i .. j
  // closed by the diagonal i-j (infinite where none avoids a forbidden
  // diagonal); split[i][j]: the corner of the triangle on i-j.
  const double none = std::numeric_limits<double>::infinity();
  std::vector<double> best(n * n, none);
  std::vector<uint16_t> split(n * n, 0);
  const auto at = [n](size_t i, size_t j) { return i * n + j; };
  for (size_t i = 0; i + 1 < n; ++i) {
    best[at(i, i + 1)] = 0.0;
  }
  // Corners relative to the first, for a little less rounding.
  std::vector<D3> p(n);
  for (size_t i = 0; i < n; ++i) {
    p[i] = minus(corners[i], corners[0]);
  }
  for (size_t span = 2; span < n; ++span) {
    for (size_t i = 0; i + span < n; ++i) {
      const size_t j = i + span;
      // i-j is the loop's own edge from the last corner to the first.
      if (!(i == 0 && j == n - 1) && forbidden(i, j)) {
        continue;
      }
      const D3 ij = minus(p[j], p[i]);
      double least = none;
      size_t arg = 0;
      for (size_t k = i + 1; k < j; ++k) {
        const double sides = best[at(i, k)] + best[at(k, j)];
        if (!(sides < least)) {
          continue;
        }
        const D3 c = cross(minus(p[k], p[i]), ij);
        const double total = sides + 0.5 * std::sqrt(dot(c, c));
        if (total < least) {
          least = total;
          arg = k;
        }
      }
      best[at(i, j)] = least;
      split[at(i, j)] = uint16_t(arg);
    }
  }
  if (!(best[at(0, n - 1)] < none)) {
    return {};
  }
  std::vector<std::array<uint32_t, 3>> cap;
  cap.reserve(n - 2);
  std::vector<std::pair<size_t, size_t>> todo{{0, n - 1}};
  while (!todo.empty()) {
    const auto [i, j] = todo.back();
    todo.pop_back();
    if (j < i + 2) {
      continue;
    }
    const size_t k = split[at(i, j)];
    // Against the loop, which runs i, k, j.
    cap.push_back({uint32_t(i), uint32_t(j), uint32_t(k)});
    todo.emplace_back(i, k);
    todo.emplace_back(k, j);
  }
  return cap;
}

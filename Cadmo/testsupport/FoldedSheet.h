// A test mesh (mm): a size x size x height plate of which only the bottom,
// the top and the -y side are left, a sheet folded over, its open sides of
// the bottom and the top written in 'steps' pieces each (fanned from their
// middles) so that its hole's rim has about 6 * steps corners.
#pragma once

#include <array>
#include <vector>

namespace test_support {

struct FoldedSheet
{
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<unsigned, 3>> triangles; // facing out
};

inline FoldedSheet foldedSheet(float size, float height, int steps)
{
  std::vector<std::array<float, 2>> rim = {{0, 0}, {size, 0}};
  for (int k = 1; k <= steps; ++k) {
    rim.push_back({size, size * float(k) / float(steps)});
  }
  for (int k = 1; k <= steps; ++k) {
    rim.push_back({size - size * float(k) / float(steps), size});
  }
  for (int k = 1; k < steps; ++k) {
    rim.push_back({0, size - size * float(k) / float(steps)});
  }
  const unsigned n = unsigned(rim.size());
  FoldedSheet out;
  for (const float z : {0.0f, height}) {
    for (const std::array<float, 2> &p : rim) {
      out.positions.push_back({p[0], p[1], z});
    }
    out.positions.push_back({size / 2, size / 2, z});
  }
  for (unsigned i = 0; i < n; ++i) {
    const unsigned j = (i + 1) % n;
    out.triangles.push_back({n, j, i});                     // bottom, facing down
    out.triangles.push_back({2 * n + 1, n + 1 + i, n + 1 + j}); // top, facing up
  }
  // The -y side: the rim's first two corners, below and above.
  out.triangles.push_back({0, 1, n + 2});
  out.triangles.push_back({0, n + 2, n + 1});
  return out;
}

} // namespace test_support

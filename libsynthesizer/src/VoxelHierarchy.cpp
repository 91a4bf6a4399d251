/*
 * Builds all coarser levels from the finest voxels and links them into a tree with neighbour
 * lists. buildVoxelHierarchy checks the ids, then sorts each level by colour class before
 * appending its parents behind it, so the finest level comes first and the root last. Links are
 * made only after the last sort, because they are indices into voxels. The same index serves
 * voxels, nodes and the arrays that parents and orientations return.
 */
#include "VoxelHierarchy.h"

#include "Cadmo/Errors/Fatal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

namespace Synthesis {

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Cadmo::Math::v4f;

// Undoes x + R * (y + R * z): id 27 at R = 4 gives (3, 2, 1), and 3 + 4 * (2 + 4 * 1) is 27 again.
v3i cellOfId(int32_t id, int R)
{
  return v3i(id % R, (id / R) % R, id / R / R);
}

// Cells share a class when their coordinates agree modulo K on all axes, which gives classes 0 to
// K^3 - 1. The cell (4, 2, 1) with K = 3 has class 1 + 3 * (2 + 3 * 1) = 16.
int colorClass(const v3i &c, int K)
{
  return (c[0] % K) + K * ((c[1] % K) + K * (c[2] % K));
}

// Halves each coordinate, so up to eight children share a parent: id 27 at R = 4 is (3, 2, 1), its
// parent (1, 1, 0) with id 3 at R = 2.
int32_t parentId(int32_t id, int R)
{
  const v3i c = cellOfId(id, R);
  const int h = R / 2;
  return c[0] / 2 + h * (c[1] / 2 + h * (c[2] / 2));
}

// Maps k in 0 ... n^3 - 1 to an offset, x running fastest. For n = 5, k = 0 is (-2, -2, -2) and k
// = 62 is the centre (0, 0, 0).
v3i neighborOffset(int k, int n)
{
  const int c = n / 2;
  return v3i(k % n - c, (k / n) % n - c, k / (n * n) - c);
}

// Swaps two components and negates one, so the dot product with v cancels. A vector along x needs
// the second form, as the first would be null; a null input returns null.
v3f orthogonalVector(const v3f &v)
{
  v3f o = (v[1] != 0.0f || v[2] != 0.0f) ? v3f(0.0f, -v[2], v[1]) : v3f(-v[2], 0.0f, v[0]);
  const float l = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
  if (l == 0.0f)
    return v3f(0.0f, 0.0f, 0.0f);
  return v3f(o[0] / l, o[1] / l, o[2] / l);
}

v3f randomUnitNormal(std::mt19937 &generator)
{
  // Two separate statements fix the order of the draws, so a given generator state yields the same
  // normal.
  const uint32_t r1 = uint32_t(generator());
  const uint32_t r2 = uint32_t(generator());
  // Keeps the upper 24 bits and divides by 2^24, which stays below 1.
  const double u1 = double(r1 >> 8) * (1.0 / 16777216.0);
  const double u2 = double(r2 >> 8) * (1.0 / 16777216.0);
  const double theta = M_PI * u1, phi = 2.0 * M_PI * u2;
  return v3f(float(std::cos(phi) * std::sin(theta)), float(std::sin(phi) * std::sin(theta)), float(std::cos(theta)));
}

std::vector<int32_t> VoxelHierarchy::parents() const
{
  std::vector<int32_t> p(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i)
    p[i] = nodes[i].parent;
  return p;
}

// Two integers per voxel come first, its neighbour count and the index in this same array where
// its list starts; the lists follow. Two voxels that neighbour each other give 1, 4, 1, 5, 1, 0.
std::vector<int32_t> VoxelHierarchy::neighborArray() const
{
  const size_t n = nodes.size();
  size_t total = 2 * n;
  for (const VoxelNode &node : nodes)
    total += node.neighbors.size();
  std::vector<int32_t> a(2 * n);
  a.reserve(total);
  for (size_t i = 0; i < n; ++i) {
    a[2 * i] = int32_t(nodes[i].neighbors.size());
    a[2 * i + 1] = int32_t(a.size());
    a.insert(a.end(), nodes[i].neighbors.begin(), nodes[i].neighbors.end());
  }
  return a;
}

std::vector<v4f> VoxelHierarchy::orientations() const
{
  std::vector<v4f> o(voxels.size());
  for (size_t i = 0; i < voxels.size(); ++i) {
    const Voxel2 &v = voxels[i];
    const v3f d = orthogonalVector(v3f(v.normal[0], v.normal[1], v.normal[2]));
    o[i] = v4f(d[0], d[1], d[2], 0.0f);
  }
  return o;
}

VoxelHierarchy buildVoxelHierarchy(const std::vector<Voxel2> &finest, int level, int n)
{
  if (level < 0 || level > e_MaxSynthesisLevel) {
    throw Cadmo::Errors::Fatal("[Optimizer] level %d outside 0 ... %d", level, e_MaxSynthesisLevel);
  }
  if (finest.empty()) {
    throw Cadmo::Errors::Fatal("[Optimizer] no voxels at level %d", level);
  }
  const int L = level;
  // Counted in 64 bits, as the number of cells outgrows an int32_t from level 11 on.
  const int64_t cells = int64_t(1) << (3 * L);
  {
    std::vector<int32_t> ids;
    ids.reserve(finest.size());
    for (const Voxel2 &v : finest) {
      if (v.id < 0 || v.id >= cells) {
        throw Cadmo::Errors::Fatal("[Optimizer] voxel id %d outside 0 ... %lld at level %d", v.id,
                                   (long long)(cells - 1), L);
      }
      ids.push_back(v.id);
    }
    std::sort(ids.begin(), ids.end());
    // Equal ids are adjacent after the sort. A repeated id would take one slot in the id-to-index
    // maps below and hide a voxel.
    auto twice = std::adjacent_find(ids.begin(), ids.end());
    if (twice != ids.end()) {
      throw Cadmo::Errors::Fatal("[Optimizer] voxel id %d given twice", *twice);
    }
  }

  VoxelHierarchy h;
  h.voxels = finest;
  h.levelRanges.assign(L + 1, VoxelRange{0, 0});
  h.subPasses.assign(L + 1, {});
  h.levelRanges[L] = VoxelRange{0, int32_t(finest.size())};
  std::mt19937 generator; // default seed 5489
  // For n = 5, K is 3: different voxels of one class lie at least 3 cells apart on some axis,
  // beyond the neighbourhood's reach of 2, so no two of them are neighbours.
  const int K = n / 2 + 1;

  for (int D = L; D >= 1; --D) {
    const int R = 1 << D;
    const VoxelRange range = h.levelRanges[D];
    // These iterators hold only until the first push_back below, so they serve the sort alone.
    auto first = h.voxels.begin() + range.offset, last = first + range.count;
    // 1-2. Sorted by colour class (ties by id, so the order does not depend on
    // the sort), one run per class present.
    std::sort(first, last, [&](const Voxel2 &a, const Voxel2 &b) {
      const int ca = colorClass(cellOfId(a.id, R), K), cb = colorClass(cellOfId(b.id, R), K);
      return ca != cb ? ca < cb : a.id < b.id;
    });
    for (int32_t i = 0; i < range.count;) {
      const int c = colorClass(cellOfId(h.voxels[range.offset + i].id, R), K);
      int32_t j = i + 1;
      while (j < range.count && colorClass(cellOfId(h.voxels[range.offset + j].id, R), K) == c)
        ++j;
      // Offsets count from the start of voxels, not of the level.
      h.subPasses[D].push_back(VoxelRange{range.offset + i, j - i});
      i = j;
    }
    // 3-4. One parent per group of children, in increasing id order.
    std::map<int32_t, std::array<double, 3>> sums;
    for (int32_t i = 0; i < range.count; ++i) {
      const Voxel2 &v = h.voxels[range.offset + i];
      // A new entry starts at zero. The map's id order fixes both the parents' order and which
      // parent gets which random draw.
      std::array<double, 3> &s = sums[parentId(v.id, R)];
      for (int k = 0; k < 3; ++k)
        s[k] += double(v.normal[k]);
    }
    // Recorded before the parents are appended, while size() is still the index of the first one.
    h.levelRanges[D - 1] = VoxelRange{int32_t(h.voxels.size()), int32_t(sums.size())};
    for (const auto &group : sums) {
      const std::array<double, 3> &s = group.second;
      const double l = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      Voxel2 parent;
      parent.id = group.first;
      // Opposed normals cancel, as (0, 0, 1) and (0, 0, -1) do, and leave no direction to
      // normalise. The generator starts from a fixed seed, so equal input gives equal normals.
      if (l <= 1e-9) {
        const v3f r = randomUnitNormal(generator);
        for (int k = 0; k < 3; ++k)
          parent.normal[k] = r[k];
      } else {
        for (int k = 0; k < 3; ++k)
          parent.normal[k] = float(s[k] / l);
      }
      h.voxels.push_back(parent);
    }
  }
  // The root level holds a single voxel and needs no split.
  h.subPasses[0].push_back(h.levelRanges[0]);

  // Nodes: parents and children level by level, then the neighbours.
  h.nodes.resize(h.voxels.size());
  for (size_t i = 0; i < h.nodes.size(); ++i)
    h.nodes[i].index = int32_t(i);
  std::unordered_map<int32_t, int32_t> previous;
  // Maps cell ids to indices for the level above the one being linked, starting with the root.
  previous[h.voxels[h.levelRanges[0].offset].id] = h.levelRanges[0].offset;
  for (int o = 1; o <= L; ++o) {
    const int R = 1 << o;
    const VoxelRange range = h.levelRanges[o];
    std::unordered_map<int32_t, int32_t> current;
    current.reserve(size_t(range.count) * 2);
    for (int32_t j = range.offset; j < range.offset + range.count; ++j) {
      // The lookup finds an entry, because the level above was made from these same parent ids.
      const int32_t p = previous.at(parentId(h.voxels[j].id, R));
      h.nodes[j].parent = p;
      h.nodes[p].children.push_back(j);
      current[h.voxels[j].id] = j;
    }
    const int cube = n * n * n, centre = cube / 2;
    // A second loop, since current must hold the whole level before neighbours are looked up.
    for (int32_t j = range.offset; j < range.offset + range.count; ++j) {
      const v3i c = cellOfId(h.voxels[j].id, R);
      for (int k = 0; k < cube; ++k) {
        if (k == centre)
          continue;
        const v3i d = neighborOffset(k, n);
        const int x = c[0] + d[0], y = c[1] + d[1], z = c[2] + d[2];
        // Without this test x = R would give the id of the cell at x = 0 in the next row, a false
        // neighbour.
        if (x < 0 || y < 0 || z < 0 || x >= R || y >= R || z >= R)
          continue;
        auto found = current.find(x + R * (y + R * z));
        if (found != current.end())
          h.nodes[j].neighbors.push_back(found->second);
      }
    }
    previous.swap(current);
  }
  return h;
}

} // namespace Synthesis

/*
 * Implements a voxel leaf with a source grid and a current grid, which start out the same. Setting
 * a threshold groups the source voxels at or above it into connected regions, keeps the largest
 * and zeroes the others in a new current grid. The source is never written, so each threshold
 * starts from the full data.
 */
#include "CSGTree_volume.h"

#include "Cadmo/Geometry/TransformBox.h"
#include "Cadmo/System/Console.h"

#include <cstring>
#include <vector>

using Cadmo::Math::v3f;

CSGTree_volume::CSGTree_volume(const v3f &voxelSize, float threshold, const GridPtr &grid)
    : CSGTree_volume(voxelSize, threshold, grid, grid)
{
}

CSGTree_volume::CSGTree_volume(const v3f &voxelSize, float threshold, const GridPtr &source, const GridPtr &current)
    : m_VoxelSize(voxelSize), m_Threshold(threshold), m_CurrentGrid(current), m_SourceGrid(source)
{
  const VoxelGrid &g = *m_SourceGrid;
  m_Box.mins = v3f(0.0f, 0.0f, 0.0f);
  m_Box.maxs = v3f(float(g.width) * voxelSize[0], float(g.height) * voxelSize[1], float(g.depth) * voxelSize[2]);
}

CSGTree_volume::~CSGTree_volume() = default;

CSGTree *CSGTree_volume::clone() const
{
  // Both grids are shared with the copy; setThreshold replaces the current grid instead of editing
  // it, so the other node keeps its own result.
  CSGTree_volume *copy = new CSGTree_volume(m_VoxelSize, m_Threshold, m_SourceGrid, m_CurrentGrid);
  copy->setTransform(m_Transform);
  return copy;
}

std::string CSGTree_volume::typeTag() const
{
  return "<volume>";
}

CSGTree::Box CSGTree_volume::bbox() const
{
  return transformBox(m_Transform, m_Box);
}

void CSGTree_volume::setThreshold(float t)
{
  m_Threshold = t;
  // Brings the threshold to the byte scale: 0.5 becomes 127.5, so bytes from 128 up pass.
  const float T = t * 255.0f;
  const VoxelGrid &src = *m_SourceGrid;
  // A grid holds fewer than 2^32 voxels: 32-bit indices (and divisions).
  const uint32_t w = src.width, h = src.height, d = src.depth;
  const uint32_t wh = w * h;
  const uint32_t n = src.size;
  std::vector<uint32_t> labels(n, 0);
  std::vector<unsigned char> visited(n, 0);
  const unsigned char *bytes = src.data;
  const auto empty = [bytes, T](uint32_t i) { return float(bytes[i]) >= T; };

  Cadmo::System::ProgressBar::start(int64_t(n));
  // Labels start at 1 because 0 marks voxels that belong to no region.
  uint32_t label = 1;
  uint32_t largest = 0;
  uint64_t largestSize = 0;
  std::vector<uint32_t> stack;
  for (uint32_t i = 0; i < n; ++i) {
    if (visited[i] || !empty(i)) {
      continue;
    }
    Cadmo::System::ProgressBar::progress(int64_t(i));
    uint64_t regionSize = 0;
    stack.push_back(i);
    // Marked when pushed, not when popped, so no voxel enters the stack twice.
    visited[i] = 1;
    while (!stack.empty()) {
      const uint32_t v = stack.back();
      stack.pop_back();
      ++regionSize;
      labels[v] = label;
      // Turns the index back into coordinates: with w 4 and h 3, index 17 gives z 1, rest 5, y 1,
      // x 1.
      const uint32_t z = v / wh;
      const uint32_t rest = v - z * wh;
      const uint32_t y = rest / w;
      const uint32_t x = rest - y * w;
      const auto visit = [&](bool inside, uint32_t j) {
        if (inside && !visited[j] && empty(j)) {
          visited[j] = 1;
          stack.push_back(j);
        }
      };
      // At a border the unsigned index may wrap, but the first argument is then false and the
      // index is not used.
      visit(x > 0, v - 1);
      visit(y > 0, v - w);
      visit(z > 0, v - wh);
      visit(x + 1 < w, v + 1);
      visit(y + 1 < h, v + w);
      visit(z + 1 < d, v + wh);
    }
    // The strict comparison lets the earliest region win a tie.
    if (regionSize > largestSize) {
      largestSize = regionSize;
      largest = label;
    }
    ++label;
  }
  Cadmo::System::ProgressBar::end();

  GridPtr current(new VoxelGrid());
  unsigned char *out = current->allocate(src.width, src.height, src.depth);
  if (n > 0) {
    std::memcpy(out, src.data, n);
  }
  for (uint32_t i = 0; i < n; ++i) {
    // Voxels below the threshold have label 0 and keep their bytes.
    if (labels[i] != 0 && labels[i] != largest) {
      out[i] = 0;
    }
  }
  m_CurrentGrid = current;
}

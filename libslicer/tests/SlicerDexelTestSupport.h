// Helpers of the dexel contouring tests: tiles of synthetic resolved fragment
// lists built from material intervals per pixel, uniform plans, and the
// extraction run over a whole tile as the slicer runs it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Cadmo/Geometry/AAB.h"

#include "DexelContours.h"
#include "DexelEdgeExtraction.h"
#include "SlicingPlan.h"

namespace dexel_test {

using v2i = Cadmo::Math::Tuple<int, 2>;
using Box = Cadmo::Geometry::AAB<3, float>;

// A V x V tile whose view box spans z from 'zmin' to 'zmax' (mm).
class SyntheticTile
{
public:
  SyntheticTile(int resolution, float zmin, float zmax)
      : m_Resolution(resolution), m_Box(Box::t_Vec(0.0f, 0.0f, zmin), Box::t_Vec(1.0f, 1.0f, zmax)),
        m_Columns(size_t(resolution) * size_t(resolution))
  {
  }

  // Material of 'brush' in pixel (x, y) from height z0 to z1 (mm).
  void add(int x, int y, double z0, double z1, int brush)
  {
    m_Columns[size_t(x) + size_t(m_Resolution) * size_t(y)].push_back({depth(z0), brush});
    m_Columns[size_t(x) + size_t(m_Resolution) * size_t(y)].push_back({depth(z1), brush});
  }
  // A record at an explicit depth (an unbalanced list, two records at one depth).
  void addRecord(int x, int y, uint32_t d, int brush)
  {
    m_Columns[size_t(x) + size_t(m_Resolution) * size_t(y)].push_back({d, brush});
  }
  // Depth of height z: z = zmax - d * (zmax - zmin) / 2^24.
  uint32_t depth(double z) const
  {
    const double unit = (double(m_Box.maxs[2]) - double(m_Box.mins[2])) / double(1u << 24);
    return uint32_t(std::llround((double(m_Box.maxs[2]) - z) / unit));
  }

  // Builds the record store: heads first, then three words per record, each
  // list sorted by decreasing depth; the facing bit alternates.
  DexelRecords records()
  {
    const size_t pixels = m_Columns.size();
    m_Words.assign(pixels, 0u);
    for (size_t i = 0; i < pixels; ++i) {
      std::vector<Event> column = m_Columns[i];
      std::stable_sort(column.begin(), column.end(), [](const Event &a, const Event &b) { return a.depth > b.depth; });
      uint32_t previous = 0;
      for (size_t k = 0; k < column.size(); ++k) {
        const uint32_t r = uint32_t(m_Words.size());
        m_Words.push_back(0u);
        m_Words.push_back(column[k].depth * 2u + uint32_t(k % 2));
        m_Words.push_back(0xabcd0000u | uint32_t(column[k].brush));
        if (k == 0) {
          m_Words[i] = r;
        } else {
          m_Words[previous] = r;
        }
        previous = r;
      }
    }
    return DexelRecords{m_Words.data(), m_Words.size(), m_Resolution};
  }

  const Box &viewBox() const { return m_Box; }
  int resolution() const { return m_Resolution; }

private:
  struct Event
  {
    uint32_t depth;
    int brush;
  };
  int m_Resolution;
  Box m_Box;
  std::vector<std::vector<Event>> m_Columns;
  std::vector<uint32_t> m_Words;
};

// n slices of thickness t from z0.
inline UniformSlicingPlan uniformPlan(double z0, double t, int n)
{
  UniformSlicingPlan plan(z0, t);
  for (int k = 0; k < n; ++k) {
    plan.m_Slices.emplace_back(z0 + k * t, z0 + (k + 1) * t);
  }
  return plan;
}

// Every pixel of the tile, -1 to V on both axes, rows outside.
inline void extractTile(SyntheticTile &tile, const SlicingPlan &plan, const v2i &origin, DexelSliceEdges &edges,
                        const DexelDepthRemap &remap = {})
{
  const DexelRecords records = tile.records();
  for (int y = -1; y <= tile.resolution(); ++y) {
    for (int x = -1; x <= tile.resolution(); ++x) {
      extractPixelEdges(v2i(x, y), tile.viewBox(), records, plan, origin, edges, remap);
    }
  }
}

using Points = std::vector<v2i>;

inline Points points(std::initializer_list<std::pair<int, int>> list)
{
  Points out;
  for (const auto &[x, y] : list) {
    out.emplace_back(x, y);
  }
  return out;
}

// Contours of every slice of the plan.
inline Cadmo::Memory::Array::Array<std::vector<SliceContour>> contourAll(DexelSliceEdges &edges, int numSlices,
                                                                         std::string &warnings)
{
  Cadmo::Memory::Array::Array<std::vector<SliceContour>> contours{uint32_t(numSlices)};
  for (int s = 0; s < numSlices; ++s) {
    contourDexelSlice(s, edges, contours, warnings);
  }
  return contours;
}

} // namespace dexel_test

// Region tools, a contour set prepared for many inside tests: the answers of
// PathTools::isInside and isInsideWithMargin (reversed false), with each
// contour's box, orientation and edges bucketed by height computed once, so
// that a test looks only at the edges level with the point. Grid units. The
// contours are borrowed and must not change while the index is used.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

namespace PathTools {

class AreaIndex
{
public:
  explicit AreaIndex(const ClipperLib::Paths &paths);

  // isInside(p, paths, false).
  bool contains(const ClipperLib::IntPoint &p) const;
  // isInsideWithMargin(p, paths, radius, false).
  bool containsWithMargin(const ClipperLib::IntPoint &p, float radius) const;
  bool empty() const { return m_Paths.empty(); }

private:
  struct Contour
  {
    ClipperLib::cInt box[4]; // min x, min y, max x, max y
    bool counterClockwise = false;
    ClipperLib::cInt y0 = 0;      // bottom of the first bucket
    ClipperLib::cInt height = 1;  // of one bucket
    uint32_t firstBucket = 0;     // into m_BucketStart
    uint32_t numBuckets = 0;
  };
  // Clipper's point-in-polygon answer (0 outside, else inside or on it) from
  // the contour's edges level with p.
  bool onOrInside(const Contour &c, size_t index, const ClipperLib::IntPoint &p) const;

  const ClipperLib::Paths &m_Paths;
  std::vector<Contour> m_Contours;
  // Per bucket, the range of m_Edges holding its edges (index of the edge's
  // end vertex in its contour).
  std::vector<uint32_t> m_BucketStart;
  std::vector<uint32_t> m_Edges;
};

} // namespace PathTools

// MatterRegion: the printed matter of a layer (closed contours, united, in
// integer path units) with what the travels ask of it: whether a point lies
// in it and whether a segment meets its outline. A cell index of the
// contours' boxes keeps the inside test to the contours about the point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <clipper.hpp>

#include "geometry/SegmentTree.h"

class MatterRegion
{
public:
  explicit MatterRegion(ClipperLib::Paths region);

  // The region kept from the layer ordered last, with the contours it was
  // united from: the layers of a prism unite the same contours.
  struct Kept
  {
    ClipperLib::Paths contours;
    std::shared_ptr<const MatterRegion> matter;
  };
  // The union of 'contours' (positive fill), the one kept when they are
  // those it was made of; 'kept' then holds the result.
  static std::shared_ptr<const MatterRegion> unite(ClipperLib::Paths contours, Kept &kept);

  const ClipperLib::Paths &region() const { return m_Region; }
  // The answer of PathTools::isInside(p, region(), false): the contours
  // holding p (their outline included), counted by orientation, above 0.
  bool contains(const v2i &p) const;
  // Whether the segment a-b meets the region's outline (a touch counts).
  bool meetsOutline(const v2i &a, const v2i &b) const;

private:
  ClipperLib::Paths m_Region;
  SegmentTree m_Tree;
  // Per contour: its box (min x, min y, max x, max y) and orientation.
  std::vector<ClipperLib::IntRect> m_Boxes;
  std::vector<char> m_Positive;
  // The cells of the region's box, m_Cell units a side, m_Columns a row:
  // the contours whose box meets each cell.
  ClipperLib::IntRect m_Box = {0, 0, -1, -1};
  int64_t m_Cell = 1;
  int64_t m_Columns = 0;
  int64_t m_Rows = 0;
  std::vector<uint32_t> m_First;
  std::vector<uint32_t> m_Members;
};

// MatterRegion: the printed matter of a layer (closed contours, united, in
// integer path units) with what the travels ask of it: whether a point lies
// in it and whether a segment meets its outline. The inside test asks only
// the contours about the point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <clipper.hpp>

#include "PathToolsQuery.h"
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
  PathTools::InsideTest m_Inside;
};

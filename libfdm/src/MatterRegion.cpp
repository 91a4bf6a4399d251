/*
 * Unites a layer's contours and answers point and segment queries on the result, through an inside
 * test and a segment tree built once in the constructor.
 */
#include "MatterRegion.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Later members read m_Region, not the moved-from parameter, so m_Region must stay declared first.
MatterRegion::MatterRegion(ClipperLib::Paths region) : m_Region(std::move(region)), m_Inside(m_Region, false)
{
  m_Tree.insertContours(m_Region);
  m_Tree.buildCellIndex(); // the travels ask whether they cross the outline
}

std::shared_ptr<const MatterRegion> MatterRegion::unite(ClipperLib::Paths contours, Kept &kept)
{
  if (kept.matter == nullptr || kept.contours != contours) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(contours, ClipperLib::ptSubject, true);
    ClipperLib::Paths united;
    clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    // Replacing the kept pointer leaves regions still held by earlier callers alive.
    kept.matter = std::make_shared<const MatterRegion>(std::move(united));
    kept.contours = std::move(contours);
  }
  return kept.matter;
}

bool MatterRegion::contains(const v2i &p) const { return m_Inside.contains(ClipperLib::IntPoint(p[0], p[1]), m_Region); }

bool MatterRegion::meetsOutline(const v2i &a, const v2i &b) const
{
  v2d hit;
  return m_Tree.hasClosest(a, b, hit);
}

#include "TravelObstacles.h"

#include "PathToolsQuery.h"

void TravelObstacles::setMatter(ClipperLib::Paths region)
{
  matter = std::move(region);
  matterTree = SegmentTree();
  matterTree.insertContours(matter);
  matterKnown = true;
}

bool TravelObstacles::staysOverMatter(const std::vector<v2i> &route) const
{
  if (route.empty()) {
    return true;
  }
  if (!PathTools::isInside(ClipperLib::IntPoint(route.front()[0], route.front()[1]), matter, false)) {
    return false;
  }
  v2d hit;
  for (size_t i = 1; i < route.size(); ++i) {
    if (matterTree.hasClosest(route[i - 1], route[i], hit)) {
      return false;
    }
  }
  return true;
}

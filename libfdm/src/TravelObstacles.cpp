/*
 * Judges a travel polyline against areas: whether it stays over the layer's printed matter, which
 * must be known by then, and how much of its length leaves a given region.
 */
#include "TravelObstacles.h"

#include <cmath>

#include "PathToolsQuery.h"

bool TravelObstacles::staysOverMatter(const std::vector<v2i> &route) const
{
  if (route.empty()) {
    return true;
  }
  if (!matter->contains(route.front())) {
    return false;
  }
  // With the start inside, only crossing the outline could lead out, so no other vertex needs
  // testing.
  for (size_t i = 1; i < route.size(); ++i) {
    if (matter->meetsOutline(route[i - 1], route[i])) {
      return false;
    }
  }
  return true;
}

double TravelObstacles::lengthOutside(const std::vector<v2i> &route, const ClipperLib::Paths &region)
{
  if (route.size() < 2) {
    return 0.0;
  }
  ClipperLib::Path line;
  line.reserve(route.size());
  for (const v2i &p : route) {
    line.emplace_back(p[0], p[1]);
  }
  ClipperLib::Clipper clipper;
  clipper.AddPath(line, ClipperLib::ptSubject, false);
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  // Clipper gives open subjects back only through a PolyTree; Execute into plain Paths throws for
  // them.
  ClipperLib::PolyTree outside;
  clipper.Execute(ClipperLib::ctDifference, outside, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  ClipperLib::Paths pieces;
  ClipperLib::OpenPathsFromPolyTree(outside, pieces);
  double length = 0.0;
  for (const ClipperLib::Path &piece : pieces) {
    for (size_t i = 1; i < piece.size(); ++i) {
      length += std::hypot(double(piece[i].X - piece[i - 1].X), double(piece[i].Y - piece[i - 1].Y));
    }
  }
  return length;
}

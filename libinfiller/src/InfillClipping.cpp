/*
 * Cuts open infill lines down to the closed region of a layer and measures that region's bounding
 * rectangle. Both functions keep no state; the clipping appends to its output, while the bounds
 * overwrite theirs.
 */
#include "InfillClipping.h"

#include <algorithm>
#include <cfloat>

void clipLinesToSurfaces(const ClipperLib::Paths &lines, const ClipperLib::Paths &surfaces, ClipperLib::Paths &out)
{
  if (lines.empty()) {
    return;
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(lines, ClipperLib::ptSubject, false);
  clipper.AddPaths(surfaces, ClipperLib::ptClip, true);
  // Clipper returns open paths through a PolyTree; its Execute overload that fills plain Paths
  // rejects an open subject. OpenPathsFromPolyTree then picks the polylines out of the tree.
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  out.reserve(out.size() + open.size());
  for (ClipperLib::Path &path : open) {
    if (path.size() < 2) {
      continue;
    }
    for (ClipperLib::IntPoint &p : path) {
      p.Z = 0;
    }
    out.push_back(std::move(path));
  }
}

void surfacesBounds(const ClipperLib::Paths &surfaces, double &x0, double &y0, double &x1, double &y1)
{
  x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
  for (const ClipperLib::Path &path : surfaces) {
    for (const ClipperLib::IntPoint &p : path) {
      x0 = std::min(x0, double(p.X));
      y0 = std::min(y0, double(p.Y));
      x1 = std::max(x1, double(p.X));
      y1 = std::max(y1, double(p.Y));
    }
  }
}

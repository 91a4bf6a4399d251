#include "InfillClipping.h"

void clipLinesToSurfaces(const ClipperLib::Paths &lines, const ClipperLib::Paths &surfaces, ClipperLib::Paths &out)
{
  if (lines.empty()) {
    return;
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(lines, ClipperLib::ptSubject, false);
  clipper.AddPaths(surfaces, ClipperLib::ptClip, true);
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

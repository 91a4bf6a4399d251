/*
 * Combines contour sets with Clipper. The plain closed operations share one helper and differ in
 * operation and fill rule, while those with open paths or nested results go through a polygon
 * tree. Loop cutting builds on the open-path intersection, so it yields runs rather than closed
 * contours. Nothing is kept between calls.
 */
#include "PathToolsBoolean.h"

#include "PathToolsTree.h"

namespace PathTools {

namespace {

void execute(ClipperLib::ClipType op, const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out,
             ClipperLib::PolyFillType fillType)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(p, ClipperLib::ptSubject, true);
  clipper.AddPaths(q, ClipperLib::ptClip, true);
  // The result is built apart and swapped in last, so out may be the same object as p or q.
  ClipperLib::Paths result;
  clipper.Execute(op, result, fillType, fillType);
  out.swap(result);
}

} // namespace

void intersectOpenPaths(const ClipperLib::Paths &paths, const ClipperLib::Paths &region, ClipperLib::Paths &out)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths, ClipperLib::ptSubject, false);
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  // Clipper delivers open results through a PolyTree only; executing into plain Paths fails when a
  // subject is open.
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::OpenPathsFromPolyTree(tree, out);
}

void unionContours(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out)
{
  execute(ClipperLib::ctUnion, p, q, out, ClipperLib::pftPositive);
}

void differenceContours(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out,
                        ClipperLib::PolyFillType fillType)
{
  execute(ClipperLib::ctDifference, p, q, out, fillType);
}

void differenceToTree(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::PolyTree &out, bool pClosed,
                      bool qClosed)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(p, ClipperLib::ptSubject, pClosed);
  clipper.AddPaths(q, ClipperLib::ptClip, qClosed);
  clipper.Execute(ClipperLib::ctDifference, out, ClipperLib::pftPositive, ClipperLib::pftPositive);
}

void intersectContours(const ClipperLib::Paths &p, const ClipperLib::Paths &q, ClipperLib::Paths &out)
{
  execute(ClipperLib::ctIntersection, p, q, out, ClipperLib::pftPositive);
}

void unionContoursEvenOdd(const ClipperLib::Paths &p, std::vector<ClipperLib::Paths> &groups)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(p, ClipperLib::ptSubject, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  groupPolygons(tree, groups);
}

void clipLoopsByRegion(const ClipperLib::Paths &loops, const ClipperLib::Paths &region,
                       const ClipperLib::Paths &secondRegion, ClipperLib::Paths &out)
{
  ClipperLib::Paths runs = loops;
  for (ClipperLib::Path &run : runs) {
    if (!run.empty()) {
      // An open path has no edge from its last point back to its first. A square of 4 points
      // becomes a run of 5, so its fourth side is cut as well.
      run.push_back(run.front());
    }
  }
  ClipperLib::Paths pieces;
  intersectOpenPaths(runs, region, pieces);
  if (!secondRegion.empty()) {
    ClipperLib::Paths second;
    intersectOpenPaths(runs, secondRegion, second);
    // A tie keeps the cut by the first region. No pieces at all also counts as fewer, so out can
    // end up empty.
    if (second.size() < pieces.size()) {
      pieces.swap(second);
    }
  }
  out.swap(pieces);
}

} // namespace PathTools

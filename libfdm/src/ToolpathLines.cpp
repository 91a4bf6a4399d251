#include "ToolpathLines.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>

#include "PathTools.h"

namespace ToolpathLines {

// Lines across the box of 'region' turned by -angle, 'step' apart and running
// 'step' past it, turned back by +angle; with 'alternate' the first line runs
// from the highest x to the lowest and each next one the other way.
ClipperLib::Paths linesAcross(const ClipperLib::Paths &region, float angle, float step, bool alternate)
{
  const float ca = std::cos(angle);
  const float sa = std::sin(angle);
  const v4f box = PathTools::boundingBoxF(region);
  float lo[2] = {FLT_MAX, FLT_MAX};
  float hi[2] = {-FLT_MAX, -FLT_MAX};
  const float corners[4][2] = {{box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
  for (const auto &corner : corners) {
    const float x = corner[0] * ca + corner[1] * sa;
    const float y = -corner[0] * sa + corner[1] * ca;
    lo[0] = std::min(lo[0], x);
    lo[1] = std::min(lo[1], y);
    hi[0] = std::max(hi[0], x);
    hi[1] = std::max(hi[1], y);
  }
  ClipperLib::Paths lines;
  const float xLow = lo[0] - step;
  const float xHigh = hi[0] + step;
  for (int64_t i = 0;; ++i) {
    const float y = (lo[1] - step) + float(i) * step;
    if (!(y < hi[1] + step)) {
      break;
    }
    float x0 = xLow;
    float x1 = xHigh;
    if (alternate && i % 2 == 0) {
      std::swap(x0, x1);
    }
    lines.push_back({ClipperLib::IntPoint(ClipperLib::cInt(x0 * ca - y * sa), ClipperLib::cInt(x0 * sa + y * ca)),
                     ClipperLib::IntPoint(ClipperLib::cInt(x1 * ca - y * sa), ClipperLib::cInt(x1 * sa + y * ca))});
  }
  return lines;
}

// The open pieces of 'lines' inside the closed 'region'.
ClipperLib::Paths clipLines(const ClipperLib::Paths &lines, const ClipperLib::Paths &region,
                            ClipperLib::PolyFillType fill)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(lines, ClipperLib::ptSubject, false);
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, fill, fill);
  ClipperLib::Paths pieces;
  ClipperLib::OpenPathsFromPolyTree(tree, pieces);
  return pieces;
}

} // namespace ToolpathLines

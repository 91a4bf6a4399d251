/*
 * Moves geometry between Clipper's integer paths and the outlines and Path objects of the toolpath
 * stages. Points are converted one by one in order, so an outline keeps its path's vertex count.
 * The z given by tagging is lost in an outline, but the Path maker reads it first and stores it as
 * the region id.
 */
#include "PathToolsConvert.h"

#include "geometry/Geom2D.h"

namespace PathTools {

void clipperToOutline(const ClipperLib::Path &path, std::vector<v2i> &outline)
{
  outline.clear();
  outline.reserve(path.size());
  for (const ClipperLib::IntPoint &p : path) {
    outline.push_back(Geom2D::intPointToV2i(p));
  }
}

void clipperToOutline(const ClipperLib::Paths &paths, std::vector<std::vector<v2i>> &outlines)
{
  outlines.resize(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    clipperToOutline(paths[k], outlines[k]);
  }
}

void appendContour(const std::vector<v2i> &outline, ClipperLib::Paths &paths)
{
  ClipperLib::Path path;
  path.reserve(outline.size());
  for (const v2i &p : outline) {
    path.push_back(Geom2D::v2iToIntPoint(p));
  }
  paths.push_back(std::move(path));
}

// An empty path still uses up an id, so ids match positions in the set: start 5 with three paths
// gives 5, 6, 7 and returns 8.
int tagPathIds(ClipperLib::Paths &paths, int start)
{
  int id = start;
  for (ClipperLib::Path &path : paths) {
    for (ClipperLib::IntPoint &p : path) {
      p.Z = id;
    }
    ++id;
  }
  return id;
}

void removeDuplicateClosingPoints(ClipperLib::Path &path, size_t minCount)
{
  // The points A, B, A, A with minCount 1 shrink to A, B. A minCount of 0 lets a single point
  // remove itself.
  while (path.size() > minCount && path.back().X == path.front().X && path.back().Y == path.front().Y) {
    path.pop_back();
  }
}

void appendPathFromClipper(const ClipperLib::Path &path, std::vector<::Path::Ptr> &paths, bool closed, int tool,
                           int type, float flowMul, float speedMul, double cleanDistance)
{
  ClipperLib::Path copy = path;
  if (closed) {
    ClipperLib::CleanPolygon(copy, cleanDistance);
    if (copy.size() < 2) {
      return;
    }
  } else if (copy.empty()) {
    return;
  }
  std::vector<v2i> outline;
  clipperToOutline(copy, outline);
  if (closed) {
    outline.push_back(outline.front());
  }
  // Read after the clean-up, so the id comes from the first point that survived it; the size
  // checks above guarantee there is one.
  const int32_t regionId = static_cast<int32_t>(copy.front().Z);
  paths.push_back(::Path::Ptr(new ::Path(outline, type, tool, regionId, closed, flowMul, speedMul)));
}

void appendPathsFromClipper(const ClipperLib::Paths &contours, std::vector<::Path::Ptr> &paths, bool closed, int tool,
                            int type, float flowMul, float speedMul, double cleanDistance)
{
  for (const ClipperLib::Path &path : contours) {
    appendPathFromClipper(path, paths, closed, tool, type, flowMul, speedMul, cleanDistance);
  }
}

} // namespace PathTools

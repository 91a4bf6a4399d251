/*
 * Cuts, shortens and thins out integer polylines. The walks and the equal cuts measure length with
 * the same single-precision distance, while the two simplifiers convert Clipper paths to the form
 * the Contour functions take and write the surviving points back in place. The splitting functions
 * build their result in local vectors and swap it out last, so the output is replaced only when
 * the result is complete.
 */
#include "PathToolsSplit.h"

#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Geometry/Contour.h"

#include "geometry/Geom2D.h"

#include "PathToolsConvert.h"
#include "PathToolsQuery.h"

namespace PathTools {

namespace {

float distance(const v2i &a, const v2i &b)
{
  // Each coordinate becomes a float before the subtraction, so the difference is not formed in
  // integers.
  const float dx = float(b.x()) - float(a.x());
  const float dy = float(b.y()) - float(a.y());
  return std::sqrt(dx * dx + dy * dy);
}

// The walk from start to vertex k in steps of step (+1 or -1), then target.
float walk(const std::vector<v2i> &c, int start, int k, int step, const v2i &target, std::vector<v2i> &out)
{
  const int n = int(c.size());
  out.clear();
  float length = 0.0f;
  int i = start;
  for (int visited = 0; visited < n; ++visited) {
    if (visited > 0) {
      length += distance(out.back(), c[i]);
    }
    out.push_back(c[i]);
    if (i == k) {
      break;
    }
    // Adding n before the second modulo keeps the index in range for step -1: with n = 5, index 0
    // gives (-1 + 5) % 5 = 4.
    i = ((i + step) % n + n) % n;
  }
  length += distance(c[k], target);
  out.push_back(target);
  return length;
}

} // namespace

void extractSubContour(const std::vector<v2i> &outline, int start, const v2i &target, std::vector<v2i> &out)
{
  const int k = closestVertex(outline, target);
  CADMO_ASSERT(start >= 0 && start < int(outline.size()));
  std::vector<v2i> forward, backward;
  // Both walks end at the same vertex k, so their lengths differ just by the way round. If start
  // is already k, each holds that vertex and the target, and the lengths tie.
  const float forwardLength = walk(outline, start, k, 1, target, forward);
  const float backwardLength = walk(outline, start, k, -1, target, backward);
  out.swap(backwardLength < forwardLength ? backward : forward);
}

void splitEqualLength(const std::vector<v2i> &polyline, int pieces, std::vector<std::vector<v2i>> &out)
{
  const std::vector<v2i> &path_in = polyline;
  CADMO_ASSERT(path_in.size() > 0);
  float total = 0.0f;
  for (size_t i = 1; i < path_in.size(); ++i) {
    total += distance(path_in[i - 1], path_in[i]);
  }
  const float q = total / float(pieces);
  std::vector<std::vector<v2i>> result(1);
  result.back().push_back(path_in[0]);
  float t = 0.0f;
  for (size_t i = 1; i < path_in.size(); ++i) {
    const v2i &a = path_in[i - 1];
    const v2i &b = path_in[i];
    const float f = distance(a, b);
    t += f;
    // t is the length since the last cut, including the whole current edge, so one long edge can
    // be cut repeatedly. An edge of length 10 in 4 pieces has q = 2.5 and is cut at 2.5, 5 and 7.5
    // before rounding; then t is 2.5 and the loop ends. The size check stops accumulated rounding
    // from adding a further piece. An edge of length 0 does not raise t, so it causes no division
    // by zero.
    while (t > q && int(result.size()) < pieces) {
      const float along = (q - (t - f)) / f;
      const v2i cut(int(std::round(float(a.x()) + float(b.x() - a.x()) * along)),
                    int(std::round(float(a.y()) + float(b.y() - a.y()) * along)));
      result.back().push_back(cut);
      result.emplace_back(1, cut);
      t -= q;
    }
    result.back().push_back(b);
  }
  out.swap(result);
}

void simplifyContours(ClipperLib::Paths &paths, float tolerance)
{
  std::vector<v2i> outline, kept;
  for (ClipperLib::Path &path : paths) {
    clipperToOutline(path, outline);
    Cadmo::Geometry::Contour::simplifyPolyline(outline, kept, tolerance);
    path.clear();
    for (const v2i &p : kept) {
      path.push_back(Geom2D::v2iToIntPoint(p));
    }
  }
}

void simplifyPolylines(ClipperLib::Paths &paths, std::vector<std::vector<float>> &values, float tolerance,
                       float weight)
{
  CADMO_ASSERT(weight > 0.0f);
  CADMO_ASSERT(values.size() == paths.size());
  std::vector<v3f> cnt;
  std::vector<int> kept;
  for (size_t k = 0; k < paths.size(); ++k) {
    ClipperLib::Path &path = paths[k];
    std::vector<float> &v = values[k];
    CADMO_ASSERT(v.size() == path.size());
    cnt.clear();
    for (size_t i = 0; i < path.size(); ++i) {
      cnt.emplace_back(float(path[i].X), float(path[i].Y), weight * v[i]);
    }
    // The simplifier returns indices instead of points, so one list selects from both the path and
    // its values and keeps them the same length.
    Cadmo::Geometry::Contour::simplifyPolylineIndices(cnt, tolerance, kept);
    ClipperLib::Path simplified;
    std::vector<float> simplifiedValues;
    simplified.reserve(kept.size());
    simplifiedValues.reserve(kept.size());
    for (const int i : kept) {
      simplified.emplace_back(path[i].X, path[i].Y, 0);
      // Undoes the scaling applied when cnt was filled, which is why the weight may not be zero.
      simplifiedValues.push_back(cnt[i].z() / weight);
    }
    path.swap(simplified);
    v.swap(simplifiedValues);
  }
}

} // namespace PathTools

#include "PathToolsOffset.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <cmath>

namespace PathTools {

namespace {

ClipperLib::JoinType joinOf(int joinType)
{
  CADMO_ASSERT(joinType >= ClipperLib::jtSquare && joinType <= ClipperLib::jtMiter);
  return static_cast<ClipperLib::JoinType>(joinType);
}

// A fresh offsetter holding the closed contours p.
void loadClosed(ClipperLib::ClipperOffset &offsetter, const ClipperLib::Paths &p, int joinType, double arcTolerance)
{
  const ClipperLib::JoinType join = joinOf(joinType);
  offsetter.MiterLimit = e_MiterLimit;
  offsetter.ArcTolerance = join == ClipperLib::jtRound ? arcTolerance : e_ArcTolerance;
  offsetter.AddPaths(p, join, ClipperLib::etClosedPolygon);
}

} // namespace

void offsetContours(const ClipperLib::Paths &p, float delta, ClipperLib::Paths &out, int joinType,
                    double arcTolerance)
{
  ClipperLib::ClipperOffset offsetter;
  loadClosed(offsetter, p, joinType, arcTolerance);
  offsetter.Execute(out, delta);
}

void offsetToTree(const ClipperLib::Paths &p, float delta, ClipperLib::PolyTree &out, int joinType,
                  double arcTolerance)
{
  ClipperLib::ClipperOffset offsetter;
  loadClosed(offsetter, p, joinType, arcTolerance);
  offsetter.Execute(out, delta);
}

void offsetTwice(ClipperLib::Paths &p, float delta, int joinType, double arcTolerance)
{
  ClipperLib::Paths grown;
  offsetContours(p, delta, grown, joinType, arcTolerance);
  offsetContours(grown, -delta, p, joinType, arcTolerance);
}

void openingOffset(ClipperLib::Paths &p, float shrink, float grow, int joinType, double arcTolerance)
{
  if (grow == 0.0f) {
    grow = shrink;
  }
  ClipperLib::Paths shrunk;
  offsetContours(p, -shrink, shrunk, joinType, arcTolerance);
  offsetContours(shrunk, grow, p, joinType, arcTolerance);
}

void offsetMixed(const ClipperLib::Paths &closed, const ClipperLib::Paths &open, float delta, ClipperLib::Paths &out,
                 float miterLimit)
{
  ClipperLib::ClipperOffset offsetter(miterLimit, e_ArcTolerance);
  if (!closed.empty()) {
    offsetter.AddPaths(closed, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
  }
  if (!open.empty()) {
    offsetter.AddPaths(open, ClipperLib::jtMiter, ClipperLib::etOpenSquare);
  }
  offsetter.Execute(out, delta);
}

namespace {

// Past the miter limit, how much further a full miter may reach (in deltas)
// before its corner is squared at delta as the offsetter squares it.
constexpr double k_CutRamp = 0.3;

struct Unit
{
  double x = 0.0;
  double y = 0.0;
};

// The unit normal of the edge a -> b, on its right (outwards of a contour
// of positive orientation), as the offsetter takes it.
Unit normalOf(const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b)
{
  const double dx = double(b.X - a.X);
  const double dy = double(b.Y - a.Y);
  const double f = 1.0 / std::sqrt(dx * dx + dy * dy);
  return {dy * f, -dx * f};
}

// The contour without repeated points (nor its first repeated at its end).
ClipperLib::Path distinctPoints(const ClipperLib::Path &path)
{
  ClipperLib::Path q;
  q.reserve(path.size());
  for (const ClipperLib::IntPoint &p : path) {
    if (q.empty() || !(q.back() == p)) {
      q.push_back(p);
    }
  }
  while (q.size() > 1 && q.front() == q.back()) {
    q.pop_back();
  }
  return q;
}

// The part of corner j's full miter between the vertex and the cut at
// distance `cut` along its bisector (nk, nj the normals of the edges before
// and after it, grown by delta), appended to pieces.
void appendCutCorner(const ClipperLib::IntPoint &v, const Unit &nk, const Unit &nj, double delta, double cut,
                     ClipperLib::Paths &pieces)
{
  const double bx = nk.x + nj.x;
  const double by = nk.y + nj.y;
  const double bl = std::sqrt(bx * bx + by * by);
  if (bl < 1e-9) {
    return;
  }
  const Unit b{bx / bl, by / bl};
  // The edges' directions: the one before runs on into the corner's tip,
  // the one after comes out of it.
  const Unit ek{-nk.y, nk.x};
  const Unit ej{-nj.y, nj.x};
  const double along = ek.x * b.x + ek.y * b.y;
  if (along < 1e-9) {
    return;
  }
  const double t = (cut - delta * (nk.x * b.x + nk.y * b.y)) / along;
  if (t <= 0.0) {
    return;
  }
  const auto at = [](double x, double y) {
    return ClipperLib::IntPoint(ClipperLib::cInt(std::lround(x)), ClipperLib::cInt(std::lround(y)));
  };
  const double vx = double(v.X);
  const double vy = double(v.Y);
  ClipperLib::Path piece{v,
                         at(vx + nk.x * delta, vy + nk.y * delta),
                         at(vx + nk.x * delta + ek.x * t, vy + nk.y * delta + ek.y * t),
                         at(vx + nj.x * delta - ej.x * t, vy + nj.y * delta - ej.y * t),
                         at(vx + nj.x * delta, vy + nj.y * delta)};
  if (!ClipperLib::Orientation(piece)) {
    ClipperLib::ReversePath(piece);
  }
  pieces.push_back(std::move(piece));
}

} // namespace

void offsetMiterCut(const ClipperLib::Paths &closed, float delta, ClipperLib::Paths &out, float miterLimit)
{
  CADMO_ASSERT(miterLimit > 2.0f);
  if (!(delta > 0.0f)) {
    offsetMixed(closed, {}, delta, out, miterLimit);
    return;
  }
  ClipperLib::Paths contours;
  contours.reserve(closed.size());
  // The offsetter grows outwards of contours oriented as the one holding
  // the lowest point (largest Y, then smallest X): the others as it.
  size_t lowestPath = 0;
  ClipperLib::IntPoint lowest;
  for (const ClipperLib::Path &path : closed) {
    ClipperLib::Path q = distinctPoints(path);
    if (q.size() < 3) {
      continue;
    }
    for (const ClipperLib::IntPoint &p : q) {
      if (contours.empty() && &p == &q.front()) {
        lowest = p;
      } else if (p.Y > lowest.Y || (p.Y == lowest.Y && p.X < lowest.X)) {
        lowest = p;
        lowestPath = contours.size();
      }
    }
    contours.push_back(std::move(q));
  }
  ClipperLib::Paths grown;
  offsetMixed(closed, {}, delta, grown, miterLimit);
  if (contours.empty()) {
    out = std::move(grown);
    return;
  }
  const bool reversed = !ClipperLib::Orientation(contours[lowestPath]);
  // Corners the offsetter squares: their miter would reach past the limit.
  const double squaredBelow = 2.0 / (double(miterLimit) * double(miterLimit));
  const double d = double(delta);
  const double limit = double(miterLimit);
  ClipperLib::Paths pieces;
  for (ClipperLib::Path &q : contours) {
    if (reversed) {
      ClipperLib::ReversePath(q);
    }
    const size_t n = q.size();
    for (size_t j = 0; j < n; ++j) {
      const size_t k = (j + n - 1) % n;
      const Unit nk = normalOf(q[k], q[j]);
      const Unit nj = normalOf(q[j], q[(j + 1) % n]);
      const double sinA = nk.x * nj.y - nj.x * nk.y;
      // Nearly straight on (as the offsetter takes it), or a reflex corner.
      if (std::fabs(sinA * d) < 1.0 || sinA < 0.0) {
        continue;
      }
      const double r = 1.0 + nk.x * nj.x + nk.y * nj.y;
      if (r < squaredBelow) {
        // How far the full miter would reach, in deltas: the cut comes back
        // from the limit to the square's delta over the next k_CutRamp.
        const double reach = std::sqrt(2.0 / std::max(r, 1e-12));
        const double back = std::min(1.0, (reach - limit) / k_CutRamp);
        if (back < 1.0) {
          appendCutCorner(q[j], nk, nj, d, d * (limit - (limit - 1.0) * back), pieces);
        }
      }
    }
  }
  if (pieces.empty()) {
    out = std::move(grown);
    return;
  }
  ClipperLib::Clipper c;
  c.AddPaths(grown, ClipperLib::ptSubject, true);
  c.AddPaths(pieces, ClipperLib::ptClip, true);
  c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
}

void thickenPolylines(const ClipperLib::Paths &polylines, float delta, ClipperLib::Paths &out)
{
  ClipperLib::ClipperOffset offsetter(e_MiterLimit, e_ArcTolerance);
  offsetter.AddPaths(polylines, ClipperLib::jtMiter, ClipperLib::etOpenRound);
  offsetter.Execute(out, delta);
}

} // namespace PathTools

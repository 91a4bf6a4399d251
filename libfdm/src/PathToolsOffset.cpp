#include "PathToolsOffset.h"

#include "Cadmo/Errors/Assert.h"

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

void thickenPolylines(const ClipperLib::Paths &polylines, float delta, ClipperLib::Paths &out)
{
  ClipperLib::ClipperOffset offsetter(e_MiterLimit, e_ArcTolerance);
  offsetter.AddPaths(polylines, ClipperLib::jtMiter, ClipperLib::etOpenRound);
  offsetter.Execute(out, delta);
}

} // namespace PathTools

/*
 * Unprojects the rectangle's corners with the inverse view-projection and fits one side plane
 * through three of them at a time. The order of the three points decides which way a plane faces,
 * so swapping two of them would turn its inside out.
 */
#include "ScreenRectToClipPlanes.h"

#include "Cadmo/Geometry/Plane.h"

namespace {

using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

// The plane through p, q and r in the clip-plane form (-n, n.p), n the unit
// normal of (q - p) x (r - p).
v4f clipPlaneThroughPoints(const v3f &p, const v3f &q, const v3f &r)
{
  const v4f plane = Cadmo::Geometry::planeThroughPoints(p, q, r);
  return v4f(-plane[0], -plane[1], -plane[2], plane[3]);
}

} // namespace

void screenRectToClipPlanes(float zNear, float zFar, const Cadmo::Math::Matrix4x4<float> &viewProj,
                            const Cadmo::Math::Tuple<float, 4> &rect, Cadmo::Math::Tuple<float, 4> planes[4])
{
  const Cadmo::Math::Matrix4x4<float> inv = viewProj.inverse();
  auto nearPoint = [&](float x, float y) {
    // Under a perspective projection clip w equals the distance, so scaling x, y and z by zNear
    // makes the unprojected w come out as 1, and p needs no division.
    const v4f p = inv.mul(v4f(x * zNear, y * zNear, -zNear, zNear));
    return v3f(p[0], p[1], p[2]);
  };
  auto farPoint = [&](float x, float y) {
    const v4f p = inv.mul(v4f(x * zFar, y * zFar, zFar, zFar));
    return v3f(p[0], p[1], p[2]);
  };
  const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  // With zNear = zFar = 1, a viewProj that only flips z and x0 = -0.5, n is (-1, 0, 0) and n.p is
  // 0.5; the plane (1, 0, 0, 0.5) is then non-negative from x = -0.5 rightwards.
  planes[0] = clipPlaneThroughPoints(nearPoint(x0, y0), nearPoint(x0, y1), farPoint(x0, y1));
  planes[1] = clipPlaneThroughPoints(nearPoint(x1, y1), nearPoint(x1, y0), farPoint(x1, y1));
  planes[2] = clipPlaneThroughPoints(nearPoint(x0, y1), nearPoint(x1, y1), farPoint(x1, y1));
  planes[3] = clipPlaneThroughPoints(nearPoint(x0, y0), farPoint(x1, y0), nearPoint(x1, y0));
}

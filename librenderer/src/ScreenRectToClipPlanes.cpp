#include "ScreenRectToClipPlanes.h"

namespace {

using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

// The plane through p, q and r: unit normal n of (q - p) x (r - p) and the
// offset n.p, written as (-n, n.p).
v4f planeThroughPoints(const v3f &p, const v3f &q, const v3f &r)
{
  v3f n = Cadmo::Math::cross(q - p, r - p);
  const float len = Cadmo::Math::length(n);
  if (len > 0.0f) {
    n = n / len;
  }
  const float d = Cadmo::Math::dot(n, p);
  return v4f(-n[0], -n[1], -n[2], d);
}

} // namespace

void screenRectToClipPlanes(float zNear, float zFar, const Cadmo::Math::Matrix4x4<float> &viewProj,
                            const Cadmo::Math::Tuple<float, 4> &rect, Cadmo::Math::Tuple<float, 4> planes[4])
{
  const Cadmo::Math::Matrix4x4<float> inv = viewProj.inverse();
  auto nearPoint = [&](float x, float y) {
    const v4f p = inv.mul(v4f(x * zNear, y * zNear, -zNear, zNear));
    return v3f(p[0], p[1], p[2]);
  };
  auto farPoint = [&](float x, float y) {
    const v4f p = inv.mul(v4f(x * zFar, y * zFar, zFar, zFar));
    return v3f(p[0], p[1], p[2]);
  };
  const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  planes[0] = planeThroughPoints(nearPoint(x0, y0), nearPoint(x0, y1), farPoint(x0, y1));
  planes[1] = planeThroughPoints(nearPoint(x1, y1), nearPoint(x1, y0), farPoint(x1, y1));
  planes[2] = planeThroughPoints(nearPoint(x0, y1), nearPoint(x1, y1), farPoint(x1, y1));
  planes[3] = planeThroughPoints(nearPoint(x0, y0), farPoint(x1, y0), nearPoint(x1, y0));
}

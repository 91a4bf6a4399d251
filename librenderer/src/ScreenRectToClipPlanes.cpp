#include "ScreenRectToClipPlanes.h"

#include <cmath>

namespace {

using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

v3f sub(const v3f &a, const v3f &b)
{
  return v3f(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The plane through p, q and r: unit normal n of (q - p) x (r - p) and the
// offset n.p, written as (-n, n.p).
v4f planeThroughPoints(const v3f &p, const v3f &q, const v3f &r)
{
  const v3f u = sub(q, p);
  const v3f v = sub(r, p);
  v3f n(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 0.0f) {
    n = v3f(n[0] / len, n[1] / len, n[2] / len);
  }
  const float d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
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

#include "ProjectBoxToScreen.h"

#include <algorithm>
#include <cfloat>

Cadmo::Math::Tuple<float, 4> projectBoxToScreen(const Cadmo::Math::Matrix4x4<float> &m,
                                                const Cadmo::Geometry::AAB<3, float> &box)
{
  Cadmo::Math::Tuple<float, 4> rect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int a = 0; a < 3; ++a) {
    if (!(box.mins[a] < box.maxs[a])) {
      return rect;
    }
  }
  for (int c = 0; c < 8; ++c) {
    const Cadmo::Math::Tuple<float, 4> corner((c & 1) ? box.maxs[0] : box.mins[0], (c & 2) ? box.maxs[1] : box.mins[1],
                                              (c & 4) ? box.maxs[2] : box.mins[2], 1.0f);
    const Cadmo::Math::Tuple<float, 4> p = m.mul(corner);
    if (p[3] <= 1e-6f) {
      // A corner on or behind the eye plane: its projection is meaningless, so
      // the box may cover any part of the screen.
      return Cadmo::Math::Tuple<float, 4>(-1.0f, -1.0f, 1.0f, 1.0f);
    }
    const float x = p[0] / p[3];
    const float y = p[1] / p[3];
    rect[0] = std::min(rect[0], x);
    rect[1] = std::min(rect[1], y);
    rect[2] = std::max(rect[2], x);
    rect[3] = std::max(rect[3], y);
  }
  return rect;
}

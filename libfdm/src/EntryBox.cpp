#include "EntryBox.h"

#include <algorithm>

void EntryBox::add(const v2i &p)
{
  x0 = std::min<int64_t>(x0, p[0]);
  y0 = std::min<int64_t>(y0, p[1]);
  x1 = std::max<int64_t>(x1, p[0]);
  y1 = std::max<int64_t>(y1, p[1]);
}

void EntryBox::add(const Path &path)
{
  const std::vector<v2i> &v = path.outline();
  if (v.empty()) {
    return;
  }
  if (path.isPerimeter() && !path.hasFreeZipper()) {
    add(v.front());
  } else if (!path.isCyclic()) {
    add(v.front());
    add(v.back());
  } else {
    for (const v2i &p : v) {
      add(p);
    }
  }
}

double EntryBox::lowerCost(const v2i &pos, uint64_t nearLimit) const
{
  if (empty()) {
    return -std::numeric_limits<double>::infinity();
  }
  // The gap on each axis, 0 within the box's span: no entry is nearer on it.
  const int64_t dx = std::max<int64_t>({x0 - pos[0], pos[0] - x1, 0});
  const int64_t dy = std::max<int64_t>({y0 - pos[1], pos[1] - y1, 0});
  const uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
  if (d2 < nearLimit) {
    return -std::numeric_limits<double>::infinity();
  }
  // Each entry lies at a squared distance d >= d2 >= nearLimit and costs
  // double(d) + 1.0, which rounding keeps at or above this.
  return double(d2) + 1.0;
}

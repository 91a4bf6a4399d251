#include "Cadmo/Geometry/Contour.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Geometry/Distance.h"

#include <algorithm>
#include <utility>

namespace Cadmo {
namespace Geometry {
namespace Contour {

namespace {

// The point as seen by the distance test: x and y, z = 0.
template <typename P>
v3f planar(const P &p)
{
  return v3f(float(p.x()), float(p.y()), 0.0f);
}

// Marks the points the simplification keeps (kept[i] = 1). The refinement
// splits ranges independently and inserts each split point between the points
// of its range, so the result is the kept indices in input order; an explicit
// stack replaces the recursion. Ranges whose two ends are equal (as P compares
// them) split at their middle index without a distance test.
template <typename P>
void markKept(const std::vector<P> &cnt, float tolerance, std::vector<char> &kept)
{
  kept.assign(cnt.size(), 1);
  if (cnt.size() < 2) {
    return;
  }
  const int m = int(cnt.size()) - 1;
  std::fill(kept.begin() + 1, kept.end() - 1, 0);
  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(0, m);
  while (!stack.empty()) {
    const auto [start, end] = stack.back();
    stack.pop_back();
    CADMO_ASSERT(start >= 0);
    CADMO_ASSERT(end >= 0);
    CADMO_ASSERT(start< (int)cnt.size());
    CADMO_ASSERT(end<(int)cnt.size());
    if (end <= start + 1) {
      continue;
    }
    int split = -1;
    const P &ps = cnt[start];
    const P &pe = cnt[end];
    if (ps == pe) {
      split = (start + end) / 2;
    } else {
      const v3f a = planar(ps);
      const v3f b = planar(pe);
      float best = tolerance;
      for (int i = start + 1; i < end; ++i) {
        const float d = pointSegmentDistance(planar(cnt[i]), a, b);
        if (d > best) {
          best = d;
          split = i;
        }
      }
    }
    if (split < 0) {
      continue;
    }
    kept[split] = 1;
    // Right part pushed first so the left one is refined first.
    stack.emplace_back(split, end);
    stack.emplace_back(start, split);
  }
}

template <typename P>
void simplifyPoints(const std::vector<P> &cnt, std::vector<P> &out, float tolerance)
{
  std::vector<char> kept;
  markKept(cnt, tolerance, kept);
  std::vector<P> result;
  result.reserve(cnt.size());
  for (size_t i = 0; i < cnt.size(); ++i) {
    if (kept[i]) {
      result.push_back(cnt[i]);
    }
  }
  out.swap(result);
}

} // namespace

void simplifyPolyline(const std::vector<v2f> &cnt, std::vector<v2f> &out, float tolerance)
{
  simplifyPoints(cnt, out, tolerance);
}

void simplifyPolyline(const std::vector<v2i> &cnt, std::vector<v2i> &out, float tolerance)
{
  simplifyPoints(cnt, out, tolerance);
}

void simplifyPolylineIndices(const std::vector<v3f> &cnt, float tolerance, std::vector<int> &kept)
{
  std::vector<char> marks;
  markKept(cnt, tolerance, marks);
  kept.clear();
  for (size_t i = 0; i < cnt.size(); ++i) {
    if (marks[i]) {
      kept.push_back(int(i));
    }
  }
}

namespace {

// Squared distance from r to the segment p-q, in double.
double sqSegmentDistance(const v2i &r, const v2i &p, const v2i &q)
{
  const double px = p.x(), py = p.y(), qx = q.x(), qy = q.y(), rx = r.x(), ry = r.y();
  const double dx = qx - px, dy = qy - py;
  const double l = dx * dx + dy * dy;
  const double s = dx * (rx - px) + dy * (ry - py);
  if (s <= 0 || l == 0) {
    return (rx - px) * (rx - px) + (ry - py) * (ry - py);
  }
  if (s >= l) {
    return (rx - qx) * (rx - qx) + (ry - qy) * (ry - qy);
  }
  const double t = s / l;
  const double x = (1 - t) * px + t * qx, y = (1 - t) * py + t * qy;
  return (rx - x) * (rx - x) + (ry - y) * (ry - y);
}

// Simplifies the chain from index i to index j (j may exceed n: wrapped),
// appending the start of every kept piece, depth first, left piece first.
void simplifyChain(const std::vector<v2i> &c, int i, int j, double sqTolerance, std::vector<v2i> &out)
{
  const int n = int(c.size());
  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(i, j);
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    const v2i &p = c[from % n];
    const v2i &q = c[to % n];
    int far = -1;
    double best = sqTolerance;
    for (int k = from + 1; k < to; ++k) {
      const double d = sqSegmentDistance(c[k % n], p, q);
      if (d > best) {
        best = d;
        far = k;
      }
    }
    if (far < 0) {
      out.push_back(p);
      continue;
    }
    stack.emplace_back(far, to);
    stack.emplace_back(from, far);
  }
}

} // namespace

void simplify(const std::vector<v2i> &cnt, std::vector<v2i> &out, double tolerance)
{
  const int n = int(cnt.size());
  out.clear();
  if (n < 2) {
    out = cnt;
    return;
  }
  int lo = 0, hi = 0;
  for (int k = 1; k < n; ++k) {
    if (cnt[k] < cnt[lo]) {
      lo = k;
    }
    if (cnt[hi] < cnt[k]) {
      hi = k;
    }
  }
  if (lo == hi) { // every point equal
    out.push_back(cnt[lo]);
    return;
  }
  const double sqTolerance = double(tolerance) * double(tolerance);
  simplifyChain(cnt, lo, hi < lo ? hi + n : hi, sqTolerance, out);
  simplifyChain(cnt, hi, lo < hi ? lo + n : lo, sqTolerance, out);
}

} // namespace Contour
} // namespace Geometry
} // namespace Cadmo

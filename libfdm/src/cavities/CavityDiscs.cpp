// Disc morphology of the cavity computation: 16-gon discs and their
// convolution with paths.
#include "CavityDiscs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace CavityDiscs {

namespace {

// The discs made so far, by radius. std::map never moves a stored value, so a
// reference handed out stays valid while other radii are added.
class DiscCache
{
public:
  // The lock covers both lookup and creation, so two threads can't build the same radius twice.
  // The caller reads the result after the lock is gone, which works because a stored disc is not
  // changed again. For radius 100, vertex 1 is (92, 38) and vertex 2 is (71, 71).
  const ClipperLib::Path &disc(int64_t radius)
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Discs.find(radius);
    if (it == m_Discs.end()) {
      ClipperLib::Path d;
      d.reserve(16);
      for (int i = 0; i < 16; ++i) {
        const double a = 2.0 * M_PI * double(i) / 16.0;
        d.emplace_back(ClipperLib::cInt(std::llround(double(radius) * std::cos(a))),
                       ClipperLib::cInt(std::llround(double(radius) * std::sin(a))), 0);
      }
      it = m_Discs.emplace(radius, std::move(d)).first;
    }
    return it->second;
  }

private:
  std::mutex m_Mutex;
  std::map<int64_t, ClipperLib::Path> m_Discs;
};

inline bool samePoint(const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b) { return a.X == b.X && a.Y == b.Y; }

// Compares with the last point only; a repeat across the end and start of the cycle is removed at
// the end of the convolution.
inline void pushDistinct(ClipperLib::Path &out, ClipperLib::cInt x, ClipperLib::cInt y)
{
  if (out.empty() || out.back().X != x || out.back().Y != y) {
    out.emplace_back(x, y, 0);
  }
}

// The index of the pattern vertex with the largest projection on (nx, ny); the
// first one on ties.
int extremeVertex(const ClipperLib::Path &pattern, ClipperLib::cInt nx, ClipperLib::cInt ny)
{
  int best = 0;
  __int128 bestDot = 0;
  for (size_t k = 0; k < pattern.size(); ++k) {
    // The product of two 64-bit coordinates may not fit in 64 bits, so the sum is formed in 128.
    const __int128 dot = __int128(pattern[k].X) * nx + __int128(pattern[k].Y) * ny;
    if (k == 0 || dot > bestDot) {
      best = int(k);
      bestDot = dot;
    }
  }
  return best;
}

// Cycles under three points bound no area and are skipped. The result is built apart and swapped
// in last.
void unite(const ClipperLib::Paths &cycles, ClipperLib::Paths &out)
{
  ClipperLib::Clipper clipper;
  for (const ClipperLib::Path &c : cycles) {
    if (c.size() >= 3) {
      clipper.AddPath(c, ClipperLib::ptSubject, true);
    }
  }
  ClipperLib::Paths result;
  clipper.Execute(ClipperLib::ctUnion, result, ClipperLib::pftPositive, ClipperLib::pftPositive);
  out.swap(result);
}

} // namespace

const ClipperLib::Path &disc(int64_t radius)
{
  static DiscCache cache;
  return cache.disc(radius);
}

void convolve(const ClipperLib::Path &path, const ClipperLib::Path &pattern, ClipperLib::Path &out)
{
  // The output is cleared before the path is read, so the two must not be the same object.
  out.clear();
  ClipperLib::Path p;
  p.reserve(path.size());
  for (const ClipperLib::IntPoint &q : path) {
    if (p.empty() || !samePoint(q, p.back())) {
      p.push_back(q);
    }
  }
  // A path closed by repeating its first point would otherwise have an edge of zero length, which
  // has no normal.
  while (p.size() > 1 && samePoint(p.back(), p.front())) {
    p.pop_back();
  }
  const int m = int(pattern.size());
  if (p.empty() || m == 0) {
    return;
  }
  if (p.size() == 1) {
    for (const ClipperLib::IntPoint &q : pattern) {
      pushDistinct(out, p[0].X + q.X, p[0].Y + q.Y);
    }
    return;
  }
  const size_t n = p.size();
  // The pattern vertex of every edge p[i] -> p[i + 1] (right normal (dy, -dx)).
  std::vector<int> ext(n);
  for (size_t i = 0; i < n; ++i) {
    const ClipperLib::IntPoint &a = p[i];
    const ClipperLib::IntPoint &b = p[(i + 1) % n];
    // For an edge heading along +x the normal is (0, -1), which picks vertex 12 of a 16-gon, its
    // lowest point.
    ext[i] = extremeVertex(pattern, b.Y - a.Y, -(b.X - a.X));
  }
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t prev = (i + n - 1) % n;
    const ClipperLib::IntPoint &v = p[i];
    const int jp = ext[prev];
    const int jc = ext[i];
    // Each path point ends the previous moved edge at jp and starts the next at jc. At a left turn
    // from +x to +y, jp is 12 and jc 0, so steps is 4 and vertices 13, 14 and 15 go in between.
    pushDistinct(out, v.X + pattern[jp].X, v.Y + pattern[jp].Y);
    if (jp != jc) {
      const ClipperLib::IntPoint &a = p[prev];
      const ClipperLib::IntPoint &b = p[(i + 1) % n];
      const __int128 ex0 = v.X - a.X, ey0 = v.Y - a.Y, ex1 = b.X - v.X, ey1 = b.Y - v.Y;
      const __int128 cross = ex0 * ey1 - ey0 * ex1;
      const __int128 dot = ex0 * ex1 + ey0 * ey1;
      // A path that doubles back has a zero cross product, so the turn side must be chosen here.
      // Its sweep is half the pattern and is therefore exempt from the tie test below.
      const bool reversal = cross == 0 && dot < 0;
      // Left turns (and reversals) sweep the pattern counter-clockwise, right
      // turns clockwise.
      const int dir = (cross > 0 || reversal) ? 1 : -1;
      int steps = dir > 0 ? (jc - jp + m) % m : (jp - jc + m) % m;
      if (!reversal && steps > m / 2) {
        steps = 0; // a tie between two pattern vertices, not a real turn
      }
      for (int s = 1; s < steps; ++s) {
        const int k = ((jp + dir * s) % m + m) % m;
        pushDistinct(out, v.X + pattern[k].X, v.Y + pattern[k].Y);
      }
    }
    pushDistinct(out, v.X + pattern[jc].X, v.Y + pattern[jc].Y);
  }
  while (out.size() > 1 && samePoint(out.back(), out.front())) {
    out.pop_back();
  }
}

// Outlines run counter-clockwise and move outward; clockwise hole edges move into their hole, as
// the right side of both points away from the region. The cycles are complete before the output is
// written, so input and output may be the same object.
void dilate(const ClipperLib::Paths &in, int64_t radius, ClipperLib::Paths &out)
{
  const ClipperLib::Path &d = disc(radius);
  ClipperLib::Paths cycles(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    convolve(in[i], d, cycles[i]);
  }
  unite(cycles, out);
}

void erode(const ClipperLib::Paths &in, int64_t radius, ClipperLib::Paths &out)
{
  const ClipperLib::Path &d = disc(radius);
  ClipperLib::Paths cycles(in.size());
  ClipperLib::Path reversed;
  for (size_t i = 0; i < in.size(); ++i) {
    // Reversing turns the right normals into the region, so edges move inward. Reversing the cycle
    // again restores the winding that the positive fill rule of the union expects.
    reversed.assign(in[i].rbegin(), in[i].rend());
    convolve(reversed, d, cycles[i]);
    std::reverse(cycles[i].begin(), cycles[i].end());
  }
  unite(cycles, out);
}

} // namespace CavityDiscs

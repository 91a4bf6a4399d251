/*
 * Tells whether a point lies in a set of closed contours, doing the work per contour once at
 * construction. The constructor files each edge under every horizontal band it touches, in two
 * flat arrays shared by the whole set. A query rejects contours by box, walks the one band at the
 * point's height in onOrInside(), and adds up orientation signs. The margin test repeats that
 * query on probes around the point.
 */
#include "PathToolsAreaIndex.h"

#include <algorithm>
#include <cmath>

namespace PathTools {

AreaIndex::AreaIndex(const ClipperLib::Paths &paths) : m_Paths(paths)
{
  m_Contours.resize(paths.size());
  m_BucketStart.push_back(0);
  std::vector<uint32_t> counts;
  for (size_t k = 0; k < paths.size(); ++k) {
    const ClipperLib::Path &path = paths[k];
    Contour &c = m_Contours[k];
    c.counterClockwise = ClipperLib::Orientation(path);
    c.firstBucket = uint32_t(m_BucketStart.size() - 1);
    if (path.size() < 3) {
      // A minimum of 1 above a maximum of 0 fails the box test in contains() for every point, so
      // the buckets this contour lacks are never looked up.
      c.box[0] = c.box[1] = 1;
      c.box[2] = c.box[3] = 0; // holds nothing
      continue;
    }
    c.box[0] = c.box[2] = path[0].X;
    c.box[1] = c.box[3] = path[0].Y;
    for (const ClipperLib::IntPoint &q : path) {
      c.box[0] = std::min(c.box[0], q.X);
      c.box[1] = std::min(c.box[1], q.Y);
      c.box[2] = std::max(c.box[2], q.X);
      c.box[3] = std::max(c.box[3], q.Y);
    }
    // About two edges per bucket.
    const size_t n = path.size();
    // Both ends count, so a flat contour still has span 1 and one bucket. With 8 vertices and y
    // from 0 to 99, span is 100, wanted 4, height 25 and numBuckets 4; y = 99 falls in bucket 3.
    const ClipperLib::cInt span = c.box[3] - c.box[1] + 1;
    const ClipperLib::cInt wanted = std::max<ClipperLib::cInt>(1, ClipperLib::cInt(n / 2));
    c.y0 = c.box[1];
    c.height = std::max<ClipperLib::cInt>(1, (span + wanted - 1) / wanted);
    c.numBuckets = uint32_t((span + c.height - 1) / c.height);
    // Edge i joins vertex i - 1 to vertex i (vertex n is vertex 0).
    counts.assign(c.numBuckets, 0);
    auto range = [&](size_t i, uint32_t &b0, uint32_t &b1) {
      const ClipperLib::IntPoint &a = path[i - 1];
      const ClipperLib::IntPoint &b = path[i % n];
      b0 = uint32_t((std::min(a.Y, b.Y) - c.y0) / c.height);
      b1 = uint32_t((std::max(a.Y, b.Y) - c.y0) / c.height);
    };
    for (size_t i = 1; i <= n; ++i) {
      uint32_t b0, b1;
      range(i, b0, b1);
      for (uint32_t b = b0; b <= b1; ++b) {
        ++counts[b];
      }
    }
    // The counts become start offsets, and fill[] then serves as the write position of each
    // bucket. Both passes must use the same range(), or edges would spill into the next bucket.
    const uint32_t base = uint32_t(m_Edges.size());
    std::vector<uint32_t> fill(c.numBuckets);
    uint32_t total = base;
    for (uint32_t b = 0; b < c.numBuckets; ++b) {
      fill[b] = total;
      total += counts[b];
      m_BucketStart.push_back(total);
    }
    m_Edges.resize(total);
    for (size_t i = 1; i <= n; ++i) {
      uint32_t b0, b1;
      range(i, b0, b1);
      for (uint32_t b = b0; b <= b1; ++b) {
        m_Edges[fill[b]++] = uint32_t(i);
      }
    }
  }
}

bool AreaIndex::onOrInside(const Contour &c, size_t index, const ClipperLib::IntPoint &pt) const
{
  const ClipperLib::Path &path = m_Paths[index];
  const size_t n = path.size();
  // The caller's box test keeps pt.Y between the contour's lowest and highest y, so this index
  // stays within the contour's own buckets.
  const uint32_t bucket = c.firstBucket + uint32_t((pt.Y - c.y0) / c.height);
  bool odd = false;
  // Clipper's test, edge by edge: a point on an edge answers at once; edges
  // crossing the point's height on its right toggle the answer. Only edges
  // level with the point take part, in any order.
  for (uint32_t e = m_BucketStart[bucket]; e < m_BucketStart[bucket + 1]; ++e) {
    const size_t i = m_Edges[e];
    const ClipperLib::IntPoint &ip = path[i - 1];
    const ClipperLib::IntPoint &ipNext = path[i % n];
    if (ipNext.Y == pt.Y) {
      if ((ipNext.X == pt.X) || (ip.Y == pt.Y && ((ipNext.X > pt.X) == (ip.X < pt.X)))) {
        return true;
      }
    }
    // An end level with the point counts as above it, so a vertex at that height is not counted
    // twice where the outline passes through, and level edges never toggle.
    if ((ip.Y < pt.Y) != (ipNext.Y < pt.Y)) {
      if (ip.X >= pt.X && ipNext.X > pt.X) {
        odd = !odd;
      } else if (ip.X >= pt.X || ipNext.X > pt.X) {
        const double d = double(ip.X - pt.X) * double(ipNext.Y - pt.Y) - double(ipNext.X - pt.X) * double(ip.Y - pt.Y);
        if (d == 0.0) {
          return true;
        }
        if ((d > 0) == (ipNext.Y > ip.Y)) {
          odd = !odd;
        }
      }
    }
  }
  return odd;
}

bool AreaIndex::contains(const ClipperLib::IntPoint &p) const
{
  int sum = 0;
  for (size_t k = 0; k < m_Contours.size(); ++k) {
    const Contour &c = m_Contours[k];
    // A contour whose box misses the point cannot hold it, not even on its
    // boundary.
    if (p.X < c.box[0] || p.X > c.box[2] || p.Y < c.box[1] || p.Y > c.box[3]) {
      continue;
    }
    if (!onOrInside(c, k, p)) {
      continue;
    }
    // A point in an outer contour and in its hole sums to 0 and is outside. The hole's boundary
    // counts as in the hole, so it is outside too.
    sum += c.counterClockwise ? 1 : -1;
  }
  return sum > 0;
}

bool AreaIndex::containsWithMargin(const ClipperLib::IntPoint &p, float radius) const
{
  if (contains(p)) {
    return true;
  }
  if (radius == 0.0f) {
    return false;
  }
  for (int k = 0; k < 7; ++k) {
    const float angle = float(k) * 2.0f * float(M_PI) / 7.0f;
    // Offsets are cut toward zero: radius 10 gives (10, 0) for k = 0 and (6, 7) for k = 1.
    const ClipperLib::IntPoint probe(p.X + ClipperLib::cInt(std::trunc(std::cos(angle) * radius)),
                                     p.Y + ClipperLib::cInt(std::trunc(std::sin(angle) * radius)), p.Z);
    if (contains(probe)) {
      return true;
    }
  }
  return false;
}

} // namespace PathTools

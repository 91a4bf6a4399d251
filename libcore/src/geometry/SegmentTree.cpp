#include "geometry/SegmentTree.h"

#include "Cadmo/Errors/Assert.h"
#include "geometry/Geom2D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

using Box = int32_t[4];

// Half perimeter (width + height); 64-bit so that large boxes cannot wrap.
inline int64_t halfPerimeter(const int32_t *b) { return int64_t(b[2]) - b[0] + int64_t(b[3]) - b[1]; }

inline int64_t unionHalfPerimeter(const int32_t *a, const int32_t *b)
{
  return int64_t(std::max(a[2], b[2])) - std::min(a[0], b[0]) + int64_t(std::max(a[3], b[3])) -
         std::min(a[1], b[1]);
}

inline void setUnion(int32_t *r, const int32_t *a, const int32_t *b)
{
  const int32_t x0 = std::min(a[0], b[0]), y0 = std::min(a[1], b[1]);
  const int32_t x1 = std::max(a[2], b[2]), y1 = std::max(a[3], b[3]);
  r[0] = x0;
  r[1] = y0;
  r[2] = x1;
  r[3] = y1;
}

// True when a and b lie strictly on one side of the line through A and B:
// then a-b neither meets nor touches A-B.
inline bool strictlyOneSide(const v2i &A, const v2i &B, const v2i &a, const v2i &b)
{
  const int oa = Geom2D::orientation(A, B, a);
  return oa != 0 && oa == Geom2D::orientation(A, B, b);
}

inline double dist(const v2d &p, const v2i &a)
{
  const double dx = p.x() - double(a.x()), dy = p.y() - double(a.y());
  return std::sqrt(dx * dx + dy * dy);
}

inline v2d toV2d(const v2i &v) { return v2d(double(v.x()), double(v.y())); }

} // namespace

// ---- building ----------------------------------------------------------------------

void SegmentTree::insert(const v2i &a, const v2i &b, void *data)
{
  Node n;
  n.box[0] = std::min(a.x(), b.x());
  n.box[1] = std::min(a.y(), b.y());
  n.box[2] = std::max(a.x(), b.x());
  n.box[3] = std::max(a.y(), b.y());
  n.a = a;
  n.b = b;
  n.data = data;
  n.child1 = n.child2 = -1;
  n.parent = -1;
  n.height = 0;
  const int leaf = int(m_Nodes.size());
  m_Nodes.push_back(n);
  insertLeaf(leaf);
  if (m_Cells.nx != 0) {
    m_Cells = CellIndex();
  }
}

void SegmentTree::insertContours(const ClipperLib::Paths &contours)
{
  for (const ClipperLib::Path &c : contours) {
    const size_t n = c.size();
    for (size_t k = 0; k < n; ++k) {
      insert(Geom2D::intPointToV2i(c[k]), Geom2D::intPointToV2i(c[(k + 1) % n]), nullptr);
    }
  }
}

void SegmentTree::insertLeaf(int leaf)
{
  if (m_Root == -1) {
    m_Root = leaf;
    m_Nodes[leaf].parent = -1;
    return;
  }

  // Find the best sibling: stop where pairing costs less than descending.
  const int32_t *leafBox = m_Nodes[leaf].box;
  int index = m_Root;
  while (!m_Nodes[index].isLeaf()) {
    const Node &n = m_Nodes[index];
    const int64_t p = halfPerimeter(n.box);
    const int64_t u = unionHalfPerimeter(n.box, leafBox);
    const int64_t cost = 4 * u;
    const int64_t inheritance = 4 * (u - p);
    int64_t childCost[2];
    const int children[2] = {n.child1, n.child2};
    for (int k = 0; k < 2; ++k) {
      const int c = children[k];
      CADMO_ASSERT(c > -1 && c < (int)m_Nodes.size());
      const Node &cn = m_Nodes[c];
      const int64_t v = unionHalfPerimeter(cn.box, leafBox);
      childCost[k] = cn.isLeaf() ? 2 * v + inheritance : 2 * (v - halfPerimeter(cn.box)) + inheritance;
    }
    if (cost < childCost[0] && cost < childCost[1]) {
      break;
    }
    index = childCost[0] < childCost[1] ? children[0] : children[1];
    CADMO_ASSERT(index > -1 && index < (int)m_Nodes.size());
  }

  // Pair the sibling and the leaf under a new parent.
  const int sibling = index;
  const int oldParent = m_Nodes[sibling].parent;
  Node p;
  setUnion(p.box, m_Nodes[sibling].box, m_Nodes[leaf].box);
  p.data = nullptr;
  p.a = p.b = v2i(0, 0);
  p.parent = oldParent;
  p.height = m_Nodes[sibling].height + 1;
  p.child1 = sibling;
  p.child2 = leaf;
  const int newParent = int(m_Nodes.size());
  m_Nodes.push_back(p);
  m_Nodes[sibling].parent = newParent;
  m_Nodes[leaf].parent = newParent;
  if (oldParent == -1) {
    m_Root = newParent;
  } else if (m_Nodes[oldParent].child1 == sibling) {
    m_Nodes[oldParent].child1 = newParent;
  } else {
    m_Nodes[oldParent].child2 = newParent;
  }

  // Walk back up, rebalancing and refitting.
  index = m_Nodes[leaf].parent;
  while (index != -1) {
    index = balance(index);
    Node &n = m_Nodes[index];
    const int c0 = n.child1, c1 = n.child2;
    CADMO_ASSERT(c0 > -1 && c0 < (int)m_Nodes.size());
    CADMO_ASSERT(c1 > -1 && c1 < (int)m_Nodes.size());
    n.height = 1 + std::max(m_Nodes[c0].height, m_Nodes[c1].height);
    setUnion(n.box, m_Nodes[c0].box, m_Nodes[c1].box);
    index = n.parent;
  }
}

int SegmentTree::balance(int iA)
{
  const Node &A = m_Nodes[iA];
  if (A.isLeaf() || A.height < 2) {
    return iA;
  }
  const int bal = m_Nodes[A.child2].height - m_Nodes[A.child1].height;
  if (bal > 1) {
    return rotateUp(iA, 2);
  }
  if (bal < -1) {
    return rotateUp(iA, 1);
  }
  return iA;
}

int SegmentTree::rotateUp(int iA, int slot)
{
  // X, the child in 'slot', takes A's place and A as its child 1; A keeps its
  // other child O and takes the lower of X's children in 'slot'; X keeps the
  // higher one (the second on a tie) as its child 2.
  Node &A = m_Nodes[iA];
  const int iX = slot == 2 ? A.child2 : A.child1;
  const int iO = slot == 2 ? A.child1 : A.child2;
  Node &X = m_Nodes[iX];
  const Node &O = m_Nodes[iO];
  const int iP = X.child1, iQ = X.child2;
  X.child1 = iA;
  X.parent = A.parent;
  A.parent = iX;
  if (X.parent != -1) {
    Node &parent = m_Nodes[X.parent];
    if (parent.child1 == iA) {
      parent.child1 = iX;
    } else {
      parent.child2 = iX;
    }
  } else {
    m_Root = iX;
  }
  const bool firstHigher = m_Nodes[iP].height > m_Nodes[iQ].height;
  const int iKeep = firstHigher ? iP : iQ;
  const int iGive = firstHigher ? iQ : iP;
  Node &keep = m_Nodes[iKeep];
  Node &give = m_Nodes[iGive];
  X.child2 = iKeep;
  (slot == 2 ? A.child2 : A.child1) = iGive;
  give.parent = iA;
  setUnion(A.box, O.box, give.box);
  setUnion(X.box, A.box, keep.box);
  A.height = 1 + std::max(O.height, give.height);
  X.height = 1 + std::max(A.height, keep.height);
  return iX;
}

// ---- queries ----------------------------------------------------------------------

v2d SegmentTree::closestPointOnSegment(const v2i &p, const v2i &a, const v2i &b)
{
  const double dx = double(b.x() - a.x()), dy = double(b.y() - a.y());
  const double l = dx * dx + dy * dy;
  if (l < 1.1920928955078125e-7) {
    return toV2d(a);
  }
  const double e = dx * double(p.x() - a.x()) + dy * double(p.y() - a.y());
  if (e < 0) {
    return toV2d(a);
  }
  if (e > l) {
    return toV2d(b);
  }
  return v2d(double(a.x()) + dx * e / l, double(a.y()) + dy * e / l);
}

namespace {

// Distance from p to a box (0 inside).
inline double boxDistance(const v2i &p, const int32_t *box)
{
  const double px = p.x(), py = p.y();
  double dx = 0, dy = 0;
  if (px < box[0]) {
    dx = box[0] - px;
  } else if (px > box[2]) {
    dx = px - box[2];
  }
  if (py < box[1]) {
    dy = box[1] - py;
  } else if (py > box[3]) {
    dy = py - box[3];
  }
  return std::sqrt(dx * dx + dy * dy);
}

} // namespace

v2d SegmentTree::findClosest(const v2i &p, v2d &closest, double &distance, void **data, const Filter &filter,
                             const Weight &weight, double minWeight) const
{
  distance = DBL_MAX;
  if (m_Root == -1) {
    return closest;
  }
  std::vector<int> stack;
  stack.reserve(64);

  // The result is the first segment, in a depth-first walk that examines
  // child 2 before child 1, whose distance is the smallest. Without weights
  // a nearest-first walk finds that smallest distance cheaply, and the
  // ordered walk then only visits boxes within it and stops at the first
  // segment reaching it. Weights may be anywhere in [0, inf): a box far away
  // can still hold the best weighted segment, so a weighted query visits
  // every segment.
  double bound = DBL_MAX;
  if (!weight) {
    stack.push_back(m_Root);
    while (!stack.empty()) {
      const int index = stack.back();
      stack.pop_back();
      const Node &n = m_Nodes[index];
      if (!n.isLeaf()) {
        const double d1 = boxDistance(p, m_Nodes[n.child1].box);
        const double d2 = boxDistance(p, m_Nodes[n.child2].box);
        // Nearer child on top of the stack.
        if (d1 <= d2) {
          if (d2 <= bound) {
            stack.push_back(n.child2);
          }
          if (d1 <= bound) {
            stack.push_back(n.child1);
          }
        } else {
          if (d1 <= bound) {
            stack.push_back(n.child1);
          }
          if (d2 <= bound) {
            stack.push_back(n.child2);
          }
        }
        continue;
      }
      if (boxDistance(p, n.box) > bound || (filter && filter(n.data))) {
        continue;
      }
      const double w = dist(closestPointOnSegment(p, n.a, n.b), p);
      if (w < bound) {
        bound = w;
      }
    }
    if (bound == DBL_MAX) {
      return closest; // every segment filtered out
    }
  }

  stack.clear();
  stack.push_back(m_Root);
  while (!stack.empty()) {
    const int index = stack.back();
    stack.pop_back();
    const Node &n = m_Nodes[index];
    if (!weight && boxDistance(p, n.box) > std::min(distance, bound)) {
      continue;
    }
    // Every weighted distance in the box is at least its distance times the
    // least weight: a box beyond the best so far cannot win (ties keep the
    // earlier segment anyway).
    if (weight && minWeight > 0.0 && boxDistance(p, n.box) * minWeight > distance) {
      continue;
    }
    if (!n.isLeaf()) {
      stack.push_back(n.child1);
      stack.push_back(n.child2);
      continue;
    }
    if (filter && filter(n.data)) {
      continue;
    }
    const v2d q = closestPointOnSegment(p, n.a, n.b);
    double w = dist(q, p);
    if (weight) {
      const double f = weight(n.data, w);
      CADMO_ASSERT(f >= 0);
      w *= f;
    }
    if (w < distance) {
      distance = w;
      closest = q;
      if (data) {
        *data = n.data;
      }
      if ((!weight && w <= bound) || w == 0) {
        break; // nothing later can be strictly nearer
      }
    }
  }
  return closest;
}

namespace {

// Where the segment A + t (B - A), t in [0, 1], enters a box grown by one
// unit on every side: false when it misses the box, else 'enter' receives the
// entry's distance from A (0 when A lies inside), a lower bound of the
// distance from A of every point of the segment in the box. The unit of
// margin keeps every point the hit tests compute on a stored segment inside
// its grown box.
struct SegmentProbe
{
  double ax, ay, dx, dy, ix, iy, length;
  int64_t box[4]; // the segment's own box grown by one unit

  SegmentProbe(const v2i &A, const v2i &B)
    : ax(A.x()), ay(A.y()), dx(double(B.x()) - A.x()), dy(double(B.y()) - A.y()), ix(dx != 0.0 ? 1.0 / dx : 0.0),
      iy(dy != 0.0 ? 1.0 / dy : 0.0), length(std::hypot(dx, dy)),
      box{int64_t(std::min(A.x(), B.x())) - 1, int64_t(std::min(A.y(), B.y())) - 1,
          int64_t(std::max(A.x(), B.x())) + 1, int64_t(std::max(A.y(), B.y())) + 1}
  {
  }

  bool enters(const int32_t *b, double &enter) const
  {
    if (b[0] > box[2] || b[2] < box[0] || b[1] > box[3] || b[3] < box[1]) {
      return false;
    }
    double t0 = 0.0, t1 = 1.0;
    if (!slab(ax, dx, ix, double(b[0]) - 1.0, double(b[2]) + 1.0, t0, t1) ||
        !slab(ay, dy, iy, double(b[1]) - 1.0, double(b[3]) + 1.0, t0, t1)) {
      return false;
    }
    enter = t0 * length;
    return true;
  }

private:
  // Within the bounding boxes' overlap an axis the segment does not move
  // along always holds it.
  static bool slab(double a, double d, double inv, double lo, double hi, double &t0, double &t1)
  {
    if (d == 0.0) {
      return true;
    }
    double u0 = (lo - a) * inv, u1 = (hi - a) * inv;
    if (u0 > u1) {
      std::swap(u0, u1);
    }
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    return t0 <= t1;
  }
};

// True when leaf x comes before leaf y in the depth-first walk that visits
// child 2 before child 1.
bool walkedBefore(const std::vector<SegmentTree::Node> &nodes, int x, int y)
{
  auto depth = [&](int i) {
    int d = 0;
    for (; nodes[size_t(i)].parent != -1; i = nodes[size_t(i)].parent) {
      ++d;
    }
    return d;
  };
  int dx = depth(x), dy = depth(y);
  for (; dx > dy; --dx) {
    x = nodes[size_t(x)].parent;
  }
  for (; dy > dx; --dy) {
    y = nodes[size_t(y)].parent;
  }
  while (nodes[size_t(x)].parent != nodes[size_t(y)].parent) {
    x = nodes[size_t(x)].parent;
    y = nodes[size_t(y)].parent;
  }
  return nodes[size_t(nodes[size_t(x)].parent)].child2 == x;
}

// The leaf whose point on A-B lies nearest to A; among equally near ones the
// first in the depth-first walk that visits child 2 before child 1. 'hit'
// (leaf, point) gives the leaf's point on A-B nearest to A, or false when the
// leaf is skipped or misses. Only the boxes that the segment enters are
// walked, nearer entry first, and none whose entry lies beyond the best point
// found so far; true when there is a hit.
template <class Hit>
bool nearestHitFromA(const std::vector<SegmentTree::Node> &nodes, int root, const v2i &A, const v2i &B,
                     const Hit &hit, v2d &point, void **data)
{
  const SegmentProbe probe(A, B);
  double best = DBL_MAX;
  int bestLeaf = -1;
  struct Pending
  {
    int index;
    double enter;
  };
  // Each level of the walk leaves at most one box pending beside the one
  // walked: the root's height bounds the stack.
  const size_t capacity = size_t(nodes[size_t(root)].height) + 2;
  Pending local[64];
  std::vector<Pending> large;
  Pending *stack = local;
  if (capacity > 64) {
    large.resize(capacity);
    stack = large.data();
  }
  size_t top = 0;
  double rootEnter = 0.0;
  if (!probe.enters(nodes[size_t(root)].box, rootEnter)) {
    return false;
  }
  stack[top++] = Pending{root, rootEnter};
  while (top > 0) {
    const Pending cur = stack[--top];
    // A margin over the unit the boxes are grown by: the entries are bounds
    // computed in doubles.
    if (cur.enter > best + 1e-6 * (1.0 + best)) {
      continue;
    }
    const SegmentTree::Node &n = nodes[size_t(cur.index)];
    if (!n.isLeaf()) {
      Pending c[2];
      int k = 0;
      double e = 0.0;
      if (probe.enters(nodes[size_t(n.child1)].box, e)) {
        c[k++] = Pending{n.child1, e};
      }
      if (probe.enters(nodes[size_t(n.child2)].box, e)) {
        c[k++] = Pending{n.child2, e};
      }
      // The nearer entry on top.
      if (k == 2 && c[0].enter < c[1].enter) {
        std::swap(c[0], c[1]);
      }
      for (int i = 0; i < k; ++i) {
        stack[top++] = c[i];
      }
      continue;
    }
    v2d q;
    if (!hit(n, q)) {
      continue;
    }
    const double d = dist(q, A);
    if (d < best || (d == best && walkedBefore(nodes, cur.index, bestLeaf))) {
      best = d;
      bestLeaf = cur.index;
      point = q;
      if (data) {
        *data = n.data;
      }
    }
  }
  return bestLeaf != -1;
}

} // namespace

// ---- the cell index ---------------------------------------------------------------

void SegmentTree::buildCellIndex()
{
  m_Cells = CellIndex();
  if (m_Root == -1) {
    return;
  }
  CellIndex g;
  // The walk order of the leaves.
  g.rank.assign(m_Nodes.size(), 0);
  std::vector<int> stack = {m_Root};
  uint32_t order = 0;
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const Node &n = m_Nodes[size_t(i)];
    if (n.isLeaf()) {
      g.rank[size_t(i)] = order++;
    } else {
      stack.push_back(n.child1);
      stack.push_back(n.child2);
    }
  }
  // The root's box grown by one unit, in cells of about one segment each,
  // at most 1024 a side.
  const int32_t *box = m_Nodes[size_t(m_Root)].box;
  g.x0 = int64_t(box[0]) - 1;
  g.y0 = int64_t(box[1]) - 1;
  const int64_t w = int64_t(box[2]) + 1 - g.x0 + 1, h = int64_t(box[3]) + 1 - g.y0 + 1;
  const double leaves = double(order);
  g.cell = std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(double(w) * double(h) / leaves))));
  g.cell = std::max<int64_t>({g.cell, (w + 1023) / 1024, (h + 1023) / 1024});
  g.nx = (w + g.cell - 1) / g.cell;
  g.ny = (h + g.cell - 1) / g.cell;
  // The cells within one unit of a segment's box.
  const auto cellsOf = [&](const Node &n, int64_t &cx0, int64_t &cy0, int64_t &cx1, int64_t &cy1) {
    cx0 = (int64_t(n.box[0]) - 1 - g.x0) / g.cell;
    cy0 = (int64_t(n.box[1]) - 1 - g.y0) / g.cell;
    cx1 = std::min(g.nx - 1, (int64_t(n.box[2]) + 1 - g.x0) / g.cell);
    cy1 = std::min(g.ny - 1, (int64_t(n.box[3]) + 1 - g.y0) / g.cell);
  };
  // Long slanted segments are listed in every cell of their boxes: when the
  // lists would hold many times the segments, the tree answers instead.
  uint64_t listed = 0;
  for (const Node &n : m_Nodes) {
    if (n.isLeaf()) {
      int64_t cx0, cy0, cx1, cy1;
      cellsOf(n, cx0, cy0, cx1, cy1);
      listed += uint64_t(cx1 - cx0 + 1) * uint64_t(cy1 - cy0 + 1);
    }
  }
  if (listed > 16 * uint64_t(order) + 4096) {
    return;
  }
  // Calls visit(node index, cell) for every cell listing a segment.
  const auto forEachListing = [&](const auto &visit) {
    for (size_t i = 0; i < m_Nodes.size(); ++i) {
      const Node &n = m_Nodes[i];
      if (!n.isLeaf()) {
        continue;
      }
      int64_t cx0, cy0, cx1, cy1;
      cellsOf(n, cx0, cy0, cx1, cy1);
      for (int64_t cy = cy0; cy <= cy1; ++cy) {
        for (int64_t cx = cx0; cx <= cx1; ++cx) {
          visit(i, size_t(cy * g.nx + cx));
        }
      }
    }
  };
  g.first.assign(size_t(g.nx * g.ny + 1), 0);
  forEachListing([&](size_t, size_t c) { ++g.first[c + 1]; });
  for (size_t c = 1; c < g.first.size(); ++c) {
    g.first[c] += g.first[c - 1];
  }
  g.leaves.resize(g.first.back());
  std::vector<uint32_t> fill(g.first.begin(), g.first.end() - 1);
  forEachListing([&](size_t i, size_t c) { g.leaves[fill[c]++] = int32_t(i); });
  m_Cells = std::move(g);
}

template <class Hit>
bool SegmentTree::nearestHit(const v2i &A, const v2i &B, const Hit &hit, v2d &point, void **data) const
{
  if (m_Cells.nx != 0) {
    return nearestHitInCells(A, B, hit, point, data);
  }
  return nearestHitFromA(m_Nodes, m_Root, A, B, hit, point, data);
}

// Walks the cells that A-B passes through, from A, cell after cell as the
// segment crosses their sides. A hit lies in the box of its segment, which
// is listed in every cell within one unit of the box: once the best hit so
// far is nearer to A than the side by which the segment leaves the cell, no
// later cell can list a nearer or equally near one.
template <class Hit>
bool SegmentTree::nearestHitInCells(const v2i &A, const v2i &B, const Hit &hit, v2d &point, void **data) const
{
  const CellIndex &g = m_Cells;
  const double ax = A.x(), ay = A.y();
  const double dx = double(B.x()) - ax, dy = double(B.y()) - ay;
  const double length = std::hypot(dx, dy);
  // The part of the segment over the grid.
  double t0 = 0.0, t1 = 1.0;
  const auto clip = [&](double a, double d, double lo, double hi) {
    if (d == 0.0) {
      return a >= lo && a <= hi;
    }
    double u0 = (lo - a) / d, u1 = (hi - a) / d;
    if (u0 > u1) {
      std::swap(u0, u1);
    }
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    return t0 <= t1;
  };
  const double gx1 = double(g.x0 + g.nx * g.cell), gy1 = double(g.y0 + g.ny * g.cell);
  if (!clip(ax, dx, double(g.x0), gx1) || !clip(ay, dy, double(g.y0), gy1)) {
    return false;
  }
  const double sx = ax + t0 * dx, sy = ay + t0 * dy;
  int64_t cx = std::clamp<int64_t>(int64_t(std::floor((sx - double(g.x0)) / double(g.cell))), 0, g.nx - 1);
  int64_t cy = std::clamp<int64_t>(int64_t(std::floor((sy - double(g.y0)) / double(g.cell))), 0, g.ny - 1);
  const int64_t stepX = dx > 0 ? 1 : (dx < 0 ? -1 : 0), stepY = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
  const double cell = double(g.cell);
  double tMaxX = DBL_MAX, tMaxY = DBL_MAX, tDeltaX = DBL_MAX, tDeltaY = DBL_MAX;
  if (stepX != 0) {
    tMaxX = (double(g.x0) + double(cx + (stepX > 0 ? 1 : 0)) * cell - ax) / dx;
    tDeltaX = cell / std::abs(dx);
  }
  if (stepY != 0) {
    tMaxY = (double(g.y0) + double(cy + (stepY > 0 ? 1 : 0)) * cell - ay) / dy;
    tDeltaY = cell / std::abs(dy);
  }
  double best = DBL_MAX;
  int bestLeaf = -1;
  while (true) {
    const size_t c = size_t(cy * g.nx + cx);
    for (uint32_t k = g.first[c]; k < g.first[c + 1]; ++k) {
      const int leaf = g.leaves[k];
      const Node &n = m_Nodes[size_t(leaf)];
      v2d q;
      if (!hit(n, q)) {
        continue;
      }
      const double d = dist(q, A);
      if (d < best || (d == best && g.rank[size_t(leaf)] < g.rank[size_t(bestLeaf)])) {
        best = d;
        bestLeaf = leaf;
        point = q;
        if (data) {
          *data = n.data;
        }
      }
    }
    const double tExit = std::min(tMaxX, tMaxY);
    if (tExit >= t1 || best < tExit * length) {
      break;
    }
    if (tMaxX < tMaxY) {
      cx += stepX;
      tMaxX += tDeltaX;
    } else {
      cy += stepY;
      tMaxY += tDeltaY;
    }
    if (cx < 0 || cx >= g.nx || cy < 0 || cy >= g.ny) {
      break;
    }
  }
  return bestLeaf != -1;
}

bool SegmentTree::firstIntersection(const v2i &A, const v2i &B, v2d &point, void **data,
                                    std::optional<void *> excluded, Accept accept) const
{
  if (m_Root == -1 || A == B) {
    return false;
  }
  const auto hit = [&](const Node &n, v2d &q) {
    if ((accept && !accept(n.data)) || (excluded && *excluded == n.data) || strictlyOneSide(A, B, n.a, n.b)) {
      return false;
    }
    switch (Geom2D::segmentIntersection(A, B, n.a, n.b)) {
    case Geom2D::e_Crossing:
      q = Geom2D::intersectionPoint(A, B, n.a, n.b);
      return true;
    case Geom2D::e_Collinear: {
      // The ends of the overlap inside A-B; the one nearer to A.
      const bool aInside = Geom2D::strictlyBetween(n.a, A, B);
      const bool bInside = Geom2D::strictlyBetween(n.b, A, B);
      if (aInside && bInside) {
        q = dist(toV2d(n.b), A) < dist(toV2d(n.a), A) ? toV2d(n.b) : toV2d(n.a);
      } else if (aInside || bInside) {
        q = toV2d(aInside ? n.a : n.b);
      }
      return aInside || bInside;
    }
    case Geom2D::e_B0AtA0:
    case Geom2D::e_B0AtA1:
    case Geom2D::e_B0InsideA:
      q = toV2d(n.a);
      return true;
    default:
      return false;
    }
  };
  return nearestHit(A, B, hit, point, data);
}

namespace {

// The common point of A-B and the stored segment a-b nearest to A, counting
// every touch; false when they do not meet.
bool nearestCommonPoint(const v2i &A, const v2i &B, const v2i &a, const v2i &b, v2d &out)
{
  if (strictlyOneSide(A, B, a, b)) {
    return false;
  }
  if (a == b) {
    // A stored point: on A-B when collinear and within the closed range.
    if (Geom2D::orientation(A, B, a) != 0) {
      return false;
    }
    const int64_t ex = int64_t(B.x()) - A.x(), ey = int64_t(B.y()) - A.y();
    const int64_t t = (int64_t(a.x()) - A.x()) * ex + (int64_t(a.y()) - A.y()) * ey;
    if (t < 0 || t > ex * ex + ey * ey) {
      return false;
    }
    out = toV2d(a);
    return true;
  }
  switch (Geom2D::segmentIntersection(A, B, a, b)) {
  case Geom2D::e_Crossing:
    out = Geom2D::intersectionPoint(A, B, a, b);
    return true;
  case Geom2D::e_Same:
  case Geom2D::e_B0AtA0:
  case Geom2D::e_B1AtA0:
  case Geom2D::e_A0InsideB:
    out = toV2d(A);
    return true;
  case Geom2D::e_B0AtA1:
  case Geom2D::e_B1AtA1:
  case Geom2D::e_A1InsideB:
    out = toV2d(B);
    return true;
  case Geom2D::e_B0InsideA:
    out = toV2d(a);
    return true;
  case Geom2D::e_B1InsideA:
    out = toV2d(b);
    return true;
  case Geom2D::e_Collinear: {
    // Overlap of the parameter ranges along A->B, [0, L] and [ta, tb].
    const int64_t ex = int64_t(B.x()) - A.x(), ey = int64_t(B.y()) - A.y();
    const int64_t l = ex * ex + ey * ey;
    const int64_t ta = (int64_t(a.x()) - A.x()) * ex + (int64_t(a.y()) - A.y()) * ey;
    const int64_t tb = (int64_t(b.x()) - A.x()) * ex + (int64_t(b.y()) - A.y()) * ey;
    const int64_t lo = std::min(ta, tb), hi = std::max(ta, tb);
    if (lo > l || hi < 0) {
      return false;
    }
    if (lo <= 0) {
      out = toV2d(A);
    } else {
      out = toV2d(ta < tb ? a : b);
    }
    return true;
  }
  default:
    return false;
  }
}

} // namespace

bool SegmentTree::hasClosest(const v2i &A, const v2i &B, v2d &point, void **data, const Filter &filter) const
{
  if (m_Root == -1 || A == B) {
    return false;
  }
  void *const excluded = data ? *data : nullptr;
  const auto hit = [&](const Node &n, v2d &q) {
    if ((data && n.data == excluded) || (filter && filter(n.data))) {
      return false;
    }
    return nearestCommonPoint(A, B, n.a, n.b, q);
  };
  return nearestHit(A, B, hit, point, data);
}

#include "geometry/SegmentTree.h"

#include "Cadmo/Errors/Assert.h"
#include "geometry/Geom2D.h"

#include <algorithm>
#include <cfloat>
#include <climits>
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

inline bool overlaps(const int32_t *a, const int32_t *b)
{
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

inline int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The box of A-B grown by one unit on every side.
inline void queryBox(int32_t *q, const v2i &A, const v2i &B)
{
  q[0] = clamp32(int64_t(std::min(A.x(), B.x())) - 1);
  q[1] = clamp32(int64_t(std::min(A.y(), B.y())) - 1);
  q[2] = clamp32(int64_t(std::max(A.x(), B.x())) + 1);
  q[3] = clamp32(int64_t(std::max(A.y(), B.y())) + 1);
}

// Clips 'box' to the square A +- ceil(best); false when nothing is left.
inline bool clipToRadius(int32_t *box, const v2i &A, double best)
{
  const int64_t r = int64_t(std::ceil(best));
  const int64_t x0 = std::max<int64_t>(box[0], int64_t(A.x()) - r);
  const int64_t y0 = std::max<int64_t>(box[1], int64_t(A.y()) - r);
  const int64_t x1 = std::min<int64_t>(box[2], int64_t(A.x()) + r);
  const int64_t y1 = std::min<int64_t>(box[3], int64_t(A.y()) + r);
  if (x0 > x1 || y0 > y1) {
    return false;
  }
  box[0] = int32_t(x0);
  box[1] = int32_t(y0);
  box[2] = int32_t(x1);
  box[3] = int32_t(y1);
  return true;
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

// Walks the leaves whose box meets the box of A-B (grown by one unit) and
// lies within the best distance from A found so far. 'hit' (leaf, point)
// gives the leaf's point on A-B nearest to A, or false when the leaf is
// skipped or misses. The nearest point wins, the first on a tie; true when
// there is one.
template <class Hit>
bool nearestHitFromA(const std::vector<SegmentTree::Node> &nodes, int root, const v2i &A, const v2i &B,
                     const Hit &hit, v2d &point, void **data)
{
  double best = DBL_MAX;
  int32_t query[4];
  queryBox(query, A, B);

  std::vector<int> stack;
  stack.reserve(64);
  stack.push_back(root);
  while (!stack.empty()) {
    const int index = stack.back();
    stack.pop_back();
    const SegmentTree::Node &n = nodes[index];
    int32_t box[4] = {n.box[0], n.box[1], n.box[2], n.box[3]};
    if (best < DBL_MAX && !clipToRadius(box, A, best)) {
      continue;
    }
    if (!overlaps(box, query)) {
      continue;
    }
    if (!n.isLeaf()) {
      stack.push_back(n.child1);
      stack.push_back(n.child2);
      continue;
    }
    v2d q;
    if (!hit(n, q)) {
      continue;
    }
    const double d = dist(q, A);
    if (d < best) {
      best = d;
      point = q;
      if (data) {
        *data = n.data;
      }
      if (d == 0) {
        break; // nothing later can be strictly nearer
      }
    }
  }
  return best < DBL_MAX;
}

} // namespace

bool SegmentTree::firstIntersection(const v2i &A, const v2i &B, v2d &point, void **data,
                                    std::optional<void *> excluded, Accept accept) const
{
  if (m_Root == -1 || A == B) {
    return false;
  }
  const auto hit = [&](const Node &n, v2d &q) {
    if ((accept && !accept(n.data)) || (excluded && *excluded == n.data)) {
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
  return nearestHitFromA(m_Nodes, m_Root, A, B, hit, point, data);
}

namespace {

// The common point of A-B and the stored segment a-b nearest to A, counting
// every touch; false when they do not meet.
bool nearestCommonPoint(const v2i &A, const v2i &B, const v2i &a, const v2i &b, v2d &out)
{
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
  return nearestHitFromA(m_Nodes, m_Root, A, B, hit, point, data);
}

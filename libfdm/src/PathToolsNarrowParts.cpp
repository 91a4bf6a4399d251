#include "PathToolsNarrowParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "PathToolsBoolean.h"
#include "PathToolsOffset.h"

namespace PathTools {

namespace {

struct Vec
{
  double x = 0.0;
  double y = 0.0;
};

Vec sub(Vec a, Vec b)
{
  return {a.x - b.x, a.y - b.y};
}

double dot(Vec a, Vec b)
{
  return a.x * b.x + a.y * b.y;
}

double cross(Vec a, Vec b)
{
  return a.x * b.y - a.y * b.x;
}

struct Edge
{
  Vec a, b;
  Vec d;          // unit direction
  Vec n;          // unit inward normal (left of d)
  double length = 0.0;
  double turn = 0.0;     // at the end, to the left positive, in radians
  double halfTan = 0.0;  // tan of half the turn, 0 where it turns right
  size_t prev = 0;   // neighbouring edges of the same contour
  size_t next = 0;
  size_t contourSize = 0;
  bool prevCorner = false; // the shared vertex is a corner whose edge may enter this edge's band
  bool nextCorner = false;
};

// Liang-Barsky: whether the segment p + u (q - p), u in [0, 1], meets the
// set where lo_i < f_i(point) < hi_i for the two linear forms given by their
// values at p and q.
bool segmentMeetsBox(double s0, double s1, double sLo, double sHi, double t0, double t1, double tLo, double tHi)
{
  double uLo = 0.0;
  double uHi = 1.0;
  auto clip = [&](double v0, double v1, double lo, double hi) {
    const double dv = v1 - v0;
    if (dv == 0.0) {
      return v0 > lo && v0 < hi;
    }
    double a = (lo - v0) / dv;
    double b = (hi - v0) / dv;
    if (a > b) {
      std::swap(a, b);
    }
    uLo = std::max(uLo, a);
    uHi = std::min(uHi, b);
    return uLo < uHi;
  };
  return clip(s0, s1, sLo, sHi) && clip(t0, t1, tLo, tHi);
}

// The edges binned in square cells: each edge in every cell its segment
// crosses.
class EdgeGrid
{
public:
  EdgeGrid(const std::vector<Edge> &edges, double cell)
  {
    double x0 = edges[0].a.x, y0 = edges[0].a.y, x1 = x0, y1 = y0;
    for (const Edge &e : edges) {
      x0 = std::min(x0, e.a.x);
      y0 = std::min(y0, e.a.y);
      x1 = std::max(x1, e.a.x);
      y1 = std::max(y1, e.a.y);
    }
    // At most about a million cells, whatever the region's spread.
    const double side = std::max(x1 - x0, y1 - y0);
    m_Cell = std::max({cell, side / 1000.0, 1.0});
    m_X0 = x0;
    m_Y0 = y0;
    m_Nx = int64_t((x1 - x0) / m_Cell) + 1;
    m_Ny = int64_t((y1 - y0) / m_Cell) + 1;
    m_Start.assign(size_t(m_Nx * m_Ny) + 1, 0);
    // Two passes: count, then fill.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        for (size_t i = 1; i < m_Start.size(); ++i) {
          m_Start[i] += m_Start[i - 1];
        }
        m_Items.resize(m_Start.back());
        m_Fill.assign(m_Start.begin(), m_Start.end() - 1);
      }
      for (size_t i = 0; i < edges.size(); ++i) {
        forCells(edges[i].a, edges[i].b, [&](int64_t c) {
          if (pass == 0) {
            ++m_Start[size_t(c) + 1];
          } else {
            m_Items[m_Fill[size_t(c)]++] = i;
          }
        });
      }
    }
    m_Stamp.assign(edges.size(), 0);
  }

  // Calls f(edge index) once for each edge in the cells the box
  // [x0, x1] x [y0, y1] overlaps, until f returns true; then returns true.
  template <class F>
  bool anyNear(double x0, double y0, double x1, double y1, F f)
  {
    ++m_Round;
    const int64_t i0 = clampX(x0), i1 = clampX(x1), j0 = clampY(y0), j1 = clampY(y1);
    for (int64_t j = j0; j <= j1; ++j) {
      for (int64_t i = i0; i <= i1; ++i) {
        const size_t c = size_t(j * m_Nx + i);
        for (size_t k = m_Start[c]; k < m_Start[c + 1]; ++k) {
          const size_t e = m_Items[k];
          if (m_Stamp[e] == m_Round) {
            continue;
          }
          m_Stamp[e] = m_Round;
          if (f(e)) {
            return true;
          }
        }
      }
    }
    return false;
  }

private:
  int64_t clampX(double x) const
  {
    return std::clamp(int64_t(std::floor((x - m_X0) / m_Cell)), int64_t(0), m_Nx - 1);
  }
  int64_t clampY(double y) const
  {
    return std::clamp(int64_t(std::floor((y - m_Y0) / m_Cell)), int64_t(0), m_Ny - 1);
  }
  // Every cell the segment comes within a unit of, row by row.
  template <class F>
  void forCells(Vec a, Vec b, F f) const
  {
    const int64_t j0 = clampY(std::min(a.y, b.y) - 1.0), j1 = clampY(std::max(a.y, b.y) + 1.0);
    for (int64_t j = j0; j <= j1; ++j) {
      double xa = a.x, xb = b.x;
      if (a.y != b.y) {
        const double ylo = m_Y0 + double(j) * m_Cell - 1.0, yhi = ylo + m_Cell + 2.0;
        const double ua = std::clamp((ylo - a.y) / (b.y - a.y), 0.0, 1.0);
        const double ub = std::clamp((yhi - a.y) / (b.y - a.y), 0.0, 1.0);
        xa = a.x + ua * (b.x - a.x);
        xb = a.x + ub * (b.x - a.x);
      }
      const int64_t i0 = clampX(std::min(xa, xb) - 1.0), i1 = clampX(std::max(xa, xb) + 1.0);
      for (int64_t i = i0; i <= i1; ++i) {
        f(j * m_Nx + i);
      }
    }
  }

  double m_Cell = 1.0;
  double m_X0 = 0.0;
  double m_Y0 = 0.0;
  int64_t m_Nx = 1;
  int64_t m_Ny = 1;
  std::vector<size_t> m_Start;
  std::vector<size_t> m_Fill;
  std::vector<size_t> m_Items;
  std::vector<uint32_t> m_Stamp;
  uint32_t m_Round = 0;
};

} // namespace

void narrowParts(const ClipperLib::Paths &region, float width, ClipperLib::Paths &out)
{
  ClipperLib::Paths wide = region;
  openingOffset(wide, width, width, ClipperLib::jtMiter, e_ArcTolerance);
  ClipperLib::Paths narrow;
  differenceContours(region, wide, narrow, ClipperLib::pftPositive);
  openingOffset(narrow, 0.05f * width, 0.05f * width, ClipperLib::jtMiter, e_ArcTolerance);
  out.swap(narrow);
}

bool provenWide(const ClipperLib::Paths &region, double width)
{
  if (region.empty() || !(width > 0.0) || !std::isfinite(width)) {
    return false;
  }
  const double depth = 2.1 * width; // the clean band in front of an edge
  const double touch = 2.0;         // the shared corner of two edges, in units
  const double sharpest = std::cos(65.0 * M_PI / 180.0);

  // The edges, contour by contour, without repeated points.
  std::vector<Edge> edges;
  double area = 0.0;
  for (const ClipperLib::Path &path : region) {
    std::vector<Vec> p;
    for (const ClipperLib::IntPoint &q : path) {
      const Vec v{double(q.X), double(q.Y)};
      if (p.empty() || v.x != p.back().x || v.y != p.back().y) {
        p.push_back(v);
      }
    }
    while (p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y) {
      p.pop_back();
    }
    if (p.size() < 3) {
      return false;
    }
    const size_t first = edges.size();
    for (size_t i = 0; i < p.size(); ++i) {
      Edge e;
      e.a = p[i];
      e.b = p[(i + 1) % p.size()];
      const Vec d = sub(e.b, e.a);
      e.length = std::hypot(d.x, d.y);
      e.d = {d.x / e.length, d.y / e.length};
      e.n = {-e.d.y, e.d.x};
      e.prev = first + (i + p.size() - 1) % p.size();
      e.next = first + (i + 1) % p.size();
      e.contourSize = p.size();
      area += cross(e.a, e.b);
      edges.push_back(e);
    }
  }
  if (!(area > 0.0)) {
    return false;
  }

  // Corners: a sharp one fails at once; a convex one lets its edges enter
  // each other's band; a concave one gets its fan checked below.
  std::vector<size_t> concave;
  for (size_t i = 0; i < edges.size(); ++i) {
    Edge &e = edges[i];
    Edge &f = edges[e.next];
    const double turn = cross(e.d, f.d);
    e.turn = std::atan2(turn, dot(e.d, f.d));
    e.halfTan = std::tan(std::max(0.0, e.turn) / 2.0);
    if (turn >= 0.0) {
      // The angle inside is pi minus the turn: sharper than the limit when
      // -cos(angle inside) = cos(turn) > ... i.e. dot(-d_e, d_f) > cos(65).
      if (-dot(e.d, f.d) > sharpest) {
        return false;
      }
      e.nextCorner = true;
      f.prevCorner = true;
    } else {
      concave.push_back(i);
    }
  }

  // Convex runs: a convex stretch of the outline that an erosion by a width
  // shrinks to a point (each edge between its corners shorter than the width
  // times the tangents of the half turns at its ends, with a margin) comes
  // back only as the corner of the edges on either side, if they outlast the
  // erosion and that corner is no sharper than a corner may be. The edges
  // are taken to lose what a corner of the largest turn takes at a convex far
  // end.
  const double runTurn = 115.0 * M_PI / 180.0;
  const double someTurn = 5.0 * M_PI / 180.0;
  auto halfTan = [](double turn) { return std::tan(std::max(0.0, turn) / 2.0); };
  const double farEnd = std::tan(runTurn / 2.0);
  auto collapses = [&](double inner, double reach) { return inner <= 1.15 * width * reach + 2.0 * touch; };
  // An edge gains at a concave far end what the mitred corner adds there.
  auto outlasts = [&](const Edge &e, double turned, const Edge &far) {
    const double gain = far.turn < 0.0 ? 0.9 * width * halfTan(std::min(-far.turn, runTurn)) : 0.0;
    return !collapses(e.length + gain, halfTan(turned) + (far.turn >= 0.0 ? farEnd : 0.0));
  };
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge &before = edges[i];
    if (before.turn < 0.0) {
      continue;
    }
    double turned = before.turn;
    double middle = 0.0; // the tangents of the corners inside the run
    double inner = 0.0;
    size_t k = before.next;
    for (size_t step = 1; step < before.contourSize && inner <= 12.0 * width && edges[k].turn >= 0.0;
         ++step, k = edges[k].next) {
      const Edge &e = edges[k];
      inner += e.length;
      turned += e.turn;
      const double reach = before.halfTan + 2.0 * middle + e.halfTan;
      middle += e.halfTan;
      if (turned <= someTurn || !collapses(inner, reach)) {
        continue;
      }
      // The edges on either side that outlast the erosion, and the turn of
      // the corner they make: what lies between them goes with the run.
      // A concave corner taken in lets the stretch stand out of that corner
      // by about its turn times the stretch's length: only slivers may.
      size_t left = i, right = e.next;
      double corner = turned;
      double bent = 0.0, span = inner;
      bool held = false;
      for (int grow = 0; grow < 16 && corner <= runTurn; ++grow) {
        const Edge &l = edges[left], &r = edges[right];
        const bool leftStays = outlasts(l, corner, edges[l.prev]);
        const bool rightStays = outlasts(r, corner, r);
        if (leftStays && rightStays) {
          held = true;
          break;
        }
        if (!leftStays) {
          corner += edges[l.prev].turn;
          bent += std::max(0.0, -edges[l.prev].turn);
          span += l.length;
          left = l.prev;
        }
        if (!rightStays) {
          corner += r.turn;
          bent += std::max(0.0, -r.turn);
          span += r.length;
          right = r.next;
        }
      }
      if (!held || corner > runTurn || bent * span > 0.04 * width) {
        return false;
      }
    }
  }

  EdgeGrid grid(edges, depth);

  // The band in front of each edge.
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge &e = edges[i];
    const Vec c[4] = {e.a, e.b, {e.b.x + depth * e.n.x, e.b.y + depth * e.n.y},
                      {e.a.x + depth * e.n.x, e.a.y + depth * e.n.y}};
    double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const Vec &v : c) {
      x0 = std::min(x0, v.x);
      x1 = std::max(x1, v.x);
      y0 = std::min(y0, v.y);
      y1 = std::max(y1, v.y);
    }
    const bool hit = grid.anyNear(x0 - touch, y0 - touch, x1 + touch, y1 + touch, [&](size_t k) {
      if (k == i || (k == e.next && e.nextCorner) || (k == e.prev && e.prevCorner)) {
        return false;
      }
      const Edge &g = edges[k];
      const Vec pa = sub(g.a, e.a), pb = sub(g.b, e.a);
      return segmentMeetsBox(dot(pa, e.d), dot(pb, e.d), -touch, e.length + touch, dot(pa, e.n), dot(pb, e.n),
                             touch, depth);
    });
    if (hit) {
      return false;
    }
  }

  // The fan in front of each concave corner, out to the mitred erosion's
  // reach there plus a width.
  for (size_t i : concave) {
    const Edge &e = edges[i];
    const Edge &f = edges[e.next];
    const Vec v = e.b;
    const double c = dot(e.d, f.d); // cos of the turn
    const double halfCos = std::sqrt(std::max(0.0, (1.0 + c) / 2.0));
    const double reach = width * (1.1 + (halfCos > 0.5 ? 1.0 / halfCos : 2.0));
    // The fan's box: its corner, the ends of its two sides and of the axes
    // within it.
    double x0 = v.x, x1 = v.x, y0 = v.y, y1 = v.y;
    for (const Vec &u : {e.n, f.n, Vec{1.0, 0.0}, Vec{-1.0, 0.0}, Vec{0.0, 1.0}, Vec{0.0, -1.0}}) {
      if (cross(f.n, u) < -1e-9 || cross(u, e.n) < -1e-9) {
        continue;
      }
      x0 = std::min(x0, v.x + reach * u.x);
      x1 = std::max(x1, v.x + reach * u.x);
      y0 = std::min(y0, v.y + reach * u.y);
      y1 = std::max(y1, v.y + reach * u.y);
    }
    const bool hit = grid.anyNear(x0 - touch, y0 - touch, x1 + touch, y1 + touch, [&](size_t k) {
      if (k == i || k == e.next) {
        return false;
      }
      const Edge &g = edges[k];
      // The segment cut to the cone between the two normals (with the
      // touching margin), then its distance to the corner.
      const Vec pa = sub(g.a, v), pb = sub(g.b, v);
      double uLo = 0.0, uHi = 1.0;
      auto keepSide = [&](double s0, double s1) {
        // Keep where s >= -touch.
        if (s0 < -touch && s1 < -touch) {
          return false;
        }
        if (s0 < -touch) {
          uLo = std::max(uLo, (-touch - s0) / (s1 - s0));
        } else if (s1 < -touch) {
          uHi = std::min(uHi, (-touch - s0) / (s1 - s0));
        }
        return uLo <= uHi;
      };
      if (!keepSide(cross(f.n, pa), cross(f.n, pb)) || !keepSide(cross(pa, e.n), cross(pb, e.n))) {
        return false;
      }
      const Vec q0{pa.x + uLo * (pb.x - pa.x), pa.y + uLo * (pb.y - pa.y)};
      const Vec q1{pa.x + uHi * (pb.x - pa.x), pa.y + uHi * (pb.y - pa.y)};
      const Vec dq = sub(q1, q0);
      const double len2 = dot(dq, dq);
      double u = len2 > 0.0 ? -dot(q0, dq) / len2 : 0.0;
      u = std::clamp(u, 0.0, 1.0);
      const Vec nearest{q0.x + u * dq.x, q0.y + u * dq.y};
      return dot(nearest, nearest) < reach * reach;
    });
    if (hit) {
      return false;
    }
  }
  return true;
}

} // namespace PathTools

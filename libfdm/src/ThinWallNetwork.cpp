// The network of middle lines of a region's thin part: the region's medial
// axis (the inner Voronoi graph of its sampled boundary), its nodes outside
// the thick part, corner spurs pruned, branches chained through junctions.
#include "ThinWallNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>

#include "PathToolsAreaIndex.h"
#include "PathToolsBoolean.h"
#include "PathToolsMeasure.h"
#include "PathToolsOffset.h"
#include "PathToolsQuery.h"
#include "SlicerThreads.h"
#include "cavities/CavityVGraphMaker.h"
#include "geometry/SegmentTree.h"

namespace ThinWallNetwork {

namespace {

// A spur whose radius grows by at least this much per unit of its length
// runs into a corner of 54 degrees or more: a corner, not a tip.
constexpr double k_CornerTaper = 0.45;
// Branches meeting at a junction go on into each other when the turn
// between them is under 120 degrees (the cosine of the turn above -0.5).
constexpr double k_StraightEnough = -0.5;
// How much narrower than the narrowest width a ring at that width may
// measure here and there (its facets), in lines.
constexpr double k_FacetError = 0.025;
// Widths change by at most this share of a line between two points.
constexpr double k_WidthStep = 0.15;
// A point may move this share of a line off the simplified stroke's width.
constexpr double k_WidthTolerance = 0.05;
// The chain points a thread measures at least (a measure costs about a
// microsecond, a thread tens).
constexpr size_t k_PointsPerThread = 4000;

double distance(const v2d &a, const v2d &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

v2d lerp(const v2d &a, const v2d &b, double t) { return a + (b - a) * t; }

v2i rounded(const v2d &p) { return v2i(int32_t(std::llround(p.x())), int32_t(std::llround(p.y()))); }

// Whether a point lies in the region (closed contours, positive fill).
bool inside(const ClipperLib::Paths &region, const v2d &at)
{
  return PathTools::isInside(ClipperLib::IntPoint(ClipperLib::cInt(std::llround(at.x())),
                                                  ClipperLib::cInt(std::llround(at.y()))),
                             region, false);
}

// The same, against a region indexed for many tests.
bool inside(const PathTools::AreaIndex &region, const v2d &at)
{
  return region.contains(
      ClipperLib::IntPoint(ClipperLib::cInt(std::llround(at.x())), ClipperLib::cInt(std::llround(at.y()))));
}

// Distances to a region's boundary, and widths across it.
class Clearance
{
public:
  explicit Clearance(const ClipperLib::Paths &region) { m_Tree.insertContours(region); }

  double operator()(const v2d &p) const
  {
    v2d closest;
    double d = 0.0;
    m_Tree.findClosest(rounded(p), closest, d);
    return d;
  }

  // The wall's width at a point p near its middle: from p's nearest boundary
  // point across through p to the other side, whatever p's place across the
  // strip (the nodes of the medial axis stray a little from the middle);
  // twice p's distance to the boundary where the other side is farther than
  // a tenth more than that (p is at a junction, not in a strip).
  double width(const v2d &p) const
  {
    double d = 0.0;
    const double w = across(p, 1.1, d);
    return w > 0.0 ? std::max(w, 2.0 * d) : 2.0 * d;
  }

  // The width across from p's nearest boundary point through p to the other
  // side, looked for up to 'share' times twice p's distance to the boundary
  // (d, which it also gives); 0 when the other side is not there.
  double across(const v2d &p, double share, double &d) const
  {
    v2d a;
    m_Tree.findClosest(rounded(p), a, d);
    if (!(d > 1.0)) {
      return 0.0;
    }
    const v2d u = (p - a) * (1.0 / d);
    v2d b;
    if (m_Tree.firstIntersection(rounded(a + u), rounded(a + u * (2.0 * share * d + 2.0)), b)) {
      return distance(a, b);
    }
    return 0.0;
  }

  // How far from p (inside) the boundary lies in the direction u (a unit
  // vector), looked for up to 'most'.
  double along(const v2d &p, const v2d &u, double most) const
  {
    v2d b;
    if (m_Tree.firstIntersection(rounded(p), rounded(p + u * most), b)) {
      return std::min(most, distance(p, b));
    }
    return most;
  }

private:
  SegmentTree m_Tree;
};

// The medial graph restricted to the thin part: node positions, their
// distance to the boundary, the thin neighbours of each thin node and
// whether it also touches the thick part.
struct Graph
{
  explicit Graph(const Clearance &c) : clearance(c) {}

  const Clearance &clearance;
  std::vector<v2d> position;
  // A node's distance to the boundary, measured when first asked for.
  mutable std::vector<double> radii;
  std::vector<char> thin;
  std::vector<char> exit;
  std::vector<char> fixed; // a bend moved into its corner: not smoothed
  std::vector<std::vector<int>> next;

  int degree(int i) const { return int(next[size_t(i)].size()); }

  // Along a strand (a node of degree 2, or a leaf left): the neighbour of
  // 'current' that is not 'previous'.
  int onward(int previous, int current) const
  {
    const std::vector<int> &list = next[size_t(current)];
    return list[0] != previous ? list[0] : list[1];
  }

  double radius(int i) const
  {
    double &r = radii[size_t(i)];
    if (r < 0.0) {
      r = clearance(position[size_t(i)]);
    }
    return r;
  }

  void remove(int i)
  {
    for (const int j : next[size_t(i)]) {
      auto &back = next[size_t(j)];
      back.erase(std::remove(back.begin(), back.end(), i), back.end());
    }
    next[size_t(i)].clear();
    thin[size_t(i)] = 0;
  }
};

void buildGraph(const ClipperLib::Paths &region, const ClipperLib::Paths &thick, const Settings &settings, Graph &g)
{
  CavityVGraphMaker::Samples samples;
  CavityVGraphMaker::sampleBoundary(region, float(settings.step), samples);
  CavityVGraphMaker::Graph voronoi;
  CavityVGraphMaker::buildInsideGraph(samples, voronoi);
  const size_t n = voronoi.positions.size();
  g.position = voronoi.positions;
  g.radii.assign(n, -1.0);
  g.thin.assign(n, 0);
  g.exit.assign(n, 0);
  g.fixed.assign(n, 0);
  g.next.assign(n, {});
  // A strip narrower than the samples' spacing has vertices off it: the
  // circle through samples on its two sides, nearly in a line, is wide, and
  // its centre may lie millimetres away. Such a vertex is no node of the
  // strip's middle (nor an exit to the thick part); one off the region by
  // more than half a line is left out with its edges. Nearer ones stay:
  // where a short boundary edge stays out of the triangulation, or at the
  // corners of a coarse ring at the thinnest printed width, vertices fall a
  // little off the region, and dropping them would break a ring's loop by
  // how it is turned.
  // Every vertex is tested against both regions: each is indexed once.
  const PathTools::AreaIndex thickIndex(thick);
  const PathTools::AreaIndex regionIndex(region);
  std::vector<char> off(n, 0);
  for (size_t i = 0; i < n; ++i) {
    g.thin[i] = thick.empty() || !inside(thickIndex, g.position[i]) ? 1 : 0;
    if (g.thin[i] != 0 && !inside(regionIndex, g.position[i]) && g.radius(int(i)) > 0.5 * settings.lineWidth) {
      g.thin[i] = 0;
      off[i] = 1;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (g.thin[i] == 0) {
      continue;
    }
    for (const CavityVGraphMaker::Neighbor &e : voronoi.neighbors[i]) {
      if (off[size_t(e.node)] != 0) {
        continue;
      }
      if (g.thin[size_t(e.node)] == 0) {
        g.exit[i] = 1;
      } else if (e.node != int(i) &&
                 std::find(g.next[i].begin(), g.next[i].end(), e.node) == g.next[i].end()) {
        g.next[i].push_back(e.node);
      }
    }
  }
}

// The wall's half width about 'reach' along the branch that leaves 'from'
// for 'first' (or where the branch ends before).
double radiusAlong(const Graph &g, const Clearance &clearance, int from, int first, double reach)
{
  int previous = from, current = first;
  double along = distance(g.position[size_t(from)], g.position[size_t(first)]);
  while (along < reach && g.degree(current) == 2) {
    const int following = g.onward(previous, current);
    along += distance(g.position[size_t(current)], g.position[size_t(following)]);
    previous = current;
    current = following;
  }
  double d = 0.0;
  const double w = clearance.across(g.position[size_t(current)], 2.0, d);
  return w > 0.0 ? 0.5 * w : d;
}

// A bend whose corner spur was pruned: the medial axis turns short of the
// walls' middle lines, towards the inner corner, where it is wider. The bend
// moves out along the spur to where the wall is as wide as its branches
// (where their middle lines meet), so that the line turning there reaches
// into the corner. 'spur' runs from the corner to the bend (left out).
void moveBend(Graph &g, const Clearance &clearance, int bend, const std::vector<int> &spur, double W)
{
  const double reach = std::max(W, 2.0 * g.radius(bend));
  double target = 1e300;
  for (const int next : g.next[size_t(bend)]) {
    target = std::min(target, radiusAlong(g, clearance, bend, next, reach));
  }
  v2d previous = g.position[size_t(bend)];
  double before = g.radius(bend);
  if (!(before > 1.02 * target + 1.0)) {
    return; // no wider than its branches: nothing to reach
  }
  for (auto it = spur.rbegin(); it != spur.rend(); ++it) {
    const double r = g.radius(*it);
    const v2d &at = g.position[size_t(*it)];
    if (r <= target) {
      const double t = before > r ? (before - target) / (before - r) : 1.0;
      g.position[size_t(bend)] = lerp(previous, at, t);
      g.radii[size_t(bend)] = target;
      g.fixed[size_t(bend)] = 1;
      return;
    }
    previous = at;
    before = r;
  }
}

// Removes the spurs the medial axis sends into the corners of the thin part
// (a wall's square end, the outer corner of a bend): branches from a leaf to
// a junction whose radius grows fast along them. A junction whose branches
// are all such spurs keeps its two longest (a tiny square prints across).
void pruneCorners(Graph &g, const Clearance &clearance, double W)
{
  const int n = int(g.position.size());
  for (int round = 0; round < 8; ++round) {
    struct Spur
    {
      std::vector<int> nodes; // from the leaf, the junction left out
      double length = 0.0;
      bool corner = false; // pruned
      bool sharp = false;  // a corner's spur rather than a short one
    };
    std::map<int, std::vector<Spur>> atJunction;
    for (int leaf = 0; leaf < n; ++leaf) {
      if (g.thin[size_t(leaf)] == 0 || g.degree(leaf) != 1 || g.exit[size_t(leaf)] != 0) {
        continue;
      }
      Spur spur;
      int previous = -1, current = leaf;
      while (g.degree(current) == 2 || current == leaf) {
        spur.nodes.push_back(current);
        const int following = g.onward(previous, current);
        spur.length += distance(g.position[size_t(current)], g.position[size_t(following)]);
        previous = current;
        current = following;
        if (g.exit[size_t(current)] != 0 || current == leaf) {
          break;
        }
      }
      if (g.degree(current) < 3 || g.exit[size_t(current)] != 0) {
        continue;
      }
      const double grows = g.radius(current) - g.radius(leaf);
      spur.sharp = grows >= k_CornerTaper * spur.length && spur.length >= 0.25 * W;
      spur.corner = spur.sharp || spur.length < 0.25 * W;
      atJunction[current].push_back(std::move(spur));
    }
    bool changed = false;
    for (auto &[junction, spurs] : atJunction) {
      const bool allSpurs = size_t(g.degree(junction)) == spurs.size();
      if (allSpurs && std::all_of(spurs.begin(), spurs.end(), [](const Spur &s) { return s.corner; })) {
        std::sort(spurs.begin(), spurs.end(), [](const Spur &a, const Spur &b) { return a.length > b.length; });
        spurs[0].corner = spurs[1].corner = false;
      }
      const Spur *longest = nullptr;
      for (const Spur &spur : spurs) {
        if (spur.corner) {
          for (const int node : spur.nodes) {
            g.remove(node);
          }
          changed = true;
          if (spur.sharp && (longest == nullptr || spur.length > longest->length)) {
            longest = &spur;
          }
        }
      }
      if (longest != nullptr && g.degree(junction) == 2 && g.exit[size_t(junction)] == 0) {
        moveBend(g, clearance, junction, longest->nodes, W);
      }
    }
    if (!changed) {
      break;
    }
  }
}

// A branch of the network between two key nodes (leaves, exits to the thick
// part, junctions), or a loop without any.
struct Chain
{
  std::vector<v2d> points;
  std::vector<double> widths;
  int ends[2] = {-1, -1}; // key of each end (a junction's representative, or the node), -1 on a loop
};

double polylineLength(const std::vector<v2d> &points)
{
  double length = 0.0;
  for (size_t i = 1; i < points.size(); ++i) {
    length += distance(points[i - 1], points[i]);
  }
  return length;
}


// Where arc length 'along' from the given end of a polyline (not empty)
// lies: t of the way from point 'from' to point 'to' (the far end, t = 0,
// past its length).
struct Along
{
  size_t from, to;
  double t;
};

Along locate(const std::vector<v2d> &points, bool fromBack, double along)
{
  const size_t n = points.size();
  auto at = [&](size_t i) { return fromBack ? n - 1 - i : i; };
  for (size_t i = 1; i < n; ++i) {
    const double d = distance(points[at(i - 1)], points[at(i)]);
    if (d >= along && d > 0.0) {
      return {at(i - 1), at(i), along / d};
    }
    along -= d;
  }
  return {at(n - 1), at(n - 1), 0.0};
}

// The point at arc length 'along' from the given end of a polyline.
v2d pointAlong(const std::vector<v2d> &points, bool fromBack, double along)
{
  const Along a = locate(points, fromBack, along);
  return lerp(points[a.from], points[a.to], a.t);
}

// Keeps the first and last point and those needed for every point to lie
// within 'tolerance' of the kept polyline, its width within 'widthTolerance'
// of the width interpolated there.
void simplify(std::vector<v2d> &points, std::vector<double> &widths, double tolerance, double widthTolerance)
{
  const size_t n = points.size();
  if (n < 3) {
    return;
  }
  std::vector<char> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::vector<std::pair<size_t, size_t>> pending = {{0, n - 1}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    const v2d d = points[b] - points[a];
    const double length2 = d.x() * d.x() + d.y() * d.y();
    double worst = 1.0;
    size_t at = 0;
    for (size_t k = a + 1; k < b; ++k) {
      const v2d q = points[k] - points[a];
      const double t = length2 > 0.0 ? std::clamp((q.x() * d.x() + q.y() * d.y()) / length2, 0.0, 1.0) : 0.0;
      const double off = distance(points[k], lerp(points[a], points[b], t)) / tolerance;
      const double wide = std::abs(widths[k] - (widths[a] + t * (widths[b] - widths[a]))) / widthTolerance;
      const double error = std::max(off, wide);
      if (error > worst) {
        worst = error;
        at = k;
      }
    }
    if (at != 0) {
      keep[at] = 1;
      pending.emplace_back(a, at);
      pending.emplace_back(at, b);
    }
  }
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (keep[i] != 0) {
      points[m] = points[i];
      widths[m] = widths[i];
      ++m;
    }
  }
  points.resize(m);
  widths.resize(m);
}

// The chains of the pruned graph. Junctions closer to each other than their
// radius are one junction (a crossing often comes as two).
void buildChains(const Graph &g, const Clearance &clearance, const Settings &settings, std::vector<Chain> &chains,
                 std::vector<v2d> &keyPosition, std::vector<double> &keyRadius)
{
  const int n = int(g.position.size());
  auto isKey = [&](int i) { return g.thin[size_t(i)] != 0 && g.degree(i) != 2 && g.degree(i) > 0; };
  std::vector<std::vector<int>> raw; // node lists from key to key, or loops
  std::vector<char> visited(size_t(n), 0);
  std::map<std::pair<int, int>, char> walked;
  for (int k = 0; k < n; ++k) {
    if (!isKey(k)) {
      continue;
    }
    for (const int first : g.next[size_t(k)]) {
      if (walked.count({k, first}) != 0) {
        continue;
      }
      std::vector<int> nodes = {k};
      int previous = k, current = first;
      while (!isKey(current)) {
        nodes.push_back(current);
        visited[size_t(current)] = 1;
        const int following = g.onward(previous, current);
        previous = current;
        current = following;
      }
      nodes.push_back(current);
      walked[{k, first}] = 1;
      walked[{current, previous}] = 1;
      raw.push_back(std::move(nodes));
    }
  }
  // Loops without a key node.
  for (int i = 0; i < n; ++i) {
    if (g.thin[size_t(i)] == 0 || g.degree(i) != 2 || visited[size_t(i)] != 0) {
      continue;
    }
    std::vector<int> nodes;
    int previous = g.next[size_t(i)][1], current = i;
    while (visited[size_t(current)] == 0) {
      visited[size_t(current)] = 1;
      nodes.push_back(current);
      const int following = g.onward(previous, current);
      previous = current;
      current = following;
    }
    raw.push_back(std::move(nodes));
  }

  // Junction representatives: junctions joined by a chain shorter than the
  // larger of their radii are one.
  std::vector<int> parent(static_cast<size_t>(n), 0);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int i) {
    while (parent[size_t(i)] != i) {
      parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
      i = parent[size_t(i)];
    }
    return i;
  };
  std::vector<char> merged(raw.size(), 0);
  for (size_t c = 0; c < raw.size(); ++c) {
    const std::vector<int> &nodes = raw[c];
    const int a = nodes.front(), b = nodes.back();
    if (!isKey(a) || a == b || g.degree(a) < 3 || g.degree(b) < 3) {
      continue;
    }
    double length = 0.0;
    for (size_t i = 1; i < nodes.size(); ++i) {
      length += distance(g.position[size_t(nodes[i - 1])], g.position[size_t(nodes[i])]);
    }
    if (length < std::max(g.radius(a), g.radius(b))) {
      const int ra = find(a), rb = find(b);
      if (ra != rb) {
        parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
      }
      merged[c] = 1;
    }
  }
  // Each representative stands at its widest member.
  keyPosition.assign(size_t(n), v2d(0.0, 0.0));
  keyRadius.assign(size_t(n), -1.0);
  for (int i = 0; i < n; ++i) {
    if (!isKey(i)) {
      continue;
    }
    const int r = find(i);
    if (g.radius(i) > keyRadius[size_t(r)]) {
      keyRadius[size_t(r)] = g.radius(i);
      keyPosition[size_t(r)] = g.position[size_t(i)];
    }
  }

  const double W = settings.lineWidth;
  // Each chain from its nodes alone (the graph, the keys and the clearance
  // read only): the chains of a large network are made on several threads,
  // kept in their order.
  std::vector<Chain> made(raw.size());
  std::vector<char> kept(raw.size(), 0);
  auto makeChain = [&](size_t c) {
    if (merged[c] != 0) {
      return;
    }
    const std::vector<int> &nodes = raw[c];
    Chain chain;
    const bool open = isKey(nodes.front());
    for (const int node : nodes) {
      chain.points.push_back(g.position[size_t(node)]);
    }
    if (open) {
      chain.ends[0] = find(nodes.front());
      chain.ends[1] = find(nodes.back());
      chain.points.front() = keyPosition[size_t(chain.ends[0])];
      chain.points.back() = keyPosition[size_t(chain.ends[1])];
    }
    // The Voronoi nodes of a strip zigzag about its middle: smooth them.
    std::vector<v2d> smooth = chain.points;
    const size_t m = chain.points.size();
    for (size_t i = 0; i < m; ++i) {
      if ((open && (i == 0 || i + 1 == m)) || g.fixed[size_t(nodes[i])] != 0) {
        continue;
      }
      const v2d &a = chain.points[(i + m - 1) % m];
      const v2d &b = chain.points[(i + 1) % m];
      smooth[i] = (a + chain.points[i] * 2.0 + b) * 0.25;
    }
    chain.points.swap(smooth);
    for (size_t i = 0; i < m; ++i) {
      const bool end = open && (i == 0 || i + 1 == m);
      double r = end ? keyRadius[size_t(chain.ends[i == 0 ? 0 : 1])] : 0.5 * clearance.width(chain.points[i]);
      const int node = nodes[i];
      if (end && g.degree(node) == 1 && g.exit[size_t(node)] == 0) {
        // Where a wall ends, its middle line stops near the centre of the
        // circle that touches its end and both sides: take the wall's width
        // half a width further in, and run the end on to where the wall
        // gets narrower than that.
        const v2d inner = pointAlong(chain.points, i != 0, r);
        r = std::max(r, 0.5 * clearance.width(inner));
        const double d = distance(inner, chain.points[i]);
        if (d > 0.0) {
          const v2d u = (chain.points[i] - inner) * (1.0 / d);
          const v2d tip = chain.points[i];
          const double step = std::max(1.0, r / 100.0);
          for (double along = step; along <= r; along += step) {
            const v2d q = tip + u * along;
            if (clearance(q) < r - step) {
              break;
            }
            chain.points[i] = q;
          }
        }
      }
      chain.widths.push_back(2.0 * r);
    }
    if (open && chain.ends[0] == chain.ends[1] && g.degree(nodes.front()) >= 3 &&
        polylineLength(chain.points) < 2.0 * keyRadius[size_t(chain.ends[0])]) {
      return; // a small loop at a junction
    }
    if (!open) {
      chain.points.push_back(chain.points.front());
      chain.widths.push_back(chain.widths.front());
    }
    simplify(chain.points, chain.widths, settings.tolerance, k_WidthTolerance * W);
    if (!open) {
      chain.points.pop_back();
      chain.widths.pop_back();
    }
    if (chain.points.size() >= 2) {
      made[c] = std::move(chain);
      kept[c] = 1;
    }
  };
  size_t points = 0;
  for (const std::vector<int> &nodes : raw) {
    points += nodes.size();
  }
  const size_t shares = std::max<size_t>(1, points / k_PointsPerThread);
  SlicerThreads::parallelFor(raw.size(), unsigned(std::min<size_t>(SlicerThreads::resolve(settings.threads), shares)),
                             makeChain);
  for (size_t c = 0; c < raw.size(); ++c) {
    if (kept[c] != 0) {
      chains.push_back(std::move(made[c]));
    }
  }
}

// Cuts 'length' off one end of a stroke; false when nothing is left.
bool trim(Stroke &s, bool back, double length)
{
  if (back) {
    std::reverse(s.points.begin(), s.points.end());
    std::reverse(s.widths.begin(), s.widths.end());
  }
  bool left = false;
  while (s.points.size() >= 2) {
    const double d = distance(s.points[0], s.points[1]);
    if (d > length) {
      const double t = length / d;
      s.points[0] = lerp(s.points[0], s.points[1], t);
      s.widths[0] += t * (s.widths[1] - s.widths[0]);
      left = true;
      break;
    }
    length -= d;
    s.points.erase(s.points.begin());
    s.widths.erase(s.widths.begin());
  }
  if (back) {
    std::reverse(s.points.begin(), s.points.end());
    std::reverse(s.widths.begin(), s.widths.end());
  }
  return left;
}

// An open stroke being assembled, with what each of its ends meets.
struct Assembled
{
  Stroke stroke;
  enum End { e_Free, e_Exit, e_Junction };
  End ends[2] = {e_Free, e_Free};
  double junctionRadius[2] = {0.0, 0.0};
  // Crossings it goes through after another stroke: the junction's point and
  // how far before and after it the stroke stops feeding (at the edge of the
  // other stroke's line, or of the node it widens to fill).
  struct Crossing
  {
    v2d at;
    double before, after;
  };
  std::vector<Crossing> crossings;
};

// The width at arc length 'along' from one end of a chain.
double widthAlong(const Chain &c, bool fromBack, double along)
{
  const Along a = locate(c.points, fromBack, along);
  return c.widths[a.from] + a.t * (c.widths[a.to] - c.widths[a.from]);
}

// Where two strokes cross, neither widens towards the crossing (the first
// one's line fills it): the widths of the chain's end at the junction are
// kept to the wall's width 'reach' away.
void keepToWallWidth(Chain &c, bool back, double reach)
{
  const double wall = widthAlong(c, back, reach);
  const size_t n = c.points.size();
  double along = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t k = back ? n - 1 - i : i;
    if (i > 0) {
      along += distance(c.points[back ? k + 1 : k - 1], c.points[k]);
    }
    if (along > reach) {
      break;
    }
    c.widths[k] = std::min(c.widths[k], wall);
  }
}

// An arm of a node where lines cross: it leaves the node's centre along u,
// its wall h to either side of its middle line, and is fed from d on.
struct Arm
{
  v2d u;
  double h = 0.0, d = 0.0;
};

// How far an arm stays clear of another one, from the node's centre: where
// its end, cut square, leaves the other arm's wall (its own wall ha, the
// other's hb, the angle between them 'cosine', 'sine'). Arms at more than a
// right angle part near the centre: the other's wall, less as they part.
double clearOf(double ha, double hb, double cosine, double sine)
{
  if (cosine < 0.0) {
    return hb * sine;
  }
  return std::max(0.0, (ha * cosine + hb) / std::max(sine, 1e-3));
}

// Where a ray from p along v enters the fed part of an arm of a node at c;
// 'most' when it does not before.
double entersArm(const v2d &p, const v2d &v, const v2d &c, const Arm &arm, double most)
{
  const v2d n(-arm.u.y(), arm.u.x());
  const v2d q = p - c;
  const double a0 = q.x() * arm.u.x() + q.y() * arm.u.y(), a1 = v.x() * arm.u.x() + v.y() * arm.u.y();
  const double b0 = q.x() * n.x() + q.y() * n.y(), b1 = v.x() * n.x() + v.y() * n.y();
  double low = 0.0, high = most;
  auto within = [&](double x0, double x1, double lo, double hi) {
    // lo <= x0 + t x1 <= hi
    if (std::abs(x1) < 1e-12) {
      if (x0 < lo || x0 > hi) {
        high = -1.0;
      }
      return;
    }
    double t0 = (lo - x0) / x1, t1 = (hi - x0) / x1;
    if (t0 > t1) {
      std::swap(t0, t1);
    }
    low = std::max(low, t0);
    high = std::min(high, t1);
  };
  within(a0, a1, arm.d, 1e300);
  within(b0, b1, -arm.h, arm.h);
  return low <= high ? low : most;
}

// The line through a node where others cross: its chain's end at the node
// (the node's centre c) resampled every tenth of a line up to 'reach', each
// point as wide as the node is across the line there, between the part's
// outline and the fed arms: the line fills what the arms leave of the node.
void fillNode(const Clearance &clearance, Chain &chain, bool back, const v2d &c, const std::vector<Arm> &arms,
              double reach, double W)
{
  const double length = polylineLength(chain.points);
  reach = std::min(reach, length);
  const double step = 0.1 * W;
  const double most = k_WidestFlow * W;
  std::vector<v2d> points;
  std::vector<double> widths;
  for (double t = 0.0; t < reach + 0.5 * step; t += step) {
    const double at = std::min(t, reach);
    const v2d p = pointAlong(chain.points, back, at);
    const v2d a = pointAlong(chain.points, back, std::max(0.0, at - step));
    const v2d b = pointAlong(chain.points, back, std::min(length, at + step));
    const double d = distance(a, b);
    if (!(d > 0.0)) {
      return;
    }
    const v2d u = (b - a) * (1.0 / d);
    double across = 0.0;
    for (const v2d &v : {v2d(-u.y(), u.x()), v2d(u.y(), -u.x())}) {
      double e = clearance.along(p, v, most);
      for (const Arm &arm : arms) {
        e = std::min(e, entersArm(p, v, c, arm, e));
      }
      across += e;
    }
    points.push_back(p);
    widths.push_back(std::min(across, most));
    if (at >= reach) {
      break;
    }
  }
  if (points.size() < 2) {
    return;
  }
  // The chain's own points past 'reach', from its junction end.
  const size_t n = chain.points.size();
  double along = 0.0;
  for (size_t i = 1; i < n; ++i) {
    const size_t k = back ? n - 1 - i : i;
    along += distance(chain.points[back ? k + 1 : k - 1], chain.points[k]);
    if (along > reach + 1e-9) {
      points.push_back(chain.points[k]);
      widths.push_back(chain.widths[k]);
    }
  }
  if (back) {
    std::reverse(points.begin(), points.end());
    std::reverse(widths.begin(), widths.end());
  }
  chain.points.swap(points);
  chain.widths.swap(widths);
}

void assemble(const Graph &g, std::vector<Chain> &chains, const std::vector<double> &keyRadius,
              const Settings &settings, std::vector<Assembled> &out)
{
  const double W = settings.lineWidth;
  // Slots: end e of chain c is slot 2 c + e. Pair the slots of each junction.
  std::map<int, std::vector<int>> slotsAt;
  for (size_t c = 0; c < chains.size(); ++c) {
    for (int e = 0; e < 2; ++e) {
      if (chains[c].ends[e] >= 0) {
        slotsAt[chains[c].ends[e]].push_back(int(2 * c) + e);
      }
    }
  }
  std::vector<int> pair(2 * chains.size(), -1);
  std::vector<char> atJunction(2 * chains.size(), 0);
  std::map<int, char> passes; // junctions a stroke goes through
  // Per slot of a pair that crosses a stroke through the same junction: the
  // half width of that stroke's line (0 otherwise).
  std::vector<double> crossing(2 * chains.size(), 0.0);
  // Per slot of an arm fed from some way off a node where lines cross: that
  // way (-1 otherwise).
  std::vector<double> trimAt(2 * chains.size(), -1.0);
  for (auto &[key, slots] : slotsAt) {
    if (slots.size() < 2) {
      continue;
    }
    const double r = keyRadius[size_t(key)];
    std::vector<v2d> direction;
    for (const int s : slots) {
      const Chain &c = chains[size_t(s / 2)];
      atJunction[size_t(s)] = 1;
      const double reach = std::min(std::max(2.0 * r, W), polylineLength(c.points));
      const v2d from = s % 2 == 0 ? c.points.front() : c.points.back();
      const v2d to = pointAlong(c.points, s % 2 == 1, reach);
      const double d = distance(from, to);
      direction.push_back(d > 0.0 ? (to - from) * (1.0 / d) : v2d(0.0, 0.0));
    }
    std::vector<std::pair<int, int>> pairs;
    for (;;) {
      double best = k_StraightEnough;
      int bi = -1, bj = -1;
      for (size_t i = 0; i < slots.size(); ++i) {
        for (size_t j = i + 1; j < slots.size(); ++j) {
          if (pair[size_t(slots[i])] >= 0 || pair[size_t(slots[j])] >= 0) {
            continue;
          }
          const double straight = -(direction[i].x() * direction[j].x() + direction[i].y() * direction[j].y());
          if (straight > best) {
            best = straight;
            bi = int(i);
            bj = int(j);
          }
        }
      }
      if (bi < 0) {
        break;
      }
      pair[size_t(slots[size_t(bi)])] = slots[size_t(bj)];
      pair[size_t(slots[size_t(bj)])] = slots[size_t(bi)];
      ++passes[key];
      pairs.emplace_back(slots[size_t(bi)], slots[size_t(bj)]);
    }
    if (pairs.size() < 2) {
      continue;
    }
    // Strokes cross here: the first pair's goes through, the others' go
    // over it without feeding, every other arm fed from where its end, cut
    // square, clears the other arms' walls. The line going through widens
    // to fill what they leave of the node: the node is fed once.
    const double reach = std::max(2.0 * r, W);
    std::vector<Arm> arms(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      Chain &c = chains[size_t(slots[i] / 2)];
      const double along = std::min(reach, polylineLength(c.points));
      keepToWallWidth(c, slots[i] % 2 == 1, along);
      arms[i].u = direction[i];
      arms[i].h = 0.5 * widthAlong(c, slots[i] % 2 == 1, along);
    }
    const Chain &first = chains[size_t(slots[0] / 2)];
    const v2d centre = slots[0] % 2 == 0 ? first.points.front() : first.points.back();
    std::vector<Arm> fed;
    double widest = 0.0;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == pairs[0].first || slots[i] == pairs[0].second) {
        continue;
      }
      for (size_t j = 0; j < slots.size(); ++j) {
        if (j != i) {
          const double cosine = arms[i].u.x() * arms[j].u.x() + arms[i].u.y() * arms[j].u.y();
          const double sine = std::abs(arms[i].u.x() * arms[j].u.y() - arms[i].u.y() * arms[j].u.x());
          arms[i].d = std::max(arms[i].d, clearOf(arms[i].h, arms[j].h, cosine, sine));
        }
      }
      trimAt[size_t(slots[i])] = arms[i].d;
      fed.push_back(arms[i]);
      widest = std::max(widest, arms[i].d);
    }
    for (const int slot : {pairs[0].first, pairs[0].second}) {
      fillNode(g.clearance, chains[size_t(slot / 2)], slot % 2 == 1, centre, fed, widest + 0.5 * W, W);
    }
    for (size_t k = 1; k < pairs.size(); ++k) {
      crossing[size_t(pairs[k].first)] = trimAt[size_t(pairs[k].first)];
      crossing[size_t(pairs[k].second)] = trimAt[size_t(pairs[k].second)];
    }
  }

  auto endOf = [&](int slot, Assembled &a, int side) {
    const Chain &c = chains[size_t(slot / 2)];
    const int key = c.ends[slot % 2];
    if (atJunction[size_t(slot)] != 0) {
      // A branch ending where another stroke goes through stops at its edge.
      a.ends[side] = passes.count(key) != 0 ? Assembled::e_Junction : Assembled::e_Free;
      a.junctionRadius[side] = trimAt[size_t(slot)] >= 0.0 ? trimAt[size_t(slot)] : keyRadius[size_t(key)];
    } else {
      a.ends[side] = g.exit[size_t(key)] != 0 ? Assembled::e_Exit : Assembled::e_Free;
    }
  };
  // Appends chain c entered at end 'entry'.
  auto append = [&](Stroke &s, int slot) {
    const Chain &c = chains[size_t(slot / 2)];
    const size_t m = c.points.size();
    for (size_t i = 0; i < m; ++i) {
      const size_t k = slot % 2 == 0 ? i : m - 1 - i;
      if (!s.points.empty() && i == 0) {
        continue; // the junction point, already there
      }
      s.points.push_back(c.points[k]);
      s.widths.push_back(c.widths[k]);
    }
  };
  std::vector<char> used(chains.size(), 0);
  auto walk = [&](int start, bool loop) {
    Assembled a;
    int slot = start;
    for (;;) {
      used[size_t(slot / 2)] = 1;
      append(a.stroke, slot);
      const int other = slot ^ 1;
      const int next = pair[size_t(other)];
      if (next < 0 || (loop && next == start)) {
        if (!loop) {
          endOf(other, a, 1);
        } else if (crossing[size_t(other)] > 0.0) {
          a.crossings.push_back({a.stroke.points.front(), crossing[size_t(other)], crossing[size_t(start)]});
        }
        break;
      }
      if (used[size_t(next / 2)] != 0) {
        break;
      }
      if (crossing[size_t(other)] > 0.0) {
        a.crossings.push_back({a.stroke.points.back(), crossing[size_t(other)], crossing[size_t(next)]});
      }
      slot = next;
    }
    if (loop) {
      a.stroke.loop = true;
      if (a.stroke.points.size() > 1 && distance(a.stroke.points.front(), a.stroke.points.back()) < 1e-9) {
        a.stroke.points.pop_back();
        a.stroke.widths.pop_back();
      }
    } else {
      endOf(start, a, 0);
    }
    out.push_back(std::move(a));
  };
  for (size_t c = 0; c < chains.size(); ++c) {
    for (int e = 0; e < 2; ++e) {
      const int slot = int(2 * c) + e;
      if (used[c] == 0 && chains[c].ends[e] >= 0 && pair[size_t(slot)] < 0) {
        walk(slot, false);
      }
    }
  }
  for (size_t c = 0; c < chains.size(); ++c) {
    if (used[c] != 0) {
      continue;
    }
    if (chains[c].ends[0] < 0) {
      Assembled a;
      a.stroke.points = chains[c].points;
      a.stroke.widths = chains[c].widths;
      a.stroke.loop = true;
      used[c] = 1;
      out.push_back(std::move(a));
    } else {
      walk(int(2 * c), true);
    }
  }
}

// Runs an end that meets the thick part on into it: along the stroke's last
// line width, to 'runOn' past where the thick part begins (searched up to
// 1.5 line widths).
void runOnInto(const ClipperLib::Paths &thick, Stroke &s, bool back, double runOn, double W)
{
  const v2d tip = back ? s.points.back() : s.points.front();
  const v2d from = pointAlong(s.points, back, W);
  const double d = distance(from, tip);
  if (!(d > 0.0)) {
    return;
  }
  const v2d u = (tip - from) * (1.0 / d);
  for (int step = 0; step <= 15; ++step) {
    const double along = 0.1 * W * step;
    if (inside(thick, tip + u * along)) {
      const v2d end = tip + u * (along + runOn);
      const double width = back ? s.widths.back() : s.widths.front();
      if (back) {
        s.points.push_back(end);
        s.widths.push_back(width);
      } else {
        s.points.insert(s.points.begin(), end);
        s.widths.insert(s.widths.begin(), width);
      }
      return;
    }
  }
}

// Runs a free end on over the wall beyond it: by the area of the region
// past the end (across the stroke's last stretch, within a width of it, half
// a width more to either side) over the end's width, the same width on.
void reachEnd(const ClipperLib::Paths &region, Stroke &s, bool back)
{
  const double w = back ? s.widths.back() : s.widths.front();
  const v2d tip = back ? s.points.back() : s.points.front();
  const double length = polylineLength(s.points);
  if (!(w > 0.0) || !(length > 0.0)) {
    return;
  }
  const v2d from = pointAlong(s.points, back, std::min(0.5 * w, length));
  const double d = distance(from, tip);
  if (!(d > 0.0)) {
    return;
  }
  const v2d u = (tip - from) * (1.0 / d), n(-u.y(), u.x());
  ClipperLib::Path beyond;
  for (const v2d &c : {tip - n * (0.55 * w), tip + u * w - n * (0.55 * w), tip + u * w + n * (0.55 * w),
                       tip + n * (0.55 * w)}) {
    beyond.emplace_back(ClipperLib::cInt(std::llround(c.x())), ClipperLib::cInt(std::llround(c.y())));
  }
  ClipperLib::Paths cap;
  PathTools::intersectContours(region, {beyond}, cap);
  const double on = std::min(w, std::abs(double(PathTools::totalArea(cap))) / w);
  if (!(on > 0.0)) {
    return;
  }
  if (back) {
    s.points.push_back(tip + u * on);
    s.widths.push_back(w);
  } else {
    s.points.insert(s.points.begin(), tip + u * on);
    s.widths.insert(s.widths.begin(), w);
  }
}

// The wall's width at each point of a stroke as its area over its length
// within a line to either side (less where an open stroke ends sooner,
// the same to both sides): what a wall is measured at, not the wobble of
// its outline's vertices (a round wall's facets make a wall drawn at the
// narrowest width a little narrower here and there). A taper keeps its
// widths.
std::vector<double> wallWidths(const Stroke &s, double W)
{
  const size_t n = s.points.size();
  const size_t m = s.loop ? n + 1 : n;
  // Arc length and the integral of the width at each point (a loop closed).
  std::vector<double> at(m, 0.0), area(m, 0.0);
  for (size_t i = 1; i < m; ++i) {
    const double d = distance(s.points[i - 1], s.points[i % n]);
    at[i] = at[i - 1] + d;
    area[i] = area[i - 1] + d * (s.widths[i - 1] + s.widths[i % n]) / 2.0;
  }
  const double L = at[m - 1];
  std::vector<double> out(s.widths);
  if (!(L > 0.0) || n < 2) {
    return out;
  }
  // The integral from the start up to arc length x (a loop's runs on round).
  auto integral = [&](double x) {
    double laps = 0.0;
    if (s.loop) {
      laps = std::floor(x / L);
      x -= laps * L;
    }
    x = std::clamp(x, 0.0, L);
    const size_t k = size_t(std::upper_bound(at.begin(), at.end(), x) - at.begin());
    if (k >= m) {
      return laps * area[m - 1] + area[m - 1];
    }
    const size_t j = k == 0 ? 0 : k - 1;
    const double d = at[k] - at[j];
    const double t = d > 0.0 ? (x - at[j]) / d : 0.0;
    const double wj = s.widths[j % n], wk = s.widths[k % n];
    const double w = wj + t * (wk - wj);
    return laps * area[m - 1] + area[j] + (x - at[j]) * (wj + w) / 2.0;
  };
  for (size_t i = 0; i < n; ++i) {
    const double h = s.loop ? std::min(W, 0.5 * L) : std::min({W, at[i], L - at[i]});
    if (h > 0.0) {
      out[i] = (integral(at[i] + h) - integral(at[i] - h)) / (2.0 * h);
    }
  }
  return out;
}

// Splits a stroke into its stretches at least 'narrowest' wide (cut where
// the width crosses it) and records the others. 'freeEnd' tells which ends
// of an open stroke are free ends.
void keepWide(const Stroke &s, const bool freeEnd[2], const Settings &settings, std::vector<Stroke> &strokes,
              std::vector<LeftOut> &leftOut)
{
  const double T = settings.narrowest;
  Stroke line = s;
  // A ring's narrower stretches are judged by the wall's width over two
  // lines' length (an open line's by its widths: a tip is cut where it is
  // the narrowest width).
  std::vector<double> judged = s.loop ? wallWidths(s, settings.lineWidth) : s.widths;
  if (line.loop) {
    // Start a loop at a narrow point, or keep it whole. A ring whose wall is
    // on average at least the narrowest width keeps its loop where it
    // measures up to k_FacetError lines narrower (a round wall drawn at the
    // narrowest width with a few hundred facets: its outline's vertices lie
    // on the circle, its edges inside it).
    double sum = 0.0, length = 0.0;
    for (size_t i = 0; i < judged.size(); ++i) {
      const double d = distance(s.points[i], s.points[(i + 1) % judged.size()]);
      sum += d * (judged[i] + judged[(i + 1) % judged.size()]) / 2.0;
      length += d;
    }
    const double least = length > 0.0 && sum / length >= T ? T - k_FacetError * settings.lineWidth : T;
    const auto narrow = std::find_if(judged.begin(), judged.end(), [least](double w) { return w < least; });
    if (narrow == judged.end()) {
      strokes.push_back(s);
      return;
    }
    const size_t k = size_t(narrow - judged.begin());
    line.openAt(k);
    std::rotate(judged.begin(), judged.begin() + std::ptrdiff_t(k), judged.end());
    judged.push_back(judged.front());
  }
  const std::vector<v2d> &pts = line.points;
  const std::vector<double> &ws = line.widths;
  const std::vector<double> &js = judged;
  const size_t n = pts.size();
  Stroke current;
  // A left-out stretch's narrowest and widest width are those of all but a
  // twentieth of its length at either end of the range: the width measured
  // along a wall wobbles a little with its outline's vertices.
  bool cut = false;                           // some stretch is left out
  std::vector<std::pair<double, double>> gap; // (width, length) of its pieces
  double gapLength = 0.0;
  double gapNarrowest = 0.0;
  bool inGap = false;
  bool gapAtFreeEnd = false;
  auto closeGap = [&](bool atFreeEnd) {
    std::sort(gap.begin(), gap.end());
    LeftOut out;
    out.length = gapLength;
    out.narrowest = widthQuantile(gap, 0.05);
    out.widest = widthQuantile(gap, 0.95);
    out.tip = (gapAtFreeEnd || atFreeEnd) && gapNarrowest < 0.5 * T;
    leftOut.push_back(out);
    gap.clear();
    gapLength = 0.0;
    inGap = false;
    gapAtFreeEnd = false;
  };
  // The piece of the stretch that ends at width w after 'length' (from the
  // width 'from').
  auto noteGap = [&](double from, double w, double length) {
    gapNarrowest = inGap ? std::min(gapNarrowest, w) : std::min(from, w);
    inGap = true;
    cut = true;
    gap.emplace_back((from + w) / 2.0, length);
    gapLength += length;
  };
  // A piece left between narrower stretches is printed when it is at least
  // a line long: a speck where a wall at the narrowest width measures a
  // little wider is not a wall (it would print alone on a layer).
  std::vector<Stroke> pieces;
  auto flush = [&]() {
    if (current.points.size() >= 2) {
      pieces.push_back(std::move(current));
    }
    current = Stroke();
  };
  if (js[0] >= T) {
    current.points.push_back(pts[0]);
    current.widths.push_back(ws[0]);
  } else {
    noteGap(ws[0], ws[0], 0.0);
    gapAtFreeEnd = freeEnd[0] && !s.loop;
  }
  for (size_t i = 1; i < n; ++i) {
    const double a = js[i - 1], b = js[i];
    const double length = distance(pts[i - 1], pts[i]);
    if ((a >= T) == (b >= T)) {
      if (b >= T) {
        current.points.push_back(pts[i]);
        current.widths.push_back(ws[i]);
      } else {
        noteGap(ws[i - 1], ws[i], length);
      }
      continue;
    }
    const double t = (T - a) / (b - a);
    const v2d cut = lerp(pts[i - 1], pts[i], t);
    if (a >= T) {
      current.points.push_back(cut);
      current.widths.push_back(T);
      flush();
      noteGap(T, ws[i], length * (1.0 - t));
    } else {
      noteGap(ws[i - 1], T, length * t);
      closeGap(false);
      current.points.push_back(cut);
      current.widths.push_back(T);
      current.points.push_back(pts[i]);
      current.widths.push_back(ws[i]);
    }
  }
  flush();
  if (inGap) {
    closeGap(freeEnd[1] && !s.loop);
  }
  for (Stroke &piece : pieces) {
    if (!cut || polylineLength(piece.points) >= settings.lineWidth) {
      strokes.push_back(std::move(piece));
    }
  }
}

// Adds points where the width changes by more than k_WidthStep lines.
void stepWidths(Stroke &s, double W)
{
  if (s.loop) {
    s.points.push_back(s.points.front());
    s.widths.push_back(s.widths.front());
  }
  std::vector<v2d> points = {s.points.front()};
  std::vector<double> widths = {s.widths.front()};
  for (size_t i = 1; i < s.points.size(); ++i) {
    const double change = std::abs(s.widths[i] - s.widths[i - 1]);
    const int pieces = std::max(1, int(std::ceil(change / (k_WidthStep * W) - 1e-9)));
    for (int k = 1; k <= pieces; ++k) {
      const double t = double(k) / double(pieces);
      points.push_back(lerp(s.points[i - 1], s.points[i], t));
      widths.push_back(s.widths[i - 1] + t * (s.widths[i] - s.widths[i - 1]));
    }
  }
  if (s.loop) {
    points.pop_back();
    widths.pop_back();
  }
  s.points.swap(points);
  s.widths.swap(widths);
}

// Where a stroke goes over another one's line at a crossing, the stretch of
// that line's width about the crossing point is gone over without feeding
// (its ends and the crossing point have width 0). A loop goes over it as an
// open stroke from there.
void goOver(Stroke &s, const std::vector<Assembled::Crossing> &crossings)
{
  for (const auto &[at, cutBefore, cutAfter] : crossings) {
    const size_t n = s.points.size();
    size_t k = n;
    for (size_t i = 0; i < n; ++i) {
      if (distance(s.points[i], at) < 1e-6) {
        k = i;
        break;
      }
    }
    if (k == n) {
      continue;
    }
    if (s.loop) {
      s.openAt(k);
      if (!trim(s, false, cutAfter) || !trim(s, true, cutBefore)) {
        s.points.clear();
        s.widths.clear();
        return;
      }
      continue;
    }
    Stroke before, after;
    before.points.assign(s.points.begin(), s.points.begin() + std::ptrdiff_t(k + 1));
    before.widths.assign(s.widths.begin(), s.widths.begin() + std::ptrdiff_t(k + 1));
    after.points.assign(s.points.begin() + std::ptrdiff_t(k), s.points.end());
    after.widths.assign(s.widths.begin() + std::ptrdiff_t(k), s.widths.end());
    const bool anyBefore = trim(before, true, cutBefore);
    const bool anyAfter = trim(after, false, cutAfter);
    s.points.clear();
    s.widths.clear();
    if (anyBefore) {
      s.points = before.points;
      s.widths = before.widths;
      s.points.push_back(before.points.back());
      s.widths.push_back(0.0);
    }
    if (anyBefore && anyAfter) {
      // The crossing's own point, where the strokes meet for the lines that
      // join them.
      s.points.push_back(at);
      s.widths.push_back(0.0);
    }
    if (anyAfter) {
      s.points.push_back(after.points.front());
      s.widths.push_back(0.0);
      s.points.insert(s.points.end(), after.points.begin(), after.points.end());
      s.widths.insert(s.widths.end(), after.widths.begin(), after.widths.end());
    }
  }
}

// The tails of a stroke's ends at junctions: an end at the edge of a tail
// goes on to its middle, with width 0 from the edge on.
void goOnTo(Stroke &s, const std::vector<std::pair<v2d, v2d>> &tails)
{
  if (s.loop || s.points.size() < 2) {
    return;
  }
  for (const auto &[edge, middle] : tails) {
    if (distance(s.points.back(), edge) < 1e-6) {
      s.points.insert(s.points.end(), {edge, middle});
      s.widths.insert(s.widths.end(), {0.0, 0.0});
    } else if (distance(s.points.front(), edge) < 1e-6) {
      s.points.insert(s.points.begin(), {middle, edge});
      s.widths.insert(s.widths.begin(), {0.0, 0.0});
    }
  }
}

} // namespace

void Stroke::openAt(size_t k)
{
  std::rotate(points.begin(), points.begin() + std::ptrdiff_t(k), points.end());
  std::rotate(widths.begin(), widths.begin() + std::ptrdiff_t(k), widths.end());
  points.push_back(points.front());
  widths.push_back(widths.front());
  loop = false;
}

double widthQuantile(const std::vector<std::pair<double, double>> &pieces, double share)
{
  double length = 0.0;
  for (const auto &piece : pieces) {
    length += piece.second;
  }
  double along = 0.0;
  for (const auto &[w, d] : pieces) {
    along += d;
    if (along >= share * length && along > 0.0) {
      return w;
    }
  }
  return share < 0.5 ? pieces.front().first : pieces.back().first;
}

void build(const ClipperLib::Paths &region, const ClipperLib::Paths &thick, double runOn, const Settings &settings,
           std::vector<Stroke> &strokes, std::vector<LeftOut> &leftOut)
{
  strokes.clear();
  leftOut.clear();
  const double W = settings.lineWidth;
  if (region.empty() || !(W > 0.0) || !(settings.step > 0.0)) {
    return;
  }
  // Slits of no width (where the surfaces of overlapping solids were cut)
  // closed first: their sides would be taken for walls.
  ClipperLib::Paths closed = region;
  PathTools::offsetTwice(closed, float(std::max(2.0, 0.01 * W)), ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  const Clearance clearance(closed);
  Graph g(clearance);
  buildGraph(closed, thick, settings, g);
  pruneCorners(g, clearance, W);
  std::vector<Chain> chains;
  std::vector<v2d> keyPosition;
  std::vector<double> keyRadius;
  buildChains(g, clearance, settings, chains, keyPosition, keyRadius);
  std::vector<Assembled> assembled;
  assemble(g, chains, keyRadius, settings, assembled);

  for (Assembled &a : assembled) {
    Stroke &s = a.stroke;
    bool kept = s.points.size() >= 2;
    // A branch that stops at the edge of a line going through a junction
    // goes on to the junction's middle without feeding: the nozzle leaves
    // it (or comes to it) on that line, over the wall.
    std::vector<std::pair<v2d, v2d>> tails; // (the edge, the middle)
    for (int side = 0; kept && !s.loop && side < 2; ++side) {
      if (a.ends[side] == Assembled::e_Junction) {
        const v2d middle = side == 1 ? s.points.back() : s.points.front();
        kept = trim(s, side == 1, a.junctionRadius[side]);
        if (kept) {
          tails.emplace_back(side == 1 ? s.points.back() : s.points.front(), middle);
        }
      } else if (a.ends[side] == Assembled::e_Exit && !thick.empty()) {
        runOnInto(thick, s, side == 1, runOn, W);
      } else if (a.ends[side] == Assembled::e_Free && settings.reachEnds) {
        reachEnd(closed, s, side == 1);
      }
    }
    if (!kept) {
      continue;
    }
    const bool freeEnd[2] = {a.ends[0] == Assembled::e_Free, a.ends[1] == Assembled::e_Free};
    std::vector<Stroke> wide;
    keepWide(s, freeEnd, settings, wide, leftOut);
    for (Stroke &piece : wide) {
      stepWidths(piece, W);
      goOver(piece, a.crossings);
      goOnTo(piece, tails);
      if (polylineLength(piece.points) > 0.0) {
        strokes.push_back(std::move(piece));
      }
    }
  }
}

} // namespace ThinWallNetwork

// Medial-axis cut lines: preparation, the inside graph, burning, smoothing
// and tracing.
#include "MedialCutLines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iostream>
#include <queue>

#include "CavityVGraphMaker.h"

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Prunes the inner Voronoi graph of a region and turns what stays into polylines. The main
// function cleans the region, has CavityVGraphMaker build the graph and copies it to integer
// points. Burner then sends fronts inward from the graph's leaf ends, in order of burn time, and
// marks nodes as removed or moves them to cut points. Smoothing and tracing read that removal list
// and the moved points, so the three steps must run in this order.
double medialDistance(double ax, double ay, double bx, double by)
{
  const double dx = std::abs(double(int32_t(int64_t(ax - bx))));
  const double dy = std::abs(double(int32_t(int64_t(ay - by))));
  const double hi = std::max(dx, dy), lo = std::min(dx, dy);
  if (hi <= 0.0) {
    return 0.0;
  }
  const double r = lo / hi;
  return hi * std::sqrt(1.0 + r * r);
}

namespace {

double dist(const IntPoint &p, const IntPoint &q)
{
  return medialDistance(double(p.X), double(p.Y), double(q.X), double(q.Y));
}

cInt roundToInt(double v) { return cInt(std::llround(v)); }

// Scans the node's list for the entry leading to the neighbour. The point stored there is the
// edge's boundary sample, from which Burner takes the radius at the node.
const IntPoint &entryPoint(const MedialGraph &g, int node, int neighbour)
{
  for (const MedialGraph::Entry &e : g.neighbors[size_t(node)]) {
    if (e.node == neighbour) {
      return e.point;
    }
  }
  return g.points[size_t(node)]; // not reached: relations are checked mutual
}

struct Front
{
  double fromTime;   // burn time at the node it comes from
  double key;        // burn time on arrival
  int to;
  int from;
  bool cut;
  uint64_t order;    // equal keys leave in insertion order
};

// std::priority_queue puts the greatest element on top, so the comparison is reversed to bring out
// the smallest key first.
struct Later
{
  bool operator()(const Front &a, const Front &b) const
  {
    return a.key != b.key ? a.key > b.key : a.order > b.order;
  }
};

// Burn time is the radius at the leaf where a front began plus the way it has travelled. A node
// counts as reached when the front leaving it is taken from the queue, not when a front arrives at
// it.
class Burner
{
public:
  Burner(MedialGraph &g, double a, double b)
      : m_G(g), m_A(a), m_B(b), m_Reached(g.points.size(), 0), m_Time(g.points.size(), 0.0),
        m_Removed(g.points.size(), 0)
  {
  }

  std::vector<char> run()
  {
    const int n = int(m_G.points.size());
    for (int v = 0; v < n; ++v) {
      // Only nodes with one neighbour start fronts, so a part of the graph without such ends, such
      // as a plain ring, never burns and is kept whole.
      if (m_G.neighbors[size_t(v)].size() == 1) {
        const MedialGraph::Entry &e = m_G.neighbors[size_t(v)].front();
        const double r = dist(m_G.points[size_t(v)], e.point);
        push(r, r + dist(m_G.points[size_t(v)], m_G.points[size_t(e.node)]), e.node, v, false);
      }
    }
    while (!m_Queue.empty()) {
      Front f = m_Queue.top();
      m_Queue.pop();
      step(f);
    }
    return m_Removed;
  }

private:
  void push(double fromTime, double key, int to, int from, bool cut)
  {
    m_Queue.push({fromTime, key, to, from, cut, m_Order++});
  }

  void step(Front &f)
  {
    const int p = f.from, q = f.to;
    const double e = f.fromTime, t = f.key;
    m_Reached[size_t(p)] = 1;
    m_Time[size_t(p)] = e;
    if (m_Reached[size_t(q)] == 0) {
      if (!f.cut) {
        const IntPoint &o = entryPoint(m_G, q, p);
        // Erosion thickness at q is its burn time less its radius. With t = 900 and a radius of
        // 300, et is 600 and et / t is about 0.67; p stays only if these exceed m_A and m_B.
        const double et = t - dist(m_G.points[size_t(q)], o);
        if (et <= m_A) {
          m_Removed[size_t(p)] = 1;
        } else if (et / t > m_B) {
          // The flag travels on with the front, which from here neither tests nor removes nodes; p
          // becomes the end of the kept branch.
          f.cut = true;
          m_G.points[size_t(p)] = cutPoint(p, e, q, t, o);
        } else {
          m_Removed[size_t(p)] = 1;
        }
      }
      int next = -1, open = 0;
      for (const MedialGraph::Entry &v : m_G.neighbors[size_t(q)]) {
        if (m_Reached[size_t(v.node)] == 0) {
          next = v.node;
          ++open;
        }
      }
      // At a junction of three edges the first front to arrive finds two unreached neighbours and
      // ends there. The second finds one and goes on, so the later burn time is carried past the
      // junction.
      if (open == 1) {
        push(t, t + dist(m_G.points[size_t(q)], m_G.points[size_t(next)]), next, q, f.cut);
      }
      return;
    }
    // Two fronts meet.
    const double d = t - e;
    const double other = m_Time[size_t(q)];
    // The fronts meet inside the edge only if the times at its ends differ by less than its length
    // d. With e = 100, t = 140 and 120 at q, k is (40 + 120 - 100) / 2 / 40 = 0.75: p moves 30
    // along, where both fronts arrive at 130.
    if (d > std::abs(e - other) && d > 0.0 && !f.cut) {
      const double k = (d + other - e) * 0.5 / d;
      const IntPoint &pp = m_G.points[size_t(p)], &qq = m_G.points[size_t(q)];
      m_G.points[size_t(p)] = IntPoint(roundToInt(double(pp.X) + (double(qq.X) - double(pp.X)) * k),
                                       roundToInt(double(pp.Y) + (double(qq.Y) - double(pp.Y)) * k), 0);
    }
  }

  // Bisects the edge p-q for the point where the erosion thickness reaches
  // the bounds; o is the boundary point of the edge.
  IntPoint cutPoint(int p, double e, int q, double t, const IntPoint &o) const
  {
    const IntPoint &pp = m_G.points[size_t(p)], &qq = m_G.points[size_t(q)];
    const double px = double(pp.X), py = double(pp.Y), ox = double(o.X), oy = double(o.Y);
    double ax = px, ay = py, bx = double(qq.X), by = double(qq.Y);
    double etA = e - medialDistance(ax, ay, ox, oy);
    double etB = t - medialDistance(bx, by, ox, oy);
    double mx = 0.0, my = 0.0;
    // A midpoint that passes both bounds becomes the new b end, any other the new a end. An edge
    // of 80 along one axis gives extents 80, 40, 20, 10 and 5, so the fifth midpoint is returned
    // unless et falls outside the values at the two ends earlier.
    for (;;) {
      mx = 0.5 * (ax + bx);
      my = 0.5 * (ay + by);
      const double burn = e + medialDistance(px, py, mx, my);
      const double et = burn - medialDistance(mx, my, ox, oy);
      const double extent = std::max(std::abs(bx - ax), std::abs(by - ay));
      if (extent < 10.0 || !(std::min(etA, etB) < et && et < std::max(etA, etB))) {
        break;
      }
      if (et > m_A && et / burn > m_B) {
        bx = mx;
        by = my;
        etB = et;
      } else {
        ax = mx;
        ay = my;
        etA = et;
      }
    }
    return IntPoint(roundToInt(mx), roundToInt(my), 0);
  }

  MedialGraph &m_G;
  double m_A, m_B;
  std::vector<char> m_Reached;
  std::vector<double> m_Time;
  std::vector<char> m_Removed;
  std::priority_queue<Front, std::vector<Front>, Later> m_Queue;
  uint64_t m_Order = 0;
};

// Every kept node moves to the Gaussian-weighted mean of the kept nodes
// within 4.5 mm that it reaches through kept nodes.
void smooth(MedialGraph &g, const std::vector<char> &removed)
{
  constexpr double sigma = 1500.0, reach = 4500.0;
  const size_t n = g.points.size();
  // Results go to a copy, so each mean is taken from unsmoothed positions whatever the node order.
  std::vector<IntPoint> moved = g.points;
  // Holds the start node whose search last saw each node, so the marks need no clearing between
  // searches.
  std::vector<int> seen(n, -1);
  std::deque<int> queue;
  for (size_t s = 0; s < n; ++s) {
    if (removed[s] != 0) {
      continue;
    }
    const IntPoint &c = g.points[s];
    double sw = 0.0, sx = 0.0, sy = 0.0;
    queue.assign(1, int(s));
    seen[s] = int(s);
    while (!queue.empty()) {
      const int v = queue.front();
      queue.pop_front();
      const IntPoint &p = g.points[size_t(v)];
      const double d = dist(c, p);
      // A node 1500 away weighs exp(-0.5), about 0.61. The start node itself weighs 1, so sw
      // cannot be 0.
      const double w = std::exp(-d * d / (2.0 * sigma * sigma));
      sw += w;
      sx += w * double(p.X);
      sy += w * double(p.Y);
      for (const MedialGraph::Entry &e : g.neighbors[size_t(v)]) {
        if (removed[size_t(e.node)] == 0 && seen[size_t(e.node)] != int(s) &&
            dist(c, g.points[size_t(e.node)]) < reach) {
          seen[size_t(e.node)] = int(s);
          queue.push_back(e.node);
        }
      }
    }
    moved[s] = IntPoint(cInt(sx / sw), cInt(sy / sw), 0);
  }
  g.points.swap(moved);
}

// Walks each connected part of the kept nodes depth first, with its own stack instead of
// recursion, and adds the parent's point again on the way back. A node r with neighbours a and b
// gives r, a, r, b. An edge to a node already visited is not followed, so a ring is not closed.
void trace(const MedialGraph &g, const std::vector<char> &removed, Paths &output)
{
  const size_t n = g.points.size();
  std::vector<char> visited(n, 0);
  struct Frame
  {
    int node;
    size_t first; // index in the neighbour list where the walk starts
    size_t done;  // neighbours looked at so far
  };
  std::vector<Frame> stack;
  auto append = [&](Path &path, const IntPoint &p) {
    if (path.empty() || path.back().X != p.X || path.back().Y != p.Y) {
      path.push_back(p);
    }
  };
  auto enter = [&](Path &path, int node, int from) {
    visited[size_t(node)] = 1;
    append(path, g.points[size_t(node)]);
    const auto &list = g.neighbors[size_t(node)];
    size_t first = 0;
    if (from >= 0) {
      for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].node == from) {
          first = k + 1;
          break;
        }
      }
    }
    // The walk starts just after the node it came from and wraps round the list. The test for an
    // empty list avoids a modulo by zero.
    stack.push_back({node, list.empty() ? 0 : first % list.size(), 0});
  };
  for (size_t s = 0; s < n; ++s) {
    if (removed[s] != 0 || visited[s] != 0) {
      continue;
    }
    Path path;
    enter(path, int(s), -1);
    while (!stack.empty()) {
      Frame &f = stack.back();
      const auto &list = g.neighbors[size_t(f.node)];
      if (f.done == list.size()) {
        stack.pop_back();
        if (!stack.empty()) {
          append(path, g.points[size_t(stack.back().node)]);
        }
        continue;
      }
      const int v = list[(f.first + f.done) % list.size()].node;
      // Counted before enter is called, because its push onto the stack can move the frames and
      // leave f dangling.
      ++f.done;
      if (removed[size_t(v)] == 0 && visited[size_t(v)] == 0) {
        enter(path, v, f.node);
      }
    }
    // A walk over several points ends back at its start; that closing point and any further copies
    // of it are dropped. A lone node keeps its single point.
    if (path.size() > 1) {
      path.pop_back();
    }
    while (path.size() > 1 && path.back().X == path.front().X && path.back().Y == path.front().Y) {
      path.pop_back();
    }
    output.push_back(std::move(path));
  }
}

} // namespace

void computeMedialCutLines(const Paths &input, float s, double a, double b, Paths &output, MedialCutStats *stats)
{
  // Cleared before the input is read, so the two must be separate objects.
  output.clear();
  // 1. Preparation.
  Paths prepared;
  ClipperLib::SimplifyPolygons(input, prepared, ClipperLib::pftEvenOdd);
  ClipperLib::CleanPolygons(prepared, 1.415);
  prepared.erase(std::remove_if(prepared.begin(), prepared.end(), [](const Path &p) { return p.empty(); }),
                 prepared.end());

  // 2-6. Samples, conforming triangulation, inside graph.
  CavityVGraphMaker::Samples samples;
  CavityVGraphMaker::sampleBoundary(prepared, s, samples);
  CavityVGraphMaker::Graph graph;
  CavityVGraphMaker::BuildStats built;
  CavityVGraphMaker::buildInsideGraph(samples, graph, &built);
  if (stats != nullptr) {
    stats->rounds = built.rounds;
    stats->samples = int(samples.points.size());
    stats->nodes = int(graph.positions.size());
  }

  // 7. Integer copy and the adjacency check.
  MedialGraph g;
  const size_t n = graph.positions.size();
  g.points.reserve(n);
  g.neighbors.resize(n);
  for (size_t i = 0; i < n; ++i) {
    g.points.emplace_back(cInt(graph.positions[i].x()), cInt(graph.positions[i].y()), 0);
    for (const CavityVGraphMaker::Neighbor &e : graph.neighbors[i]) {
      g.neighbors[i].push_back({e.node, IntPoint(cInt(e.point.x()), cInt(e.point.y()), 0)});
    }
  }
  for (size_t i = 0; i < n; ++i) {
    for (const MedialGraph::Entry &e : g.neighbors[i]) {
      const auto &back = g.neighbors[size_t(e.node)];
      // A one-sided relation is only reported and the run goes on; entryPoint then falls back to
      // the node's own point.
      if (std::none_of(back.begin(), back.end(), [&](const MedialGraph::Entry &f) { return f.node == int(i); })) {
        std::cerr << "\nERROR in adjacency graph !";
      }
    }
  }

  // 8-11. Burning, smoothing, tracing.
  const std::vector<char> removed = Burner(g, a, b).run();
  smooth(g, removed);
  trace(g, removed, output);
}

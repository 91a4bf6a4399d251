// The inner Voronoi graph of a sampled boundary over CGAL's 2D Delaunay
// triangulation. This is the only translation unit that includes CGAL.
#include "CavityVGraphMaker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <numeric>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include "Cadmo/Errors/Fatal.h"

namespace CavityVGraphMaker {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
using FaceBase = CGAL::Triangulation_face_base_with_info_2<int, K>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<K, Tds>;
using Point = K::Point_2;

// For every sample, the first sample at the same position (the one the
// triangulation keeps when points coincide).
void firstOfPosition(const std::vector<v2d> &points, std::vector<int> &first)
{
  // Sorting by x, then y, then index puts coinciding samples side by side with the smallest index
  // in front. For samples P, Q, P with P left of Q the order is 0, 2, 1 and first becomes 0, 1, 0.
  std::vector<int> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const v2d &p = points[size_t(a)], &q = points[size_t(b)];
    if (p.x() != q.x()) {
      return p.x() < q.x();
    }
    if (p.y() != q.y()) {
      return p.y() < q.y();
    }
    return a < b;
  });
  first.assign(points.size(), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    const int i = order[k];
    const bool same = k > 0 && points[size_t(order[k - 1])].x() == points[size_t(i)].x() &&
                      points[size_t(order[k - 1])].y() == points[size_t(i)].y();
    // The predecessor's entry is already resolved, so a whole run of coinciding samples inherits
    // the index at its head.
    first[size_t(i)] = same ? first[size_t(order[k - 1])] : i;
  }
}

// Triangulates every sample; fills the handle of each sample's vertex.
// Returns false when the samples span no triangle.
bool triangulate(Delaunay &dt, const std::vector<v2d> &points, const std::vector<int> &first,
                 std::vector<Delaunay::Vertex_handle> &handles)
{
  dt.clear();
  std::vector<std::pair<Point, int>> input;
  input.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    input.emplace_back(Point(points[i].x(), points[i].y()), int(i));
  }
  dt.insert(input.begin(), input.end());
  if (dt.dimension() < 2) {
    return false;
  }
  handles.assign(points.size(), Delaunay::Vertex_handle());
  for (auto v = dt.finite_vertices_begin(); v != dt.finite_vertices_end(); ++v) {
    // A vertex may carry the index of whichever coinciding sample was inserted, so it is replaced
    // by the smallest one. From here on, info() of a vertex can index anything keyed by first.
    v->info() = first[size_t(v->info())];
    handles[size_t(v->info())] = v;
  }
  // Coinciding samples share one vertex; without this copy the later ones would keep a null
  // handle, and build looks up edges by the handles of both ends.
  for (size_t i = 0; i < points.size(); ++i) {
    handles[i] = handles[size_t(first[i])];
  }
  return true;
}

// Spreads the labels that build gave to the hull triangles through the rest of the graph, depth
// first with an explicit stack. Nodes no flood arrives at stay Unlabelled, and keepInside then
// drops them with the outside ones.
void label(Graph &g)
{
  const size_t n = g.positions.size();
  std::vector<char> reached(n, 0);
  std::vector<int> stack;
  auto labelFrom = [&](int from, const Neighbor &e) {
    const int l = g.labels[size_t(from)];
    // Crossing a boundary edge swaps the side: 1 - 0 gives Outside, 1 - 1 gives Inside. This
    // relies on those two enum values and on the source node being labelled already.
    g.labels[size_t(e.node)] = e.boundary ? 1 - l : l;
    reached[size_t(e.node)] = 1;
  };
  for (size_t s = 0; s < n; ++s) {
    if (g.labels[s] == Graph::Unlabelled || reached[s] != 0) {
      continue;
    }
    for (const Neighbor &e : g.neighbors[s]) {
      labelFrom(int(s), e);
      stack.assign(1, e.node);
      while (!stack.empty()) {
        const int m = stack.back();
        stack.pop_back();
        for (const Neighbor &f : g.neighbors[size_t(m)]) {
          if (g.labels[size_t(f.node)] == Graph::Unlabelled && reached[size_t(f.node)] == 0) {
            labelFrom(m, f);
            stack.push_back(f.node);
          }
        }
      }
    }
  }
}

// Numbers the inside nodes in a first pass, because a neighbour list may refer to nodes further
// on. Labels Inside, Outside, Inside give the indices 0, -1, 1, where -1 marks a node left out.
void keepInside(Graph &g)
{
  const size_t n = g.positions.size();
  std::vector<int> index(n, -1);
  int kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (g.labels[i] == Graph::Inside) {
      index[i] = kept++;
    }
  }
  Graph out;
  out.neighbors.reserve(size_t(kept));
  out.positions.reserve(size_t(kept));
  for (size_t i = 0; i < n; ++i) {
    if (index[i] < 0) {
      continue;
    }
    out.positions.push_back(g.positions[i]);
    out.labels.push_back(Graph::Inside);
    // The node's own list, without the nodes left out, renumbered.
    std::vector<Neighbor> list = std::move(g.neighbors[i]);
    // Compacts the list in place: m never runs ahead of the entry being read, so nothing unread is
    // overwritten.
    size_t m = 0;
    for (const Neighbor &e : list) {
      if (index[size_t(e.node)] >= 0) {
        list[m] = e;
        list[m].node = index[size_t(e.node)];
        ++m;
      }
    }
    list.resize(m);
    out.neighbors.push_back(std::move(list));
  }
  for (int h : g.hullNodes) {
    if (index[size_t(h)] >= 0) {
      out.hullNodes.push_back(index[size_t(h)]);
    }
  }
  g = std::move(out);
}

void build(Samples &samples, Graph &out, BuildStats &stats)
{
  // Cleared first, so that both early returns leave an empty graph.
  out = Graph();
  std::vector<v2d> &points = samples.points;
  if (points.size() < 3) {
    return;
  }
  Delaunay dt;
  std::vector<Delaunay::Vertex_handle> handles;
  std::vector<int> first;
  std::vector<char> tiny;
  int counted = 0;
  // Each round triangulates the samples afresh and splits the boundary edges that are missing,
  // until a round splits none. Halving ends because a missing edge below 1 um is accepted as it
  // is: one of 3 um becomes 1.5, then 0.75, which stays.
  for (;;) {
    ++stats.rounds;
    firstOfPosition(points, first);
    if (!triangulate(dt, points, first, handles)) {
      return; // all samples on one line (or on one point)
    }
    // New samples start unmarked while marks from earlier rounds persist; the count, in contrast,
    // restarts and so describes the last round alone. Marks stay valid because samples are only
    // appended, which leaves the first index of an old position unchanged.
    tiny.resize(points.size(), 0);
    counted = 0;
    bool split = false;
    std::vector<std::pair<int, int>> edges;
    edges.reserve(samples.edges.size() + 16);
    for (const auto &[i, j] : samples.edges) {
      if (dt.is_edge(handles[size_t(i)], handles[size_t(j)])) {
        edges.emplace_back(i, j);
        continue;
      }
      const v2d d = points[size_t(j)] - points[size_t(i)];
      if (std::hypot(d.x(), d.y()) < 1.0) {
        ++counted;
        tiny[size_t(first[size_t(i)])] = tiny[size_t(first[size_t(j)])] = 1;
        edges.emplace_back(i, j);
        continue;
      }
      const int m = int(points.size());
      points.push_back((points[size_t(i)] + points[size_t(j)]) * 0.5);
      // The midpoint has the largest index so far, so both halves keep the smaller index first.
      edges.emplace_back(i, m);
      edges.emplace_back(j, m);
      split = true;
    }
    samples.edges.swap(edges);
    if (!split) {
      break;
    }
  }
  stats.tinyEdges = counted;
  if (counted > 0) {
    std::cerr << "\n" << counted << " small boundary edges remain that are non-Delaunay.";
  }

  // The boundary edges at each sample position (a position has two but
  // where contours touch).
  std::vector<uint32_t> boundaryFirst(points.size() + 1, 0), boundaryOther(2 * samples.edges.size());
  for (const auto &[i, j] : samples.edges) {
    // Counts go one slot further on, so that the running sum turns them into start offsets.
    // Positions with 2, 1 and 1 edge ends give 0, 2, 3, 4, and the entries of position a lie from
    // boundaryFirst[a] up to boundaryFirst[a + 1].
    ++boundaryFirst[size_t(first[size_t(i)]) + 1];
    ++boundaryFirst[size_t(first[size_t(j)]) + 1];
  }
  for (size_t k = 1; k < boundaryFirst.size(); ++k) {
    boundaryFirst[k] += boundaryFirst[k - 1];
  }
  {
    // A copy of the offsets serves as write cursors, since isBoundary still needs the originals.
    std::vector<uint32_t> fill(boundaryFirst.begin(), boundaryFirst.end() - 1);
    for (const auto &[i, j] : samples.edges) {
      const int a = first[size_t(i)], b = first[size_t(j)];
      boundaryOther[fill[size_t(a)]++] = uint32_t(b);
      boundaryOther[fill[size_t(b)]++] = uint32_t(a);
    }
  }
  auto isBoundary = [&](int a, int b) {
    for (uint32_t k = boundaryFirst[size_t(a)]; k < boundaryFirst[size_t(a) + 1]; ++k) {
      if (boundaryOther[k] == uint32_t(b)) {
        return true;
      }
    }
    return false;
  };
  int count = 0;
  const size_t faces = dt.number_of_faces();
  out.positions.reserve(faces);
  out.neighbors.reserve(faces);
  out.labels.reserve(faces);
  // Numbering takes a pass of its own because the next loop compares a triangle's number with its
  // neighbours'. Nodes are added in the same order, so a triangle's number is also its node index.
  for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f) {
    f->info() = count++;
    const Point c = dt.circumcenter(f);
    out.addNode(v2d(CGAL::to_double(c.x()), CGAL::to_double(c.y())));
    out.neighbors.back().reserve(3); // a triangle has three sides
  }
  for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f) {
    const int t = f->info();
    for (int i = 0; i < 3; ++i) {
      // The edge across from vertex i runs from vertex i + 1 to vertex i + 2.
      const Delaunay::Face_handle u = f->neighbor(i);
      const int a = f->vertex((i + 1) % 3)->info();
      const int b = f->vertex((i + 2) % 3)->info();
      const bool onBoundary = isBoundary(a, b);
      // No node lies beyond a hull edge, so the label comes from the edge itself: the far side is
      // outside the region, hence a boundary edge puts this triangle inside and another edge puts
      // it outside. These labels are the seeds for label(). Comparing with the last entry is
      // enough to avoid duplicates, as triangles come in ascending order.
      if (dt.is_infinite(u)) {
        if (out.hullNodes.empty() || out.hullNodes.back() != t) {
          out.hullNodes.push_back(t);
        }
        out.labels[size_t(t)] = onBoundary ? Graph::Inside : Graph::Outside;
      } else if (t < u->info() && tiny[size_t(a)] == 0 && tiny[size_t(b)] == 0) {
        out.addEdge({t, u->info()});
        // addEdge has just appended to both lists, so back() is the new entry in each. Points on a
        // Voronoi edge are equally far from a and b, so a can stand for either sample.
        for (Neighbor *e : {&out.neighbors[size_t(t)].back(), &out.neighbors[size_t(u->info())].back()}) {
          e->point = points[size_t(a)];
          e->boundary = onBoundary;
        }
      }
    }
  }
  label(out);
  keepInside(out);
}

} // namespace

int Graph::addNode(const v2d &position)
{
  positions.push_back(position);
  neighbors.emplace_back();
  labels.push_back(Unlabelled);
  return int(positions.size()) - 1;
}

void Graph::addEdge(const std::pair<int, int> &nodes)
{
  neighbors[size_t(nodes.first)].push_back({nodes.second, v2d(0.0, 0.0), false});
  neighbors[size_t(nodes.second)].push_back({nodes.first, v2d(0.0, 0.0), false});
}

void sampleBoundary(const ClipperLib::Paths &paths, float step, Samples &out)
{
  out.points.clear();
  out.edges.clear();
  for (const ClipperLib::Path &path : paths) {
    if (path.empty()) {
      continue;
    }
    const int start = int(out.points.size());
    for (size_t k = 0; k < path.size(); ++k) {
      // The first round of the loop takes the closing edge, from the last point to the first. An
      // edge's start point is not emitted here, since the edge before it ends there.
      const ClipperLib::IntPoint &a = path[k == 0 ? path.size() - 1 : k - 1];
      const ClipperLib::IntPoint &b = path[k];
      const v2d p(double(a.X), double(a.Y)), q(double(b.X), double(b.Y));
      const double length = std::hypot(q.x() - p.x(), q.y() - p.y());
      // With length 10 and step 3, n is 3 and the samples lie at 2.5, 5, 7.5 and 10, so the
      // spacing stays below the step. The step must be positive.
      const int n = int(float(length) / step);
      for (int i = 1; i <= n; ++i) {
        out.points.push_back(p + (q - p) * (double(i) / double(n + 1)));
      }
      out.points.push_back(q);
    }
    const int end = int(out.points.size());
    for (int i = start; i + 1 < end; ++i) {
      out.edges.emplace_back(i, i + 1);
    }
    // Closes the ring with the smaller index first; a path giving a single sample gets no edge.
    if (end - start >= 2) {
      out.edges.emplace_back(start, end - 1);
    }
  }
}

void buildInsideGraph(Samples &samples, Graph &out, BuildStats *stats)
{
  BuildStats local;
  try {
    build(samples, out, stats != nullptr ? *stats : local);
  } catch (const Cadmo::Errors::Fatal &) {
    // Passed on untouched, so that a Fatal is not wrapped in the message below.
    throw;
  } catch (const std::exception &e) {
    throw Cadmo::Errors::Fatal("The Delaunay triangulation of the medial axis failed: %s", e.what());
  }
}

} // namespace CavityVGraphMaker

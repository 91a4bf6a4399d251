// CavityVGraphMaker: the inner Voronoi graph of a region's sampled boundary,
// the dual of a conforming 2D Delaunay triangulation of the samples, which
// approximates the region's medial axis. Coordinates in micrometres (doubles).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

namespace CavityVGraphMaker {

// A node's neighbour: its index, the sample point generating the Voronoi edge
// between the two nodes, and whether the dual Delaunay edge is a boundary edge.
struct Neighbor
{
  int node = 0;
  v2d point{0.0, 0.0};
  bool boundary = false;
};

// The dual graph: one node per finite triangle, at its circumcentre.
struct Graph
{
  enum Label { Inside = 0, Outside = 1, Unlabelled = 2 };

  std::vector<std::vector<Neighbor>> neighbors;
  std::vector<v2d> positions;
  std::vector<int> hullNodes; // nodes whose triangle touches the convex hull
  std::vector<int> labels;

  int addNode(const v2d &position);
  // Appends each node to the other's list with a zero point and a cleared flag.
  void addEdge(const std::pair<int, int> &nodes);
};

// The boundary samples of a region: points and the boundary edges between them
// (pairs of sample indices, smaller index first).
struct Samples
{
  std::vector<v2d> points;
  std::vector<std::pair<int, int>> edges;
};

// Samples every closed path with the step s (micrometres): an edge of length l
// gets trunc(l / s) + 1 evenly spaced points ending at its end point, or its
// end point alone when shorter than s.
void sampleBoundary(const ClipperLib::Paths &paths, float step, Samples &out);

struct BuildStats
{
  int rounds = 0;        // triangulations made
  int tinyEdges = 0;     // boundary edges below 1 um left non-Delaunay in the last round
};

// Refines the samples until every boundary edge is a Delaunay edge (splitting
// the missing ones at their midpoints), then builds the dual graph, labels its
// nodes inside and outside across the boundary edges, and keeps the inside
// nodes. Fewer than three samples not on one line give an empty graph. Errors
// of the triangulation library raise Cadmo::Errors::Fatal.
void buildInsideGraph(Samples &samples, Graph &out, BuildStats *stats = nullptr);

} // namespace CavityVGraphMaker

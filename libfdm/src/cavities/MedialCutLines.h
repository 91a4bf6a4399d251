// Medial-axis cut lines of the skeletal cavities: the inner Voronoi graph of a
// region's sampled boundary, pruned by erosion thickness and tubularity,
// smoothed and traced as open polylines. Whole micrometres (Clipper points).
#pragma once

#include <vector>

#include <clipper.hpp>

// Integer copy of the inside graph, used for pruning: node points and, per
// node, its neighbours with their generating sample points.
struct MedialGraph
{
  struct Entry
  {
    int node;
    ClipperLib::IntPoint point;
  };
  std::vector<ClipperLib::IntPoint> points;
  std::vector<std::vector<Entry>> neighbors;
};

// Figures of one call, for measurements.
struct MedialCutStats
{
  int rounds = 0;     // triangulations of the conforming refinement
  int samples = 0;    // boundary samples after refinement
  int nodes = 0;      // inside nodes of the dual graph
};

// The cut lines of a region (closed paths, even-odd): the output (open paths) is
// cleared first. s: sampling step (micrometres); a: lower bound on the
// erosion thickness (micrometres); b: lower bound on the tubularity. Runs on
// the caller's thread; triangulation failures raise Cadmo::Errors::Fatal.
void computeMedialCutLines(const ClipperLib::Paths &input, float s, double a, double b, ClipperLib::Paths &output,
                           MedialCutStats *stats = nullptr);

// Distance of two points from their coordinate differences truncated to
// 32-bit integers: max * sqrt(1 + (min / max)^2), 0 when both are 0.
double medialDistance(double ax, double ay, double bx, double by);

// The closing of one slice of a mesh that is not closed: the cuts of its
// triangles by the slice's plane (mm) joined into closed loops whatever the
// mesh's defects (a triangle missing, turned or written twice, a corner lying
// on another triangle's edge, two-sided sheets), open pieces closed over
// their holes.
#pragma once

#include "TriangleMeshEdgeIndex.h"

#include <array>
#include <cstddef>
#include <vector>

// One triangle cut by the plane: it enters through the edge 'in' at inX, inY
// and leaves through the edge 'out' at outX, outY (the order of the triangle's
// corners; counter-clockwise around material seen from above for an outward
// triangle).
struct TriangleMeshCut
{
  TriangleMeshEdgeKey in;
  TriangleMeshEdgeKey out;
  float inX, inY;
  float outX, outY;
};

// What closing a slice had to do.
struct TriangleMeshMendStats
{
  size_t cancelled = 0; // cuts left out with their reverse: two-sided sheets
  size_t turned = 0;    // cuts taken against their triangle's order
  size_t closed = 0;    // open chains closed over a gap
};

// Closed loops of points (mm, the first not repeated) from the cuts of one
// slice. A cut and its reverse (a sheet seen from both sides, pieces touching
// along a face) cancel; the rest are kept, each as often as written. Cuts are chained through the edges they share,
// along their order where it goes on and against it where a turned triangle
// breaks it; a loop runs as most of its cuts do. Chains that stay open are
// joined end to start, each end to the nearest start (its own included), so
// that a hole in the mesh is closed by the straight line across it. Loops of
// fewer than three points are left out. The same cuts in the same order give
// the same loops.
std::vector<std::vector<std::array<float, 2>>> mendSliceCuts(const std::vector<TriangleMeshCut> &cuts,
                                                             TriangleMeshMendStats &stats);

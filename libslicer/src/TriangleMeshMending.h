// The closing of one slice of a mended mesh (TriangleMeshPieces): the cuts of
// its triangles that lay something by the slice's plane (mm) chained through
// the welded edges they share into closed loops, and the chains that end on a
// hole joined only to chains that start on the same hole, across its cap.
#pragma once

#include "TriangleMeshPieces.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One triangle cut by the plane: it enters through the welded edge 'in' at
// inX, inY and leaves through the edge 'out' at outX, outY (counter-clockwise
// around material seen from above).
struct TriangleMeshCut
{
  uint64_t in;
  uint64_t out;
  int32_t piece; // of the triangle: chains and holes never leave their piece
  float inX, inY;
  float outX, outY;
};

// What closing a slice had to do.
struct TriangleMeshMendStats
{
  size_t closed = 0;   // joins across a hole's cap, and crossings of capped holes
  size_t unpaired = 0; // chains closed on themselves: their ends met no partner on their hole
};

// Closed loops of points (mm, the first not repeated) from the cuts of one
// slice. Cuts are chained along the edges they share (a cut leaving through
// an edge is followed by one entering through it); the chains that stay open
// end and start on open edges. On each hole the chains' ends and starts are
// ordered along the line where the plane crosses the hole's cap and joined
// end to start in pairs, so that a hole is closed by the straight line across
// it and never with another hole's or another piece's chains (a hole capped
// by triangles of its own, among the cuts, is crossed along them and counts
// as closed once per crossing). Loops of fewer
// than three points are left out. The same cuts in the same order give the
// same loops; the time grows with the cuts (hashed edges, sorted ends).
std::vector<std::vector<std::array<float, 2>>> mendSliceCuts(const std::vector<TriangleMeshCut> &cuts,
                                                             const TriangleMeshPieces &pieces,
                                                             TriangleMeshMendStats &stats);

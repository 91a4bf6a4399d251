// The contours of one slice of a closed mesh that is not manifold (solids
// sharing faces, each with its own copy or one copy each way; a shell written
// twice; shells that overlap): its cuts (mm) chained through the edges they
// share, several at one edge, and the loops united by their winding, so that
// faces written once each way cancel and the solids print as their union.
#pragma once

#include "Slicer.h"
#include "TriangleMeshEdgeIndex.h"

#include <cstdint>
#include <vector>

// One triangle cut by the plane: it enters through the edge 'in' at (x, y)
// and leaves through the edge 'out' at (outX, outY) (mm; counter-clockwise
// around material seen from above, on an outward mesh).
struct TriangleMeshClosedCut
{
  TriangleMeshEdgeKey in;
  TriangleMeshEdgeKey out;
  float x, y;
  float outX, outY;
};

// The cuts chained into closed loops (indices into 'cuts', in order), in time
// that grows with the cuts: the cuts entering through each edge are listed
// by an index of edges, and a chain leaving through an edge goes on with an
// unused cut entering through it (of several, the one turning furthest to
// the right, or to the left where 'mirrored': the chain keeps to the outline
// of solids sharing a face), until it comes back to the edge its first cut
// entered by. Where every edge of the mesh is met as often one way as the
// other, as many cuts enter each edge as leave it and every chain closes;
// false (loops incomplete) when one meets no cut to go on with.
bool chainClosedCuts(const std::vector<TriangleMeshClosedCut> &cuts, bool mirrored,
                     std::vector<std::vector<int32_t>> &loops);

// The region where the loops (integer points, brush 0) wind round a
// non-zero number of times, as simple contours: outlines counter-clockwise
// and holes clockwise, or the other way round when 'mirrored' (the mesh was
// placed by a mirroring transform, its contours turned round afterwards).
// Loops that cancel (a face written once each way, a sheet with two sides)
// leave nothing; loops laid twice count once.
std::vector<SliceContour> uniteByWinding(const std::vector<SliceContour> &loops, bool mirrored);

// TriangleMeshEdgeIndex: the segments of one slice by the key of the mesh edge
// through which each enters (TriangleMeshFlatIndex over the six coordinates).
#pragma once

#include "TriangleMeshFlatIndex.h"

#include <array>

// The two end points (x, y, z) of an edge, the lexicographically smaller one
// first: both triangles sharing the edge make the same key.
using TriangleMeshEdgeKey = std::array<float, 6>;

using TriangleMeshEdgeIndex = TriangleMeshFlatIndex<TriangleMeshEdgeKey>;

// Triangle adjacency of closed meshes and the sweep of a closed mesh along one
// direction, the kernels of the linear offset. Triangles are three vertex
// indices; neighbour entry k of a triangle is the triangle across the edge
// opposite corner k (from corner k+1 to corner k+2). Positions in the mesh's
// own units.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <array>
#include <cstdint>
#include <vector>

namespace CSGTreeMeshOps {

typedef std::array<uint32_t, 3> Triangle;
typedef std::array<int32_t, 3> Neighbors;

// Fills 'table' with one entry per triangle. Throws Fatal
// "[computeNeighbors] non-manifold mesh" when two triangles run through one
// edge in the same direction, "[computeNeighbors] E != edge_to_triangle.end()"
// when an edge has no reverse (an open or unwelded mesh), and
// "[computeNeighbors] degenerate triangle" for a triangle lying on one edge.
void computeNeighbors(const std::vector<Triangle> &triangles, std::vector<Neighbors> &table);
void computeNeighbors(const Cadmo::Mesh::TriangleMesh &mesh, std::vector<Neighbors> &table);

// Moves the part of a closed, consistently oriented mesh that faces along the
// unit direction n (triangles whose normal is not against n) by s * n, and
// joins it to the part that stays with one band of quads per boundary loop.
// A negative s shrinks instead: the same part moves back by |s| and the
// triangles between the parts become shorter (no band); Fatal when the shape
// is too thin along n for that (a triangle would turn over).
// Positions, triangles and the neighbour table are changed in place; the
// table stays valid for the next sweep. A walk that does not close (a mesh
// that is not the closed 2-manifold the table claims) throws Fatal.
void sweepAlongDirection(const Cadmo::Math::v3f &n, float s, std::vector<Cadmo::Math::v3f> &positions,
                         std::vector<Triangle> &triangles, std::vector<Neighbors> &table);

} // namespace CSGTreeMeshOps

// TriangleMeshClosedClusters: the triangles of a mesh (mm) that make closed
// solids sharing faces, among other triangles that are not closed. Such
// solids (prisms tiling an outline, each side face split along its own
// diagonal) meet along edges of more than two triangles, which a mesh taken
// apart into manifold pieces tears; cut alone (their flat holes capped) they
// chain and unite by their winding, whatever lies beside them.
#pragma once

#include "Cadmo/Mesh/TriangleMesh.h"

#include <array>
#include <cstddef>
#include <vector>

// The fan of triangles (corners in mm) that closes a hole of a cluster, the
// way its cluster faces (1 or 2, as its triangles are marked), and whether
// it closes a hole at all (not a fan along one line, whose loop only runs
// along edges: a triangle with its corners on one line, over the corners of
// a face).
struct ClusterCap
{
  std::vector<std::array<std::array<float, 3>, 3>> fan;
  char way;
  bool hole;
};

// Per triangle of 'mesh', 1 where it belongs to a closed cluster whose
// volume is positive, 2 where it is negative (its triangles face the other
// way, as a mirrored or inside-out solid's do): triangles joined through
// edges they share (corners compared by position, however many triangles
// meet at an edge), once triangles hanging by at most one edge are peeled
// off (a loose triangle or a fin on a solid), where every edge is met as
// often one way as the other and some edge by more than two triangles (a
// closed manifold piece is left to the pieces' analysis, which also turns it
// round where it faces in). A cluster with holes is closed where each hole
// is flat (a face or part of one missing): 'caps' receives the fans that
// close them, one per hole. Empty when there is no such cluster, or when every triangle
// belongs to one and none has a hole. 'clusters': their number. Time grows
// with the triangles (sorted edges).
std::vector<char> closedClusterTriangles(const Cadmo::Mesh::TriangleMesh &mesh, size_t &clusters,
                                         std::vector<ClusterCap> &caps);

// Whether the mesh's volume is negative: its triangles face in, as those of
// a solid written inside out, or placed by a mirroring transform, do.
bool meshFacesIn(const Cadmo::Mesh::TriangleMesh &mesh);

// Operations on whole shapes that return new nodes and never change their
// inputs: orientation flip, vertex welding, the linear offset of mesh-like
// shapes, loading a mesh file into a node whose hash records the file's
// modification time, and the matrix that snaps one shape's magnet onto
// another's. Coordinates in scene units (millimetres).
#pragma once

#include "CSGTree.h"
#include "SceneMesh.h"

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/System/Time.h"

#include <string>
#include <vector>

// One sweep of a linear offset: the direction (any non-zero length) and the
// distance, 16 bytes.
struct OffsetRecord
{
  Cadmo::Math::v3f direction;
  float distance;
};
static_assert(sizeof(OffsetRecord) == 16, "an offset record is four floats");

// Scoped timer of one linear offset: prints "linear_offset_timer: N ms" on the
// standard output when it ends.
class LinearOffsetTimer
{
public:
  LinearOffsetTimer();
  virtual ~LinearOffsetTimer();

  Cadmo::System::t_time start;
  Cadmo::System::t_time elapsed = 0;
};

// A new mesh node whose mesh is a copy of the node's with every triangle
// reversed; identity transform. A node that is not a mesh throws Fatal
// "[flip] applies only to meshes".
CSGTree::Holder flipMesh(const CSGTree::Holder &meshNode);

// A new mesh node whose mesh is a copy of the node's with the vertices of
// equal positions welded ("before: n after: m" on the error stream); the
// node's transform. A node that is not a mesh throws Fatal
// "merge_vertices only applies to meshes".
CSGTree::Holder mergeVertices(const CSGTree::Holder &meshNode);

// Grows a mesh, sphere or cone by sweeping it along each record's direction
// so that its world-space extent grows by twice the distance; the result's
// transform is the node's, followed by the translation of half the opposite
// of all sweeps. The mesh must be closed, welded and consistently oriented
// (computeNeighbors errors otherwise). Other shapes throw Fatal "linear
// offset only applies to meshes"; a zero direction, or a transform that
// flattens a direction, throws Fatal too.
CSGTree::Holder linearOffset(const CSGTree::Holder &shape, const std::vector<OffsetRecord> &offsets);

// Reads a mesh file ("[loading] <path>" and "..." on the error stream) into a
// mesh node named "file,<path>" whose hash is "<path>#(<high>,<low>)", the
// halves of the file's last-write time (100 ns units since 1601), or the path
// alone when the time cannot be read. A file that cannot be read gives its
// message in red on the error stream and an empty holder.
CSGTree::Holder loadMeshFile(const std::string &path);
// As loadMeshFile, but a file that cannot be read throws Fatal "[load] cannot
// read the mesh file '<path>': <cause>", the cause without source locations
// and, for an extension no format reads, with the extensions read (nothing is
// written after the two announcing lines).
CSGTree::Holder loadMeshFileOrThrow(const std::string &path);

// The matrix that, applied to shape B, brings B's magnet b onto A's magnet a,
// turned half a turn about the magnet's x axis: P_A * R * inverse(P_B).
// A missing magnet throws Fatal "[snap] no magnet '<name>' in first shape" or
// "... in second shape"; roots are not searched.
Cadmo::Math::m4x4f snapMagnets(const CSGTree::Holder &a, const std::string &nameA, const CSGTree::Holder &b,
                               const std::string &nameB);

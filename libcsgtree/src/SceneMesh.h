// The triangle meshes of the scene tree: vertex records holding the position
// alone (three floats, 12 bytes, in scene units), triangles as three vertex
// indices in counter-clockwise order seen from outside.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

struct t_VertexData
{
  Cadmo::Math::v3f pos;
};
static_assert(sizeof(t_VertexData) == 12, "the scene's vertex record is one position");

using t_SceneMesh = Cadmo::Mesh::TriangleMesh_generic<t_VertexData>;
using t_MeshPtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::TriangleMesh>;

// A new mesh of nv positions and nt triangles (contents not initialised), with
// the positions-only vertex format. Both counts must be above 0.
t_SceneMesh *newSceneMesh(unsigned nv, unsigned nt);

// The box of the vertices the triangles of 'mesh' use, as the mesh's own box
// is made (NaN coordinates passed over; empty when none is left): a vertex no
// triangle uses is neither drawn nor sliced, and does not count in the
// scene's measures.
Cadmo::Geometry::AAB<3, float> usedCornersBox(const Cadmo::Mesh::TriangleMesh &mesh);

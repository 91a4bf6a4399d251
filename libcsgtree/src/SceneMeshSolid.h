// Which triangles of a scene mesh bound its solid: those of non-zero area on
// a closed surface. A surface is closed when each of its edges is met as often
// in one direction as in the other, corners compared by position (meshes read
// from triangle files repeat a shared corner in every triangle). A stray
// triangle, a zero-filled record or a needle encloses no volume: drawing finds
// no solid there. Positions in the mesh's own frame (scene units, mm).
#pragma once

#include "SceneMesh.h"

#include <cstdint>
#include <vector>

namespace SceneMeshSolid {

// Whether the triangle of corners p0, p1, p2 has no area: its height over
// its longest side is within float rounding of where it lies (a millionth of
// its largest coordinate, at least of one unit).
bool zeroArea(const float *p0, const float *p1, const float *p2);

// A number that is zero when every edge of the mesh's triangles is met as
// often in each direction, corners compared by position (and, for all
// practical meshes, only then: the signed area of each open boundary in a
// plane of hashed positions). Adds triangle t's share to 'sum'.
void addToBalance(const float *p0, const float *p1, const float *p2, uint64_t &sum);

// Per triangle, 1 when it bounds the solid (non-zero area, on a closed
// surface: its edge-connected piece is closed), else 0. The triangles must
// name vertices the mesh has.
std::vector<uint8_t> boundingTriangles(const t_SceneMesh &mesh);

} // namespace SceneMeshSolid

// The closed grid meshes from which the unit sphere and cone meshes are made:
// the surface of the unit cube [0,1]^3 as regular grids, and its mappings onto
// a sphere and a (truncated) cone. Positions only, in unit-frame units.
#pragma once

#include "SceneMesh.h"

namespace CSGTreeShapes {

// The unit cube [0,1]^3: four side faces (around the y axis) of Nx columns by
// Ny rows of vertices, the two faces normal to y of Nx by Nx; faces share
// their edge vertices; every triangle counter-clockwise seen from outside.
// 4*Ny + (2*Nx-4)*(Nx+2*Ny-2) vertices, (4*Nx-4)*(Nx+2*Ny-3) triangles.
// Nx and Ny at least 3. Owned by the caller.
t_SceneMesh *makeGridBoxMesh(int Nx, int Ny);

// The sphere of the given radius centred at the origin: the grid box of
// n x n (n rounded up to odd) pushed onto the sphere; vertices lie on the six
// axis extremes, so the box is exactly [-radius, radius]^3.
// 6(n-1)^2 + 2 vertices, 12(n-1)^2 triangles (n after rounding).
t_SceneMesh *makeSphereMesh(float radius, int n);

// The truncated cone about the z axis with radius rb at z = 0 and rt at z = h:
// the grid box of n x 3 (n rounded up to odd) with every square ring mapped to
// a circle. The rim has 4(n-1) segments; the upper half of the side is made of
// zero-area triangles, and the mesh stays closed.
t_SceneMesh *makeConeMesh(float rb, float rt, float h, int n);

} // namespace CSGTreeShapes

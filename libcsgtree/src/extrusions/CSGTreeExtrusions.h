// Extrusions: closed triangle meshes swept from point lists, returned as mesh
// nodes ("polyhedron", empty hash, identity transform, positions only). Caps
// are triangle fans from the first point; coordinates are scene units.
#pragma once

#include "CSGTree.h"

#include "Cadmo/Math/Tuple.h"

#include <cstdint>
#include <vector>

// The contour (at least 3 points) swept along d: 2n vertices (the contour,
// then the contour moved by d) and 4n - 4 triangles. Unless keepOrientation,
// the contour is first turned counter-clockwise about d, so every triangle
// faces outward; a zero d then has no frame and throws Fatal.
CSGTree::Holder linearExtrude(const Cadmo::Math::v3f &d, std::vector<Cadmo::Math::v3f> contour, bool keepOrientation);

// The profile (x the distance from the z axis, y the height; at least one
// point) revolved about z in 'steps' rings (at least one), the first ring at
// -1 radian: steps * n vertices, 2 * steps * n triangles, a closed surface
// without caps. A counter-clockwise profile faces outward.
CSGTree::Holder rotateExtrude(const std::vector<Cadmo::Math::v2f> &profile, int steps);

// A loft through S sections (at least 2) of the same number n of points (at
// least 2): S * n vertices, 2 * S * n - 4 triangles, fans on the first and
// last sections.
CSGTree::Holder sectionsExtrude(const std::vector<std::vector<Cadmo::Math::v3f>> &sections);

// Refuses an extruded mesh of nv vertices and nt triangles past the largest
// one (32 Mi vertices, 64 Mi triangles): Fatal "[<who>] too many points for
// one mesh". The extrusions check it before they allocate.
void checkExtrusionSize(const char *who, uint64_t nv, uint64_t nt);

// The boxes of a scene known without drawing it: a scene that only joins
// triangle meshes, spheres and cones (brushes, handles, merges and unions over
// them, each leaf in one brush) holds the solid of its leaves, so its tight
// box is the box of the placed corners of the triangles that bound it (of
// non-zero area, on a closed surface: SceneMeshSolid), exact. Millimetres, in
// the frame of the root's parent.
#pragma once

#include "CSGTree.h"

#include <optional>

struct CSGTreeUnionBoxes
{
  // The box of the corners of the triangles that bound the solid, each
  // placed by its leaf's accumulated transform (computed in single precision,
  // as drawn).
  CSGTree::Box tight;
  // The union of the leaves' own boxes (of those corners in the leaf's own
  // frame), each placed as a box by the leaf's accumulated transform.
  CSGTree::Box primitives;
};

// The boxes of a scene of that form, or none when the scene holds anything
// else (a difference or an intersection, an implicit or a volume, a leaf
// outside a brush or a brush inside another, a coordinate that is not a
// finite number) or no solid (a mesh none of whose closed surfaces encloses
// volume): those are measured by drawing them. A sphere or
// cone is tessellated for its placement first, as drawing and slicing do.
std::optional<CSGTreeUnionBoxes> unionOfMeshesBoxes(const CSGTree::Holder &root);

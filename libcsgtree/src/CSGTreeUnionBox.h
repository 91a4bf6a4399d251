// The boxes of a scene known without drawing it: a scene that only joins
// triangle meshes, spheres and cones (brushes, handles, merges and unions over
// them, each leaf in one brush) holds the solid of its leaves, so its tight
// box is the box of the placed corners of the triangles that bound it (of
// non-zero area, on a closed piece that encloses volume at print resolution:
// SceneMeshSolid), exact, when every piece of every mesh is closed or lays
// nothing; a mesh with an open piece is handed back to be measured alone.
// Millimetres, in the frame of the root's parent.
#pragma once

#include "CSGTree.h"

#include <optional>
#include <string>
#include <vector>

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

// How a scene is measured.
struct CSGTreeUnionMeasure
{
  enum Kind
  {
    // A scene of that form whose solid is known: the boxes hold it.
    e_Exact,
    // A scene of that form whose every mesh lays nothing: each piece is
    // smaller than a hundredth of a millimetre, encloses no volume at print
    // resolution (a flat closed piece, a closed piece a micron thick on
    // average), has no area or is a sheet with two sides. The boxes are
    // empty.
    e_Nothing,
    // A scene of that form with meshes that have a piece that is not
    // closed: the slicer closes such pieces over their holes. The boxes hold
    // the other leaves (they may be empty); 'drawnParts' are to be measured
    // one by one as the slicer lays them, and their tight boxes joined in.
    e_Partly,
    // Any other scene: a difference or an intersection, an implicit or a
    // volume, a leaf outside a brush or a brush inside another, a coordinate
    // that is not a finite number. The boxes are
    // empty.
    e_Drawn,
  };
  Kind kind = e_Drawn;
  CSGTreeUnionBoxes boxes;
  // For e_Partly: per mesh with an open piece, a brush (of the mesh's brush
  // number) placed as the mesh, holding under the mesh's name (or "drawn
  // part") the mesh's triangles that are drawn
  // (its open pieces and its closed pieces that count; pieces that lay
  // nothing are left out, as in the exact measure).
  std::vector<CSGTree::Holder> drawnParts;
};

// The measure of a scene; a sphere or cone is tessellated for its placement
// first, as drawing and slicing do.
CSGTreeUnionMeasure measureUnionOfMeshes(const CSGTree::Holder &root);

// The boxes of a scene whose measure is e_Exact, else none (the scene is
// measured by drawing it).
std::optional<CSGTreeUnionBoxes> unionOfMeshesBoxes(const CSGTree::Holder &root);

// The name of the first mesh leaf below 'root' (depth first, the root
// included) that has a piece that is not closed and not smaller than
// SceneMeshSolid::k_SmallestPieceMm across (SceneMeshSolid::pieces), or an
// empty string when none has. A mesh whose edges balance costs one pass.
std::string firstMeshWithAnOpenPiece(const CSGTree::Holder &root);
// The same for a mesh that drawing it one way cannot take whole: it has an
// open piece, solids sharing faces that face opposite ways (their volumes
// cancel), or a closed piece written inside out that is no cavity
// (SceneMeshSolid::Pieces::turned). Each mesh is split into its pieces.
std::string firstMeshNotDrawnWhole(const CSGTree::Holder &root);
// The name of the first mesh leaf below 'root' that is closed but of which
// no piece encloses volume: sheets with two sides (each triangle written
// again the other way round, as a solid and the same solid turned inside out
// in one file), pieces flat or too thin (SceneMeshSolid::k_ThinnestPieceMm),
// also where they share edges (two plates at a right angle), or too small
// (SceneMeshSolid::k_SmallestPieceMm); not solids sharing faces whose
// volumes cancel (SceneMeshSolid::Pieces::cancels). An empty string when none
// is. For a scene that lays nothing.
std::string firstClosedMeshEnclosingNothing(const CSGTree::Holder &root);

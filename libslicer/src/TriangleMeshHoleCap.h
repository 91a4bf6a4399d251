// TriangleMeshHoleCap: the surface that closes a hole of a triangle mesh
// whose rim does not lie in one plane (a hole bent round a solid's edge, or
// a band missing from a curved side), as triangles across its boundary loop
// (positions in mm) that follow the surface round the hole: of all the ways
// across, the one whose sharpest fold (between two of its triangles, or one
// of them and the mesh's own triangle along the rim) is least, then of least
// area: where the rim runs along the edges of missing faces, those faces;
// or, where three missing faces meet at a corner that is no corner of the
// rim, those faces round that corner.
#pragma once

#include "TriangleMeshPieces.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The longest loop that is capped (corners); past it a hole is closed
// across each slice on a straight line. The work of one cap grows with the
// cube of its corners.
constexpr size_t k_MostCapCorners = 384;
// A loop whose corners all lie within this of one plane (mm) is flat: its
// cap would lie in that plane and cut every slice on a straight line, so it
// is closed that way.
constexpr double k_FlatCapMm = 1e-3;

// Whether the loop's corners (mm) lie in one plane within k_FlatCapMm (the
// plane through their mean square to the loop's vector area; a loop of no
// vector area counts as flat).
bool holeLoopIsFlat(const std::vector<std::array<double, 3>> &corners);

// The triangles across the loop 'corners' (at least three; each a corner
// of the loop, by index) that fold least: the sharpest fold of the cap
// (the angle between the normals of two of its triangles that share an
// edge, or of a triangle on a rim edge and the mesh's own triangle there)
// is least, folds within k_CapFoldTie of each other counting as the same,
// and of those the cap of least total area. 'thirds' (empty, or one per
// edge from corner i to i + 1, the last to the first): the third corner of
// the mesh's triangle that runs that edge (none: the rim's folds are not
// counted). A triangle of no width folds most. Every triangle runs
// against the loop, so that each of the loop's edges is run the other way
// by one triangle. A diagonal between corners i and j is never used where
// 'forbidden(i, j)' (an edge the mesh already has). Empty when the loop has
// more than k_MostCapCorners corners or every triangulation needs a
// forbidden diagonal. Ties go to the lowest corners, so that the same loop
// gives the same cap. The work grows with the cube of the corners.
std::vector<std::array<uint32_t, 3>> leastFoldCap(const std::vector<std::array<double, 3>> &corners,
                                                  const std::vector<std::array<double, 3>> &thirds,
                                                  const std::function<bool(size_t, size_t)> &forbidden);

// Folds (one less the cosine of the angle between two triangles' normals)
// within this of each other are the same to leastFoldCap, so that the area
// decides between them (about a quarter of a degree near flat, under a
// thousandth of a degree near a right angle).
constexpr double k_CapFoldTie = 1e-5;

// The longest loop whose corner is looked for (corners).
constexpr size_t k_MostCornerLoopCorners = 64;

// Whether the loop 'corners' (mm) is the rim of three missing faces that
// meet at a corner off it, as where a box misses three faces round one of
// its corners: the loop runs in three planes, along at least two edges in
// each (not all in one line), every triangle along a run stands off the
// run's plane (it is the face beside the missing one, not the missing face:
// 'thirds', per edge from corner i to i + 1, the third corner of the
// triangle along it), and the three planes meet at one point, well apart,
// inside the loop's box and off its corners. That point goes to 'corner'.
// The cap is then a fan from it over every edge of the loop (each face a
// fan of the edges that run in its plane).
bool holeLoopCorner(const std::vector<std::array<double, 3>> &corners,
                    const std::vector<std::array<double, 3>> &thirds, std::array<double, 3> &corner);

// The holes of the pieces of a mesh as they were found (TriangleMeshPieces):
// per loop (a hole's boundary, its welded corners in the order its piece
// runs them), whether it came back to its first corner, whether it is the
// rim of three missing faces round a corner (holeLoopCorner) and where that
// is, the volume its fanned cap adds to its piece's (relative to 'origin',
// mm^3) and its hole in the pieces (-1: its piece lays nothing); per piece,
// its volume with all its caps fanned, and whether it was turned as a whole
// after its loops were found.
struct TriangleMeshBentHoles
{
  const std::vector<std::vector<uint32_t>> &loopOfHole;
  const std::vector<char> &loopCloses;
  const std::vector<char> &loopHasCorner;
  const std::vector<std::array<double, 3>> &loopCorner;
  const std::vector<double> &loopCapVolume;
  const std::array<double, 3> &origin;
  const std::vector<double> &pieceVolume;
  const std::vector<int32_t> &holeId;
  const std::vector<char> &turnedWhole;
};

// The holes of 'out' whose rims do not lie in one plane (bent round an edge
// of the solid, a band off a curved side) capped with the triangles that
// fold least across their loops (leastFoldCap, against the triangles along
// their rims in 'tris'), which join 'out.triangles'
// (and 'capTriangles') with the hole's piece, facing out as the rim's
// triangles do: a slice then closes such a hole along its cap, round the
// corner where the rim goes round one; the hole is marked capped. A flat
// hole, a loop that passes a corner twice or does not close, one of more
// than k_MostCapCorners corners, and the holes past a budget of work that
// grows with the mesh ('tris', its welded triangles) are left to be closed
// on a straight line across each slice. A hole that is the rim of three
// missing faces meeting at a corner off it is capped with those faces
// instead, as fans from that corner, a position of its own. A cap's
// diagonal never doubles an edge the mesh has, nor another cap's (so that
// the cuts chain as on a closed surface); a cap that runs back along the
// piece's own surface (the piece would enclose less than half of what it
// does with the cap fanned) is not taken.
void capBentHoles(TriangleMeshPieces &out, const std::vector<std::array<uint32_t, 3>> &tris,
                  const TriangleMeshBentHoles &holes);

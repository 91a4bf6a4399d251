// TriangleMeshPieces: a triangle mesh (mm) as the solid its pieces bound, for
// mending a mesh that is not closed. Positions within k_WeldMm of each other
// are one vertex; a facet written twice counts once and a facet written both
// ways (a sheet seen from both sides) not at all; each piece (triangles
// joined by edges that no third triangle has) is turned to agree with most of
// its triangles; its open edges chain into the
// boundary loops of its holes (a triangle hanging by at most one edge, as a
// loose triangle or a fin does, is left out first; so is a fin or a flap
// that meets a piece only across one edge, as on a hole's rim, and lays
// nothing alone; surface that meets the rest elsewhere or lies in the
// solid's surface there stays). A piece lays something when it encloses volume
// once its holes are capped (the caps smaller than its surface, its holes
// the rims of three missing faces round a corner, or its
// rims' triangles leaving the caps steeply behind them: a plate missing its
// top); loose triangles, open sheets and slivers lay nothing. Where much of
// a mesh lays nothing, its open edges' ends are welded again, coarser (faces
// written apart), and kept where more then lays something. A closed or capped piece
// that faces inwards is turned to face out (an inside-out export) unless it
// lies inside a solid, of its mesh or another, whose cavity it is; the
// inner shell of a hollow solid written wholly inside out is turned in with
// it, and shells that all face out stay as they are (one solid). A hole
// whose rim bends out of one plane (round an edge or a corner of the solid)
// is capped with triangles of its own (TriangleMeshHoleCap), so that the
// slices close it along the faces that are missing. Everything in time
// and memory that grow with the mesh (hashed and sorted indices; a cap in
// time that grows with the cube of its rim's corners, up to a bound).
#pragma once

#include "TriangleMeshFlatIndex.h"

#include "Cadmo/Mesh/TriangleMesh.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Positions closer than this on every axis are welded (mm): a CAD export's
// vertices where two surfaces meet.
constexpr double k_WeldMm = 1e-4;
// Where pieces lay nothing, the ends of open edges closer than this on every
// axis are welded too (mm; a CAD export's faces written as separate patches),
// never closer than this share of the mesh's shortest edge (0.01 mm and a
// hair for single-precision coordinates).
constexpr double k_CoarseWeldMm = 0.0101;
constexpr double k_CoarseWeldShare = 0.25;
// That is tried only where at least this share of the mesh's triangles lays
// nothing (a few left out of a large mesh are a hole that its cap closes),
// and kept only where it closes at least this share of the open edges.
constexpr double k_CoarseWeldLeftOutShare = 1.0 / 16.0;
// A piece smaller than this across on every axis lays nothing (mm).
constexpr double k_SmallestPieceMm = 0.01;
// A capped piece thinner than this on average (twice its volume over its
// area, mm) lays nothing.
constexpr double k_ThinnestPieceMm = 0.001;
// A piece whose holes' caps (their vector areas added up) exceed this share
// of its surface is a sheet, not a solid with holes (a box missing a face:
// 0.2; a tube open at both ends: 0; two faces at a right angle: 0.71; a flat
// sheet, with holes or not: 1).
constexpr double k_MostCapShare = 0.55;
// Such a piece is still a solid missing a face where its holes' rims stand
// this steeply on their caps, on average along them: the sine of the angle
// at which each rim's triangle leaves its cap's plane, counted as negative
// where it leaves on the side the cap faces (a plate, coin or tray missing
// its top: 1; a chamfered plate's 45 degrees: 0.71; three faces round a
// box's corner: 0.58; an L-shaped sheet: 0.24; a terrain or a flat sheet
// about 0); or where each of its holes is the rim of three missing faces
// that meet at a corner off it (holeLoopCorner: a box missing the three
// faces round one of its corners).
constexpr double k_SteepestSheetRim = 0.65;
// Whether a piece lies inside another is asked at about this many of its
// triangles (and at its extreme corners), each at a point this far inside
// the solid it bounds (mm).
constexpr int32_t k_ProbesPerPiece = 48;
constexpr double k_ProbeDepthMm = 1e-3;
// A triangle stands upright, a wall of its piece, where the vertical part of
// its unit normal is below this (it leans less than 45 degrees).
constexpr double k_WallNormalZ = 0.7071;

// Whether a closed piece facing inwards, inside no other piece of its mesh,
// lies inside the solid of another mesh of the scene (it is then that one's
// cavity). 'probes': points just inside the solid the piece bounds (mm, in
// the frame of the mesh's positions); all lie inside the other. 'walls':
// points just outside the piece beside its upright triangles; where there
// are any, one at least lies inside the other too. A cavity is walled by the
// solid round it: a shell whose sides all lie on the other's sides (the
// part's walls written again inside out, as a mirrored copy of it is) would
// cut the part into slabs, and is no cavity; its top and bottom may lie on
// the other's, as a letter's counter does. So within a mesh.
using TriangleMeshInsideAnother = std::function<bool(const std::vector<std::array<double, 3>> &probes,
                                                     const std::vector<std::array<double, 3>> &walls)>;

struct TriangleMeshPieces
{
  // The welded positions (mm), and per welded position one vertex of the
  // mesh at it.
  std::vector<std::array<float, 3>> positions;
  // The triangles that lay something, as welded corners in the order that
  // faces out of the solid, and their piece; last, the triangles that cap
  // holes whose rims are bent out of one plane (capTriangles of them).
  std::vector<std::array<uint32_t, 3>> triangles;
  std::vector<int32_t> trianglePiece;
  // Open edges of those triangles (weldedEdgeKey, piece) -> their hole.
  TriangleMeshFlatIndex<std::array<uint64_t, 2>> openEdges;
  std::vector<int32_t> holeOfOpenEdge;
  struct Hole
  {
    // The line along which a level plane crosses the hole's cap (x, y, unit
    // length); (0, 0) when the cap lies level.
    float dx = 0.0f;
    float dy = 0.0f;
    int32_t piece = -1;
    // Closed by triangles of its own among 'triangles' (a rim bent out of
    // one plane), not across each slice.
    bool capped = false;
  };
  std::vector<Hole> holes;

  // What the analysis found.
  size_t pieces = 0;        // edge-connected pieces
  size_t laid = 0;          // of those, the pieces that lay something
  // Left out: fins and flaps met across one edge, triangles hanging by at
  // most one edge, then pieces that lay nothing (sheets, slivers).
  size_t layNothing = 0;
  size_t turnedTriangles = 0; // triangles turned to agree with their piece
  size_t turnedPieces = 0;  // pieces turned as a whole (to face out, or in as a cavity)
  size_t cavities = 0;      // pieces kept or turned as cavities
  size_t holesToClose = 0;  // holes of the pieces that lay something
  size_t cappedHoles = 0;   // of those, the holes closed by triangles of their own
  size_t capTriangles = 0;  // those triangles, last in 'triangles'
  size_t welded = 0;        // mesh vertices moved onto another's position
  size_t sharedEdges = 0;   // edges of more than two triangles (facets written both ways aside)

  // The hole of an open edge of a piece, or -1.
  int32_t holeOf(uint64_t edge, int32_t piece) const
  {
    const int32_t id = openEdges.find({edge, uint64_t(piece)});
    return id < 0 ? -1 : holeOfOpenEdge[size_t(id)];
  }
};

// The pieces of 'mesh' (finite positions; triangles of two equal corners are
// left out). 'mirrored': the mesh was placed by a mirroring transform, so
// that its solid lies on the side its triangles face (the slicer turns its
// contours round afterwards): pieces are turned to face in, not out.
// 'insideAnother' (none: the mesh is alone) tells whether a piece facing
// inwards that no piece of the mesh holds is another mesh's cavity.
// 'leaveOut' (none where empty): per triangle, 1 for one taken as not there.
TriangleMeshPieces analyseTriangleMeshPieces(const Cadmo::Mesh::TriangleMesh &mesh, bool mirrored = false,
                                             const TriangleMeshInsideAnother &insideAnother = {},
                                             const std::vector<char> &leaveOut = {});

// ThinWallNetwork::findParts: the parts of a layer's region (one brush's
// contours) too thin for two rings, split off the rest, with the network of
// middle lines that prints them; the rest goes to the rings. Grid units.
#pragma once

#include <cstddef>
#include <vector>

#include <clipper.hpp>

#include "ThinWallNetwork.h"

namespace ThinWallNetwork {

struct Parts
{
  // A thin part that prints: its outline (the pieces of the region in it)
  // and its strokes.
  struct Piece
  {
    ClipperLib::Paths surface;
    std::vector<Stroke> strokes;
  };
  std::vector<Piece> pieces; // empty: the whole region goes to the rings
  // The contours left for the rings when there are pieces.
  ClipperLib::Paths rest;
  // The stretches left out that the user is told of: not sharp tips, at
  // least two lines long.
  std::vector<LeftOut> leftOut;

  // The points of the pieces' outlines and strokes and of the rest (what a
  // cache of them counts).
  size_t points() const;
};

// The thin part is what an opening by 0.95 line widths removes (grown back
// by 1.05, so that the region's own corners up to 60 degrees stay whole),
// taken of the contours with their corners sharpened; its pieces of less
// than a quarter of a square line are left to the rings, as are the pieces
// of a network that prints nothing. The pieces whose surroundings (1.5 line
// widths) meet make one network, its strokes joined into lines that go from
// one to the next over the walls (Settings::connect, chainStrokes); the
// networks that stand on the same contour of the thick part, running on into
// it at one point each (teeth round a gear), are one piece, their lines
// going from one to the next along the middle of that contour's outer
// perimeter. A small thick part where
// three or more thin pieces meet (a node within a box of 2.5 line widths) is
// thin: its walls' lines meet there, the node fed once. The rest is the
// region opened by 0.95 line widths without the extra growth, with the
// pieces not printed. A piece standing alone whose middle line is shorter than
// it is wide (a pin, a waist, a tip, a stub, under 1.95 line widths across) is
// laid as one short line along its longest extent fed with its area, or left
// out, and told, below Settings::narrowest; a wider one whose wall is on
// average under 1.923 lines (a peg up to 3.85 lines across, thin whatever its
// core) is one loop fed with its area when that loop is at most 1.5 lines
// wide (a round peg up to 3 lines across), else rings go round it. A wall standing alone has its lines
// run on past their free ends (Settings::reachEnds). Widths, lengths and
// areas are measured on the shape (areas, closed outlines, extents over
// directions), so that a polygon of 24 or 192 sides and the circle it draws
// are laid alike.
Parts findParts(const ClipperLib::Paths &region, const Settings &settings);

// Replaces every run of edges shorter than d between two longer edges by the
// point where the longer edges' lines meet, when that point lies within 2 d
// of the run's ends: a corner cut by a small bevel (as the slices' corners
// come) gets its point back.
void sharpenCorners(ClipperLib::Paths &contours, double d);

} // namespace ThinWallNetwork

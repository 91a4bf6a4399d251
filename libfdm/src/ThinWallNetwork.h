// ThinWallNetwork: the middle lines of the parts of a layer's region too thin
// for two rings, as one connected network of strokes, each point with the
// wall's width there (twice its distance to the boundary). Grid units.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

namespace ThinWallNetwork {

// The widest a middle line is laid, in lines.
constexpr double k_WidestFlow = 2.0;

// What the network is built with, in grid units.
struct Settings
{
  double lineWidth = 0.0;  // W, the nozzle's width
  double narrowest = 0.0;  // stretches narrower than this are left out
  double step = 0.0;       // boundary sampling step of the medial axis
  double tolerance = 1.0;  // how far a simplified stroke may leave its middle line
  double connect = 0.0;    // the longest way between two strokes a line goes over (0: none)
  unsigned threads = 1;    // threads a large network may be measured on (0: every processor)
  // A wall standing alone: its lines run on past their free ends over what
  // the wall holds there (see build).
  bool reachEnds = false;
};

// A line to print: its points and the wall's width at each. An open stroke
// runs between its first and last point; a loop's last point joins its first
// (it is not repeated). Between two points the width changes linearly and by
// at most 0.15 of a line, but for the stretches where the line goes over
// another one's at a crossing: points of width 0 (the first after and the
// last before a point at the same place with the line's width, the crossing's
// point between them), nothing fed between them.
struct Stroke
{
  std::vector<v2d> points;
  std::vector<double> widths;
  bool loop = false;
  // A small section's loop (a peg's): laid as a closed shell of its width,
  // never the perimeter a spiral goes on from (a spiral's first layer lays
  // half of it).
  bool section = false;

  // A loop opened at point k: an open stroke from there round to it again.
  void openAt(size_t k);
};

// A stretch narrower than Settings::narrowest, left out: its length, its
// narrowest and widest width, and whether it narrows to a point (a sharp tip).
struct LeftOut
{
  double length = 0.0;
  double narrowest = 0.0;
  double widest = 0.0;
  bool tip = false;
};

// The width below which 'share' of a line's length lies: 'pieces' are the
// (width, length) of its stretches, sorted by width, not empty.
double widthQuantile(const std::vector<std::pair<double, double>> &pieces, double share);

// The strokes of the thin part of 'region' (closed contours, positive fill):
// its points outside 'thick', the part that holds two rings (empty when there
// is none). The medial axis is pruned of the spurs that run into corners of
// 54 degrees and more (a bend then turns where the walls' middle lines meet);
// sharper tips are printed down to Settings::narrowest. Branches are joined
// where they meet, going straight on through a junction where two of them
// line up (a second pair crossing there goes over the first one's line); a
// branch that ends at a junction a stroke goes through stops at that
// stroke's edge, and one that ends at the thick part runs on 'runOn' into it
// past where 'thick' begins. A free end stops where the wall's end circle
// has its centre; with Settings::reachEnds it runs on by the area of the
// wall beyond that point over the end's width (half a width at a square
// end), so that a short wall standing alone gets its plastic. The output vectors are cleared first. Runs on the caller's
// thread; a failure of the triangulation raises Cadmo::Errors::Fatal.
void build(const ClipperLib::Paths &region, const ClipperLib::Paths &thick, double runOn, const Settings &settings,
           std::vector<Stroke> &strokes, std::vector<LeftOut> &leftOut);

} // namespace ThinWallNetwork

// Region tools, uniform offsets of contour sets through Clipper (delta in grid
// units, positive grows). Each call uses a fresh offsetter with miter limit
// 2.0 and arc tolerance 0.25, or the caller's arc tolerance with round joins.
// Join types: 0 square, 1 round, 2 miter. Offsets set z to 0. Results replace
// the output, which may be the input.
#pragma once

#include <clipper.hpp>

namespace PathTools {

constexpr double e_MiterLimit = 2.0;
constexpr double e_ArcTolerance = 0.25;
constexpr double e_CleanDistance = 1.415;

// One offset of the closed contours p by delta.
void offsetContours(const ClipperLib::Paths &p, float delta, ClipperLib::Paths &out, int joinType,
                    double arcTolerance);
// The same, result as a polygon tree.
void offsetToTree(const ClipperLib::Paths &p, float delta, ClipperLib::PolyTree &out, int joinType,
                  double arcTolerance);
// By +delta, then the result by -delta: a positive delta closes gaps narrower
// than 2 delta, a negative one removes parts thinner than 2 |delta|.
void offsetTwice(ClipperLib::Paths &p, float delta, int joinType, double arcTolerance);
// By -shrink, then by +grow; a grow of exactly 0 means grow = shrink.
void openingOffset(ClipperLib::Paths &p, float shrink, float grow, int joinType, double arcTolerance);
// One offsetter for closed contours (miter joins) and open polylines (miter
// joins, square ends), with the caller's miter limit; either set may be empty.
void offsetMixed(const ClipperLib::Paths &closed, const ClipperLib::Paths &open, float delta, ClipperLib::Paths &out,
                 float miterLimit);
// Closed contours grown by delta > 0 with miter joins, where a corner whose
// miter would reach past miterLimit times delta (limit over 2) is cut there,
// across its bisector, instead of squared at delta: how far a corner
// reaches changes with its angle without a step. A delta of 0 or less is a
// plain offsetMixed.
void offsetMiterCut(const ClipperLib::Paths &closed, float delta, ClipperLib::Paths &out, float miterLimit);
// A band of width 2 delta around each polyline (miter joins, round ends).
void thickenPolylines(const ClipperLib::Paths &polylines, float delta, ClipperLib::Paths &out);

} // namespace PathTools

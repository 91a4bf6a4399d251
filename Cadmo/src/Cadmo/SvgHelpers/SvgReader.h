// Cadmo::Svg::parseSvg: reads the drawing of an SVG document as shapes of cubic
// paths with plain-colour paints. Every path command, the basic shapes, nested
// groups with transforms, the style attribute and plain colours; coordinates
// are converted to millimetres at the given resolution (dots per inch), y
// growing downwards as in the document.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Cadmo {
namespace Svg {

// A paint: a plain colour (isColor) or anything else (none, a gradient, a
// pattern), which carries no colour (black).
struct Paint
{
  bool isColor = false;
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

// A sub-path: its start point, then three points per cubic segment (two
// control points and the end point). A straight segment has its control
// points at its thirds. 'closed' when the sub-path ended with a close command
// (the closing segment is part of the points).
struct Path
{
  std::vector<Cadmo::Math::v2f> points;
  bool closed = false;
};

// One drawn element (a path or a basic shape) with its paints.
struct Shape
{
  std::string id;
  Paint fill;
  Paint stroke;
  float strokeWidth = 1.0f; // millimetres
  std::vector<Path> paths;
};

struct Drawing
{
  float width = 0.0f; // millimetres
  float height = 0.0f;
  std::vector<Shape> shapes; // document order; elements without a path are left out
};

// Parses the document. Throws Fatal "SVG - ..." when the text is nested deeper
// than the XML readers accept, is not XML, or has no svg root element, and
// when a number is not finite ("SVG - the number '1e999' is not finite (<path>
// at row 1, column 6)") or a coordinate's arithmetic leaves the float range
// ("SVG - the coordinates of 'A 1e200 1e200 0 1 1 10 10' overflow (<path> at
// row 1, column 6)"; without a path command for shapes and transforms).
Drawing parseSvg(const std::string &text, float dpi);

// Parses a colour value: "#rgb", "#rrggbb", "rgb(r,g,b)" (numbers or
// percentages) or a colour keyword; "none", "url(...)" and unknown values
// give a paint that is not a colour. A number that is not finite: Fatal
// "SVG - the number '%s' is not finite (colour '%s')".
Paint parseColor(const std::string &value);

} // namespace Svg
} // namespace Cadmo

// Clipping of infill lines to the region of a layer: open polylines against
// closed surfaces, both read with the even-odd rule; and the region's
// bounding rectangle. Integer units of the infill frame.
#pragma once

#include <clipper.hpp>

// Appends to 'out' the parts of the open polylines 'lines' that lie inside
// 'surfaces', in one polygon-library call. Every appended polyline has at
// least two points, all with Z = 0 (the Z of the surfaces never leaks in).
void clipLinesToSurfaces(const ClipperLib::Paths &lines, const ClipperLib::Paths &surfaces,
                         ClipperLib::Paths &out);

// The bounding rectangle of every point of 'surfaces'; x0 > x1 when there is
// no point.
void surfacesBounds(const ClipperLib::Paths &surfaces, double &x0, double &y0, double &x1, double &y1);

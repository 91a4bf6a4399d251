// ToolpathNode: what the toolpath pipeline builds for one brush in one layer:
// the region to fill, the region left to the brush's fallback infiller, and
// the paths made for it. Regions are Clipper paths in integer units of the
// print's "xy_mm_per_int" millimetres from the processing-box corner.
#pragma once

#include <vector>

#include <clipper.hpp>

#include "Path.h"

struct ToolpathNode
{
  // The region inside the shells that the brush's infiller fills (even-odd).
  ClipperLib::Paths surface;
  // The part of 'surface' an infiller leaves to the brush's fallback infiller.
  ClipperLib::Paths fallback_surface;
  // True: print 'paths' in their given order instead of reordering them.
  bool keepOrder = false;
  std::vector<Path::Ptr> paths;
};

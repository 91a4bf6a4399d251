// CurrentPos: the nozzle state carried from path to path and from layer to
// layer by the ordering, travel and retraction rules and by material mixing:
// position (integer path units), unit direction of motion (floats, (0, 0) when
// undefined), layer, kind flags, extruder and whether mixing ratios are set.
#pragma once

#include <cstdint>

#include "Cadmo/Math/Tuple.h"

class Path;

struct CurrentPos
{
  // The state before anything is ordered: at (0, 0) heading +x, layer -1,
  // type 0, no extruder (the first one met is no change), no ratios.
  CurrentPos() = default;
  // The direction is normalised; one of length 1e-9 or less becomes (0, 0).
  CurrentPos(int32_t layer, int32_t type, const v2i &pos, const v2f &dir, int32_t extruder, bool hasRatios);

  // The nozzle standing on vertex k of the path (0 for its start, vertex count
  // - 1 for its end), moving along the path, or against it when forward is
  // false. A closed path has the same direction at both ends.
  static CurrentPos atVertex(int32_t layer, const Path &path, int k, bool forward);

  // Whether the path has mixing ratios set (hasRatios at any of its vertices).
  static bool ratiosSet(const Path &path);

  // dir normalised in single precision, or (0, 0) when too short.
  static v2f normalised(const v2f &dir);

  v2i pos = v2i(0, 0);
  v2f dir = v2f(1.0f, 0.0f);
  int32_t layer = -1;
  int32_t type = 0;
  int32_t extruder = -1;
  bool hasRatios = false;
};

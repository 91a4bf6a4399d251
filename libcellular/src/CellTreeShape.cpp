#include "CellTreeShape.h"

#include <algorithm>
#include <cmath>

CellTreeShape cellTreeShape(float density, int level0SizePow, int level1SizePow)
{
  // Values beyond [-1, 4] give the same tree as the bounds; clamping first
  // keeps the integer conversions defined for any float.
  double d = std::isnan(density) ? 0.0 : std::clamp(double(density), -1.0, 4.0);
  int offset = int(double(int(d)) - 0.00001);
  offset = std::clamp(offset, 0, 2);
  CellTreeShape shape;
  shape.levelOffset = offset;
  shape.scale = float(0.35 + 0.65 * std::min(1.0, std::max(0.0, d - offset)));
  shape.level0SizePow = level0SizePow + offset;
  shape.level1SizePow = level1SizePow;
  return shape;
}

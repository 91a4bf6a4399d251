/*
 * Bounds and steps the values behind the preview's layer and progress controls with plain
 * functions that keep no state.
 */
#include "PathsPreviewers/PreviewControls.h"

#include <algorithm>
#include <limits>

namespace PreviewControls {

void clampLayerRange(int &first, int &last, int numLayers, bool firstChanged, bool lastChanged)
{
  const int top = std::max(0, numLayers - 1);
  first = std::clamp(first, 0, top);
  last = std::clamp(last, 0, top);
  // With layers 7 and 3, a first layer just moved gives 7 and 7, a last layer just moved gives 3
  // and 3.
  if (firstChanged) {
    last = std::max(last, first);
  }
  if (lastChanged) {
    first = std::min(first, last);
  }
}

float progressAfterClick(float progress, int pathCount, bool leftClick)
{
  // The infinite step avoids a division by zero.
  const float step = pathCount > 0 ? 100.0f / float(pathCount) : std::numeric_limits<float>::infinity();
  if (leftClick) {
    return std::min(100.0f, progress + step);
  }
  return std::max(0.0f, progress - step);
}

int layerDown(int layer)
{
  return layer >= 1 ? layer - 1 : layer;
}

int layerUp(int layer, int numLayers)
{
  return layer < numLayers ? layer + 1 : layer;
}

} // namespace PreviewControls

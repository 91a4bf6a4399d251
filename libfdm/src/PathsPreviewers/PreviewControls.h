// The rules of the deposition preview's controls, apart from the interface
// library so that they can be checked on their own: the shown layer range and
// the progress steps (percent of the last shown layer's tracks).
#pragma once

namespace PreviewControls {

// Clamps both layers into [0, numLayers - 1] (both 0 without layers); then a
// first layer moved in this frame drags the last one up to it, a last layer
// moved in this frame drags the first one down to it.
void clampLayerRange(int &first, int &last, int numLayers, bool firstChanged, bool lastChanged);

// The progress after a click on its slider: a left click adds 100 / pathCount
// (at most 100), a right click subtracts it (at least 0). A last layer without
// paths steps to 100 or 0.
float progressAfterClick(float progress, int pathCount, bool leftClick);

// The arrow buttons and clicks of a layer row: one layer down (when above 0)
// or up (when below numLayers).
int layerDown(int layer);
int layerUp(int layer, int numLayers);

} // namespace PreviewControls

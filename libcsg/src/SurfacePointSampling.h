// The surface points of a general shape for the centroid distribution: the
// shape under brush 0 drawn into the dexel buffer at 0.1 mm a pixel over a
// centred cube, looking along z, y and x, each view's resolved surface
// fragments read into a GPU point buffer. Lengths in millimetres; needs the
// OpenGL context.
#pragma once

#include "CSGTree.h"
#include "LibCellTex.h"

#include <vector>

// Side of a pixel of the sampling views.
const float e_SurfaceSamplingPixel = 0.1f;

// The side of the sampling cube for a view box whose largest side is W: W in
// whole pixels plus one pixel, in single precision.
float surfaceSamplingSide(float W);

// Fills 'sceneBox' and the three point buffers; false (nothing filled) when
// the engine cannot draw the shape. Fatal "[distribute] Out of GPU memory"
// when a view does not fit the fragment lists.
bool sampleSurfacePoints(const CSGTree::Holder &shape, CSGTree::Box &sceneBox,
                         std::vector<LibCellTex::InputFragmentBuffer> &points);

// Reading the exemplar at texture coordinates (u, v) as the synthesis result
// does: its colour at the nearest pixel and its feature map bilinearly, both
// wrapping around the image edges (coordinates outside [0, 1) repeat the
// image). Free of GL.
#pragma once

#include "Cadmo/Image/Image.h"

namespace Synthesis {

// The pixel at column trunc(W u) and row trunc(H v), each taken modulo the
// size into [0, size); (0, 0, 0) for an empty image.
v3b exemplarColor(const Cadmo::Image::ImageRGB &image, float u, float v);

// Bilinear value at X = w u - 0.5, Y = h v - 0.5 from the four pixels around
// it, each coordinate wrapped into the image; 0 for an empty image.
float featureAt(const Cadmo::Image::ImageFloat1 &image, float u, float v);

} // namespace Synthesis

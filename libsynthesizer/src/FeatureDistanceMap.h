// The exemplar's feature-distance map: one float per pixel, 0.5 on the border
// between bright (red byte non-zero) and dark pixels, rising towards 1 inside
// bright regions and falling towards 0 inside dark ones; distances wrap around
// the image edges up to half its size. Also the binarisation of structure runs.
// Free of GL.
#pragma once

#include "Cadmo/Image/Image.h"

#include <cstdint>

namespace Synthesis {

// Every pixel whose R + G + B is 384 or more becomes (255, 255, 255), every
// other one (0, 0, 0).
void binarise(Cadmo::Image::ImageRGB &image);

// Largest side of an exemplar (squared offsets of the transform stay 32-bit).
constexpr uint32_t e_MaxFeatureMapSide = 16000;

// The map of 'image' (same size): the image tiled 2 x 2 and shifted by half
// its size, distances to the nearest dark cell (A) and to the nearest bright
// cell (B) by the utility library's transform, capped at |(128, 128)| (also
// the length of a cell with no such cell at all), each normalised by its range
// over all cells (0 when the range is 0); F = 0.5 + 0.5 a - 0.5 b. Fatal for a
// side above e_MaxFeatureMapSide.
Cadmo::Image::ImageFloat1 featureDistanceMap(const Cadmo::Image::ImageRGB &image);

} // namespace Synthesis

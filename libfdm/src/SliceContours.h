// SliceContours: what slicing yields, the closed contours of every slice per
// brush in integer units of mmPerInt millimetres, in the order of the slicing
// plan.
#pragma once

#include <vector>

#include "Cadmo/Memory/Array.h"
#include "Slicer.h"

// One closed contour of one brush in one slice.
using BrushContour = SliceContour;

struct SliceContours
{
  // One entry per slice; within a slice the contours in the slicer's order.
  Cadmo::Memory::Array::Array<std::vector<BrushContour>> slices;
  // Millimetres per integer unit of the points.
  float mmPerInt = 0.0f;
};

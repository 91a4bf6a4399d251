// PrimitiveRecord: one placement (or set of equivalent placements) of a
// rasterisable CSG leaf in a compiled scene: its primitive and CSG
// identifiers, its accumulated transform, its region of interest in scene
// coordinates (millimetres) and the object that draws it.
#pragma once

#include "RasterizablePrimitives.h"

#include "CSGTree.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Memory/Pointer.h"

#include <string>

struct PrimitiveRecord
{
  // Index of the record in the context's list (16 bits in the fragment data).
  int primId = 0;
  // The CSG identifier (counter index), -1 until assigned.
  int csgId = -1;
  // The leaf's content key, possibly empty.
  std::string hash;
  // The leaf the record was made for.
  CSGTree::Holder node;
  // root . ... . parent . leaf
  Cadmo::Math::Matrix4x4<float> transform;
  // Where the primitive's fragments can change the scene.
  Cadmo::Geometry::AAB<3, float> roi;
  // Never null.
  Cadmo::Memory::Pointer::AutoPtr<RasterizablePrimitives> object;
  // Drawn in the current evaluation (set by the drawing engines).
  bool done = false;
  // Determinant of the linear part of the transform (written by the engines).
  float orientation = 1.0f;
};

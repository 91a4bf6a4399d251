// DexelPassView: what a pass over the dexel lists needs of the camera: the
// projection and view matrices (scene units, millimetres) and the orientation
// flip, which swaps the facing bit of every fragment (set for the mirroring,
// z-keeping orthographic views of the tight-box and slicing passes).
#pragma once

#include "Cadmo/Math/Matrix4x4.h"

struct DexelPassView
{
  Cadmo::Math::Matrix4x4<float> projection = Cadmo::Math::Matrix4x4<float>::identity();
  Cadmo::Math::Matrix4x4<float> view = Cadmo::Math::Matrix4x4<float>::identity();
  bool flipOrientation = false;
};

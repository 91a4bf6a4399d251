// SimpleQuad: the unit square [0,1]² at z = 0 as a triangle strip, drawn by the
// screen-space passes (A-buffer passes, deferred shading, previews).
#pragma once

#include "gl/SimpleGeometry.h"

class SimpleQuad : public SimpleGeometry
{
public:
  // With true: (0,0), (0,1), (1,0), (1,1); with false the same square mirrored
  // in y, of the opposite winding.
  explicit SimpleQuad(bool flag = true);
};

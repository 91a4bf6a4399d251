// SynthCell: the synthesis result of one voxel of the finest level (a CPU
// record): its cell at R cells a side, its surface normal, whether it is
// material and its colour taken from the exemplar. Cells added by thickening
// carry a null normal and black.
#pragma once

#include <cstdint>

struct SynthCell
{
  int32_t x, y, z;
  float normal[3];
  uint8_t solid; // 1 material, 0 empty
  uint8_t r, g, b;
};

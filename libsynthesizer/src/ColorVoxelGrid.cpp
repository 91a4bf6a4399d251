/*
 * Sizes the voxel store, checking the count before anything is changed.
 */
#include "ColorVoxelGrid.h"

#include "Cadmo/Errors/Fatal.h"

void ColorVoxelGrid::allocate(uint32_t w, uint32_t h, uint32_t d)
{
  const uint64_t n = uint64_t(w) * uint64_t(h) * uint64_t(d);
  if (n > 0xFFFFFFFFull) {
    throw Cadmo::Errors::Fatal("[ColorVoxelGrid] %u x %u x %u voxels do not fit in one grid", w, h, d);
  }
  // Frees the old voxels first, so both buffers never coexist.
  std::vector<unsigned char>().swap(data);
  data.assign(size_t(n) * 3, 0);
  width = w;
  height = h;
  depth = d;
}

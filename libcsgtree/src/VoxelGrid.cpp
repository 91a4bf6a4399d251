#include "VoxelGrid.h"

#include "Cadmo/Errors/Fatal.h"

VoxelGrid::~VoxelGrid()
{
  delete[] data;
}

unsigned char *VoxelGrid::allocate(uint32_t w, uint32_t h, uint32_t d)
{
  width = w;
  height = h;
  depth = d;
  delete[] data;
  data = nullptr;
  size = 0;
  allocatedSize = 0;
  const uint64_t n = uint64_t(w) * uint64_t(h) * uint64_t(d);
  if (n > 0xFFFFFFFFull) {
    throw Cadmo::Errors::Fatal("[VoxelGrid] %u x %u x %u voxels do not fit in one grid", w, h, d);
  }
  if (n > 0) {
    data = new unsigned char[n];
  }
  size = uint32_t(n);
  allocatedSize = uint32_t(n);
  return data;
}

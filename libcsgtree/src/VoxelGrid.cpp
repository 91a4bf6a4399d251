#include "VoxelGrid.h"

#include "Cadmo/Errors/Fatal.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

uint64_t VoxelGrid::countBelow(unsigned char threshold) const
{
  uint64_t n = 0;
  for (uint32_t i = 0; i < size; ++i) {
    n += data[i] < threshold ? 1 : 0;
  }
  return n;
}

namespace {

// One pass along the lines of stride 'stride' and length 'len'; 'lines' lists
// the first index of every line.
void boxPass(const unsigned char *in, unsigned char *out, uint64_t len, uint64_t stride, int n,
             const std::vector<uint64_t> &lines)
{
  const int64_t h = n / 2;
  const int64_t L = int64_t(len);
  for (uint64_t start : lines) {
    // S over the window [l + h - n + 1, l + h] of (255 - byte): its part
    // within the line (a window wider than the line holds all of it).
    int64_t sum = 0;
    for (int64_t k = std::max<int64_t>(h - n + 1, 0); k <= std::min<int64_t>(h, L - 1); ++k) {
      sum += 255 - in[start + uint64_t(k) * stride];
    }
    for (int64_t l = 0; l < L; ++l) {
      out[start + uint64_t(l) * stride] = (unsigned char)(255 - sum / n);
      const int64_t enter = l + h + 1;
      const int64_t leave = l + h - n + 1;
      if (enter >= 0 && enter < L) {
        sum += 255 - in[start + uint64_t(enter) * stride];
      }
      if (leave >= 0 && leave < L) {
        sum -= 255 - in[start + uint64_t(leave) * stride];
      }
    }
  }
}

} // namespace

void VoxelGrid::smooth(int n)
{
  if (n <= 0 || size == 0) {
    return;
  }
  const uint64_t w = width, h = height, d = depth;
  std::vector<unsigned char> other(size);
  std::vector<uint64_t> lines;
  // x: lines start at every (0, y, z).
  lines.reserve(size_t(h * d));
  for (uint64_t z = 0; z < d; ++z) {
    for (uint64_t y = 0; y < h; ++y) {
      lines.push_back(w * (y + h * z));
    }
  }
  boxPass(data, other.data(), w, 1, n, lines);
  lines.clear();
  for (uint64_t z = 0; z < d; ++z) {
    for (uint64_t x = 0; x < w; ++x) {
      lines.push_back(x + w * h * z);
    }
  }
  boxPass(other.data(), data, h, w, n, lines);
  lines.clear();
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      lines.push_back(x + w * y);
    }
  }
  boxPass(data, other.data(), d, w * h, n, lines);
  std::memcpy(data, other.data(), size);
}

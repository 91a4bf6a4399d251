/*
 * Turns a shape into a byte grid of signed distances. The constructor fixes a cube and its
 * resolution, then rasterises the shape along three axes; each pass marks solid runs in its own
 * bit grid and seeds the voxels next to every crossing with the index of that surface point.
 * Flooding spreads the indices to the remaining voxels, a vote of the three bit grids gives the
 * sign, and the result is cropped, quantised and placed by a transform. Up to the final
 * quantisation, positions and distances are in voxel units, not millimetres.
 */
#include "CSGTreeDexelDistanceField.h"

#include "DexelBuffer.h"
#include "LuaLimits.h"
#include "SolidGrid.h"

#include "CSGTree_brush.h"
#include "CSGTree_volume.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Time.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
typedef Cadmo::Math::Matrix4x4<float> t_Matrix;

namespace distanceFieldPasses {

// Matrices are given row by row. For pass 1 the point (1, 2, 3) becomes (3, 1, 2), and for pass 2
// it becomes (2, 3, 1).
t_Matrix viewPermutation(int pass)
{
  switch (pass) {
  case 1:
    return t_Matrix(0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1);
  case 2:
    return t_Matrix(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
  default:
    return t_Matrix::identity();
  }
}

// The inverse of viewPermutation: in pass 1 column, row and depth are z, x and y, so voxel x is
// the row (1), y the depth (2) and z the column (0). The pass is not range-checked and must be 0,
// 1 or 2.
const int *pixelToVoxelAxes(int pass)
{
  static const int q[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  return q[pass];
}

int rayAxis(int pass)
{
  return 2 - pass;
}

// A count of texels, to be compared with res^3. If the query fails, n stays 0 and every grid is
// refused.
uint64_t maxTextureBufferTexels()
{
  GLint n = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &n);
  return uint64_t(n);
}

} // namespace distanceFieldPasses

using namespace distanceFieldPasses;

namespace {

// Record depths are integers on this scale, spanning the whole cube along the ray.
const uint32_t e_DepthRange = 1u << 24;

float sqDist(const v3f &a, const v3f &b)
{
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

} // namespace

voxelize_distance_field::voxelize_distance_field(t_Mode mode, CSGTree::Holder shape, int brushIndex, int margin,
                                                 VoxelGrid &grid, t_Matrix &transform, float &_voxSizeMM,
                                                 int &_resolution, float scale)
{
  CADMO_ASSERT(_voxSizeMM != 0.0f || _resolution != 0);
  CADMO_ASSERT(_voxSizeMM == 0.0f || _resolution == 0);
  Cadmo::System::Timer timer("[voxelize_distance_field]");

  CSGTree::Holder scene(new CSGTree_brush(shape, brushIndex));
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer;
  {
    Cadmo::System::Timer dxb("[distfield]::dxb");
    Cadmo::Geometry::AAB<3, float> tight;
    buffer = createForScene(scene, tight);
  }
  // The centre and extent of the shape's own box: the field covers exactly
  // its cube.
  const CSGTree::Box box = shape->bbox();
  // Written as a negated conjunction so that a NaN bound also counts as empty.
  const bool emptyBox = !(box.mins[0] < box.maxs[0] && box.mins[1] < box.maxs[1] && box.mins[2] < box.maxs[2]);
  if (emptyBox) {
    // Nothing to place the grid on: the buffer's null holder reports it.
    buffer->getStaxelRes();
  }
  // E is the longest side, which makes the field a cube around the centre c.
  v3f c;
  float E = 0.0f;
  for (int a = 0; a < 3; ++a) {
    c[a] = (box.mins[a] + box.maxs[a]) * 0.5f;
    E = std::max(E, box.maxs[a] - box.mins[a]);
  }

  float vs = _voxSizeMM;
  float Ep = E;
  int res = _resolution;
  const bool fixedResolution = _resolution != 0;
  if (!fixedResolution) {
    if (!(vs > 0.0f) || !std::isfinite(vs)) {
      throw Cadmo::Errors::Fatal("[voxelize_distance_field] voxel size must be positive");
    }
    if (margin < 0) {
      // The automatic margin covers at least 1 mm plus one voxel: a voxel size of 0.25 gives 4 + 1
      // = 5 voxels, and a size of 2 gives 1 + 1 = 2.
      margin = int(std::ceil(std::max(1.0f, vs) / vs)) + 1;
    }
    // The side is rounded up to whole voxels before the margins are added. With E = 10, vs = 0.3
    // and margin 5 it is 34 * 0.3 + 3 = 13.2, hence 44 voxels. Rounding the quotient keeps a float
    // result just below 44 from being cut to 43.
    Ep = std::ceil(E / vs) * vs + 2.0f * float(margin) * vs;
    const double side = std::round(double(Ep) / double(vs));
    // Far past any GPU buffer: refused below without a conversion overflow.
    res = side > 1e6 ? 1000000 : int(side);
    _resolution = res;
  } else {
    // With a given resolution the cube fits the longest side exactly, so there is no room for a
    // margin.
    vs = E / float(res);
    _voxSizeMM = vs;
    margin = 0;
  }
  const uint64_t N = uint64_t(res) * uint64_t(res) * uint64_t(res);
  // The limit comes from a signed 32-bit value, so an accepted res is at most 1290. This keeps
  // depthPerVoxel well above zero and voxel indices within 32 bits.
  if (res <= 0 || N > maxTextureBufferTexels()) {
    throw Cadmo::Errors::Fatal("[voxelize_distance_field] a grid of %d^3 voxels exceeds the GPU's buffer size", res);
  }
  // Charged to a running script before any grid is made: per voxel the
  // nearest point's index (4 bytes), the three axes' solid bits and their
  // majority, and the stored byte (at most one a voxel), with room for the
  // sparse grids' tables.
  char what[96];
  std::snprintf(what, sizeof(what), "a distance field of %d x %d x %d voxels", res, res, res);
  const LuaMemoryBudget::Charge work = LuaMemoryBudget::chargeCurrent(size_t(N) * 6, what);

  // Grids.
  SolidGrid solid[3];
  for (SolidGrid &g : solid) {
    g.allocate(res, res, res, 0);
  }
  const uint32_t depthPerVoxel = e_DepthRange / uint32_t(res);
  const uint32_t halfStep = depthPerVoxel >> 1;
  t_IndexGrid nearest{uint32_t(res), uint32_t(res), uint32_t(res)};
  std::cerr << "solid grid resolution : (" << res << "," << res << "," << res << ")" << std::endl;
  std::cerr << "solid grid memory     : ";
  Cadmo::System::printMemorySize(std::cerr, uint32_t(std::min<uint64_t>(4 * N, 0xFFFFFFFFu)));
  std::cerr << std::endl;

  std::vector<v3f> points;
  std::fill(nearest.data(), nearest.data() + N, -1);
  if (!buffer.isNull()) {
    Cadmo::System::Timer gather("[distfield]::gather");
    // Maps 0..Ep to -1..1 on each axis, while T moves the shape's centre to Ep / 2. Since the
    // volume is a cube, one projection serves all three passes, and one pixel covers one column of
    // voxels.
    buffer->setProjectionMatrix(t_Matrix(2 / Ep, 0, 0, -1, 0, 2 / Ep, 0, -1, 0, 0, 2 / Ep, -1, 0, 0, 0, 1));
    buffer->setStaxelRes(unsigned(res));
    const t_Matrix T = Cadmo::Math::translationMatrix(v3f(Ep / 2 - c[0], Ep / 2 - c[1], Ep / 2 - c[2]));
    for (int p = 0; p < 3; ++p) {
      // The translation acts first, in world axes, and only then are the axes permuted.
      buffer->setModelMatrix(viewPermutation(p) * T);
      if (!buffer->staxelizeScene(false)) {
        throw Cadmo::Errors::Fatal(buffer->failureText("Out of GPU memory"));
      }
      buffer->resolveInPlace(0.001f);
      // The lists are read on the CPU from here on, and must be unmapped before the next pass
      // draws into the buffer.
      buffer->mapRecordsToCPU();
      v3i step(0, 0, 0);
      step[rayAxis(p)] = 1;
      for (int k = 0; k < res; ++k) {
        for (int i = 0; i < res; ++i) {
          bool inside = false;
          uint32_t prev = 0;
          // Record index 0 ends a list. The inside flag flips at each record, so the resolved
          // lists must alternate between entering and leaving.
          for (uint32_t r = buffer->cpuHead(unsigned(i), unsigned(k)); r != 0; r = buffer->cpuNext(r)) {
            // Stored depth runs against the voxel axis; the subtraction makes a grow with the
            // voxel index.
            const uint32_t a = e_DepthRange - buffer->cpuDepth(r);
            // Rounds to the number of voxels whose centres lie before the crossing. Entering at
            // 2.3 voxels gives 2 and leaving at 5.6 gives 6, so voxels 2 to 5 are filled. The
            // clamp covers the remainder of the integer division in depthPerVoxel.
            const uint32_t S = std::min<uint32_t>((a + halfStep) / depthPerVoxel, uint32_t(res));
            if (inside && S > prev) {
              solid[p].fillRun(pixelToVoxel<int>(p, i, k, int(prev)), step, int(S - prev), 1);
            }
            // Keeping the maximum stops a run from reaching back over voxels already passed. An
            // interval that contains no voxel centre fills nothing, yet its surface points are
            // still recorded.
            prev = std::max(prev, S);
            inside = !inside;
            const double t = double(res) * double(a) / double(e_DepthRange);
            const v3f point = pixelToVoxel<float>(p, float(i) + 0.5f, float(k) + 0.5f, float(t));
            const int32_t n = int32_t(points.size());
            points.push_back(point);
            // Seeds the voxels on both sides of the crossing. At S = 0 both clamp to voxel 0, and
            // the second visit changes nothing because the comparison is strict.
            for (int v = int(S) - 1; v <= int(S); ++v) {
              v3i vox = pixelToVoxel<int>(p, i, k, v);
              for (int ax = 0; ax < 3; ++ax) {
                vox[ax] = std::clamp(vox[ax], 0, res - 1);
              }
              int32_t &entry = nearest.data()[size_t(vox[0]) + (size_t(vox[1]) + size_t(vox[2]) * res) * res];
              const v3f centre(float(vox[0]) + 0.5f, float(vox[1]) + 0.5f, float(vox[2]) + 0.5f);
              if (entry == -1 || sqDist(centre, points[size_t(entry)]) > sqDist(centre, point)) {
                entry = n;
              }
            }
          }
        }
      }
      buffer->unmapRecordsFromCPU();
    }
  }
  uint64_t indicator = 0;
  for (const SolidGrid &g : solid) {
    indicator += g.memoryBytes();
  }
  std::cerr << "indicator grid memory : ";
  Cadmo::System::printMemorySize(std::cerr, uint32_t(std::min<uint64_t>(indicator, 0xFFFFFFFFu)));
  std::cerr << std::endl;

  // A shape without fragments runs no flood (every byte becomes 255 below).
  if (!points.empty()) {
    flood(mode, nearest, points);
  }

  // Majority of the three axes.
  SolidGrid majority;
  majority.allocate(res, res, res, 0);
  v3i lo(res, res, res), hi(-1, -1, -1);
  for (int z = 0; z < res; ++z) {
    for (int y = 0; y < res; ++y) {
      for (int x = 0; x < res; ++x) {
        // Two of three axes must agree, so a wrong decision along a single ray is outvoted.
        const int votes = solid[0].get(x, y, z) + solid[1].get(x, y, z) + solid[2].get(x, y, z);
        if (votes >= 2) {
          majority.set(x, y, z, 1);
          const v3i v(x, y, z);
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
          }
        }
      }
    }
  }

  // The kept box: the solid and the margin on every side.
  v3i o(0, 0, 0), e(res, res, res);
  // The whole grid is also kept when the vote found no solid, which leaves lo above hi, or when
  // the solid is one voxel thick along some axis.
  const bool whole = fixedResolution || lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2];
  if (!whole) {
    for (int a = 0; a < 3; ++a) {
      o[a] = std::max(0, lo[a] - margin);
      // The end is exclusive, hence the + 1: lo = 7, hi = 30 and margin 5 in a grid of 44 keep
      // voxels 2 to 35.
      e[a] = std::min(res, hi[a] + margin + 1);
    }
  }
  {
    Cadmo::System::Timer store("[distfield]::store");
    const uint32_t w = uint32_t(e[0] - o[0]), h = uint32_t(e[1] - o[1]), d = uint32_t(e[2] - o[2]);
    unsigned char *bytes = grid.allocate(w, h, d);
    std::fill(bytes, bytes + size_t(w) * h * d, (unsigned char)(points.empty() ? 255 : 0));
    for (int z = o[2]; z < e[2]; ++z) {
      for (int y = o[1]; y < e[1]; ++y) {
        for (int x = o[0]; x < e[0]; ++x) {
          const int32_t n = nearest.data()[size_t(x) + (size_t(y) + size_t(z) * res) * res];
          if (n < 0 || size_t(n) >= points.size()) {
            continue;
          }
          const v3f centre(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
          const float dist = std::sqrt(sqDist(centre, points[size_t(n)]));
          const float sgn = majority.get(x, y, z) ? -1.0f : 1.0f;
          // The distance goes from voxels to millimetres to byte steps. At scale 32, 1 mm gives
          // 160 outside and 96 inside. Limiting the step to 127 keeps computed bytes within 1 to
          // 255, so 0 remains distinct for voxels without a point.
          grid.at(uint32_t(x - o[0]), uint32_t(y - o[1]), uint32_t(z - o[2])) =
            (unsigned char)(int(128.0f + sgn * std::min(dist * vs * scale, 127.0f)));
        }
      }
    }
  }

  const float h = Ep / 2, hv = vs / 2;
  if (fixedResolution) {
    // Shrinks the cube by one voxel in total, so after the half-voxel shift it spans from the
    // first voxel centre to the last.
    const float s = float(res - 1) / float(res);
    transform = Cadmo::Math::translationMatrix(v3f(c[0] - h + hv, c[1] - h + hv, c[2] - h + hv)) *
                Cadmo::Math::scaleMatrix(v3f(s, s, s));
  } else {
    // Besides the half-voxel shift, the cropped voxels o move the origin along by o * vs.
    transform = Cadmo::Math::translationMatrix(v3f(c[0] - h + hv + float(o[0]) * vs, c[1] - h + hv + float(o[1]) * vs,
                                                   c[2] - h + hv + float(o[2]) * vs));
  }
}

CSGTree::Holder voxelizeDistanceFieldVolume(voxelize_distance_field::t_Mode mode, CSGTree::Holder shape, float vs,
                                            int margin)
{
  Cadmo::Memory::Pointer::AutoPtr<VoxelGrid> grid(new VoxelGrid());
  t_Matrix transform = t_Matrix::identity();
  // The constructor takes size and resolution by reference and may write to them, so it gets local
  // variables; resolution 0 selects the mode with a given voxel size.
  float voxSize = vs;
  int resolution = 0;
  voxelize_distance_field(mode, shape, 0, margin, *grid, transform, voxSize, resolution,
                          CSGTree_volume::e_DistanceBytesPerUnit);
  // Threshold 0.5 matches the encoding: 127 / 255 lies just below it and 128 / 255 just above, so
  // the surface falls between inside and outside bytes.
  CSGTree::Holder node(new CSGTree_volume(v3f(vs, vs, vs), 0.5f, grid));
  node->setTransform(transform);
  return node;
}

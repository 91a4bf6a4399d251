// The distance field of a box on llvmpipe: the grid kept around the solid
// with its margin, the inside and outside bytes, and the placement of a
// field at a given resolution.
#include "DistanceFieldTestSupport.h"

#include "CSGTreeDexelDistanceField.h"
#include "CSGTree_volume.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace distanceFieldTest;
using namespace csgDexelTest;

namespace {

const voxelize_distance_field::t_Mode e_3D = {0, 0};

// B = [0,10.4] x [0,10.2] x [0,10.6].
Holder boxB()
{
  return box(0, 0, 0, 10.4f, 10.2f, 10.6f);
}

float distanceToBoxSurface(const v3f &p)
{
  const float lo[3] = {0, 0, 0}, hi[3] = {10.4f, 10.2f, 10.6f};
  bool inside = true;
  float d = 1e9f;
  for (int a = 0; a < 3; ++a) {
    // The comparisons are strict, so a point on a face is not inside. It falls through to the sum
    // below, which gives 0 for it.
    inside = inside && p[a] > lo[a] && p[a] < hi[a];
    d = std::min(d, std::min(std::fabs(p[a] - lo[a]), std::fabs(p[a] - hi[a])));
  }
  if (inside) {
    return d;
  }
  float o = 0;
  for (int a = 0; a < 3; ++a) {
    // The excess beyond the box on each axis, 0 within its range. For (13.4, 14.2, 5) the excesses
    // are 3, 4 and 0, so the distance is 5.
    const float e = std::max(std::max(lo[a] - p[a], p[a] - hi[a]), 0.0f);
    o += e * e;
  }
  return std::sqrt(o);
}

bool inBoxB(const v3f &p)
{
  return p[0] > 0 && p[0] < 10.4f && p[1] > 0 && p[1] < 10.2f && p[2] > 0 && p[2] < 10.6f;
}

} // namespace

TEST(DistanceFieldVolume, BoxAtHalfAMillimetreKeepsItsMargin)
{
  const glTest::ChildResult result = glTest::runWithContext([] {
    ContextScope scope;
    Holder node = voxelizeDistanceFieldVolume(e_3D, boxB(), 0.5f, -1);
    CSGTree_volume *volume = dynamic_cast<CSGTree_volume *>(node.raw());
    ASSERT_NE(volume, nullptr);
    const VoxelGrid &g = *volume->currentGrid();
    // With the three empty layers checked below on each side, 26 - 6 = 20 layers hold solid along
    // x and y, and 28 - 6 = 22 along z.
    ASSERT_EQ(g.width, 26u);
    ASSERT_EQ(g.height, 26u);
    ASSERT_EQ(g.depth, 28u);
    EXPECT_FLOAT_EQ(volume->threshold(), 0.5f);
    EXPECT_EQ(g.at(13, 13, 14), 1);
    // Layers without an inside byte, counted from each side of every axis.
    const uint32_t n[3] = {g.width, g.height, g.depth};
    for (int axis = 0; axis < 3; ++axis) {
      for (int side = 0; side < 2; ++side) {
        int empty = 0;
        for (uint32_t l = 0; l < n[axis]; ++l) {
          // Side 1 counts from the far end. The count stops at the first layer with an inside
          // byte, so it is the width of the margin.
          const uint32_t layer = side == 0 ? l : n[axis] - 1 - l;
          bool any = false;
          for (uint32_t u = 0; u < n[(axis + 1) % 3] && !any; ++u) {
            for (uint32_t v = 0; v < n[(axis + 2) % 3] && !any; ++v) {
              uint32_t c[3];
              // The other two axes follow in cyclic order: for axis 1, u runs along z and v along
              // x. One loop body thus serves the three axes.
              c[axis] = layer;
              c[(axis + 1) % 3] = u;
              c[(axis + 2) % 3] = v;
              any = g.at(c[0], c[1], c[2]) < 128;
            }
          }
          if (any) {
            break;
          }
          ++empty;
        }
        EXPECT_EQ(empty, 3) << "axis " << axis << " side " << side;
      }
    }
    const Mat &t = node->transform();
    int checked = 0;
    for (uint32_t z = 0; z < g.depth; ++z) {
      for (uint32_t y = 0; y < g.height; ++y) {
        for (uint32_t x = 0; x < g.width; ++x) {
          // The centre of the voxel in the volume's own units of 0.5 mm per voxel. The node's
          // transform then takes it to the box's space.
          const v3f local((float(x) + 0.5f) * 0.5f, (float(y) + 0.5f) * 0.5f, (float(z) + 0.5f) * 0.5f);
          const v3f p = t.mulPoint(local);
          // Within one voxel of the surface the byte may fall on either side, so those voxels are
          // not compared.
          if (distanceToBoxSurface(p) <= 0.5f) {
            continue;
          }
          ++checked;
          EXPECT_EQ(g.at(x, y, z) < 128, inBoxB(p)) << x << " " << y << " " << z;
        }
      }
    }
    // Guards against a loop that skips nearly everything; the grid has 26 * 26 * 28 = 18928
    // voxels.
    EXPECT_GT(checked, 10000);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(hasLine(result.errors, "solid grid resolution : (28,28,28)")) << result.errors;
  // The flood works on the full cube: 28 * 28 * 28 = 21952 voxels need a square of side 149, which
  // holds 22201. The smaller width and height above belong to the grid that is kept.
  EXPECT_TRUE(hasLine(result.errors, "1 tiles of 22201 voxels")) << result.errors;
}

TEST(DistanceFieldVolume, ResolutionGivenCoversTheShapesCube)
{
  GL_CHILD([] {
    ContextScope scope;
    VoxelGrid g;
    Mat t = Mat::identity();
    float vs = 0;
    int res = 64;
    voxelize_distance_field(e_3D, boxB(), 0, -1, g, t, vs, res, 32.0f);
    // With 0 passed as the voxel size, the size follows from the longest side and the resolution:
    // 10.6 / 64 = 0.165625.
    EXPECT_FLOAT_EQ(vs, 10.6f / 64);
    EXPECT_EQ(res, 64);
    EXPECT_EQ(g.width, 64u);
    EXPECT_EQ(g.height, 64u);
    EXPECT_EQ(g.depth, 64u);
    const v3f first = t.mulPoint(v3f(0, 0, 0));
    const v3f last = t.mulPoint(v3f(64 * vs, 64 * vs, 64 * vs));
    // The mapped corners are 63 voxels apart, 63 * 0.165625 = 10.434375, and centred on the box:
    // the x values average to 5.2, half of 10.4.
    const v3f wantFirst(-0.0171875f, -0.1171875f, 0.0828125f), wantLast(10.4171875f, 10.3171875f, 10.5171875f);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(first[a], wantFirst[a], 1e-4f);
      EXPECT_NEAR(last[a], wantLast[a], 1e-4f);
    }
  });
}

TEST(DistanceFieldVolume, ShapeWithoutSolidAndBadSizes)
{
  GL_CHILD([] {
    ContextScope scope;
    // A box minus itself: a box but no fragment, no flood, all outside.
    Holder a = boxB();
    Holder node = voxelizeDistanceFieldVolume(e_3D, makeDifference({a, a}), 1.0f, -1);
    const VoxelGrid &g = *dynamic_cast<CSGTree_volume *>(node.raw())->currentGrid();
    // Without this an empty grid would pass the count below with 0 equal to 0.
    ASSERT_GT(g.size, 0u);
    EXPECT_EQ(std::count(g.data, g.data + g.size, 255), long(g.size));
    std::string message;
    try {
      // At 0.01 mm the box alone spans about 1040 * 1020 * 1060 voxels, more than a billion, so
      // the request is refused with a Fatal.
      voxelizeDistanceFieldVolume(e_3D, boxB(), 0.01f, -1);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    EXPECT_NE(message.find("exceeds the GPU's buffer size"), std::string::npos) << message;
  });
}

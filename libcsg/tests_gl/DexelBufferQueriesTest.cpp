// The dexel buffer's measuring queries on llvmpipe: the resolution for a
// pixel size, buffers made for a scene (tight box, view box), the volume and
// centre of mass in 64-bit sums, the voxel and fragment read-backs, tiles and
// the orderly errors for bad sizes and scenes too deep for the lists.
#include "CsgDexelTestSupport.h"

#include "CSGTree_op.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace csgDexelTest;

namespace {

typedef Cadmo::Geometry::AAB<3, float> Box;

Box aab(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Box b;
  b.mins = v3f(x0, y0, z0);
  b.maxs = v3f(x1, y1, z1);
  return b;
}

Box emptyBox()
{
  return aab(3.4028235e38f, 3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
}

// The message of the Fatal that 'body' throws ("" when none).
template <class F>
std::string fatalOf(F body)
{
  try {
    body();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "";
}

// 520 nested boxes of brush 0 around (cx, cy, 5): more than 1024 surfaces on
// the pixels of their middle.
Holder deepStack(float cx, float cy, float scale)
{
  std::vector<Holder> boxes;
  for (int k = 0; k < 520; ++k) {
    const float h = (0.3f + 0.0002f * float(k)) * scale;
    const float d = 0.009f * float(k + 1);
    boxes.push_back(box(cx - h, cy - h, 5 - d, cx + h, cy + h, 5 + d));
  }
  return makeUnion(boxes);
}

} // namespace

TEST(DexelBufferQueries, VoxelCapacityIsCappedIn64Bits)
{
  EXPECT_EQ(DexelBuffer::voxelRecordCapacity(10, 10, 10), 12000u);
  EXPECT_EQ(DexelBuffer::voxelRecordCapacity(150, 150, 161), 43470000u);
  // 12 * 600^3 and 12 * 2000^3 pass 2^31 (and 2^32).
  EXPECT_EQ(DexelBuffer::voxelRecordCapacity(600, 600, 600), 43690666u);
  EXPECT_EQ(DexelBuffer::voxelRecordCapacity(2000, 2000, 2000), 43690666u);
  EXPECT_EQ(DexelBuffer::voxelRecordCapacity(0, 10, 10), 0u);
}

TEST(DexelBufferQueries, ResolutionForAPixelSizeStaysBelowTheViewportLimit)
{
  GL_CHILD([] {
    int dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    ASSERT_EQ(std::min(dims[0], dims[1]), 16384);
    const struct
    {
      float size, width;
      bool even;
      unsigned r;
    } cases[] = {{0.1f, 10, false, 100},      {0.1f, 10.05f, false, 101}, {0.1f, 10.05f, true, 102},
                 {1, 16383, false, 16383},    {1, 16384, false, 16382},   {1, 20000, false, 16382},
                 {1, 16383, true, 16382},     {1e-30f, 1, false, 16382}};
    for (const auto &c : cases) {
      EXPECT_EQ(computeStaxelResolution(c.size, aab(0, 0, 0, c.width, 5, 100), c.even), c.r) << c.width;
    }
    // Sizes not above 0 and boxes without extent are refused, not stopped on.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float size : {0.0f, -0.1f, nan}) {
      EXPECT_EQ(fatalOf([&] { computeStaxelResolution(size, aab(0, 0, 0, 10, 5, 100), false); }),
                "[DexelBuffer] invalid voxel size")
        << size;
      EXPECT_EQ(fatalOf([&] {
                  Box tight;
                  rasterizeSceneAtVoxelSize(makeBrush(box(0, 0, 0, 1, 1, 1), 0), size, tight);
                }),
                "[DexelBuffer] invalid voxel size");
    }
    for (const Box &b : {aab(0, 0, 0, 0, 0, 10), emptyBox(), aab(0, 0, 0, nan, 1, 1)}) {
      EXPECT_EQ(fatalOf([&] { computeStaxelResolution(0.1f, b, false); }), "[DexelBuffer] invalid voxel size");
    }
  });
}

TEST(DexelBufferQueries, EmptySceneGivesNoBufferAndZeroVolume)
{
  GL_CHILD([] {
    Box tight = aab(1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(createForScene(Holder(new CSGTree()), tight).isNull());
    EXPECT_TRUE(rasterizeSceneAtVoxelSize(Holder(new CSGTree()), 0.1f, tight).isNull());

    // A buffer without solid: the neutral box and no volume.
    DexelBuffer b;
    b.init(5, 0);
    b.setProjectionMatrix(ortho(0, 10, 0, 10, 0, 10));
    setScene(b, Holder(new CSGTree()));
    EXPECT_TRUE(b.staxelizeScene(false));
    const Box t = b.computeTightBox();
    EXPECT_GT(t.mins[0], t.maxs[0]);
    EXPECT_GT(t.mins[2], t.maxs[2]);
    const DexelBuffer::VolumeAndCenter v = b.computeVolumeAndCenterOfMass();
    EXPECT_EQ(v.volume, 0.0);
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.z, 0.0);
    Cadmo::GLHelpers::GLTexBuffer points;
    EXPECT_EQ(b.getFragments(points), 0);

    // V = 5 reduces through 3, 2 and 1: the odd border column 4 counts. The
    // box's faces lie on pixel edges: the box itself.
    setScene(b, makeBrush(box(6, 2, 2, 10, 8, 8), 0));
    EXPECT_TRUE(b.staxelizeScene(false));
    const Box c = b.computeTightBox();
    EXPECT_NEAR(c.mins[0], 6.0, 1e-5);
    EXPECT_NEAR(c.maxs[0], 10.0, 1e-5);
    EXPECT_NEAR(c.mins[1], 2.0, 1e-5);
    EXPECT_NEAR(c.maxs[1], 8.0, 1e-5);
    EXPECT_NEAR(c.mins[2], 2.0, 1e-5);
    EXPECT_NEAR(c.maxs[2], 8.0, 1e-5);
  });
}

TEST(DexelBufferQueries, UnitCubeTightBoxAndSquareView)
{
  GL_CHILD([] {
    Box tight = emptyBox();
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = createForScene(makeBrush(box(0, 0, 0, 1, 1, 1), 0), tight);
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(b->getStaxelRes(), 1024u);
    // The cube's faces lie on pixel edges: exact on both sides.
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(tight.mins[k], 0.0, 1e-6) << k;
      EXPECT_NEAR(tight.maxs[k], 1.0, 1e-6) << k;
    }
    EXPECT_NEAR(tight.mins[2], 0.0, 1e-5);
    EXPECT_NEAR(tight.maxs[2], 1.0, 1e-5);
    const Box view = b->viewBox();
    EXPECT_NEAR(view.maxs[0] - view.mins[0], view.maxs[1] - view.mins[1], 1e-6);
    EXPECT_NEAR(view.maxs[0] - view.mins[0], 1.0, 1e-5);
    EXPECT_NEAR(view.mins[0], 0.0, 1e-5);
    EXPECT_NEAR(view.mins[2], -1.0, 1e-5);
    EXPECT_NEAR(view.maxs[2], 2.0, 1e-5);
    // The square around the exact box is the view the scene was drawn in:
    // the lists stay valid.
    EXPECT_FALSE(b->isDirty());
  });
}

TEST(DexelBufferQueries, VolumeAndCentreOfALargePartIn64BitSums)
{
  GL_CHILD([] {
    Box tight;
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b =
      rasterizeSceneAtVoxelSize(makeBrush(box(0, 0, 0, 40, 20, 10), 0), 0.1f, tight);
    ASSERT_FALSE(b.isNull());
    // 40 mm at 0.1 mm: the view is the exact box.
    EXPECT_EQ(b->getStaxelRes(), 400u);
    EXPECT_NEAR(tight.mins[0], 0.0, 0.05);
    EXPECT_NEAR(tight.maxs[0], 40.0, 0.05);
    EXPECT_NEAR(tight.maxs[2], 10.0, 1e-3);
    // x * length alone sums to about 5.6e9 here.
    const DexelBuffer::VolumeAndCenter v = b->computeVolumeAndCenterOfMass();
    EXPECT_NEAR(v.volume, 8000.0, 80.0);
    EXPECT_NEAR(v.x, 20.0, 0.1);
    EXPECT_NEAR(v.y, 10.0, 0.1);
    EXPECT_NEAR(v.z, 5.0, 0.1);
  });
}

TEST(DexelBufferQueries, VoxelsOfACubeAndOfBoxesPartlyOutside)
{
  GL_CHILD([] {
    Box tight;
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b =
      rasterizeSceneAtVoxelSize(makeBrush(box(0, 0, 0, 10, 10, 10), 0), 0.5f, tight);
    ASSERT_FALSE(b.isNull());
    ASSERT_EQ(b->getStaxelRes(), 20u);
    Cadmo::Memory::Array::Array<DexelBuffer::t_VoxelRecord> voxels;
    int nx = 0, ny = 0, nz = 0;
    b->toVoxels(aab(0, 0, 0, 10, 10, 10), voxels, nx, ny, nz);
    EXPECT_EQ(nx, 20);
    EXPECT_EQ(ny, 20);
    EXPECT_EQ(nz, 20);
    ASSERT_EQ(voxels.size(), 8000u);
    std::vector<int> layers(20 * 20 * 20, 0);
    for (uint32_t i = 0; i < voxels.size(); ++i) {
      const auto &r = voxels[i];
      ASSERT_LT(r[0], 20u);
      ASSERT_LT(r[1], 20u);
      ASSERT_LT(r[2] >> 8, 20u);
      ++layers[r[0] + 20 * (r[1] + 20 * (r[2] >> 8))];
    }
    for (int n : layers) {
      EXPECT_EQ(n, 1);
    }

    // A box over the upper half of the columns x >= 5 and beyond the grid:
    // only the grid's columns, x and y offsets in range, layers clamped to
    // the box with the clamped ends fully covered.
    b->toVoxels(aab(5, 0, 5, 15, 10, 15.25f), voxels, nx, ny, nz);
    EXPECT_EQ(nx, 20);
    EXPECT_EQ(nz, 21);
    ASSERT_GT(voxels.size(), 0u);
    std::vector<int> perColumn(size_t(nx * ny), 0);
    for (uint32_t i = 0; i < voxels.size(); ++i) {
      const auto &r = voxels[i];
      ASSERT_LT(r[0], 10u) << "columns left of the box or off the grid";
      ASSERT_LT(r[1], uint32_t(ny));
      ASSERT_LT(r[2] >> 8, uint32_t(nz));
      ++perColumn[r[0] + size_t(nx) * r[1]];
      if ((r[2] >> 8) == 0) {
        EXPECT_EQ(r[2] & 255u, 255u);
      }
    }
    // The solid's top (z = 10) lies at layer 10 of the box's 21.
    EXPECT_EQ(perColumn[3 + size_t(nx) * 3], 11);

    // Wholly below the box: nothing.
    b->toVoxels(aab(0, 0, 10.5f, 10, 10, 11), voxels, nx, ny, nz);
    EXPECT_EQ(nz, 1);
    EXPECT_EQ(voxels.size(), 0u);
  });
}

TEST(DexelBufferQueries, FragmentsOfAUnitCubeAtTheirPixelsLowerCorners)
{
  GL_CHILD([] {
    Box tight;
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = createForScene(makeBrush(box(0, 0, 0, 1, 1, 1), 0), tight);
    ASSERT_FALSE(b.isNull());
    b->setStaxelRes(64);
    ASSERT_TRUE(b->staxelizeScene(false));
    Cadmo::GLHelpers::GLTexBuffer points;
    ASSERT_EQ(b->getFragments(points), 8192);
    ASSERT_GE(points.size(), 8192u * 12);
    const std::vector<uint32_t> words = abufferTest::readWords(points.glId(), 0, 8192 * 3);
    const Box view = b->viewBox();
    const double pixel = (double(view.maxs[0]) - view.mins[0]) / 64;
    int bottom = 0;
    std::vector<int> hits(64 * 64, 0);
    for (int i = 0; i < 8192; ++i) {
      float p[3];
      std::memcpy(p, &words[size_t(3 * i)], 12);
      const bool atBottom = std::fabs(p[2]) < 1e-5;
      EXPECT_TRUE(atBottom || std::fabs(p[2] - 1) < 1e-5) << p[2];
      bottom += atBottom;
      const double fx = (p[0] - view.mins[0]) / pixel, fy = (p[1] - view.mins[1]) / pixel;
      const long ix = std::lround(fx), iy = std::lround(fy);
      EXPECT_NEAR(fx, double(ix), 1e-3);
      EXPECT_NEAR(fy, double(iy), 1e-3);
      ASSERT_TRUE(ix >= 0 && ix < 64 && iy >= 0 && iy < 64);
      ++hits[size_t(ix + 64 * iy)];
    }
    EXPECT_EQ(bottom, 4096);
    for (int h : hits) {
      EXPECT_EQ(h, 2);
    }
  });
}

TEST(DexelBufferQueries, TileTooDeepForTheListsIsAnOrderlyError)
{
  GL_CHILD([] {
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b(new DexelBuffer());
    b->init(16, 0);
    setScene(*b, makeBrush(makeUnion(deepStack(5.375f, 5.375f, 1), box(20, 20, 0, 30, 30, 10)), 0));
    {
      CerrCapture err;
      EXPECT_EQ(fatalOf([&] { staxelizeTile(b, aab(-1, -1, -1, 11, 11, 11), 16); }),
                "Out of GPU memory, please reduce tile size. (too many overlapping surfaces at one pixel: more "
                "than 1,024)");
    }
    // A tile beside the stack holds.
    staxelizeTile(b, aab(19, 19, -1, 31, 31, 11), 16);
    b->resolveInPlace(0.001f);
    const auto lists = events(*b, -1, 11);
    ASSERT_EQ(lists[8 + 16 * 8].size(), 2u);
    EXPECT_NEAR(lists[8 + 16 * 8][1].z, 10.0, 0.01);
  });
}

TEST(DexelBufferQueries, SceneTooDeepAtEveryResolutionIsOutOfGPUMemory)
{
  GL_CHILD([] {
    // A small deep stack beside a large box: a few pixels at every
    // resolution hold more than 1024 surfaces.
    Holder scene = makeBrush(makeUnion(deepStack(1, 1, 1.5f), box(90, 90, 0, 100, 100, 10)), 0);
    CerrCapture err;
    Box tight = emptyBox();
    EXPECT_EQ(fatalOf([&] { createForScene(scene, tight); }),
              "Out of GPU memory (too many overlapping surfaces at one pixel: more than 1,024)");
    EXPECT_GT(tight.mins[0], tight.maxs[0]); // not written
  });
}

// The dexel buffer's measuring queries on llvmpipe: the resolution for a
// pixel size, buffers made for a scene (tight box, view box), the volume and
// centre of mass in 64-bit sums, the solid along lines of a grid of cells, the
// fragment read-back, tiles and the orderly errors for bad sizes and scenes
// too deep for the lists.
#include "CsgDexelTestSupport.h"

#include "CSGTree_op.h"
#include "DexelSolidLines.h"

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

namespace {

// The box [x0,x1] x [y0,y1] x [z0,z1] as a polyhedron written inside out (or
// facing out), its corners shared.
Holder polyhedronBox(float x0, float y0, float z0, float x1, float y1, float z1, bool insideOut)
{
  std::vector<v3f> points;
  for (int k = 0; k < 8; ++k) {
    points.push_back(v3f((k & 1) ? x1 : x0, (k & 2) ? y1 : y0, (k & 4) ? z1 : z0));
  }
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Cadmo::Math::v3i> faces;
  for (const auto &q : quads) {
    for (const int c : {1, 2}) {
      faces.push_back(insideOut ? Cadmo::Math::v3i(q[0], q[c + 1], q[c]) : Cadmo::Math::v3i(q[0], q[c], q[c + 1]));
    }
  }
  return makePolyhedron(points, faces);
}

} // namespace

// A closed mesh written inside out (a mirrored part's export) is drawn as the
// solid it bounds where no mesh united with it holds it, in a difference too;
// inside a mesh facing out it stays that one's cavity, a mesh facing out
// inside one turned round is that one's cavity (a letter inside out, its
// counter facing out), and one facing in inside that cavity is an island.
// The volumes at 0.05 mm voxels.
TEST(DexelBufferQueries, AMeshInsideOutIsDrawnAsItsSolidUnlessAnotherHoldsIt)
{
  GL_CHILD([] {
    struct Case
    {
      const char *name;
      Holder scene;
      double volume;
    };
    const Case cases[] = {
      {"alone", polyhedronBox(0, 0, 0, 4, 4, 2, true), 32.0},
      {"less a hole", makeOp(CSGTree_op::e_Difference, polyhedronBox(0, 0, 0, 4, 4, 2, true), box(1, 1, -1, 2, 2, 3)),
       30.0},
      {"a cavity", makeOp(CSGTree_op::e_Union, polyhedronBox(0, 0, 0, 4, 4, 2, false),
                          polyhedronBox(1, 1, 0.5f, 3, 3, 1.5f, true)),
       28.0},
      {"a counter facing out", makeOp(CSGTree_op::e_Union, polyhedronBox(0, 0, 0, 4, 4, 2, true),
                                      polyhedronBox(1, 1, 0.5f, 3, 3, 1.5f, false)),
       28.0},
      // Operands of a difference or an intersection are no cavities of one
      // another, whatever their boxes.
      {"less a pocket inside out", makeOp(CSGTree_op::e_Difference, polyhedronBox(0, 0, 0, 4, 4, 2, true),
                                          polyhedronBox(1, 1, 0.5f, 3, 3, 1.5f, true)),
       28.0},
      {"within a larger box", makeOp(CSGTree_op::e_Intersection, polyhedronBox(0, 0, 0, 4, 4, 2, true),
                                     box(-1, -1, -1, 5, 5, 3)),
       32.0},
      // An island in a cavity: three nested, the outer and inner inside out.
      {"an island in a cavity",
       makeOp(CSGTree_op::e_Union,
              makeOp(CSGTree_op::e_Union, polyhedronBox(0, 0, 0, 4, 4, 2, true),
                     polyhedronBox(1, 1, 0.5f, 3, 3, 1.5f, false)),
              polyhedronBox(1.5f, 1.5f, 0.75f, 2.5f, 2.5f, 1.25f, true)),
       28.5},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Box tight;
      Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> b = rasterizeSceneAtVoxelSize(makeBrush(c.scene, 0), 0.05f, tight);
      ASSERT_FALSE(b.isNull());
      EXPECT_NEAR(tight.mins[0], 0.0, 0.05);
      EXPECT_NEAR(tight.maxs[0], 4.0, 0.05);
      EXPECT_NEAR(tight.maxs[2], 2.0, 1e-3);
      EXPECT_NEAR(b->computeVolumeAndCenterOfMass().volume, c.volume, 0.3);
    }
  });
}

TEST(DexelBufferQueries, SolidLinesThroughTheCellsOfAGridAlongEachAxis)
{
  GL_CHILD([] {
    // A 10 mm cube less a slot 4 to 6 mm across x (through y and z), over a
    // grid of 1 mm cells from -1 to 11: lines through the cells' centres.
    DexelBuffer b;
    b.init(16, 0);
    setScene(b, makeBrush(makeOp(CSGTree_op::e_Difference, box(0, 0, 0, 10, 10, 10), box(4, -1, -1, 6, 11, 11)), 0));
    const int cells[3] = {12, 12, 12};
    for (int axis = 0; axis < 3; ++axis) {
      const SolidLines lines = solidLinesAlongAxis(b, axis, aab(-1, -1, -1, 11, 11, 11), cells);
      EXPECT_EQ(lines.axis, axis);
      const int u = lines.across[0], v = lines.across[1];
      EXPECT_NE(u, axis);
      EXPECT_NE(v, axis);
      EXPECT_NE(u, v);
      ASSERT_EQ(lines.count[0], 12);
      ASSERT_EQ(lines.count[1], 12);
      ASSERT_EQ(lines.first.size(), 145u);
      for (int j = 0; j < 12; ++j) {
        for (int i = 0; i < 12; ++i) {
          // The line's place across: the centre of its cell.
          float at[3] = {0, 0, 0};
          at[u] = -0.5f + float(i);
          at[v] = -0.5f + float(j);
          const size_t l = size_t(i + 12 * j);
          std::vector<float> ends(lines.ends.begin() + 2 * lines.first[l], lines.ends.begin() + 2 * lines.first[l + 1]);
          std::vector<float> expected;
          if (at[u] > 0 && at[u] < 10 && at[v] > 0 && at[v] < 10) {
            if (axis == 0) {
              expected = {0, 4, 6, 10};
            } else if (!(at[0] > 4 && at[0] < 6)) {
              expected = {0, 10};
            }
          }
          ASSERT_EQ(ends.size(), expected.size()) << "axis " << axis << " line " << i << "," << j;
          for (size_t k = 0; k < ends.size(); ++k) {
            EXPECT_NEAR(ends[k], expected[k], 1e-4) << "axis " << axis << " line " << i << "," << j;
          }
        }
      }
    }
    // More cells across than a view draws at once.
    const int wide[3] = {1 << 20, 4, 4};
    EXPECT_NE(fatalOf([&] { solidLinesAlongAxis(b, 2, aab(-1, -1, -1, 11, 11, 11), wide); })
                .find("cells across a view are more than the GPU draws at once"),
              std::string::npos);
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

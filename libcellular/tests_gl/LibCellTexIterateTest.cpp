// Lloyd iterations of LibCellTex on llvmpipe: the accumulation of points into
// their nearest centroid (ties, fixed point, the cap on summed points), and
// whole iterations on point sets and on a cube, by mesh and by point buffers.
#include "CellularTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Cadmo::Math::v3f;
using cellTest::box;

namespace {

// The records of a LibCellTex, with the way back into the box frame.
struct Records
{
  Cadmo::Memory::Array::Array<CentroidRecord> records;
  m4x4f unitToBox;
  float scale = 0.0f;

  explicit Records(const LibCellTex &cells) { cells.readCentroids(records, unitToBox, scale); }
  v3f position(const CentroidRecord &r) const { return v3f(r.position[0], r.position[1], r.position[2]); }
  v3f boxPosition(const CentroidRecord &r) const { return unitToBox.mulPoint(position(r)); }
  // A record that won no point in the last iteration sits at the origin.
  static bool received(const CentroidRecord &r)
  {
    return r.position[0] != 0.0f || r.position[1] != 0.0f || r.position[2] != 0.0f;
  }
};

// A point of the box frame in the unit frame.
v3f unitOf(const LibCellTex &cells, const v3f &p)
{
  return (Cadmo::Math::translationMatrix(v3f(0.5f)) * cells.unitTransform()).mulPoint(p);
}

// A tree over the points of one buffer, in small pools.
void buildFromPoints(LibCellTex &cells)
{
  cells.setPoolSizes(4096, 1 << 20);
  cells.allocateBuffers();
  cells.buildTree();
}

// Distance of a box-frame point to the surface of the cube [0, side]^3.
float cubeSurfaceDistance(const v3f &p, float side)
{
  float inside = 1e30f, outside2 = 0.0f;
  bool in = true;
  for (int k = 0; k < 3; ++k) {
    inside = std::min(inside, std::min(std::abs(p[k]), std::abs(side - p[k])));
    const float out = std::max(-p[k], p[k] - side);
    if (out > 0.0f) {
      in = false;
      outside2 += out * out;
    }
  }
  return in ? inside : std::sqrt(outside2);
}

// Distance of a box-frame point to the nearest of the cube's 12 edges.
float cubeEdgeDistance(const v3f &p, float side)
{
  float best = 1e30f;
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    const float along = std::max(0.0f, std::max(-p[a], p[a] - side));
    for (float u : {0.0f, side})
      for (float v : {0.0f, side}) {
        const float db = p[b] - u, dc = p[c] - v;
        best = std::min(best, std::sqrt(db * db + dc * dc + along * along));
      }
  }
  return best;
}

// The checks shared by both paths after 32 iterations over the 20 mm cube:
// how many records won points, each near the surface, with a finite
// distance; true face records (mesh path) also lie on their face with its
// normal.
void checkRelaxedCube(const LibCellTex &cells, bool facesExact)
{
  const Records out(cells);
  int withPoints = 0, onFaces = 0;
  for (const CentroidRecord &r : out.records) {
    ASSERT_TRUE(std::isfinite(r.distance));
    if (!Records::received(r)) {
      continue;
    }
    ++withPoints;
    const v3f p = out.boxPosition(r);
    EXPECT_LE(cubeSurfaceDistance(p, 20.0f), 0.7f) << p[0] << " " << p[1] << " " << p[2];
    EXPECT_LE(r.distance, 1.5f);
    EXPECT_GE(r.distance, 0.0f);
    if (!facesExact || cubeEdgeDistance(p, 20.0f) <= 1.0f) {
      continue;
    }
    ++onFaces;
    EXPECT_LE(cubeSurfaceDistance(p, 20.0f), 1e-3f) << p[0] << " " << p[1] << " " << p[2];
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::min(p[k], 20.0f - p[k]) < std::min(p[axis], 20.0f - p[axis]))
        axis = k;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(std::abs(r.normal[k]), k == axis ? 1.0f : 0.0f, 1e-3f) << k << " at " << p[0] << " " << p[1]
                                                                          << " " << p[2];
  }
  EXPECT_GE(withPoints, 5000);
  EXPECT_LE(withPoints, 5768);
  if (facesExact) {
    EXPECT_GT(onFaces, 3000);
  }
}

} // namespace

TEST(LibCellTexIterate, AccumulationSumsEveryPointIntoItsNearestCentroidFirstFoundOnTies)
{
  GL_CHILD([] {
    // This box maps into the unit frame by a shift of 0.5 alone, so the unit
    // points below are exact.
    const std::vector<v3f> unit = {
      v3f(0.515625f, 0.515625f, 0.515625f), // centroid A's spot, cell (16,16,16)
      v3f(0.546875f, 0.515625f, 0.515625f), // centroid B's spot, cell (17,16,16)
      v3f(0.53125f, 0.515625f, 0.515625f),  // halfway between A and B, in B's cell
      v3f(0.5f, 0.5f, 0.52734375f),         // nearer A, offset (-4,-4,3)/256
    };
    std::vector<v3f> points;
    for (const v3f &u : unit)
      points.push_back(u - v3f(0.5f));
    LibCellTex cells(box(-0.475f, -0.475f, -0.475f, 0.475f, 0.475f, 0.475f), 1.0f, {cellTest::pointBuffer(points)});
    ASSERT_EQ(unitOf(cells, points[2])[0], 0.53125f);
    buildFromPoints(cells);
    ASSERT_EQ(cells.numCentroids(), 2);

    // Put the centroids on A and B exactly.
    std::vector<float> centroids = cellTest::readCells<float>(cells.centroidsBuffer(), 3 * 7);
    const int a = centroids[7] < 0.53125f ? 1 : 2;
    const int b = 3 - a;
    for (int k = 0; k < 3; ++k) {
      centroids[size_t(7 * a + k)] = unit[0][k];
      centroids[size_t(7 * b + k)] = unit[1][k];
    }
    cellTest::writeCells(cells.centroidsBuffer(), centroids);
    cells.clearBuffer(cells.accumBuffer(), 3 * 44);
    cells.accumulate();

    const std::vector<int> accum = cellTest::readCells<int>(cells.accumBuffer(), 3 * 11);
    auto record = [&](int r) { return std::vector<int>(accum.begin() + r * 11, accum.begin() + r * 11 + 11); };
    EXPECT_EQ(record(0), std::vector<int>(11, 0));
    // A: its own spot, the tie and the fourth point; in fixed point an offset
    // of 4/256 squared gives 16, the largest offset sqrt(41)/256 gives 1639.
    EXPECT_EQ(record(a), (std::vector<int>{101376, 100352, 102144, 3, 32, 16, 9, 16, -12, -12, 1639}));
    EXPECT_EQ(record(b), (std::vector<int>{35840, 33792, 33792, 1, 0, 0, 0, 0, 0, 0, 0}));

    // The update that follows moves A to the mean of its three points.
    cells.updateCentroids();
    const Records out(cells);
    const CentroidRecord &ra = out.records[int64_t(a - 1)];
    EXPECT_FLOAT_EQ(ra.position[0], 101376.0f / 65536.0f / 3.0f);
    EXPECT_FLOAT_EQ(ra.position[1], 100352.0f / 65536.0f / 3.0f);
    EXPECT_FLOAT_EQ(ra.distance, 1639.0f / 65536.0f * 0.95f);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTexIterate, TwoFarClustersEachPullTheirCentroidOntoTheirPoint)
{
  GL_CHILD([] {
    LibCellTex probe(box(0, 0, 0, 1, 1, 1), 1.0f, {});
    const m4x4f unitToBox = (Cadmo::Math::translationMatrix(v3f(0.5f)) * probe.unitTransform()).inverse();
    const v3f centres[2] = {unitToBox.mulPoint(v3f(8.5f, 16.5f, 16.5f) / 32.0f),
                            unitToBox.mulPoint(v3f(24.5f, 16.5f, 16.5f) / 32.0f)};
    std::vector<v3f> points;
    for (int i = 0; i < 100; ++i)
      points.push_back(centres[i % 2]);
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(points)});
    buildFromPoints(cells);
    ASSERT_EQ(cells.numCentroids(), 2);
    for (int iteration = 1; iteration <= 2; ++iteration) {
      cells.iterate();
      const Records out(cells);
      ASSERT_EQ(out.records.size(), 2u);
      for (const CentroidRecord &r : out.records) {
        const v3f target = unitOf(cells, centres[r.position[0] < 0.5f ? 0 : 1]);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(r.position[k], target[k], 2.0 / 65536.0) << iteration;
        if (iteration == 2) {
          // Uncleared accumulators would keep the first iteration's
          // largest offset.
          EXPECT_LT(r.distance, 1e-4f);
        }
      }
    }
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTexIterate, LonePointsPullTheirCentroidOntoThemWithoutANormal)
{
  GL_CHILD([] {
    // A single point; two points in the outermost cells at both ends of x,
    // whose neighbours beyond the grid wrap to the far side of the root; no
    // point at all (only record 0 takes part).
    const GLint window = GLint(SimpleUI::windowFramebuffer());
    const std::vector<std::vector<v3f>> cases = {
      {v3f(0.3f, 0.6f, 0.45f)},
      {},
      {v3f(0.0f, 0.5f, 0.5f), v3f(1.0f, 0.5f, 0.5f)},
    };
    for (const std::vector<v3f> &points : cases) {
      LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(points)});
      buildFromPoints(cells);
      ASSERT_EQ(cells.numCentroids(), int(points.size()));
      cells.iterate();
      cells.iterate();
      EXPECT_EQ(cellTest::currentFramebuffer(), window);
      EXPECT_EQ(cells.renderTargetWidth(), 1024u);
      const Records out(cells);
      EXPECT_EQ(out.records.size(), points.size());
      for (const CentroidRecord &r : out.records) {
        const v3f p = out.position(r);
        const v3f target = unitOf(cells, points[p[0] < 0.5f ? 0 : points.size() - 1]);
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(p[k], target[k], 1.0 / 65536.0) << points.size();
          EXPECT_EQ(r.normal[k], 0.0f);
        }
        EXPECT_LT(r.distance, 1e-4f);
        EXPECT_FALSE(std::isnan(r.distance));
      }
    }
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTexIterate, PointsOnAPlaneGiveCentroidsOnItWithItsNormal)
{
  GL_CHILD([] {
    std::vector<v3f> points;
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j)
        points.push_back(v3f(0.2f + 0.6f * float(i) / 63.0f, 0.2f + 0.6f * float(j) / 63.0f, 0.5f));
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(points)});
    buildFromPoints(cells);
    // x and y in [0.215, 0.785] of the unit frame: cells 6 to 25.
    EXPECT_EQ(cells.numCentroids(), 20 * 20);
    cells.iterate();
    cells.iterate();
    const Records out(cells);
    int received = 0, upright = 0;
    for (const CentroidRecord &r : out.records) {
      if (!Records::received(r)) {
        continue;
      }
      ++received;
      EXPECT_EQ(r.position[2], 0.5f);
      EXPECT_EQ(r.normal[0], 0.0f);
      EXPECT_EQ(r.normal[1], 0.0f);
      EXPECT_TRUE(std::abs(r.normal[2]) == 1.0f || r.normal[2] == 0.0f) << r.normal[2];
      upright += std::abs(r.normal[2]) == 1.0f ? 1 : 0;
    }
    EXPECT_GT(received, 300);
    // Only cells whose points lie in one row or column fit no plane.
    EXPECT_GT(upright, received / 2);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTexIterate, ACentroidSumsAtMostThirtyTwoThousandPointsAnIteration)
{
  GL_CHILD([] {
    // 40,000 x 0.899 in fixed point would wrap a 32-bit sum.
    const v3f point(0.92f, 0.92f, 0.92f);
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(std::vector<v3f>(40000, point))});
    buildFromPoints(cells);
    ASSERT_EQ(cells.numCentroids(), 1);
    cells.iterate();
    const std::vector<int> accum = cellTest::readCells<int>(cells.accumBuffer(), 2 * 11);
    EXPECT_EQ(accum[11 + 3], 40000);
    const Records out(cells);
    ASSERT_EQ(out.records.size(), 1u);
    const v3f target = unitOf(cells, point);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(out.records[0].position[k], target[k], 2.0 / 65536.0);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTexIterate, ThirtyTwoIterationsSpreadCentroidsOverAMeshCube)
{
  GL_CHILD([] {
    LibCellTex cells(cellTest::cubeMesh(0, 20), box(0, 0, 0, 20, 20, 20), 1.0f, m4x4f::identity());
    // A quarter of the pixels a side still gives every leaf cell of the
    // surface about 60 points a view, at a sixteenth of the time.
    cells.setRenderSize(256);
    cells.setPoolSizes(8192, 1 << 20);
    cells.allocateBuffers();
    cells.buildTree();
    ASSERT_EQ(cells.numCentroids(), 5768);
    for (int i = 0; i < 32; ++i)
      cells.iterate();
    checkRelaxedCube(cells, true);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTexIterate, ThirtyTwoIterationsSpreadCentroidsOverASampledCube)
{
  GL_CHILD([] {
    // Each buffer holds the two faces across one axis, sampled every 0.1 mm.
    std::vector<LibCellTex::InputFragmentBuffer> buffers;
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<v3f> points;
      for (float side : {0.0f, 20.0f})
        for (int i = 0; i <= 200; ++i)
          for (int j = 0; j <= 200; ++j) {
            v3f p;
            p[axis] = side;
            p[(axis + 1) % 3] = 0.1f * float(i);
            p[(axis + 2) % 3] = 0.1f * float(j);
            points.push_back(p);
          }
      buffers.push_back(cellTest::pointBuffer(points));
    }
    LibCellTex cells(box(0, 0, 0, 20, 20, 20), 1.0f, buffers);
    cells.setPoolSizes(8192, 1 << 20);
    cells.allocateBuffers();
    cells.buildTree();
    ASSERT_EQ(cells.numCentroids(), 5768);
    for (int i = 0; i < 32; ++i)
      cells.iterate();
    checkRelaxedCube(cells, false);
    CADMO_GL_CHECK_ERROR;
  });
}

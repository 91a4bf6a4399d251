// The rules of the deposition preview's controls and the geometry of its track
// store, without OpenGL: layer clamping, progress steps, the unit meshes, the
// bead radius and the cylinder frame.
#include "PathsPreviewers/DepositionTrackRendering.h"
#include "PathsPreviewers/PreviewControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using Cadmo::Math::v3f;

TEST(PreviewControls, MovingOneLayerPastTheOtherDragsItAlong)
{
  struct Case
  {
    int first, last, numLayers;
    bool firstChanged, lastChanged;
    int wantFirst, wantLast;
  };
  const Case cases[] = {
    {5, 3, 10, true, false, 5, 5},   // first moved above last: last follows
    {5, 3, 10, false, true, 3, 3},   // last moved below first: first follows
    {2, 7, 10, true, false, 2, 7},   // in order: unchanged
    {-1, 12, 10, false, false, 0, 9}, // clamped to the list
    {3, 4, 0, true, true, 0, 0},      // no layers: both 0
  };
  for (const Case &c : cases) {
    int first = c.first, last = c.last;
    PreviewControls::clampLayerRange(first, last, c.numLayers, c.firstChanged, c.lastChanged);
    EXPECT_EQ(first, c.wantFirst) << c.first << " " << c.last;
    EXPECT_EQ(last, c.wantLast) << c.first << " " << c.last;
  }
}

TEST(PreviewControls, ProgressClicksStepByOnePathOfTheLastLayer)
{
  EXPECT_FLOAT_EQ(PreviewControls::progressAfterClick(50.0f, 4, true), 75.0f);
  EXPECT_FLOAT_EQ(PreviewControls::progressAfterClick(50.0f, 4, false), 25.0f);
  EXPECT_FLOAT_EQ(PreviewControls::progressAfterClick(90.0f, 4, true), 100.0f);
  EXPECT_FLOAT_EQ(PreviewControls::progressAfterClick(10.0f, 4, false), 0.0f);
  // A last layer without paths.
  EXPECT_FLOAT_EQ(PreviewControls::progressAfterClick(50.0f, 0, true), 100.0f);
  EXPECT_FLOAT_EQ(PreviewControls::progressAfterClick(50.0f, 0, false), 0.0f);
}

TEST(PreviewControls, LayerButtonsStayWithinTheirBounds)
{
  EXPECT_EQ(PreviewControls::layerDown(0), 0);
  EXPECT_EQ(PreviewControls::layerDown(3), 2);
  EXPECT_EQ(PreviewControls::layerUp(3, 10), 4);
  EXPECT_EQ(PreviewControls::layerUp(10, 10), 10);
}

TEST(DepositionTrackMeshes, SphereAndCylinderHaveTheirCounts)
{
  std::unique_ptr<DepositionTrackRendering::t_Mesh> sphere(DepositionTrackRendering::makeUnitSphere(1.0f, 6));
  EXPECT_EQ(sphere->numVertices(), 218u);
  EXPECT_EQ(sphere->numTriangles(), 432u);
  for (unsigned v = 0; v < sphere->numVertices(); ++v) {
    const float *p = sphere->posAt(v);
    ASSERT_NEAR(std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]), 1.0, 1e-6) << v;
  }
  // n x n points per face: 6n^2 - 12n + 8 vertices, 12 (n - 1)^2 triangles.
  struct GridCase
  {
    int n;
    unsigned vertices, triangles;
  };
  for (const GridCase &c : {GridCase{3, 26, 48}, GridCase{4, 56, 108}}) {
    std::unique_ptr<DepositionTrackRendering::t_Mesh> grid(DepositionTrackRendering::makeCubeGrid(c.n, c.n));
    EXPECT_EQ(grid->numVertices(), c.vertices) << c.n;
    EXPECT_EQ(grid->numTriangles(), c.triangles) << c.n;
  }

  std::unique_ptr<DepositionTrackRendering::t_Mesh> cylinder(
    DepositionTrackRendering::makeUnitCylinder(1.0f, 1.0f, 1.0f, 12));
  EXPECT_EQ(cylinder->numVertices(), 24u);
  EXPECT_EQ(cylinder->numTriangles(), 44u);
  const double pi = 3.14159265358979323846;
  for (unsigned i = 0; i < 12; ++i) {
    const float *bottom = cylinder->posAt(2 * i);
    const float *top = cylinder->posAt(2 * i + 1);
    EXPECT_NEAR(bottom[0], std::cos(2 * pi * i / 12), 1e-6) << i;
    EXPECT_NEAR(bottom[1], std::sin(2 * pi * i / 12), 1e-6) << i;
    EXPECT_EQ(bottom[2], 0.0f) << i;
    EXPECT_EQ(top[0], bottom[0]) << i;
    EXPECT_EQ(top[1], bottom[1]) << i;
    EXPECT_EQ(top[2], 1.0f) << i;
  }
  const unsigned *side = cylinder->triangleAt(0);
  EXPECT_EQ(side[0], 0u);
  EXPECT_EQ(side[1], 2u);
  EXPECT_EQ(side[2], 3u);
  const unsigned *lastSide = cylinder->triangleAt(23);
  EXPECT_EQ(lastSide[1], 1u); // (22, 1, 23): indices wrap modulo 2N
}

TEST(DepositionTrackMeshes, BeadRadiusKeepsTheCrossSectionArea)
{
  const double pi = 3.14159265358979323846;
  // A narrow bead keeps its full circle.
  EXPECT_NEAR(DepositionTrackRendering::beadRadius(0.1, 0.1), 0.1, 2e-6);
  // A wide, flat bead: the circle cut at +-m keeps the area pi r^2.
  const double r = std::sqrt(0.4 * 0.2 / pi), m = 0.1;
  const double d = DepositionTrackRendering::beadRadius(r, m);
  EXPECT_GT(d, r);
  const double area = pi * d * d - 2.0 * (d * d * std::acos(m / d) - m * std::sqrt(d * d - m * m));
  EXPECT_NEAR(area, pi * r * r, 1e-5);
}

TEST(DepositionTrackMeshes, CylinderFrameMapsBottomOntoEndAndTopOntoStart)
{
  const v3f a(1, 2, 3), b(4, -2, 3.5f);
  const auto m = DepositionTrackRendering::cylinderFrame(a, b);
  const v3f bottom = m.mulPoint(v3f(0, 0, 0));
  const v3f top = m.mulPoint(v3f(0, 0, 1));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(bottom[k], b[k], 1e-4f);
    EXPECT_NEAR(top[k], a[k], 1e-4f);
  }
  // Zero length: the unit cylinder shrinks to the point.
  const auto z = DepositionTrackRendering::cylinderFrame(a, a);
  const v3f p = z.mulPoint(v3f(0, 0, 1));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(p[k], a[k], 1e-5f);
  }
}

// The exemplar on the CPU: pyramids, the pyramid level of a voxel level, the
// binarisation, the feature-distance map and the wrapped lookups.
#include "ExemplarLookup.h"
#include "ExemplarPyramid.h"
#include "FeatureDistanceMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Synthesis;
using Cadmo::Image::ImageFloat1;
using Cadmo::Image::ImageRGB;

namespace {

// A w x 1 exemplar whose pixels 0 ... whiteCount - 1 are white, the rest black.
ImageRGB stripe(int w, int whiteCount)
{
  ImageRGB image(w, 1, 0);
  for (int x = 0; x < whiteCount; ++x)
    image.pixel(x, 0) = v3b(255, 255, 255);
  return image;
}

std::vector<float> values(const ImageFloat1 &f)
{
  return std::vector<float>(f.components(), f.components() + f.w() * f.h());
}

} // namespace

TEST(ExemplarPyramid, HalvesUntilOneSideReachesOne)
{
  const std::vector<ImageRGB> p = buildPyramid(ImageRGB(512, 64, 7));
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p.back().w(), 8u);
  EXPECT_EQ(p.back().h(), 1u);
  EXPECT_EQ(p[1].w(), 256u);
  EXPECT_EQ(p[1].h(), 32u);
  EXPECT_EQ(p.back().pixel(3, 0), v3b(7, 7, 7));

  // 2 x 2 red bytes 0, 100, 200, 255: one pixel of their mean, truncated.
  ImageRGB square(2, 2, 0);
  square.pixel(0, 0) = v3b(0, 1, 2);
  square.pixel(1, 0) = v3b(100, 1, 2);
  square.pixel(0, 1) = v3b(200, 1, 2);
  square.pixel(1, 1) = v3b(255, 1, 2);
  const std::vector<ImageRGB> q = buildPyramid(square);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].pixel(0, 0), v3b(138, 1, 2));

  // Floats are not truncated; the interpolation wraps around the edges.
  ImageFloat1 f(3, 2, 0.0f);
  f.pixel(0, 0)[0] = 1.0f;
  const ImageFloat1 g = halveImage(f);
  ASSERT_EQ(g.w(), 1u);
  ASSERT_EQ(g.h(), 1u);
  // X = 1, Y = 0.5: pixels (1, 0), (2, 0), (1, 1), (2, 1); (0, 0) is not read.
  EXPECT_FLOAT_EQ(g.pixel(0, 0)[0], 0.0f);
  ImageFloat1 h(2, 2, 0.0f);
  h.pixel(0, 0)[0] = 1.0f;
  EXPECT_FLOAT_EQ(halveImage(h).pixel(0, 0)[0], 0.25f);
}

TEST(ExemplarPyramid, LevelForAVoxelLevel)
{
  // 512 wide, tile 50: e = floor(ln 10.24) = 2; finest level 8, 7 levels.
  struct Case
  {
    uint32_t width;
    int level;
    int expected;
  } cases[] = {{512, 8, 2}, {512, 7, 3}, {512, 6, 4}, {512, 4, 6}, {512, 3, 6}, {512, 0, 6}, {100, 8, 0}, {100, 7, 1},
               {135, 8, 0}, {136, 8, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(exemplarLevelFor(c.width, 50, 8, c.level, 7), c.expected) << c.width << " " << c.level;
  // Narrower than the tile: below 0 before clamping.
  EXPECT_EQ(exemplarLevelFor(8, 50, 3, 3, 4), 0);
  EXPECT_EQ(exemplarLevelFor(8, 50, 3, 0, 4), 1);
  EXPECT_EQ(exemplarLevelFor(512, 50, 8, 8, 0), 0);
  EXPECT_EQ(exemplarLevelFor(512, 0, 8, 8, 7), 0);
}

TEST(FeatureDistanceMap, BinarisationThreshold)
{
  ImageRGB image(3, 1, 0);
  image.pixel(0, 0) = v3b(128, 128, 128);
  image.pixel(1, 0) = v3b(127, 128, 128);
  image.pixel(2, 0) = v3b(255, 0, 129);
  binarise(image);
  EXPECT_EQ(image.pixel(0, 0), v3b(255, 255, 255));
  EXPECT_EQ(image.pixel(1, 0), v3b(0, 0, 0));
  EXPECT_EQ(image.pixel(2, 0), v3b(255, 255, 255));
}

TEST(FeatureDistanceMap, RisesInsideBrightAndFallsInsideDarkRegions)
{
  EXPECT_EQ(values(featureDistanceMap(stripe(8, 4))),
            (std::vector<float>{0.625f, 0.75f, 0.75f, 0.625f, 0.375f, 0.25f, 0.25f, 0.375f}));
  EXPECT_EQ(values(featureDistanceMap(stripe(8, 8))), std::vector<float>(8, 0.5f));
  EXPECT_EQ(values(featureDistanceMap(stripe(8, 0))), std::vector<float>(8, 0.5f));
  // Only the red byte counts.
  ImageRGB greenish(4, 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      greenish.pixel(x, y) = v3b(0, 255, 255);
  EXPECT_EQ(values(featureDistanceMap(greenish)), std::vector<float>(16, 0.5f));
  // A bright square in a dark 8 x 8: its centre highest, the far corner lowest.
  ImageRGB square(8, 8, 0);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x)
      square.pixel(x, y) = v3b(255, 0, 0);
  const ImageFloat1 f = featureDistanceMap(square);
  EXPECT_GT(f.pixel(3, 3)[0], 0.5f);
  EXPECT_GT(f.pixel(3, 3)[0], f.pixel(2, 3)[0]);
  EXPECT_LT(f.pixel(0, 0)[0], 0.5f);
  EXPECT_LT(f.pixel(0, 0)[0], f.pixel(1, 1)[0]);
}

TEST(FeatureDistanceMap, OneDarkPixelAndTheRefusalOfHugeExemplars)
{
  // One dark pixel in a bright 100 x 100: the map depends only on the
  // wrapped distance to that pixel and rises away from it.
  ImageRGB dot(100, 100, 255);
  dot.pixel(0, 0) = v3b(0, 0, 0);
  const ImageFloat1 f = featureDistanceMap(dot);
  EXPECT_FLOAT_EQ(f.pixel(0, 0)[0], 0.0f);
  for (int k = 1; k < 50; ++k) {
    EXPECT_FLOAT_EQ(f.pixel(k, 0)[0], f.pixel(100 - k, 0)[0]) << k;
    EXPECT_FLOAT_EQ(f.pixel(0, k)[0], f.pixel(0, 100 - k)[0]) << k;
    EXPECT_FLOAT_EQ(f.pixel(k, k)[0], f.pixel(100 - k, 100 - k)[0]) << k;
    EXPECT_LT(f.pixel(k - 1, 0)[0], f.pixel(k, 0)[0]) << k;
  }
  std::string message;
  try {
    featureDistanceMap(ImageRGB(16001, 1, 0));
  } catch (const Cadmo::Errors::Fatal &e) {
    message = e.message();
  }
  EXPECT_EQ(message, "[LibSynth] exemplar of 16001 x 1 pixels: at most 16000 a side");
}

TEST(ExemplarLookup, ColourAtTheNearestPixelWrapped)
{
  ImageRGB image(8, 2, 0);
  for (int x = 0; x < 8; ++x) {
    image.pixel(x, 0) = v3b(x, 0, 0);
    image.pixel(x, 1) = v3b(x, 1, 0);
  }
  struct Case
  {
    float u, v;
    v3b expected;
  } cases[] = {{-3.2f, 0.0f, v3b(7, 0, 0)}, {0.0f, 0.0f, v3b(0, 0, 0)},   {0.99f, 0.99f, v3b(7, 1, 0)},
               {1.0f, 0.5f, v3b(0, 1, 0)},  {2.3f, -0.25f, v3b(2, 0, 0)}, {-0.01f, -0.01f, v3b(0, 0, 0)}};
  for (const Case &c : cases)
    EXPECT_EQ(exemplarColor(image, c.u, c.v), c.expected) << c.u << " " << c.v;
  EXPECT_EQ(exemplarColor(ImageRGB(0, 0, 0), 0.5f, 0.5f), v3b(0, 0, 0));
}

TEST(ExemplarLookup, BilinearFeatureWrapsAtBothEdges)
{
  // 4 x 1: 0, 1, 2, 3.
  ImageFloat1 f(4, 1, 0.0f);
  for (int x = 0; x < 4; ++x)
    f.pixel(x, 0)[0] = float(x);
  struct Case
  {
    float u, v, expected;
  } cases[] = {
    {0.125f, 0.5f, 0.0f},  // pixel 0's centre
    {0.375f, 0.5f, 1.0f},  // pixel 1's centre
    {0.25f, 0.5f, 0.5f},   // between 0 and 1
    {0.0f, 0.5f, 1.5f},    // between 3 and 0 (left edge)
    {1.0f, 0.5f, 1.5f},    // the same, one period on
    {0.9375f, 0.5f, 2.25f}, // between 3 and 0 (right edge), a quarter of the way
    {-0.625f, 0.5f, 1.0f}, // pixel 1 one period back
    {0.125f, 7.3f, 0.0f},  // any v on one row
  };
  for (const Case &c : cases)
    EXPECT_FLOAT_EQ(featureAt(f, c.u, c.v), c.expected) << c.u << " " << c.v;
  // Vertically: 1 x 2 of 0 and 1 wraps as well.
  ImageFloat1 g(1, 2, 0.0f);
  g.pixel(0, 1)[0] = 1.0f;
  EXPECT_FLOAT_EQ(featureAt(g, 0.3f, 0.0f), 0.5f);
  EXPECT_FLOAT_EQ(featureAt(g, 0.3f, 0.75f), 1.0f);
  EXPECT_EQ(featureAt(ImageFloat1(0, 0, 0.0f), 0.5f, 0.5f), 0.0f);
}

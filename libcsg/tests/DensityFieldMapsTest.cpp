// The per-voxel maps of the density and fan-speed fields, by tables of
// cases, and the placement of a field's box.
#include "DensityFields.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace densityFields;

TEST(DensityFieldMaps, PercentagesAreClampedBytes)
{
  const struct
  {
    float percent;
    int byte;
  } cases[] = {{130.0f, 255}, {-5.0f, 0}, {100.0f, 255}, {50.0f, 127}, {20.0f, 51}, {10.0f, 25}, {NAN, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(int(percentByte(c.percent)), c.byte) << c.percent;
  }
}

TEST(DensityFieldMaps, DistanceMap)
{
  const struct
  {
    int v;
    bool outside;
    int byte;
  } cases[] = {{128, true, 76}, {200, false, 127}, {50, false, 65}, {0, false, 25}, {128, false, 127},
               {255, true, 127}, {0, true, 25}};
  for (const auto &c : cases) {
    EXPECT_EQ(int(distanceDensityByte(uint8_t(c.v), 10.0f, 50.0f, c.outside)), c.byte) << c.v << " " << c.outside;
  }
}

TEST(DensityFieldMaps, CoverMap)
{
  const struct
  {
    int D;
    bool up;
    float b, c;
    int byte;
  } cases[] = {
    {104, true, 1, 2, 255},
    {44, true, 1, 2, 156},
    {44, false, 1, 2, 51},
    {128, true, 1, 2, 255},
    {0, true, 1, 2, 51},
    // b + c <= 0: the base density everywhere.
    {104, true, 0, 0, 51},
    {104, true, 1, -3, 51},
    // c <= 0: a step, the maximum wherever D > 0.
    {1, true, 1, 0, 255},
    {0, true, 1, 0, 51},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(int(coverDensityByte(uint8_t(c.D), c.up, c.b, c.c, 20.0f, 100.0f)), c.byte)
      << c.D << " " << c.up << " " << c.b << " " << c.c;
  }
}

TEST(DensityFieldMaps, UpwardGradients)
{
  EXPECT_TRUE(isUpward(0, 0, 5));
  EXPECT_TRUE(isUpward(1, 0, 5));
  EXPECT_FALSE(isUpward(0, 0, -5));
  EXPECT_FALSE(isUpward(5, 0, 2));
  EXPECT_FALSE(isUpward(0, 0, 0));
}

TEST(DensityFieldMaps, OverhangMap)
{
  const float e = overhangThreshold(45.0f);
  EXPECT_NEAR(e, 0.7071f, 1e-4f);
  const uint8_t lo = percentByte(20.0f), hi = percentByte(100.0f);
  const float s = 10.0f / 64;
  const struct
  {
    float L;
    int D;
    int byte;
  } cases[] = {{0.7072f, 128, 255}, {1.0f, 0, 255}, {-0.1f, 128, 51}, {-1.0f, 200, 51}, {0.5f, 128, 165},
               // Deep inside the ramp fades to the minimum.
               {0.5f, 0, 51},
               // Walls (L = 0) get the minimum.
               {0.0f, 128, 51}};
  for (const auto &c : cases) {
    EXPECT_EQ(int(overhangByte(c.L, uint8_t(c.D), s, lo, hi, e)), c.byte) << c.L << " " << c.D;
  }
  // An angle of 0 or 90 never divides by zero.
  for (float angle : {0.0f, 90.0f, 180.0f}) {
    const float ea = overhangThreshold(angle);
    for (float L : {-1.0f, 0.0f, 1e-8f, 0.5f, 1.0f}) {
      const int b = overhangByte(L, 128, s, lo, hi, ea);
      EXPECT_TRUE(b == lo || b == hi || (b > lo && b < hi)) << angle << " " << L;
    }
  }
}

TEST(DensityFieldMaps, FieldBoxRunsBetweenTheCornerVoxelCentres)
{
  // A 10 mm cube centred on the origin at 64 voxels.
  const float s = 10.0f / 64, h = 5.0f, hv = s / 2, k = 63.0f / 64.0f;
  const Cadmo::Math::Matrix4x4<float> P =
    Cadmo::Math::translationMatrix(Cadmo::Math::v3f(-h + hv, -h + hv, -h + hv)) *
    Cadmo::Math::scaleMatrix(Cadmo::Math::v3f(k, k, k));
  const Cadmo::Geometry::AAB<3, float> box = fieldBox(P, 64, s);
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(box.mins[a], -4.921875f);
    EXPECT_FLOAT_EQ(box.maxs[a], 4.921875f);
  }
}

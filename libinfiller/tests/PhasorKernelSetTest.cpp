// The phasor kernel set-up on the processor: cell size and grid from the
// minimum density, frequencies, positions and directions of both sets,
// seeding, the setting samplers and the field buffers' host data.
#include "InfillerTestSupport.h"
#include "PhasorKernelSet.h"

#include "Cadmo/Math/Random.h"

#include <cmath>

using Cadmo::Math::v3f;

namespace {

// Checks the values a Phasor::KernelSet derives from the brush settings. A test writes density and
// angles into the metrics, makes a set with makeSet and calls buildForBox, which places the
// kernels; grid, kernels() and packedKernels() then show the result. The samplers and buffer
// functions are called directly on the same settings. Density may be a constant, keys by height or
// a voxel field, and tests that go from keys to a field empty the keys first.
class PhasorKernelSetTest : public infiller_test::InfillerTest
{
protected:
  EnumerableSettings::NfoPtr setting(const char *name) const
  {
    return m_Metrics->findSettingData(std::string(name) + "0");
  }
  Phasor::KernelSet makeSet(const v3f &corner = v3f(0.0f))
  {
    return Phasor::KernelSet(corner, setting("phasor_infill_phi_"), setting("phasor_infill_theta_"),
                             setting("phasor_infill_iso_"), setting("infill_percentage_"));
  }
  void setAngles(float theta, float phi, float iso)
  {
    m_Metrics->brush(0).phasor_infill_theta = theta;
    m_Metrics->brush(0).phasor_infill_phi = phi;
    m_Metrics->brush(0).phasor_infill_iso = iso;
  }
  // The grid is asked for in cells, not millimetres: at 20 % a side of 50 mm is 50 / 7.5 = 6.67
  // cells, and gridX() then reports 7.
  static void buildForBox(Phasor::KernelSet &set, const v3f &box, const v3f &base, int seed = 1)
  {
    const float c = set.cellSize();
    set.buildKernels(v3f(box[0] / c, box[1] / c, box[2] / c), base, seed);
  }
  // Apart from the base direction both sets are made and built in the same way here, so it alone
  // tells buildKernels which set is meant.
  const v3f m_Main = v3f(1.0f, 0.0f, 0.0f);
  const v3f m_Ortho = v3f(0.0f, 0.0f, 1.0f);
};

struct GridCase
{
  float density, cell;
  int gx, gy, gz, kernels, bytes;
};

TEST_F(PhasorKernelSetTest, GridFollowsTheMinimumDensity)
{
  // The cell is 150 / density: 15 % gives 10 mm and 5 x 5 x 2 cells, 20 % gives 7.5 mm and,
  // rounded up, 7 x 7 x 3. With 8 kernels per cell and 32 bytes per kernel, the second case has
  // 147 * 8 = 1176 kernels and 37632 bytes.
  const GridCase cases[] = {{15.0f, 10.0f, 5, 5, 2, 400, 12800}, {20.0f, 7.5f, 7, 7, 3, 1176, 37632}};
  for (const GridCase &c : cases) {
    setDensity(c.density);
    setAngles(0.0f, 0.0f, 0.0f);
    Phasor::KernelSet set = makeSet();
    EXPECT_FLOAT_EQ(set.minDensity(), c.density);
    EXPECT_FLOAT_EQ(set.cellSize(), c.cell);
    buildForBox(set, v3f(50.0f, 50.0f, 20.0f), m_Main);
    EXPECT_EQ(set.gridX(), c.gx);
    EXPECT_EQ(set.gridY(), c.gy);
    EXPECT_EQ(set.gridZ(), c.gz);
    EXPECT_EQ(set.numKernels(), c.kernels);
    EXPECT_EQ(set.packedKernels().size() * sizeof(float), size_t(c.bytes));
    for (const Phasor::Kernel &k : set.kernels()) {
      // A constant density equals its own minimum, so density * 2 / minimum is 2 in both cases.
      EXPECT_FLOAT_EQ(k.frequency, 2.0f);
      EXPECT_EQ(k.phase, 0.0f);
      for (int a = 0; a < 3; ++a) {
        // Positions are fractions of a cell, so the range does not depend on the cell size.
        EXPECT_GE(k.position[a], 0.0f);
        EXPECT_LE(k.position[a], 1.0f);
      }
    }
  }
}

TEST_F(PhasorKernelSetTest, ZeroDensityIsFlooredAtOnePercent)
{
  setDensity(0.0f);
  Phasor::KernelSet set = makeSet();
  EXPECT_FLOAT_EQ(set.minDensity(), 1.0f);
  // Dividing by a density of 0 would give no finite cell. At 1 % the cell of 150 mm is larger than
  // the box, which leaves one cell of 8 kernels.
  EXPECT_FLOAT_EQ(set.cellSize(), 150.0f);
  buildForBox(set, v3f(50.0f, 50.0f, 20.0f), m_Main);
  EXPECT_EQ(set.numKernels(), 8);
  for (const Phasor::Kernel &k : set.kernels()) {
    EXPECT_TRUE(std::isfinite(k.frequency));
    // Only the minimum is floored. The density at the kernel stays 0, and 0 * 2 / 1 gives
    // frequency 0.
    EXPECT_EQ(k.frequency, 0.0f);
  }
  // A painted voxel of byte 0 is floored the same way.
  auto d = density();
  d->field.allocate(2, 2, 2);
  d->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0.0f), v3f(10.0f));
  d->field.at(1, 1, 1)[0] = 255;
  EXPECT_FLOAT_EQ(Phasor::minimumDensity(d), 1.0f);
}

TEST_F(PhasorKernelSetTest, MinimumOverKeysAndVoxels)
{
  setDensityKeys({{0.0, 40.0}, {5.0, 20.0}, {9.0, 150.0}});
  EXPECT_FLOAT_EQ(Phasor::minimumDensity(density()), 20.0f);
  setDensityKeys({{0.0, 140.0}});
  EXPECT_FLOAT_EQ(Phasor::minimumDensity(density()), 100.0f);
  // The keys are emptied so that the voxels decide: byte 51 is 51 / 255 = 20 %, byte 255 is 100 %.
  setDensityKeys({});
  auto d = density();
  d->field.allocate(2, 1, 1);
  d->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0.0f), v3f(10.0f));
  d->field.at(0, 0, 0)[0] = 51;
  d->field.at(1, 0, 0)[0] = 255;
  EXPECT_FLOAT_EQ(Phasor::minimumDensity(d), 20.0f);
}

struct DirectionCase
{
  float theta, phi;
  v3f base, expected;
};

TEST_F(PhasorKernelSetTest, DirectionsWithoutTurn)
{
  // The expected values tilt the base by phi about X first, then turn it by -theta about Z. With
  // both at 30 degrees the Z base becomes (0, -0.5, 0.866), then (-0.25, -0.433, 0.866). The X
  // base lies on the tilt axis, so phi does not change it.
  const DirectionCase cases[] = {
      {30.0f, 0.0f, v3f(1.0f, 0.0f, 0.0f), v3f(0.86603f, -0.5f, 0.0f)},
      {30.0f, 0.0f, v3f(0.0f, 0.0f, 1.0f), v3f(0.0f, 0.0f, 1.0f)},
      {30.0f, 30.0f, v3f(0.0f, 0.0f, 1.0f), v3f(-0.25f, -0.43301f, 0.86603f)},
      {30.0f, 30.0f, v3f(1.0f, 0.0f, 0.0f), v3f(0.86603f, -0.5f, 0.0f)},
      {90.0f, 0.0f, v3f(1.0f, 0.0f, 0.0f), v3f(0.0f, -1.0f, 0.0f)},
  };
  setDensity(20.0f);
  for (const DirectionCase &c : cases) {
    setAngles(c.theta, c.phi, 0.0f);
    Phasor::KernelSet set = makeSet();
    buildForBox(set, v3f(20.0f, 20.0f, 10.0f), c.base);
    // An empty set would otherwise pass, as the loop below would check nothing.
    ASSERT_GT(set.numKernels(), 0);
    for (const Phasor::Kernel &k : set.kernels()) {
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(k.direction[a], c.expected[a], 1e-5) << "theta " << c.theta << " phi " << c.phi;
      }
    }
  }
}

TEST_F(PhasorKernelSetTest, IsotropyTurnsOnlyTheMainSetAboutZ)
{
  setAngles(30.0f, 0.0f, 100.0f);
  const float th = 30.0f / 180.0f * float(M_PI);
  const v3f axis(std::cos(th), -std::sin(th), 0.0f);
  Phasor::KernelSet main = makeSet();
  buildForBox(main, v3f(50.0f, 50.0f, 20.0f), m_Main);
  bool turned = false;
  for (const Phasor::Kernel &k : main.kernels()) {
    EXPECT_NEAR(k.direction[2], 0.0f, 1e-6);
    const float cosAngle = k.direction[0] * axis[0] + k.direction[1] * axis[1];
    EXPECT_GE(cosAngle, -1e-5f); // within 90 degrees
    // One kernel more than about 8 degrees off the axis (cosine below 0.99) is enough. Without
    // this, a set that ignored the isotropy would pass the loop.
    turned = turned || cosAngle < 0.99f;
  }
  EXPECT_TRUE(turned);
  Phasor::KernelSet ortho = makeSet();
  buildForBox(ortho, v3f(50.0f, 50.0f, 20.0f), m_Ortho);
  for (const Phasor::Kernel &k : ortho.kernels()) {
    EXPECT_NEAR(k.direction[0], 0.0f, 1e-6);
    EXPECT_NEAR(k.direction[1], 0.0f, 1e-6);
    EXPECT_NEAR(k.direction[2], 1.0f, 1e-6);
  }
}

TEST_F(PhasorKernelSetTest, SeedingIsReproducibleAndSetsDiffer)
{
  setAngles(10.0f, 20.0f, 60.0f);
  auto build = [this](const v3f &base, int seed) {
    Phasor::KernelSet set = makeSet();
    buildForBox(set, v3f(30.0f, 30.0f, 10.0f), base, seed);
    return set.packedKernels();
  };
  EXPECT_EQ(build(m_Main, 1), build(m_Main, 1));
  EXPECT_NE(build(m_Main, 1), build(m_Main, 2));
  EXPECT_EQ(build(m_Ortho, 3), build(m_Ortho, 3));
  // The main set is seeded apart from the ortho set: different positions.
  const auto a = build(m_Main, 1), b = build(m_Ortho, 1);
  EXPECT_NE(a[0], b[0]);
  // The ortho set draws with srand(seed); positions are (r3, r2, r1).
  std::srand(5u);
  // Nothing may draw between srand and this line, since the generator is global. The declarators
  // are evaluated from left to right, so r1 is the first draw.
  const float r1 = Cadmo::Math::randomUnit(), r2 = Cadmo::Math::randomUnit(), r3 = Cadmo::Math::randomUnit();
  const auto o = build(m_Ortho, 5);
  EXPECT_EQ(o[0], r3);
  EXPECT_EQ(o[1], r2);
  EXPECT_EQ(o[2], r1);
}

TEST_F(PhasorKernelSetTest, PackedLayoutIsEightFloatsPerKernel)
{
  setAngles(0.0f, 0.0f, 0.0f);
  Phasor::KernelSet set = makeSet();
  buildForBox(set, v3f(20.0f, 10.0f, 5.0f), m_Main);
  const auto packed = set.packedKernels();
  ASSERT_EQ(packed.size(), size_t(set.numKernels()) * 8);
  // The box gives 3 x 2 x 1 cells and 48 kernels. Kernel 13 lies in the second cell and its floats
  // start at index 104, so a wrong stride would show.
  const Phasor::Kernel &k = set.kernels()[13];
  const float *f = &packed[13 * 8];
  EXPECT_EQ(f[0], k.position[0]);
  EXPECT_EQ(f[2], k.position[2]);
  EXPECT_EQ(f[3], k.frequency);
  EXPECT_EQ(f[4], k.phase);
  EXPECT_EQ(f[5], k.direction[0]);
  EXPECT_EQ(f[7], k.direction[2]);
}

TEST_F(PhasorKernelSetTest, FrequencyFollowsPerLayerDensityByHeight)
{
  // Keys (0 mm, 20), (5 mm, 40): minimum 20, frequency 2 at 20 % and 4 at 40 %.
  setDensityKeys({{0.0, 20.0}, {5.0, 40.0}});
  setAngles(0.0f, 0.0f, 0.0f);
  Phasor::KernelSet set = makeSet();
  EXPECT_FLOAT_EQ(set.minDensity(), 20.0f);
  buildForBox(set, v3f(15.0f, 15.0f, 30.0f), m_Main);
  const float c = set.cellSize();
  size_t i = 0;
  for (int z = 0; z < set.gridZ(); ++z) {
    // Kernels are stored with z outermost, so i runs on through the layers, each with 2 * 2 * 8 =
    // 32 kernels.
    for (int n = 0; n < set.gridX() * set.gridY() * 8; ++n, ++i) {
      const Phasor::Kernel &k = set.kernels()[i];
      // The position is a fraction of the cell, so it needs the layer index added before scaling
      // to millimetres. At 2.5 mm the density is 30 and the frequency 3; from 5 mm up the
      // frequency stays 4.
      const float h = (float(z) + k.position[2]) * c;
      const float d = h >= 5.0f ? 40.0f : 20.0f + 4.0f * h;
      EXPECT_NEAR(k.frequency, d * 2.0f / 20.0f, 1e-4) << "height " << h;
    }
  }
}

TEST_F(PhasorKernelSetTest, SettingSamplersOnAField)
{
  auto d = density();
  d->field.allocate(4, 1, 1);
  d->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0.0f), v3f(40.0f, 10.0f, 10.0f));
  const uint8_t bytes[4] = {0, 51, 102, 255};
  for (uint32_t x = 0; x < 4; ++x) {
    d->field.at(x, 0, 0)[0] = bytes[x];
  }
  // Kernels: voxel t n (x 25 -> 2.5 -> 2); buffers: t (n - 1) (25 -> 1.875 -> 1).
  EXPECT_NEAR(Phasor::settingAtKernel(d, v3f(25.0f, 5.0f, 5.0f)), 40.0f, 1e-4);
  EXPECT_NEAR(Phasor::settingAtVoxel(d, v3f(25.0f, 5.0f, 5.0f)), 20.0f, 1e-4);
  // Outside the box: clamped to the border voxels.
  EXPECT_NEAR(Phasor::settingAtKernel(d, v3f(-5.0f, 5.0f, 5.0f)), 0.0f, 1e-4);
  EXPECT_NEAR(Phasor::settingAtKernel(d, v3f(99.0f, 5.0f, 5.0f)), 100.0f, 1e-4);
  // On the far face t is 1, and 1 * 3 is exactly the last voxel.
  EXPECT_NEAR(Phasor::settingAtVoxel(d, v3f(40.0f, 5.0f, 5.0f)), 100.0f, 1e-4);
}

TEST_F(PhasorKernelSetTest, PerLayerSamplersReadTheHeightInMillimetres)
{
  // Beyond the last key and far above 1 mm, the last key's value.
  setDensityKeys({{0.0, 20.0}, {5.0, 40.0}});
  EXPECT_NEAR(Phasor::settingAtVoxel(density(), v3f(0.0f, 0.0f, 2.5f)), 30.0f, 1e-4);
  EXPECT_NEAR(Phasor::settingAtVoxel(density(), v3f(0.0f, 0.0f, 80.0f)), 40.0f, 1e-4);
  // Below the first key its value holds; continuing the slope would give 8 % here.
  EXPECT_NEAR(Phasor::settingAtKernel(density(), v3f(0.0f, 0.0f, -3.0f)), 20.0f, 1e-4);
}

TEST_F(PhasorKernelSetTest, DensityBufferTypes)
{
  setDensity(20.0f);
  Phasor::FieldSamples c = Phasor::densityBuffer(density());
  EXPECT_EQ(c.type, Phasor::FieldSamples::e_Constant);
  EXPECT_EQ(c.size, (Cadmo::Math::Tuple<int32_t, 3>(0)));
  EXPECT_FLOAT_EQ(c.val, 20.0f);
  EXPECT_TRUE(c.texels.empty());

  setDensityKeys({{0.0, 20.0}, {5.0, 40.0}});
  Phasor::FieldSamples l = Phasor::densityBuffer(density());
  EXPECT_EQ(l.type, Phasor::FieldSamples::e_PerLayer);
  EXPECT_EQ(l.size, (Cadmo::Math::Tuple<int32_t, 3>(1, 1, 2)));
  // Each key becomes a pair of height and percent, so size (1, 1, 2) stands for four floats.
  EXPECT_EQ(l.texels, (std::vector<float>{0.0f, 20.0f, 5.0f, 40.0f}));
  setDensityKeys({});

  auto d = density();
  d->field.allocate(64, 64, 64);
  d->field_box = Cadmo::Geometry::AAB<3, float>(v3f(1.0f, 2.0f, 3.0f), v3f(11.0f, 12.0f, 13.0f));
  d->field.at(3, 0, 0)[0] = 200;
  Phasor::FieldSamples f = Phasor::densityBuffer(d);
  EXPECT_EQ(f.type, Phasor::FieldSamples::e_Field);
  EXPECT_EQ(f.size, (Cadmo::Math::Tuple<int32_t, 3>(64)));
  EXPECT_FLOAT_EQ(f.min, 0.0f);
  EXPECT_FLOAT_EQ(f.max, 100.0f);
  ASSERT_EQ(f.texels.size(), size_t(64 * 64 * 64));
  // Texels keep the painted byte as a float, 200 rather than 78.4 %, while min and max give the
  // range in percent.
  EXPECT_EQ(f.texels[3], 200.0f);
  EXPECT_EQ(f.worldCorner, v3f(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(f.worldExtent, v3f(10.0f));
}

TEST_F(PhasorKernelSetTest, OrientationAndDivBuffers)
{
  setAngles(30.0f, 0.0f, 50.0f);
  const v3f boxMin(1.0f, 2.0f, 0.0f), boxSize(50.0f, 50.0f, 20.0f);
  Phasor::FieldSamples o =
      Phasor::orientationBuffer(setting("phasor_infill_phi_"), setting("phasor_infill_theta_"), boxMin, boxSize);
  EXPECT_EQ(o.type, Phasor::FieldSamples::e_Field);
  EXPECT_EQ(o.size, (Cadmo::Math::Tuple<int32_t, 3>(64)));
  EXPECT_EQ(o.worldCorner, boxMin);
  EXPECT_EQ(o.worldExtent, boxSize);
  EXPECT_FLOAT_EQ(o.max, 2.0f * float(M_PI));
  ASSERT_EQ(o.texels.size(), size_t(64 * 64 * 64 * 2));
  // A voxel holds two floats, phi and then theta, in radians: 30 degrees is 0.5236. ASSERT stops
  // at the first wrong voxel instead of reporting up to 262144 of them.
  for (size_t i = 0; i < o.texels.size(); i += 2) {
    ASSERT_EQ(o.texels[i], 0.0f);
    ASSERT_NEAR(o.texels[i + 1], 0.5235988f, 1e-6);
  }
  Phasor::FieldSamples dv = Phasor::divBuffer(boxMin, boxSize);
  EXPECT_EQ(dv.type, Phasor::FieldSamples::e_Field);
  EXPECT_FLOAT_EQ(dv.max, 1.0f);
  ASSERT_EQ(dv.texels.size(), size_t(64 * 64 * 64));
  EXPECT_EQ(*std::max_element(dv.texels.begin(), dv.texels.end()), 0.0f);
}

} // namespace

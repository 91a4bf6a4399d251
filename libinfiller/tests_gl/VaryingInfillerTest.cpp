// The varying infiller on llvmpipe: three families of bands whose spacing
// follows the infill percentage, moving with the layer's height.
#include "InfillerCellularTestSupport.h"

#include "gl/CellularSettingEncoding.h"
#include "gl/VaryingInfiller.h"

using namespace cellular_test;

namespace {

const double Diagonal = 0.70710678;

// The normals of the three passes: lines at 135 degrees, 45 degrees, along x.
const double Normals[3][2] = {{Diagonal, Diagonal}, {-Diagonal, Diagonal}, {0.0, 1.0}};

class VaryingTest : public CellularTest
{
protected:
  void configureSquare(VaryingInfiller &kind, double side)
  {
    infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(float(side), float(side), 10));
  }

  // The distinct line offsets of each pass over a square of 'side' mm.
  std::vector<std::vector<double>> passOffsets(VaryingInfiller &kind, double side, float z)
  {
    bool result = false;
    const auto s = int64_t(side * 1000.0);
    Infiller::OutlineGroups groups = layer(kind, 0, z, {square(0, 0, s, s)}, result);
    EXPECT_TRUE(result);
    EXPECT_EQ(groups.size(), 3u);
    std::vector<std::vector<double>> out;
    for (size_t g = 0; g < groups.size() && g < 3; ++g) {
      int skew = 0;
      out.push_back(distinctOffsets(offsetsAlong(groups[g], Normals[g][0], Normals[g][1], skew)));
      EXPECT_EQ(skew, 0) << "pass " << g << ": lines not along their family";
    }
    return out;
  }
};

} // namespace

struct SparseCase
{
  const char *what;
  bool field; // a painted field of 0 %, else a constant 5 %
  double gap; // 1 / d mm
};

// A constant percentage below 5 % gets no cellular infill at all: 5 % is the
// sparsest constant drawn (d = 0.10225); a painted field is never gated and
// reads 0 % (d = 0.1). Border positions average the nearest borders of three
// neighbouring densities, so the bands are about, not exactly, 1 / d wide,
// with slivers of a few pixels here and there (merged here).
TEST_F(VaryingTest, SparsestPercentagesGiveThreeFamiliesAboutTenMillimetresApart)
{
  const SparseCase cases[] = {{"constant 5 %", false, 1.0 / 0.10225}, {"field of 0 %", true, 10.0}};
  for (const SparseCase &c : cases) {
    setDensity(5.0f);
    density()->field.clear();
    if (c.field) {
      density()->field.allocate(64, 64, 64);
      density()->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0, 0, 0), v3f(20, 20, 10));
    }
    GL_CHILD([&] {
      VaryingInfiller kind;
      configureSquare(kind, 20.0);
      const auto offsets = passOffsets(kind, 20.0, 1.0f);
      ASSERT_EQ(offsets.size(), 3u) << c.what;
      for (size_t g = 0; g < 3; ++g) {
        const std::vector<double> lines = distinctOffsets(offsets[g], 0.5);
        ASSERT_GE(lines.size(), 2u) << c.what << ", pass " << g;
        double largest = 0.0;
        for (size_t k = 1; k < lines.size(); ++k) {
          largest = std::max(largest, lines[k] - lines[k - 1]);
        }
        const double mean = (lines.back() - lines.front()) / double(lines.size() - 1);
        EXPECT_NEAR(mean, c.gap, 3.0) << c.what << ", pass " << g;
        EXPECT_LE(largest, 1.6 * c.gap) << c.what << ", pass " << g;
      }
      kind.releaseContext(0);
    });
  }
}

TEST_F(VaryingTest, FullPercentageGivesLinesOneMillimetreApartWithoutGaps)
{
  setDensity(100.0f);
  GL_CHILD([&] {
    VaryingInfiller kind;
    configureSquare(kind, 10.0);
    const auto offsets = passOffsets(kind, 10.0, 1.0f);
    ASSERT_EQ(offsets.size(), 3u);
    for (size_t g = 0; g < 3; ++g) {
      ASSERT_GE(offsets[g].size(), 5u) << "pass " << g;
      double largest = 0.0;
      for (size_t k = 1; k < offsets[g].size(); ++k) {
        largest = std::max(largest, offsets[g][k] - offsets[g][k - 1]);
      }
      const double mean = (offsets[g].back() - offsets[g].front()) / double(offsets[g].size() - 1);
      EXPECT_NEAR(mean, 1.0, 0.15) << "pass " << g;
      EXPECT_LE(largest, 1.5) << "pass " << g;
    }
    kind.releaseContext(0);
  });
}

TEST_F(VaryingTest, BandsMoveWithTheLayerHeight)
{
  setDensity(5.0f);
  GL_CHILD([&] {
    VaryingInfiller kind;
    configureSquare(kind, 20.0);
    const auto low = passOffsets(kind, 20.0, 1.0f);
    const auto high = passOffsets(kind, 20.0, 1.2f);
    ASSERT_EQ(low.size(), 3u);
    ASSERT_EQ(high.size(), 3u);
    // Passes 0 and 1 move toward +(1, 1) and +(-1, 1), pass 2 toward -y.
    const double expected[3] = {0.2, 0.2, -0.2};
    for (size_t g = 0; g < 3; ++g) {
      ASSERT_FALSE(low[g].empty());
      // The line of 'high' nearest to each line of 'low'.
      int matched = 0;
      for (double o : low[g]) {
        double best = 1e300;
        for (double p : high[g]) {
          if (std::fabs(p - o - expected[g]) < std::fabs(best - o - expected[g])) {
            best = p;
          }
        }
        if (o + expected[g] > 0.5 && o + expected[g] < 19.5 * (g == 2 ? 1.0 : 1.4)) {
          EXPECT_NEAR(best - o, expected[g], 0.08) << "pass " << g << " line at " << o;
          ++matched;
        }
      }
      EXPECT_GE(matched, 1) << "pass " << g;
    }
    kind.releaseContext(0);
  });
}

struct DensityTextureCase
{
  const char *what;
  int encoding;
};

TEST_F(VaryingTest, DensityTextureFollowsTheEncoding)
{
  const DensityTextureCase cases[] = {{"constant", 0}, {"per layer", 1}, {"field", 2}};
  for (const DensityTextureCase &c : cases) {
    density()->key_values.clear();
    density()->field.clear();
    if (c.encoding == 1) {
      setDensityKeys({{1.0, 10.0}, {3.0, 30.0}});
    } else if (c.encoding == 2) {
      density()->field.allocate(64, 64, 64);
      density()->field.at(5, 7, 9) = Cadmo::Math::v4b(200, 1, 2, 3);
    }
    GL_CHILD([&] {
      VaryingInfiller kind;
      configureSquare(kind, 20.0);
      CellularInfillerContext *context = kind.context();
      ASSERT_EQ(context->m_Textures.size(), 1u) << c.what;
      EXPECT_EQ(context->m_Textures[0].isNull(), c.encoding == 0) << c.what;
      EXPECT_TRUE(context->m_Program.m_UseVaryingBlock);
      if (c.encoding == 2) {
        // The painted byte in all four channels.
        std::vector<uint8_t> texels(512 * 512 * 4);
        glBindTexture(GL_TEXTURE_2D, context->m_Textures[0]->texture());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        const size_t at = (size_t(71) * 512 + 69) * 4;
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(int(texels[at + size_t(k)]), 200) << "channel " << k;
        }
      }
      kind.releaseContext(0);
    });
  }
}

TEST_F(VaryingTest, DenserPaintGivesMoreLines)
{
  // A field: 0 % on the left half of the square, 100 % on the right.
  density()->field.allocate(64, 64, 64);
  for (uint32_t z = 0; z < 64; ++z) {
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        // 1 - byte / 255 is the painted value; the decoded percentage is
        // byte / 255 * 100 here.
        const uint8_t b = x < 32 ? 0 : 255;
        density()->field.at(x, y, z) = Cadmo::Math::v4b(b, b, b, b);
      }
    }
  }
  density()->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0, 0, 0), v3f(20, 20, 10));
  GL_CHILD([&] {
    VaryingInfiller kind;
    configureSquare(kind, 20.0);
    bool result = false;
    Infiller::OutlineGroups groups = layer(kind, 0, 1.0f, squareSurface(), result);
    ASSERT_TRUE(result);
    ASSERT_EQ(groups.size(), 3u);
    // Pass 2 (lines along x): count the line length left and right of x 10.
    double left = 0.0, right = 0.0;
    for (const Path &line : groups[2]) {
      for (size_t k = 1; k < line.size(); ++k) {
        const double length = std::hypot(double(line[k].X - line[k - 1].X), double(line[k].Y - line[k - 1].Y));
        (0.5 * double(line[k].X + line[k - 1].X) < 10000.0 ? left : right) += length;
      }
    }
    EXPECT_GT(right, 4.0 * left) << "left " << left << ", right " << right;
    kind.releaseContext(0);
  });
}

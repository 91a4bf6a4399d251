// The foam infiller: cell size and density factor from the settings, the
// cone, the ordering texture and the uniforms of a pass, and whole layers
// drawn on llvmpipe.
#include "InfillerCellularTestSupport.h"

#include "gl/PolyFoamInfiller.h"

#include <cmath>
#include <set>

using namespace cellular_test;

namespace {

// Records the uniforms and the ordering texture of the last pass.
class RecordingFoam : public PolyFoamInfiller
{
public:
  void setupContext_prePass(CellularInfillerContext &context, int pass, int slice, float z, int brush) override
  {
    PolyFoamInfiller::setupContext_prePass(context, pass, slice, z, brush);
    const unsigned program = context.m_Program.shader().glId();
    for (const char *name : {"cell_mm", "width_adjust", "u_apex", "u_base_height", "u_radius"}) {
      float v = -1.0f;
      glGetUniformfv(program, glGetUniformLocation(program, name), &v);
      floats[name] = v;
    }
    glGetUniformiv(program, glGetUniformLocation(program, "num_cell_ordering"), &numOrdering);
    glGetUniformiv(program, glGetUniformLocation(program, "u_Ordering"), &orderingUnit);
    orderingWidth = context.m_AuxTexture->width();
    ordering.assign(size_t(orderingWidth), v4b(0, 0, 0, 0));
    glBindTexture(GL_TEXTURE_2D, context.m_AuxTexture->glId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, ordering.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  std::map<std::string, float> floats;
  int numOrdering = -1;
  int orderingUnit = -1;
  int orderingWidth = 0;
  std::vector<v4b> ordering;
};

class PolyFoamTest : public CellularTest
{
protected:
  PolyFoamTest()
  {
    auto &b = m_Metrics->brush(0);
    b.kgon_min_angle = 45.0f;
    b.kgon_norm_alpha = 0.5f;
    b.kgon_x_shrink = 1.0f;
  }

  void configureSquare(PolyFoamInfiller &kind, double side)
  {
    infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(float(side), float(side), 10));
  }

  // Total length (mm) of the lines of all groups; every point must lie in [0, side]^2.
  static double totalLength(const Infiller::OutlineGroups &groups, double side)
  {
    double total = 0.0;
    const auto s = int64_t(side * 1000.0);
    for (const Paths &group : groups) {
      for (const Path &line : group) {
        for (size_t k = 0; k < line.size(); ++k) {
          EXPECT_GE(line[k].X, 0);
          EXPECT_LE(line[k].X, s);
          EXPECT_GE(line[k].Y, 0);
          EXPECT_LE(line[k].Y, s);
          if (k > 0) {
            total += std::hypot(double(line[k].X - line[k - 1].X), double(line[k].Y - line[k - 1].Y)) * 0.001;
          }
        }
      }
    }
    return total;
  }
};

} // namespace

// CPU side only: the density factor and the coarse cell of the settings.
TEST_F(PolyFoamTest, CellSizeFollowsNozzleShrinkAndDensity)
{
  struct Case
  {
    const char *what;
    float nozzle, shrink, percent;
    float widthAdjust, cellMM;
  };
  const Case cases[] = {
      {"defaults", 0.4f, 1.0f, 20.0f, 1.0f, 5.0f},
      {"shrink 0.5", 0.4f, 0.5f, 20.0f, 0.81494f, 6.1354f},
      {"nozzle 0.6", 0.6f, 1.0f, 20.0f, 0.66667f, 7.5f},
      {"0.5 %", 0.4f, 1.0f, 0.5f, 1.0f, 100.0f},
  };
  for (const Case &c : cases) {
    m_Metrics->nozzle_diameter_mm[0] = c.nozzle;
    m_Metrics->brush(0).kgon_x_shrink = c.shrink;
    setDensity(c.percent);
    PolyFoamInfiller kind;
    kind.setMetrics(m_Metrics.get());
    const PolyFoamInfiller::CellSize size = kind.cellSize(0, true);
    EXPECT_NEAR(size.widthAdjust, c.widthAdjust, 1e-4) << c.what;
    EXPECT_NEAR(size.cellMM, c.cellMM, 1e-3) << c.what;
  }
}

// Per-layer density: the cell comes from the smallest key, not below
// pfoam_min_percentage; a field's smallest voxel is its minimum density.
TEST_F(PolyFoamTest, VaryingDensitySizesCellsFromItsMinimum)
{
  PolyFoamInfiller kind;
  kind.setMetrics(m_Metrics.get());
  setDensityKeys({{0.0, 10.0}, {10.0, 40.0}});
  EXPECT_FLOAT_EQ(kind.minimumDensity(0), 10.0f);
  m_Metrics->brush(0).pfoam_min_percentage = 20.0f;
  PolyFoamInfiller::CellSize size = kind.cellSize(0, false);
  EXPECT_NEAR(size.cellMM, 5.0f, 1e-4);
  EXPECT_NEAR(size.widthAdjust, 1.0f, 1e-6);
  m_Metrics->brush(0).pfoam_min_percentage = 5.0f;
  size = kind.cellSize(0, false);
  EXPECT_NEAR(size.cellMM, 10.0f, 1e-4);

  setDensityKeys({});
  density()->field.allocate(64, 64, 64);
  for (v4b &voxel : density()->field.voxels) {
    voxel = v4b(255, 0, 0, 0);
  }
  density()->field.voxels[1234] = v4b(51, 0, 0, 0);
  EXPECT_NEAR(kind.minimumDensity(0), 20.0f, 1e-4);
}

TEST_F(PolyFoamTest, PassSetsConeOrderingAndUniforms)
{
  GL_CHILD([&] {
    RecordingFoam kind;
    configureSquare(kind, 20.0);
    testing::internal::CaptureStderr();
    bool result = false;
    const Infiller::OutlineGroups groups = layer(kind, 0, 5.0f, {square(0, 0, 20000, 20000)}, result);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result);
    EXPECT_EQ(groups.size(), 1u);
    for (const char *line : {"BASE CELL SIZE IS 5\n", "CREATE_CONE\n", "Lambda Max is 2.31705\n",
                             "* Cell ordering size = 191\n", "* Cell ordering texture size = 256\n"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    }
    EXPECT_NEAR(kind.floats["cell_mm"], 5.0f, 1e-5);
    EXPECT_NEAR(kind.floats["width_adjust"], 1.0f, 1e-6);
    EXPECT_NEAR(kind.floats["u_apex"], -1.21525f, 1e-5);
    EXPECT_NEAR(kind.floats["u_base_height"], 1.0f, 1e-6);
    EXPECT_NEAR(kind.floats["u_radius"], 1.0f, 1e-5);
    EXPECT_EQ(kind.numOrdering, 191);
    EXPECT_EQ(kind.orderingUnit, 3);
    ASSERT_EQ(kind.orderingWidth, 256);
    EXPECT_EQ(kind.ordering[0], v4b(127, 127, 127, 0));
    EXPECT_EQ(kind.ordering[27], v4b(127, 128, 126, 0));
  });
}

// Two draws of a layer give the same lines, inside the square; at 10 % the
// cells are larger and the lines fewer than at 20 %.
TEST_F(PolyFoamTest, LayersAreRepeatableAndFollowTheDensity)
{
  GL_CHILD([&] {
    const double side = 30.0;
    const auto s = int64_t(side * 1000.0);
    double lengths[2] = {0.0, 0.0};
    const float percents[2] = {20.0f, 10.0f};
    for (int d = 0; d < 2; ++d) {
      setDensity(percents[d]);
      PolyFoamInfiller kind;
      configureSquare(kind, side);
      testing::internal::CaptureStderr();
      bool result = false;
      const Infiller::OutlineGroups a = layer(kind, 0, 5.0f, {square(0, 0, s, s)}, result);
      ASSERT_TRUE(result);
      const Infiller::OutlineGroups b = layer(kind, 0, 5.0f, {square(0, 0, s, s)}, result);
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(result);
      EXPECT_EQ(a, b) << percents[d] << " %";
      lengths[d] = totalLength(a, side);
      kind.releaseContext(0);
    }
    EXPECT_GT(lengths[0], 0.0);
    EXPECT_GE(lengths[1], 0.35 * lengths[0]) << lengths[1] << " / " << lengths[0];
    EXPECT_LE(lengths[1], 0.75 * lengths[0]) << lengths[1] << " / " << lengths[0];
  });
}

// Seed ids are hashes, nearly all of 2^24 or more: their colour keeps bytes 0
// to 2 of the id, so two ids that differ only in bits 16 to 23 stay apart
// (a blue of id / 65536 would saturate for both and merge the two cells).
TEST_F(PolyFoamTest, LargeIdsDifferingInTheThirdByteGetDifferentLabels)
{
  AutoBindShader::libfdm_cellular_infiller program;
  program.m_UsePolyFoamBlock = true;
  const std::string text = program.fragmentSource();
  const size_t begin = text.find("vec4 foam_colour(uint id)");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = text.find("\n}\n", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string code = text.substr(begin, end + 3 - begin) +
                           "vec4 cellular(vec3 w) { return foam_colour(w.x < 10.0 ? 0x01AB1234u : 0x01CD1234u); }\n";
  GL_CHILD([&] {
    TestKind kind(code);
    configure(kind);
    CellularInfiller::Picture picture;
    const std::vector<int32_t> labels = kind.labelsOf(squareSurface(), 1.0f, picture);
    ASSERT_FALSE(labels.empty());
    const auto at = [&](int x) { return uint32_t(labels[size_t(picture.h / 2) * size_t(picture.w) + size_t(x)]); };
    EXPECT_EQ(at(1) & 0xFFFFFFu, 0xAB1234u);
    EXPECT_EQ(at(picture.w - 2) & 0xFFFFFFu, 0xCD1234u);
  });
}

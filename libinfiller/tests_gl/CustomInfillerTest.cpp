// The shader infiller: its folder (name, pass count, missing file), its
// parameters and passes on llvmpipe, and the parameterless shader that the
// settings keep no map for.
#include "InfillerCellularTestSupport.h"

#include "gl/CustomInfiller.h"

#include "Cadmo/Errors/Fatal.h"

#include <filesystem>

using namespace cellular_test;

namespace {

// Stripes 2 mm wide across x: borders at x = 2, 4 ... mm.
const char *const StripesShader =
  "vec4 cellular(vec3 p){ return vec4(mod(floor(p.x / 2.0), 2.0), 0.0, 0.0, 1.0); }\n";

// The settings are built from the scratch assets, so a test calls withInfillers first and then
// uses folderOf and square20. Changes to m_Metrics come after withInfillers, because it replaces
// the whole settings object.
class CustomTest : public CellularTest
{
protected:
  // The settings over scratch assets holding the given shader infillers.
  void withInfillers(const std::vector<std::pair<std::string, std::string>> &infillers)
  {
    for (const auto &[name, program] : infillers) {
      m_Assets.addShaderInfiller(name, program);
    }
    // Keeps whatever makeMetrics prints out of the test log. The captured text is dropped, but
    // GetCapturedStdout must still be called, as it is what ends the capture.
    testing::internal::CaptureStdout();
    m_Metrics = m_Assets.makeMetrics();
    testing::internal::GetCapturedStdout();
    // One integer unit is 0.001 mm, so the 20000 units of squareSurface are 20 mm. The values set
    // from here on give the tests fixed numbers to work out their expected offsets from.
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    m_Metrics->celullar_infill_sampling_quality_multiplier = 1;
    setDensity(20.0f);
  }
  // The last part of this path is what the infiller reports as its name, so it must be the name
  // given to withInfillers.
  std::string folderOf(const std::string &name) const
  {
    return m_Assets.assetFolder() + "/korvan-infillers/" + name;
  }
  // The layer at z over the 20 mm square at the box corner.
  Infiller::OutlineGroups square20(CustomInfiller &kind, float z = 1.0f)
  {
    // The call is qualified because CellularTest::configure takes a TestKind and hides the base
    // class function, and a CustomInfiller is no TestKind.
    infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(20, 20, 10));
    bool result = false;
    Infiller::OutlineGroups groups = layer(kind, 0, z, squareSurface(), result);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed layer is
    // reported here and the caller still gets its groups.
    EXPECT_TRUE(result);
    return groups;
  }
};

// Every line of the group runs along y (normal (1, 0)) or x (normal (0, 1))
// inside the square, at the expected offsets (mm, within 0.08 mm).
void expectLines(const Paths &group, bool alongY, const std::vector<double> &expected, const char *what)
{
  // offsetsAlong sets this to 0 itself and then counts the lines that drift more than 0.1 mm along
  // the normal. It passes over lines shorter than 1 mm, so those are tested just by the bounds
  // loop below.
  int skew = 0;
  const std::vector<double> offsets =
    distinctOffsets(offsetsAlong(group, alongY ? 1.0 : 0.0, alongY ? 0.0 : 1.0, skew));
  EXPECT_EQ(skew, 0) << what;
  // Must be fatal, since the loop below indexes offsets by the size of expected. It leaves this
  // helper alone; the calling test goes on.
  ASSERT_EQ(offsets.size(), expected.size()) << what;
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_NEAR(offsets[k], expected[k], 0.08) << what << ", line " << k;
  }
  // Runs over the raw vertices, short pieces included. The bounds are exact integers, so a vertex
  // one unit (0.001 mm) outside the square fails.
  for (const Path &line : group) {
    for (const IntPoint &p : line) {
      EXPECT_GE(p.X, 0) << what;
      EXPECT_LE(p.X, 20000) << what;
      EXPECT_GE(p.Y, 0) << what;
      EXPECT_LE(p.Y, 20000) << what;
    }
  }
}

// The multiples of step strictly between 0 and below: step 2 and below 20 give 2, 4 ... 18, nine
// values. The square's own sides are left out because no colour changes there. The 1e-9 keeps a
// sum that rounds to just under the limit from adding the side itself.
std::vector<double> multiplesOf(double step, double below)
{
  std::vector<double> out;
  for (double x = step; x < below - 1e-9; x += step) {
    out.push_back(x);
  }
  return out;
}

} // namespace

TEST_F(CustomTest, StripesShaderWithoutParametersDrawsLinesAlongYEveryTwoMillimetres)
{
  withInfillers({{"stripes", StripesShader}});
  // The settings keep no parameter map for a shader that declares none.
  EXPECT_EQ(m_Metrics->findBrushShaderParameters(0, "stripes"), nullptr);
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("stripes"));
    EXPECT_EQ(kind.name(), "stripes");
    EXPECT_EQ(kind.numPasses(), 1);
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 1u);
    // floor(x / 2) mod 2 flips at each multiple of 2 mm, so nine borders are expected, from x = 2
    // to x = 18.
    expectLines(groups[0], true, multiplesOf(2.0, 20.0), "stripes");
    kind.releaseContext(0);
  });
}

struct NameCase
{
  const char *folder;
  const char *name;
};

// A backslash does not split the path, and a trailing slash gives an empty name.
TEST(CustomInfillerFolder, NameIsTheTextAfterTheLastSlash)
{
  const NameCase cases[] = {
    {".../korvan-infillers/waves", "waves"},
    {"a\\b\\waves", "a\\b\\waves"},
    {"waves", "waves"},
    {"/x/y/", ""},
  };
  for (const NameCase &c : cases) {
    EXPECT_EQ(CustomInfiller::nameOfFolder(c.folder), c.name) << c.folder;
  }
}

struct PassesCase
{
  const char *source;
  int passes;
};

// The source is searched as plain text, so a statement inside a comment counts. Spaces, tabs and
// line breaks may stand around the equals sign, a candidate without digits is passed over (x, then
// 5), leading zeros are read as decimal, and a source without a statement gets one pass.
TEST(CustomInfillerFolder, PassCountIsTheFirstNumPassesStatement)
{
  const PassesCase cases[] = {
    {"// numPasses = 2\n// numPasses = 3\n", 2},
    {"numPasses=0", 0},
    {"/* numPasses = 4 */ vec4 cellular(vec3 p) { return vec4(1.0); }", 4},
    {"vec4 cellular(vec3 p) { return vec4(1.0); }", 1},
    {"numPasses = x; numPasses\t=\n 5", 5},
    {"numPasses == 3", 1},
    {"numPassesnumPasses = 7", 7},
    {"numPasses = 12abc", 12},
    {"numPasses = 007", 7},
  };
  for (const PassesCase &c : cases) {
    EXPECT_EQ(CustomInfiller::passesOfSource(c.source, "t"), c.passes) << c.source;
  }
  try {
    // Twenty nines exceed even an unsigned 64-bit integer. The count must not wrap or be cut but
    // end in a Fatal that names the infiller, which is what the second argument is for.
    CustomInfiller::passesOfSource("numPasses = 99999999999999999999", "huge");
    ADD_FAILURE() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("'huge'"), std::string::npos) << e.message();
  }
}

TEST_F(CustomTest, MissingShaderFileNamesTheFolderAsItIs)
{
  // Two of the names hold printf conversions. They must come out unchanged in the message, so the
  // folder may not be used as a format string on the way.
  for (const char *name : {"plain", "50%d", "%s%n"}) {
    const std::string folder = m_Assets.assetFolder() + "/" + name;
    // The folder exists but is empty, so the error is about the missing shader.glsl and not about
    // the folder. The constructor itself throws, which is why no GL context is needed here.
    std::filesystem::create_directories(folder);
    try {
      CustomInfiller kind(folder);
      ADD_FAILURE() << name << ": no exception";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()), "Custom infiller, shader file 'shader.glsl' missing in " + folder);
    }
  }
}

TEST_F(CustomTest, ParametersReachTheShaderFromTheBrushSettings)
{
  // A uniform ui_width becomes the parameter "width" and the setting "stripes_width_0": infiller
  // name, parameter, brush. ui_unused is never read by the shader, and a GLSL compiler may drop
  // such a uniform, so setting it must not upset the run.
  withInfillers({{"stripes",
                  "uniform float ui_width = 2.0; // stripe width (mm)\n"
                  "uniform bool ui_flip = false;\n"
                  "uniform int ui_unused = 4;\n"
                  "vec4 cellular(vec3 p) {\n"
                  "  float c = ui_flip ? p.y : p.x;\n"
                  "  return vec4(mod(floor(c / ui_width), 2.0), 0.0, 0.0, 1.0);\n"
                  "}\n"}});
  ASSERT_FALSE(m_Metrics->findSettingData("stripes_width_0").isNull());
  EXPECT_FLOAT_EQ(m_Metrics->brushShaderParameters(0)["stripes"]["width"].f, 2.0f);
  // Set in the parent before the child starts, so the child works on the changed settings. The new
  // width moves the borders to 3, 6 ... 18 mm, six lines instead of nine.
  m_Metrics->setValueFromString("stripes_width_0", "3", false);
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("stripes"));
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 1u);
    expectLines(groups[0], true, multiplesOf(3.0, 20.0), "width 3");
    kind.releaseContext(0);
  });
  // The width of 3 is still in force, so the same offsets are expected, now measured along y.
  m_Metrics->setValueFromString("stripes_flip_0", "true", false);
  ASSERT_TRUE(m_Metrics->brushShaderParameters(0)["stripes"]["flip"].b);
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("stripes"));
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 1u);
    expectLines(groups[0], false, multiplesOf(3.0, 20.0), "flipped");
    kind.releaseContext(0);
  });
}

TEST_F(CustomTest, PassUniformCountsThePasses)
{
  // Any pass number but 0 and 1 gives "cross" a single colour and so no border. Two full groups
  // therefore show that u_Pass took exactly the values 0 and 1, in that order.
  withInfillers({{"cross", "// numPasses = 2\n"
                           "uniform int u_Pass;\n"
                           "vec4 cellular(vec3 p) {\n"
                           "  float c = u_Pass == 0 ? p.x : (u_Pass == 1 ? p.y : 0.0);\n"
                           "  return vec4(mod(floor(c / 5.0), 2.0), 0.0, 0.0, 1.0);\n"
                           "}\n"},
                 {"later", "// numPasses = 2\n"
                           "uniform int u_Pass;\n"
                           "vec4 cellular(vec3 p) {\n"
                           "  return u_Pass == 0 ? vec4(0.5) : vec4(mod(floor(p.y / 4.0), 2.0), 0.0, 0.0, 1.0);\n"
                           "}\n"},
                 {"none", "// numPasses=0\n" + std::string(StripesShader)}});
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("cross"));
    ASSERT_EQ(kind.numPasses(), 2);
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 2u);
    expectLines(groups[0], true, {5.0, 10.0, 15.0}, "pass 0");
    expectLines(groups[1], false, {5.0, 10.0, 15.0}, "pass 1");
    kind.releaseContext(0);
  });
  // Pass 0 one colour, pass 1 stripes: one set, pass 1's.
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("later"));
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 1u);
    expectLines(groups[0], false, {4.0, 8.0, 12.0, 16.0}, "pass 1 only");
    kind.releaseContext(0);
  });
  // No pass: the layer is handled with no line.
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("none"));
    EXPECT_EQ(kind.numPasses(), 0);
    const auto groups = square20(kind);
    // The shader text would draw stripes if it ran, so an empty result shows that no pass was
    // drawn. square20 has already checked that the layer counts as handled.
    EXPECT_TRUE(groups.empty());
    kind.releaseContext(0);
  });
}

TEST_F(CustomTest, NozzleAndLayerHeightReachTheShader)
{
  // Borders at x = 10 nozzle diameters (0.4 mm: 4 mm) and y = 50 layer
  // heights (0.2 mm: 10 mm).
  withInfillers({{"sizes", "vec4 cellular(vec3 p) {\n"
                           "  return vec4(p.x < 10.0 * nozzle_diameter() ? 1.0 : 0.0,\n"
                           "              p.y < 50.0 * layer_height() ? 1.0 : 0.0, 0.0, 1.0);\n"
                           "}\n"}});
  // The nozzle diameter of 0.4 mm comes from withInfillers; the layer height is set here, before
  // the infiller is configured.
  m_Metrics->z_layer_height_mm = 0.2f;
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("sizes"));
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 1u);
    // Needed by the calls but not checked: the group holds borders of both directions, so the
    // lines running the other way count as skewed in each call.
    int skew = 0;
    const auto alongY = offsetsAlong(groups[0], 1.0, 0.0, skew, 1.0, 0.1);
    const auto alongX = offsetsAlong(groups[0], 0.0, 1.0, skew, 1.0, 0.1);
    ASSERT_FALSE(alongY.empty());
    ASSERT_FALSE(alongX.empty());
    EXPECT_NEAR(alongY.front(), 4.0, 0.08);
    EXPECT_NEAR(alongX.front(), 10.0, 0.08);
    kind.releaseContext(0);
  });
}

TEST_F(CustomTest, PaintedPercentageReachesTheShaderThroughItsTexture)
{
  // Painted 0 on the left half of the box, 255 on the right: density() reads
  // 0 % and 100 %, so the shader's border lies at x = 10 mm.
  withInfillers({{"painted", "vec4 cellular(vec3 p) { return vec4(density(p) > 50.0 ? 1.0 : 0.0, 0.0, 0.0, 1.0); }\n"}});
  // The loops write cells 32 to 63 along x. The left half keeps what allocate leaves there, which
  // the test takes as 0.
  density()->field.allocate(64, 64, 64);
  for (uint32_t z = 0; z < 64; ++z) {
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 32; x < 64; ++x) {
        density()->field.at(x, y, z) = Cadmo::Math::v4b(255, 255, 255, 255);
      }
    }
  }
  // Must be the box that square20 configures. 64 cells over 20 mm are 0.3125 mm each, so cell 32
  // starts at exactly 10 mm.
  density()->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0, 0, 0), v3f(20, 20, 10));
  GL_CHILD([&] {
    CustomInfiller kind(folderOf("painted"));
    const auto groups = square20(kind);
    ASSERT_EQ(groups.size(), 1u);
    // Checked before releaseContext, while the context still holds its textures.
    EXPECT_FALSE(kind.context()->m_Textures[0].isNull());
    expectLines(groups[0], true, {10.0}, "painted halves");
    kind.releaseContext(0);
  });
}

// Layer generation of the cellular infillers on llvmpipe: picture size,
// percentage gate, border tracing, clipping and simplification, passes.
#include "InfillerCellularTestSupport.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstdlib>

using namespace cellular_test;
using Cadmo::GLHelpers::Viewport;

namespace {

// Without a change of colour there is no border, so layers drawn with this text give no outlines.
const char *const OneColour = "vec4 cellular(vec3 w) { return vec4(0.2, 0.4, 0.6, 1.0); }\n";

} // namespace

struct PictureCase
{
  int multiplier;
  int64_t width, height; // units of 0.001 mm
  int w, h;
};

TEST_F(CellularTest, PictureIsTheSurfacesBoxInPixelsOfAFifthOfTheNozzle)
{
  // With a pixel of 0.08 mm, 19.99 mm is 249.875 pixels and becomes 250, and 9.99 mm becomes 125.
  // Multiplier 2 halves the pixel to 0.04 mm, which doubles both counts.
  const PictureCase cases[] = {
    {1, 19990, 9990, 250, 125},
    {2, 19990, 9990, 500, 250},
  };
  for (const PictureCase &c : cases) {
    m_Metrics->celullar_infill_sampling_quality_multiplier = c.multiplier;
    GL_CHILD([&] {
      TestKind kind(OneColour);
      configure(kind);
      // The viewport in force before the layer is kept for comparison, because generation switches
      // to the picture's size and has to switch back.
      const Viewport before = Viewport::current();
      bool result = false;
      auto groups = layer(kind, 0, 0.2f, {square(0, 0, c.width, c.height)}, result);
      // A drawn layer without borders is still a success; only the groups stay empty.
      EXPECT_TRUE(result);
      EXPECT_TRUE(groups.empty());
      ASSERT_EQ(kind.m_Viewports.size(), 1u);
      EXPECT_EQ(kind.m_Viewports[0].x, 0);
      EXPECT_EQ(kind.m_Viewports[0].y, 0);
      EXPECT_EQ(kind.m_Viewports[0].width, c.w) << "multiplier " << c.multiplier;
      EXPECT_EQ(kind.m_Viewports[0].height, c.h) << "multiplier " << c.multiplier;
      const Viewport after = Viewport::current();
      EXPECT_EQ(after.width, before.width);
      EXPECT_EQ(after.height, before.height);
      kind.releaseContext(0);
    });
  }
}

// The keys and the field take the place of the constant percentage when present. The result is
// what generate returns, and draws is the number of passes that reached the GPU.
struct GateCase
{
  const char *what;
  float percentage;
  std::vector<std::pair<double, double>> keys;
  bool field;
  float nozzle;
  Paths surfaces;
  bool result;
  int draws;
};

TEST_F(CellularTest, PercentageAndPictureSizeDecideWhetherTheLayerIsDrawn)
{
  const Paths square20 = {square(0, 0, 20000, 20000)};
  // The limit of 5 % is inclusive. With keys, the value at the layer's height decides and the
  // constant is ignored, in both directions. A field passes even when all its voxels are 0. A
  // percentage below the limit is a success without drawing, while a missing surface or a box too
  // small for the pixel returns false.
  const GateCase cases[] = {
    {"4.9 %", 4.9f, {}, false, 0.4f, square20, true, 0},
    {"5 %", 5.0f, {}, false, 0.4f, square20, true, 1},
    {"4 % at z 2 per layer", 50.0f, {{0.0, 4.0}, {10.0, 4.0}}, false, 0.4f, square20, true, 0},
    {"50 % at z 2 per layer", 1.0f, {{0.0, 50.0}, {10.0, 50.0}}, false, 0.4f, square20, true, 1},
    {"field of 0 %", 0.0f, {}, true, 0.4f, square20, true, 1},
    {"0.1 mm strip, pixel 0.08", 20.0f, {}, false, 0.4f, {square(0, 0, 100, 20000)}, true, 1},
    {"0.1 mm strip, pixel 0.2", 20.0f, {}, false, 1.0f, {square(0, 0, 100, 20000)}, false, 0},
    {"no surface", 20.0f, {}, false, 0.4f, {}, false, 0},
  };
  for (const GateCase &c : cases) {
    setDensity(c.percentage);
    // The setting is shared by all cases, so keys and field are reset each time; otherwise the
    // field case would open the gate for those after it.
    density()->key_values = c.keys;
    density()->field.clear();
    if (c.field) {
      density()->field.allocate(64, 64, 64);
    }
    m_Metrics->nozzle_diameter_mm[0] = c.nozzle;
    GL_CHILD([&] {
      TestKind kind(halvesCode());
      configure(kind);
      // A made-up group is passed in so that a layer which is not drawn can be seen to leave the
      // caller's outlines alone.
      Infiller::OutlineGroups groups(1, Paths{{IntPoint(1, 2), IntPoint(3, 4)}});
      const bool result = kind.generate(0, 2.0f, 0.2, 0, c.surfaces, groups);
      EXPECT_EQ(result, c.result) << c.what;
      EXPECT_EQ(int(kind.m_Viewports.size()), c.draws) << c.what;
      if (c.draws == 0) {
        EXPECT_EQ(groups.size(), 1u) << c.what << ": outlines unchanged";
      }
      // Testing the draw count first protects the index, since the case without surfaces has no
      // element 0. The strip is 0.1 / 0.08 = 1.25 pixels wide, which is rounded up to 2.
      if (c.draws == 1 && c.surfaces[0][1].X == 100) {
        EXPECT_EQ(kind.m_Viewports[0].width, 2) << c.what;
      }
      kind.releaseContext(0);
    });
  }
}

// The number of groups is the count of passes expected to leave lines, which can be smaller than
// the number of passes.
struct BorderCase
{
  const char *what;
  const char *code;
  int passes;
  size_t groups;
};

TEST_F(CellularTest, BordersBetweenColoursBecomeClippedSimplifiedPolylines)
{
  // Colours are compared in all four channels, so alpha alone makes a border. In the last case
  // pass 0 is drawn but has a single colour, so only pass 1 adds a group.
  const BorderCase cases[] = {
    {"red and green halves", halvesCode(), 1, 1},
    {"halves differing only in alpha",
     "vec4 cellular(vec3 w) { return w.x < 10.0 ? vec4(0.5, 0.5, 0.5, 1.0) : vec4(0.5, 0.5, 0.5, 0.0); }\n", 1, 1},
    {"one colour", OneColour, 1, 0},
    {"pass 0 one colour, pass 1 halves",
     "uniform int u_TestPass;\n"
     "vec4 cellular(vec3 w) { return (u_TestPass == 0 || w.x < 10.0) ? vec4(1, 0, 0, 1) : vec4(0, 1, 0, 1); }\n",
     2, 1},
  };
  for (const BorderCase &c : cases) {
    GL_CHILD([&] {
      TestKind kind(c.code, c.passes);
      configure(kind);
      bool result = false;
      auto groups = layer(kind, 0, 0.2f, squareSurface(), result);
      EXPECT_TRUE(result) << c.what;
      EXPECT_EQ(int(kind.m_Viewports.size()), c.passes) << c.what;
      ASSERT_EQ(groups.size(), c.groups) << c.what;
      if (c.groups == 1) {
        ASSERT_EQ(groups[0].size(), 1u) << c.what;
        const Path &line = groups[0][0];
        // The traced border has a point for each pixel row it passes; simplification must reduce
        // the straight line to its two ends.
        ASSERT_EQ(line.size(), 2u) << c.what;
        for (const IntPoint &p : line) {
          // The halves meet at 10 mm, or 10000 units, and the tolerance of 80 units is one pixel.
          EXPECT_NEAR(double(p.X), 10000.0, 80.0) << c.what;
          EXPECT_GE(p.Y, 0) << c.what;
          EXPECT_LE(p.Y, 20000) << c.what;
          EXPECT_EQ(p.Z, 0) << c.what;
        }
        // The line may run up or down, hence the absolute value. Up to 1 mm of the 20 mm may be
        // missing at the ends.
        EXPECT_GT(std::llabs(line[1].Y - line[0].Y), 19000) << c.what;
      }
      kind.releaseContext(0);
    });
  }
}

TEST_F(CellularTest, LabelsAreTheFourBytesWithRowZeroAtTheBottom)
{
  GL_CHILD([&] {
    // Red 1/255 at the top half, then alpha and blue set below 10 mm in y.
    TestKind kind("vec4 cellular(vec3 w) { return w.y < 10.0 ? vec4(1.0, 2.0, 3.0, 4.0) / 255.0"
                  " : vec4(255.0, 0.0, 0.0, 128.0) / 255.0; }\n");
    configure(kind);
    CellularInfiller::Picture picture;
    const std::vector<int32_t> labels = kind.labelsOf(squareSurface(), 0.2f, picture);
    ASSERT_EQ(labels.size(), size_t(picture.w) * size_t(picture.h));
    // Red is the lowest byte, then green, blue and alpha, and the first label belongs to the
    // bottom row, where y is below 10 mm.
    EXPECT_EQ(labels.front(), 1 + 256 * 2 + 65536 * 3 + 16777216 * 4);
    // An alpha of 128 sets the top bit and makes the signed label negative, so the comparison is
    // made unsigned.
    EXPECT_EQ(uint32_t(labels.back()), 255u + 128u * 16777216u);
    kind.releaseContext(0);
  });
}

TEST_F(CellularTest, LatticePointsRoundHalvesAwayFromZero)
{
  // Pixels of 0.08 mm, units of 0.16 mm, the picture 0.08 mm below and left
  // of the corner: lattice point (a, b) lies at ((a - 1) / 2, (b - 1) / 2)
  // units.
  m_Metrics->xy_mm_per_int = 0.16f;
  TestKind kind(halvesCode());
  // Only metrics and parameters are set. Tracing borders works on labels in memory, so no GL
  // context or program is needed here.
  kind.setMetrics(m_Metrics.get());
  kind.setParameters(v3f(0.08f, 0.08f, 0), v3f(20, 20, 10), v3f(0, 0, 0), v3f(20, 20, 10), v3f(0, 0, 0),
                     v3f(20, 20, 10));
  CellularInfiller::Picture picture;
  picture.pixel = 0.08f;
  picture.w = 4;
  picture.h = 2;
  picture.width = picture.height = 0.32f;
  // Columns 0-1 one label, 2-3 another: one border along a = 2, b = 0..2.
  const std::vector<int32_t> labels = {7, 7, 9, 9, 7, 7, 9, 9};
  const Paths borders = kind.bordersOf(picture, labels);
  ASSERT_EQ(borders.size(), 1u);
  // All three lattice points stay, including the middle one of a straight line: simplification is
  // not part of bordersOf.
  ASSERT_EQ(borders[0].size(), 3u);
  // A set leaves open from which end the border was traced.
  std::set<std::pair<int64_t, int64_t>> points;
  for (const IntPoint &p : borders[0]) {
    points.insert({p.X, p.Y});
    EXPECT_EQ(p.Z, 0);
  }
  // x: 0.5 -> 1; y: -0.5 -> -1, 0 -> 0, 0.5 -> 1.
  const std::set<std::pair<int64_t, int64_t>> expected = {{1, -1}, {1, 0}, {1, 1}};
  EXPECT_EQ(points, expected);
}

TEST_F(CellularTest, ThinStripMissedByOnePassStillGetsTheOthers)
{
  GL_CHILD([&] {
    // Pass 0: vertical borders every 2 mm; pass 1: horizontal ones. A strip
    // 1 mm wide between two vertical borders gets only horizontal lines.
    TestKind kind("uniform int u_TestPass;\n"
                  "vec4 cellular(vec3 w) {\n"
                  "  float c = u_TestPass == 0 ? floor(w.x / 2.0) : floor(w.y / 2.0);\n"
                  "  return vec4(mod(c, 2.0), 0.0, 0.0, 1.0);\n"
                  "}\n",
                  2);
    configure(kind);
    bool result = false;
    // The strip covers x from 2.5 to 3.5 mm, between the vertical borders at 2 and 4 mm, so
    // clipping leaves nothing of pass 0.
    auto groups = layer(kind, 0, 0.2f, {square(2500, 0, 3500, 20000)}, result);
    EXPECT_TRUE(result);
    EXPECT_EQ(kind.m_Viewports.size(), 2u);
    ASSERT_EQ(groups.size(), 1u);
    // Horizontal borders lie at y = 2, 4 and so on to 18 mm, nine inside the strip; the check asks
    // for at least eight.
    EXPECT_GE(groups[0].size(), 8u);
    for (const Path &line : groups[0]) {
      EXPECT_EQ(line.front().Y, line.back().Y);
    }
    kind.releaseContext(0);
  });
}

TEST_F(CellularTest, ProgramIsBuiltOncePerBrush)
{
  GL_CHILD([&] {
    TestKind kind(halvesCode());
    configure(kind);
    // The program already exists after configure. Its id is compared after each slice, so a
    // rebuild in any layer would show.
    const unsigned program = kind.context()->m_Program.shader().glId();
    bool result = false;
    for (unsigned slice = 0; slice < 3; ++slice) {
      layer(kind, slice, 0.2f * float(slice + 1), squareSurface(), result);
      EXPECT_EQ(kind.context()->m_Program.shader().glId(), program);
    }
    kind.releaseContext(0);
    EXPECT_EQ(kind.context(), nullptr);
  });
}

TEST_F(CellularTest, PassSetUpThatThrowsLeavesViewportAndFramebufferAsTheyWere)
{
  GL_CHILD([&] {
    TestKind kind(halvesCode());
    // The exception comes from the middle of a pass, when viewport and framebuffer have already
    // been switched, so the clean-up has to work while the stack unwinds.
    kind.m_PrePass = [](CellularInfillerContext &, int) { throw Cadmo::Errors::Fatal("set-up failed"); };
    configure(kind);
    // Unusual numbers make sure that a match below means the old viewport was restored, not that a
    // default happened to agree.
    Viewport::apply(Viewport{1, 2, 30, 40});
    GLint framebufferBefore = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebufferBefore);
    bool result = false;
    try {
      layer(kind, 0, 0.2f, squareSurface(), result);
      ADD_FAILURE() << "no exception";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), "set-up failed");
    }
    const Viewport now = Viewport::current();
    EXPECT_EQ(now.x, 1);
    EXPECT_EQ(now.y, 2);
    EXPECT_EQ(now.width, 30);
    EXPECT_EQ(now.height, 40);
    GLint framebuffer = -1, program = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(framebuffer, framebufferBefore);
    // The program is not left in use either, by GL's own account and by the wrapper's.
    EXPECT_EQ(program, 0);
    EXPECT_FALSE(kind.context()->m_Program.shader().isActive());
    kind.releaseContext(0);
  });
}

// The change is applied to fresh metrics before the infiller sees them, and the message is a part
// of the text the exception must contain.
struct FatalCase
{
  const char *what;
  std::function<void(MetricsFDM &)> change;
  int brush;
  int64_t side; // of the square surface, units
  const char *message;
};

TEST_F(CellularTest, MissingSettingsAndOversizedPicturesRaiseFatalNamingTheSetting)
{
  // A 2 m box at 0.08 mm a pixel would need 25000 pixels a side. Its message names the multiplier,
  // the setting that controls the pixel size.
  const FatalCase cases[] = {
    {"no percentage", [](MetricsFDM &m) { m.removeSetting("infill_percentage_0"); }, 0, 20000,
     "infill_percentage_0"},
    {"brush past the list", [](MetricsFDM &) {}, 300, 20000, "infill_percentage_300"},
    {"no extruder", [](MetricsFDM &m) { m.removeSetting("extruder_0"); }, 0, 20000, "extruder_0"},
    {"no nozzle", [](MetricsFDM &m) { m.removeSetting("nozzle_diameter_mm_0"); }, 0, 20000, "nozzle_diameter_mm_0"},
    {"no multiplier", [](MetricsFDM &m) { m.removeSetting("celullar_infill_sampling_quality_multiplier"); }, 0,
     20000, "celullar_infill_sampling_quality_multiplier"},
    {"multiplier 0", [](MetricsFDM &m) { m.celullar_infill_sampling_quality_multiplier = 0; }, 0, 20000,
     "celullar_infill_sampling_quality_multiplier"},
    {"2 m box", [](MetricsFDM &) {}, 0, 2000000, "celullar_infill_sampling_quality_multiplier"},
  };
  for (const FatalCase &c : cases) {
    GL_CHILD([&] {
      // Each case gets its own metrics, since a removed setting would be missing for the next one.
      // They are declared ahead of the infiller, which holds a bare pointer to them, and so are
      // destroyed after it.
      std::unique_ptr<MetricsFDM> metrics = m_Assets.makeMetrics();
      metrics->xy_mm_per_int = 0.001f;
      c.change(*metrics);
      TestKind kind(halvesCode());
      kind.setMetrics(metrics.get());
      kind.setNumSlices(10);
      kind.setParameters(v3f(0, 0, 0), v3f(20, 20, 10), v3f(0, 0, 0), v3f(20, 20, 10), v3f(0, 0, 0),
                         v3f(20, 20, 10));
      // Preparing is outside the try block: it must succeed even with a setting missing, and the
      // error is expected only from generate.
      kind.prepareInfill(c.brush);
      Infiller::OutlineGroups groups;
      try {
        kind.generate(0, 0.2f, 0.2, c.brush, {square(0, 0, c.side, c.side)}, groups);
        ADD_FAILURE() << c.what << ": no exception";
      } catch (const Cadmo::Errors::Fatal &e) {
        EXPECT_NE(std::string(e.message()).find(c.message), std::string::npos) << c.what << ": " << e.message();
      }
      // All settings and sizes are checked before the first pass, so a refused layer draws
      // nothing.
      EXPECT_TRUE(kind.m_Viewports.empty()) << c.what << ": nothing drawn";
      kind.releaseContext(c.brush);
    });
  }
}

TEST_F(CellularTest, KindWithoutOptionOrCustomTextFailsToBuildItsProgram)
{
  GL_CHILD([&] {
    TestKind kind("");
    bool thrown = false;
    try {
      configure(kind);
    } catch (const Cadmo::GLHelpers::GLException &e) {
      // The exception's text has to mention the function that the program's main part calls and
      // nobody defined.
      thrown = true;
      EXPECT_NE(std::string(e.message()).find("cellular"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(thrown);
    // The context outlives the failed build and still has to be released; releasing without one
    // would end the process, as the next test shows.
    kind.releaseContext(0);
  });
}

TEST(CellularInfillerLifeCycle, ReleasingWithoutContextEndsTheProcess)
{
  // The assertion ends the whole process, so the call runs in a child, and the parent judges it by
  // exit status and error output.
  glTest::ChildResult child = glTest::runInChild([] {
    TestKind kind(halvesCode());
    kind.releaseContext(0);
  });
  EXPECT_NE(child.status, 0);
  EXPECT_NE(child.errors.find("**ASSERT FAILED** m_Context != NULL"), std::string::npos) << child.errors;
}

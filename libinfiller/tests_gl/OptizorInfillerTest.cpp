// The orientation-field infiller with the real FDM settings on a headless
// context: its set-up lines, the spacing and direction of its lines on square
// and oblong boxes, the image and curved-surface sources, and the outlines
// with their flow ratios. Each GL test runs in a child process.
#include "GLHelpersTestSupport.h"
#include "InfillerTestSupport.h"

#include "CurvedSlicingPlan.h"
#include "OptizorInfiller_fdm.h"
#include "ToolpathProcessor.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/ImageFormat_PNG.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using infiller_test::square;
using ClipperLib::Path;
using ClipperLib::Paths;
using Cadmo::Math::v3f;

namespace {

// A test changes the settings first, then calls prepare, then outlines, because prepare reads the
// settings when it configures the infiller.
class OptizorInfillerTest : public infiller_test::InfillerTest
{
protected:
  OptizorInfillerTest() { setDensity(50.0f); }

  void prepare(OptizorInfiller &inf, float sx = 10.0f, float sy = 10.0f)
  {
    configure(inf, v3f(0, 0, 0), v3f(sx, sy, 10.0f));
  }
  // The layer's outlines and their ratios.
  bool outlines(OptizorInfiller &inf, const Paths &surfaces, Infiller::OutlineGroups &groups,
                Infiller::VertexAttributes &attributes, unsigned slice = 0)
  {
    // prepareLayer has to run before generateWithAttributes, and with the same slice and height,
    // since it sets up the phase or, when settings vary with height, the whole field of that
    // layer. Layers are 0.2 mm thick, so slice 3 lies at 0.6 mm.
    int32_t rect[4] = {0, 0, 0, 0};
    inf.prepareLayer(slice, rect, 0.2f * float(slice), 0.2, 0);
    return inf.generateWithAttributes(slice, 0.2f * float(slice), 0.2, 0, surfaces, groups, attributes);
  }
  // Returns an absolute path, so the error messages that quote it can be compared word for word.
  std::string writePng(const std::string &name, const Cadmo::Image::Image &image)
  {
    const std::string path = (std::filesystem::current_path() / name).string();
    Cadmo::Image::ImageFormat_PNG().save(path.c_str(), image);
    return path;
  }
  // Takes effect at the next prepare; an infiller already prepared keeps its field.
  void setImage(const std::string &path) { m_Metrics->brush(0).optizor_image_field = path; }
};

// The median distance (mm) between neighbouring lines, each line placed by
// the mean of its x (axis 0) or y (axis 1); only lines longer than 'minLength'.
double medianSpacing(const Paths &lines, int axis, double minLength)
{
  std::vector<double> at;
  for (const Path &p : lines) {
    const double dx = double(p.back().X - p.front().X), dy = double(p.back().Y - p.front().Y);
    // Lengths are given in mm and coordinates in 0.001 mm, hence the factor. Each path needs at
    // least one vertex, as its ends are read without a check.
    if (std::hypot(dx, dy) < minLength * 1000.0) {
      continue;
    }
    double sum = 0.0;
    for (const auto &q : p) {
      sum += double(axis == 0 ? q.X : q.Y);
    }
    at.push_back(sum / double(p.size()) / 1000.0);
  }
  std::sort(at.begin(), at.end());
  std::vector<double> gaps;
  for (size_t k = 1; k < at.size(); ++k) {
    // Pieces of one line cut in two lie at nearly the same place. Gaps up to 0.2 mm are taken for
    // such pieces and dropped, or they would pull the median towards 0.
    if (at[k] - at[k - 1] > 0.2) {
      gaps.push_back(at[k] - at[k - 1]);
    }
  }
  // Fewer than two separate lines give 0, which fails the callers' comparison with 0.8 instead of
  // reading outside the list.
  if (gaps.empty()) {
    return 0.0;
  }
  std::sort(gaps.begin(), gaps.end());
  // With an even number of gaps this is the upper of the two middle ones: 0.7 and 0.8 give 0.8.
  return gaps[gaps.size() / 2];
}

// Lines whose ends are further apart along 'axis' than across it.
int linesAlong(const Paths &lines, int axis)
{
  int n = 0;
  for (const Path &p : lines) {
    const double dx = std::fabs(double(p.back().X - p.front().X)), dy = std::fabs(double(p.back().Y - p.front().Y));
    // Adds the comparison as 0 or 1. A line at exactly 45 degrees, or a closed one whose ends
    // meet, counts for neither axis.
    n += axis == 0 ? dx > dy : dy > dx;
  }
  return n;
}

} // namespace

TEST_F(OptizorInfillerTest, PrintsFrequencyAndResolution)
{
  // Run directly and not through GL_CHILD, because the child's error output is needed here to look
  // for the printed lines.
  const glTest::ChildResult r = glTest::runWithContext([&] {
    OptizorInfiller inf;
    prepare(inf);
    EXPECT_EQ(inf.m_FieldSize, 50);
    EXPECT_TRUE(inf.m_Optimized);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  // The frequency is 10 / 0.4 * pi * 0.5 = 39.2699: box side over line width, times pi, times the
  // density. The 200 pixels over the 10 mm side are four to each of the 50 field cells.
  EXPECT_NE(r.errors.find("[optizor frequency ] 39.2699"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("[optizor resolution] 200x200"), std::string::npos) << r.errors;
}

TEST_F(OptizorInfillerTest, LinesFollowTheDirectionAtTheDensitySpacing)
{
  struct Case
  {
    float theta, sx, sy;
    int along; // axis the lines run along
  };
  // At 0 degrees the lines run along y, at 90 along x. The oblong boxes, longer in x and then in
  // y, show that neither direction nor spacing is stretched with the box.
  const std::vector<Case> cases = {{0, 10, 10, 1}, {90, 10, 10, 0}, {0, 10, 5, 1}, {90, 10, 5, 0},
                                   {0, 5, 10, 1},  {90, 5, 10, 0}};
  for (const Case &c : cases) {
    GL_CHILD([&] {
      m_Metrics->brush(0).phasor_infill_theta = c.theta;
      OptizorInfiller inf;
      prepare(inf, c.sx, c.sy);
      Infiller::OutlineGroups groups;
      Infiller::VertexAttributes attributes;
      const Paths surface = {square(0, 0, int64_t(c.sx * 1000), int64_t(c.sy * 1000))};
      ASSERT_TRUE(outlines(inf, surface, groups, attributes));
      ASSERT_EQ(groups.size(), 1u);
      const Paths &lines = groups[0];
      // Allows about a tenth of the lines to stray, such as short pieces at the box sides. In
      // integers, 12 lines need more than 108 / 10 = 10 to agree, and an empty group fails because
      // 0 is not greater than 0.
      EXPECT_GT(linesAlong(lines, c.along), int(lines.size()) * 9 / 10)
          << "theta " << c.theta << " box " << c.sx << " x " << c.sy;
      // Lines along y are told apart by their x and the other way round, hence 1 - c.along. The 2
      // mm minimum keeps fragments out of the median.
      const double spacing = medianSpacing(lines, 1 - c.along, 2.0);
      EXPECT_NEAR(spacing, 0.8, 0.08) << "theta " << c.theta << " box " << c.sx << " x " << c.sy;
    });
  }
}

TEST_F(OptizorInfillerTest, OutlinesCarryOneRatioPerVertex)
{
  GL_CHILD([&] {
    OptizorInfiller inf;
    prepare(inf);
    // Both lists start with one entry, so the checks below show that the layer is appended at
    // index 1 and that what was there stays.
    Infiller::OutlineGroups groups(1);
    Infiller::VertexAttributes attributes(1);
    ASSERT_TRUE(outlines(inf, {square(2000, 2000, 8000, 8000)}, groups, attributes));
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(attributes.size(), 2u);
    ASSERT_EQ(attributes[1].size(), groups[1].size());
    EXPECT_FALSE(groups[1].empty());
    for (size_t k = 0; k < groups[1].size(); ++k) {
      // The two lists are matched by index alone, path by path and vertex by vertex. A size
      // mismatch would give a vertex the ratio of another, so it ends the test.
      ASSERT_EQ(attributes[1][k].size(), groups[1][k].size());
      for (float r : attributes[1][k]) {
        EXPECT_GE(r, 0.01f);
        EXPECT_LE(r, 2.0f);
      }
      for (const auto &p : groups[1][k]) {
        EXPECT_EQ(p.Z, 0);
        EXPECT_TRUE(p.X >= 2000 && p.X <= 8000 && p.Y >= 2000 && p.Y <= 8000);
      }
    }
    // A surface between two borders: taken care of, nothing added.
    Infiller::OutlineGroups none;
    Infiller::VertexAttributes noRatios;
    EXPECT_TRUE(outlines(inf, {square(20000, 20000, 20100, 20100)}, none, noRatios));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(noRatios.empty());
  });
}

TEST(OptizorLineDensity, WindowOfTheDensityImage)
{
  using Cadmo::Image::ImageRGBA;
  ImageRGBA black(32, 32, 0);
  // The estimate does not fall below 1, even for a fully black image.
  EXPECT_FLOAT_EQ(OptizorInfiller::estimateLineDensity(10, 10, black), 1.0f);
  ImageRGBA white(32, 32, 255);
  // For white the value is 1.5 * 255 / 127 = 3.0118, the same number that is written out in the
  // next check.
  EXPECT_NEAR(OptizorInfiller::estimateLineDensity(10, 10, white), 1.5 * 255.0 / 127.0, 1e-4);
  EXPECT_NEAR(OptizorInfiller::estimateLineDensity(10, 10, white), 3.0118, 1e-4);
  ImageRGBA edge(32, 32, 0);
  for (int y = 0; y < 32; ++y) {
    edge.pixel(0, y)[0] = 255;
  }
  // The point lies one pixel from the image side. One bright column next to it is not enough to
  // lift the estimate above 1.
  EXPECT_FLOAT_EQ(OptizorInfiller::estimateLineDensity(1, 10, edge), 1.0f);
  ImageRGBA few(32, 32, 0);
  few.pixel(10, 10)[0] = 127;
  EXPECT_FLOAT_EQ(OptizorInfiller::estimateLineDensity(10, 10, few), 1.0f);
  // The ratios of the two extremes with the magic number 90.
  const double magic = 90.0 / 127.0;
  // Follows the formula 1 / ((density - magic) * 0.5 + 1) with magic = 0.70866. Density 1 gives 1
  // / 1.14567 = 0.87285, and density 3.0118 gives 1 / 2.15157 = 0.46478, so denser places get a
  // smaller ratio.
  EXPECT_NEAR(1.0 / ((1.0 - magic) * 0.5 + 1.0), 0.87285, 1e-5);
  EXPECT_NEAR(1.0 / ((1.5 * 255.0 / 127.0 - magic) * 0.5 + 1.0), 0.46478, 1e-5);
}

TEST_F(OptizorInfillerTest, ImageSource)
{
  Cadmo::Image::ImageRGB rgb(2, 1, 0);
  // A grey value v stands for the angle v / 255 * pi, so 85 gives pi / 3 and 170 gives 2 pi / 3.
  rgb.pixel(0, 0) = Cadmo::Image::ImageRGB::Pixel(85);
  rgb.pixel(1, 0) = Cadmo::Image::ImageRGB::Pixel(170);
  const std::string rgbPath = writePng("two.png", rgb);
  Cadmo::Image::ImageRGBA faint(2, 1, 85), firm(2, 1, 85);
  for (int x = 0; x < 2; ++x) {
    // The two images differ in alpha alone and sit on either side of the threshold: at 127 a pixel
    // sets no direction, at 128 it does.
    faint.pixel(x, 0)[3] = 127;
    firm.pixel(x, 0)[3] = 128;
  }
  const std::string faintPath = writePng("faint.png", faint);
  const std::string firmPath = writePng("firm.png", firm);
  const std::string greyPath = writePng("grey.png", Cadmo::Image::ImageL8(2, 1, 85));
  GL_CHILD([&] {
    setImage(rgbPath);
    OptizorInfiller inf;
    prepare(inf);
    ASSERT_EQ(inf.m_FieldSize, 50);
    // The field is stored row by row, i + j * 50; the size check above must hold for this index to
    // be right.
    auto at = [&](int i, int j) { return inf.m_Optizor.m_Angles.at(size_t(i) + size_t(j) * 50); };
    EXPECT_NEAR(at(10, 20).angle, M_PI / 3.0, 1e-5);
    EXPECT_EQ(at(10, 20).mode, 1);
    EXPECT_NEAR(at(40, 20).angle, 2.0 * M_PI / 3.0, 1e-5);
    EXPECT_EQ(at(40, 20).mode, 1);
    // The image keeps its shape: two pixels by one over 50 cells make a band 25 cells high,
    // centred on rows 12.5 to 37.5. Row 5 lies outside and stays free with angle 0, while row 37
    // is still inside.
    EXPECT_EQ(at(10, 5).angle, 0.0f);
    EXPECT_EQ(at(10, 5).mode, 0);
    EXPECT_NEAR(at(10, 37).angle, M_PI / 3.0, 1e-5);
    EXPECT_EQ(at(10, 37).mode, 1);

    m_Metrics->brush(0).optizor_image_field_half_range = true;
    OptizorInfiller half;
    prepare(half);
    // Half range maps 0 to 255 onto pi / 2 instead of pi, so 85 gives pi / 6.
    EXPECT_NEAR(half.m_Optizor.m_Angles.at(10 + 20 * 50).angle, M_PI / 6.0, 1e-5);
    // The settings are shared by the infillers that follow in this child, so the option is put
    // back.
    m_Metrics->brush(0).optizor_image_field_half_range = false;

    setImage(faintPath);
    OptizorInfiller a;
    prepare(a);
    EXPECT_EQ(a.m_Optizor.m_Angles.at(10 + 20 * 50).mode, 0);
    setImage(firmPath);
    OptizorInfiller b;
    prepare(b);
    EXPECT_EQ(b.m_Optizor.m_Angles.at(10 + 20 * 50).mode, 1);

    setImage("/nonexistent/f.png");
    OptizorInfiller missing;
    try {
      // The image is read during prepare, so this call throws and the constructor above it does
      // not.
      prepare(missing);
      ADD_FAILURE() << "no error for a missing image";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()), "[OptizorInfiller::prepareInfill] image '/nonexistent/f.png' does not exist!");
    }
    setImage(greyPath);
    OptizorInfiller grey;
    try {
      prepare(grey);
      ADD_FAILURE() << "no error for a grey image";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()),
                "[OptizorInfiller::prepareInfill] image '" + greyPath + "' must be RGB with alpha channel optional");
    }
  });
}

namespace {

// A plan over the 10 mm box, 0.1 mm cells, whose top depth falls by 0.5 mm
// per mm along x (box height 10 mm), its mask full but for 'hole' cells.
void fillPlan(CurvedSlicingPlan &plan, int holeX0 = -1, int holeX1 = -1)
{
  // 100 cells of 0.1 mm cover the 10 mm box exactly.
  const int n = 100;
  plan.m_GridOrigin = Cadmo::Math::v2f(0.0f, 0.0f);
  plan.m_PixelSizeMM = 0.1;
  plan.m_TopOffset.allocate(n, n);
  plan.m_SolvedMask.allocate(n, n);
  // Depths are stored as integers with 2^24 units for the box height, so 1 mm is 1677721.6 units.
  // Column 20 holds 1.0 + 0.05 * 20 = 2 mm, stored as 3355443.
  const double unitsPerMM = std::ldexp(1.0, 24) / 10.0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      plan.m_TopOffset.at(x, y) = uint32_t(std::lround((1.0 + 0.5 * 0.1 * x) * unitsPerMM));
      // The hole covers holeX0 up to but not including holeX1. With both defaults at -1 no column
      // fits, and the mask stays full.
      plan.m_SolvedMask.at(x, y) = (x >= holeX0 && x < holeX1) ? 0 : 1;
    }
  }
}

} // namespace

TEST_F(OptizorInfillerTest, CurvedSource)
{
  m_Metrics->xy_mm_per_pixel = 0.05f; // cells of 0.2 mm: 50 x 50
  GL_CHILD([&] {
    // The infillers keep a pointer to the plan and not a copy, so it is declared first and
    // outlives them.
    CurvedSlicingPlan plan;
    fillPlan(plan);
    {
      OptizorInfiller inf(&plan);
      prepare(inf);
      ASSERT_EQ(inf.m_FieldSize, 50);
      for (int j = 0; j < 50; ++j) {
        for (int i = 0; i < 50; ++i) {
          const Optizor::s_angle a = inf.m_Optizor.m_Angles.at(size_t(i) + size_t(j) * 50);
          // On a surface without holes, directions are fixed on a sparse grid: columns and rows 0,
          // 16, 32 and 48, which makes 16 cells out of 2500.
          EXPECT_EQ(a.mode, (i % 16 == 0 && j % 16 == 0) ? 1 : 0) << i << ", " << j;
          // A line direction repeats after pi, so 0 and pi are equally right. The remainder brings
          // both to 0, the direction of the slope along x.
          EXPECT_NEAR(std::remainder(double(a.angle), M_PI), 0.0, 1e-4) << i << ", " << j;
        }
      }
    }
    // Leaves just the constraints next to the mask's border. The mask is full here, so no cell is
    // constrained.
    m_Metrics->curved_boundary_constraint_only = true;
    {
      OptizorInfiller inf(&plan);
      prepare(inf);
      for (const Optizor::s_angle &a : inf.m_Optizor.m_Angles) {
        EXPECT_EQ(a.mode, 0);
      }
    }
    m_Metrics->curved_boundary_constraint_only = false;
    // A hole over plan columns 40 to 59 (field columns 20 to 29).
    fillPlan(plan, 40, 60);
    for (float xyAngle : {10.0f, 0.0f}) {
      m_Metrics->curved_slicing_xy_angle = xyAngle;
      OptizorInfiller inf(&plan);
      prepare(inf);
      auto at = [&](int i, int j) { return inf.m_Optizor.m_Angles.at(size_t(i) + size_t(j) * 50); };
      // Row 5 is no multiple of 16, so the sparse grid plays no part in these checks. Column 25
      // lies inside the hole and gets neither a constraint nor an angle.
      EXPECT_EQ(at(25, 5).mode, 0);
      EXPECT_EQ(at(25, 5).angle, 0.0f);
      // Field column 19 lies over plan column 38, two plan cells from the hole.
      EXPECT_EQ(at(19, 5).mode, xyAngle > 0 ? 1 : 3);
      // Field column 30 lies over plan column 60, the first one behind the hole. Cells beside the
      // hole get mode 1 when the angle setting is above 0 and mode 3 when it is 0.
      EXPECT_EQ(at(30, 5).mode, xyAngle > 0 ? 1 : 3);
      EXPECT_EQ(at(10, 5).mode, 0);
    }
  });
}

TEST_F(OptizorInfillerTest, CurvedPlanDropsShortPieces)
{
  m_Metrics->xy_mm_per_pixel = 0.05f;
  GL_CHILD([&] {
    CurvedSlicingPlan plan;
    fillPlan(plan);
    OptizorInfiller inf(&plan);
    prepare(inf);
    Infiller::OutlineGroups groups;
    Infiller::VertexAttributes attributes;
    // A strip 0.5 mm wide across the lines: every piece is shorter than 0.8 mm.
    EXPECT_TRUE(outlines(inf, {square(0, 4000, 10000, 4500)}, groups, attributes));
    EXPECT_TRUE(groups.empty());
    // The same strip without a plan keeps its short pieces, which shows that they are dropped
    // because of the plan and not because the strip is too thin to hold lines.
    OptizorInfiller plain;
    prepare(plain);
    EXPECT_TRUE(outlines(plain, {square(0, 4000, 10000, 4500)}, groups, attributes));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].empty());
  });
}

TEST_F(OptizorInfillerTest, TypeFiveIsTheOrientationFieldInfiller)
{
  GL_CHILD([&] {
    ToolpathProcessor::CreatedInfiller plain = ToolpathProcessor::createInfiller(*m_Metrics, 5, false);
    auto *inf = dynamic_cast<OptizorInfiller_fdm *>(plain.infiller.get());
    ASSERT_NE(inf, nullptr);
    // The fdm pointer must lead to the object that infiller holds. The cast is needed because the
    // FDMInfiller part may lie at another address within the object.
    EXPECT_EQ(static_cast<FDMInfiller *>(inf), plain.fdm);
    EXPECT_EQ(inf->m_CurvedPlan, nullptr);
    m_Metrics->curved_slicing = true;
    CurvedSlicingPlan plan;
    // The plan is passed by pointer and is declared before the created infiller, so it is
    // destroyed after it.
    ToolpathProcessor::CreatedInfiller curved = ToolpathProcessor::createInfiller(*m_Metrics, 5, false, &plan);
    auto *withPlan = dynamic_cast<OptizorInfiller_fdm *>(curved.infiller.get());
    ASSERT_NE(withPlan, nullptr);
    EXPECT_EQ(withPlan->m_CurvedPlan, &plan);
  });
}

TEST_F(OptizorInfillerTest, WhatVariesWithHeightRunsPerLayer)
{
  GL_CHILD([&] {
    int32_t rect[4] = {0, 0, 0, 0};
    {
      // Nothing varies: optimised once, each layer shifts its phase.
      OptizorInfiller inf;
      prepare(inf);
      EXPECT_TRUE(inf.m_Optimized);
      inf.prepareLayer(3, rect, 0.6f, 0.2, 0);
      // The phase moves on by pi / 4 per layer, so slice 3 is at 3 pi / 4.
      EXPECT_NEAR(inf.m_Optizor.m_Phase, 3.0 * M_PI / 4.0, 1e-12);
    }
    {
      // A per-layer density: each layer takes its own frequency, no phase shift.
      setDensityKeys({{0.0, 25.0}, {10.0, 75.0}});
      OptizorInfiller inf;
      prepare(inf);
      EXPECT_FALSE(inf.m_Optimized);
      inf.prepareLayer(2, rect, 5.0f, 0.2, 0);
      // At 5 mm, halfway between 25 % at 0 and 75 % at 10 mm, the density is 50 %, which gives the
      // frequency 39.27.
      EXPECT_NEAR(inf.m_Optizor.m_Freq, 10.0 / 0.4 * M_PI * 0.5, 1e-3);
      EXPECT_EQ(inf.m_Optizor.m_Phase, 0.0);
      // Without this the varying density would carry over to the next block, which is meant to
      // vary the direction alone.
      setDensityKeys({});
    }
    {
      // A per-layer direction: nothing runs before the layers.
      m_Metrics->findSettingData("phasor_infill_theta_0")->key_values = {{0.0, 0.0}, {10.0, 90.0}};
      OptizorInfiller inf;
      prepare(inf);
      EXPECT_FALSE(inf.m_Optimized);
      EXPECT_TRUE(inf.m_Optizor.m_OptimizationLevels.empty());
      inf.prepareLayer(0, rect, 5.0f, 0.2, 0);
      // Halfway up the box the direction is 45 degrees, or pi / 4. The optimisation levels, empty
      // after prepare, are there now because prepareLayer has run the optimisation.
      EXPECT_NEAR(inf.m_Optizor.m_Angle, M_PI / 4.0, 1e-5);
      EXPECT_EQ(inf.m_Optizor.m_UseAngles, 0);
      EXPECT_EQ(inf.m_Optizor.m_OptimizationLevels.size(), 7u);
      m_Metrics->findSettingData("phasor_infill_theta_0")->key_values.clear();
    }
  });
}

TEST_F(OptizorInfillerTest, BoxesNarrowerThanACellStillGetOne)
{
  GL_CHILD([&] {
    OptizorInfiller inf;
    prepare(inf, 0.05f, 0.05f);
    // A side of 0.05 mm is a quarter of a 0.2 mm cell. The count must be held at 1, since a field
    // of size 0 would leave nothing to optimise.
    EXPECT_EQ(inf.m_FieldSize, 1);
    EXPECT_EQ(inf.m_GridWidth, 1);
    EXPECT_TRUE(inf.m_Optimized);
    Infiller::OutlineGroups groups;
    Infiller::VertexAttributes attributes;
    EXPECT_TRUE(outlines(inf, {square(0, 0, 50, 50)}, groups, attributes));
    // Oblong: the field is square over the longer side, the shorter side's
    // cells lie over the box.
    OptizorInfiller oblong;
    prepare(oblong, 10.0f, 5.0f);
    EXPECT_EQ(oblong.m_FieldSize, 50);
    EXPECT_EQ(oblong.m_GridWidth, 50);
    // 5 mm at 0.2 mm per cell is 25 rows, while the field itself stays at 50 x 50.
    EXPECT_EQ(oblong.m_GridHeight, 25);
  });
}

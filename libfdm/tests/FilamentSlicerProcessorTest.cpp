// FilamentSlicerProcessor without the GPU: the failed constructions, the tree
// checks of start, the slicer choice and its messages, the polygonal slicing
// steps with the contour plugins in order, and the localised warnings.
#include <gtest/gtest.h>

#include "FoldedSheet.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BridgeSupportsFDM.h"
#include "Cadmo/Geometry/Contour.h"
#include "CSGTree.h"
#include "CSGTreeDexelSlicer.h"
#include "CSGTreePolygonSlicer.h"
#include "CSGTree_mesh.h"
#include "FilamentSlicerProcessor.h"
#include "LayerSet.h"
#include "Localization.h"
#include "PrinterTestHelpers.h"
#include "RibSupportsFDM.h"
#include "ToolpathProcessor.h"
#include "cavities/CavityWrapper.h"
#include "ServiceTestHelpers.h"
#include "engine.h"
#include "SceneMesh.h"

namespace {

using Box = FilamentSlicer::Box;
using Holder = CSGTree::Holder;
using Cadmo::Math::v3f;
using printer_test::CapturedStreams;

Box zBox(float z0, float z1)
{
  return Box(v3f(0.0f, 0.0f, z0), v3f(10.0f, 10.0f, z1));
}

// A node that reports a failed script.
struct ScriptErrorNode : public CSGTree
{
  // A box with height, so that the refusal comes from hasErrors() and not from an empty scene.
  Box bbox() const override { return zBox(0.0f, 1.0f); }
  bool hasErrors() const override { return true; }
};

// A node the polygonal slicer cannot cut.
struct ImplicitNode : public CSGTree
{
  std::string typeTag() const override { return "<implicit>"; }
};

Holder meshCube()
{
  return makeBrush(makeBox(10.0f, 10.0f, 1.0f, false), 0);
}

// Logs its number and, when told, fails or drops the last slice.
struct LoggingPostProcessor : public KorvanInterface::IContoursPostProcessor
{
  LoggingPostProcessor(int id, bool fails, bool drops, std::vector<int> *log)
      : id(id), fails(fails), drops(drops), log(log)
  {
  }
  // Changes the contours in place, so a slice dropped here is missing for the processors that
  // follow and in the run's result. The return value reports success; false does not stop the
  // others.
  bool process(float, const std::vector<std::pair<double, double>> &slices,
               std::vector<std::vector<KorvanInterface::SliceContourRecord>> &contours) override
  {
    log->push_back(id);
    // The plan's list keeps its four slices even after an earlier processor has shortened the
    // contours.
    EXPECT_EQ(slices.size(), 4u);
    if (drops) {
      contours.pop_back();
    }
    return !fails;
  }
  int id;
  bool fails, drops;
  std::vector<int> *log;
};

// Each plugin writes its number into a log shared with the others, which gives the order in which
// they ran. The log is borrowed and must outlive the plugins and their processors.
struct ContourPlugin : public KorvanInterface::IPostProcessingContoursPlugin
{
  ContourPlugin(int id, bool fails, bool drops, std::vector<int> *log) : id(id), fails(fails), drops(drops), log(log)
  {
  }
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return "contours" + std::to_string(id); }
  // The number fills the last digit, so the identifiers keep their length and differ for ids 0 to
  // 9.
  std::string identifier() const override { return "00000000-0000-0000-0000-00000000000" + std::to_string(id); }
  KorvanInterface::IContoursPostProcessor *createPostProcessor(KorvanInterface::EnumerableSettingsInterface *) override
  {
    return new LoggingPostProcessor(id, fails, drops, log);
  }
  int id;
  bool fails, drops;
  std::vector<int> *log;
};

// A closed square of the given brush, corner (x0, y0) and side, in units.
BrushContour square(int brush, int x0, int y0, int side)
{
  BrushContour c;
  c.brush = brush;
  // Five points, the first repeated at the end to close the outline, counter-clockwise when y
  // points up.
  for (auto [x, y] : {std::pair{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}}) {
    c.points.emplace_back(x, y);
  }
  return c;
}

// The shared ground for the processor tests: a service on a scratch application and a plan of four
// slices over 1 mm. Runs are made by hand and driven step by step, and their members are read
// directly.
class FilamentSlicerProcessorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    m_Service->curved_slicing = false;
    // Choice 0 leaves the slicer to the run, which looks at the tree in start().
    m_Service->slicing_algorithm = 0;
  }

  // Hands over the plan without its planner, so the run only borrows it and the planner must live
  // longer than the run. The processing box always reaches 1 mm beyond the default tight box at
  // both ends.
  std::unique_ptr<FilamentSlicerProcessor> make(const SlicingPlan *plan, const Box &tight = zBox(0.0f, 1.0f))
  {
    CapturedStreams quiet(true);
    return std::make_unique<FilamentSlicerProcessor>(m_Service.get(), plan, SlicingPlannerPtr(), zBox(-1.0f, 2.0f),
                                                     tight, "");
  }

  // The four-slice plan with a 5 mm square of brush 3 on its first slice.
  static SliceContours oneSquare(float mmPerInt)
  {
    SliceContours contours;
    contours.mmPerInt = mmPerInt;
    contours.slices.allocate(4);
    // 5000 units make 5 mm at 0.001 mm per unit; with another scale the square changes size. The
    // other three slices stay empty.
    contours.slices[0] = {square(3, 0, 0, 5000)};
    return contours;
  }

  service_test::ServiceScratch m_Scratch{"processor"};
  std::unique_ptr<FilamentSlicer> m_Service;
  UniformSlicingPlanner m_Planner{zBox(0.0f, 1.0f), 0.25};
};

TEST_F(FilamentSlicerProcessorTest, PlanWithoutSlicesFailsAtConstructionAndStartReturns)
{
  // A box from 1 to 1 has no height and yields no slices. The failure is set by the constructor,
  // before any tree is known.
  UniformSlicingPlanner empty(zBox(1.0f, 1.0f), 0.25);
  std::vector<int> log;
  ContourPlugin plugin(0, false, false, &log);
  m_Service->m_PostProcessingContoursPlugins.push_back(&plugin);
  // The plugin is switched on, so the empty processor list below comes from the failed
  // construction and not from the switch.
  m_Service->m_PostProcessingContoursSwitches.push_back({true, 0});
  auto run = make(empty.getPlan());
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->errorMessage(), "Planner failed to compute a slicing plan");
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Slicing);
  EXPECT_TRUE(run->m_ContourPostProcessors.empty());
  // The cube itself could be sliced, but a run that has already failed must not start a slicer.
  run->start(meshCube());
  EXPECT_TRUE(run->m_Slicer.isNull());
  EXPECT_EQ(run->m_SlicerStep, nullptr);
}

TEST_F(FilamentSlicerProcessorTest, AnEmptyTightBoxNamesTheEmptySceneOrTheFlatTree)
{
  // The boxes of a scene without solid are empty: no plan is asked for.
  struct Case
  {
    Holder tree;
    std::string message;
  } cases[] = {
      {meshCube(), "Nothing to slice! (scene is empty)"},
      {makeBrush(makeBox(10.0f, 10.0f, 0.0f, false), 0), "Nothing to slice!"},
  };
  // start() still looks at the tree of a run that failed on an empty box. The solid cube leaves
  // the first message in place; the flat box, which has a tree but no height, replaces it with
  // "Nothing to slice!".
  for (const Case &c : cases) {
    UniformSlicingPlanner none(Box(), 0.25);
    auto run = make(none.getPlan(), Box());
    EXPECT_TRUE(run->hasError());
    EXPECT_EQ(run->errorMessage(), "Nothing to slice! (scene is empty)");
    run->start(c.tree);
    EXPECT_EQ(run->errorMessage(), c.message);
    EXPECT_TRUE(run->m_Slicer.isNull());
  }
}

TEST_F(FilamentSlicerProcessorTest, QueriesBeforeStart)
{
  auto run = make(m_Planner.getPlan());
  EXPECT_FALSE(run->hasError());
  EXPECT_EQ(run->errorMessage(), "No error");
  // Without a slicer the queries still answer with usable values. The single stage allows a caller
  // to divide by the count, and a progress of 1 does not mean the run is finished: isDone() is
  // false.
  EXPECT_EQ(run->numStages(), 1);
  EXPECT_EQ(run->currentStage(), 0);
  EXPECT_EQ(run->stageName(), "");
  EXPECT_EQ(run->progress(), 1.0f);
  EXPECT_FALSE(run->isDone());
  EXPECT_EQ(run->m_StartTime, -1);
}

TEST_F(FilamentSlicerProcessorTest, StartRefusesEmptyFlatAndBrokenTrees)
{
  struct Case
  {
    Holder tree;
    std::string message;
  } cases[] = {
      {Holder(new CSGTree), "Nothing to slice!"},
      {makeBrush(makeBox(10.0f, 10.0f, 0.0f, false), 0), "Nothing to slice!"},
      {Holder(new ScriptErrorNode), "Nothing to slice! (script contains error(s))"},
  };
  // Three ways to have nothing to slice: a plain node without solid, a box of zero height, and a
  // node with a real box whose script failed. The last gets its own message.
  for (const Case &c : cases) {
    auto run = make(m_Planner.getPlan());
    CapturedStreams streams(true);
    run->start(c.tree);
    EXPECT_TRUE(run->hasError());
    EXPECT_EQ(run->errorMessage(), c.message);
    EXPECT_NE(streams.err().find(c.message), std::string::npos);
    EXPECT_TRUE(run->m_Slicer.isNull());
    // The time is taken even when the tree is refused, so a started run can be told from one still
    // at -1.
    EXPECT_GE(run->m_StartTime, 0);
  }
}

TEST_F(FilamentSlicerProcessorTest, PolygonalChoiceOnAnImplicitFailsWithoutASlicer)
{
  m_Service->slicing_algorithm = m_Service->polygonalSlicingIndex();
  auto run = make(m_Planner.getPlan());
  CapturedStreams streams(true);
  // The union with a box gives the tree a solid extent, so start() gets past its empty-tree check
  // and fails on the implicit node alone.
  run->start(makeBrush(makeUnion(makeBox(1, 1, 1, false), Holder(new ImplicitNode)), 0));
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->errorMessage(),
            "Cannot use polygonal slicer on this model ; please select 'Auto' or 'Discrete' slicing algorithms");
  EXPECT_EQ(run->m_SlicerStep, nullptr);
  // The polygonal slicer was asked for by name, so the run may not switch to the discrete one by
  // itself; compare the automatic choice in the next test.
  EXPECT_FALSE(run->m_CanRestartDiscrete);
}

TEST_F(FilamentSlicerProcessorTest, AutoSelectOnMeshesSlicesPolygonallyAndPluginsRunInOrder)
{
  std::vector<int> log;
  // Registered in the order 2, 0, 1, 3, with 0 reporting a failure and 1 dropping a slice, so that
  // neither the order of registration nor an early stop can give the expected log.
  ContourPlugin p2(2, false, false, &log), p0(0, true, false, &log), p1(1, false, true, &log), off(3, false, false, &log);
  for (ContourPlugin *p : {&p2, &p0, &p1, &off}) {
    m_Service->m_PostProcessingContoursPlugins.push_back(p);
    // A switch holds whether the plugin runs and its place in the order. The one called off is
    // registered like the others but disabled, so three processors are made.
    m_Service->m_PostProcessingContoursSwitches.push_back({p != &off, p->id});
  }
  auto run = make(m_Planner.getPlan());
  ASSERT_EQ(run->m_ContourPostProcessors.size(), 3u);
  run->m_Warnings = "kept";
  std::optional<SliceContours> contours;
  {
    CapturedStreams streams(true);
    run->start(meshCube());
    EXPECT_FALSE(run->hasError()) << run->errorMessage();
    EXPECT_TRUE(run->m_CanRestartDiscrete);
    ASSERT_NE(dynamic_cast<CSGTreePolygonSlicer *>(run->m_Slicer.get()), nullptr);
    // sliceStep() gives nothing until the last step has been taken. The bound of 1000 makes a run
    // that never ends fail instead of hanging the test.
    for (int i = 0; i < 1000 && !contours; ++i) {
      contours = run->sliceStep();
    }
    const std::string err = streams.err();
    EXPECT_NE(err.find("Polygonal slicer able to run, reported 1 mesh primitives."), std::string::npos) << err;
    EXPECT_NE(err.find("slicing for printer '"), std::string::npos);
    EXPECT_NE(err.find(m_Service->currentPrinterName()), std::string::npos);
    // A plugin's failure is only a warning: the run has no error, and plugins 1 and 2 still follow
    // plugin 0.
    EXPECT_NE(err.find("[warning]: plugin 'contours0' failed to post-process contours"), std::string::npos) << err;
  }
  ASSERT_TRUE(contours.has_value());
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
  // The second plugin dropped the last slice.
  EXPECT_EQ(contours->slices.size(), 3u);
  EXPECT_EQ(contours->mmPerInt, m_Service->xy_mm_per_int);
  ASSERT_FALSE(contours->slices[0].empty());
  EXPECT_EQ(contours->slices[0][0].brush, 0);
  // The slicer and its step are given up as soon as the contours are handed out.
  EXPECT_TRUE(run->m_Slicer.isNull());
  EXPECT_EQ(run->m_SlicerStep, nullptr);
  // No slicer warnings: the text stays.
  EXPECT_EQ(run->m_Warnings, "kept");
}

TEST_F(FilamentSlicerProcessorTest, OversizedPrintFailsUnlessAllowed)
{
  // The 10 mm cube with its 15 mm offset needs 25 mm, 5 mm more than the 20 mm bed.
  m_Service->bed_size_x_mm = 20.0f;
  m_Service->bed_part_offset_x_mm = 15.0f;
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    m_Service->allow_print_beyond_bed = allowed;
    auto run = make(m_Planner.getPlan());
    CapturedStreams streams(true);
    run->start(meshCube());
    // The refusal names the axis and by how much.
    const std::string refusal = "Geometry exceeds bed size! The part needs 25 mm along x, 5 mm more than the bed's "
                                "20 mm (with the part offset).";
    // The switch decides only whether the run fails. The same text is printed and kept as a
    // warning in both cases, so an allowed oversize does not go unnoticed.
    EXPECT_EQ(run->hasError(), !allowed);
    EXPECT_EQ(run->m_Warnings, refusal);
    EXPECT_NE(streams.err().find(refusal), std::string::npos);
    if (!allowed) {
      EXPECT_EQ(run->errorMessage(), refusal);
      EXPECT_TRUE(run->m_Slicer.isNull());
    }
  }
}

TEST_F(FilamentSlicerProcessorTest, GridScaleMustBePositive)
{
  // NaN is listed because a test for "zero or less" is false for it and would let it through.
  // 1e-12 is positive but would make the 10 mm cube 1e13 units wide, far more than a 32-bit
  // coordinate holds.
  for (float unit : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-12f}) {
    m_Service->xy_mm_per_int = unit;
    auto run = make(m_Planner.getPlan());
    CapturedStreams streams(true);
    try {
      run->start(meshCube());
      // Reached only when start() did not throw.
      ADD_FAILURE() << unit;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_NE(std::string(e.message()).find("xy_mm_per_int"), std::string::npos) << unit;
    }
    EXPECT_TRUE(run->m_Slicer.isNull());
  }
}

TEST(FilamentSlicerProcessorWarnings, LinesAreLocalisedWithTheirNumbersInOrder)
{
  const fdm_test::ScratchHome scratch("processor_warnings");
  const std::filesystem::path dir = scratch.folder();
  {
    std::ofstream f(dir / "es.txt");
    // The file holds pairs of lines, the text and then its translation, with %s for each number.
    // The third pair asks for two numbers where its source has one.
    f << "slice %s has %s open edges\nen la capa %s hay %s bordes abiertos\n"
      << "bad mesh\nmalla mala\n"
      << "slice %s\ncapa %s de %s\n";
  }
  Localization localization;
  localization.loadTranslations("es", (dir / "es.txt").string());
  localization.selectLanguage("es");
  ASSERT_EQ(localization.currentLanguage(), "es");
  // The global setting points at a local object, so it is taken back right after the call and
  // before the object goes out of scope.
  setGlobalLocalization(&localization);
  // The numbers are lifted out of each line to find its entry and put back in order: 12 and 3 fill
  // the two places of the first translation.
  const std::string text = FilamentSlicerProcessor::localiseWarnings("slice 12 has 3 open edges\nbad mesh\nslice 7\n");
  setGlobalLocalization(nullptr);
  // The last translation asks for more numbers than its line holds: kept.
  EXPECT_EQ(text, "en la capa 12 hay 3 bordes abiertos\nmalla mala\nslice 7\n");
  EXPECT_EQ(FilamentSlicerProcessor::localiseWarnings(""), "");
}

} // namespace

namespace {

// Finishes at once with one warning line and four empty slices.
struct WarningSlicer : public Slicer
{
  bool step(Step *) override { return true; }
  int numStages() const override { return 1; }
  int currentStage(const Step *) const override { return 0; }
  std::string stageName(const Step *) const override { return "cut"; }
  float stageProgress(const Step *) const override { return 0.5f; }
};

TEST_F(FilamentSlicerProcessorTest, SlicerWarningsReplaceTheRunsWarnings)
{
  auto run = make(m_Planner.getPlan());
  // An earlier warning is put in place to show that it gets replaced and not added to.
  run->m_Warnings = "Geometry exceeds bed size!";
  WarningSlicer *slicer = new WarningSlicer();
  slicer->m_Warnings = "slice 3 has 2 open edges\n";
  // Four slices, as many as the run's plan has.
  slicer->m_Contours.allocate(4);
  // The run takes ownership of the slicer; the local pointer is not deleted here.
  run->m_Slicer = Cadmo::Memory::Pointer::AutoPtr<Slicer>(slicer);
  run->m_SlicerStep = new Slicer::Step();
  EXPECT_EQ(run->stageName(), "cut");
  // With one stage the run's progress is the stage's own: (0 + 0.5) / 1 = 0.5.
  EXPECT_EQ(run->progress(), 0.5f);
  const std::optional<SliceContours> contours = run->sliceStep();
  ASSERT_TRUE(contours.has_value());
  EXPECT_EQ(contours->slices.size(), 4u);
  EXPECT_EQ(run->m_Warnings, "There were some warnings during slicing. This is typically due to problems in the "
                             "input meshes. Please check all slices carefully.\n\nslice 3 has 2 open edges\n");
}

} // namespace

namespace {

TEST_F(FilamentSlicerProcessorTest, SliceRegionsPerBrushOnTheToolpathGrid)
{
  m_Service->xy_mm_per_int = 0.01f;
  // Brush 3 is given before brush 1, but the regions are ordered by brush number, so 1 comes
  // first.
  const std::vector<BrushContour> contours = {square(3, 0, 0, 1000), square(1, 100, 100, 200)};
  // Contours of 0.001 mm units onto the 0.01 mm grid.
  const SliceRegions regions = FilamentSlicerProcessor::buildSliceRegions(*m_Service, 0.001f, contours);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions.begin()->first, 1);
  EXPECT_EQ(regions.rbegin()->first, 3);
  const ClipperLib::Path &big = regions.at(3).at(0);
  // The repeated closing point is gone: five points become four, since a Clipper path closes by
  // itself.
  ASSERT_EQ(big.size(), 4u);
  for (const ClipperLib::IntPoint &p : big) {
    // 1000 units of 0.001 mm are 1 mm, which is 100 units of the 0.01 mm grid.
    EXPECT_TRUE(p.X == 0 || p.X == 100) << p.X;
    EXPECT_TRUE(p.Y == 0 || p.Y == 100) << p.Y;
    EXPECT_EQ(p.Z, 0);
  }
  EXPECT_TRUE(FilamentSlicerProcessor::buildSliceRegions(*m_Service, 0.001f, {}).empty());
}

TEST_F(FilamentSlicerProcessorTest, SmallRoundContoursKeepTheirAreaWhenSimplified)
{
  // Circles of 384 points, 0.4 to 10 mm across, in 0.001 mm units, with the
  // default 0.005 mm deviation: the chords of the simplified outline cut
  // into a small circle (at 0.4 mm, 2.4 % of its area); each keeps its area
  // within 0.5 %, and one of 4 mm or more is simplified within 0.005 mm as
  // before.
  m_Service->xy_mm_per_int = 0.001f;
  m_Service->xy_max_deviation_mm = 0.005f;
  for (const double d : {0.4, 0.5, 1.0, 2.0, 4.0, 10.0}) {
    BrushContour c;
    c.brush = 0;
    double exact = 0.0;
    const int n = 384;
    for (int k = 0; k < n; ++k) {
      const double a = 2.0 * M_PI * double(k) / double(n);
      // The radius in units is 500 * d, so the 0.4 mm circle has a radius of 200 units. These
      // contours do not repeat their first point, unlike those of square().
      c.points.emplace_back(int(std::lround(500.0 * d * std::cos(a))), int(std::lround(500.0 * d * std::sin(a))));
    }
    for (int k = 0; k < n; ++k) {
      const auto &a = c.points[size_t(k)];
      const auto &b = c.points[size_t((k + 1) % n)];
      // Sums the area from the rounded points by the shoelace formula, with the modulo closing the
      // outline. Measuring against the ideal circle would mix in the error of rounding to the
      // grid.
      exact += (double(a[0]) * double(b[1]) - double(b[0]) * double(a[1])) / 2.0;
    }
    const SliceRegions regions = FilamentSlicerProcessor::buildSliceRegions(*m_Service, 0.001f, {c});
    ASSERT_EQ(regions.at(0).size(), 1u);
    // Clipper's area carries the path's direction as its sign, which does not matter here.
    const double area = std::abs(ClipperLib::Area(regions.at(0).at(0)));
    EXPECT_NEAR(area / exact, 1.0, 0.005) << d;
    if (d >= 4.0) {
      std::vector<Cadmo::Math::v2i> plain;
      // The deviation of 0.005 mm is 5 units on the 0.001 mm grid. The same number of points as
      // the plain simplification shows that large circles get no extra ones.
      Cadmo::Geometry::Contour::simplify(std::vector<Cadmo::Math::v2i>(c.points.begin(), c.points.end()), plain, 5.0);
      EXPECT_EQ(regions.at(0).at(0).size(), plain.size()) << d;
    }
  }
}

TEST_F(FilamentSlicerProcessorTest, PreparationRecordsTheBrushesAndMovesToProcessing)
{
  // With supports and cavities off, the preparation deals only with the contours, and both support
  // pointers have to stay null.
  m_Service->gen_supports = false;
  m_Service->gen_inner_supports = false;
  m_Service->gen_cavity = false;
  auto run = make(m_Planner.getPlan());
  SliceContours contours;
  contours.mmPerInt = m_Service->xy_mm_per_int;
  contours.slices.allocate(4);
  // Brush 3 occurs on two slices and brush 1 on one; the set names each once. The regions keep one
  // entry for each slice, empty ones too, so their index stays the slice number.
  contours.slices[0] = {square(3, 0, 0, 5000), square(1, 6000, 0, 5000)};
  contours.slices[2] = {square(3, 0, 0, 5000)};
  CapturedStreams quiet(true);
  run->prepareSlice(contours);
  // start() was never called here, so the preparation sets the start time itself.
  EXPECT_GE(run->m_StartTime, 0);
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Processing);
  EXPECT_EQ(run->m_Brushes, (std::set<int32_t>{1, 3}));
  ASSERT_EQ(run->m_SliceRegions.size(), 4u);
  EXPECT_TRUE(run->m_SliceRegions[1].empty());
  EXPECT_NE(run->m_ToolpathState, nullptr);
  EXPECT_TRUE(run->m_ExternalSupports.isNull());
  EXPECT_TRUE(run->m_InnerSupports.isNull());
}

TEST_F(FilamentSlicerProcessorTest, InnerSupportsMakeRibsThatReadTheServiceSettings)
{
  m_Service->gen_supports = false;
  m_Service->gen_cavity = false;
  m_Service->gen_inner_supports = true;
  m_Service->inner_support_algorithm = 0;
  auto run = make(m_Planner.getPlan());
  SliceContours contours = oneSquare(m_Service->xy_mm_per_int);
  CapturedStreams quiet(true);
  run->prepareSlice(contours);
  EXPECT_TRUE(run->m_ExternalSupports.isNull());
  ASSERT_FALSE(run->m_InnerSupports.isNull());
  auto *ribs = dynamic_cast<RibSupportsFDM *>(run->m_InnerSupports.raw());
  ASSERT_NE(ribs, nullptr);
  EXPECT_TRUE(ribs->isInternal());
  // The ribs point at the service itself, not at a copy, so they see its current values. The casts
  // select the base class before the addresses are compared, because a second base of the same
  // object may lie at another address.
  EXPECT_EQ(ribs->settings(), static_cast<const EnumerableSettings *>(m_Service.get()));
  // The toolpath stages configured it.
  EXPECT_EQ(ribs->metrics(), static_cast<const MetricsFDM *>(m_Service.get()));
  // Without the setting, no structure.
  m_Service->gen_inner_supports = false;
  // Asked directly, without a run: the switch alone decides whether a structure is made.
  EXPECT_TRUE(FilamentSlicerProcessor::createInnerSupports(*m_Service).isNull());
}

TEST_F(FilamentSlicerProcessorTest, ExternalSupportsMakeBridgesThatReadTheServiceSettings)
{
  m_Service->gen_inner_supports = m_Service->gen_cavity = false;
  m_Service->gen_supports = true;
  // Algorithm 0 selects the bridges for external supports, as 0 selects the ribs for inner ones.
  m_Service->support_algorithm = 0;
  auto run = make(m_Planner.getPlan());
  SliceContours contours = oneSquare(m_Service->xy_mm_per_int);
  CapturedStreams quiet(true);
  run->prepareSlice(contours);
  EXPECT_TRUE(run->m_InnerSupports.isNull());
  ASSERT_FALSE(run->m_ExternalSupports.isNull());
  auto *bridges = dynamic_cast<BridgeSupportsFDM *>(run->m_ExternalSupports.raw());
  ASSERT_NE(bridges, nullptr);
  EXPECT_FALSE(bridges->isInternal());
  EXPECT_EQ(bridges->settings(), static_cast<const EnumerableSettings *>(m_Service.get()));
  // The toolpath stages configured it.
  EXPECT_EQ(bridges->metrics(), static_cast<const MetricsFDM *>(m_Service.get()));
}

TEST_F(FilamentSlicerProcessorTest, PreparationMakesTheCavityWrapperTheSettingsAskFor)
{
  m_Service->gen_supports = m_Service->gen_inner_supports = false;
  m_Service->gen_cavity = true;
  // The same brush as the square in oneSquare(), so the cavity has material to work on.
  m_Service->cavity_brush = 3;
  m_Service->cavity_num_iterations = 2;
  m_Service->cavity_tearing_method = 0;
  auto run = make(m_Planner.getPlan());
  SliceContours contours = oneSquare(0.001f);
  CapturedStreams streams(true);
  run->prepareSlice(contours);
  EXPECT_NE(streams.out().find("Lower bound on Erosion Thickness: 1000um (used for medial-axis filtering).\n"
                               "Lower bound on  Shape Tubularity: 0 (used for medial-axis filtering).\n"),
            std::string::npos)
      << streams.out();
  ASSERT_FALSE(run->m_ToolpathProcessor.isNull());
  auto *wrapper = dynamic_cast<CavityWrapper *>(run->m_ToolpathProcessor->m_Cavity.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->brush(), 3);
  // The printed bound of 1000um is this 1.0 mm.
  EXPECT_EQ(wrapper->m_ErosionThicknessMM, 1.0);
  EXPECT_EQ(wrapper->m_TubularityBound, 0.0);
  EXPECT_EQ(wrapper->m_NumLevels, 2);
  EXPECT_TRUE(wrapper->m_StickyWalls);
  // Tearing method 0 turns cross tearing on; method 1, tested below, turns it off.
  EXPECT_EQ(wrapper->m_CrossTearing, 1);
  // Configured and initialised by the toolpath set-up.
  EXPECT_DOUBLE_EQ(wrapper->micronsPerUnit(), double(m_Service->xy_mm_per_int) * 1000.0);
  EXPECT_EQ(wrapper->m_NumSlices, int(m_Planner.getPlan()->numSlices()));
  EXPECT_EQ(wrapper->maker()->numLevels(), 2);

  // "Skeletal" cuts along the medial axis: the wrapper is made all the same.
  m_Service->cavity_tearing_method = 1;
  // A new run is needed because the wrapper is made from the settings during the preparation;
  // changing the setting does not reach the first run's wrapper.
  auto skeletal = make(m_Planner.getPlan());
  skeletal->prepareSlice(contours);
  auto *cut = dynamic_cast<CavityWrapper *>(skeletal->m_ToolpathProcessor->m_Cavity.get());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->m_CrossTearing, 0);
  EXPECT_EQ(cut->maker()->numLevels(), 2);
}

TEST_F(FilamentSlicerProcessorTest, PreparationRefusesBadScalesAndMissingFeatures)
{
  struct Case
  {
    // Spoils one setting; the name next to it is the text that the Fatal must contain, so each
    // case has to fail for its own reason.
    std::function<void(FilamentSlicer &)> set;
    std::string name;
  } cases[] = {
      {[](FilamentSlicer &s) { s.xy_mm_per_int = 0.0f; }, "xy_mm_per_int"},
      {[](FilamentSlicer &s) { s.xy_mm_per_int = std::numeric_limits<float>::infinity(); }, "xy_mm_per_int"},
      {[](FilamentSlicer &s) { s.gen_cavity = true; s.cavity_brush = 0; s.nozzle_diameter_mm[0] = 0.0001f; },
       "too small for cavities"},
      {[](FilamentSlicer &s) { s.gen_inner_supports = true; s.inner_support_algorithm = 1; },
       "inner_support_algorithm"},
      {[](FilamentSlicer &s) { s.gen_cavity = true; s.cavity_brush = 300; }, "cavity_brush"},
  };
  for (const Case &c : cases) {
    {
      CapturedStreams quiet(true);
      // Undoes the previous case, whose change, such as the tiny nozzle, would otherwise make the
      // next one fail for the wrong reason. The features are then switched off and the case turns
      // on just what it needs.
      m_Service->setDefaults();
    }
    m_Service->gen_supports = m_Service->gen_inner_supports = m_Service->gen_cavity = false;
    c.set(*m_Service);
    auto run = make(m_Planner.getPlan());
    SliceContours contours;
    contours.mmPerInt = 0.001f;
    contours.slices.allocate(4);
    contours.slices[0] = {square(0, 0, 0, 5000)};
    CapturedStreams quiet(true);
    try {
      run->prepareSlice(contours);
      // Reached only when the preparation accepted the bad setting.
      ADD_FAILURE() << c.name;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_NE(std::string(e.message()).find(c.name), std::string::npos) << e.message();
    }
  }
  // A point beyond the grid's range.
  m_Service->xy_mm_per_int = 1e-9f;
  // 2000000000 still fits an int, but it means 2000000 mm, which is 2e15 units on a grid of 1e-9
  // mm. The conversion has to throw instead of overflowing.
  std::vector<BrushContour> far = {square(0, 0, 0, 2000000000)};
  EXPECT_THROW(FilamentSlicerProcessor::buildSliceRegions(*m_Service, 0.001f, far), Cadmo::Errors::Fatal);
}

TEST_F(FilamentSlicerProcessorTest, HandOverNeedsLayersAndAPlanWithoutSlicesGetsNoPreviewer)
{
  auto run = make(m_Planner.getPlan());
  // The layers arrive as a std::any, so a wrong type shows only at run time. An int is refused,
  // and the run stays in its slicing state.
  EXPECT_THROW(run->setLayers(std::any(42)), Cadmo::Errors::Fatal);
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Slicing);
  UniformSlicingPlanner empty(zBox(1.0f, 1.0f), 0.25);
  auto failed = make(empty.getPlan());
  // An empty list of the right type is accepted even by a run that failed. It moves on and counts
  // as done, but gets no path previewer.
  failed->setLayers(std::any(std::vector<Layer::Ptr>()));
  EXPECT_TRUE(failed->m_PathPreviewers.empty());
  EXPECT_EQ(failed->current(), ApplicationServiceProcessor::e_DelayingSaving);
  EXPECT_TRUE(failed->isDone());
}

TEST(FilamentSlicerProcessorTime, SlicingTimeLine)
{
  // 3723004 ms is 3600000 + 2 * 60000 + 3 * 1000 + 4. Parts that are zero are still written, as
  // the next two lines show.
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeLine(3723004), "complete slicing done in 1h 2m 3s 4ms");
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeLine(61 * 60000), "complete slicing done in 1h 1m 0s 0ms");
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeLine(0), "complete slicing done in 0h 0m 0s 0ms");
}

} // namespace

namespace {

// What a test writer saw.
struct WriterLog
{
  std::string file;
  float originX = 0, originY = 0, bedX = 0, bedY = 0, mmPerInt = 0;
  std::set<int32_t> brushes;
  int steps = 0;
};

// Needs three steps: step() returns true while there is more to do, so the third call returns
// false. The writer owns the layer set it is given and deletes it, so nobody else may.
struct CountingWriter : public KorvanInterface::IMachineCodeWriter
{
  CountingWriter(KorvanInterface::ILayerSet *layers, bool opens, WriterLog *log) : layers(layers), opens(opens), log(log) {}
  bool open(const std::string &file) override
  {
    log->file = file;
    return opens;
  }
  bool step() override { return ++log->steps < 3; }
  float progress() override { return float(log->steps) / 3.0f; }
  std::unique_ptr<KorvanInterface::ILayerSet> layers;
  bool opens;
  WriterLog *log;
};

struct MachineCodePlugin : public KorvanInterface::IMachineCodePlugin
{
  MachineCodePlugin(std::string name, bool opens) : pluginName(std::move(name)), opens(opens) {}
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return pluginName; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }
  std::string extension() const override { return "mc"; }
  KorvanInterface::IMachineCodeWriter *createWriter(KorvanInterface::ILayerSet *layers,
                                                    KorvanInterface::EnumerableSettingsInterface *,
                                                    const std::set<int32_t> &brushes) override
  {
    const LayerSet *set = dynamic_cast<const LayerSet *>(layers);
    EXPECT_NE(set, nullptr);
    // EXPECT_NE records the failure but goes on, so the null case has to be skipped by hand.
    if (set != nullptr) {
      log.originX = set->m_OriginX;
      log.originY = set->m_OriginY;
      log.bedX = set->m_BedSizeX;
      log.bedY = set->m_BedSizeY;
      log.mmPerInt = set->m_MMPerInt;
    }
    log.brushes = brushes;
    // The layer set passes to the writer here. Its values were copied above because it is gone
    // once the writer is.
    return new CountingWriter(layers, opens, &log);
  }
  std::string pluginName;
  bool opens;
  WriterLog log;
};

class FilamentSlicerSavingTest : public FilamentSlicerProcessorTest
{
protected:
  // Makes a run that can be saved without having been sliced: the brushes, the print centre and
  // one layer are set by hand. A test adds paths to that layer when it needs them.
  std::unique_ptr<FilamentSlicerProcessor> ready(const std::string &file)
  {
    CapturedStreams quiet(true);
    auto run = std::make_unique<FilamentSlicerProcessor>(m_Service.get(), m_Planner.getPlan(), SlicingPlannerPtr(),
                                                         zBox(-1.0f, 2.0f), zBox(0.0f, 1.0f), file);
    run->m_Brushes = {0, 2};
    run->m_PrintCenter[0] = 30.0f;
    run->m_PrintCenter[1] = 40.0f;
    run->m_Layers.push_back(Layer::Ptr(new Layer(0, 0.25, 0.0, 0.0, false)));
    return run;
  }
};

TEST_F(FilamentSlicerSavingTest, SecondMachineCodePluginWritesPartAfterPart)
{
  MachineCodePlugin first("first", true), second("second", true);
  m_Service->m_MachineCodePlugins = {&first, &second};
  // The formats after 0, which is G-code, are the plugins counted from 1, so 2 is the second
  // plugin. The first one must not be opened at all.
  m_Service->output_machine_code = 2;
  m_Service->bed_part_offset_x_mm = 5.0f;
  m_Service->bed_part_offset_y_mm = 10.0f;
  m_Service->bed_size_x_mm = 200.0f;
  m_Service->bed_size_y_mm = 150.0f;
  auto run = ready("out.mc");
  run->save();
  EXPECT_FALSE(run->hasError()) << run->errorMessage();
  EXPECT_EQ(first.log.file, "");
  EXPECT_EQ(second.log.file, "out.mc");
  // The origin is the print centre less the part offset: 30 - 5 = 25 along x and 40 - 10 = 30
  // along y.
  EXPECT_EQ(second.log.originX, 25.0f);
  EXPECT_EQ(second.log.originY, 30.0f);
  EXPECT_EQ(second.log.bedX, 200.0f);
  EXPECT_EQ(second.log.bedY, 150.0f);
  EXPECT_EQ(second.log.mmPerInt, m_Service->xy_mm_per_int);
  EXPECT_EQ(second.log.brushes, (std::set<int32_t>{0, 2}));
  EXPECT_EQ(run->stageName(), "saving");
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Writing);
  EXPECT_FALSE(run->isDone());
  // save() only opens the writer; each step() of the run then advances it once. The third ends the
  // writing and leaves the run idle.
  for (int i = 0; i < 10 && !run->isDone(); ++i) {
    run->step();
  }
  EXPECT_TRUE(run->isDone());
  EXPECT_EQ(second.log.steps, 3);
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Idle);
}

TEST_F(FilamentSlicerSavingTest, UnopenableOrUnknownOutputsFailToUseTheFormat)
{
  MachineCodePlugin closed("closed", false);
  m_Service->m_MachineCodePlugins = {&closed};
  // Format 1 is the plugin whose open() returns false, 2 lies past the single plugin and -1 is
  // below the range. All three end in the same message.
  for (int32_t format : {1, 2, -1}) {
    m_Service->output_machine_code = format;
    auto run = ready("out.mc");
    run->save();
    EXPECT_TRUE(run->hasError()) << format;
    EXPECT_EQ(run->errorMessage(), "Failed to use output format") << format;
  }
  // No output file: nothing happens.
  m_Service->output_machine_code = 1;
  // An empty file name means that no output was asked for, which is not an error.
  auto none = ready("");
  none->save();
  EXPECT_FALSE(none->hasError());
  EXPECT_EQ(closed.log.steps, 0);
}

TEST_F(FilamentSlicerSavingTest, ServiceModeWritesEverythingInSave)
{
  MachineCodePlugin plugin("plugin", true);
  m_Service->m_MachineCodePlugins = {&plugin};
  m_Service->output_machine_code = 1;
  m_Scratch.setServiceMode(true);
  auto run = ready("out.mc");
  // In service mode save() takes the three steps itself, so the run is done when it returns,
  // without a call to step().
  run->save();
  m_Scratch.setServiceMode(false);
  EXPECT_FALSE(run->hasError());
  EXPECT_EQ(plugin.log.steps, 3);
  EXPECT_TRUE(run->isDone());
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Idle);
}

// A G-code output that cannot be made is told with its folder and the cause,
// and no writer is started.
TEST_F(FilamentSlicerSavingTest, AMissingOutputFolderIsNamedWithTheCause)
{
  m_Service->output_machine_code = 0;
  const std::filesystem::path folder = std::filesystem::absolute("saving_missing_folder");
  // A folder left by an earlier run would make the output possible, and the failure under test
  // would not occur.
  std::filesystem::remove_all(folder);
  auto run = ready((folder / "out.gcode").string());
  // The layer gets a line to print, so that the run does not stop earlier because there is nothing
  // to print.
  run->m_Layers[0]->pushPath(Path::Ptr(new Path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Perimeter, 0, -1, false)));
  {
    CapturedStreams quiet(true);
    run->save();
  }
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->errorMessage(), "Failed to use output format: cannot write 'out.gcode' into the folder '" +
                                     folder.string() + "' (No such file or directory)");
  EXPECT_TRUE(run->m_GCodeWriter.isNull());
  // The folder must not be created on the way to the failure either.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The bed check measures a line at its plastic's edge: its centre plus half
// its width (half the nozzle times its flow); a travel has no width. Each case
// lays one line along y on the first layer at the given distance of its
// plastic past the left (or right) edge, negative inside.
TEST_F(FilamentSlicerSavingTest, TheBedCheckMeasuresALineAtItsPlasticsEdge)
{
  // A plugin as the output lets the cases within the bed be saved without writing a file.
  MachineCodePlugin plugin("plugin", true);
  m_Service->m_MachineCodePlugins = {&plugin};
  m_Service->output_machine_code = 1;
  m_Service->bed_size_x_mm = 200.0f;
  m_Service->bed_size_y_mm = 150.0f;
  m_Service->bed_part_offset_x_mm = 0.0f;
  m_Service->bed_part_offset_y_mm = 0.0f;
  m_Service->bed_start_code_areas = "";
  m_Service->bed_start_code_front_mm = 0.0f;
  m_Service->allow_print_beyond_bed = false;
  m_Service->xy_mm_per_int = 0.001f;
  // Half of 0.4 mm gives a half width of 0.2 mm at flow 1 and 0.4 mm at flow 2.
  m_Service->nozzle_diameter_mm[0] = 0.4f;
  struct Case
  {
    const char *name;
    int32_t type;
    float flow;
    bool right;
    double past;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"brim 0.1 mm past", PathType::e_Brim, 1.0f, false, 0.1,
       "The brim reaches 0.1 mm beyond the bed's left edge (x 0)."},
      {"brim 0.05 mm inside", PathType::e_Brim, 1.0f, false, -0.05, ""},
      {"brim 0.1 mm past the right edge", PathType::e_Brim, 1.0f, true, 0.1,
       "The brim reaches 0.1 mm beyond the bed's right edge (x 200 mm)."},
      {"brim 0.05 mm inside the right edge", PathType::e_Brim, 1.0f, true, -0.05, ""},
      {"a line of twice the flow 0.1 mm past", PathType::e_Perimeter, 2.0f, false, 0.1,
       "The part reaches 0.1 mm beyond the bed's left edge (x 0)."},
      {"a line of twice the flow 0.05 mm inside", PathType::e_Perimeter, 2.0f, false, -0.05, ""},
      {"travel 0.1 mm past", PathType::e_Travel, 1.0f, false, 0.1,
       "The travel move reaches 0.1 mm beyond the bed's left edge (x 0)."},
      {"travel on the edge", PathType::e_Travel, 1.0f, false, 0.0, ""},
  };
  for (const Case &c : cases) {
    auto run = ready("out.mc");
    // The print centre (30, 40) sits at the bed's middle (100, 75).
    const double half = (c.type & PathType::e_Travel) != 0 ? 0.0 : 0.2 * double(c.flow);
    // Works back from the wanted edge to the line's centre. 0.1 mm past the left edge at flow 1
    // gives 0.2 - 0.1 = 0.1 mm; on the right edge it gives 200 + 0.1 - 0.2 = 199.9 mm.
    const double centre = c.right ? 200.0 + c.past - half : half - c.past;
    // Back to the part's coordinates: the bed's middle at 100 less the print centre at 30 is a
    // shift of 70 mm. A centre at 0.1 mm becomes (0.1 - 70) / 0.001 = -69900 units.
    const int32_t x = int32_t(std::lround((centre - 70.0) / 0.001));
    // Along y the line runs from 15 to 25 mm, which the shift of 75 - 40 = 35 mm puts at 50 to 60
    // mm, well within the 150 mm bed. Only x can cause a refusal.
    run->m_Layers[0]->pushPath(Path::Ptr(
        new Path({v2i(x, 15000), v2i(x, 25000)}, c.type, 0, -1, false, c.flow, 1.0f)));
    {
      CapturedStreams quiet(true);
      run->save();
    }
    if (c.refusal.empty()) {
      EXPECT_FALSE(run->hasError()) << c.name << ": " << run->errorMessage();
    } else {
      EXPECT_TRUE(run->hasError()) << c.name;
      EXPECT_EQ(run->errorMessage(), "Geometry exceeds bed size! " + c.refusal) << c.name;
    }
  }
}

TEST_F(FilamentSlicerSavingTest, PrintWithoutLayersCannotBeWrittenAsGCode)
{
  m_Service->output_machine_code = 0;
  auto run = ready((std::filesystem::absolute("saving_empty.gcode")).string());
  // Removes the layer that ready() added. The G-code output then has nothing to write and says so
  // before a writer is started.
  run->m_Layers.clear();
  run->save();
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->errorMessage(), "Nothing to print: the part is smaller than the nozzle");
}

} // namespace

TEST_F(FilamentSlicerProcessorTest, AFailureOnAMeshNotClosedEndsTheRunOnceWithoutTheDiscreteSlicer)
{
  // Chosen automatically, the polygon slicer fails where the discrete one
  // would refuse the mesh: the run ends at once, told once, with nothing
  // advising the choice already made. A sheet folded over lays nothing:
  // refused naming it (returned and warned of where the caller tells the
  // warnings); another failure names the mesh and the slicer's error.
  // The 4 x 4 x 1 mm box's triangles, those listed, as a leaf of the scene's
  // mesh kind named 'name', in a brush.
  const auto boxPart = [](const char *name, std::vector<int> kept) {
    const v3f corners[8] = {v3f(0, 0, 0), v3f(4, 0, 0), v3f(4, 4, 0), v3f(0, 4, 0),
                            v3f(0, 0, 1), v3f(4, 0, 1), v3f(4, 4, 1), v3f(0, 4, 1)};
    // Two triangles for each side, in the order bottom, top, -y, +x, +y, -x. The caller's list of
    // numbers decides which of them exist, so leaving one out opens a hole.
    const unsigned tris[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    t_SceneMesh *mesh = newSceneMesh(8, unsigned(kept.size()));
    // All eight corners are written even when some triangles are left out, so the indices in the
    // table stay valid.
    for (unsigned v = 0; v < 8; ++v) {
      mesh->vertex(v).pos = corners[v];
    }
    for (size_t t = 0; t < kept.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        mesh->triangleAt(unsigned(t))[k] = tris[kept[t]][k];
      }
    }
    // The box can be computed only once the positions are in place; the tree node then takes the
    // mesh over.
    mesh->computeBBox();
    return makeBrush(Holder(new CSGTree_mesh(t_MeshPtr(mesh), name, false, "")), 0);
  };
  // The bottom, the top and the -y side, the open sides of the bottom and
  // the top written in 150 pieces each (fanned from their middles): a sheet
  // folded over whose rim has too many corners to be capped, so its hole
  // closes straight across each layer and lays a line.
  const auto folded = [] {
    const test_support::FoldedSheet fold = test_support::foldedSheet(4.0f, 1.0f, 150);
    t_SceneMesh *mesh = newSceneMesh(unsigned(fold.positions.size()), unsigned(fold.triangles.size()));
    for (size_t v = 0; v < fold.positions.size(); ++v) {
      mesh->vertex(unsigned(v)).pos = v3f(fold.positions[v][0], fold.positions[v][1], fold.positions[v][2]);
    }
    for (size_t t = 0; t < fold.triangles.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        mesh->triangleAt(unsigned(t))[k] = fold.triangles[t][k];
      }
    }
    mesh->computeBBox();
    return makeBrush(Holder(new CSGTree_mesh(t_MeshPtr(mesh), "fold", false, "")), 0);
  };
  // All but one triangle of the +x side.
  const auto holed = [&] { return boxPart("holed", {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}); };
  // A plan above the part: every slice comes out empty.
  const UniformSlicingPlanner above(zBox(100.0f, 101.0f), 0.25);
  const struct
  {
    const char *what;
    Holder tree;
    bool warningsTold;
    const char *failure; // handed to onError after start; none: the slicing steps fail
    std::string message;
    const SlicingPlan *plan = nullptr; // none: the part's
    bool sliced = false;               // the failure comes once the slicing is done
  } cases[] = {
      {"a folded sheet", folded(), false, nullptr, FilamentSlicerProcessor::meshLaysNothingRefusal("fold")},
      {"a folded sheet, told by the caller", folded(), true, nullptr,
       FilamentSlicerProcessor::meshLaysNothingRefusal("fold")},
      {"a failure on a holed box", holed(), false, "[test] a step failed.\nTry another slicer.",
       "The polygon slicer failed ([test] a step failed), and the discrete slicer cannot print the mesh 'holed' "
       "whole: it is not closed (a triangle missing, turned or written twice, or a corner on another triangle's "
       "edge). Repair the mesh."},
      {"a holed box under a plan above it", holed(), false, nullptr,
       "All slices are empty after applying CSG operators", above.getPlan()},
      {"a toolpath step's failure on a holed box", holed(), false, "[test] a toolpath step failed",
       "[test] a toolpath step failed", nullptr, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Holds for as long as the object lives, so it needs a name: a temporary would end the setting
    // before the run is made.
    const FilamentSlicer::CallerTells told(m_Service.get(), false, c.warningsTold);
    auto run = make(c.plan != nullptr ? c.plan : m_Planner.getPlan());
    CapturedStreams streams(true);
    run->start(c.tree);
    ASSERT_FALSE(run->hasError()) << run->errorMessage();
    EXPECT_TRUE(run->m_CanRestartDiscrete);
    // Only for the case whose failure comes later: steps until the run has given up its slicer, so
    // that the error meets a run whose slicing is done.
    for (int i = 0; i < 1000 && c.sliced && !run->m_Slicer.isNull(); ++i) {
      run->sliceStep();
    }
    if (c.failure != nullptr) {
      // The message goes in as an argument of "%s" and not as the format. For the failing step on
      // the holed box only its first line, without the full stop, returns in the expected text;
      // the advice to try another slicer is dropped.
      run->onError(Cadmo::Errors::Fatal("%s", c.failure));
    }
    // Skipped when the error handed over above has already ended the run. Otherwise the steps have
    // to fail by themselves, without ever giving contours, and a Fatal they throw is passed to
    // onError() as a caller would do.
    for (int i = 0; i < 1000 && !run->hasError(); ++i) {
      try {
        EXPECT_FALSE(run->sliceStep().has_value());
      } catch (const Cadmo::Errors::Fatal &error) {
        run->onError(error);
      }
    }
    EXPECT_TRUE(run->hasError());
    EXPECT_EQ(run->errorMessage(), c.message);
    EXPECT_FALSE(run->m_CanRestartDiscrete);
    // Holds for a run without a slicer too, since a dynamic_cast of null gives null. What must not
    // be there is a discrete slicer started in place of the failed one.
    EXPECT_EQ(dynamic_cast<CSGTreeDexelSlicer *>(run->m_Slicer.get()), nullptr);
    const std::string err = streams.err();
    // None of these texts may be printed unless the expected message contains it: the restart, the
    // follow-on complaint about empty slices, the separate report of the open mesh and the advice
    // to choose a slicer.
    for (const char *text : {"Restarting", "All slices are empty", "is not closed:", "Choose the"}) {
      // (A holed box that was sliced is told where its hole was closed.)
      const bool told = c.sliced && std::string(text) == "is not closed:";
      EXPECT_TRUE(err.find(text) == std::string::npos || c.message.find(text) != std::string::npos || told)
          << text << ": " << err;
    }
    // Printed once by the run, or left to the caller with the warnings.
    EXPECT_EQ(err.find(c.message), c.warningsTold ? std::string::npos : err.rfind(c.message)) << err;
    EXPECT_EQ(run->m_Warnings.find(c.message) != std::string::npos, c.warningsTold) << run->m_Warnings;
    // Needed besides the comparison above, which would also hold if the text were missing, both
    // searches then giving npos.
    if (!c.warningsTold) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

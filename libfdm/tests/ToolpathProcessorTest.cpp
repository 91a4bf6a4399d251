// The toolpath processor's set-up, stage machine, progress, timing report,
// release of the infillers and its failed state.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "FDMInfiller.h"
#include "Infiller.h"
#include "SupportStructureStub.h"
#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;
using State = ToolpathProcessingState;

// An infiller that logs its set-up and releases.
class LoggingInfiller : public Infiller, public FDMInfiller
{
public:
  // The object hands itself to its FDMInfiller base, so one instance serves both interfaces. The
  // log is held by reference and written from every set-up and release call, so the vector has to
  // outlive the infiller.
  LoggingInfiller(std::vector<std::string> &log, std::string name)
      : FDMInfiller(this), m_Log(log), m_Name(std::move(name))
  {
  }
  void setNumSlices(int n) override { m_Log.push_back(m_Name + " slices " + std::to_string(n)); }
  void setParameters(const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &,
                     const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &) override
  {
  }
  void prepareInfill(int brush) override { m_Log.push_back(m_Name + " prepare " + std::to_string(brush)); }
  void releaseContext(int brush) override { m_Log.push_back(m_Name + " release " + std::to_string(brush)); }
  void prepareLayer(unsigned, const int32_t *, float, double, int) override {}
  // Both fill calls return false and leave their outputs untouched, so a run with these infillers
  // adds no log entries for its layers.
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &) override { return false; }
  bool fillLayer(unsigned, float, double, int, Cadmo::Memory::Pointer::AutoPtr<ToolpathNode>,
                 ClipperLib::Paths *) override
  {
    return false;
  }

private:
  std::vector<std::string> &m_Log;
  std::string m_Name;
};

// The shared toolpath_test::Fixture supplies the metrics, slices, plan and the setup and processor
// helpers; a test changes m_Metrics first and then builds its processor from it.
class ToolpathProcessorTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathProcessorTest() : toolpath_test::Fixture("toolpath_processor") {}
  // The infiller creator is static and so outlives a test. The timing test installs a lambda that
  // captures its local log by reference; left in place, it would write to a destroyed vector in a
  // later test.
  void TearDown() override { ToolpathProcessor::setInfillerCreator({}); }

  // Steps until done; the number of calls.
  int runToEnd(ToolpathProcessor &p, State &state, std::vector<uint32_t> *stagesAfterOrdering = nullptr,
               std::vector<float> *orderingProgress = nullptr)
  {
    // The bound turns a stage machine that never finishes into a result of -1 instead of a hang.
    // The returned count includes the call that reported done.
    for (int call = 1; call < 10000; ++call) {
      // Progress is sampled before the step, so each ordering call gives one value, taken while
      // its layer is still to be ordered.
      if (orderingProgress != nullptr && state.stage == State::e_Ordering) {
        orderingProgress->push_back(p.progress(state));
      }
      const bool done = p.step(state);
      if (stagesAfterOrdering != nullptr && state.stage > State::e_Ordering) {
        // Repeats of the same stage are dropped, so the list holds the order in which stages were
        // entered, not the number of calls spent in them.
        if (stagesAfterOrdering->empty() || stagesAfterOrdering->back() != state.stage) {
          stagesAfterOrdering->push_back(ToolpathProcessor::currentStage(state));
        }
      }
      if (done) {
        return call;
      }
    }
    return -1;
  }
};

TEST_F(ToolpathProcessorTest, EveryOptionalStageOffTakesFourCallsPerLayerAndThirteen)
{
  // With 17 stages, four of them taking a call for each of the 10 layers and the other 13 a single
  // call, the run needs 4 x 10 + 13 = 53 calls.
  uniformSlices(10, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  auto p = processor();
  State *state = setup(*p);
  std::vector<uint32_t> after;
  std::vector<float> ordering;
  // Ironing, toolpaths, spiralize and ordering per layer; the covers are made
  // with the trees, their stage is one call.
  EXPECT_EQ(runToEnd(*p, *state, &after, &ordering), 53);
  // Stage numbers are not the running order at the end: after the raft (14) comes finalizing (16),
  // and then the scarf joints (15) before done (17). Code that compares stages with < or > has to
  // allow for this.
  EXPECT_EQ(after, (std::vector<uint32_t>{14, 16, 15, 17}));
  ASSERT_EQ(ordering.size(), 10u);
  // Ordering works from the top layer down, so its progress is (slices - layer) / slices: layer 9
  // of 10 gives 0.1 and layer 0 gives 1.0.
  EXPECT_FLOAT_EQ(ordering.front(), 0.1f);
  EXPECT_FLOAT_EQ(ordering.back(), 1.0f);
  for (size_t k = 1; k < ordering.size(); ++k) {
    EXPECT_GT(ordering[k], ordering[k - 1]);
  }
  // Stepping a finished state is allowed and keeps answering done.
  EXPECT_TRUE(p->step(*state));
  EXPECT_TRUE(p->step(*state));
  EXPECT_EQ(state->spiralFlags.size(), 10u);
  printer_test::CapturedStreams quiet(true);
  // This call ends the use of the state: it sets the caller's pointer to null, so everything read
  // from the state has to be checked before it.
  p->printTimings(state);
}

TEST_F(ToolpathProcessorTest, LayerDataIsReleasedOnceNoLaterStageReadsIt)
{
  // A 10 mm square with a hole over 20 layers: covers at both ends, top
  // covers at the top.
  ClipperLib::Path hole = rect(3, 3, 7, 7);
  // Clipper tells a hole from an outer contour by its winding, so the inner square has to run the
  // other way round.
  ClipperLib::ReversePath(hole);
  uniformSlices(20, 0.2, {{0, {rect(0, 0, 10, 10), hole}}});
  m_Metrics->travel_avoid_top_covers = true;
  auto p = processor();
  State *state = setup(*p);
  // Counts the layers whose entry still holds data, as judged by the predicate passed in.
  const auto count = [](const auto &perLayer, const auto &filled) {
    return std::count_if(perLayer.begin(), perLayer.end(), filled);
  };
  const auto heldCovers = [](const State::BrushRegions &r) { return !r.empty(); };
  // Clearing a vector keeps its buffer, so an empty vector with capacity left still counts as
  // held. The memory itself has to be gone.
  const auto heldPaths = [](const ClipperLib::Paths &r) { return !r.empty() || r.capacity() != 0; };
  const auto heldTree = [](const ToolpathNode::Ptr &root) { return !root.isNull(); };
  while (state->stage < State::e_Toolpaths) {
    p->step(*state);
  }
  EXPECT_GT(count(state->topCovers, heldPaths), 0);
  // The toolpath stage takes one layer per call; the loop stops at the first state in which all
  // trees exist and none has been ordered yet.
  while (state->stage == State::e_Toolpaths) {
    p->step(*state);
  }
  // Each layer's covers were made with its tree and went into it (cover
  // paths at both ends, none between); its ironing surfaces likewise. Below
  // its islands only the nodes holding a perimeter keep their regions.
  std::vector<int> coverLayers;
  for (size_t l = 0; l < state->roots.size(); ++l) {
    // Walks the layer's tree with an explicit stack and stops at the first cover path, since one
    // is enough to mark the layer.
    std::vector<const ToolpathNode *> nodes{state->roots[l].raw()};
    bool cover = false;
    while (!nodes.empty() && !cover) {
      const ToolpathNode *node = nodes.back();
      nodes.pop_back();
      cover = std::any_of(node->paths.begin(), node->paths.end(),
                          [](const Path::Ptr &path) { return (path->getType() & PathType::e_Cover) != 0; });
      for (const ToolpathNode::Ptr &child : node->children) {
        nodes.push_back(child.raw());
      }
    }
    if (cover) {
      coverLayers.push_back(int(l));
    }
  }
  ASSERT_FALSE(coverLayers.empty());
  EXPECT_EQ(coverLayers.front(), 0);
  EXPECT_EQ(coverLayers.back(), 19);
  // Together with the two checks above, this shows that covers lie at the first and last layers
  // and that at least one layer between has none, without fixing how many layers a cover spans.
  EXPECT_LT(coverLayers.size(), 20u);
  EXPECT_EQ(count(state->ironingSurfaces, heldCovers), 0);
  EXPECT_EQ(count(state->roots, heldTree), 20);
  // The levels are root, group, island and then the nodes below. Islands must keep their surface;
  // a node below may keep one only if it holds a perimeter.
  size_t islands = 0, inner = 0, innerRegions = 0;
  for (const ToolpathNode::Ptr &root : state->roots) {
    for (const ToolpathNode::Ptr &group : root->children) {
      for (const ToolpathNode::Ptr &island : group->children) {
        islands += island->surface.empty() ? 0 : 1;
        std::vector<const ToolpathNode *> below;
        for (const ToolpathNode::Ptr &child : island->children) {
          below.push_back(child.raw());
        }
        while (!below.empty()) {
          const ToolpathNode *node = below.back();
          below.pop_back();
          ++inner;
          const bool perimeter = std::any_of(node->paths.begin(), node->paths.end(),
                                             [](const Path::Ptr &path) { return path->isPerimeter(); });
          // The condition groups as (empty or perimeter) ? 0 : 1, so this counts nodes that hold a
          // region without having a perimeter.
          innerRegions += node->surface.empty() || perimeter ? 0 : 1;
          for (const ToolpathNode::Ptr &child : node->children) {
            below.push_back(child.raw());
          }
        }
      }
    }
  }
  EXPECT_EQ(islands, 20u);
  // Guards the next check: with no nodes below the islands, a count of zero leftover regions would
  // prove nothing.
  EXPECT_GE(inner, 20u);
  EXPECT_EQ(innerRegions, 0u);
  // Runs through the ordering as well and stops as soon as the stage number has passed it, before
  // the raft stage has done its work.
  while (state->stage <= State::e_Ordering) {
    p->step(*state);
  }
  // Each ordered layer let its tree and top covers go, but for the first
  // layer's tree (the raft and the footprint read it).
  EXPECT_EQ(count(state->topCovers, heldPaths), 0);
  EXPECT_EQ(count(state->roots, heldTree), 1);
  EXPECT_FALSE(state->roots.front().isNull());
  EXPECT_EQ(p->m_OutputLayers.size(), 20u);
  while (!p->step(*state)) {
  }
  printer_test::CapturedStreams quiet(true);
  p->printTimings(state);
}

TEST_F(ToolpathProcessorTest, StageNames)
{
  // The index is the stage number. Two stages, 2 and 4, share the name "covers", so a name does
  // not identify a stage. The count of 17 takes in stages 0 to 16 and leaves out "done".
  const std::vector<std::string> names = {"ironing",
                                          "thin features",
                                          "covers",
                                          "support surfaces",
                                          "covers",
                                          "toolpaths",
                                          "cavity",
                                          "inner support surfaces",
                                          "external supports",
                                          "internal supports",
                                          "shield",
                                          "brim",
                                          "spiralize",
                                          "ordering",
                                          "raft",
                                          "scarf joints",
                                          "finalizing",
                                          "done",
                                          ""};
  EXPECT_EQ(ToolpathProcessor::numStages(), 17);
  State state;
  for (uint32_t s = 0; s < names.size(); ++s) {
    state.stage = s;
    EXPECT_EQ(ToolpathProcessor::stageName(state), names[s]) << s;
  }
}

TEST_F(ToolpathProcessorTest, ProgressPerStage)
{
  auto p = processor();
  // A state filled in by hand is enough here: no set-up or slices are needed to ask for progress.
  State state;
  state.num_slices = 4;
  state.layer = 2;
  state.stage = State::e_Covers;
  EXPECT_FLOAT_EQ(p->progress(state), 0.5f);
  // The same layer gives a different fraction depending on the stage: layer 2 of 4 is 0.5 for the
  // covers and 0.25 for the cavity.
  state.stage = State::e_Cavity;
  EXPECT_FLOAT_EQ(p->progress(state), 0.25f);
  state.stage = State::e_ExternalSupports;
  EXPECT_FLOAT_EQ(p->progress(state), 0.5f);
  state.stage = State::e_Ordering;
  // Ordering counts down, so layer 3 of 4 is the first one handled: (4 - 3) / 4 = 0.25.
  state.layer = 3;
  EXPECT_FLOAT_EQ(p->progress(state), 0.25f);
}

TEST_F(ToolpathProcessorTest, TimingReportAndReleaseOfTheInfillers)
{
  std::vector<std::string> log;
  // The creator returns the same object twice, once wrapped in an InfillerPtr and once as a bare
  // pointer. Type 7 is the fallback type set below, which is how the log tells the two infillers
  // of a brush apart.
  ToolpathProcessor::setInfillerCreator([&log](const MetricsFDM &, int32_t type, bool, int32_t brush) {
    auto *infiller = new LoggingInfiller(log, (type == 7 ? "fallback" : "main") + std::to_string(brush));
    return ToolpathProcessor::CreatedInfiller{ToolpathProcessor::InfillerPtr(infiller), infiller};
  });
  m_Metrics->brush(3).infill_type_fallback = 7;
  m_Metrics->brush(1).infill_type_fallback = 7;
  uniformSlices(2, 0.2, {{3, {rect(0, 0, 10, 10)}}, {1, {rect(20, 0, 30, 10)}}});
  auto p = processor();
  State *state = setup(*p);
  // Brushes are set up in ascending order although the slices list 3 before 1. For each brush the
  // main infiller comes before the fallback, and the number of slices is set before the infill is
  // prepared.
  EXPECT_EQ(log, (std::vector<std::string>{"main1 slices 2", "main1 prepare 1", "fallback1 slices 2",
                                           "fallback1 prepare 1", "main3 slices 2", "main3 prepare 3",
                                           "fallback3 slices 2", "fallback3 prepare 3"}));
  EXPECT_EQ(p->m_FDMInfillersPerBrush.size(), 2u);
  EXPECT_EQ(p->m_FDMFallbackInfillersPerBrush.size(), 2u);
  log.clear();
  runToEnd(*p, *state);
  printer_test::CapturedStreams streams(true);
  p->printTimings(state);
  const std::string out = streams.out();
  EXPECT_EQ(state, nullptr);
  EXPECT_TRUE(p->m_InfillersPerBrush.empty());
  EXPECT_TRUE(p->m_FallbackInfillersPerBrush.empty());
  // Release runs in another order than set-up: first the main infillers of all brushes, then the
  // fallbacks, each one exactly once.
  EXPECT_EQ(log, (std::vector<std::string>{"main1 release 1", "main3 release 3", "fallback1 release 1",
                                           "fallback3 release 3"}));
  std::istringstream lines(out);
  // Labels are padded to 16 characters, the length of "support surfaces". The rows do not follow
  // the stage order: the shield, stage 10, is listed before the toolpaths, stage 5.
  const std::vector<std::string> labels = {"[thin features   ] ", "[covers          ] ", "[support surfaces] ",
                                           "[top covers      ] ", "[shield          ] ", "[toolpaths       ] ",
                                           "[ordering        ] "};
  std::string line;
  for (const std::string &label : labels) {
    ASSERT_TRUE(std::getline(lines, line));
    // Searching backwards from position 0 can match at the start of the line alone, so this is a
    // prefix test.
    EXPECT_EQ(line.rfind(label, 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 6), " msec.") << line;
  }
  EXPECT_FALSE(std::getline(lines, line));
  // Thin features did not run.
  EXPECT_EQ(out.substr(0, out.find('\n')), "[thin features   ] 0 msec.");
}

TEST_F(ToolpathProcessorTest, SetUpOfAnEmptyPrintLeavesTheContourBoxEmpty)
{
  uniformSlices(3, 0.2, {});
  auto p = processor();
  State *state = setup(*p);
  // The box starts inside out, with its minima at the largest int and its maxima at the negated
  // largest int, so that the first contour point replaces both. Without contours it stays that
  // way, and a reader of the box has to expect it.
  EXPECT_EQ(p->m_ContourBox[0], 2147483647);
  EXPECT_EQ(p->m_ContourBox[1], 2147483647);
  EXPECT_EQ(p->m_ContourBox[2], -2147483647);
  EXPECT_EQ(p->m_ContourBox[3], -2147483647);
  EXPECT_EQ(state->num_slices, 3);
  EXPECT_EQ(state->roots.size(), 3u);
  printer_test::CapturedStreams quiet(true);
  p->printTimings(state);
}

TEST_F(ToolpathProcessorTest, SetUpKeepsContoursWithoutOffsetAndOffsetsOthers)
{
  // A contour with a collinear point: cleaning would drop it.
  ClipperLib::Path withMidpoint = rect(0, 0, 10, 10);
  // At 0.001 mm per unit, 5000 is 5 mm, halfway along a 10 mm edge.
  withMidpoint.insert(withMidpoint.begin() + 1, ClipperLib::IntPoint(5000, 0));
  uniformSlices(2, 0.2, {{0, {withMidpoint}}, {1, {rect(20, 0, 30, 10)}}});
  m_Metrics->brushes[1].contour_offset_mm = -1.0f;
  auto p = processor();
  State *state = setup(*p);
  // Set-up changes the slices it is given in place, so the result is read from the fixture's own
  // slices. Brush 0 has no offset and must come back point for point.
  EXPECT_EQ(m_Slices[0].at(0), ClipperLib::Paths{withMidpoint});
  // An offset of -1 mm moves each side inwards: 10 - 2 x 1 = 8 mm, and 8 x 8 = 64 square mm.
  EXPECT_NEAR(toolpath_test::areaMM2(m_Slices[1].at(1)), 64.0, 0.01);
  EXPECT_EQ(p->m_ContourBox[0], 0);
  EXPECT_EQ(p->m_ContourBox[3], 10000);
  // Both brushes print with extruder 0, and the set holds it once.
  EXPECT_EQ(state->extruders, (std::set<int32_t>{0}));
  EXPECT_FLOAT_EQ(state->origin[0], -50.0f);
  printer_test::CapturedStreams quiet(true);
  p->printTimings(state);
}

TEST_F(ToolpathProcessorTest, ToleranceAndExtruders)
{
  struct Case
  {
    float deviation;
    double tolerance;
  };
  // In grid units of 0.001 mm, a deviation of 0.005 mm is 5 and is used as it stands, while 0.001
  // mm is 1 and is raised to 1.414.
  for (const Case &c : {Case{0.001f, 1.414}, Case{0.005f, 5.0}}) {
    m_Metrics->xy_max_deviation_mm = c.deviation;
    uniformSlices(1, 0.2, {{0, {rect(0, 0, 10, 10)}}, {2, {rect(20, 0, 30, 10)}}});
    m_Metrics->brushes[2].extruder = 1;
    m_Metrics->brushes[2].infill_extruder = 1;
    m_Metrics->nozzle_diameter_mm[1] = 0.6f;
    auto p = processor();
    State *state = setup(*p);
    EXPECT_NEAR(p->m_Tolerance, c.tolerance, 1e-4);
    EXPECT_EQ(state->extruders, (std::set<int32_t>{0, 1}));
    // The widest nozzle in use counts, in grid units: 0.6 mm / 0.001 mm = 600.
    EXPECT_NEAR(p->m_MaxNozzleWidth, 600.0f, 0.1f);
    // Set-up hands the state to the caller. A test that does not pass it on to printTimings has to
    // delete it.
    delete state;
  }
}

TEST_F(ToolpathProcessorTest, SupportStructuresAndCavityAreSetUpInOrder)
{
  std::vector<std::string> calls;
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // All three stubs write to one list, which makes the order between them visible and not just the
  // order within each. The flag selects an external (false) or an internal (true) structure.
  auto p = processor(SupportStructure::Ptr(new fdm_test::StubSupportStructure(&calls, false)),
                     SupportStructure::Ptr(new fdm_test::StubSupportStructure(&calls, true)),
                     Cavity::Ptr(new fdm_test::StubCavity(&calls)));
  State *state = setup(*p);
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "initialize 4", "external setMetrics",
                                             "external setNumSlices 4", "external setOrigin -50 -50",
                                             "external setCleanDistance 5.000000", "internal setMetrics",
                                             "internal setNumSlices 4", "internal setOrigin -50 -50",
                                             "internal setCleanDistance 5.000000"}));
  delete state;
}

// Stage 7 covers the trees' paths only when a structure is internal.
TEST_F(ToolpathProcessorTest, InnerSupportSurfacesNeedAnInternalStructure)
{
  for (bool internal : {false, true}) {
    uniformSlices(2, 0.2, {{0, {rect(0, 0, 10, 10)}}});
    auto p = processor(SupportStructure::Ptr(new fdm_test::StubSupportStructure(nullptr, internal)));
    State *state = setup(*p);
    // Stops with the stage still to run, so the trees can be replaced by ones whose paths are
    // known.
    while (state->stage != State::e_InnerSupportSurfaces) {
      p->step(*state);
    }
    // Layer 0 without paths, layer 1 with one line.
    state->roots[0] = ToolpathNode::Ptr(new ToolpathNode);
    state->roots[1] = ToolpathNode::Ptr(new ToolpathNode);
    const std::vector<v2i> line = {v2i(0, 0), v2i(5000, 0)};
    state->roots[1]->paths.push_back(Path::Ptr(new Path(line, PathType::e_Infill, 0, 0, false)));
    // One call handles both layers and moves on to the next stage, whether or not there was work
    // to do.
    p->step(*state);
    EXPECT_EQ(state->stage, uint32_t(State::e_ExternalSupports));
    EXPECT_TRUE(state->innerSupportSurfaces[0].empty());
    // Layer 1 has a path, so its surface is filled exactly when the structure is internal; layer 0
    // stays empty in both cases.
    EXPECT_EQ(state->innerSupportSurfaces[1].empty(), !internal);
    printer_test::CapturedStreams quiet(true);
    p->printTimings(state);
  }
}

TEST_F(ToolpathProcessorTest, UnusableGridIsRefused)
{
  uniformSlices(1, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // Infinity passes a plain test for being positive, and NaN makes every ordered comparison false,
  // so each needs its own case beside zero and the negative value.
  for (float grid : {0.0f, -0.001f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    m_Metrics->xy_mm_per_int = grid;
    // The processor is built outside the try block: the refusal has to come from set-up, not from
    // the constructor.
    auto p = processor();
    try {
      delete setup(*p);
      ADD_FAILURE() << grid;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_NE(std::string(e.message()).find("xy_mm_per_int"), std::string::npos);
    }
  }
}

// Slices the plan does not have and brushes without settings are refused.
TEST_F(ToolpathProcessorTest, SlicesOutsideThePlanAndUnknownBrushesAreRefused)
{
  // These are the values just outside 0 to 255.
  for (int brush : {-1, 256}) {
    uniformSlices(1, 0.2, {{brush, {rect(0, 0, 10, 10)}}});
    auto p = processor();
    EXPECT_THROW(delete setup(*p), Cadmo::Errors::Fatal) << brush;
  }
  uniformSlices(2, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // Three slices now stand against a plan made for two.
  m_Slices.push_back(m_Slices.back());
  auto p = processor();
  EXPECT_THROW(delete setup(*p), Cadmo::Errors::Fatal);
}

TEST_F(ToolpathProcessorTest, DensityPerLayerAndFromAFieldIsRefused)
{
  uniformSlices(1, 0.2, {{2, {rect(0, 0, 10, 10)}}});
  const EnumerableSettings::NfoPtr nfo = m_Metrics->findSettingData("infill_percentage_2");
  ASSERT_FALSE(nfo.isNull());
  // The setting data is shared with the metrics, so these edits take effect there. The density now
  // has both per-layer values and a field, and set-up has to refuse the pair, naming the setting.
  nfo->key_values.emplace_back(0.0, 10.0);
  nfo->field.allocate(1, 1, 1);
  auto p = processor();
  try {
    delete setup(*p);
    ADD_FAILURE();
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("infill_percentage_2"), std::string::npos);
  }
}

// A stage that fails leaves the processor failed: the error comes back on
// every later step instead of "done".
TEST_F(ToolpathProcessorTest, AFailedStageKeepsFailing)
{
  // Without the overlap setting the support surfaces cannot be computed.
  auto bare = m_Assets.makeMetrics();
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // Built directly instead of through the fixture's helper, so that it uses the bare metrics. They
  // are declared first and so outlive the processor that points to them.
  ToolpathProcessor p(bare.get(), {}, {}, {});
  State *state = p.setup(m_Slices, box(), box(), *m_Plan);
  std::string first;
  for (int call = 0; call < 20 && first.empty(); ++call) {
    try {
      // Steps before the failure must not report done. An exception passes out of the macro to the
      // catch below, which ends the loop by filling the message.
      EXPECT_FALSE(p.step(*state));
    } catch (const Cadmo::Errors::Fatal &e) {
      first = e.message();
    }
  }
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(p.m_HasError);
  EXPECT_EQ(p.m_ErrorMessage, first);
  // Twice, because the error has to persist and not be used up by the first step that reports it.
  for (int again = 0; again < 2; ++again) {
    try {
      p.step(*state);
      ADD_FAILURE() << "step returned after a failure";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()), first);
    }
  }
  printer_test::CapturedStreams quiet(true);
  // The report and the release of the state have to work on a failed processor too.
  p.printTimings(state);
}

TEST_F(ToolpathProcessorTest, DeepTreesAreReleasedWithoutRecursion)
{
  ToolpathNode::Ptr root(new ToolpathNode);
  ToolpathNode *tip = root.raw();
  // A chain of 200000 nodes with one child each. Letting the pointers destroy each other would
  // nest a destructor call per node and could exhaust the stack, so releaseTree has to take the
  // tree apart in a loop; it also nulls the pointer it is given.
  for (int k = 0; k < 200000; ++k) {
    tip->children.push_back(ToolpathNode::Ptr(new ToolpathNode));
    tip = tip->children.back().raw();
  }
  ToolpathNode::releaseTree(root);
  EXPECT_TRUE(root.isNull());
}

} // namespace

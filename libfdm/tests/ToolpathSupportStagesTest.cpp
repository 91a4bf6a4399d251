// The cavity stage (6) and the support stages (8, 9) of the toolpath
// processor, driven with a cavity maker, support structures and an overhang
// detection that record their calls. Nozzle 0.4 mm, grid 0.001 mm: W = 400.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PathTools.h"
#include "PathType.h"
#include "StubInfillerTestSupport.h"
#include "SupportStructureStub.h"
#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;
using State = ToolpathProcessingState;

// Returns walls, one line set and a fill region for every slice it emits.
class RecordingCavity : public Cavity
{
public:
  // Keeps a reference to the caller's log, not a copy, so the log must be declared before the
  // processor that owns this cavity and outlive it.
  explicit RecordingCavity(std::vector<std::string> &log) : m_Log(log) {}
  void configure(const MetricsFDM *) override {}
  void initialize(int) override {}
  void addSlice(int, const ClipperLib::Paths &, const ClipperLib::Paths &) override {}
  void buildSlice(int step) override { m_Log.push_back("build " + std::to_string(step)); }
  // Gives the same fixed output for every slice, so the test can check each root against the same
  // numbers. Only the layer and the height differ, and both are recorded.
  void classifyAndEmit(int layer, float z, std::vector<Path::Ptr> &walls, std::vector<PathDependency> &dependencies,
                       ClipperLib::Paths &bridgesA, ClipperLib::Paths &bridgesB, ClipperLib::Paths &notCovered,
                       const MetricsFDM &) override
  {
    m_Log.push_back("emit " + std::to_string(layer));
    m_Heights.push_back(z);
    // The first point is repeated at the end, so the cyclic paths made from it are closed.
    const std::vector<v2i> square = {v2i(1000, 1000), v2i(3000, 1000), v2i(3000, 3000), v2i(1000, 1000)};
    walls = {Path::Ptr(new Path(square, PathType::e_Infill, 0, 0, true)),
             Path::Ptr(new Path(square, PathType::e_Infill, 0, 0, true))};
    // One dependency record per wall, in the same order: wall 1 depends on wall 0, and wall 0 has
    // one dependent. The test reads the same pair back on the grafted node as 'pending' and
    // 'dependents'.
    dependencies.assign(2, PathDependency());
    dependencies[0].numDependents = 1;
    dependencies[1].dependsOn = {0};
    // Two open lines, one of two points and one of three. The three-point one shows that grafting
    // keeps the point count and adds no closing point.
    bridgesA = {{{1000, 5000}, {4000, 5000}}, {{1000, 6000}, {4000, 6000}, {4000, 7000}}};
    // With this list empty, the grafted wall node is expected to have two children: one for the
    // lines above and one for the region below.
    bridgesB.clear();
    notCovered = {rect(5, 5, 8, 8)};
  }

  std::vector<std::string> &m_Log;
  // The z passed for each emitted slice, in call order. The test expects the middle of the slice.
  std::vector<float> m_Heights;
};

// Fills every region it is given with nothing and remembers the nodes.
class RecordingInfiller : public StubInfiller
{
public:
  explicit RecordingInfiller(std::vector<const ToolpathNode *> &filled) : m_Filled(filled) {}
  bool fillLayer(unsigned, float, double, int, Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                 ClipperLib::Paths *) override
  {
    // Stores only the address, for an identity check against nodes in the state's trees. The
    // entries own nothing and must not be used once those trees are gone.
    m_Filled.push_back(node.raw());
    return true;
  }

private:
  std::vector<const ToolpathNode *> &m_Filled;
};

// A structure done at its third step, whose output per slice is given.
class RecordingSupports : public fdm_test::StubSupportStructure
{
public:
  // The flag goes to the base class and tells the processor's external structure from its internal
  // one. As with the cavity, the log is held by reference and must outlive the structure.
  RecordingSupports(std::vector<std::string> &log, bool internal) : fdm_test::StubSupportStructure(nullptr, internal), m_Log(log)
  {
  }
  void setup(const std::vector<ToolpathNode::Ptr> &roots, const std::vector<ClipperLib::Paths> &surfaces,
             const std::vector<OverhangPoint> &points, const SlicingPlan &) override
  {
    // Tests compare this line as a whole, so its format matters: four roots and the detected
    // points that are required give "setup roots 4 points 11 13".
    std::string line = "setup roots " + std::to_string(roots.size()) + " points";
    for (const OverhangPoint &p : points) {
      line += " " + std::to_string(p.x);
    }
    m_Log.push_back(line);
    // A copy, so a test can compare it by value with the state's surfaces after the stage has
    // moved on.
    m_Surfaces = surfaces;
  }
  // Returns true on the third call, which ends the construction. The count goes up before it is
  // logged, so the log reads "step 1" to "step 3".
  bool step() override
  {
    ++m_Steps;
    m_Log.push_back("step " + std::to_string(m_Steps));
    return m_Steps == 3;
  }
  void printStatistics() override { m_Log.push_back("statistics"); }
  // A quarter per step, so the share ends at 0.75 and not at 1. That lets a test see that the
  // value stays where construction left it while slices are emitted.
  float progress() override { return 0.25f * float(m_Steps); }
  // Records what the processor passes in, then hands out the prepared output for this slice. A
  // slice beyond the end of m_Areas leaves both output lists as they came.
  void generateSlicePaths(int slice, float zBottom, float zTop, ClipperLib::Paths &areas, ClipperLib::Paths &lines,
                          const ClipperLib::Paths &contours, const ClipperLib::Paths &clip) override
  {
    m_Log.push_back("slice " + std::to_string(slice));
    m_Heights.emplace_back(zBottom, zTop);
    m_Contours.push_back(contours);
    m_Clips.push_back(clip);
    // Only the size of m_Areas is tested, so m_Lines must be given at least as many entries, empty
    // ones included.
    if (size_t(slice) < m_Areas.size()) {
      areas = m_Areas[size_t(slice)];
      lines = m_Lines[size_t(slice)];
    }
  }

  std::vector<std::string> &m_Log;
  int m_Steps = 0;
  std::vector<ClipperLib::Paths> m_Surfaces;
  std::vector<std::pair<float, float>> m_Heights;
  // Contours and clips are recorded per call, not per slice number: output made ahead for a
  // footprint adds an entry of its own.
  std::vector<ClipperLib::Paths> m_Contours;
  std::vector<ClipperLib::Paths> m_Clips;
  // Output per slice.
  std::vector<ClipperLib::Paths> m_Areas;
  std::vector<ClipperLib::Paths> m_Lines;
};

// One call of the overhang detection.
struct DetectionCall
{
  float unit = 0.0f;
  float origin[2] = {0.0f, 0.0f};
  size_t roots = 0;
  // The address of the list passed in. Tests compare it with the address of a member of the state
  // to tell which surfaces the detection ran on, so it is not read through.
  const std::vector<ClipperLib::Paths> *surfaces = nullptr;
  bool internal = false;
};

// The x value serves as the point's identity in the logs, while y, the tangent and the clearance
// are the same for every point. 'required' decides whether the point is expected to reach a
// structure's setup.
OverhangPoint point(int x, int slice, bool required)
{
  OverhangPoint p;
  p.x = x;
  p.y = 7;
  p.slice = slice;
  p.tangentX = 1.0f;
  p.clearance = 2.5f;
  p.required = required;
  return p;
}

// Replaces the overhang detection with a recorder for the length of a test and gives helpers to
// step the processor by stage, to store a provided selection and to look up nodes. Detected points
// have x 11 to 13 and provided ones 21 to 23, so a log shows where the points came from.
class ToolpathSupportStagesTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathSupportStagesTest() : toolpath_test::Fixture("toolpath_support_stages")
  {
    m_Metrics->addIntSetting(&m_CavityBrush, nullptr, nullptr, "cavity_brush", "Cavity brush", "Cavity", "", 101);
    m_Metrics->addFloatSetting(&m_SupportFlow, "support_flow_multiplier", "Support flow", "Supports", "", 106);
    m_Points = m_Metrics->addPointsSetting("overhang_points", "Supports");
    // The hook is static, so it serves every processor made while it is set. It captures this
    // fixture and has to be cleared before the fixture goes away.
    ToolpathProcessor::setOverhangDetection([this](float unit, const float *origin, const EnumerableSettings *,
                                                   const std::vector<ToolpathNode::Ptr> &roots,
                                                   const std::vector<ClipperLib::Paths> &surfaces, const SlicingPlan &,
                                                   std::vector<OverhangPoint> &out, bool internal) {
      DetectionCall call;
      call.unit = unit;
      // The two origin values are copied because the pointer is only known to be good during the
      // call.
      call.origin[0] = origin[0];
      call.origin[1] = origin[1];
      call.roots = roots.size();
      call.surfaces = &surfaces;
      call.internal = internal;
      m_Detections.push_back(call);
      // The middle point is not required: it must show up in the stored setting but not in what
      // the structure is set up with.
      out.push_back(point(11, 1, true));
      out.push_back(point(12, 2, false));
      out.push_back(point(13, 3, true));
    });
  }
  void TearDown() override
  {
    // Both hooks outlive the fixture and can hold references to it or to a test's locals, so they
    // are emptied here. Otherwise a later test could call into destroyed objects.
    ToolpathProcessor::setOverhangDetection({});
    ToolpathProcessor::setInfillerCreator({});
  }

  // Steps while the stage is below 'stage'; the number of calls per stage.
  static std::vector<int> stepUntil(ToolpathProcessor &p, State &state, uint32_t stage)
  {
    // One more than e_Done, so that the counts can be indexed by any stage up to and including
    // e_Done.
    std::vector<int> calls(State::e_Done + 1, 0);
    while (state.stage < stage) {
      // Counted before the step, so the step that leaves a stage still belongs to the stage it
      // started in.
      ++calls[state.stage];
      p.step(state);
    }
    return calls;
  }

  // The bed's right edge at x 13 mm: the part's centre (5 mm) stands 12 mm
  // left of the bed's centre on a 40 mm bed.
  void bedEdgeAtThirteen()
  {
  // The part's centre at 5 mm less the offset of 12 mm puts the bed's centre at -7 mm; half of the
  // 40 mm width further right gives the edge at 13 mm.
  m_Metrics->bed_size_x_mm = 40.0f;
  m_Metrics->bed_size_y_mm = 40.0f;
  m_Metrics->bed_part_offset_x_mm = 12.0f;
  m_Metrics->bed_part_offset_y_mm = 0.0f;
  }

  // Steps into the external supports until their first layer's footprint is
  // made.
  static void stepToTheSupportsFootprint(ToolpathProcessor &p, State &state)
  {
    stepUntil(p, state, State::e_ExternalSupports);
    // The stage is tested as well as the flag, so the loop also ends if the stage finishes without
    // a footprint. Callers therefore assert the flag afterwards.
    while (state.stage == State::e_ExternalSupports && !state.supportsFootprintMade) {
      p.step(state);
    }
  }

  // Stored as a provided selection made for the fixture's run.
  void providePoints(const std::vector<OverhangPoint> &points, const SlicingPlan &plan)
  {
    // Replaces whatever is stored, so it can be called again after a run has written its own
    // points to the setting.
    m_Points->overhang_points.clear();
    for (const OverhangPoint &p : points) {
      // A 28-byte record with x at byte 0, y at 4, the slice at 8 and the required flag at 24. It
      // starts zeroed because the bytes in between are not filled in here.
      Cadmo::Math::Tuple<unsigned char, 28> r(static_cast<unsigned char>(0));
      std::memcpy(r.data(), &p.x, 4);
      std::memcpy(r.data() + 4, &p.y, 4);
      std::memcpy(r.data() + 8, &p.slice, 4);
      r[24] = p.required ? 1 : 0;
      m_Points->overhang_points.push_back(r);
    }
    m_Points->overhang_slices.clear();
    for (const auto &s : plan.m_Slices) {
      // The slice's bottom and top as two doubles of 8 bytes each. This list is what lets a
      // selection be recognised as made for another slicing.
      Cadmo::Math::Tuple<unsigned char, 16> r(static_cast<unsigned char>(0));
      std::memcpy(r.data(), &s.first, 8);
      std::memcpy(r.data() + 8, &s.second, 8);
      m_Points->overhang_slices.push_back(r);
    }
    // Together with the slices, the corner and the unit describe the run the points belong to.
    // They are taken from the fixture, so the selection matches unless a test changes one of them
    // afterwards.
    m_Points->overhang_world_corner_mm_x = box().mins[0];
    m_Points->overhang_world_corner_mm_y = box().mins[1];
    m_Points->overhang_xy_mm_per_int = m_Metrics->xy_mm_per_int;
    // Marks the selection as provided. Without the mark, stored points are regenerated even if
    // they match the run.
    m_Points->overhang_edited = true;
  }

  // The children of a root of the given type.
  static std::vector<ToolpathNode::Ptr> childrenOfType(const ToolpathNode::Ptr &root, uint32_t type)
  {
    // Looks at direct children only and keeps their order; nodes deeper in the tree are not found.
    std::vector<ToolpathNode::Ptr> found;
    for (const ToolpathNode::Ptr &child : root->children) {
      if (child->type == type) {
        found.push_back(child);
      }
    }
    return found;
  }

  // The cavity test expects brush 1 and extruder 0 on the grafted walls.
  int32_t m_CavityBrush = 1;
  // Differs from 1 so that the emission test can tell that the setting reached each support path's
  // flow multiplier.
  float m_SupportFlow = 0.8f;
  // The setting is both input and output: tests store a selection in it, and an external
  // structure's set-up writes regenerated points back to it.
  EnumerableSettings::NfoPtr m_Points;
  std::vector<DetectionCall> m_Detections;
};

// ---- stage 6 ----

TEST_F(ToolpathSupportStagesTest, CavityTakesTwoPassesAndAClosingStepAndGraftsItsOutput)
{
  std::vector<const ToolpathNode *> filled;
  // The creator captures 'filled' by reference, which holds because TearDown clears the hook
  // before another test can use it.
  ToolpathProcessor::setInfillerCreator([&filled](MetricsFDM &, int32_t, bool, int32_t) {
    auto *infiller = new RecordingInfiller(filled);
    ToolpathProcessor::CreatedInfiller created;
    // The smart pointer takes ownership; the line below keeps a second, plain pointer to the same
    // object.
    created.infiller = ToolpathProcessor::InfillerPtr(infiller);
    created.fdm = infiller;
    return created;
  });
  uniformSlices(10, 0.2, {{1, {rect(0, 0, 10, 10)}}});
  std::vector<std::string> log;
  // The processor owns the cavity from the next line on. The plain pointer is kept to read the
  // recorded heights and is valid only while 'p' lives.
  auto *cavity = new RecordingCavity(log);
  auto p = processor({}, {}, Cavity::Ptr(cavity));
  State *state = setup(*p);

  printer_test::CapturedStreams streams(true);
  std::vector<int> calls = stepUntil(*p, *state, State::e_InnerSupportSurfaces);
  streams.finish();
  // Ten build steps, ten emit steps and one closing step.
  EXPECT_EQ(calls[State::e_Cavity], 21);
  EXPECT_NE(streams.err().find("done in "), std::string::npos);

  // All slices must be built before the first is emitted, so the log is two full runs of 0 to 9
  // and not pairs.
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("build " + std::to_string(i));
  }
  for (int i = 0; i < 10; ++i) {
    expected.push_back("emit " + std::to_string(i));
  }
  EXPECT_EQ(log, expected);
  ASSERT_EQ(cavity->m_Heights.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // The middle of each 0.2 mm slice: slice 3 spans 0.6 to 0.8 mm and is emitted at 0.7.
    EXPECT_NEAR(cavity->m_Heights[size_t(i)], 0.1 + 0.2 * i, 1e-5);
  }

  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const ToolpathNode::Ptr &root = state->roots[size_t(i)];
    // The first group of the cavity brush's extruder (0) carries the walls.
    ToolpathNode::Ptr group;
    for (const ToolpathNode::Ptr &child : root->children) {
      if (child->extruder == 0) {
        group = child;
        break;
      }
    }
    ASSERT_FALSE(group.isNull());
    // The cavity's node is looked for at the end of the group, after the children that were
    // already there.
    const ToolpathNode::Ptr wall = group->children.back();
    EXPECT_EQ(wall->type, uint32_t(PathType::e_Infill));
    EXPECT_EQ(wall->index, 1);
    EXPECT_EQ(wall->brush, 1);
    EXPECT_EQ(wall->extruder, 0);
    ASSERT_EQ(wall->paths.size(), 2u);
    ASSERT_EQ(wall->dependencies.size(), 2u);
    EXPECT_EQ(wall->dependencies[0].pending, 1);
    EXPECT_EQ(wall->dependencies[1].dependents, std::vector<int64_t>{0});
    ASSERT_EQ(wall->children.size(), 2u);
    const ToolpathNode::Ptr lines = wall->children[0];
    EXPECT_EQ(lines->type, uint32_t(PathType::e_Infill));
    EXPECT_EQ(lines->index, -1);
    EXPECT_EQ(lines->brush, 1);
    ASSERT_EQ(lines->paths.size(), 2u);
    EXPECT_FALSE(lines->paths[1]->isCyclic());
    EXPECT_EQ(lines->paths[1]->outline().size(), 3u);
    EXPECT_EQ(lines->paths[1]->getType(), PathType::e_Infill);
    EXPECT_EQ(lines->paths[1]->getTool(), 0);
    EXPECT_FLOAT_EQ(lines->paths[1]->m_FlowMultiplier, 1.0f);
    EXPECT_FLOAT_EQ(lines->paths[1]->m_SpeedMultiplier, 0.333f);
    const ToolpathNode::Ptr fill = wall->children[1];
    EXPECT_EQ(fill->index, 1);
    EXPECT_EQ(fill->surface, ClipperLib::Paths{rect(5, 5, 8, 8)});
    // Compared by address: the very node grafted into the tree must have gone to the infiller, not
    // one with an equal surface.
    EXPECT_NE(std::find(filled.begin(), filled.end(), fill.raw()), filled.end());
  }

  // With every other option off: 4n + 13 calls (the covers are made with the
  // trees) and the 2n extra cavity steps.
  std::vector<int> rest = stepUntil(*p, *state, State::e_Done);
  // The first run stopped on entering e_InnerSupportSurfaces and the second starts there, so
  // adding the two counts no step twice. For ten slices, 4 * 10 + 13 = 53, and the 20 cavity steps
  // make 73.
  int total = 0;
  for (size_t k = 0; k <= State::e_Done; ++k) {
    total += calls[k] + rest[k];
  }
  EXPECT_EQ(total, 73);
  p->printTimings(state);
}

// The cavity gives the same output as in the test above, but the processor also has an internal
// structure. The wall node then keeps the fill region as its only child, without the line set.
TEST_F(ToolpathSupportStagesTest, InnerStructureDropsTheCavityLineSets)
{
  uniformSlices(3, 0.2, {{1, {rect(0, 0, 10, 10)}}});
  std::vector<std::string> log;
  std::vector<std::string> supportLog;
  auto p = processor({}, SupportStructure::Ptr(new RecordingSupports(supportLog, true)),
                     Cavity::Ptr(new RecordingCavity(log)));
  State *state = setup(*p);
  printer_test::CapturedStreams streams(true);
  stepUntil(*p, *state, State::e_InnerSupportSurfaces);
  for (int i = 0; i < 3; ++i) {
    bool found = false;
    for (const ToolpathNode::Ptr &group : state->roots[size_t(i)]->children) {
      for (const ToolpathNode::Ptr &node : group->children) {
        // Brush, type, index and path count together pick out the cavity's wall node, since two
        // paths is what the recording cavity returns.
        if (node->brush == 1 && node->type == uint32_t(PathType::e_Infill) && node->paths.size() == 2 &&
            node->index == 1) {
          found = true;
          ASSERT_EQ(node->children.size(), 1u);
          EXPECT_EQ(node->children[0]->surface, ClipperLib::Paths{rect(5, 5, 8, 8)});
        }
      }
    }
    EXPECT_TRUE(found);
  }
  streams.finish();
  p->printTimings(state);
}

// ---- stages 8 and 9: set-up ----

TEST_F(ToolpathSupportStagesTest, ProvidedPointsMatchingTheRunAreUsedAsTheyAre)
{
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // Has to follow uniformSlices, which sets the plan the selection is stored with. Point 22 is not
  // required, so it is missing from the set-up line but stays in the setting.
  providePoints({point(21, 1, true), point(22, 2, false), point(23, 3, true)}, *m_Plan);
  std::vector<std::string> log;
  auto *supports = new RecordingSupports(log, false);
  auto p = processor(SupportStructure::Ptr(supports));
  State *state = setup(*p);
  stepUntil(*p, *state, State::e_ExternalSupports);

  printer_test::CapturedStreams streams(true);
  std::vector<float> progress;
  std::vector<int> calls(State::e_Done + 1, 0);
  while (state->stage == State::e_ExternalSupports) {
    p->step(*state);
    ++calls[State::e_ExternalSupports];
    // The eighth step leaves the stage and records no progress, which is why eight calls give
    // seven values.
    if (state->stage == State::e_ExternalSupports) {
      progress.push_back(p->progress(*state));
    }
  }
  streams.finish();
  // Set-up, three construction steps, slice 0's output made ahead for the
  // footprint (the parts stand on it), then one slice a step; the
  // structure's share stays as it ended.
  EXPECT_EQ(calls[State::e_ExternalSupports], 8);
  EXPECT_EQ(progress, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.75f, 0.75f, 0.75f}));
  EXPECT_NE(streams.err().find("using provided overhang points"), std::string::npos);
  EXPECT_EQ(streams.err().find("regenerating"), std::string::npos);
  EXPECT_NE(streams.err().find("detect_overhangs: "), std::string::npos);
  // Using the provided points must skip the detection altogether, not run it and drop its result.
  EXPECT_TRUE(m_Detections.empty());
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "setup roots 4 points 21 23");
  EXPECT_EQ(log[3], "step 3");
  EXPECT_EQ(log[4], "statistics");
  EXPECT_EQ(supports->m_Surfaces, state->supportSurfaces);
  EXPECT_EQ(m_Points->overhang_points.size(), 3u);
  EXPECT_TRUE(m_Points->overhang_edited);
  p->printTimings(state);
}

TEST_F(ToolpathSupportStagesTest, MissingUnmarkedOrStalePointsAreRegenerated)
{
  struct Case
  {
    const char *name;
    bool stored;
    bool edited;
    bool stale; // made for other slices
    bool warned;
  };
  // The first case stores nothing, so its 'edited' value is not applied. Only the stale selection
  // gives a warning, because there a provided selection is being replaced; an unmarked one is
  // regenerated without it.
  const std::vector<Case> cases = {{"none", false, true, false, false},
                                   {"not provided", true, false, false, false},
                                   {"made for another slicing", true, true, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_Detections.clear();
    uniformSlices(4, 0.2, {{0, {rect(0, 0, 10, 10)}}});
    // The previous case left its regenerated points in the shared setting, so each case starts
    // from an empty one.
    m_Points->overhang_points.clear();
    m_Points->overhang_slices.clear();
    m_Points->overhang_edited = false;
    if (c.stored) {
      // The stale selection is made for slices of 0.25 mm while the run uses 0.2 mm. The temporary
      // plan lives until the call returns, by which time its slices have been copied.
      providePoints({point(21, 1, true)}, c.stale ? *toolpath_test::uniformPlan(4, 0.25) : *m_Plan);
      m_Points->overhang_edited = c.edited;
    }
    std::vector<std::string> log;
    auto p = processor(SupportStructure::Ptr(new RecordingSupports(log, false)));
    State *state = setup(*p);
    stepUntil(*p, *state, State::e_ExternalSupports);
    printer_test::CapturedStreams streams(true);
    // One step is the whole set-up: detection and the structure's setup, with no construction step
    // yet. The log must therefore hold exactly one line.
    p->step(*state);
    streams.finish();

    const std::string &err = streams.err();
    EXPECT_NE(err.find("regenerating overhang points\n"), std::string::npos);
    EXPECT_EQ(err.find("using provided"), std::string::npos);
    EXPECT_EQ(err.find("no longer match the slicing") != std::string::npos, c.warned);
    EXPECT_NE(err.find("detect_overhangs: "), std::string::npos);
    ASSERT_EQ(m_Detections.size(), 1u);
    EXPECT_FALSE(m_Detections[0].internal);
    EXPECT_EQ(m_Detections[0].surfaces, &state->supportSurfaces);
    EXPECT_EQ(m_Detections[0].roots, 4u);
    EXPECT_FLOAT_EQ(m_Detections[0].unit, 0.001f);
    EXPECT_FLOAT_EQ(m_Detections[0].origin[0], -50.0f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "setup roots 4 points 11 13");
    // The setting now holds every detected point and what they were made for.
    EXPECT_EQ(m_Points->overhang_points.size(), 3u);
    // Byte 24 is the required flag, and record 1 is the point at x 12, the one that is not
    // required.
    EXPECT_EQ(m_Points->overhang_points[1][24], 0);
    // Regenerated points must not count as provided, or the next run would take them over instead
    // of detecting again.
    EXPECT_FALSE(m_Points->overhang_edited);
    EXPECT_FLOAT_EQ(m_Points->overhang_world_corner_mm_x, -50.0f);
    EXPECT_FLOAT_EQ(m_Points->overhang_world_corner_mm_y, -50.0f);
    EXPECT_FLOAT_EQ(m_Points->overhang_xy_mm_per_int, 0.001f);
    ASSERT_EQ(m_Points->overhang_slices.size(), 4u);
    double top = 0.0;
    // Bytes 8 to 15 of a slice record hold its top, so this reads the top of the last slice.
    std::memcpy(&top, m_Points->overhang_slices[3].data() + 8, 8);
    EXPECT_DOUBLE_EQ(top, m_Plan->m_Slices[3].second);
    p->printTimings(state);
  }
}

TEST_F(ToolpathSupportStagesTest, StoredPointsWithTheOriginWithinHalfAUnitStillMatch)
{
  uniformSlices(2, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // One unit is 0.001 mm, so the limit is 0.0005 mm: a shift of 0.0004 still matches and one of
  // 0.0006 does not.
  for (const float shift : {0.0004f, 0.0006f}) {
    SCOPED_TRACE(shift);
    // Stored afresh on each pass, so that the shifts do not add up.
    providePoints({point(21, 1, true)}, *m_Plan);
    m_Points->overhang_world_corner_mm_x += shift;
    std::vector<std::string> log;
    auto p = processor(SupportStructure::Ptr(new RecordingSupports(log, false)));
    State *state = setup(*p);
    stepUntil(*p, *state, State::e_ExternalSupports);
    printer_test::CapturedStreams streams(true);
    p->step(*state);
    EXPECT_EQ(streams.err().find("using provided overhang points") != std::string::npos, shift < 0.0005f);
    p->printTimings(state);
  }
}

TEST_F(ToolpathSupportStagesTest, InternalStructureAlwaysRegeneratesOnTheInnerSurfaces)
{
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // This selection matches the run, so an external structure would use it. That makes the
  // regeneration below a result of the structure being internal and not of a mismatch.
  providePoints({point(21, 1, true)}, *m_Plan);
  std::vector<std::string> log;
  auto *supports = new RecordingSupports(log, true);
  auto p = processor({}, SupportStructure::Ptr(supports));
  State *state = setup(*p);
  std::vector<int> calls = stepUntil(*p, *state, State::e_InternalSupports);
  // With no external structure, its stage still takes one step to pass through.
  EXPECT_EQ(calls[State::e_ExternalSupports], 1);
  printer_test::CapturedStreams streams(true);
  p->step(*state);
  streams.finish();
  EXPECT_NE(streams.err().find("regenerating overhang points (internal support)"), std::string::npos);
  EXPECT_EQ(streams.err().find("using provided"), std::string::npos);
  EXPECT_NE(streams.err().find("detect_overhangs: "), std::string::npos);
  ASSERT_EQ(m_Detections.size(), 1u);
  EXPECT_TRUE(m_Detections[0].internal);
  EXPECT_EQ(m_Detections[0].surfaces, &state->innerSupportSurfaces);
  EXPECT_EQ(log, std::vector<std::string>{"setup roots 4 points 11 13"});
  EXPECT_EQ(supports->m_Surfaces, state->innerSupportSurfaces);
  // The stored selection is the external structure's: left alone.
  EXPECT_EQ(m_Points->overhang_points.size(), 1u);
  EXPECT_TRUE(m_Points->overhang_edited);
  p->printTimings(state);
}

// ---- stages 8 and 9: emission ----

class SupportEmissionTest : public ToolpathSupportStagesTest
{
protected:
  // Runs the processor with 'supports' to the end of the support stages.
  State *runSupports(ToolpathProcessor &p)
  {
    // The capture covers the run only and ends on return, so tests using this helper check the
    // structure's log and the trees, not the printed text.
    State *state = setup(p);
    printer_test::CapturedStreams streams(true);
    stepUntil(p, *state, State::e_Shield);
    return state;
  }

  // On slices 0 and 1 a square and a line reaching into the 10 mm part.
  void giveOutput(RecordingSupports &supports)
  {
    // The part's right edge is at x 10 mm, so the area (9 to 14) and the line (5 to 15) both start
    // inside it and end outside. The third slice is empty and must give no support node.
    supports.m_Areas = {{rect(9, 2, 14, 6)}, {rect(9, 2, 14, 6)}, {}};
    supports.m_Lines = {{{{5000, 8000}, {15000, 8000}}}, {{{5000, 8000}, {15000, 8000}}}, {}};
  }

  // A 10 mm part over three slices and an external structure giving that
  // output, run to the end of the support stages.
  State *runExternal(std::unique_ptr<ToolpathProcessor> &p)
  {
    // The processor is handed back through 'p' because the caller must keep it alive to go on
    // using it. The log is a fixture member for the same reason: the structure still refers to it
    // after this returns.
    uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
    auto *supports = new RecordingSupports(m_Log, false);
    giveOutput(*supports);
    p = processor(SupportStructure::Ptr(supports));
    return runSupports(*p);
  }
  std::vector<std::string> m_Log;

  static ToolpathNode::Ptr supportNode(const ToolpathNode::Ptr &root)
  {
    const std::vector<ToolpathNode::Ptr> nodes = childrenOfType(root, PathType::e_Support);
    // Null both for no support node and for more than one, so a test that finds the result
    // non-null has also checked that there is just one.
    return nodes.size() == 1 ? nodes[0] : ToolpathNode::Ptr();
  }
};

TEST_F(SupportEmissionTest, ExternalOutputIsCutByTheGrownContours)
{
  struct Case
  {
    float eraser;
    int gap;
  };
  // The gap is 200 units, half a bead, plus the distance: 0.3 mm gives 200 + 300 = 500 and 0
  // leaves 200. A negative distance gives 600, as if it were a full nozzle width of 400.
  for (const Case &c : {Case{-1.0f, 600}, Case{0.0f, 200}, Case{0.3f, 500}}) {
    SCOPED_TRACE(c.eraser);
    m_Metrics->support_eraser_distance = c.eraser;
    uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
    std::vector<std::string> log;
    auto *supports = new RecordingSupports(log, false);
    giveOutput(*supports);
    auto p = processor(SupportStructure::Ptr(supports));
    p->m_SupportExtruder = 2;
    State *state = runSupports(*p);

    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"statistics", "slice 0", "slice 1", "slice 2"}));
    ASSERT_EQ(supports->m_Heights.size(), 3u);
    EXPECT_FLOAT_EQ(supports->m_Heights[2].first, 0.4f);
    EXPECT_FLOAT_EQ(supports->m_Heights[2].second, 0.6f);
    // An external structure gets the layer's contours as its clip too, and they are not grown: the
    // gap is cut afterwards, from the output.
    EXPECT_EQ(supports->m_Clips[1], supports->m_Contours[1]);
    EXPECT_EQ(supports->m_Contours[1], ClipperLib::Paths{rect(0, 0, 10, 10)});

    for (int j = 0; j < 2; ++j) {
      SCOPED_TRACE(j);
      const ToolpathNode::Ptr node = supportNode(state->roots[size_t(j)]);
      ASSERT_FALSE(node.isNull());
      EXPECT_EQ(node->brush, -1);
      EXPECT_EQ(node->index, 1);
      EXPECT_EQ(node->extruder, 2);
      ASSERT_EQ(node->paths.size(), 2u);
      const Path &line = *node->paths[0];
      const Path &area = *node->paths[1];
      EXPECT_FALSE(line.isCyclic());
      EXPECT_TRUE(area.isCyclic());
      for (const Path *path : {&line, &area}) {
        EXPECT_EQ(path->getType(), PathType::e_Support);
        EXPECT_EQ(path->getTool(), 2);
        EXPECT_FLOAT_EQ(path->m_FlowMultiplier, 0.8f);
        EXPECT_FLOAT_EQ(path->m_SpeedMultiplier, 1.0f);
        // Starts above any coordinate used here, so the first point replaces it. The leftmost x
        // left after the cut shows how far the contour was grown.
        int minX = 1 << 30;
        for (const v2i &v : path->outline()) {
          minX = std::min(minX, v[0]);
        }
        // A tolerance of two units covers rounding in the growing and cutting.
        EXPECT_NEAR(minX, 10000 + c.gap, 2);
      }
      // What the brim and the shield go around: on the first slice only.
      EXPECT_EQ(node->surface.empty(), j != 0);
    }
    EXPECT_TRUE(supportNode(state->roots[2]).isNull());
    p->printTimings(state);
  }
}

TEST_F(SupportEmissionTest, TheFootprintIsMadeFromTheFirstSliceBeforeTheOtherSlicesAreCut)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  auto *supports = new RecordingSupports(m_Log, false);
  giveOutput(*supports);
  auto p = processor(SupportStructure::Ptr(supports));
  State *state = setup(*p);
  printer_test::CapturedStreams streams(true);
  stepToTheSupportsFootprint(*p, *state);
  EXPECT_EQ(state->stage, uint32_t(State::e_ExternalSupports));
  ASSERT_TRUE(state->supportsFootprintMade);
  EXPECT_EQ(m_Log.back(), "slice 0");
  EXPECT_TRUE(supportNode(state->roots[1]).isNull());
  // The timing line for the support paths is printed only after the slices are done, so it must
  // not be there yet.
  EXPECT_EQ(streams.err().find("support_paths"), std::string::npos);
  printer_test::CapturedStreams rest(true);
  stepUntil(*p, *state, State::e_Shield);
  // Slice 0 is asked for a second time: the output made ahead serves the footprint only, and the
  // stage then goes through all slices from the first.
  EXPECT_EQ(std::vector<std::string>(m_Log.end() - 3, m_Log.end()),
            (std::vector<std::string>{"slice 0", "slice 1", "slice 2"}));
  EXPECT_FALSE(supportNode(state->roots[1]).isNull());
  EXPECT_NE(rest.err().find("support_paths: "), std::string::npos);
  p->printTimings(state);
}

TEST_F(SupportEmissionTest, TheFootprintMadeAheadReachesPastTheEdgeAsTheWholeOne)
{
  // The supports reach the bed's right edge, and their brim past it.
  bedEdgeAtThirteen();
  m_Metrics->add_brim = true;
  m_Metrics->gen_shield = false;
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  auto *supports = new RecordingSupports(m_Log, false);
  giveOutput(*supports);
  auto p = processor(SupportStructure::Ptr(supports));
  State *state = setup(*p);
  printer_test::CapturedStreams streams(true);
  stepToTheSupportsFootprint(*p, *state);
  ASSERT_TRUE(state->supportsFootprintMade);
  // Made ahead: no slice's paths are grafted yet.
  EXPECT_TRUE(supportNode(state->roots[0]).isNull());
  // Reads the processor's current footprint on each call, so the same lambda serves before and
  // after it is remade. With no path of the type it gives INT32_MIN, which the last check would
  // catch for the brim.
  const auto furthest = [&](int32_t type) {
    int32_t x = INT32_MIN;
    for (const Path::Ptr &path : p->m_Footprint) {
      if (path->getType() == type) {
        for (const v2i &v : path->outline()) {
          x = std::max(x, v[0]);
        }
      }
    }
    return x;
  };
  const int32_t brim = PathType::e_Brim | PathType::e_Support;
  const int32_t ahead[2] = {furthest(PathType::e_Support), furthest(brim)};
  // Runs until slice 0 is done, so its support paths are in the tree when the footprint is made
  // again from them.
  while (state->supportSlice < 1) {
    p->step(*state);
  }
  p->supportsFootprint(*state);
  EXPECT_EQ(furthest(PathType::e_Support), ahead[0]);
  EXPECT_EQ(furthest(brim), ahead[1]);
  // Without this check the two comparisons would also hold for a footprint that had been cut off
  // at the bed's edge.
  EXPECT_GT(int64_t(ahead[1]), state->bed.rect[2]);
  p->printTimings(state);
}

TEST_F(SupportEmissionTest, WhatLeavesTheBedIsCutWithTheCutKeptAsTheOutline)
{
  bedEdgeAtThirteen();
  std::unique_ptr<ToolpathProcessor> p;
  State *state = runExternal(p);
  const int64_t edge = state->bed.rect[2] - 200; // half a bead in from the bed's edge
  EXPECT_NEAR(double(edge), 12800.0, 2.0);
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const ToolpathNode::Ptr node = supportNode(state->roots[size_t(j)]);
    ASSERT_FALSE(node.isNull());
    ASSERT_EQ(node->paths.size(), 2u);
    const Path &line = *node->paths[0];
    const Path &area = *node->paths[1];
    EXPECT_FALSE(line.isCyclic());
    EXPECT_TRUE(area.isCyclic());
    // The box of the two end points gives the larger x at index 2, whichever way the line runs
    // after cutting.
    EXPECT_EQ(PathTools::boundingBox({{line.outline().front()[0], line.outline().front()[1]},
                                      {line.outline().back()[0], line.outline().back()[1]}})[2],
              edge);
    // The area's outline runs along the cut: both its corners there.
    int atEdge = 0;
    int32_t right = 0;
    for (const v2i &v : area.outline()) {
      right = std::max(right, v[0]);
      atEdge += v[0] == edge ? 1 : 0;
    }
    EXPECT_EQ(right, edge);
    EXPECT_GE(atEdge, 2);
  }
  p->printTimings(state);
}

TEST_F(SupportEmissionTest, ShieldRecordsTheSurfaceOnEverySlice)
{
  // Set before the run, as it changes what the support stage records: without the shield, the
  // surface is expected on the first slice only.
  m_Metrics->gen_shield = true;
  std::unique_ptr<ToolpathProcessor> p;
  State *state = runExternal(p);
  for (int j = 0; j < 2; ++j) {
    const ToolpathNode::Ptr node = supportNode(state->roots[size_t(j)]);
    ASSERT_FALSE(node.isNull());
    // The area (10.6..14 x 2..6) and the line (10.6..15 at y 8) grown by W.
    const v4i b = PathTools::boundingBox(node->surface);
    EXPECT_NEAR(b[0], 10600 - 400, 2);
    EXPECT_NEAR(b[2], 15000 + 400, 2);
    EXPECT_NEAR(b[3], 8000 + 400, 2);
    // The lowest y is the area's own edge at 2000, with nothing added, while the other three
    // limits come from the line widened by 400.
    EXPECT_NEAR(b[1], 2000, 2);
  }
  p->printTimings(state);
}

TEST_F(SupportEmissionTest, InternalOutputStaysUncutAndUsesTheInnerSurfaces)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  std::vector<std::string> log;
  auto *supports = new RecordingSupports(log, true);
  giveOutput(*supports);
  auto p = processor({}, SupportStructure::Ptr(supports));
  State *state = runSupports(*p);
  ASSERT_EQ(supports->m_Clips.size(), 3u);
  // For an internal structure the clip is the inner surface of the layer, in contrast to the
  // external case, where it equals the contours.
  EXPECT_EQ(supports->m_Clips[1], state->innerSupportSurfaces[1]);
  const ToolpathNode::Ptr node = supportNode(state->roots[1]);
  ASSERT_FALSE(node.isNull());
  ASSERT_EQ(node->paths.size(), 2u);
  // The line still starts at x 5 mm, inside the part, where an external structure's line would
  // have been cut away.
  EXPECT_EQ(node->paths[0]->outline().front(), v2i(5000, 8000));
  EXPECT_EQ(PathTools::boundingBox({rect(9, 2, 14, 6)})[0], 9000);
  int minX = 1 << 30;
  for (const v2i &v : node->paths[1]->outline()) {
    minX = std::min(minX, v[0]);
  }
  // Compared exactly, since without growing or cutting there is no rounding to allow for.
  EXPECT_EQ(minX, 9000);
  p->printTimings(state);
}

} // namespace

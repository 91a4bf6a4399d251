// The per-layer toolpath stages on several threads: the infillers get their
// calls in the same order as on one thread, the layers come out the same, and
// a failure in one layer stops the run at that layer's step with the error of
// one thread, no thread left behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "FDMInfiller.h"
#include "Infiller.h"
#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;
using State = ToolpathProcessingState;

// An infiller that logs the layers it is prepared for and the regions it is
// asked to fill (by their first point), and declines them all.
class OrderInfiller : public Infiller, public FDMInfiller
{
public:
  explicit OrderInfiller(std::vector<std::string> &log) : FDMInfiller(this), m_Log(log) {}
  void setNumSlices(int) override {}
  void setParameters(const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &,
                     const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &) override
  {
  }
  void prepareInfill(int) override {}
  void releaseContext(int) override {}
  void prepareLayer(unsigned slice, const int32_t *, float, double, int brush) override
  {
    m_Log.push_back("prepare " + std::to_string(slice) + " brush " + std::to_string(brush));
  }
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &) override { return false; }
  bool fillLayer(unsigned slice, float, double, int brush, Cadmo::Memory::Pointer::AutoPtr<ToolpathNode>,
                 ClipperLib::Paths *surface) override
  {
    std::string at;
    if (surface != nullptr && !surface->empty() && !surface->front().empty()) {
      at = " at " + std::to_string(surface->front().front().X) + "," + std::to_string(surface->front().front().Y);
    }
    m_Log.push_back("fill " + std::to_string(slice) + " brush " + std::to_string(brush) + at);
    return false;
  }

private:
  std::vector<std::string> &m_Log;
};

// The threads of this process.
int processThreads()
{
  int count = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(dir)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
  }
  return count;
}

// A run's outcome: its layers' paths as text, or the error and the call
// that raised it.
struct Outcome
{
  std::string layers;
  std::string error;
  int failedCall = -1;
  uint32_t failedStage = 0;
  uint32_t failedLayer = 0;
  std::string thinWallsLeftOut;
};

class ToolpathThreadsTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathThreadsTest() : toolpath_test::Fixture("toolpath_threads") {}
  void TearDown() override { ToolpathProcessor::setInfillerCreator({}); }

  Outcome run(unsigned threads)
  {
    auto p = processor();
    p->setThreads(threads);
    State *state = setup(*p);
    Outcome outcome;
    for (int call = 1; call < 100000; ++call) {
      try {
        if (p->step(*state)) {
          break;
        }
      } catch (const Cadmo::Errors::Fatal &e) {
        outcome.error = e.message();
        outcome.failedCall = call;
        outcome.failedStage = state->stage;
        outcome.failedLayer = state->layer;
        break;
      }
    }
    for (const Layer::Ptr &layer : p->m_OutputLayers) {
      outcome.layers += layer->isSpiral() ? "spiral layer\n" : "layer\n";
      for (const Path::Ptr &path : layer->getPaths()) {
        outcome.layers += std::to_string(path->getType()) + " " + std::to_string(path->getTool()) + ":";
        for (const v2i &q : path->outline()) {
          outcome.layers += " " + std::to_string(q[0]) + "," + std::to_string(q[1]);
        }
        outcome.layers += "\n";
      }
    }
    if (!p->m_ThinWallsLeftOut.empty()) {
      outcome.thinWallsLeftOut = p->m_ThinWallsLeftOut.warning();
    }
    printer_test::CapturedStreams quiet(true);
    p->printTimings(state);
    return outcome;
  }
};

TEST_F(ToolpathThreadsTest, InfillerCallsAndLayersAreThoseOfOneThread)
{
  std::vector<std::string> log;
  ToolpathProcessor::setInfillerCreator([&log](const MetricsFDM &, int32_t, bool, int32_t) {
    auto *infiller = new OrderInfiller(log);
    return ToolpathProcessor::CreatedInfiller{ToolpathProcessor::InfillerPtr(infiller), infiller};
  });
  // Two brushes, a frame whose hole closes half way up (covers, bridges) and
  // a part that narrows into two lobes (split pieces), over 40 layers.
  uniformSlices(40, 0.2, {{0, {rect(0, 0, 20, 15)}}, {2, {rect(25, 0, 45, 3)}}});
  for (size_t s = 0; s < 20; ++s) {
    ClipperLib::Path hole = rect(5, 5, 15, 10);
    std::reverse(hole.begin(), hole.end());
    m_Slices[s][0].push_back(hole);
  }
  for (size_t s = 10; s < 40; ++s) {
    m_Slices[s][2] = {rect(25, 0, 31, 3), rect(39, 0, 45, 3), rect(30, 1, 40, 1.5)};
  }
  const Outcome one = run(1);
  const std::vector<std::string> oneLog = log;
  ASSERT_TRUE(one.error.empty()) << one.error;
  ASSERT_FALSE(one.layers.empty());
  ASSERT_FALSE(oneLog.empty());
  for (const unsigned threads : {2u, 4u, 8u}) {
    log.clear();
    const Outcome many = run(threads);
    EXPECT_TRUE(many.error.empty()) << many.error;
    EXPECT_EQ(log, oneLog) << threads << " threads";
    EXPECT_TRUE(many.layers == one.layers) << threads << " threads: the layers differ";
  }
}

TEST_F(ToolpathThreadsTest, AFailureInOneLayerIsThatOfOneThread)
{
  // Brush 7 appears in slice 23 only, and one of the settings its shells
  // read is missing: the toolpaths of that layer alone fail.
  uniformSlices(40, 0.2, {{0, {rect(0, 0, 20, 15)}}});
  m_Slices[23][7] = {rect(25, 0, 35, 10)};
  m_Metrics->removeSetting("print_perimeter_7");
  const Outcome one = run(1);
  ASSERT_FALSE(one.error.empty());
  EXPECT_NE(one.error.find("print_perimeter_7"), std::string::npos) << one.error;
  EXPECT_EQ(one.failedStage, uint32_t(State::e_Toolpaths));
  EXPECT_EQ(one.failedLayer, 23u);
  const int before = processThreads();
  for (const unsigned threads : {2u, 4u, 8u}) {
    const Outcome many = run(threads);
    EXPECT_EQ(many.error, one.error) << threads << " threads";
    EXPECT_EQ(many.failedCall, one.failedCall) << threads << " threads";
    EXPECT_EQ(many.failedStage, one.failedStage) << threads << " threads";
    EXPECT_EQ(many.failedLayer, one.failedLayer) << threads << " threads";
    // Every thread of the stage has been joined.
    EXPECT_EQ(processThreads(), before) << threads << " threads";
  }
}

// Walls narrower than a line are recorded on the worker copies and gathered
// in layer order: the warning is that of one thread.
TEST_F(ToolpathThreadsTest, ThinWallsLeftOutAreThoseOfOneThread)
{
  uniformSlices(40, 0.2, {{0, {rect(0, 0, 20, 15), rect(0, 20, 30, 20.45)}}});
  for (size_t s = 5; s < 31; ++s) {
    m_Slices[s][0].push_back(rect(0, 25, 30, s < 20 ? 25.3 : 25.25));
  }
  m_Slices[35][0].push_back(rect(0, 25, 30, 25.35));
  const Outcome one = run(1);
  ASSERT_TRUE(one.error.empty()) << one.error;
  EXPECT_EQ(one.thinWallsLeftOut, "Walls narrower than 0.36 mm (0.9 of the 0.40 mm line) are not printed: the "
                                  "narrowest is 0.25 mm wide, on layers 5-30, 35. \"Thicken thin features\" "
                                  "(process_thin_features) prints them.");
  for (const unsigned threads : {2u, 4u, 8u}) {
    const Outcome many = run(threads);
    EXPECT_TRUE(many.error.empty()) << many.error;
    EXPECT_EQ(many.thinWallsLeftOut, one.thinWallsLeftOut) << threads << " threads";
    EXPECT_TRUE(many.layers == one.layers) << threads << " threads: the layers differ";
  }
}

// The spiral choice carries from layer to layer while the outlines it
// compares are made ahead: a square that is spiralized except where it grows.
TEST_F(ToolpathThreadsTest, SpiralChoicesAreThoseOfOneThread)
{
  m_Metrics->auto_spiralize = true;
  m_Metrics->brushes[0].num_shells = 0;
  m_Metrics->brushes[0].cover_thickness_mm = 0.0f;
  uniformSlices(40, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  for (size_t s = 15; s < 40; ++s) {
    m_Slices[s][0] = {rect(0, 0, 14, 10)};
  }
  const Outcome one = run(1);
  ASSERT_TRUE(one.error.empty()) << one.error;
  ASSERT_NE(one.layers.find("spiral layer"), std::string::npos);
  ASSERT_NE(one.layers.find("\nlayer"), std::string::npos);
  for (const unsigned threads : {2u, 8u}) {
    const Outcome many = run(threads);
    EXPECT_TRUE(many.error.empty()) << many.error;
    EXPECT_TRUE(many.layers == one.layers) << threads << " threads: the layers differ";
  }
}

} // namespace

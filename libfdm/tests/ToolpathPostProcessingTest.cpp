// Layer post-processing plugins in the ordering stage: the enabled plugins
// run in their execution order on every extruder group of a layer, a failing
// one is reported and the next still runs, and what they leave in the path
// list is checked before the travels are added (w = 400 units).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "IPluginKinds.h"
#include "PathOrdering.h"
#include "PluginPath.h"
#include "ToolpathTestSupport.h"

namespace {

using State = ToolpathProcessingState;
using PathList = KorvanInterface::ILayerPostProcessor::PathList;

// One process call as the plugin saw it. The lists are kept as sizes taken on entry, since the
// plugin's own edit may change the path list straight afterwards.
struct Call
{
  std::string plugin;
  int extruder;
  int layer;
  bool last;
  float bottom;
  double thickness;
  size_t slices;
  size_t paths;
};

// A plugin whose post-processors log their calls, apply 'edit' to the path
// list and answer 'ok'.
class RecordingPlugin : public KorvanInterface::IPostProcessingPlugin
{
public:
  using Edit = std::function<void(PathList &)>;
  RecordingPlugin(std::string name, std::vector<Call> &log, bool ok, Edit edit = {})
      : m_Name(std::move(name)), m_Log(log), m_Ok(ok), m_Edit(std::move(edit))
  {
  }
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return m_Name; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }
  // Each processor refers back to its plugin for name, log, answer and edit, so the plugin must
  // outlive the calls. The counter lets a test see whether a processor was made.
  KorvanInterface::ILayerPostProcessor *createPostProcessor(KorvanInterface::EnumerableSettingsInterface *settings) override
  {
    EXPECT_NE(settings, nullptr);
    ++m_Created;
    return new Processor(*this);
  }
  int m_Created = 0;

private:
  class Processor : public KorvanInterface::ILayerPostProcessor
  {
  public:
    explicit Processor(RecordingPlugin &plugin) : m_Plugin(plugin) {}
    bool process(int extruder, int layer, bool &, bool last, const CurrentPos &, float bottom, double thickness,
                 const std::vector<SliceContours> &slices, PathList &paths) override
    {
      m_Plugin.m_Log.push_back({m_Plugin.m_Name, extruder, layer, last, bottom, thickness, slices.size(), paths.size()});
      // Calling an empty std::function throws, so a plugin without an edit skips it. The edit is
      // applied whatever the answer, after the call is logged.
      if (m_Plugin.m_Edit) {
        m_Plugin.m_Edit(paths);
      }
      return m_Plugin.m_Ok;
    }

  private:
    RecordingPlugin &m_Plugin;
  };

  std::string m_Name;
  std::vector<Call> &m_Log;
  bool m_Ok;
  Edit m_Edit;
};

ToolpathNode::Ptr group(int32_t extruder, std::vector<Path::Ptr> paths)
{
  ToolpathNode::Ptr node(new ToolpathNode);
  node->extruder = extruder;
  node->brush = -1;
  node->paths = std::move(paths);
  return node;
}

// The tool has to match the extruder of the group the line is put in: a last path with another
// tool is one of the errors tested below.
Path::Ptr line(int32_t x, int32_t tool)
{
  return Path::Ptr(new Path(std::vector<v2i>{v2i(x, 0), v2i(x, 4000)}, PathType::e_Infill, tool, 0, false));
}

class ToolpathPostProcessingTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathPostProcessingTest() : toolpath_test::Fixture("toolpath_post_processing") {}

  // Installs the plugins with their (enabled, order) switches, sets up a run
  // of three 0.2 mm slices and hangs two extruder-0 groups and one
  // extruder-1 group on the root of layer 1.
  void start(std::vector<std::pair<RecordingPlugin *, MetricsFDM::PostProcessingSwitch>> plugins)
  {
    // Plugins and switches are parallel lists, matched by index. They are filled before the setup
    // because the post-processors already exist when start returns.
    for (auto &[plugin, sw] : plugins) {
      m_Metrics->m_PostProcessingPlugins.push_back(plugin);
      m_Metrics->m_PostProcessingSwitches.push_back(sw);
    }
    m_Metrics->path_extruder_alternate = false;
    uniformSlices(3, 0.2, {});
    m_Processor = processor();
    m_State.reset(setup(*m_Processor));
    m_Processor->m_MaxNozzleWidth = 400.0f;
    m_State->roots.resize(3);
    ToolpathNode::Ptr root(new ToolpathNode);
    // Extruder 0 has two groups so that its first can be told from its last.
    root->children = {group(0, {line(0, 0)}), group(0, {line(20000, 0)}), group(1, {line(40000, 1)})};
    m_State->roots[1] = root;
  }

  Layer::Ptr order()
  {
    Layer::Ptr layer = m_Processor->orderLayer(*m_State, 1, false);
    m_Processor->routePendingTravels();
    return layer;
  }

  // Declared first of the three and so destroyed last: the state goes, then the processor, then
  // the log.
  std::vector<Call> m_Log;
  std::unique_ptr<ToolpathProcessor> m_Processor;
  std::unique_ptr<State> m_State;
};

TEST_F(ToolpathPostProcessingTest, EnabledPluginsRunInOrderOnEveryGroupAndAFailureIsOnlyAWarning)
{
  RecordingPlugin failing("failing", m_Log, false), second("second", m_Log, true), off("off", m_Log, true);
  // The list order, second, off, failing, differs from the order numbers 5, 0 and 1. So failing
  // comes first by its number and not its place, and off, with the lowest number, must be kept out
  // by its switch.
  start({{&second, {true, 5}}, {&off, {false, 0}}, {&failing, {true, 1}}});
  EXPECT_EQ(failing.m_Created, 1);
  EXPECT_EQ(second.m_Created, 1);
  EXPECT_EQ(off.m_Created, 0);
  printer_test::CapturedStreams streams;
  const Layer::Ptr layer = order();
  const std::string err = streams.err();

  // The flag marks the last group of its extruder, not of the layer: extruder 0 gets it on its
  // second group, while extruder 1 has one group and gets it at once.
  const std::vector<std::tuple<std::string, int, bool>> expected = {
      {"failing", 0, false}, {"second", 0, false}, {"failing", 0, true},
      {"second", 0, true},   {"failing", 1, true}, {"second", 1, true}};
  ASSERT_EQ(m_Log.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m_Log[k].plugin, std::get<0>(expected[k]));
    EXPECT_EQ(m_Log[k].extruder, std::get<1>(expected[k]));
    EXPECT_EQ(m_Log[k].last, std::get<2>(expected[k]));
    EXPECT_EQ(m_Log[k].layer, 1);
    EXPECT_FLOAT_EQ(m_Log[k].bottom, 0.2f);
    EXPECT_DOUBLE_EQ(m_Log[k].thickness, 0.2);
    EXPECT_EQ(m_Log[k].slices, 3u);
    EXPECT_EQ(m_Log[k].paths, 1u);
  }
  EXPECT_NE(err.find("[warning]: plugin 'failing' failed to post-process layer 1 on extruder 0"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[warning]: plugin 'failing' failed to post-process layer 1 on extruder 1"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("'second'"), std::string::npos) << err;
  // Travels are added by the ordering and left out of the count. The three lines remain, one per
  // group, so a failing plugin costs no path.
  size_t printed = 0;
  for (const Path::Ptr &p : layer->getPaths()) {
    printed += (p->getType() & PathType::e_Travel) == 0 ? 1 : 0;
  }
  EXPECT_EQ(printed, 3u);
}

TEST_F(ToolpathPostProcessingTest, EditsReachTheLayerAndEmptyPathsAreDropped)
{
  // The first plugin empties each group's path and adds one of its own; the
  // second sees the list as the first left it.
  RecordingPlugin editor("editor", m_Log, true, [](PathList &paths) {
    // Read before the front path is replaced, because the path added below must carry the group's
    // tool.
    const int tool = paths.front()->getTool();
    paths.front() = Cadmo::Memory::Pointer::AutoPtr<KorvanInterface::IPath>(new KorvanInterface::Path);
    auto *added = new KorvanInterface::Path;
    using V = KorvanInterface::IPath::t_Vertex;
    added->setVertices({V(1000, 1000, 0), V(3000, 1000, 0)}, false);
    added->setType(PathType::e_Infill);
    added->setTool(tool);
    paths.emplace_back(added);
  });
  RecordingPlugin reader("reader", m_Log, true);
  start({{&editor, {true, 0}}, {&reader, {true, 1}}});
  Layer::Ptr layer;
  try {
    layer = order();
  } catch (const Cadmo::Errors::Fatal &e) {
    FAIL() << e.message();
  }
  ASSERT_EQ(m_Log.size(), 6u);
  // Entry 1 is the reader on the first group: it counts the emptied path and the added one, so
  // empty paths stay in the list between plugins.
  EXPECT_EQ(m_Log[1].paths, 2u);
  int added = 0;
  for (const Path::Ptr &p : layer->getPaths()) {
    if ((p->getType() & PathType::e_Travel) == 0) {
      EXPECT_GT(p->vertexCount(), 0);
      ++added;
    }
  }
  // One added line for each of the three groups; the emptied originals are gone.
  EXPECT_EQ(added, 3);
}

TEST_F(ToolpathPostProcessingTest, WhatTheTravelsCannotTakeIsAnErrorNamingThePlugin)
{
  using Maker = std::function<KorvanInterface::IPath *()>;
  // Makers rather than paths, because the plugin can run once per group and each call needs an
  // object of its own.
  const std::vector<std::pair<std::string, Maker>> cases = {
      {"a perimeter without a tool",
       [] {
         return new Path(std::vector<v2i>{v2i(0, 0), v2i(4000, 0), v2i(4000, 4000), v2i(0, 0)},
                         PathType::e_Perimeter, -1, 0, true);
       }},
      {"a closed path of two vertices",
       [] { return new Path(std::vector<v2i>{v2i(0, 0), v2i(4000, 0)}, PathType::e_Infill, 0, 0, true); }},
      {"a last tool other than the group's",
       [] { return new Path(std::vector<v2i>{v2i(0, 0), v2i(4000, 0)}, PathType::e_Infill, 5, 0, false); }},
  };
  for (const auto &[what, make] : cases) {
    SCOPED_TRACE(what);
    // The plugin of the previous case ended with its loop pass, so its pointer must leave the
    // lists before start adds the next one.
    m_Metrics->m_PostProcessingPlugins.clear();
    m_Metrics->m_PostProcessingSwitches.clear();
    // The bad path goes behind the group's own line and so is the last one; its tool 5 in the
    // third case is what a group of extruder 0 ends with.
    RecordingPlugin bad("bad", m_Log, true, [&](PathList &paths) { paths.emplace_back(make()); });
    start({{&bad, {true, 0}}});
    try {
      order();
      ADD_FAILURE() << "no error";
    } catch (const Cadmo::Errors::Fatal &error) {
      const std::string message = error.message();
      EXPECT_NE(message.find("plugin 'bad'"), std::string::npos) << message;
    }
  }
}

} // namespace

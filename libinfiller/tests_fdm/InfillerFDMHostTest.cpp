// The plugin infiller host: the plugin index of an infill type, the calls it
// forwards, ownership of the plugin's infiller and paths, and the layer paths
// it makes from the plugin's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "FDMTestSettings.h"
#include "IInfillerPlugin.h"
#include "InfillerFDMHost.h"
#include "MetricsFDM.h"
#include "PluginPath.h"
#include "ToolpathNode.h"

namespace {

using Cadmo::Math::v3f;
using KorvanInterface::IInfiller;

// What the mock plugin objects saw.
struct Record
{
  // The counters live in the record and not in the mocks, so they can still be read after the
  // counted objects are gone.
  int infillersDeleted = 0;
  int pathsDeleted = 0;
  std::vector<std::string> calls;
  IInfiller::t_Vec3 parameters[6];
  // The addresses are kept for comparison and are not followed later, as the vectors they point to
  // need not outlive the call.
  const IInfiller::t_Vec3 *parameterAddresses[6] = {};
  // What generate answers.
  bool result = true;
  bool setKeepOrder = false;
  ClipperLib::Paths fallback;
  std::vector<std::pair<double, double>> pathMultipliers; // flow, speed per path
};

// Counts its own deletion, so a test can see when the paths handed over by generate are released.
class CountedPath : public KorvanInterface::Path
{
public:
  explicit CountedPath(Record &record) : m_Record(record) {}
  ~CountedPath() override { ++m_Record.pathsDeleted; }

private:
  Record &m_Record;
};

// Writes most calls as a line of text with their arguments, so a single comparison covers which
// calls came, in which order and with what values.
class MockInfiller : public IInfiller
{
public:
  explicit MockInfiller(Record &record) : m_Record(record) {}
  ~MockInfiller() override { ++m_Record.infillersDeleted; }

  void setNumSlices(int n) override { m_Record.calls.push_back("setNumSlices " + std::to_string(n)); }
  void setParameters(const t_Vec3 *a, const t_Vec3 *b, const t_Vec3 *c, const t_Vec3 *d, const t_Vec3 *e,
                     const t_Vec3 *f) override
  {
    const t_Vec3 *all[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i) {
      m_Record.parameters[i] = *all[i];
      m_Record.parameterAddresses[i] = all[i];
    }
    m_Record.calls.push_back("setParameters");
  }
  void prepareInfill(int brush) override { m_Record.calls.push_back("prepareInfill " + std::to_string(brush)); }
  void releaseContext(int brush) override { m_Record.calls.push_back("releaseContext " + std::to_string(brush)); }
  void prepareLayer(unsigned slice, const int32_t *rect, float z, double thickness, int brush) override
  {
    // The first and last entries of the rectangle stand for all four. std::to_string prints
    // floating-point values with six decimals, so 2.5 becomes 2.500000 in the expected text.
    m_Record.calls.push_back("prepareLayer " + std::to_string(slice) + " " + std::to_string(rect[0]) + "," +
                             std::to_string(rect[3]) + " " + std::to_string(z) + " " + std::to_string(thickness) +
                             " " + std::to_string(brush));
  }
  bool generate(unsigned slice, float, double, int brush, const ClipperLib::Paths &surfaces,
                std::vector<KorvanInterface::IPath *> &paths, bool &keepOrder, ClipperLib::Paths &fallback) override
  {
    m_Record.calls.push_back("generate " + std::to_string(slice) + " " + std::to_string(brush) + " " +
                             std::to_string(surfaces.size()));
    // Makes one path per pair of multipliers, each with the same three points. They are handed
    // over as raw pointers and not deleted here, so the receiver has to do it.
    for (const auto &[flow, speed] : m_Record.pathMultipliers) {
      auto *path = new CountedPath(m_Record);
      path->setVertices({{0, 0, 0}, {100, 0, 0}, {100, 50, 0}}, false);
      path->setPathAttributeValue(path->addPathAttribute("flow_multiplier"), flow);
      path->setPathAttributeValue(path->addPathAttribute("speed_multiplier"), speed);
      paths.push_back(path);
    }
    // The flag is left alone unless a test asks for it, so the value that the host passes in stays
    // visible in the result.
    if (m_Record.setKeepOrder) {
      keepOrder = true;
    }
    fallback = m_Record.fallback;
    return m_Record.result;
  }

  Record &m_Record;
};

// Each infiller it creates is a new mock that writes to the plugin's record, and the caller owns
// it.
class MockPlugin : public KorvanInterface::IInfillerPlugin
{
public:
  MockPlugin(std::string name, Record &record) : m_Name(std::move(name)), m_Record(record) {}
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return m_Name; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }
  std::unique_ptr<IInfiller> createInfiller() override { return std::make_unique<MockInfiller>(m_Record); }

private:
  std::string m_Name;
  Record &m_Record;
};

class InfillerFDMHostTest : public ::testing::Test
{
protected:
  InfillerFDMHostTest()
  {
    // Two folder infillers, listed when the settings are made.
    m_Assets.addShaderInfiller("a", "vec4 cellular(vec3 p) { return vec4(1.0); }\n");
    m_Assets.addShaderInfiller("b", "vec4 cellular(vec3 p) { return vec4(0.0); }\n");
    testing::internal::CaptureStdout();
    m_Metrics = m_Assets.makeMetrics();
    testing::internal::GetCapturedStdout();
    // These are addresses of fixture members, so the settings must not delete them. Their order in
    // the list decides their type numbers.
    m_Metrics->m_InfillerPlugins = {&m_First, &m_Second, &m_Third};
  }

  // The host of a plugin type, set up with the settings.
  Cadmo::Memory::Pointer::AutoPtr<Infiller> makeHost(int32_t type)
  {
    // The settings make the host but do not attach themselves to it, so setMetrics is called
    // separately before the host is used.
    Cadmo::Memory::Pointer::AutoPtr<Infiller> host = m_Metrics->createPluginInfiller(type);
    host->setMetrics(m_Metrics.get());
    return host;
  }

  fdm_test::ScratchAssets m_Assets{"infiller_fdm_host"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  Record m_Record;
  // The second and third plugin write here, so a host connected to the wrong plugin would leave no
  // trace in m_Record.
  Record m_Unused;
  MockPlugin m_First{"first", m_Record};
  MockPlugin m_Second{"second", m_Unused};
  MockPlugin m_Third{"third", m_Unused};
};

// Returns the text of the Fatal that f raises. The text for the case without an error contains
// none of the phrases the tests look for, so a missing error fails them too.
std::string fatalMessage(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "(nothing thrown)";
}

} // namespace

TEST_F(InfillerFDMHostTest, PluginTypesFollowTheBuiltInAndFolderInfillers)
{
  ASSERT_EQ(m_Metrics->infillerNamesAndLocations().size(), 2u);
  // With eight built-in types the two folders take 8 and 9, and the three plugins take 10, 11 and
  // 12.
  m_Metrics->setNumBuiltinInfillers(8);

  struct Case
  {
    int32_t type;
    const char *name; // nullptr: not a plugin type
  };
  // Besides the three plugins, the cases cover one past the list (13), a folder type (9), a
  // built-in type (7) and a negative one.
  for (const Case &c : {Case{10, "first"}, Case{11, "second"}, Case{12, "third"}, Case{13, nullptr},
                        Case{9, nullptr}, Case{7, nullptr}, Case{-1, nullptr}}) {
    SCOPED_TRACE(c.type);
    // Type 13 counts as a plugin type although no plugin answers to it. The check has no upper
    // bound, so a true result does not promise that creation succeeds.
    EXPECT_EQ(m_Metrics->isPluginInfiller(c.type), c.type >= 10);
    if (c.name != nullptr) {
      auto host = m_Metrics->createPluginInfiller(c.type).cast<InfillerFDMHost>();
      ASSERT_NE(host.get(), nullptr);
      EXPECT_EQ(host->name(), c.name);
    } else {
      const std::string message = fatalMessage([&] { m_Metrics->createPluginInfiller(c.type); });
      // The space after the number makes the message name exactly this type and not a longer
      // number that starts with the same digits.
      EXPECT_NE(message.find("infill type " + std::to_string(c.type) + " "), std::string::npos) << message;
    }
  }
}

TEST_F(InfillerFDMHostTest, WithTheFDMBuiltInsTheFirstPluginIsTypeEight)
{
  ASSERT_EQ(m_Metrics->numBuiltinInfillers(), 6);
  // Six built-in types and two folders fill 0 to 7, so 7 is the second folder and plugins start at
  // 8.
  EXPECT_FALSE(m_Metrics->isPluginInfiller(7));
  EXPECT_EQ(m_Metrics->createPluginInfiller(8).cast<InfillerFDMHost>()->name(), "first");
  EXPECT_EQ(m_Metrics->createPluginInfiller(10).cast<InfillerFDMHost>()->name(), "third");
  // A settings file from a machine with more plugins names a type past ours.
  EXPECT_NE(fatalMessage([&] { m_Metrics->createPluginInfiller(11); }).find("infill type 11 "), std::string::npos);
}

TEST_F(InfillerFDMHostTest, SettingsInterfaceFollowsTheMetrics)
{
  auto host = m_Metrics->createPluginInfiller(8).cast<InfillerFDMHost>();
  IInfiller *plugin = host->pluginInfiller();
  host->setMetrics(m_Metrics.get());
  // The cast selects the settings-interface base of the metrics, which is the pointer type that
  // the plugin holds.
  EXPECT_EQ(plugin->m_Settings, static_cast<KorvanInterface::EnumerableSettingsInterface *>(m_Metrics.get()));
  // The plugin reads the settings through it.
  std::unique_ptr<KorvanInterface::EnumerableSettingsInterface::SettingInterface> s(
      plugin->m_Settings->getSetting("infill_percentage_0"));
  // The caller owns the setting object it gets, which is why it is held in a unique_ptr.
  ASSERT_NE(s, nullptr);
  // Detaching the host must also clear the plugin's pointer, or the plugin would go on pointing at
  // settings the host has let go of.
  host->setMetrics(nullptr);
  EXPECT_EQ(plugin->m_Settings, nullptr);
}

TEST_F(InfillerFDMHostTest, ForwardsThePreparationCallsAndCopiesTheSixVectors)
{
  Cadmo::Memory::Pointer::AutoPtr<Infiller> host = makeHost(8);
  // The vectors differ in sign and size, so swapped arguments or components would show up in the
  // comparison.
  const v3f v[6] = {v3f(1, 2, 3), v3f(4, 5, 6), v3f(7, 8, 9), v3f(-1, -2, -3), v3f(0.5f, 0.25f, 0.125f),
                    v3f(1e6f, -1e-6f, 0)};
  host->setNumSlices(42);
  host->setParameters(v[0], v[1], v[2], v[3], v[4], v[5]);
  host->prepareInfill(3);
  const int32_t rect[4] = {-5, 6, 7, 8};
  host->prepareLayer(17, rect, 2.5f, 0.2, 3);
  host->releaseContext(3);

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m_Record.parameters[i][k], v[i][k]);
    }
    // The plugin has to receive vectors of its own type that the host filled in, not the caller's
    // memory seen through another type.
    EXPECT_NE(static_cast<const void *>(m_Record.parameterAddresses[i]), static_cast<const void *>(&v[i]));
  }
  EXPECT_EQ(m_Record.calls, (std::vector<std::string>{"setNumSlices 42", "setParameters", "prepareInfill 3",
                                                      "prepareLayer 17 -5,8 2.500000 0.200000 3",
                                                      "releaseContext 3"}));
}

TEST_F(InfillerFDMHostTest, ReleasingTheLastHolderDeletesThePluginInfillerOnce)
{
  {
    Cadmo::Memory::Pointer::AutoPtr<Infiller> host = makeHost(8);
    {
      Cadmo::Memory::Pointer::AutoPtr<Infiller> second = host;
    }
    // The second holder is gone by now, but the first still keeps the host, so the plugin's
    // infiller must still exist.
    EXPECT_EQ(m_Record.infillersDeleted, 0);
  }
  EXPECT_EQ(m_Record.infillersDeleted, 1);
}

TEST_F(InfillerFDMHostTest, GeneratingThroughTheInfillerSideIsAnAssertion)
{
  // Death tests run their statement in a child process. In this style the child starts the test
  // program again instead of going on from a fork, which suits programs with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Cadmo::Memory::Pointer::AutoPtr<Infiller> host = makeHost(8);
  Infiller::OutlineGroups groups;
  Infiller::VertexAttributes attributes;
  // This host fills layers through fillLayer, and the generating call inherited from the infiller
  // side must stop the program. The pattern escapes the asterisks because it is a regular
  // expression.
  EXPECT_DEATH(host->generateWithAttributes(0, 0.2f, 0.2, 0, ClipperLib::Paths{}, groups, attributes),
               "ASSERT FAILED\\*\\* false");
}

TEST_F(InfillerFDMHostTest, FillLayerScalesThePluginPathsByTheBrushAndTakesTheFallback)
{
  // Brush 2 is used instead of brush 0, so the multipliers of the wrong brush would give other
  // products.
  m_Metrics->brushes[2].flow_multiplier = 1.2f;
  m_Metrics->brushes[2].speed_multiplier = 0.5f;
  auto host = makeHost(8).cast<InfillerFDMHost>();
  m_Record.pathMultipliers = {{1.0, 1.0}, {0.5, 3.0}};
  m_Record.fallback = {{{0, 0}, {10, 0}, {10, 10}}};
  m_Record.result = true;

  Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node(new ToolpathNode);
  node->surface = {{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}};
  // The node starts with a fallback region so that the test can tell replacing it from adding to
  // it.
  node->fallback_surface = {{{5, 5}, {6, 5}, {6, 6}}};
  node->keepOrder = true; // reset by every call unless the plugin sets it
  EXPECT_TRUE(host->fillLayer(4, 1.0f, 0.2, 2, node, &node->surface));

  EXPECT_EQ(m_Record.calls.back(), "generate 4 2 1");
  ASSERT_EQ(node->paths.size(), 2u);
  EXPECT_FLOAT_EQ(node->paths[0]->m_FlowMultiplier, 1.2f);
  EXPECT_FLOAT_EQ(node->paths[0]->m_SpeedMultiplier, 0.5f);
  // The path's value is multiplied by the brush's: 0.5 * 1.2 = 0.6 for flow, and 3.0 * 0.5 = 1.5
  // for speed.
  EXPECT_FLOAT_EQ(node->paths[1]->m_FlowMultiplier, 0.6f);
  EXPECT_FLOAT_EQ(node->paths[1]->m_SpeedMultiplier, 1.5f);
  EXPECT_EQ(node->paths[0]->m_Outline.size(), 3u);
  EXPECT_TRUE(node->paths[0]->isPluginPath());
  // The plugin's paths are already deleted while the node still holds two paths, so the node must
  // have layer paths of its own made from them.
  EXPECT_EQ(m_Record.pathsDeleted, 2);
  EXPECT_EQ(node->fallback_surface, m_Record.fallback);
  EXPECT_FALSE(node->keepOrder);

  // The plugin's flag and result pass through; paths are appended.
  m_Record.setKeepOrder = true;
  // A false result does not discard the paths that came with it: the node grows from two to four,
  // and the new pair is released like the first.
  m_Record.result = false;
  m_Record.fallback.clear();
  EXPECT_FALSE(host->fillLayer(5, 1.2f, 0.2, 2, node, &node->surface));
  EXPECT_TRUE(node->keepOrder);
  EXPECT_TRUE(node->fallback_surface.empty());
  EXPECT_EQ(node->paths.size(), 4u);
  EXPECT_EQ(m_Record.pathsDeleted, 4);
}

TEST_F(InfillerFDMHostTest, FillLayerWithNoPathAndNoFallbackLeavesTheRegionEmpty)
{
  auto host = makeHost(8).cast<InfillerFDMHost>();
  Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node(new ToolpathNode);
  node->surface = {{{0, 0}, {1000, 0}, {1000, 1000}}};
  // The record is at its defaults here: no paths, no fallback and a true result. The host passes
  // that on as a finished layer and does not put the surface into the fallback.
  EXPECT_TRUE(host->fillLayer(0, 0.2f, 0.2, 0, node, &node->surface));
  EXPECT_TRUE(node->paths.empty());
  EXPECT_TRUE(node->fallback_surface.empty());
  EXPECT_FALSE(node->keepOrder);
}

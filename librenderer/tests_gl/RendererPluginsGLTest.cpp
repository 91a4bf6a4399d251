// Rasterisable plugins of the loaded plugins add their primitive factories to the
// Default Renderer's processors: only those serving DexelCSGProcessor, the
// later one in name order winning; the box processor is made for them.
#include "RendererTestSupport.h"

#include "ArrayCSGRenderer.h"

#include "IRasterizablePlugin.h"
#include "PluginMap.h"

#include <map>
#include <string>

using namespace rendererTest;

namespace {

class TestPlugin : public KorvanInterface::IPlugin
{
public:
  explicit TestPlugin(const std::string &name) : m_Name(name) {}
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return m_Name; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }

private:
  std::string m_Name;
};

// Counts the calls of its factory in calls[name].
class RasterPlugin : public KorvanInterface::IRasterizablePlugin
{
public:
  RasterPlugin(const std::string &name, const std::type_info &processor, const std::type_info &node,
               std::map<std::string, int> &calls)
      : m_Name(name), m_Processor(processor), m_Node(node), m_Calls(calls)
  {
  }
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return m_Name; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000001"; }
  const std::type_info &processorType() const override { return m_Processor; }
  FactoryList primitiveFactories() override
  {
    FactoryList list;
    list.emplace_back(&m_Node, [this](CSGTree::Holder) -> RasterizablePrimitives * {
      ++m_Calls[m_Name];
      return nullptr;
    });
    return list;
  }

private:
  std::string m_Name;
  const std::type_info &m_Processor;
  const std::type_info &m_Node;
  std::map<std::string, int> &m_Calls;
};

} // namespace

TEST(RendererPlugins, RasterisablePluginsForTheDexelProcessorAddTheirFactories)
{
  GL_CHILD([] {
    const Holder leaf = cube();
    const std::type_info &meshType = typeid(*leaf);
    std::map<std::string, int> calls;
    RasterPlugin a("a", typeid(DexelCSGProcessor), meshType, calls);
    RasterPlugin b("b", typeid(DexelCSGProcessor), meshType, calls);
    RasterPlugin other("c", typeid(ArrayCSGProcessor), meshType, calls);
    TestPlugin plain("d");
    const KorvanInterface::PluginMap plugins = {{"b", &b}, {"a", &a}, {"c", &other}, {"d", &plain}};
    ArrayCSGRenderer r(&plugins, Holder());
    ASSERT_TRUE(r.boxProcessor() != nullptr);
    EXPECT_EQ(r.boxProcessor()->resolution()[0], 16);
    EXPECT_TRUE(r.processor()->factories().createByType(leaf).isNull());
    EXPECT_TRUE(r.boxProcessor()->factories().createByType(leaf).isNull());
    // "b" comes after "a" in the map's order and replaced its factory.
    EXPECT_EQ(calls["a"], 0);
    EXPECT_EQ(calls["b"], 2);
    EXPECT_EQ(calls["c"], 0);
  });
}

TEST(RendererPlugins, NoRasterisablePluginNoBoxProcessor)
{
  GL_CHILD([] {
    TestPlugin plain("d");
    const KorvanInterface::PluginMap plugins = {{"d", &plain}};
    ArrayCSGRenderer r(&plugins, Holder());
    EXPECT_TRUE(r.boxProcessor() == nullptr);
    // The mesh primitive of the processor itself is still there.
    EXPECT_FALSE(r.processor()->factories().createByType(cube()).isNull());
  });
}

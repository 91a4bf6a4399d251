// A plugin library as a third party builds it, linking KorvanInterface only:
// the plugin object, and one path made the way a post-processing plugin makes
// its paths (a closed square with a custom path attribute, per-vertex flow and
// a custom per-vertex attribute).
#include "IPlugin.h"
#include "PluginPath.h"

namespace {

class TestPathPlugin : public KorvanInterface::IPlugin
{
public:
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return "test_path_plugin"; }
  std::string displayName() const override { return "Test path plugin"; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000028"; }
};

} // namespace

extern "C" KorvanInterface::IPlugin *createPlugin() { return new TestPathPlugin(); }

extern "C" void destroyPlugin(KorvanInterface::IPlugin *plugin) { delete plugin; }

// A closed square of side 1000 at z 7, type Perimeter (4), tool 1; path
// attribute "w" = 2.5; per-vertex "flow_multiplier" 0.5, 0.6, 0.7, 0.8 (closing
// 0.5) and "h" = the vertex index times 10 (closing 0).
extern "C" KorvanInterface::IPath *makeTestPath()
{
  auto *path = new KorvanInterface::Path();
  path->setVertices({{0, 0, 7}, {1000, 0, 7}, {1000, 1000, 7}, {0, 1000, 7}}, true);
  path->setType(4);
  path->setTool(1);
  path->setPathAttributeValue(path->addPathAttribute("w"), 2.5);
  const int flow = path->addPerVertexAttribute("flow_multiplier");
  const int h = path->addPerVertexAttribute("h");
  for (int v = 0; v < 4; ++v) {
    path->setPerVertexAttributeValue(flow, v, 0.5 + 0.1 * v);
    path->setPerVertexAttributeValue(h, v, 10.0 * v);
  }
  path->setPerVertexAttributeValue(flow, 4, 0.5);
  return path;
}

// Helpers of the application tests: a C++ host of the application (a 64 x 64
// headless window, the filament slicer when asked, plugin objects of the
// test's own), a renderer that paints the upper half of its area red, and the
// checks of a child process (start-up opens the process's one GL context).
#pragma once

#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree.h"
#include "DynamicLinker.h"
#include "FilamentSlicer.h"
#include "IPluginKinds.h"
#include "SceneRenderer.h"
#include "ScriptHost.h"
#include "ScratchHome.h"
#include "View.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "GLTestSupport.h"
#include "glimt/glimt.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The repository's root, defined by the test executable's generated source.
extern const char *const zzSourceDir;

namespace app_test {

// The host: FilamentSlicer registered when 'withSlicer'; 'plugins' handed to
// the plugin loader as if loaded (the test owns them).
class TestHost : public Application
{
public:
  explicit TestHost(bool withSlicer = true) : m_WithSlicer(withSlicer) { m_AssetsDir = assetsDir(); }
  // The repository's data folder: the bundled printer profiles.
  static std::string assetsDir() { return std::string(zzSourceDir) + "/data"; }

  ViewPtr createView(int, int) override { return ViewPtr(new View(this)); }
  void registerServices() override
  {
    if (m_WithSlicer) {
      ServicePtr slicer(new FilamentSlicer(this));
      m_Services[slicer->name()] = slicer;
    }
  }
  void pluginsLoaded() override
  {
    for (KorvanInterface::IPlugin *plugin : m_Plugins) {
      m_DynamicLinker->m_Plugins[plugin->name()] = plugin;
    }
    if (m_BeforeRenderer) {
      m_BeforeRenderer(*this);
    }
  }
  bool start(const std::string &renderer = "") { return init(0, nullptr, renderer, 64, 64); }

  bool m_WithSlicer;
  std::vector<KorvanInterface::IPlugin *> m_Plugins;
  // Runs once the view exists, before its renderer is chosen.
  std::function<void(TestHost &)> m_BeforeRenderer;
};

// A plugin object of the test's own, of the kinds of its base classes.
template <class... Kinds>
class TestPlugin : public Kinds...
{
public:
  explicit TestPlugin(const std::string &name) : m_Name(name) {}
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return m_Name; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }
  std::string m_Name;
};

// Paints the upper half of its area red and the lower half green; 'hit'
// makes the pick find the scene at (1, 2, 3) with normal (0, 0, 1).
class HalfRedRenderer : public SceneRenderer
{
public:
  using Matrix = SceneRenderer::Matrix;
  explicit HalfRedRenderer(CSGTree::Holder scene = CSGTree::Holder()) : SceneRenderer(scene) {}
  std::string name() override { return "Half Red"; }
  bool isSupported() override { return true; }
  void init(int width, int height) override { setResolution(width, height); }
  void setResolution(int width, int height) override { m_Resolution = Cadmo::Math::v2i(width, height); }
  std::pair<int, int> getResolution() override { return {m_Resolution[0], m_Resolution[1]}; }
  void setViewportOrigin(int x, int y) override { m_Origin = Cadmo::Math::v2i(x, y); }
  void setViewAll(bool viewAll) override { m_ViewAll = viewAll ? 1 : 0; }
  bool viewAll() override { return m_ViewAll == 1; }
  void resetShadingCode() override {}
  void setShadingCode(const std::string &) override {}
  Cadmo::GLHelpers::GLShader *shadingProgram() override { return nullptr; }
  void prepareScene() override { ++m_Prepares; }
  bool checkImplicitErrors(bool) override { return m_Errors; }
  void computeBoxes(Box &, Box &tight, Box &bounding) override
  {
    ++m_BoxComputations;
    tight = Box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(10.0f));
    bounding = tight;
  }
  void setBrushColor(int, float, float, float) override { ++m_BrushColors; }
  void renderScene(const Matrix &, const Matrix &, float, std::function<void()> &pass) override
  {
    ++m_Renders;
    glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
    glEnable(GL_SCISSOR_TEST);
    const int lower = m_Resolution[1] / 2;
    glScissor(m_Origin[0], m_Origin[1], m_Resolution[0], lower);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(m_Origin[0], m_Origin[1] + lower, m_Resolution[0], m_Resolution[1] - lower);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    if (pass) {
      pass();
    }
  }
  void drawAxes(const Matrix &projection, const Matrix &modelView, std::pair<int, int> offset) override
  {
    m_AxesProjection = projection;
    m_AxesModelView = modelView;
    m_AxesOffset = Cadmo::Math::v2i(offset.first, offset.second);
  }
  CSGTree::Holder pick(const Matrix &, const Matrix &, int x, int y, Vec3 &point, Vec3 &normal) override
  {
    m_PickedPixel = Cadmo::Math::v2i(x, y);
    if (!m_Hit) {
      return CSGTree::Holder();
    }
    point = Cadmo::Math::v3f(1.0f, 2.0f, 3.0f);
    normal = Cadmo::Math::v3f(0.0f, 0.0f, 1.0f);
    return CSGTree::Holder(new CSGTree());
  }

  Cadmo::Math::v2i m_Resolution = Cadmo::Math::v2i(0, 0);
  Cadmo::Math::v2i m_Origin = Cadmo::Math::v2i(0, 0);
  int m_Renders = 0;
  int m_BrushColors = 0;
  // -1 until setViewAll, then 1 or 0.
  int m_ViewAll = -1;
  // Set by a factory to tell what it was called with.
  int m_FactoryCheck = 0;
  bool m_Hit = false;
  bool m_Errors = false;
  int m_Prepares = 0;
  int m_BoxComputations = 0;
  Matrix m_AxesProjection, m_AxesModelView;
  Cadmo::Math::v2i m_AxesOffset = Cadmo::Math::v2i(-1, -1);
  Cadmo::Math::v2i m_PickedPixel = Cadmo::Math::v2i(-1, -1);
};

// The name the test renderer is registered under (the built-in names are
// registered again by every renderer choice).
inline const std::string HalfRedName = "Half Red";

// Registers the test renderer under 'name' in the host's view.
inline void registerHalfRed(TestHost &host, const std::string &name = HalfRedName)
{
  host.m_View->rendererFactory()[name] = [](DynamicLinker *, const CSGTree::Holder &scene) {
    return new HalfRedRenderer(scene);
  };
}

// The check of a child process (prints 'what' and exits 1 when false).
#define CHILD_CHECK(condition) glTest::check((condition), #condition)

inline std::string readFile(const std::filesystem::path &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path &path, const std::string &text)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The preferences file of the per-user folder of a scratch home.
inline std::filesystem::path preferencesPath(const test_support::ScratchHome &home)
{
  return home.folder() / ".config" / "Korvan" / "korvan_settings.txt";
}

} // namespace app_test

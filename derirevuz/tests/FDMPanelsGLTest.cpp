// The settings and run panels with the interactive view on llvmpipe: the file
// dialogs and scene errors come from the view, "Slice!" is refused while the
// scene has errors, and the run panel draws its deposition preview.
#include "AppTestHost.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "FileDialogs.h"
#include "FilamentSlicerProcessor.h"
#include "ImGuiBackend.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "ViewUI.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <any>
#include <memory>

namespace {

using printer_test::CapturedStreams;
using Box = FilamentSlicer::Box;
using Cadmo::Math::v3f;

// The least application the panels need: its assets folder and environment.
class PanelsApplication : public Application
{
public:
  explicit PanelsApplication(const std::string &assetsDir)
  {
    m_AssetsDir = assetsDir;
    m_Environment = EnvironmentPtr(new Environment(this, m_PreferencesFile));
  }
  ViewPtr createView(int, int) override { return ViewPtr(); }
  void registerServices() override {}
  void setServiceMode(bool on) { m_ServiceMode = on; }
};

struct NoDialogs : public FileDialogs
{
  std::string open(std::string, const char *, bool) override { return {}; }
  std::string save(std::string, const char *) override { return {}; }
  std::string chooseFolder(std::string) override { return {}; }
};

class FDMPanelsGLTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(128, 128, "test", 0, 0, false, false, false);
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    ViewUI *view = new ViewUI(&m_Scratch.application());
    m_Scratch.application().m_View = Application::ViewPtr(view);
    view->m_Width = 128;
    view->m_Height = 128;
    view->m_FileDialogs = &m_Dialogs;
    m_Renderer = std::make_shared<app_test::HalfRedRenderer>();
    view->m_Renderer = m_Renderer;
    m_View = view;
  }
  void TearDown() override
  {
    m_View->m_Renderer.reset();
    m_Scratch.application().m_View = Application::ViewPtr();
  }
  // One interface frame around 'draw'.
  template <class F> void frame(F draw)
  {
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1024.0f, 768.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f));
    ImGui::Begin("host");
    draw();
    ImGui::End();
    ImGui::Render();
  }

  service_test::BasicServiceScratch<PanelsApplication> m_Scratch{"panels_gl"};
  std::unique_ptr<FilamentSlicer> m_Service;
  NoDialogs m_Dialogs;
  std::shared_ptr<app_test::HalfRedRenderer> m_Renderer;
  ViewUI *m_View = nullptr;
};

// What the services ask of the application (ApplicationServiceHost) comes
// from its scene, its view, its script host and its plugin loader.
TEST_F(FDMPanelsGLTest, TheApplicationAnswersItsServicesFromItsView)
{
  PanelsApplication &app = m_Scratch.application();
  const ApplicationServiceHost &host = app;
  EXPECT_EQ(host.viewWidth(), 128);
  m_View->m_Width = 96;
  EXPECT_EQ(host.viewWidth(), 96);
  EXPECT_EQ(host.getAssetsDir(), m_Scratch.assetFolder());
  EXPECT_EQ(host.getEnvironment().raw(), app.m_Environment.raw());
  EXPECT_TRUE(host.sceneRoot().isNull());
  app.m_Root = CSGTree::Holder(new CSGTree());
  EXPECT_EQ(host.sceneRoot().raw(), app.m_Root.raw());
  app.m_FileName = "d/part.lua";
  EXPECT_EQ(host.sceneFileName(), "d/part.lua");
  // No script host, no plugin loader.
  EXPECT_FALSE(host.scriptIoAndOsAllowed());
  EXPECT_EQ(host.plugins(), nullptr);

  const std::unique_ptr<InteractiveView> view = host.interactiveView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->fileDialogs(), &m_Dialogs);
  m_Renderer->setResolution(96, 64);
  const Cadmo::Math::m4x4f projection = m_View->projectionMatrix(), camera = m_View->viewMatrix();
  const Cadmo::Math::m4x4f seenProjection = view->projectionMatrix(), seenCamera = view->viewMatrix();
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(seenProjection[k], projection[k]) << k;
    EXPECT_EQ(seenCamera[k], camera[k]) << k;
  }
  EXPECT_FALSE(view->buttonDown());
  m_View->m_ButtonDown = true;
  EXPECT_TRUE(view->buttonDown());
  m_View->m_ButtonDown = false;

  // Without a view the services see none.
  const Application::ViewPtr held = app.m_View;
  app.m_View = Application::ViewPtr();
  EXPECT_EQ(host.interactiveView(), nullptr);
  EXPECT_EQ(host.viewWidth(), 0);
  EXPECT_FALSE(host.sceneHasErrors());
  app.m_View = held;
}

TEST_F(FDMPanelsGLTest, TheSettingsPanelReachesTheInteractiveView)
{
  ASSERT_NE(FilamentSlicer::interactiveViewOf(&m_Scratch.application()), nullptr);
  EXPECT_EQ(m_Service->fileDialogs(), &m_Dialogs);
  EXPECT_FALSE(m_Service->sceneHasErrors());
  m_Renderer->m_Errors = true;
  EXPECT_TRUE(m_Service->sceneHasErrors());

  // "Slice!" pressed by the mouse while the scene has errors raises nothing.
  // The button sits at the bottom of the panel's second group, 2 font sizes
  // in, 10 by 2.5 font sizes.
  bool slice = false, custom = false, applied = false;
  std::string title;
  ImRect group;
  CapturedStreams quiet(true);
  for (int pass = 0; pass < 2; ++pass) {
    m_Renderer->m_Errors = pass == 0;
    bool raised = false;
    for (int f = 0; f < 5; ++f) {
      frame([&] {
        m_Service->drawSettingsPanel(slice, custom, applied, title);
        group = ImGui::GetCurrentContext()->LastItemData.Rect;
        raised = raised || slice;
      });
      const float font = ImGui::GetFontSize();
      ImGuiIO &io = ImGui::GetIO();
      io.MousePos = ImVec2(group.Min.x + 7.0f * font, group.Max.y - 1.25f * font);
      io.MouseDown[0] = f == 2;
    }
    EXPECT_EQ(raised, pass == 1) << pass;
  }
}

TEST_F(FDMPanelsGLTest, TheRunPanelDrawsItsPreview)
{
  const Box box(v3f(0.0f), v3f(10.0f, 10.0f, 1.0f));
  UniformSlicingPlanner planner(box, 0.25);
  std::unique_ptr<FilamentSlicerProcessor> run;
  {
    CapturedStreams quiet(true);
    run = std::make_unique<FilamentSlicerProcessor>(m_Service.get(), planner.getPlan(), SlicingPlannerPtr(), box,
                                                    box, "");
    run->setLayers(std::any(std::vector<Layer::Ptr>{Layer::Ptr(new Layer(0, 0.25, 0.0, 0.0, false))}));
  }
  ASSERT_FALSE(run->hasError()) << run->errorMessage();
  ASSERT_EQ(run->m_PathPreviewers.size(), 1u);
  bool open = false;
  CapturedStreams quiet(true);
  for (int f = 0; f < 3; ++f) {
    frame([&] { open = run->drawPanel(); });
    EXPECT_TRUE(open);
  }
  EXPECT_NE(ImGui::FindWindowByName("Paths preview"), nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace

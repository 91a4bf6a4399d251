// A run of the filament slicer inside a started application (64 x 64 headless
// window, the repository's printers): what it takes from the application
// when it writes (the view's thumbnails, the script host's io and os
// permission) and the path previewers of the application's plugins. Each
// test runs in a child process with its own GL context.
#include "AppTestHost.h"

#include "FilamentSlicerProcessor.h"
#include "GCode/GCode.h"
#include "engine.h"

#include <gtest/gtest.h>

using namespace app_test;

namespace {

// Starts the host with the half-red renderer; the filament slicer on the
// bundled "Generic" printer.
FilamentSlicer &startSlicer(TestHost &host, bool halfRed = true)
{
  // Set before start(), which is given the name of the renderer that this callback registers.
  // Without halfRed the name is empty.
  if (halfRed) {
    host.m_BeforeRenderer = [](TestHost &h) { registerHalfRed(h); };
  }
  Application::setReleaseCheckFunction([] { return false; });
  CHILD_CHECK(host.start(halfRed ? HalfRedName : std::string()));
  auto *slicer = dynamic_cast<FilamentSlicer *>(host.getService("FilamentSlicer").raw());
  CHILD_CHECK(slicer != nullptr);
  slicer->selectPrinter("Generic");
  return *slicer;
}

// Launches a small cube into 'file' and steps the run until it is done or fails.
ApplicationService::ProcessorPtr sliceCube(FilamentSlicer &slicer, const std::string &file)
{
  ApplicationService::ProcessorPtr run = slicer.launch(makeBrush(makeBox(6.0f, 6.0f, 2.0f, false), 0), file);
  // The step limit keeps a run that neither finishes nor fails from hanging the test; such a run
  // is returned unfinished.
  for (int i = 0; i < 100000 && !run->isDone() && !run->hasError(); ++i) {
    run->step();
  }
  return run;
}

// The reference points into the run, so callers keep the ProcessorPtr alive while they use it.
FilamentSlicerProcessor &processor(const ApplicationService::ProcessorPtr &run)
{
  auto *p = dynamic_cast<FilamentSlicerProcessor *>(run.get());
  CHILD_CHECK(p != nullptr);
  return *p;
}

// Works on three bytes per pixel in the order red, green, blue. The limits 200 and 50 leave room
// for slightly different shades.
bool isRed(const uint8_t *p) { return p[0] > 200 && p[1] < 50 && p[2] < 50; }
bool isGreen(const uint8_t *p) { return p[0] < 50 && p[1] > 200 && p[2] < 50; }

// The view's picture: red above, green below (the half-red renderer).
bool isHalfRed(const GCode::t_Thumbnail &image, unsigned w, unsigned h)
{
  // The size has to be right before the corners are read, because their offsets are computed from
  // w and h.
  if (image.isNull() || image->w() != w || image->h() != h) {
    return false;
  }
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(image->raw());
  // Checks the four corner pixels, with the top row first in memory. For 32 x 32 the offsets are 0
  // and 3 * 31 = 93 for the red row, then 3 * 31 * 32 = 2976 and 3 * 1023 = 3069 for the green
  // one.
  return isRed(bytes) && isRed(bytes + 3 * (w - 1)) && isGreen(bytes + 3 * (h - 1) * w) &&
         isGreen(bytes + 3 * (h * w - 1));
}

} // namespace

TEST(SlicerRunHost, ThumbnailsAreTheViewsPictures)
{
  test_support::ScratchHome home("thumbnails");
  const std::string file = (home.folder() / "t.gcode").string();
  glTest::ChildResult result = glTest::runInChild([&file] {
    TestHost host;
    FilamentSlicer &slicer = startSlicer(host);
    // Switched on before the launch, so the run finds it set.
    slicer.export_gcode_thumbnails = true;
    ApplicationService::ProcessorPtr run = sliceCube(slicer, file);
    FilamentSlicerProcessor &p = processor(run);
    CHILD_CHECK(!p.hasError());
    CHILD_CHECK(!p.m_GCodeWriter.isNull());
    // Both sizes differ from the 64 x 64 window, so the pictures are drawn at the size asked for
    // and are not copies of the window.
    CHILD_CHECK(isHalfRed(p.m_GCodeWriter->m_LargeThumbnail, 400, 300));
    CHILD_CHECK(isHalfRed(p.m_GCodeWriter->m_SmallThumbnail, 32, 32));
    // The view drew into the window's framebuffer and left it bound.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // The window's framebuffer must not be 0, OpenGL's default one; otherwise a binding that had
    // merely been reset to 0 would pass too.
    CHILD_CHECK(SimpleUI::windowFramebuffer() != 0 && GLuint(bound) == SimpleUI::windowFramebuffer());
    const std::string gcode = readFile(file);
    CHILD_CHECK(gcode.find("thumbnail begin 32x32") != std::string::npos);
    CHILD_CHECK(gcode.find("thumbnail begin 400x300") != std::string::npos);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(SlicerRunHost, WithoutAViewOrWithThumbnailsOffTheWriterGetsEmptyImages)
{
  test_support::ScratchHome home("nothumbnails");
  const std::string file = (home.folder() / "t.gcode").string();
  glTest::ChildResult result = glTest::runInChild([&file] {
    TestHost host;
    FilamentSlicer &slicer = startSlicer(host);
    slicer.export_gcode_thumbnails = false;
    {
      // The inner block lets go of the first run before the second one is launched on the same
      // file.
      ApplicationService::ProcessorPtr run = sliceCube(slicer, file);
      FilamentSlicerProcessor &p = processor(run);
      CHILD_CHECK(!p.hasError() && !p.m_GCodeWriter.isNull());
      CHILD_CHECK(p.m_GCodeWriter->m_LargeThumbnail.isNull() && p.m_GCodeWriter->m_SmallThumbnail.isNull());
    }
    // A host whose view cannot draw (here: none installed) still writes.
    slicer.export_gcode_thumbnails = true;
    // An empty function replaces the view that startSlicer set up. As thumbnails are on again, the
    // null images below can only come from the missing view.
    host.m_ViewScreenshot = Application::ScreenshotFunction();
    ApplicationService::ProcessorPtr run = sliceCube(slicer, file);
    FilamentSlicerProcessor &p = processor(run);
    CHILD_CHECK(!p.hasError() && !p.m_GCodeWriter.isNull());
    CHILD_CHECK(p.m_GCodeWriter->m_LargeThumbnail.isNull() && p.m_GCodeWriter->m_SmallThumbnail.isNull());
    CHILD_CHECK(!readFile(file).empty());
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(SlicerRunHost, TheWriterGetsTheScriptHostsIoAndOsPermission)
{
  test_support::ScratchHome home("ioos");
  const std::string file = (home.folder() / "t.gcode").string();
  glTest::ChildResult result = glTest::runInChild([&file] {
    TestHost host;
    FilamentSlicer &slicer = startSlicer(host, false);
    CHILD_CHECK(!host.m_ScriptHost.isNull());
    // Both values are tried on the same host, true first, so the second run shows that the
    // permission is taken anew for each run and not kept from the one before.
    for (bool allow : {true, false}) {
      // Changed before the launch, since the writer gets the value during the run.
      host.m_ScriptHost->setAllowIoAndOs(allow);
      ApplicationService::ProcessorPtr run = sliceCube(slicer, file);
      FilamentSlicerProcessor &p = processor(run);
      CHILD_CHECK(!p.hasError() && !p.m_GCodeWriter.isNull());
      CHILD_CHECK(p.m_GCodeWriter->m_AllowIO == allow);
    }
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

namespace {

// A previewer of the test's own: records what it was made with.
class RecordingPreviewer : public KorvanInterface::IPathPreviewer
{
public:
  using IPathPreviewer::IPathPreviewer;
  // The drawing functions do nothing; the tests look only at the constructor arguments that the
  // base class keeps.
  void resize(const Cadmo::Math::v2i &, const Cadmo::Math::v2i &) override {}
  void drawUI() override {}
  void render(const Cadmo::Math::Matrix4x4<float> &, const Cadmo::Math::Matrix4x4<float> &, bool, bool) override {}
  void pick(const Cadmo::Math::v2i &) override {}
};

// Makes a previewer, none, or fails, as told.
class PreviewerPlugin : public TestPlugin<KorvanInterface::IPathPreviewerPlugin>
{
public:
  // e_None stands for a plugin that works but has nothing to offer, which must not count as a
  // failure as e_Fail does.
  enum Mode
  {
    e_Make,
    e_None,
    e_Fail
  };
  PreviewerPlugin(const std::string &name, Mode mode) : TestPlugin(name), m_Mode(mode) {}
  // Hands over a newly allocated previewer, or null; the plugin keeps no pointer to it, so the
  // caller has to own it.
  KorvanInterface::IPathPreviewer *createPreviewer(const KorvanInterface::IPathPreviewer::t_LayerList *layers,
                                                   const KorvanInterface::IPathPreviewer::t_SupportPtr &supports,
                                                   MetricsFDM *metrics, const Cadmo::Geometry::AAB<3, float> &box,
                                                   float zOffset) override
  {
    // Counted before the mode is looked at, so calls that give nothing or throw are included.
    ++m_Calls;
    if (m_Mode == e_Fail) {
      // The failure test expects this text unchanged as the run's error message.
      throw Cadmo::Errors::Fatal("previewer '%s' cannot show this", m_Name.c_str());
    }
    return m_Mode == e_None ? nullptr : new RecordingPreviewer(layers, supports, metrics, box, zOffset);
  }
  Mode m_Mode;
  int m_Calls = 0;
};

// Another kind of plugin: never asked for a previewer.
class OtherPlugin : public TestPlugin<KorvanInterface::IMachineCodePlugin>
{
public:
  using TestPlugin::TestPlugin;
};

} // namespace

TEST(SlicerRunHost, PreviewerPluginsFollowTheBuiltInPreviewerInNameOrder)
{
  test_support::ScratchHome home("previewers");
  const std::string file = (home.folder() / "t.gcode").string();
  glTest::ChildResult result = glTest::runInChild([&file] {
    // Declared before the host and so destroyed after it, because the host's plugin list holds
    // plain pointers to them.
    PreviewerPlugin zeta("zeta", PreviewerPlugin::e_Make), alpha("alpha", PreviewerPlugin::e_Make),
        none("middle", PreviewerPlugin::e_None);
    OtherPlugin other("beta");
    TestHost host;
    // Deliberately not in name order, with a plugin of another kind in between, so the order
    // checked below has to come from sorting.
    host.m_Plugins = {&zeta, &other, &alpha, &none};
    FilamentSlicer &slicer = startSlicer(host, false);
    ApplicationService::ProcessorPtr run = sliceCube(slicer, file);
    FilamentSlicerProcessor &p = processor(run);
    CHILD_CHECK(!p.hasError());
    // "Default", alpha and zeta. The plugin "middle" returns null and gets no entry, and "beta"
    // makes no previewers.
    CHILD_CHECK(p.m_PathPreviewers.size() == 3);
    CHILD_CHECK(p.m_PathPreviewers[0].first == "Default");
    CHILD_CHECK(p.m_PathPreviewers[1].first == "alpha");
    CHILD_CHECK(p.m_PathPreviewers[2].first == "zeta");
    // Was asked once all the same; it is left out because of its answer.
    CHILD_CHECK(none.m_Calls == 1);
    auto *made = dynamic_cast<RecordingPreviewer *>(p.m_PathPreviewers[1].second.get());
    CHILD_CHECK(made != nullptr);
    // The previewer points to the run's own layer list, not to a copy, so it must not be used
    // after the run is gone.
    CHILD_CHECK(made->m_Layers == &p.m_Layers && !p.m_Layers.empty());
    // The slicer itself serves as the metrics object.
    CHILD_CHECK(made->m_Metrics == &slicer);
    // The offset is the height of the first slice; the same cast to float makes the exact
    // comparison valid.
    CHILD_CHECK(made->m_ZOffset == float(p.m_SlicingPlan->m_Slices.front().first));
    CHILD_CHECK(made->m_Box.mins[2] == p.m_ProcessingBox.mins[2] && made->m_Box.maxs[0] == p.m_ProcessingBox.maxs[0]);
    CHILD_CHECK(alpha.m_Calls == 1 && zeta.m_Calls == 1);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(SlicerRunHost, AFailingPreviewerPluginFailsTheRunAndTheFileIsStillWritten)
{
  test_support::ScratchHome home("failingpreviewer");
  const std::string file = (home.folder() / "t.gcode").string();
  glTest::ChildResult result = glTest::runInChild([&file] {
    // In name order the failing plugin comes between the other two, so one previewer is made
    // before the failure and one would follow it.
    PreviewerPlugin alpha("alpha", PreviewerPlugin::e_Make), broken("broken", PreviewerPlugin::e_Fail),
        zeta("zeta", PreviewerPlugin::e_Make);
    TestHost host;
    host.m_Plugins = {&alpha, &broken, &zeta};
    host.m_ServiceMode = true;
    FilamentSlicer &slicer = startSlicer(host, false);
    ApplicationService::ProcessorPtr run = sliceCube(slicer, file);
    FilamentSlicerProcessor &p = processor(run);
    CHILD_CHECK(p.hasError());
    // The plugin's own message is passed on without anything added.
    CHILD_CHECK(p.errorMessage() == "previewer 'broken' cannot show this");
    // The previewers made before the failure stay; saving went on.
    CHILD_CHECK(p.m_PathPreviewers.size() == 2 && p.m_PathPreviewers[1].first == "alpha");
    // The first failure ends the asking: zeta comes after broken and gets no call.
    CHILD_CHECK(zeta.m_Calls == 0);
    // sliceCube stops stepping as soon as an error shows, so the run must already be done at that
    // point, with error and completion both set.
    CHILD_CHECK(p.isDone());
    // The file holds actual moves and not just a header.
    CHILD_CHECK(readFile(file).find("G1") != std::string::npos);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

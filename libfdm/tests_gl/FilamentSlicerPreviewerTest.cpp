// The deposition preview on llvmpipe, each test in a process of its own with a
// headless window layer: construction without a window or an interface
// context, the render targets, the drawn track and its shading, picking, the
// reuse of the off-screen image, and the controls in a headless interface frame.
#include "PathsPreviewers/DepositionTrackRendering.h"
#include "PathsPreviewers/FilamentSlicerPreviewer.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "FDMTestSettings.h"
#include "Layer.h"
#include "MetricsFDM.h"
#include "Path.h"
#include "SupportStructure.h"
#include "SupportStructureStub.h"

#include "glimt/glimt.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Mesa keeps a few allocations to the end of the process.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
  return "detect_leaks=0";
}

using Cadmo::Math::Matrix4x4;
using Cadmo::Math::v2i;
using Cadmo::Math::v3f;
using Cadmo::Math::v4b;
using Cadmo::Math::v4f;
typedef Matrix4x4<float> m4;
typedef Cadmo::Memory::Array::Array2D<v4b> Pixels;

namespace {

void ensureContext()
{
  static bool started = false;
  if (!started) {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    started = true;
  }
}

m4 perspective(float fovyDegrees, float aspect, float n, float f)
{
  const float t = 1.0f / std::tan(fovyDegrees * 3.14159265f / 360.0f);
  return m4(t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, (f + n) / (n - f), 2 * f * n / (n - f), 0, 0, -1, 0);
}

// A camera 40 mm above the centre of the 20 mm square, looking down.
const m4 Projection = perspective(36.0f, 1.0f, 1.0f, 100.0f);
const m4 View = Cadmo::Math::translationMatrix(v3f(-10.0f, -10.0f, -40.0f));

// The pixel of a world point in a size x size viewport.
v2i project(const v3f &p, int size)
{
  const Cadmo::Math::Tuple<float, 4> h = (Projection * View).mul(Cadmo::Math::Tuple<float, 4>(p[0], p[1], p[2], 1.0f));
  return v2i(int((h[0] / h[3] * 0.5f + 0.5f) * size), int((h[1] / h[3] * 0.5f + 0.5f) * size));
}

Pixels readTarget(const FilamentSlicerPreviewer::t_RenderTargetPtr &rt, unsigned target)
{
  Pixels pixels;
  rt->readBack(pixels, target);
  return pixels;
}

class PreviewTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ensureContext();
    metrics = assets.makeMetrics();
    metrics->nozzle_diameter_mm[0] = 3.0f;
    box.mins = v3f(0, 0, 0);
    box.maxs = v3f(20, 20, 1);
  }

  // 'count' layers of 1 mm; the first holds the closed 20 mm square perimeter of tool 0.
  void makeLayers(int count, bool withSquare)
  {
    layers.clear();
    for (int i = 0; i < count; ++i) {
      layers.push_back(Layer::Ptr(new Layer(i, 1.0 + i, double(i), 0.0, false)));
    }
    if (withSquare) {
      const std::vector<v2i> outline = {v2i(0, 0), v2i(20000, 0), v2i(20000, 20000), v2i(0, 20000), v2i(0, 0)};
      layers[0]->pushPath(Path::Ptr(new Path(outline, PathType::e_Perimeter, 0, -1, true)));
    }
  }

  std::unique_ptr<FilamentSlicerPreviewer> make()
  {
    return std::make_unique<FilamentSlicerPreviewer>(&layers, SupportStructure::Ptr(), metrics.get(), box, 0.0f);
  }

  // Draws the preview into a 64 x 64 target cleared to dark grey, the
  // framebuffer the test draws into, and reads it back.
  Pixels drawFrame(FilamentSlicerPreviewer &preview, const m4 &view = View)
  {
    Cadmo::GPUTex::RenderTarget2D<v4b> screen(64, 64);
    screen.bind();
    Cadmo::GLHelpers::Viewport::apply(Cadmo::GLHelpers::Viewport{0, 0, 64, 64});
    Cadmo::GLHelpers::clearScreen(3, 0.2f, 0.2f, 0.2f, 1.0f, 1.0f, 0);
    preview.render(Projection, view, false, false);
    // The final pass ended on the framebuffer bound by the caller.
    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), screen.handles().fbo);
    screen.unbind();
    Pixels pixels;
    screen.readBack(pixels, 0);
    return pixels;
  }

  fdm_test::ScratchAssets assets{"preview_gl"};
  std::unique_ptr<MetricsFDM> metrics;
  std::vector<Layer::Ptr> layers;
  Cadmo::Geometry::AAB<3, float> box;
};

const v4b Grey(51, 51, 51, 255);

} // namespace

TEST_F(PreviewTest, ConstructsHeadlessWithoutAnInterfaceContext)
{
  for (int count : {0, 3}) {
    makeLayers(count, false);
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    testing::internal::CaptureStderr();
    auto preview = make();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "") << count;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << count;
    EXPECT_EQ(preview->firstLayer(), 0);
    EXPECT_EQ(preview->lastLayer(), 0);
    EXPECT_FLOAT_EQ(preview->progress(), 100.0f);
    EXPECT_FLOAT_EQ(preview->transparency(), 0.0f);
    const auto &status = preview->pathTypesStatus();
    ASSERT_EQ(status.size(), 16u);
    std::vector<std::string> hidden;
    for (const auto &e : status) {
      if (!e.second)
        hidden.push_back(e.first);
    }
    EXPECT_EQ(hidden, (std::vector<std::string>{"Travel", "Retract", "Seam", "Ironing"}));
    EXPECT_EQ(preview->typeIndex("Cover"), 0);
    EXPECT_EQ(preview->typeIndex("Perimeter"), 13);
    EXPECT_EQ(preview->typeIndex("Shield"), 15);
    EXPECT_NE(preview->firstPassFragmentSource().find("#define nTypes 16"), std::string::npos);
    EXPECT_TRUE(preview->gbuffer().isNull());
  }
}

TEST_F(PreviewTest, AnUnknownTypeNameAndRenderingBeforeResizeRaiseFatal)
{
  makeLayers(1, true);
  auto preview = make();
  try {
    preview->typeIndex("Sprinkles");
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("Sprinkles"), std::string::npos) << e.message();
  }
  try {
    preview->render(Projection, View, false, false);
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("Invalid pointer !"), std::string::npos) << e.message();
  }
}

TEST_F(PreviewTest, ResizeKeepsTargetsOfTheSameSizeAndRecreatesThemForANewOne)
{
  makeLayers(1, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 48));
  ASSERT_FALSE(preview->gbuffer().isNull());
  EXPECT_EQ(preview->gbuffer()->numTargets(), 3);
  EXPECT_EQ(preview->composite()->numTargets(), 1);
  EXPECT_EQ(preview->gbuffer()->width(), 64u);
  EXPECT_EQ(preview->gbuffer()->height(), 48u);
  drawFrame(*preview);
  EXPECT_FALSE(preview->redrawPending());
  const auto *gbuffer = preview->gbuffer().get();
  const auto *composite = preview->composite().get();
  preview->resize(v2i(5, 5), v2i(64, 48));
  EXPECT_EQ(preview->gbuffer().get(), gbuffer);
  EXPECT_EQ(preview->composite().get(), composite);
  EXPECT_FALSE(preview->redrawPending());
  preview->resize(v2i(5, 5), v2i(80, 48));
  EXPECT_EQ(preview->gbuffer()->width(), 80u);
  EXPECT_EQ(preview->composite()->width(), 80u);
  EXPECT_TRUE(preview->redrawPending());
}

TEST_F(PreviewTest, ASquarePerimeterShowsInItsHueAndPicksAsPerimeterOfExtruderZero)
{
  makeLayers(1, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  const Pixels pixels = drawFrame(*preview);

  // The left edge's middle is on the track; the square's centre is not.
  const v2i onTrack = project(v3f(0.0f, 10.0f, 1.0f), 64);
  const v2i inside = project(v3f(10.0f, 10.0f, 1.0f), 64);
  // The track is at least 4 pixels wide.
  const v2i trackLeft = project(v3f(-1.2f, 10.0f, 1.0f), 64), trackRight = project(v3f(1.2f, 10.0f, 1.0f), 64);
  EXPECT_GE(trackRight[0] - trackLeft[0], 4);
  int trackPixels = 0, clearPixels = 0;
  for (int x = trackLeft[0]; x <= trackRight[0]; ++x) {
    const v4b p = pixels.at(x, onTrack[1]);
    ASSERT_EQ(p[3], 255);
    ASSERT_GT(p[1], 40) << x;
    // The Perimeter hue (0.354, 0.737, 0.77), scaled by the shading.
    EXPECT_NEAR(float(p[0]) / p[1], 0.354f / 0.737f, 0.05f) << x;
    EXPECT_NEAR(float(p[2]) / p[1], 0.77f / 0.737f, 0.05f) << x;
    EXPECT_LE(p[1], 189);
    ++trackPixels;
  }
  EXPECT_GE(trackPixels, 4);
  EXPECT_EQ(pixels.at(inside[0], inside[1]), Grey);
  for (const v4b &p : pixels) {
    if (p == Grey)
      ++clearPixels;
  }
  EXPECT_GT(clearPixels, 64 * 64 / 2);

  // G-buffer target 2: extruder 0, type 13.
  const Pixels ids = readTarget(preview->gbuffer(), 2);
  EXPECT_EQ(ids.at(onTrack[0], onTrack[1]), v4b(0, 13, 0, 255));
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickedText(), "Perimeter\nExtruder 0");
  preview->pick(inside);
  EXPECT_EQ(preview->pickedText(), "");

  // Hidden, the perimeter leaves nothing in any target and picks as nothing.
  preview->setTypeShown("Perimeter", false);
  drawFrame(*preview);
  for (unsigned target = 0; target < 3; ++target) {
    EXPECT_EQ(readTarget(preview->gbuffer(), target).at(onTrack[0], onTrack[1])[3], 0) << target;
  }
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickedText(), "");
}

TEST_F(PreviewTest, AStillViewReusesTheOffScreenImageAndAMovedViewRedraws)
{
  makeLayers(1, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  drawFrame(*preview);
  const v2i onTrack = project(v3f(0.0f, 10.0f, 1.0f), 64);

  // Hovering one pixel twice reads the G-buffer once.
  preview->pick(onTrack);
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickReads(), 1u);

  preview->composite()->bind();
  Cadmo::GLHelpers::clearScreen(1, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0);
  preview->composite()->unbind();
  for (const v4b &p : drawFrame(*preview)) {
    ASSERT_EQ(p, v4b(0, 255, 0, 255));
  }
  // A still view keeps the pick too.
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickReads(), 1u);

  // A change below the threshold keeps the image; one above redraws it.
  m4 nudged = View;
  nudged[3] += 0.03f; // 0.0009
  EXPECT_EQ(drawFrame(*preview, nudged).at(0, 0), v4b(0, 255, 0, 255));
  m4 moved = View;
  moved[3] += 0.05f; // 0.0025
  const Pixels redrawn = drawFrame(*preview, moved);
  EXPECT_EQ(redrawn.at(0, 0), Grey);
  // The redraw forgot the picked pixel.
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickReads(), 2u);
}

TEST_F(PreviewTest, AnOrthographicProjectionGetsItsOwnNearAndFar)
{
  float n = 0, f = 0;
  FilamentSlicerPreviewer::depthRange(Cadmo::Math::orthoMatrix(-1.0f, 1.0f, -1.0f, 1.0f, 2.0f, 50.0f), n, f);
  EXPECT_NEAR(n, 2.0f, 1e-4f);
  EXPECT_NEAR(f, 50.0f, 1e-3f);
  FilamentSlicerPreviewer::depthRange(Projection, n, f);
  EXPECT_NEAR(n, 1.0f, 1e-4f);
  EXPECT_NEAR(f, 100.0f, 1e-2f);

  // The square drawn through an orthographic camera shows the track.
  makeLayers(1, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  const m4 ortho = Cadmo::Math::orthoMatrix(-12.0f, 12.0f, -12.0f, 12.0f, 1.0f, 100.0f);
  Cadmo::GPUTex::RenderTarget2D<v4b> screen(64, 64);
  screen.bind();
  Cadmo::GLHelpers::clearScreen(3, 0.2f, 0.2f, 0.2f, 1.0f, 1.0f, 0);
  preview->render(ortho, View, false, false);
  screen.unbind();
  Pixels pixels;
  screen.readBack(pixels, 0);
  const v4b p = pixels.at(int((-10.0f / 24.0f + 0.5f) * 64), 32);
  EXPECT_EQ(p[3], 255);
  EXPECT_GT(p[1], 40);
  EXPECT_NEAR(float(p[0]) / p[1], 0.354f / 0.737f, 0.05f);
}

TEST_F(PreviewTest, ADamagedIdentifierPixelCountsAsNoTrack)
{
  makeLayers(1, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  drawFrame(*preview);
  struct Case
  {
    float extruder, type;
  };
  // Type index 16 (the size of the list), type 200, extruder 64, extruder 250.
  const Case cases[] = {{0.0f, 16.0f}, {0.0f, 200.0f}, {64.0f, 13.0f}, {250.0f, 13.0f}};
  int x = 0;
  for (const Case &c : cases) {
    preview->gbuffer()->bind();
    const float value[4] = {c.extruder / 255.0f, c.type / 255.0f, 0.0f, 1.0f};
    glClearBufferfv(GL_COLOR, 2, value);
    preview->gbuffer()->unbind();
    preview->pick(v2i(x++, 0));
    EXPECT_EQ(preview->pickedText(), "") << c.extruder << " " << c.type;
  }
  EXPECT_EQ(preview->pickReads(), 4u);
}

TEST_F(PreviewTest, ProgressAndLayerRangeLimitTheDrawnTracks)
{
  makeLayers(3, true);
  // Layer 2 holds the same square one mm higher.
  const std::vector<v2i> outline = {v2i(0, 0), v2i(20000, 0), v2i(20000, 20000), v2i(0, 20000), v2i(0, 0)};
  layers[2]->pushPath(Path::Ptr(new Path(outline, PathType::e_Perimeter, 0, -1, true)));
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  drawFrame(*preview);
  // Three layers started; per layer 4 segments of 3 instances (plus the seam tick).
  const auto &sphere = preview->tracks().sphere();
  EXPECT_EQ(sphere.layerStarts.size(), 3u);
  EXPECT_EQ(sphere.numInstances, 2u * (4 + 1) * 2);
  EXPECT_EQ(sphere.numSupportTracks, 0u);

  // Layer 1 alone is empty: nothing is drawn.
  preview->setLayerRange(1, 1);
  const Pixels empty = drawFrame(*preview);
  for (const v4b &p : empty) {
    ASSERT_EQ(p, Grey);
  }
  // Layer 2 at progress 0: nothing of it either.
  preview->setLayerRange(2, 2);
  preview->setProgress(0.0f);
  for (const v4b &p : drawFrame(*preview)) {
    ASSERT_EQ(p, Grey);
  }
  preview->setProgress(100.0f);
  const v2i onTrack = project(v3f(0.0f, 10.0f, 2.0f), 64);
  EXPECT_NE(drawFrame(*preview).at(onTrack[0], onTrack[1]), Grey);
}

TEST_F(PreviewTest, ControlsDrawInAHeadlessInterfaceFrame)
{
  makeLayers(3, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  drawFrame(*preview);

  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(256, 256);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char *fontPixels = nullptr;
  int fontWidth = 0, fontHeight = 0;
  io.Fonts->GetTexDataAsRGBA32(&fontPixels, &fontWidth, &fontHeight);
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowCollapsed(false);
    ImGui::SetNextItemOpen(true);
    ImGui::Begin("Paths preview");
    preview->drawUI();
    ImGui::End();
    preview->pick(project(v3f(0.0f, 10.0f, 1.0f), 64));
    ImGui::Render();
  }
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
  EXPECT_EQ(preview->firstLayer(), 0);
  EXPECT_EQ(preview->lastLayer(), 0);
  EXPECT_FALSE(preview->interacting());
  EXPECT_EQ(preview->pickedText(), "Perimeter\nExtruder 0");
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PreviewTest, LayersBelowTheLastAreTranslucentAndTheLastOneOpaque)
{
  makeLayers(2, true);
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  preview->setTransparency(0.5f);
  const v2i onTrack = project(v3f(0.0f, 10.0f, 1.0f), 64);
  // Layer 0 is the last shown layer: opaque.
  drawFrame(*preview);
  EXPECT_EQ(readTarget(preview->gbuffer(), 1).at(onTrack[0], onTrack[1])[3], 255);
  // Below the last shown layer (the empty layer 1): alpha 1 - transparency.
  preview->setLayerRange(0, 1);
  const Pixels blended = drawFrame(*preview);
  EXPECT_NEAR(readTarget(preview->gbuffer(), 1).at(onTrack[0], onTrack[1])[3], 128, 1);
  // Blended over the grey behind it.
  const v4b p = blended.at(onTrack[0], onTrack[1]);
  EXPECT_GT(p[1], 51);
  EXPECT_LT(p[1], 189);
  EXPECT_EQ(blended.at(32, 32), Grey);
}

namespace {

// A support structure that counts its destructions.
struct CountingSupports : fdm_test::StubSupportStructure
{
  explicit CountingSupports(int &deleted) : fdm_test::StubSupportStructure(nullptr, false, &deleted) {}
};

} // namespace

TEST_F(PreviewTest, ThePreviewerHoldsOneReferenceToTheSupportStructure)
{
  makeLayers(1, false);
  int deleted = 0;
  {
    SupportStructure::Ptr supports(new CountingSupports(deleted));
    auto preview = std::make_unique<FilamentSlicerPreviewer>(&layers, supports, metrics.get(), box, 0.0f);
    // "support_extruder" belongs to the slicer service's settings: 0 without them.
    EXPECT_EQ(preview->m_SupportExtruder, 0);
    EXPECT_EQ(preview->m_Supports.get(), supports.get());
    supports = SupportStructure::Ptr();
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

TEST_F(PreviewTest, PathsBecomeTracksOfTheirPreviewType)
{
  layers.clear();
  layers.push_back(Layer::Ptr(new Layer(0, 1.0, 0.0, 0.0, false)));
  layers.push_back(Layer::Ptr(new Layer(1, 2.0, 1.0, 0.0, true)));
  auto path = [](std::vector<v2i> outline, int32_t type, int tool, bool cyclic) {
    return Path::Ptr(new Path(outline, type, tool, -1, cyclic));
  };
  const std::vector<v2i> square = {v2i(0, 0), v2i(20000, 0), v2i(20000, 20000), v2i(0, 20000), v2i(0, 0)};
  // Layer 0: a closed perimeter (4 smooth segments and a seam tick), a short
  // and a long travel, two tower paths of tools 1 and 1.
  layers[0]->pushPath(path(square, PathType::e_Perimeter, 0, true));
  layers[0]->pushPath(path({v2i(0, 0), v2i(5, 0)}, PathType::e_Travel, 0, false));
  layers[0]->pushPath(path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Travel | PathType::e_NoRetract, 0, false));
  layers[0]->pushPath(path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Tower, 1, false));
  layers[0]->pushPath(path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Tower, 1, false));
  // Layer 1 is spiralised: the perimeter shows as Spiral, infill keeps Infill.
  layers[1]->pushPath(path(square, PathType::e_Perimeter, 0, true));
  layers[1]->pushPath(path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Infill, 0, false));
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(16, 16));
  drawFrame(*preview);

  const auto &cylinder = preview->tracks().cylinder();
  std::vector<std::string> names;
  for (uint32_t t : cylinder.types) {
    names.push_back(preview->pathTypesStatus()[t].first);
  }
  const std::vector<std::string> expected = {
    "Perimeter", "Perimeter", "Perimeter", "Perimeter", "Travel", "Tower", "Tower", "Seam",
    "Spiral",    "Spiral",    "Spiral",    "Spiral",    "Infill", "Seam"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(cylinder.layerStarts, (std::vector<int>{0, 8}));
  // The travel: 0.1 mm thick, centred on the layer's top (1 mm).
  EXPECT_FLOAT_EQ(cylinder.thicknesses[2 * 4], 0.1f);
  EXPECT_NEAR(cylinder.heights[2 * 4], 1.05f, 1e-5f);
  // The perimeter's last segment runs from vertex 3 back to vertex 0: its
  // sphere at the second end sits at the origin.
  const auto &sphere = preview->tracks().sphere();
  EXPECT_NEAR(sphere.modelMatrices[16 * 7 + 12], 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 7 + 13], 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 6 + 13], 20.0f, 1e-4f);
  // Tower colours: the first tower path of a new tool is inverted, the next is not.
  const v3f tower(0.6f, 0.6f, 0.6f);
  EXPECT_NEAR(cylinder.colors[4 * 5], 1.0f - tower[0], 1e-6f);
  EXPECT_NEAR(cylinder.colors[4 * 6], tower[0], 1e-6f);
  EXPECT_EQ(cylinder.extruders[5], 1u);
}

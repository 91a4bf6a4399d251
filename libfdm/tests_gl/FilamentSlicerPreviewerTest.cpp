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
#include "PathTypePreviewColors.h"
#include "BridgeSupportsFDM.h"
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
  // The AddressSanitizer runtime looks this function up by its plain C name at start-up. Nothing
  // here calls it, so without the attributes it could be dropped or hidden, and the option would
  // not take effect.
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

// Starts the window layer and its GL context on the first call and does nothing on later ones, so
// fixtures and plain tests can both call it, in whatever order they share a process. GL calls and
// the making of a previewer or a track store come after it.
void ensureContext()
{
  static bool started = false;
  if (!started) {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    started = true;
  }
}

// A symmetric perspective matrix written row by row. The factor t is one over the tangent of half
// the vertical angle, which is why the degrees are multiplied by pi / 360: 36 degrees give 1 /
// tan(18) = 3.078. The last row puts -z into w, so points in front of the camera, at negative view
// z, get a positive w.
m4 perspective(float fovyDegrees, float aspect, float n, float f)
{
  const float t = 1.0f / std::tan(fovyDegrees * 3.14159265f / 360.0f);
  return m4(t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, (f + n) / (n - f), 2 * f * n / (n - f), 0, 0, -1, 0);
}

// A camera 40 mm above the centre of the 20 mm square, looking down.
const m4 Projection = perspective(36.0f, 1.0f, 1.0f, 100.0f);
// Moves the world so that the point (10, 10, 40) becomes the view's origin. The camera looks along
// -z, so a bead top at z 1 lies 39 mm in front of it.
const m4 View = Cadmo::Math::translationMatrix(v3f(-10.0f, -10.0f, -40.0f));

// The pixel of a world point in a size x size viewport.
v2i project(const v3f &p, int size)
{
  // Clip coordinates are divided by w and moved from -1 ... 1 to 0 ... size, and the cast cuts off
  // the fraction. The point (0, 10, 1) has view x -10 and w 39, so x is -10 * 3.078 / 39 = -0.789,
  // which lands on 6.7 of 64, pixel 6; y is 0 and gives pixel 32.
  const Cadmo::Math::Tuple<float, 4> h = (Projection * View).mul(Cadmo::Math::Tuple<float, 4>(p[0], p[1], p[2], 1.0f));
  return v2i(int((h[0] / h[3] * 0.5f + 0.5f) * size), int((h[1] / h[3] * 0.5f + 0.5f) * size));
}

// Reads one colour target of an off-screen image back as bytes. In the G-buffer, target 1 is read
// for the track's opacity and target 2 for its identifiers.
Pixels readTarget(const FilamentSlicerPreviewer::t_RenderTargetPtr &rt, unsigned target)
{
  Pixels pixels;
  rt->readBack(pixels, target);
  return pixels;
}

// Owns what the previewers under test are given by address: the layer list and the metrics. The
// previewers are locals of the test bodies, so they are gone before these members are destroyed. A
// test fills the layers first, then makes the previewer, gives it a size and draws.
class PreviewTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ensureContext();
    metrics = assets.makeMetrics();
    // Wide beads make the pixel checks robust. At z 1 one millimetre covers 98.5 / 39 = 2.5 pixels
    // of the 64-pixel view, so a band of 2.4 mm about an edge spans 6 pixels.
    metrics->nozzle_diameter_mm[0] = 3.0f;
    box.mins = v3f(0, 0, 0);
    box.maxs = v3f(20, 20, 1);
  }

  // 'count' layers of 1 mm; the first holds the closed 20 mm square perimeter of tool 0.
  void makeLayers(int count, bool withSquare)
  {
    // Layer i has its top at 1 + i and its bottom at i. Layers other than the first stay empty
    // unless the test pushes paths into them.
    layers.clear();
    for (int i = 0; i < count; ++i) {
      layers.push_back(Layer::Ptr(new Layer(i, 1.0 + i, double(i), 0.0, false)));
    }
    if (withSquare) {
      // Path coordinates are integers at 1000 per millimetre, so 20000 is 20 mm. The closed
      // outline repeats its first point at the end and is also marked cyclic by the path's last
      // argument.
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
    // The order matters: the target has to be bound and cleared before the preview is composed
    // over it, and the binding is checked before unbind, since afterwards it would say nothing
    // about what render left behind. The preview needs a resize before this call, or render raises
    // Fatal.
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

  // Members are destroyed in reverse order of declaration, so the metrics go before the scratch
  // assets they were made from. Keep this one first.
  fdm_test::ScratchAssets assets{"preview_gl"};
  std::unique_ptr<MetricsFDM> metrics;
  std::vector<Layer::Ptr> layers;
  Cadmo::Geometry::AAB<3, float> box;
};

// The clear colour as bytes: 0.2 * 255 = 51. A pixel equal to it was left untouched by the
// preview.
const v4b Grey(51, 51, 51, 255);

} // namespace

TEST_F(PreviewTest, ConstructsHeadlessWithoutAnInterfaceContext)
{
  // The empty list is a case of its own: construction must not reach for a first layer that does
  // not exist.
  for (int count : {0, 3}) {
    makeLayers(count, false);
    // The guard keeps the test meaningful: with an interface context present, a constructor that
    // touched ImGui would pass unnoticed.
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
    // Types hidden from the start, in the order of the status list. That order is not
    // alphabetical, so the comparison also pins their relative places.
    EXPECT_EQ(hidden, (std::vector<std::string>{"Travel", "Retract", "Seam", "Ironing"}));
    // The position in the status list is the number written into the identifier target, so a type
    // added or moved changes these values and the pixel checks for type 13 further down.
    EXPECT_EQ(preview->typeIndex("Cover"), 0);
    EXPECT_EQ(preview->typeIndex("Perimeter"), 13);
    EXPECT_EQ(preview->typeIndex("Shield"), 15);
    // The shader's type count has to agree with the 16 entries of the status list, because the
    // shader is compiled from text and the compiler cannot compare the two.
    EXPECT_NE(preview->firstPassFragmentSource().find("#define nTypes 16"), std::string::npos);
    EXPECT_TRUE(preview->gbuffer().isNull());
  }
}

TEST_F(PreviewTest, AnUnknownTypeNameAndRenderingBeforeResizeRaiseFatal)
{
  makeLayers(1, true);
  auto preview = make();
  // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to name
  // the unknown type. FAIL leaves the test if nothing is thrown.
  try {
    preview->typeIndex("Sprinkles");
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("Sprinkles"), std::string::npos) << e.message();
  }
  try {
    // The off-screen targets are made by resize, so a render before it meets a null target and
    // stops with Fatal instead of drawing.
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
  // Plain addresses are enough here: the previewer still holds the targets, and an unchanged
  // address after the next resize shows that they were kept.
  const auto *gbuffer = preview->gbuffer().get();
  const auto *composite = preview->composite().get();
  // Only the viewport's corner differs from the first call. The targets depend on the size alone,
  // so the finished image stays valid and no redraw is due.
  preview->resize(v2i(5, 5), v2i(64, 48));
  EXPECT_EQ(preview->gbuffer().get(), gbuffer);
  EXPECT_EQ(preview->composite().get(), composite);
  EXPECT_FALSE(preview->redrawPending());
  // A new width replaces both images. The new ones hold no drawing yet, which is why a redraw has
  // to be pending afterwards.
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
  // The ends project to pixels 3 and 9, so the loop below covers seven columns of row 32.
  EXPECT_GE(trackRight[0] - trackLeft[0], 4);
  int trackPixels = 0, clearPixels = 0;
  for (int x = trackLeft[0]; x <= trackRight[0]; ++x) {
    const v4b p = pixels.at(x, onTrack[1]);
    ASSERT_EQ(p[3], 255);
    // Asserted before the divisions below: a dark or zero green channel would make the ratios
    // coarse or undefined.
    ASSERT_GT(p[1], 40) << x;
    // The Perimeter hue (0.354, 0.737, 0.77), scaled by the shading.
    EXPECT_NEAR(float(p[0]) / p[1], 0.354f / 0.737f, 0.05f) << x;
    EXPECT_NEAR(float(p[2]) / p[1], 0.77f / 0.737f, 0.05f) << x;
    // Shading may darken the hue but not brighten it: full green is 0.737 * 255 = 187.9, with one
    // step left for rounding.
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
  // Red holds the extruder, green the type's index and alpha 255 marks a pixel covered by a track.
  // Extruder 0 is a valid value, so alpha is what tells it from an empty pixel.
  EXPECT_EQ(ids.at(onTrack[0], onTrack[1]), v4b(0, 13, 0, 255));
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickedText(), "Perimeter\nExtruder 0");
  preview->pick(inside);
  EXPECT_EQ(preview->pickedText(), "");

  // Hidden, the perimeter leaves nothing in any target and picks as nothing.
  preview->setTypeShown("Perimeter", false);
  // Hiding a type has to make the kept off-screen image stale, although view and size are the
  // same. Otherwise the targets would still show the perimeter here.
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

  // Paints the kept image green behind the previewer's back. A frame that comes out green was
  // therefore copied from the kept image, and a frame with grey in it was drawn anew.
  preview->composite()->bind();
  Cadmo::GLHelpers::clearScreen(1, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0);
  preview->composite()->unbind();
  // The image returned by drawFrame is a temporary that the range-for keeps alive to the end of
  // the loop.
  for (const v4b &p : drawFrame(*preview)) {
    ASSERT_EQ(p, v4b(0, 255, 0, 255));
  }
  // A still view keeps the pick too.
  preview->pick(onTrack);
  EXPECT_EQ(preview->pickReads(), 1u);

  // A change below the threshold keeps the image; one above redraws it.
  m4 nudged = View;
  // Element 3 is the translation along x, as the matrix is stored row by row. The number beside it
  // is the squared change: 0.03 * 0.03.
  nudged[3] += 0.03f; // 0.0009
  EXPECT_EQ(drawFrame(*preview, nudged).at(0, 0), v4b(0, 255, 0, 255));
  // Starts again from the original view. Measured from the nudged view the step would be 0.02,
  // squared 0.0004, less than the change that was just ignored. The redraw therefore also shows
  // that a view is compared with the one last drawn, so small moves add up instead of being lost
  // one by one.
  m4 moved = View;
  moved[3] += 0.05f; // 0.0025
  const Pixels redrawn = drawFrame(*preview, moved);
  EXPECT_EQ(redrawn.at(0, 0), Grey);
  // The redraw forgot the picked pixel.
  preview->pick(onTrack);
  // Had the old pick survived the redraw, the count would still be 1 and the text could describe a
  // track that is no longer under the pixel.
  EXPECT_EQ(preview->pickReads(), 2u);
}

TEST_F(PreviewTest, AnOrthographicProjectionGetsItsOwnNearAndFar)
{
  // Near and far are recovered from the projection matrix alone, and the two kinds of projection
  // store them differently, so each is checked. For the perspective one the far value rests on a
  // small difference (-1.0202 + 1), which magnifies rounding; its tolerance is the widest of the
  // four.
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
  // The view is 24 mm wide and the left edge lies at view x -10, so the column is (-10 / 24 + 0.5)
  // * 64 = 5.3, cut to 5. Row 32 is the middle of that edge.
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
    // The target stores bytes as fractions of 255, so dividing by 255 makes exactly the wanted
    // number come back. Alpha 1 marks the pixel as covered, so it is the identifier itself that
    // has to be rejected.
    const float value[4] = {c.extruder / 255.0f, c.type / 255.0f, 0.0f, 1.0f};
    // The index 2 limits the clear to the identifier target and leaves the other two as drawn.
    glClearBufferfv(GL_COLOR, 2, value);
    preview->gbuffer()->unbind();
    // Each case picks a pixel of its own. Picking the same one again would be answered from the
    // remembered result, as the clear above is not a redraw the previewer knows of, and the
    // damaged value would not be read.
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
  // The empty layer 1 gets a start as well. Without it, layer numbers would no longer index this
  // list.
  EXPECT_EQ(sphere.layerStarts.size(), 3u);
  // Two layers hold a square; each gives four sides and a seam tick, and each segment has two
  // spheres: 2 * 5 * 2 = 20.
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
  // Progress applies to the last layer shown, here also the only one, so 0 leaves nothing of it.
  // Back at 100 the same range shows the square again, without the tracks being built by the test.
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

  // ImGui needs a context, a display size, a positive time step and a built font atlas before
  // NewFrame. There is no rendering backend to build the atlas, so the test asks for its pixels,
  // which builds it, and leaves them unused.
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(256, 256);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char *fontPixels = nullptr;
  int fontWidth = 0, fontHeight = 0;
  io.Fonts->GetTexDataAsRGBA32(&fontPixels, &fontWidth, &fontHeight);
  // Two frames, so that the controls also run with a window that already exists from the frame
  // before.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowCollapsed(false);
    ImGui::SetNextItemOpen(true);
    ImGui::Begin("Paths preview");
    preview->drawUI();
    ImGui::End();
    // Picks between NewFrame and Render, so picking is exercised while an interface frame is open.
    preview->pick(project(v3f(0.0f, 10.0f, 1.0f), 64));
    ImGui::Render();
  }
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
  // No input was given, so drawing the controls must leave the layer range alone and report no
  // interaction.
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
  // 0.5 * 255 is 127.5, so either neighbour is accepted.
  EXPECT_NEAR(readTarget(preview->gbuffer(), 1).at(onTrack[0], onTrack[1])[3], 128, 1);
  // Blended over the grey behind it.
  const v4b p = blended.at(onTrack[0], onTrack[1]);
  // A mix of the grey's 51 with the shaded hue, whose green is at most 188, has to lie between the
  // two.
  EXPECT_GT(p[1], 51);
  EXPECT_LT(p[1], 189);
  EXPECT_EQ(blended.at(32, 32), Grey);
}

namespace {

// A support structure that counts its destructions.
struct CountingSupports : fdm_test::StubSupportStructure
{
  // The counter belongs to the test and is reached through its address, so it has to outlive the
  // structure.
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
    // Drops the test's own reference. The count staying at 0 shows that the previewer keeps the
    // structure alive, and exactly 1 after the block shows that it lets go once.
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
  // 5 units are 0.005 mm, too short to give a track: the expected list below has a single travel,
  // the 1 mm one.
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

  // One cylinder stands for one segment, in drawing order. The seam tick comes after the other
  // paths of its layer although its perimeter was pushed first, so layer 0 takes instances 0 to 7
  // and layer 1 starts at 8.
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
  // Segment i owns spheres 2i and 2i + 1, and each matrix takes 16 floats with x and y of the
  // translation at 12 and 13. Spheres 6 and 7 are therefore the two ends of the fourth side, from
  // (0, 20) to the origin.
  EXPECT_NEAR(sphere.modelMatrices[16 * 7 + 12], 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 7 + 13], 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 6 + 13], 20.0f, 1e-4f);
  // Tower colours: the first tower path of a new tool is inverted, the next is not.
  const v3f tower(0.6f, 0.6f, 0.6f);
  // Colours have four floats per cylinder. Cylinder 5 is the first tower path after a change from
  // tool 0 to tool 1 and shows 1 - 0.6 = 0.4; cylinder 6 stays with tool 1 and shows 0.6.
  EXPECT_NEAR(cylinder.colors[4 * 5], 1.0f - tower[0], 1e-6f);
  EXPECT_NEAR(cylinder.colors[4 * 6], tower[0], 1e-6f);
  EXPECT_EQ(cylinder.extruders[5], 1u);
}

// ---- the track store ------------------------------------------------------------

TEST(DepositionTrackStore, ASegmentAddsASphereACylinderAndASphere)
{
  // The store keeps meshes with vertex arrays on the GPU, so even this test of its lists needs a
  // GL context first.
  ensureContext();
  DepositionTrackRendering store;
  EXPECT_EQ(store.resolution(), 12);
  ASSERT_EQ(store.meshInstances().size(), 2u);
  EXPECT_EQ(store.meshInstances()[0], &store.sphere());
  // The layer comes first, then colour, extruder and type, which stay current and are copied into
  // the segments added after them. Setting them after addSegment would not reach this segment.
  store.startLayer(0);
  store.setColor(0.1f, 0.2f, 0.3f);
  store.setExtruder(2);
  store.setType(5);
  // A wide, flat start (t 0.2, w 0.4) and a narrow end (t 0.2, w 0.1).
  store.addSegment(v3f(1, 2, 3), v3f(4, 2, 3), Cadmo::Math::v2f(0.2f, 0.2f), Cadmo::Math::v2f(0.4f, 0.1f));
  // References, not copies: the checks after markSupportTracks, startLayer and reset read the
  // store's later state through them.
  const auto &s = store.sphere();
  const auto &c = store.cylinder();
  ASSERT_EQ(s.numInstances, 2u);
  ASSERT_EQ(c.numInstances, 1u);
  EXPECT_EQ(s.layers, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(s.extruders, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(c.types, (std::vector<uint32_t>{5}));
  EXPECT_EQ(c.colors, (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
  // z is the bead's top: 3 + 0.1.
  EXPECT_EQ(s.thicknesses, (std::vector<float>{0.2f, 0.0f, 0.0f, 0.2f}));
  EXPECT_EQ(s.heights, (std::vector<float>{3.1f, 0.0f, 0.0f, 3.1f}));
  EXPECT_EQ(c.thicknesses, (std::vector<float>{0.2f, 0.2f}));
  EXPECT_EQ(c.heights, (std::vector<float>{3.1f, 3.1f}));
  // The spheres (stored transposed: the translation in 12 ... 14) sit m below
  // the top and are scaled by cos(pi/8) R: start m 0.1, R 0.208304; end m = R = r.
  const double c8 = std::cos(3.14159265358979 / 8);
  // The end's bead of 0.2 x 0.1 has the area of a circle of radius 0.0798, less than half the
  // thickness, so it stays a full circle. The start's 0.2 x 0.4 would need radius 0.160, more than
  // half the thickness. There the circle is cut flat 0.1 above and below its centre, and 0.208304
  // is the radius that leaves the area 0.08.
  const double r1 = std::sqrt(0.1 * 0.2 / 3.14159265358979);
  EXPECT_NEAR(s.modelMatrices[12], 1.0f, 1e-6f);
  EXPECT_NEAR(s.modelMatrices[14], 3.1 - 0.1, 1e-6);
  EXPECT_NEAR(s.modelMatrices[0], c8 * 0.208304, 1e-6);
  EXPECT_NEAR(s.modelMatrices[16 + 12], 4.0f, 1e-6f);
  EXPECT_NEAR(s.modelMatrices[16 + 14], 3.1 - r1, 1e-6);
  EXPECT_NEAR(s.modelMatrices[16 + 0], c8 * r1, 1e-6);
  // The cylinder: the unit bottom at the end, the top at the start, both
  // lowered by the larger m; its radius is the larger R.
  Matrix4x4<float> cyl;
  for (int k = 0; k < 16; ++k)
    cyl[k] = c.modelMatrices[size_t(k)];
  // The store keeps matrices transposed for the GPU, so this turns the copy back before points are
  // multiplied by it.
  cyl = cyl.transpose();
  const v3f bottom = cyl.mulPoint(v3f(0, 0, 0)), top = cyl.mulPoint(v3f(0, 0, 1));
  const v3f side = cyl.mulPoint(v3f(0, 1, 0.5f));
  EXPECT_NEAR(bottom[0], 4.0f, 1e-5f);
  EXPECT_NEAR(bottom[2], 3.0f, 1e-5f);
  EXPECT_NEAR(top[0], 1.0f, 1e-5f);
  EXPECT_NEAR(top[2], 3.0f, 1e-5f);
  // The segment runs along x at y 2, and the lowered axis is at z 3, so the distance from the axis
  // is taken in y and z.
  EXPECT_NEAR(std::hypot(side[1] - 2.0f, side[2] - 3.0f), 0.208304f, 1e-5f);

  store.markSupportTracks();
  // Marking records how many instances exist at that moment: the two spheres and one cylinder of
  // the single segment. Whatever is added later is not counted as support.
  EXPECT_EQ(s.numSupportTracks, 2u);
  EXPECT_EQ(c.numSupportTracks, 1u);
  store.startLayer(1);
  EXPECT_EQ(s.layerStarts, (std::vector<int>{0, 2}));
  store.reset();
  EXPECT_EQ(store.currentLayer(), 0);
  for (const auto *mi : store.meshInstances()) {
    EXPECT_EQ(mi->numInstances, 0u);
    EXPECT_EQ(mi->numSupportTracks, 0u);
    EXPECT_TRUE(mi->layerStarts.empty());
    EXPECT_TRUE(mi->modelMatrices.empty());
  }
  // Layer 0 is always accepted again.
  store.startLayer(0);
}

TEST(DepositionTrackStore, ExtrudersAndTypesOf256OrMoreRaiseFatal)
{
  ensureContext();
  DepositionTrackRendering store;
  // 255 is the largest value that fits the byte an identifier gets in the G-buffer; both calls
  // have to pass without Fatal.
  store.setExtruder(255);
  store.setType(255);
  // The last value is what a tool number of -1 becomes when it is converted to unsigned, so a
  // negative number is refused along with those that are too large.
  for (unsigned bad : {256u, 1000u, unsigned(-1)}) {
    EXPECT_THROW(store.setExtruder(bad), Cadmo::Errors::Fatal) << bad;
    EXPECT_THROW(store.setType(bad), Cadmo::Errors::Fatal) << bad;
  }
}

TEST(DepositionTrackStore, InstanceAttributesAreIntegerPerInstanceInputsOfTheMeshesVertexArray)
{
  ensureContext();
  DepositionTrackRendering store;
  store.startLayer(0);
  store.addSegment(v3f(0, 0, 0), v3f(1, 0, 0), Cadmo::Math::v2f(0.2f, 0.2f), Cadmo::Math::v2f(0.4f, 0.4f));
  // Locations: layer 1, extruder 2, type 3, colour 4, height 5, thickness 6, matrix 7 ... 10.
  store.bindInstanceAttributes(1, 2, 3, 4, 5, 6, 7);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (const auto *mi : store.meshInstances()) {
    // Attribute settings belong to the vertex array bound at the time, so the sphere's and the
    // cylinder's are looked at separately.
    glBindVertexArray(mi->renderer->gpuMesh()->vao());
    // A 4 x 4 matrix takes four consecutive locations, one per group of four floats, so a matrix
    // bound at 7 reaches to 10.
    for (GLuint location = 1; location <= 10; ++location) {
      GLint enabled = 0, divisor = 0, integer = 0, size = 0;
      glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
      glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
      glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
      glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
      EXPECT_EQ(enabled, 1) << location;
      // Divisor 1 moves the attribute on once per instance. With 0 it would advance with every
      // vertex, and the vertices of one sphere would read the data of many tracks.
      EXPECT_EQ(divisor, 1) << location;
      // Layer, extruder and type have to be set up as integer attributes, or GL would convert them
      // to floats and integer shader inputs would read undefined values.
      EXPECT_EQ(integer, location <= 3 ? 1 : 0) << location;
      EXPECT_EQ(size, location <= 3 ? 1 : location == 4 || location >= 7 ? 4 : 2) << location;
    }
    glBindVertexArray(0);
  }
}

// ---- the track builds -------------------------------------------------------------

namespace {

Path::Ptr makePath(const std::vector<v2i> &outline, int32_t type, int tool, bool cyclic)
{
  return Path::Ptr(new Path(outline, type, tool, -1, cyclic));
}

// Bridge supports that build nothing: their display lists are filled by hand.
using TestBridges = fdm_test::StubSupportStructureOf<BridgeSupportsFDM>;

// Five listed points but four sides: a 10 mm square whose last point repeats the first.
const std::vector<v2i> Pentagon = {v2i(0, 0), v2i(10000, 0), v2i(10000, 10000), v2i(0, 10000), v2i(0, 0)};
const std::vector<v2i> Line1mm = {v2i(0, 0), v2i(1000, 0)};

// Checks the lists of tracks without drawing: the two build steps are called directly, so no
// resize and no image are needed. Tests fill the layers with layersOf, call build and read the
// sphere and cylinder lists; rebuild runs the same steps again on an existing previewer.
class TrackBuildTest : public PreviewTest
{
protected:
  // Layers of 1 mm (top 1 + i), the preview made, the tracks built as on the
  // first frame.
  std::unique_ptr<FilamentSlicerPreviewer> build(const SupportStructure::Ptr &supports = SupportStructure::Ptr(),
                                                 int supportExtruder = 0)
  {
    auto preview = std::make_unique<FilamentSlicerPreviewer>(&layers, supports, metrics.get(), box, 0.0f);
    // Set between construction and building, because the tracks take over the extruder number as
    // they are added.
    preview->m_SupportExtruder = supportExtruder;
    rebuild(*preview);
    return preview;
  }
  static void rebuild(FilamentSlicerPreviewer &preview)
  {
    // The order is part of the layout. The reset empties the lists, and the supports then have to
    // come before the paths, since support tracks are counted as the leading instances of layer 0.
    preview.tracks().reset();
    preview.buildSupportTracks();
    preview.buildPathTracks();
  }
  void layersOf(std::vector<std::vector<Path::Ptr>> paths, bool spiral = false)
  {
    layers.clear();
    for (size_t i = 0; i < paths.size(); ++i) {
      layers.push_back(Layer::Ptr(new Layer(int(i), 1.0 + i, double(i), 0.0, spiral)));
      for (const Path::Ptr &p : paths[i]) {
        layers.back()->pushPath(p);
      }
    }
  }
  // Turns type numbers into names through the previewer's own list, so the expectations do not
  // depend on the numbering.
  static std::vector<std::string> names(const FilamentSlicerPreviewer &preview, const std::vector<uint32_t> &types)
  {
    std::vector<std::string> out;
    for (uint32_t t : types) {
      out.push_back(preview.pathTypesStatus()[t].first);
    }
    return out;
  }
  void useMicroMixing()
  {
    metrics->m_MultiMaterial = true;
    const auto field = metrics->findSettingData("micro_mixing_field");
    field->num_values = 2;
    field->field.allocate(1, 1, 1);
    // A failed ASSERT returns from this helper only; the test that called it goes on.
    ASSERT_TRUE(metrics->usesMicroMixingField());
  }
};

} // namespace

TEST_F(TrackBuildTest, SmallPrintsGiveTheirTracks)
{
  metrics->nozzle_diameter_mm[0] = 0.4f;
  struct Case
  {
    const char *what;
    std::vector<Path::Ptr> paths;
    bool spiral;
    unsigned spheres, cylinders;
    std::vector<std::string> types; // of the cylinders
    float height0;                  // of the first cylinder's start (the bead top); < 0: unchecked
    float thickness0;
  };
  std::vector<Case> cases;
  // Four sides and the seam tick are 5 segments, so 5 cylinders and 10 spheres.
  cases.push_back({"closed perimeter", {makePath(Pentagon, PathType::e_Perimeter, 0, true)}, false, 10, 5,
                   {"Perimeter", "Perimeter", "Perimeter", "Perimeter", "Seam"}, 1.0f, 1.0f});
  cases.push_back({"short travel", {makePath({v2i(0, 0), v2i(5, 0)}, PathType::e_Travel, 0, false)}, false, 0, 0,
                   {}, -1.0f, 0.0f});
  cases.push_back({"travel", {makePath(Line1mm, PathType::e_Travel | PathType::e_NoRetract, 0, false)}, false, 2,
                   1, {"Travel"}, 1.05f, 0.1f});
  // Without the e_NoRetract flag a travel shows as Retract, and its top lies 0.001 mm higher than
  // that of the plain travel above: 1.051 against 1.05.
  cases.push_back({"retracting travel", {makePath(Line1mm, PathType::e_Travel, 0, false)}, false, 2, 1,
                   {"Retract"}, 1.051f, 0.1f});
  // On a spiralised layer perimeter and cover both show as Spiral while infill keeps its name. The
  // open perimeter gets a seam tick too, the extra 2 spheres and 1 cylinder.
  cases.push_back({"spiral layer",
                   {makePath(Line1mm, PathType::e_Perimeter, 0, false), makePath(Line1mm, PathType::e_Cover, 0, false),
                    makePath(Line1mm, PathType::e_Infill, 0, false)},
                   true, 6 + 2, 3 + 1, {"Spiral", "Spiral", "Infill", "Seam"}, 1.0f, 1.0f});
  // No perimeter, so no seam tick. The second path shows that the e_Shell flag decides over
  // e_Cover when both are set.
  cases.push_back({"plain layer",
                   {makePath(Line1mm, PathType::e_Cover, 0, false),
                    makePath(Line1mm, PathType::e_Cover | PathType::e_Shell, 0, false),
                    makePath(Line1mm, PathType::e_Bridge, 0, false), makePath(Line1mm, PathType::e_GapFill, 0, false)},
                   false, 8, 4, {"Cover", "Shell", "Bridge", "Gapfill"}, 1.0f, 1.0f});
  for (const Case &c : cases) {
    layersOf({c.paths}, c.spiral);
    auto preview = build();
    const auto &sphere = preview->tracks().sphere();
    const auto &cylinder = preview->tracks().cylinder();
    EXPECT_EQ(sphere.numInstances, c.spheres) << c.what;
    EXPECT_EQ(cylinder.numInstances, c.cylinders) << c.what;
    EXPECT_EQ(names(*preview, cylinder.types), c.types) << c.what;
    // The count checks above do not stop the test, so an empty list has to be caught here before
    // its first element is read.
    if (c.height0 >= 0.0f && !cylinder.heights.empty()) {
      EXPECT_NEAR(cylinder.heights[0], c.height0, 1e-5f) << c.what;
      EXPECT_NEAR(cylinder.thicknesses[0], c.thickness0, 1e-6f) << c.what;
    }
  }
}

TEST_F(TrackBuildTest, AClosedPerimeterEndsAtItsFirstVertexAndGetsASeamTick)
{
  layersOf({{makePath(Pentagon, PathType::e_Perimeter, 0, true)}});
  auto preview = build();
  const auto &sphere = preview->tracks().sphere();
  // Segment 4 (spheres 6 and 7) runs from vertex 3 (0, 10) back to vertex 0.
  EXPECT_NEAR(sphere.modelMatrices[16 * 6 + 13], 10.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 7 + 12], 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 7 + 13], 0.0f, 1e-5f);
  // The seam tick: 1 mm from vertex 0 square to the first edge (along +y), 0.15 thick.
  EXPECT_NEAR(sphere.modelMatrices[16 * 9 + 12], 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.modelMatrices[16 * 9 + 13], 1.0f, 1e-5f);
  // Sphere 9 is the end of the fifth segment, and an end sphere keeps its thickness in the second
  // of its two slots.
  EXPECT_FLOAT_EQ(sphere.thicknesses[2 * 9 + 1], 0.15f);
}

TEST_F(TrackBuildTest, TowerColoursStartAtToolZeroInEveryBuild)
{
  layersOf({{makePath(Line1mm, PathType::e_Tower, 0, false), makePath(Line1mm, PathType::e_Tower, 1, false),
             makePath(Line1mm, PathType::e_Tower, 1, false)}});
  const float tower = 0.6f;
  // The first path uses tool 0, the tool a build starts from, and is not inverted; the change to
  // tool 1 gives 0.4 and the repeat 0.6.
  const std::vector<float> expected = {tower, 1.0f - tower, tower};
  auto preview = build();
  std::vector<std::vector<float>> builds;
  auto reds = [](FilamentSlicerPreviewer &p) {
    std::vector<float> r;
    const auto &cylinder = p.tracks().cylinder();
    for (uint32_t i = 0; i < cylinder.numInstances; ++i)
      r.push_back(cylinder.colors[4 * i]);
    return r;
  };
  builds.push_back(reds(*preview));
  // The first build ended on tool 1. If that were carried over, the first path's tool 0 would
  // count as a change here and come out as 0.4 instead of 0.6.
  rebuild(*preview);
  builds.push_back(reds(*preview));
  auto second = build();
  builds.push_back(reds(*second));
  for (const auto &b : builds) {
    ASSERT_EQ(b.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(b[i], expected[i], 1e-6f) << i;
    }
  }
  EXPECT_EQ(preview->tracks().cylinder().extruders, (std::vector<uint32_t>{0, 1, 1}));
}

TEST_F(TrackBuildTest, MicroMixingShowsTheMixAndUnlistedKindsAsInfill)
{
  useMicroMixing();
  Path::Ptr pure = makePath(Line1mm, PathType::e_Perimeter, 0, false);
  // Clears all ratios first, so that the single filament set next makes up the whole mix.
  pure->m_Ratios = Path::t_Ratios(0.0f);
  pure->m_Ratios[0] = 1.0f;
  Path::Ptr half = makePath(Line1mm, PathType::e_Undefined, 0, false);
  half->m_Ratios = Path::t_Ratios(0.0f);
  half->m_Ratios[1] = 0.5f;
  half->m_Ratios[2] = 0.5f;
  // Layer 0: an unlisted kind first, then a perimeter of filament 0 and an
  // unlisted kind after it; layer 1: a bridge.
  layersOf({{makePath(Line1mm, PathType::e_Undefined, 0, false), pure, half},
            {makePath(Line1mm, PathType::e_Bridge, 0, false)}});
  auto preview = build();
  const auto &cylinder = preview->tracks().cylinder();
  // A kind without a preview type shows as Infill both before and after a perimeter, so it does
  // not take over the type of the path drawn before it.
  EXPECT_EQ(names(*preview, cylinder.types), (std::vector<std::string>{"Infill", "Perimeter", "Infill", "Seam",
                                                                        "Bridge"}));
  const v3f first = preview->m_DisplayColors[0];
  // Each filament's colour is weighted by its ratio, here 0.5 of the second and 0.5 of the third.
  const v3f mix = (preview->m_DisplayColors[1] + preview->m_DisplayColors[2]) * 0.5f;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(cylinder.colors[4 * 1 + size_t(k)], first[k], 1e-6f) << k;
    EXPECT_NEAR(cylinder.colors[4 * 2 + size_t(k)], mix[k], 1e-6f) << k;
    // Ratios zero: black, whatever the kind.
    EXPECT_NEAR(cylinder.colors[4 * 4 + size_t(k)], 0.0f, 1e-6f) << k;
  }
}

TEST_F(TrackBuildTest, ToolsOutsideTheExtrudersRaiseFatal)
{
  // Extruders run from 0 to 63, so -1 and 64 are the nearest values on either side. 256 and 1000
  // would not fit a byte, and 256 cut to a byte would pass for extruder 0.
  for (int tool : {-1, 64, 256, 1000}) {
    layersOf({{makePath(Line1mm, PathType::e_Infill, tool, false)}});
    auto preview = std::make_unique<FilamentSlicerPreviewer>(&layers, SupportStructure::Ptr(), metrics.get(), box,
                                                             0.0f);
    // The steps of build are written out here so that the throw is expected from buildPathTracks
    // alone and not from construction or the support step.
    preview->tracks().reset();
    preview->buildSupportTracks();
    EXPECT_THROW(preview->buildPathTracks(), Cadmo::Errors::Fatal) << tool;
  }
}

TEST_F(TrackBuildTest, WithoutBridgeSupportsLayerZeroStartsWithItsPaths)
{
  layersOf({{makePath(Line1mm, PathType::e_Infill, 0, false)}});
  // No structure, and bridge supports with empty display lists.
  const std::vector<SupportStructure::Ptr> structures = {SupportStructure::Ptr(),
                                                         SupportStructure::Ptr(new TestBridges())};
  for (const auto &supports : structures) {
    auto preview = build(supports);
    for (const auto *mi : preview->tracks().meshInstances()) {
      EXPECT_EQ(mi->numSupportTracks, 0u);
      EXPECT_EQ(mi->layerStarts, (std::vector<int>{0}));
    }
    EXPECT_EQ(names(*preview, preview->tracks().cylinder().types), (std::vector<std::string>{"Infill"}));
  }
}

TEST_F(TrackBuildTest, BridgeSupportSegmentsComeFirstOnLayerZero)
{
  layersOf({{makePath(Line1mm, PathType::e_Infill, 0, false)}, {}});
  // A corner away from the origin shows that support points are taken relative to the box: the
  // point x 1 has to end up at 11.
  box.mins = v3f(10, 20, 0);
  // The plain pointer stays for filling the lists, while the smart pointer made from it owns the
  // object. It must not be deleted by hand.
  BridgeSupportsFDM *bridges = new TestBridges();
  SupportStructure::Ptr supports(bridges);
  typedef BridgeSupportsFDM::Segment S;
  // One segment per list, x telling the list; a degenerate one is skipped.
  bridges->m_DisplaySegments1 = {S{v3f(1, 0, 0), v3f(1, 1, 0)}, S{v3f(9, 9, 9), v3f(9, 9, 9.0005f)}};
  bridges->m_DisplaySegments2 = {S{v3f(2, 0, 0), v3f(2, 1, 0)}};
  bridges->m_DisplaySegments3 = {BridgeSupportsFDM::SegmentPtr(new S{v3f(3, 0, 0), v3f(3, 1, 1)})};
  bridges->m_DisplaySegments4 = {S{v3f(4, 0, 0), v3f(4, 1, 0)}};
  bridges->m_DisplaySegments5 = {S{v3f(5, 0, 0), v3f(5, 1, 0)}};
  auto preview = build(supports, 3);
  const auto &cylinder = preview->tracks().cylinder();
  ASSERT_EQ(cylinder.numInstances, 6u);
  EXPECT_EQ(cylinder.numSupportTracks, 5u);
  EXPECT_EQ(preview->tracks().sphere().numSupportTracks, 10u);
  // Layer 0 starts at 0, before its supports, and holds the five of them and the infill; the empty
  // layer 1 starts where they end, at 6.
  EXPECT_EQ(cylinder.layerStarts, (std::vector<int>{0, 6}));
  EXPECT_EQ(names(*preview, cylinder.types),
            (std::vector<std::string>{"Support", "Support", "Support", "Support", "Support", "Infill"}));
  EXPECT_EQ(cylinder.extruders, (std::vector<uint32_t>{3, 3, 3, 3, 3, 0}));
  const v3f support = PathTypePreviewColors::instance().at("Support");
  EXPECT_FLOAT_EQ(cylinder.colors[0], support[0]);
  const auto &sphere = preview->tracks().sphere();
  for (int list = 0; list < 5; ++list) {
    // The start sphere: box minimum + the point, raised by 0.125, on a bead
    // 0.25 thick (its top 0.125 higher still).
    EXPECT_NEAR(sphere.modelMatrices[16 * size_t(2 * list) + 12], 10.0f + float(list + 1), 1e-5f) << list;
    EXPECT_NEAR(sphere.modelMatrices[16 * size_t(2 * list) + 13], 20.0f, 1e-5f) << list;
    // Sphere 2 * list is the start of that list's segment, and its start slot is twice that index.
    // The points have z 0, so the top is 0 + 0.125 + 0.125 = 0.25.
    EXPECT_NEAR(sphere.heights[2 * size_t(2 * list)], 0.25f, 1e-6f) << list;
    EXPECT_FLOAT_EQ(cylinder.thicknesses[2 * size_t(list)], 0.25f) << list;
  }
  // Progress 0 on layer 0 draws exactly the support instances.
  const auto range = DepositionTrackRendering::instanceRange(cylinder.layerStarts, cylinder.numInstances,
                                                             cylinder.numSupportTracks, 0, 0, 0.0f);
  // Supports are exempt from the progress: at 0 the five of them remain and the infill, the sixth
  // cylinder, is left out.
  EXPECT_EQ(range.count, 5u);

  // A null shared segment raises Fatal.
  bridges->m_DisplaySegments3.push_back(BridgeSupportsFDM::SegmentPtr());
  // Empties the tracks of the first build, so the support step runs from the same state as in a
  // normal build.
  preview->tracks().reset();
  try {
    preview->buildSupportTracks();
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("Invalid pointer !"), std::string::npos) << e.message();
  }
}

TEST_F(TrackBuildTest, TwoSquaresSeenFromAboveLayerByLayer)
{
  // Beads must stay narrower than the 2.5 mm between the edges at x 5 and x 7.5, or a pixel chosen
  // on one square could show the other.
  metrics->nozzle_diameter_mm[0] = 1.0f;
  const std::vector<v2i> big = {v2i(5000, 5000), v2i(15000, 5000), v2i(15000, 15000), v2i(5000, 15000),
                                v2i(5000, 5000)};
  const std::vector<v2i> small = {v2i(7500, 7500), v2i(12500, 7500), v2i(12500, 12500), v2i(7500, 12500),
                                  v2i(7500, 7500)};
  layersOf({{makePath(big, PathType::e_Perimeter, 0, true)}, {makePath(small, PathType::e_Perimeter, 0, true)}});
  auto preview = make();
  preview->resize(v2i(0, 0), v2i(64, 64));
  const v2i onBig = project(v3f(5.0f, 10.0f, 1.0f), 64);
  // Projected at z 2, the top of layer 1, which is closer to the camera: the edge falls on column
  // 25, while the big square's edge at z 1 falls on column 19.
  const v2i onSmall = project(v3f(7.5f, 10.0f, 2.0f), 64);
  const v2i centre = project(v3f(10.0f, 10.0f, 1.0f), 64);

  Pixels pixels = drawFrame(*preview);
  Pixels ids = readTarget(preview->gbuffer(), 2);
  EXPECT_EQ(ids.at(onBig[0], onBig[1]), v4b(0, 13, 0, 255));
  EXPECT_NE(pixels.at(onBig[0], onBig[1]), Grey);
  // The range starts as layer 0 alone, so the small square must leave no identifier even though
  // its tracks are already in the lists.
  EXPECT_EQ(ids.at(onSmall[0], onSmall[1])[3], 0);
  EXPECT_EQ(pixels.at(centre[0], centre[1]), Grey);

  preview->setLayerRange(1, 1);
  pixels = drawFrame(*preview);
  ids = readTarget(preview->gbuffer(), 2);
  EXPECT_EQ(ids.at(onSmall[0], onSmall[1]), v4b(0, 13, 0, 255));
  EXPECT_EQ(ids.at(onBig[0], onBig[1])[3], 0);
  EXPECT_EQ(pixels.at(onBig[0], onBig[1]), Grey);
  EXPECT_EQ(pixels.at(centre[0], centre[1]), Grey);

  // Progress 0 with no support tracks draws nothing.
  preview->setLayerRange(0, 0);
  preview->setProgress(0.0f);
  for (const v4b &p : drawFrame(*preview)) {
    ASSERT_EQ(p, Grey);
  }
}

TEST_F(TrackBuildTest, IroningOfFourVerticesIsSmoothAndShorterIroningLiesOnItsZOffsets)
{
  metrics->z_layer_height_mm = 0.3f;
  // The smooth form keeps the zero-length segment in the middle.
  const std::vector<v2i> zigzag = {v2i(0, 0), v2i(1000, 0), v2i(1000, 0), v2i(1000, 1000)};
  Path::Ptr lifted = makePath(Line1mm, PathType::e_Ironing, 0, false);
  // One offset per vertex of the line, in millimetres above the layer's top.
  lifted->zOffset() = {0.5, 0.5};
  // Layer 0 (top 1): smooth, at the top; plain ironing without offsets, at
  // the top; with offsets, 0.5 + 0.03 above it.
  layersOf({{makePath(zigzag, PathType::e_Ironing, 0, false), makePath(Line1mm, PathType::e_Ironing, 0, false),
             lifted}});
  auto preview = build();
  const auto &cylinder = preview->tracks().cylinder();
  // The four-vertex zigzag gives three cylinders including the one of length zero, and the two
  // lines give one each. Ironing adds no seam tick, so the total is five.
  EXPECT_EQ(names(*preview, cylinder.types), std::vector<std::string>(5, "Ironing"));
  const float expected[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.53f};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(cylinder.heights[2 * i], expected[i], 1e-5f) << i;
  }
}

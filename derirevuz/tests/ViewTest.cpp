// The view of a started application (64 x 64 headless window): the camera fit,
// the presets and input handlers, the font size preference, the renderer
// choice and screenshots through a renderer of the test's own, and thumbnails
// through both built-in renderers.
#include "AppTestHost.h"
#include "KorvanScriptHost.h"
#include "engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace app_test;
using Cadmo::Math::v3f;

namespace {

// The difference is absolute and the limit itself still passes. A NaN on either side makes the
// comparison false, so it fails a check instead of slipping through.
bool near(float a, float b, float eps = 1e-5f) { return std::fabs(a - b) <= eps; }

// Each component is compared by itself, with a wider limit than for single numbers.
bool nearV(const v3f &a, const v3f &b, float eps = 1e-4f)
{
  return near(a[0], b[0], eps) && near(a[1], b[1], eps) && near(a[2], b[2], eps);
}

// Meant for the child process, where CHILD_CHECK reports a failure. The release check is replaced
// before the start, so that starting up does not depend on a web host.
void start(TestHost &host)
{
  Application::setReleaseCheckFunction([] { return false; });
  CHILD_CHECK(host.start());
}

// Starts the host with the half-red renderer chosen.
HalfRedRenderer &startWithRenderer(TestHost &host)
{
  // The renderer has to be registered before the start picks one by name, hence the hook instead
  // of a call after host.start().
  host.m_BeforeRenderer = [](TestHost &h) { registerHalfRed(h); };
  Application::setReleaseCheckFunction([] { return false; });
  CHILD_CHECK(host.start(HalfRedName));
  // The returned reference is to the renderer the view holds now, so callers must not use it after
  // selecting another one.
  auto *renderer = dynamic_cast<HalfRedRenderer *>(host.m_View->renderer());
  CHILD_CHECK(renderer != nullptr);
  return *renderer;
}

bool isRed(const uint8_t *p) { return p[0] > 200 && p[1] < 50 && p[2] < 50; }

// Where a picture differs from its top-left pixel (the background): the
// columns and rows of the part, and how many of its pixels are reddish.
struct PartPixels
{
  // The bounds start inverted so that the first differing pixel sets all four. If there is none
  // they stay inverted, so 'count' has to be looked at before the range means anything.
  unsigned x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
  unsigned count = 0, reddish = 0;
};

// Expects three bytes per pixel with no padding between rows, and a part that does not cover the
// top-left corner; otherwise part and background would change places.
PartPixels partPixels(const View::ImagePtr &image)
{
  PartPixels p;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(image->raw());
  const uint8_t *background = bytes;
  for (unsigned y = 0; y < image->h(); ++y) {
    for (unsigned x = 0; x < image->w(); ++x) {
      const uint8_t *q = bytes + 3 * (y * image->w() + x);
      // The three channel differences are added up. Against a background of 51, 51, 51 a pixel of
      // 54, 54, 54 gives 9 and is skipped, while 55, 55, 55 gives 12 and counts.
      if (std::abs(q[0] - background[0]) + std::abs(q[1] - background[1]) + std::abs(q[2] - background[2]) < 12) {
        continue;
      }
      p.x0 = std::min(p.x0, x);
      p.y0 = std::min(p.y0, y);
      p.x1 = std::max(p.x1, x);
      p.y1 = std::max(p.y1, y);
      ++p.count;
      // A ratio is used because shading darkens the colour: 90, 40, 40 is reddish since 90 > 80,
      // but 90, 45, 45 is not.
      p.reddish += q[0] > 2 * q[1] && q[0] > 2 * q[2];
    }
  }
  return p;
}
bool isGreen(const uint8_t *p) { return p[0] < 50 && p[1] > 200 && p[2] < 50; }

} // namespace

// Works on the view's members directly: each step sets a tight box, calls resetView() and reads
// the camera back. The too-big warning goes to stderr, so the parent checks it in the child's
// output.
TEST(ViewCamera, ResetViewFitsTheTightBoxOrFallsBack)
{
  test_support::ScratchHome home("camera");
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(false);
    start(host);
    View &view = *host.m_View;

    // An empty box gives no size to fit, so the fixed fallback position is expected, with the
    // origin as centre of rotation.
    view.m_TightBox = View::Box();
    view.resetView();
    CHILD_CHECK(nearV(view.translation(), v3f(0.0f, -30.0f, -300.0f)));
    CHILD_CHECK(nearV(view.m_Trackball.m_Center, v3f(0.0f)));
    // This is a turn of -90 degrees about the x axis: the sine and cosine of -45 degrees.
    const Cadmo::Math::Quaternion q = view.rotation();
    CHILD_CHECK(near(q.x, -0.7071068f) && near(q.y, 0.0f) && near(q.z, 0.0f) && near(q.w, 0.7071068f));

    // A flat sheet takes the fallback too.
    view.m_TightBox = View::Box(v3f(0.0f), v3f(10.0f, 10.0f, 0.0f));
    // Spoils the position first; the step before left the fallback in place, so a resetView() that
    // did nothing would pass unnoticed.
    view.m_Trackball.m_Translation = v3f(1.0f);
    view.resetView();
    CHILD_CHECK(nearV(view.translation(), v3f(0.0f, -30.0f, -300.0f)));

    // The box's centre is (5, 5, 5). The trackball turns about that point, so rotation leaves it
    // alone and only the translation moves it: 5 - 5, 5 - 5 and 5 - 35 put it at (0, 0, -30),
    // straight ahead of the camera.
    view.m_TightBox = View::Box(v3f(0.0f), v3f(10.0f));
    view.resetView();
    CHILD_CHECK(nearV(view.translation(), v3f(-5.0f, -5.0f, -35.0f)));
    CHILD_CHECK(nearV(view.m_Trackball.m_Center, v3f(5.0f)));
    const Cadmo::Math::m4x4f m = view.viewMatrix();
    const Cadmo::Math::v3f seen = m.mulPoint(v3f(5.0f));
    CHILD_CHECK(nearV(seen, v3f(0.0f, 0.0f, -30.0f)));

    // The matrix is stored row by row. Elements 10 and 11 match a near plane at 1 and a far plane
    // at 2000: 2001 / 1999 = 1.0010005 and 4000 / 1999 = 2.0010005, both negative. The -1 in
    // element 14 makes the perspective division use the depth.
    const Cadmo::Math::m4x4f p = view.projectionMatrix();
    CHILD_CHECK(p.data()[8] == 0.0f && p.data()[9] == 0.0f);
    CHILD_CHECK(near(p.data()[10], -1.0010005f) && near(p.data()[11], -2.0010005f));
    CHILD_CHECK(near(p.data()[14], -1.0f));

    // The markers split the child's output, so that the parent can tell which box caused the
    // warning. A side of exactly 1000 is still accepted.
    std::fprintf(stderr, "<<1000>>\n");
    view.m_TightBox = View::Box(v3f(0.0f), v3f(1000.0f, 1.0f, 1.0f));
    view.resetView();
    CHILD_CHECK(!view.m_ObjectTooBig);
    std::fprintf(stderr, "<<1000.5>>\n");
    view.m_TightBox = View::Box(v3f(0.0f), v3f(1000.5f, 1.0f, 1.0f));
    view.resetView();
    CHILD_CHECK(view.m_ObjectTooBig);
    std::fprintf(stderr, "<<end>>\n");
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string warning = "[View] object is too big, showing box. If you cannot see the object please zoom-in to "
                              "the box or reduce object size\n";
  const size_t big = result.errors.find("<<1000.5>>");
  ASSERT_NE(big, std::string::npos);
  // The marker with its line end is 11 characters long, so the first warning has to follow it
  // directly; one printed for the 1000 box would be found earlier and fail.
  EXPECT_EQ(result.errors.find(warning), result.errors.find("<<1000.5>>\n") + 11) << result.errors;
  // First and last occurrence being the same means that the warning came exactly once.
  EXPECT_EQ(result.errors.find("[View] object is too big"), result.errors.rfind("[View] object is too big"));
}

TEST(ViewInput, WheelDigitsCharactersAndReshape)
{
  test_support::ScratchHome home("input");
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(false);
    HalfRedRenderer &renderer = startWithRenderer(host);
    View &view = *host.m_View;

    struct WheelCase
    {
      int delta;
      float dz;
    };
    // Only the sign of the wheel's delta counts: 3 moves the view by 25 and -120 by -25, and 0
    // leaves it where it is.
    for (WheelCase c : {WheelCase{3, 25.0f}, WheelCase{-120, -25.0f}, WheelCase{0, 0.0f}}) {
      const v3f before = view.translation();
      view.onMouseWheel(c.delta);
      CHILD_CHECK(nearV(view.translation(), before + v3f(0.0f, 0.0f, c.dz)));
    }

    // An arbitrary rotation of unit length (0.01 + 0.04 + 0.09 + 0.86 = 1), so that a change by a
    // key shows. '5' leaves it alone and '7' sets the identity without touching the translation.
    view.m_Trackball.m_Rotation = Cadmo::Math::Quaternion(0.1f, 0.2f, 0.3f, 0.927362f);
    const v3f t = view.translation();
    CHILD_CHECK(view.onChar('5'));
    CHILD_CHECK(near(view.rotation().x, 0.1f) && near(view.rotation().w, 0.927362f));
    CHILD_CHECK(view.onChar('7'));
    CHILD_CHECK(view.rotation().x == 0.0f && view.rotation().w == 1.0f);
    CHILD_CHECK(nearV(view.translation(), t));
    // '0' fits the camera to the box as resetView() does, with the same numbers as for the 10 mm
    // box in the camera test.
    view.m_TightBox = View::Box(v3f(0.0f), v3f(10.0f));
    CHILD_CHECK(view.onChar('0'));
    CHILD_CHECK(nearV(view.translation(), v3f(-5.0f, -5.0f, -35.0f)));
    // The return value tells whether the key was used.
    CHILD_CHECK(!view.onChar('x'));
    CHILD_CHECK(view.onChar('s') && view.m_ScreenshotRequested);

    // Hovering: the renderer's pick sets the hover point, unless quality is off.
    renderer.m_Hit = true;
    view.onMouseMotion(10, 10);
    CHILD_CHECK(view.m_HoverValid);
    CHILD_CHECK(nearV(view.m_HoverPoint, v3f(1.0f, 2.0f, 3.0f)));
    // The pick is asked for in viewport pixels, so the viewport's origin is taken off the window
    // position.
    CHILD_CHECK(renderer.m_PickedPixel[0] == 10 - view.m_ViewportOrigin[0] &&
                renderer.m_PickedPixel[1] == 10 - view.m_ViewportOrigin[1]);
    // The renderer would still report a hit, so the hover point can only become invalid because of
    // this key.
    CHILD_CHECK(view.onChar('.'));
    view.onMouseMotion(11, 10);
    CHILD_CHECK(!view.m_HoverValid);

    // While Home is held the renderer shows the union of all primitives;
    // modifiers are tracked.
    view.onKeyPressed(View::e_KeyHome);
    CHILD_CHECK(renderer.m_ViewAll == 1);
    view.onKeyReleased(View::e_KeyHome);
    CHILD_CHECK(renderer.m_ViewAll == 0);
    view.onKeyPressed(View::e_KeyShift);
    CHILD_CHECK(view.m_ShiftDown);
    view.onKeyReleased(View::e_KeyShift);
    CHILD_CHECK(!view.m_ShiftDown);

    const unsigned trackballWidth = view.m_Trackball.m_Width;
    // A width of zero is stored in the view but not handed on: trackball and renderer keep the
    // last usable size.
    view.onReshape(0, 10);
    CHILD_CHECK(view.m_Width == 0 && view.m_Height == 10);
    CHILD_CHECK(view.m_Trackball.m_Width == trackballWidth);
    CHILD_CHECK(renderer.m_Resolution[0] == 64 && renderer.m_Resolution[1] == 64);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

// One row of the table: the text of the preferences file before the start, the font size expected
// from it, and whether a message about the value is expected.
struct FontCase
{
  const char *preferences;
  float size;
  bool warns;
};

// GoogleTest finds this overload through the argument's type and prints the preferences text for a
// failing row; without it the struct would be shown as raw bytes.
void PrintTo(const FontCase &c, std::ostream *os) { *os << c.preferences; }

class ViewFontSize : public ::testing::TestWithParam<FontCase>
{
};

TEST_P(ViewFontSize, ReadFromThePreferencesAndWrittenBack)
{
  const FontCase c = GetParam();
  test_support::ScratchHome home("font");
  // Has to be written before the child starts the application, which reads it during start-up.
  writeFile(preferencesPath(home), c.preferences);
  glTest::ChildResult result = glTest::runInChild([&c] {
    TestHost host(false);
    start(host);
    CHILD_CHECK(host.m_View->m_FontSize == c.size);
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  // Compared with the flag in both directions, so a warning about a good value fails as well as a
  // missing one.
  EXPECT_EQ(result.errors.find("[preferences] ui_font_size '") != std::string::npos, c.warns) << result.errors;
  char line[64];
  std::snprintf(line, sizeof(line), "ui_font_size %f\n", c.size);
  const std::string file = readFile(preferencesPath(home));
  // The distance from the line's last occurrence to the end of the file equals the line's length
  // only if the file ends with it. For "17.9" that line is "ui_font_size 17.000000".
  EXPECT_EQ(file.size() - file.rfind(line), std::string(line).size()) << file;
}

// A fraction is cut off and not rounded, so 17.9 gives 17 without a message, and a missing entry
// silently takes 15.
INSTANTIATE_TEST_SUITE_P(Table, ViewFontSize,
                         ::testing::Values(FontCase{"ui_font_size 15.000000\n", 15.0f, false},
                                           FontCase{"ui_font_size 17.9\n", 17.0f, false},
                                           FontCase{"", 15.0f, false},
                                           // Not a number, or a size no font atlas takes: reported,
                                           // the default kept.
                                           FontCase{"ui_font_size large\n", 15.0f, true},
                                           FontCase{"ui_font_size 99999999999999\n", 15.0f, true},
                                           FontCase{"ui_font_size 97\n", 15.0f, true},
                                           FontCase{"ui_font_size nan\n", 15.0f, true}));

TEST(ViewRenderer, AnEmptyNameTakesTheDefaultAndAnUnknownOneNone)
{
  test_support::ScratchHome home("select");
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(false);
    start(host);
    View &view = *host.m_View;
    CHILD_CHECK(View::isDefaultRendererSupported());
    CHILD_CHECK(View::isLegacyRendererSupported());
    // The start-up's empty name: the built-in default, sized to the window.
    CHILD_CHECK(view.renderer() != nullptr);
    CHILD_CHECK(view.renderer()->name() == "Default Renderer");
    CHILD_CHECK(view.renderer()->getResolution() == std::make_pair(64, 64));
    // The same turn of -90 degrees about x that resetView() gives.
    CHILD_CHECK(near(view.rotation().x, -0.7071068f) && near(view.rotation().w, 0.7071068f));

    // Both built-in renderers are registered; the legacy one is chosen by name.
    view.m_Trackball.m_Rotation = Cadmo::Math::Quaternion();
    view.selectRenderer("Legacy Renderer");
    CHILD_CHECK(view.renderer() != nullptr);
    CHILD_CHECK(view.renderer()->name() == "Legacy Renderer");
    CHILD_CHECK(view.rendererFactory().count("Default Renderer") == 1);
    CHILD_CHECK(view.rendererFactory().count("Legacy Renderer") == 1);
    CHILD_CHECK(near(view.rotation().x, -0.7071068f) && near(view.rotation().w, 0.7071068f));
    view.selectRenderer("");
    CHILD_CHECK(view.renderer()->name() == "Default Renderer");

    // Set back to the identity again, so that the check below shows the selection restoring the
    // start rotation even when no renderer is found.
    view.m_Trackball.m_Rotation = Cadmo::Math::Quaternion();
    std::fprintf(stderr, "<<nope>>\n");
    view.selectRenderer("Nope");
    // An unknown name does not fall back to the default and does not keep the previous renderer
    // either. Code that uses the view's renderer must therefore expect null.
    CHILD_CHECK(view.renderer() == nullptr);
    CHILD_CHECK(near(view.rotation().x, -0.7071068f) && near(view.rotation().w, 0.7071068f));
    // Without a renderer the operations that need one keep their sizes.
    view.resize(32, 16);
    CHILD_CHECK(view.m_Width == 32 && view.m_Height == 16);
    // A screenshot without a renderer is a null image and not an error.
    CHILD_CHECK(view.screenshot(16, 16).isNull());
    view.onMouseMotion(1, 1);
    CHILD_CHECK(!view.m_HoverValid);
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  // The marker is part of the text searched for, so the message has to come directly from
  // selecting "Nope". It is compared character by character, including the run of blanks.
  const std::string message =
      "<<nope>>\n[View] It seems that none of the availabe renderers are supported by your combination of OS / GPU "
      "hardware.       Please, contact the korvan team. \n";
  EXPECT_NE(result.errors.find(message), std::string::npos) << result.errors;
}

TEST(ViewScreenshot, ImagesOfTheAskedSizeTopRowFirstCameraKept)
{
  test_support::ScratchHome home("shot");
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(false);
    HalfRedRenderer &renderer = startWithRenderer(host);
    View &view = *host.m_View;
    // A position that no fit would produce, so that a screenshot which moved the camera and did
    // not put it back is noticed.
    view.m_Trackball.m_Translation = v3f(1.0f, 2.0f, 3.0f);
    const Cadmo::Math::Quaternion rotation = view.rotation();

    struct Size
    {
      unsigned w, h;
    };
    // 33 x 17 has rows of 99 bytes, not a multiple of four, which would shear the picture if
    // OpenGL's default row alignment were left on. 400 x 300 is larger than the 64 x 64 window.
    for (Size s : {Size{48, 32}, Size{33, 17}, Size{400, 300}}) {
      View::ImagePtr image = view.screenshot(s.w, s.h);
      CHILD_CHECK(!image.isNull());
      CHILD_CHECK(image->w() == s.w && image->h() == s.h);
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(image->raw());
      // The test's renderer paints red above green. OpenGL reads pixels from the bottom row up, so
      // a picture that was not flipped would have green in its first row.
      for (unsigned x = 0; x < s.w; ++x) {
        CHILD_CHECK(isRed(bytes + 3 * x));
        CHILD_CHECK(isGreen(bytes + 3 * ((s.h - 1) * s.w + x)));
      }
      CHILD_CHECK(nearV(view.translation(), v3f(1.0f, 2.0f, 3.0f)));
      CHILD_CHECK(view.rotation().x == rotation.x && view.rotation().w == rotation.w);
      // Rendering at another size changes the renderer's resolution and origin; both must be back
      // at the window's values for the next frame.
      CHILD_CHECK(renderer.m_Resolution[0] == 64 && renderer.m_Resolution[1] == 64);
      CHILD_CHECK(renderer.m_Origin[0] == 0 && renderer.m_Origin[1] == 0);
      CHILD_CHECK(SimpleUI::windowFramebuffer() != 0);
    }
    CHILD_CHECK(view.screenshot(0, 32).isNull());
    view.m_SceneHasErrors = true;
    // The count is taken before the call to show that a scene with errors is turned down without
    // rendering anything.
    const int renders = renderer.m_Renders;
    CHILD_CHECK(view.screenshot(48, 32).isNull());
    CHILD_CHECK(renderer.m_Renders == renders);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(ViewScreenshot, ThumbnailsFrameThePartWhereverItLiesInBothRenderers)
{
  test_support::ScratchHome home("thumbnails");
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(false);
    start(host);
    View &view = *host.m_View;
    auto *scripts = dynamic_cast<KorvanScriptHost *>(host.m_ScriptHost.raw());
    CHILD_CHECK(scripts != nullptr);
    // Brush 0 is made red because the parts below are drawn with it and the pixel count looks for
    // that colour.
    scripts->setBrushColor(0, v3f(1.0f, 0.0f, 0.0f));
    // A 10 mm cube centred, with its corner at the origin, and moved up 7 mm.
    const CSGTree::Holder corner = makeBox(10.0f, 10.0f, 10.0f, false);
    const CSGTree::Holder raised = makeBox(10.0f, 10.0f, 10.0f, false);
    // The move is multiplied from the left, so it is applied after the transform the box already
    // has and is not turned or scaled by it.
    raised->setTransform(Cadmo::Math::translationMatrix(v3f(0.0f, 0.0f, 7.0f)) * raised->transform());
    for (const char *renderer : {"Default Renderer", "Legacy Renderer"}) {
      view.selectRenderer(renderer);
      CHILD_CHECK(view.renderer() != nullptr && view.renderer()->name() == renderer);
      view.resize(64, 64);
      // The three parts have the same size and differ only in where they lie, so one set of limits
      // fits them all. A camera aimed at the origin instead of the part's box would push some of
      // them off centre.
      for (const CSGTree::Holder &part : {makeBox(10.0f, 10.0f, 10.0f, true), corner, raised}) {
        // The part is handed over as the scene to draw; no script is loaded in this test.
        View::ImagePtr image = view.screenshot(400, 300, makeBrush(part, 0));
        CHILD_CHECK(!image.isNull() && image->w() == 400 && image->h() == 300);
        const PartPixels p = partPixels(image);
        // The numbers become part of the output that the parent shows when a check fails.
        std::fprintf(stderr, "%s: part %u..%u x %u..%u, %u pixels, %u reddish\n", renderer, p.x0, p.x1, p.y0, p.y1,
                     p.count, p.reddish);
        // The whole part, with a margin on every side, filling most of the
        // picture's height (the limiting side of this view).
        CHILD_CHECK(p.count > 0);
        // The margins are 2 percent of each side: 8 free columns left and right, 6 free rows above
        // and below.
        CHILD_CHECK(p.x0 >= 8 && p.y0 >= 6 && p.x1 + 8 < 400 && p.y1 + 6 < 300);
        // More than 210 of the 300 rows have to be spanned, which a part drawn too small would
        // miss.
        CHILD_CHECK(p.y1 - p.y0 > 210 && p.x1 - p.x0 > 150);
        // In the brush's colour.
        CHILD_CHECK(p.reddish * 2 > p.count);
      }
    }
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(ViewRenderer, ARendererPluginAddsItsRendererAndMayReplaceTheDefault)
{
  test_support::ScratchHome home("rendererplugin");
  glTest::ChildResult result = glTest::runInChild([] {
    class RendererPlugin : public TestPlugin<KorvanInterface::IRendererPlugin>
    {
    public:
      RendererPlugin(const std::string &plugin, const std::string &renderer) : TestPlugin(plugin), m_Renderer(renderer) {}
      Entry rendererEntry() override
      {
        return {m_Renderer, [](DynamicLinker *linker, const CSGTree::Holder &scene) {
                  auto *r = new HalfRedRenderer(scene);
                  // The factory runs inside the application, so what it was given is noted in the
                  // renderer and checked after the start.
                  r->m_FactoryCheck = (linker != nullptr && !scene.isNull()) ? 7 : -7;
                  return r;
                }};
      }
      std::string m_Renderer;
    };
    // Declared before the host, which keeps only a pointer to it, so that the plugin is destroyed
    // after the host.
    RendererPlugin plugin("p", "Default Renderer");
    TestHost host(false);
    host.m_Plugins = {&plugin};
    // The built-in "Default Renderer", and one the host registered itself,
    // are replaced by the plugin's.
    host.m_BeforeRenderer = [](TestHost &h) {
      // This factory returns null, so if it were used instead of the plugin's, the view would have
      // no renderer and the check after the start would fail.
      h.m_View->rendererFactory()["Default Renderer"] = [](DynamicLinker *, const CSGTree::Holder &) {
        return static_cast<SceneRenderer *>(nullptr);
      };
    };
    // No renderer is named, so the start looks up the default name and has to find the plugin's
    // entry under it.
    start(host);
    auto *renderer = dynamic_cast<HalfRedRenderer *>(host.m_View->renderer());
    CHILD_CHECK(renderer != nullptr);
    // The factory got the plugin loader and a scene node.
    CHILD_CHECK(renderer->m_FactoryCheck == 7);
    CHILD_CHECK(renderer->m_Resolution[0] == 64 && renderer->m_Resolution[1] == 64);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(ViewScene, ATouchedSceneIsReevaluatedAndItsBoxesAndColoursReachTheView)
{
  test_support::ScratchHome home("refresh");
  const std::string script = (home.folder() / "s.lua").string();
  writeFile(script, "emit(sphere(1),1)\n");
  glTest::ChildResult result = glTest::runInChild([&script] {
    TestHost host(false);
    HalfRedRenderer &renderer = startWithRenderer(host);
    View &view = *host.m_View;
    // No root: nothing to do; refreshing without one is an error.
    view.updateIfNeeded();
    CHILD_CHECK(renderer.m_Prepares == 0);
    bool thrown = false;
    try {
      view.refreshScene();
    } catch (const Cadmo::Errors::Fatal &e) {
      // rfind with position 0 tests only the beginning of the message, so text after it may vary.
      thrown = std::string(e.message()).rfind("Invalid pointer !", 0) == 0;
    }
    CHILD_CHECK(thrown);

    host.m_Root = host.load(script);
    view.m_SceneUpdated = false;
    // Equal times mean that the script has not changed since the last load, so the view must
    // neither evaluate the scene nor mark it as updated.
    host.m_Time = host.m_LastReloadTime = 5;
    renderer.m_Prepares = 0;
    view.updateIfNeeded();
    CHILD_CHECK(renderer.m_Prepares == 0 && !view.m_SceneUpdated);

    // One step later than the last reload makes the scene out of date. The update then evaluates
    // it again and moves the last reload time up to 6, so the next call would find nothing to do.
    host.m_Time = 6;
    renderer.m_BrushColors = 0;
    view.updateIfNeeded();
    CHILD_CHECK(view.m_SceneUpdated);
    CHILD_CHECK(host.m_LastReloadTime == 6);
    CHILD_CHECK(renderer.m_Prepares == 1 && renderer.m_BoxComputations == 1);
    // The colours of all 256 brushes are passed on, not just that of the one the script uses.
    CHILD_CHECK(renderer.m_BrushColors == 256);
    // The script's sphere has a radius of 1, so a corner at 10 can only be the box reported by the
    // test's renderer.
    CHILD_CHECK(nearV(view.m_TightBox.maxs, v3f(10.0f)));
    CHILD_CHECK(!view.m_SceneHasErrors);

    // Errors of the scene's programs: the boxes keep their values.
    renderer.m_Errors = true;
    // Emptied first, because the box from the refresh before would hide whether this one wrote to
    // it.
    view.m_TightBox = View::Box();
    view.refreshScene();
    CHILD_CHECK(view.m_SceneHasErrors);
    CHILD_CHECK(view.m_TightBox.empty());
    // Lets go of the scene while the host and its view still exist.
    host.m_Root = Application::TreePtr();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("[script] reloading"), std::string::npos) << result.errors;
}

TEST(ViewFrame, BackgroundAndAxes)
{
  test_support::ScratchHome home("frame");
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(false);
    HalfRedRenderer &renderer = startWithRenderer(host);
    View &view = *host.m_View;
    // Clearing and reading both act on the bound framebuffer, so the window's has to be bound
    // first.
    glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
    view.clearBackground();
    // Filled with ones so that the expected alpha of 0 has to come from the read.
    uint8_t pixel[4] = {1, 1, 1, 1};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // 51 is 0.2 of 255.
    CHILD_CHECK(pixel[0] == 51 && pixel[1] == 51 && pixel[2] == 51 && pixel[3] == 0);
    view.m_SceneHasErrors = true;
    view.clearBackground();
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // With errors the background turns reddish: 0.5, 0.4, 0.4. Half of 255 is 127.5, which may be
    // rounded either way, hence the tolerance of 1.
    CHILD_CHECK(std::abs(pixel[0] - 128) <= 1 && std::abs(pixel[1] - 102) <= 1 && std::abs(pixel[2] - 102) <= 1);

    view.drawAxes();
    const float *p = renderer.m_AxesProjection.data();
    // These values match a near plane at 1 and a far plane at 10: 11 / 9 = 1.2222222 and 20 / 9 =
    // 2.2222223. The axes thus have a projection of their own, apart from the scene's.
    CHILD_CHECK(near(p[10], -1.2222222f) && near(p[11], -2.2222223f) && p[14] == -1.0f);
    // One over the tangent of 22.5 degrees stands for a field of view of 45 degrees at equal width
    // and height.
    CHILD_CHECK(near(p[0], 1.0f / std::tan(3.14159265f / 8.0f)));
    // Element 11 is the shift along z: the axes stand 4 units in front of the eye, between the two
    // planes, wherever the scene's camera is.
    CHILD_CHECK(near(renderer.m_AxesModelView.data()[11], -4.0f));
    // The gizmo sits at the viewport origin's offset.
    CHILD_CHECK(renderer.m_AxesOffset[0] == view.m_ViewportOrigin[0] &&
                renderer.m_AxesOffset[1] == view.m_ViewportOrigin[1]);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

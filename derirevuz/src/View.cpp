/*
 * Owns the camera, the input state and the scene renderer, and draws the scene with them. Input
 * goes to the user interface first and reaches the camera or the request flags if the interface
 * did not take it. A frame first reloads the scene if it is out of date, which refreshes the error
 * flag and the bounding boxes, then clears, sets up the viewport and renders. The boxes feed the
 * camera reset and the framing of pictures. Taking a picture borrows the same renderer and camera,
 * so it saves their state, changes it, renders, reads the pixels back and restores it.
 */
#include "View.h"

#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree.h"
#include "DynamicLinker.h"
#include "IPluginKinds.h"
#include "ImGuiBackend.h"
#include "KorvanScriptHost.h"
#include "SceneRendererFactory.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/GLHelpers/StyleColors.h"
#include "Cadmo/System/Console.h"
#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::Quaternion;
using Cadmo::Math::v2i;
using Cadmo::Math::v3f;
using Cadmo::System::Console::gray;
using Cadmo::System::Console::yellow;

namespace {

const float Pi = 3.14159265358979323846f;

// A quarter turn about X that brings the scene's Z axis upright on the screen, with the eye
// looking along +Y.
Quaternion frontRotation() { return Quaternion::fromAxisAngle(v3f(1.0f, 0.0f, 0.0f), -Pi / 2.0f); }

// The perspective of the view: 45 degrees vertically.
m4x4f perspective(float aspect, float zNear, float zFar)
{
  // Half of the 45 degree opening is Pi / 8, which gives f = 2.414. The depth terms map the near
  // plane to -1 and the far plane to 1: with planes 1 and 10, a point at z = -1 yields (1.222 -
  // 2.222) / 1 = -1.
  const float f = 1.0f / std::tan(Pi / 8.0f);
  return m4x4f(f / aspect, 0.0f, 0.0f, 0.0f, 0.0f, f, 0.0f, 0.0f, 0.0f, 0.0f, (zFar + zNear) / (zNear - zFar),
               2.0f * zFar * zNear / (zNear - zFar), 0.0f, 0.0f, -1.0f, 0.0f);
}

// What each built-in renderer needs of the OpenGL context.
const std::vector<std::string> &defaultRendererRequirements()
{
  static const std::vector<std::string> requirements = {"GL_ARB_clear_buffer_object"};
  return requirements;
}

// The empty list means there is nothing to ask for, and the test over an empty range is true, so
// this renderer counts as supported on every context.
const std::vector<std::string> &legacyRendererRequirements()
{
  static const std::vector<std::string> requirements;
  return requirements;
}

bool allAdvertised(const std::vector<std::string> &names)
{
  return std::all_of(names.begin(), names.end(),
                     [](const std::string &name) { return glimt::isExtensionAdvertised(name.c_str()); });
}

// An offscreen colour and depth target standing for the window while a
// picture larger than the window is rendered.
class OffscreenTarget
{
public:
  OffscreenTarget(unsigned width, unsigned height)
  {
    glGenFramebuffers(1, &m_Framebuffer);
    glGenRenderbuffers(1, &m_Color);
    glGenRenderbuffers(1, &m_Depth);
    glBindRenderbuffer(GL_RENDERBUFFER, m_Color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindRenderbuffer(GL_RENDERBUFFER, m_Depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_Depth);
    SimpleUI::setWindowFramebufferOverride(m_Framebuffer);
  }
  ~OffscreenTarget()
  {
    // The override goes first; otherwise the lookup in the next line would bind the framebuffer
    // that is about to be deleted.
    SimpleUI::setWindowFramebufferOverride(0);
    glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
    glDeleteFramebuffers(1, &m_Framebuffer);
    glDeleteRenderbuffers(1, &m_Color);
    glDeleteRenderbuffers(1, &m_Depth);
  }
  OffscreenTarget(const OffscreenTarget &) = delete;
  OffscreenTarget &operator=(const OffscreenTarget &) = delete;

private:
  GLuint m_Framebuffer = 0, m_Color = 0, m_Depth = 0;
};

} // namespace

View::View(Application *application)
    : m_Application(application), m_RendererFactory(std::make_shared<SceneRendererFactory>())
{
  if (m_Application != nullptr && !m_Application->getEnvironment().isNull()) {
    // Whole pixels (the file holds "15.000000"), within what a font atlas
    // takes.
    const std::optional<double> size =
        m_Application->getEnvironment()->readNumberPreference("ui_font_size", MinFontSize, MaxFontSize, false);
    if (size) {
      m_FontSize = static_cast<float>(std::trunc(*size));
    }
  }
  // The font size is handed over here, so the preference has to be read before this call.
  ImGuiBackend::init(m_FontSize);
  m_ScreenshotRequested = m_RequestUpperS = m_RequestR = false;
  m_FullQuality = true;
  m_Trackball.setFreeRotation(false);
  m_Trackball.m_Up = 5;
}

View::~View()
{
  if (m_Application != nullptr && !m_Application->getEnvironment().isNull()) {
    char text[64];
    // Written in the form the constructor reads back: a size of 15 is stored as "15.000000".
    std::snprintf(text, sizeof(text), "%f", m_FontSize);
    m_Application->getEnvironment()->appendPreference("ui_font_size", text);
  }
  ImGuiBackend::shutdown();
  m_Renderer.reset();
  m_RendererFactory.reset();
}

// ---- camera ----------------------------------------------------------------

void View::resize(unsigned width, unsigned height)
{
  m_Trackball.init(width, height);
  if (m_Renderer) {
    m_Renderer->init(static_cast<int>(width), static_cast<int>(height));
  }
  onReshape(static_cast<int>(width), static_cast<int>(height));
}

void View::onReshape(int width, int height)
{
  ImGuiBackend::onReshape(width, height);
  m_Width = width;
  m_Height = height;
  // With a zero width or height, the trackball and the renderer keep their last usable size, which
  // also avoids a division by zero in the aspect ratio.
  if (width > 0 && height > 0) {
    m_Trackball.setWindowSize(static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (m_Renderer) {
      m_Renderer->setResolution(width, height);
    }
    centerViewport();
  }
}

void View::centerViewport()
{
  if (!m_Renderer) {
    return;
  }
  // The size is asked back from the renderer, which may draw a different area than the window
  // offers. In a window of 1000 by 800, an area of 800 by 800 gets the origin (100, 0); an area
  // larger than the window gets a negative one.
  const std::pair<int, int> resolution = m_Renderer->getResolution();
  m_ViewportOrigin = v2i((m_Width - resolution.first) / 2, (m_Height - resolution.second) / 2);
  m_Renderer->setViewportOrigin(m_ViewportOrigin[0], m_ViewportOrigin[1]);
}

m4x4f View::viewMatrix() { return m_Trackball.matrix(); }

m4x4f View::projectionMatrix()
{
  if (m_SquarePicture) {
    // The picture's own projection, narrowed to the middle of the square: the
    // square sees as much more around the picture as it is larger.
    const SquarePicture &q = *m_SquarePicture;
    // For a picture of 800 by 400 in a square of 800 the scale is (1, 0.5): the picture's view
    // fills the middle 400 rows, and the rows above and below show more of the scene.
    const float w = static_cast<float>(q.width), h = static_cast<float>(q.height), side = static_cast<float>(q.side);
    return Cadmo::Math::scaleMatrix(v3f(w / side, h / side, 1.0f)) * perspective(w / h, m_Near, m_Far);
  }
  // The drawn area decides the aspect ratio, the window size stands in while there is no renderer,
  // and 1 is left if neither is known.
  float aspect = 1.0f;
  if (m_Renderer) {
    const std::pair<int, int> resolution = m_Renderer->getResolution();
    aspect = static_cast<float>(resolution.first) / static_cast<float>(resolution.second);
  } else if (m_Width > 0 && m_Height > 0) {
    aspect = static_cast<float>(m_Width) / static_cast<float>(m_Height);
  }
  return perspective(aspect, m_Near, m_Far);
}

Cadmo::Math::v2f View::clipPlanes() { return Cadmo::Math::v2f(m_Near, m_Far); }

v3f View::translation() { return m_Trackball.m_Translation; }

Quaternion View::rotation() { return m_Trackball.m_Rotation; }

void View::resetView()
{
  const Quaternion q = frontRotation();
  const v3f m = m_TightBox.mins;
  const v3f M = m_TightBox.maxs;
  const v3f e = M - m;
  // All three extents must be positive; an empty or flat box takes the fixed position in the other
  // branch.
  if (std::min({e[0], e[1], e[2]}) > 0.0f) {
    const v3f c = (m + M) * 0.5f;
    const float d = std::max({e[0], e[1], e[2]});
    // The eye stands three extents away from the centre, so a very large object would come close
    // to the far plane or pass it. The flag is set afresh at each reset with a usable box.
    if (d > 0.5f * m_Far) {
      std::cerr << yellow
                << "[View] object is too big, showing box. If you cannot see the object please zoom-in to the box or "
                   "reduce object size"
                << std::endl
                << gray;
      m_ObjectTooBig = true;
    } else {
      m_ObjectTooBig = false;
    }
    // A box from 0 to (10, 20, 30) has its centre at (5, 10, 15) and d = 30, so the translation
    // becomes (-5, -10, -15 - 90).
    m_Trackball.setCenter(v3f(-c[0], -c[1], -c[2] - 3.0f * d), c, q);
  } else {
    m_Trackball.setCenter(v3f(0.0f, -30.0f, -300.0f), v3f(0.0f), q);
  }
}

void View::presetView(unsigned digit)
{
  const v3f X(1.0f, 0.0f, 0.0f), Z(0.0f, 0.0f, 1.0f);
  // A reference into the trackball: apart from 0, which resets the whole camera, the digits change
  // the rotation and leave centre and distance alone. A factor on the left turns about the
  // screen's axis, as for the tilts of 2 and 8, and one on the right about the scene's own Z axis,
  // as for 4, 6 and 9. The small steps are Pi / 16, or 11.25 degrees. 5 does nothing.
  Quaternion &r = m_Trackball.m_Rotation;
  switch (digit) {
  case 0:
    resetView();
    break;
  case 1:
    r = Quaternion::fromAxisAngle(X, -Pi / 2.0f);
    break;
  case 2:
    r = Quaternion::fromAxisAngle(X, -Pi / 16.0f) * r;
    break;
  case 3:
    r = Quaternion::fromAxisAngle(v3f(1.0f, 1.0f, 1.0f), -2.0f * Pi / 3.0f);
    break;
  case 4:
    r = r * Quaternion::fromAxisAngle(Z, Pi / 16.0f);
    break;
  case 6:
    r = r * Quaternion::fromAxisAngle(Z, -Pi / 16.0f);
    break;
  case 7:
    r = Quaternion();
    break;
  case 8:
    r = Quaternion::fromAxisAngle(X, Pi / 16.0f) * r;
    break;
  case 9:
    r = r * Quaternion::fromAxisAngle(Z, Pi);
    break;
  default:
    break;
  }
}

void View::resetBedPlacement()
{
  if (m_Application == nullptr) {
    return;
  }
  Application::ServicePtr service = m_Application->getService(m_Application->currentService());
  if (service.isNull()) {
    // No current service: nothing is placed on a bed yet.
    return;
  }
  auto x = service->findSettingData("bed_part_offset_x_mm");
  auto y = service->findSettingData("bed_part_offset_y_mm");
  // Both offsets are reset together or not at all, so a service that has just one of them stays
  // untouched.
  if (!x.isNull() && !y.isNull() && x->rawptr != nullptr && y->rawptr != nullptr) {
    *static_cast<float *>(x->rawptr) = 0.0f;
    *static_cast<float *>(y->rawptr) = 0.0f;
  }
}

// ---- input -------------------------------------------------------------------

void View::onMouseButton(int x, int y, int button, int flags)
{
  // Events taken by the user interface must not reach the trackball as well, or dragging a slider
  // would also turn the scene.
  if (ImGuiBackend::onMouseButton(x, y, button, flags)) {
    return;
  }
  // Bit 1 of flags stands for a press and bit 2 for a release.
  if (flags & 1) {
    m_ButtonDown = true;
    m_Trackball.buttonPressed(static_cast<unsigned>(button), x, y);
  } else if (flags & 2) {
    m_ButtonDown = false;
    m_Trackball.buttonReleased(static_cast<unsigned>(button));
  }
}

void View::onMouseMotion(int x, int y)
{
  if (!m_FullQuality) {
    SimpleUI::showCursor(true);
  }
  if (ImGuiBackend::onMouseMotion(x, y)) {
    showCursor();
    return;
  }
  if (!m_SuppressRotation) {
    m_Trackball.update(x, y);
  }
  bool hit = false;
  v3f point(0.0f), normal(0.0f);
  // Picking works in the renderer's own drawing area, so the viewport origin is subtracted from
  // the window position. A null result means that nothing was hit, and without a renderer there is
  // no hit either.
  if (m_Renderer) {
    hit = !m_Renderer->pick(projectionMatrix(), viewMatrix(), x - m_ViewportOrigin[0], y - m_ViewportOrigin[1], point,
                            normal)
               .isNull();
  }
  // The hover point counts in full quality mode alone. The cursor is hidden while the mouse is
  // over the model, and the visibility flag limits the calls to actual changes.
  if (hit && m_FullQuality) {
    m_HoverValid = true;
    m_HoverPoint = point;
    m_HoverNormal = normal;
    if (m_CursorVisible) {
      SimpleUI::showCursor(false);
      m_CursorVisible = false;
    }
  } else {
    m_HoverValid = false;
    showCursor();
  }
}

void View::onMouseWheel(int delta)
{
  if (ImGuiBackend::onMouseWheel(delta)) {
    return;
  }
  // Just the sign of the wheel movement counts, so a fast turn reported as a large delta still
  // moves 25 units along the trackball's up vector.
  const float s = delta > 0 ? 1.0f : (delta < 0 ? -1.0f : 0.0f);
  m_Trackball.m_Translation = m_Trackball.m_Translation + m_Trackball.upVector() * (-25.0f * s);
}

void View::showCursor()
{
  if (!m_CursorVisible) {
    SimpleUI::showCursor(true);
    m_CursorVisible = true;
  }
}

void View::onKeyPressed(int key)
{
  if (ImGuiBackend::onKeyPressed(static_cast<unsigned>(key))) {
    return;
  }
  // The modifier flags follow the keys between press and release, for use by other handlers.
  switch (key) {
  case e_KeyHome:
    // Held: the scene shows as the union of all its primitives.
    if (m_Renderer) {
      m_Renderer->setViewAll(true);
    }
    break;
  case e_KeyCtrl:
    m_CtrlDown = true;
    break;
  case e_KeyAlt:
    m_AltDown = true;
    break;
  case e_KeyShift:
    m_ShiftDown = true;
    break;
  default:
    break;
  }
}

void View::onKeyReleased(int key)
{
  if (ImGuiBackend::onKeyReleased(static_cast<unsigned>(key))) {
    return;
  }
  switch (key) {
  case e_KeyHome:
    if (m_Renderer) {
      m_Renderer->setViewAll(false);
    }
    break;
  case e_KeyCtrl:
    m_CtrlDown = false;
    break;
  case e_KeyAlt:
    m_AltDown = false;
    break;
  case e_KeyShift:
    m_ShiftDown = false;
    break;
  default:
    break;
  }
}

// Returns true if the character was used by the interface or by the view. The keys s, S and r
// merely leave a request flag behind; no picture is taken and nothing is drawn from within the
// input handler.
bool View::onChar(unsigned char c)
{
  if (ImGuiBackend::onChar(c)) {
    return true;
  }
  switch (c) {
  case '.':
    m_FullQuality = !m_FullQuality;
    return true;
  case '/':
    m_ObjectTooBig = !m_ObjectTooBig;
    return true;
  case 's':
    m_ScreenshotRequested = true;
    return true;
  case 'S':
    m_RequestUpperS = true;
    return true;
  case 'r':
    m_RequestR = true;
    return true;
  default:
    break;
  }
  if (c >= '0' && c <= '9') {
    // The digit's value is its distance from '0', so '7' becomes 7.
    presetView(static_cast<unsigned>(c - '0'));
    return true;
  }
  return false;
}

// ---- renderer and frame --------------------------------------------------------

bool View::isDefaultRendererSupported() { return allAdvertised(defaultRendererRequirements()); }

bool View::isLegacyRendererSupported() { return allAdvertised(legacyRendererRequirements()); }

// Fills the factory table with the supported built-in renderers and then with those of the
// plugins, and creates the one called name. An empty name picks the default renderer if it is
// supported and the legacy one otherwise. A name that is not in the table gives no renderer at
// all, without falling back to another.
void View::selectRenderer(std::string name)
{
  // The built-in renderers, registered again at every choice (a renderer
  // plugin of the same name replaces them below).
  const auto builtIn = [](const std::string &builtInName) {
    // The name is captured by copy because the table entry outlives this call. The factory
    // function gives up ownership with release(), and m_Renderer takes it over below.
    return [builtInName](DynamicLinker *linker, const CSGTree::Holder &scene) -> SceneRenderer * {
      return makeSceneRenderer(builtInName, linker != nullptr ? &linker->plugins() : nullptr, scene).release();
    };
  };
  if (isDefaultRendererSupported()) {
    if (name.empty()) {
      name = e_DefaultRendererName;
    }
    (*m_RendererFactory)[e_DefaultRendererName] = builtIn(e_DefaultRendererName);
  }
  if (isLegacyRendererSupported()) {
    if (name.empty()) {
      name = e_LegacyRendererName;
    }
    (*m_RendererFactory)[e_LegacyRendererName] = builtIn(e_LegacyRendererName);
  }
  DynamicLinker *linker = m_Application != nullptr ? m_Application->dynamicLinker() : nullptr;
  if (linker != nullptr) {
    for (const auto &[pluginName, plugin] : linker->m_Plugins) {
      // The linker holds plugins of several kinds; the cast yields null for those that provide no
      // renderer.
      if (auto *renderer = dynamic_cast<KorvanInterface::IRendererPlugin *>(plugin)) {
        KorvanInterface::IRendererPlugin::Entry entry = renderer->rendererEntry();
        (*m_RendererFactory)[entry.first] = entry.second;
      }
    }
  }
  {
    // A new renderer starts on an empty scene of its own.
    CSGTree::Holder scene(new CSGTree());
    auto it = m_RendererFactory->find(name);
    SceneRenderer *created = it != m_RendererFactory->end() && it->second ? it->second(linker, scene) : nullptr;
    // The new renderer has already been created when the old one is replaced, so for a moment both
    // exist.
    m_Renderer.reset(created);
  }
  // A missing renderer is reported but is not fatal here, and m_Renderer stays null. Methods that
  // use it have to test for that or require their caller to do so.
  if (!m_Renderer) {
    std::cerr << yellow
              << "[View] It seems that none of the availabe renderers are supported by your combination of OS / "
                 "GPU hardware.       Please, contact the korvan team. "
              << std::endl
              << gray;
  }
  // Each choice of a renderer also turns the camera back to the front; its translation is kept.
  m_Trackball.m_Rotation = frontRotation();
}

void View::refreshScene()
{
  if (!m_Renderer) {
    return;
  }
  // The scene is prepared before it is asked for errors, and the boxes are computed after both.
  // With errors the boxes keep their previous values.
  m_Renderer->prepareScene();
  bool errors = m_Renderer->checkImplicitErrors(true);
  if (!errors) {
    // Reached when the renderer itself found no errors, since the tree's own errors are the second
    // source. A missing root at this point is a programming error and throws.
    if (m_Application == nullptr || m_Application->m_Root.isNull()) {
      throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
    }
    errors = m_Application->m_Root->hasErrors();
  }
  m_SceneHasErrors = errors;
  if (!m_SceneHasErrors) {
    m_Renderer->computeBoxes(m_ProcessingBox, m_TightBox, m_BoundingBox);
  }
  applyBrushColors();
}

// Needs a renderer: both callers have made sure of one. With a script host of another type, or
// none, the renderer's brush colours stay as they are.
void View::applyBrushColors()
{
  auto *host = m_Application != nullptr ? dynamic_cast<KorvanScriptHost *>(m_Application->m_ScriptHost.raw())
                                        : nullptr;
  if (host != nullptr) {
    for (int i = 0; i < host->numBrushColors(); ++i) {
      const v3f &c = host->brushColor(i);
      m_Renderer->setBrushColor(i, c[0], c[1], c[2]);
    }
  }
}

void View::updateIfNeeded()
{
  if (m_Application == nullptr || m_Application->m_Root.isNull()) {
    return;
  }
  // A reload happens when the application's time has moved past the last reload or when the tree
  // itself asks for one.
  if (m_Application->m_Time > m_Application->m_LastReloadTime || m_Application->m_Root->needsReload()) {
    m_SceneUpdated = true;
    onSceneReload();
    // Noted before the reload, so if that throws, the time test alone does not start it again in
    // the next frame.
    m_Application->m_LastReloadTime = m_Application->m_Time;
    m_Application->m_Root->reload();
    refreshScene();
  }
}

void View::clearBackground()
{
  Cadmo::Math::v4f color =
      Cadmo::GLHelpers::StyleColors::lookup("Background", m_SceneHasErrors ? "3dViewError" : "3dView");
  // An alpha of 0 is taken as no colour from the style, and a built-in grey is used instead, with
  // a reddish tint if the scene has errors.
  if (color[3] == 0.0f) {
    color = m_SceneHasErrors ? Cadmo::Math::v4f(0.5f, 0.4f, 0.4f, 1.0f) : Cadmo::Math::v4f(0.2f, 0.2f, 0.2f, 1.0f);
  }
  Cadmo::GLHelpers::clearScreen(3, color[0], color[1], color[2], 0.0f, 1.0f, 0);
}

void View::beginScene()
{
  if (!m_Renderer) {
    return;
  }
  const std::pair<int, int> resolution = m_Renderer->getResolution();
  glViewport(m_ViewportOrigin[0], m_ViewportOrigin[1], resolution.first, resolution.second);
  // OpenGL state persists between frames, so depth testing and depth writing are switched on
  // explicitly for the scene.
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
}

void View::drawAxes()
{
  if (!m_Renderer) {
    return;
  }
  // Uses the camera's rotation but a fixed distance of 4, inside the planes 1 and 10, so the axes
  // turn with the scene and keep their size when the view is moved.
  const m4x4f modelView = Cadmo::Math::translationMatrix(v3f(0.0f, 0.0f, -4.0f)) * m_Trackball.m_Rotation.toMatrix();
  m_Renderer->drawAxes(perspective(1.0f, 1.0f, 10.0f), modelView, {m_ViewportOrigin[0], m_ViewportOrigin[1]});
}

// Expects the trackball's centre to be set, as resetView() does, and the final rotation to be in
// place, because the distance depends on how the box is turned.
void View::frameBoxInPicture(float aspect)
{
  // The eye on the axis through the box's centre (resetView's centre), just
  // far enough for every corner of the box to lie within the middle 90 % of
  // the picture's width and height.
  constexpr float inside = 0.9f;
  const float f = 1.0f / std::tan(Pi / 8.0f);
  const m4x4f turn = m_Trackball.m_Rotation.toMatrix();
  const v3f c = m_Trackball.m_Center;
  const v3f lo = m_TightBox.mins, hi = m_TightBox.maxs;
  float distance = 0.0f;
  for (int k = 0; k < 8; ++k) {
    // The three bits of k choose between the low and the high side: k = 5 takes high x, low y and
    // high z.
    const v3f corner((k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]);
    const v3f p = turn.mulPoint(corner - c);
    // A corner at p appears at |x| * f / (aspect * (distance - z)), which has to stay within 0.9;
    // solved for distance, this gives the terms here. With aspect 1 and p = (10, 10, 10) the
    // result is 10 + 10 * 2.414 / 0.9 = 36.8. The last term keeps each corner at least two near
    // distances in front of the eye.
    distance = std::max({distance, p[2] + std::fabs(p[0]) * f / (aspect * inside),
                         p[2] + std::fabs(p[1]) * f / inside, p[2] + 2.0f * m_Near});
  }
  // Moves the centre to the origin and then back by the distance, in the same form that
  // resetView() uses.
  m_Trackball.m_Translation = v3f(-c[0], -c[1], -c[2] - distance);
}

// Requires a renderer. The reload comes first because it decides the error flag, and with it the
// background colour, as well as the boxes and the scene for this frame.
void View::renderFrame()
{
  updateIfNeeded();
  clearBackground();
  beginScene();
  onSceneBegun();
  onBeforeRender();
  std::function<void()> pass = [this] { onRenderPass(); };
  m_Renderer->renderScene(projectionMatrix(), viewMatrix(), qualityFactor(), pass);
  onAfterRender();
}

// A null scene stands for the one that is shown at present.
View::ImagePtr View::screenshot(unsigned width, unsigned height) { return screenshot(width, height, CSGTree::Holder()); }

View::ImagePtr View::screenshot(unsigned width, unsigned height, const CSGTree::Holder &scene)
{
  // A null image is the answer to an empty size, a missing renderer and, further down, a scene
  // with errors.
  if (width == 0 || height == 0 || !m_Renderer) {
    return ImagePtr();
  }
  // Another scene is drawn for the picture only: the renderer's scene, the
  // boxes and the error flag come back afterwards.
  struct SceneSwap
  {
    View &view;
    CSGTree::Holder previous;
    Box tight, processing, bounding;
    bool errors;
    bool active;
    // The initialisers save the old values before the body changes them. With a null scene the
    // object stays inactive and does nothing at either end.
    SceneSwap(View &v, const CSGTree::Holder &scene)
        : view(v), previous(v.m_Renderer->scene()), tight(v.m_TightBox), processing(v.m_ProcessingBox),
          bounding(v.m_BoundingBox), errors(v.m_SceneHasErrors), active(!scene.isNull())
    {
      if (active) {
        view.m_Renderer->setScene(scene);
        view.m_Renderer->prepareScene();
        view.m_SceneHasErrors = view.m_Renderer->checkImplicitErrors(true) || scene->hasErrors();
        if (!view.m_SceneHasErrors) {
          view.m_Renderer->computeBoxes(view.m_ProcessingBox, view.m_TightBox, view.m_BoundingBox);
        }
        // The picture shows the brushes in the colours the scripts gave them.
        view.applyBrushColors();
      }
    }
    // Runs on every way out of the function, including the early return for errors and an
    // exception during rendering.
    ~SceneSwap()
    {
      if (active) {
        view.m_Renderer->setScene(previous);
        view.m_TightBox = tight;
        view.m_ProcessingBox = processing;
        view.m_BoundingBox = bounding;
        view.m_SceneHasErrors = errors;
      }
    }
  } swap(*this, scene);
  if (m_SceneHasErrors) {
    return ImagePtr();
  }
  // The picture uses its own camera and resolution, so the user's values are kept here and put
  // back after the pixels have been read.
  const v3f savedTranslation = translation();
  const Quaternion savedRotation = rotation();
  const std::pair<int, int> savedResolution = m_Renderer->getResolution();

  // A renderer whose drawing area is square draws a square of the picture's
  // larger side, whose middle is the picture.
  m_Renderer->setResolution(static_cast<int>(width), static_cast<int>(height));
  // Reading the size back shows whether the renderer accepted the requested one.
  const std::pair<int, int> drawn = m_Renderer->getResolution();
  unsigned areaW = width, areaH = height;
  // Clears the square on each way out, because projectionMatrix() would otherwise go on using it
  // for the normal view.
  struct SquareReset
  {
    std::optional<SquarePicture> &square;
    ~SquareReset() { square.reset(); }
  } squareReset{m_SquarePicture};
  if (drawn.first != static_cast<int>(width) || drawn.second != static_cast<int>(height)) {
    // A picture of 1200 by 800 asks for 1200 by 1200. If the renderer takes that, the square
    // becomes the drawing area; if not, the area stays at the picture's size.
    const int side = static_cast<int>(std::max(width, height));
    m_Renderer->setResolution(side, side);
    if (m_Renderer->getResolution() == std::make_pair(side, side)) {
      m_SquarePicture = SquarePicture{static_cast<int>(width), static_cast<int>(height), side};
      areaW = areaH = static_cast<unsigned>(side);
    }
  }

  // A picture larger than the window renders into a target of its own size,
  // at the origin.
  const bool ownTarget = static_cast<int>(areaW) > m_Width || static_cast<int>(areaH) > m_Height;
  std::unique_ptr<OffscreenTarget> target;
  const v2i savedOrigin = m_ViewportOrigin;
  if (ownTarget) {
    target = std::make_unique<OffscreenTarget>(areaW, areaH);
    m_ViewportOrigin = v2i(0, 0);
  }
  m_Renderer->setViewportOrigin(m_ViewportOrigin[0], m_ViewportOrigin[1]);

  // Called for the rotation centre it sets, which the framing below relies on; the rotation is
  // replaced right after, and the translation adjusted.
  resetView();
  // The scene is turned 45 degrees about its Z axis first and then tilted by 60 degrees about the
  // screen's X axis, as the right factor applies first.
  m_Trackball.m_Rotation = Quaternion::fromAxisAngle(v3f(1.0f, 0.0f, 0.0f), -Pi / 3.0f) *
                           Quaternion::fromAxisAngle(v3f(0.0f, 0.0f, 1.0f), Pi / 4.0f);
  const v3f lo = m_TightBox.mins, hi = m_TightBox.maxs;
  if (std::min({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) > 0.0f) {
    frameBoxInPicture(static_cast<float>(width) / static_cast<float>(height));
  } else {
    // Without a box of positive size there is nothing to frame, so the fixed position is brought
    // nearer: -300 / 1.85 is about -162.
    m_Trackball.m_Translation[2] = m_Trackball.m_Translation[2] / 1.85f;
  }

  // With a target of its own this binds that target, through the override, and otherwise the
  // window's framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  renderFrame();

  ImagePtr image(new Cadmo::Image::Image_generic<uint8_t, 3>(width, height, 0));
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  // Rows of three-byte pixels are stored without gaps in the image. With an alignment of 4, a row
  // of 5 pixels would take 16 bytes instead of 15, which shifts the rows and writes past the end.
  // The old value is put back after the read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  // Reads the picture from the middle of the drawing area: for 1200 by 800 in a square of 1200 the
  // offset is (0, 200). Without a square it is zero.
  glReadPixels(m_ViewportOrigin[0] + static_cast<GLint>((areaW - width) / 2),
               m_ViewportOrigin[1] + static_cast<GLint>((areaH - height) / 2), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), GL_RGB, GL_UNSIGNED_BYTE, image->pixels());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);

  // The square and the target have to go before the view is rendered again, so that the normal
  // projection and the window's framebuffer are back in use.
  m_SquarePicture.reset();
  target.reset();
  m_ViewportOrigin = savedOrigin;
  m_Renderer->setViewportOrigin(m_ViewportOrigin[0], m_ViewportOrigin[1]);
  m_Trackball.m_Translation = savedTranslation;
  m_Trackball.m_Rotation = savedRotation;
  m_Renderer->setResolution(savedResolution.first, savedResolution.second);

  glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  // A picture that fits the window was drawn into the window's own framebuffer, so the view is
  // rendered once more with the restored camera and resolution.
  onBeforeRender();
  std::function<void()> pass = [this] { onRenderPass(); };
  m_Renderer->renderScene(projectionMatrix(), viewMatrix(), qualityFactor(), pass);
  onAfterRender();

  // OpenGL delivers the bottom row first; after the flip the image starts with the top row.
  image->flipV();
  return image;
}

// View: the application's 3D viewport: the active scene renderer and the
// registry of renderer factories, the camera (a trackball, fixed clip planes
// and a 45 degree perspective), the boxes of the current scene, the surface
// point under the mouse, the interface font size and the interaction flags.
// Geometry in scene units (mm), window sizes and positions in pixels, matrices
// row-major. Without a renderer (none supported, or an unknown name) the
// operations that need one keep their sizes and do nothing else.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/GLHelpers/Trackball.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Quaternion.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"
#include "DHAutoPtr.h"
#include "SceneRenderer.h"

class Application;
class CSGTree;
class DynamicLinker;

// Renderer name -> factory (the plugin loader, the scene) -> a new renderer
// owned by the caller. Byte-wise name order; a second registration replaces.
// selectRenderer registers the built-in "Default Renderer" and "Legacy
// Renderer" (when the context supports them) and the plugins' renderers.
using SceneRendererFactory =
    std::map<std::string, std::function<SceneRenderer *(DynamicLinker *, const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &)>>;

class View
{
public:
  using Box = Cadmo::Geometry::AAB<3, float>;
  using ImagePtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Image::Image_generic<uint8_t, 3>>;

  // Reads the preference "ui_font_size" and starts the interface back-end.
  explicit View(Application *application);

  // ---- virtual operations, in this order ----
  // Stores the font size as "ui_font_size" and shuts the back-end down.
  virtual ~View();
  virtual void onSceneReload() {}
  virtual void refreshScene();
  virtual void selectRenderer(std::string name);
  virtual void resize(unsigned width, unsigned height);
  // The current service's bed offsets go back to 0 (nothing without one).
  virtual void resetBedPlacement();
  virtual Cadmo::Math::m4x4f viewMatrix();
  virtual Cadmo::Math::m4x4f projectionMatrix();
  virtual Cadmo::Math::v2f clipPlanes();
  virtual Cadmo::Math::v3f translation();
  virtual Cadmo::Math::Quaternion rotation();
  virtual void centerViewport();
  virtual void drawAxes();
  virtual void reserved13() {}
  virtual void onSceneBegun() {}
  virtual void updateIfNeeded();
  virtual void clearBackground();
  virtual void beginScene();
  virtual void onBeforeRender() {}
  virtual void onRenderPass() {}
  virtual void reserved20() {}
  virtual void onAfterRender() {}
  virtual void reserved22() {}
  virtual void reserved23() {}
  virtual void onReshape(int width, int height);
  virtual void onMouseMotion(int x, int y);
  virtual void onMouseWheel(int delta);
  virtual void onMouseButton(int x, int y, int button, int flags);
  virtual void reserved28() {}
  virtual void showCursor();
  virtual void onKeyPressed(int key);
  virtual void onKeyReleased(int key);
  virtual bool onChar(unsigned char character);
  virtual void reserved33() {}

  // ---- non-virtual operations ----
  // The scene from a fixed three-quarter viewpoint as a w x h RGB image, rows
  // top first; empty when the scene has errors, a size is 0 or there is no
  // renderer. With 'scene' set, that tree is drawn (its boxes fit the camera)
  // in place of the renderer's own. Camera, resolution, the renderer's scene
  // and the view's boxes are restored.
  ImagePtr screenshot(unsigned width, unsigned height, const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &scene);
  ImagePtr screenshot(unsigned width, unsigned height);
  static bool isDefaultRendererSupported();
  static bool isLegacyRendererSupported();
  // Fits the camera to m_TightBox.
  void resetView();
  // The camera presets of the digit keys.
  void presetView(unsigned digit);

  SceneRenderer *renderer() const { return m_Renderer.get(); }
  SceneRendererFactory &rendererFactory() { return *m_RendererFactory; }

  // The names of the built-in renderers.
  static constexpr const char *e_DefaultRendererName = "Default Renderer";
  static constexpr const char *e_LegacyRendererName = "Legacy Renderer";

  // Key codes of the window layer.
  static constexpr int e_KeyHome = 20;
  static constexpr int e_KeyCtrl = 23;
  static constexpr int e_KeyAlt = 24;
  static constexpr int e_KeyShift = 25;

  Application *m_Application;
  std::shared_ptr<SceneRendererFactory> m_RendererFactory;
  std::shared_ptr<SceneRenderer> m_Renderer;
  Box m_TightBox;
  Box m_ProcessingBox;
  Box m_BoundingBox;
  float m_FontSize = 15.0f;
  // The font sizes (pixels) the preference "ui_font_size" may give.
  static constexpr double MinFontSize = 6.0, MaxFontSize = 96.0;
  bool m_CtrlDown = false, m_AltDown = false, m_ShiftDown = false;
  bool m_ObjectTooBig = false;
  bool m_CursorVisible = true;
  bool m_ButtonDown = false;
  // While set, mouse motion does not turn the trackball (a press on the model
  // being edited).
  bool m_SuppressRotation = false;
  Trackball m_Trackball;
  float m_Near = 1.0f, m_Far = 2000.0f;
  int m_Width = -1, m_Height = -1;
  bool m_SceneHasErrors = false;
  bool m_SceneUpdated = false;
  Cadmo::Math::v2i m_ViewportOrigin = Cadmo::Math::v2i(0, 0);
  int m_PanelOffset = 0;
  bool m_ScreenshotRequested = false, m_RequestUpperS = false, m_RequestR = false;
  bool m_FullQuality = true;
  bool m_HoverValid = false;
  Cadmo::Math::v3f m_HoverPoint = Cadmo::Math::v3f(0.0f);
  Cadmo::Math::v3f m_HoverNormal = Cadmo::Math::v3f(0.0f);

private:
  void renderFrame();
  float qualityFactor() const { return m_FullQuality ? 1.0f : 0.6f; }
  // Hands the script host's brush colours to the renderer.
  void applyBrushColors();
  // Places the eye for a picture of this width / height ratio under the
  // current rotation so that m_TightBox fills it with a margin.
  void frameBoxInPicture(float aspect);

  // While a picture of another shape than the renderer's square drawing area
  // is taken: the picture's size and the square's side (the larger of the
  // two), whose middle is the picture.
  struct SquarePicture
  {
    int width, height, side;
  };
  std::optional<SquarePicture> m_SquarePicture;
};

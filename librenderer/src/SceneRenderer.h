// SceneRenderer: what the view needs of a renderer that draws the scene. The
// renderer draws into the area of its resolution whose lower-left pixel is the
// viewport origin (pixels); matrices are float 4x4, row-major; boxes in scene
// units. The built-in renderers and those of renderer plugins derive from it.
#pragma once

#include <functional>
#include <string>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

class CSGTree;
namespace Cadmo {
namespace Memory {
namespace Pointer {
template <class T>
class DHAutoPtr;
} // namespace Pointer
} // namespace Memory
} // namespace Cadmo

class SceneRenderer
{
public:
  using Box = Cadmo::Geometry::AAB<3, float>;
  using NodePtr = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>;

  virtual ~SceneRenderer() {}

  virtual std::string name() const = 0;
  virtual void init(int width, int height) = 0;
  virtual void setResolution(int width, int height) = 0;
  virtual Cadmo::Math::v2i getResolution() const = 0;
  virtual void setViewportOrigin(int x, int y) = 0;
  // Brings the renderer's primitives up to date with its scene.
  virtual void prepareScene() = 0;
  // True when the scene's GPU programs failed to build.
  virtual bool checkErrors(bool report) = 0;
  // Fills 'bounding'; when it is not empty, also 'tight' and 'processing'.
  virtual void computeBoxes(Box &processing, Box &tight, Box &bounding) = 0;
  virtual void setBrushColor(int brush, float red, float green, float blue) = 0;
  // Draws the scene; 'quality' 1 is the full shading. 'pass' runs during the pass.
  virtual void renderScene(const Cadmo::Math::m4x4f &projection, const Cadmo::Math::m4x4f &view, float quality,
                           const std::function<void()> &pass) = 0;
  virtual void drawAxes(const Cadmo::Math::m4x4f &projection, const Cadmo::Math::m4x4f &modelView,
                        const Cadmo::Math::v2i &origin) = 0;
  // The node under pixel (x, y) of the area (y from the top), or an empty
  // holder; 'point' and 'normal' get the surface point and normal of a hit.
  virtual NodePtr pick(const Cadmo::Math::m4x4f &projection, const Cadmo::Math::m4x4f &view, int x, int y,
                       Cadmo::Math::v3f &point, Cadmo::Math::v3f &normal) = 0;
  virtual void setOption(int option) = 0;
};

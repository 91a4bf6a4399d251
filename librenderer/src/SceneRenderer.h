// SceneRenderer: the abstract renderer the view owns: draws the CSG scene
// (the tree of shapes in brushes, millimetres) into the view's framebuffer and
// answers the view's questions about it (boxes, picking, implicit errors).
// The base keeps the scene and a line-drawing object for the overlays it
// draws itself: the axis triad, a surface marker and screen-region frusta.
// Needs a current OpenGL context; one thread.
#pragma once

#include "CSGTree.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

class SimpleGeometry;

class SceneRenderer
{
public:
  typedef Cadmo::Math::Matrix4x4<float> Matrix;
  typedef Cadmo::Geometry::AAB<3, float> Box;
  typedef Cadmo::Math::Tuple<float, 3> Vec3;

  // Keeps the scene; creates the drawing object.
  explicit SceneRenderer(CSGTree::Holder scene);
  virtual ~SceneRenderer();
  SceneRenderer(const SceneRenderer &) = delete;
  SceneRenderer &operator=(const SceneRenderer &) = delete;

  // The display name, a constant.
  virtual std::string name() = 0;
  // Whether the current context offers what the renderer needs.
  virtual bool isSupported() = 0;
  virtual void setScene(CSGTree::Holder scene);
  // Draws the scene with the camera's matrices; opacity 1 is the opaque, lit
  // picture, below 1 the see-through one blended over the framebuffer. The
  // callback draws the caller's own geometry into the frame, once per
  // successful frame. The viewport is restored on every way out.
  virtual void renderScene(const Matrix &proj, const Matrix &view, float opacity, std::function<void()> &callback) = 0;
  // The screen-region frustum of every primitive (nothing in the base).
  virtual void drawPrimitiveBoxes(const Matrix &proj, const Matrix &view);
  // The axis triad in a 256 x 256 square at the right end of the picture,
  // moved by offset (pixels).
  virtual void drawAxes(const Matrix &proj, const Matrix &view, std::pair<int, int> offset);
  // A circle of the given diameter on the surface point centre, facing
  // normal, and a point at its centre; nothing for a null normal.
  virtual void drawMarker(const Matrix &proj, const Matrix &view, const Vec3 &centre, const Vec3 &normal,
                          float diameter);
  virtual void reserved();
  // GPU resources for a picture of width x height pixels.
  virtual void init(int width, int height) = 0;
  virtual void setResolution(int width, int height) = 0;
  virtual std::pair<int, int> getResolution() = 0;
  // The lower-left pixel of the picture in the view's framebuffer.
  virtual void setViewportOrigin(int x, int y) = 0;
  // Set: the union of all primitives, the boolean operations ignored.
  virtual void setViewAll(bool viewAll) = 0;
  virtual bool viewAll() = 0;
  // Brush 0 to 255; the colour is stored without clamping.
  virtual void setBrushColor(int brush, float r, float g, float b) = 0;
  virtual void resetShadingCode() = 0;
  // GLSL text defining
  //   vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float specexp)
  // and possibly uniforms of its own, bound through shadingProgram.
  virtual void setShadingCode(const std::string &code) = 0;
  virtual Cadmo::GLHelpers::GLShader *shadingProgram() = 0;
  // Compiles the current scene for the GPU; called before every frame.
  virtual void prepareScene() = 0;
  // World boxes: the primitives' union, the evaluated solid and the
  // orthographic volume it was measured in; all three empty when there is
  // nothing to measure.
  virtual void computeBoxes(Box &viewBox, Box &tightBox, Box &sceneBox) = 0;
  // True when an implicit primitive failed to compile; report prints why.
  virtual bool checkImplicitErrors(bool report) = 0;
  // The node seen at pixel (x, y) (y from the top), with the world position
  // and normal there; a null holder, and the outputs untouched, on a miss.
  virtual CSGTree::Holder pick(const Matrix &proj, const Matrix &view, int x, int y, Vec3 &position,
                               Vec3 &normal) = 0;

  // 12 segments of the given colour: the frustum of the screen rectangle rect
  // (normalised device coordinates) between the near and far distances; pv is
  // proj x view.
  void drawScreenRectFrustum(const Matrix &proj, const Matrix &view, float zNear, float zFar, const Matrix &pv,
                             const Cadmo::Math::Tuple<float, 4> &rect, const Cadmo::Math::Tuple<float, 4> &colour);

  const CSGTree::Holder &scene() const { return m_Scene; }

protected:
  CSGTree::Holder m_Scene;
  std::unique_ptr<SimpleGeometry> m_Geometry;
};

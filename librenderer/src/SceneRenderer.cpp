/*
 * Draws the overlays as lines and points through one shared geometry object. Each overlay refills
 * its mesh between begin and end, sets transform, projection and colour, then draws, so nothing
 * carries over safely from one overlay to another. OpenGL state is set to fixed values afterwards
 * rather than to what the caller had, except for the viewport, which a guard restores.
 */
#include "SceneRenderer.h"

#include "AlignVectorMatrix.h"
#include "ViewportGuard.h"

#include "gl/SimpleGeometry.h"

#include "glimt/glimt.h"

#include <cmath>

using Cadmo::Math::v4f;

SceneRenderer::SceneRenderer(CSGTree::Holder scene) : m_Scene(scene), m_Geometry(new SimpleGeometry()) {}

// Defined here because the header only declares SimpleGeometry, and the unique_ptr needs the full
// type to delete it.
SceneRenderer::~SceneRenderer()
{
  m_Geometry.reset();
  m_Scene = CSGTree::Holder();
}

void SceneRenderer::setScene(CSGTree::Holder scene)
{
  m_Scene = scene;
}

void SceneRenderer::drawPrimitiveBoxes(const Matrix &, const Matrix &) {}

void SceneRenderer::reserved() {}

void SceneRenderer::drawAxes(const Matrix &proj, const Matrix &view, std::pair<int, int> offset)
{
  ViewportGuard viewport;
  // In a picture 800 pixels wide, offset (0, 0) puts the square at x = 544, and offset (-10, 10)
  // moves it to (534, 10).
  glViewport(getResolution().first + offset.first - 256, offset.second, 256, 256);
  m_Geometry->setTransform(view);
  m_Geometry->setProjection(proj);
  // Without the depth test the triad stays visible in front of the scene already drawn.
  glDisable(GL_DEPTH_TEST);
  static const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto &axis : axes) {
    m_Geometry->mesh()->begin(GL_LINES);
    m_Geometry->mesh()->vertex(Vec3(0.0f, 0.0f, 0.0f));
    m_Geometry->mesh()->vertex(Vec3(axis[0], axis[1], axis[2]));
    m_Geometry->mesh()->end();
    // The axis direction doubles as its colour: x is red, y green and z blue.
    m_Geometry->setColor(axis[0], axis[1], axis[2], 1.0f);
    m_Geometry->draw();
  }
  glEnable(GL_DEPTH_TEST);
}

void SceneRenderer::drawMarker(const Matrix &proj, const Matrix &view, const Vec3 &centre, const Vec3 &normal,
                               float diameter)
{
  // The limit is on the squared length, so normals shorter than 0.001 count as null.
  if (normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2] < 1e-6f) {
    return;
  }
  // The circle's plane axes are the rotation's first two columns; the third
  // column is the normal itself.
  Matrix basis = alignVectorMatrix(normal);
  // The circle's points all have z = 0, so this column does not move them and the normal need not
  // have unit length.
  basis.at(2, 0) = normal[0];
  basis.at(2, 1) = normal[1];
  basis.at(2, 2) = normal[2];
  const float r = diameter / 2.0f;
  m_Geometry->mesh()->begin(GL_LINE_LOOP);
  for (int i = 0; i < 64; ++i) {
    // Dividing by 63 makes the last of the 64 points fall on the first, so the segment that closes
    // the loop has no length.
    const float angle = float(i) * 2.0f * float(M_PI) / 63.0f;
    m_Geometry->mesh()->vertex(Vec3(r * std::cos(angle), r * std::sin(angle), 0.0f));
  }
  m_Geometry->mesh()->end();
  // Read from the right: turn the circle to face the normal, move it to the centre, then apply the
  // camera. The radius is already in the vertices.
  m_Geometry->setTransform(view * Cadmo::Math::translationMatrix(centre) * basis);
  m_Geometry->setProjection(proj);
  m_Geometry->setColor(1.0f, 1.0f, 1.0f, 1.0f);
  glEnable(GL_LINE_SMOOTH);
  // Depth clamping keeps the circle from being cut at the near and far planes, and GL_LEQUAL lets
  // it pass at the same depth as the surface it lies on.
  glEnable(GL_DEPTH_CLAMP);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  m_Geometry->draw();
  m_Geometry->mesh()->begin(GL_POINTS);
  m_Geometry->mesh()->vertex(centre);
  m_Geometry->mesh()->end();
  // The centre is already a world position, so only the view applies; projection and colour remain
  // from the circle.
  m_Geometry->setTransform(view);
  m_Geometry->draw();
  glDisable(GL_LINE_SMOOTH);
  glDisable(GL_DEPTH_CLAMP);
  glDisable(GL_BLEND);
  glDepthFunc(GL_LESS);
}

void SceneRenderer::drawScreenRectFrustum(const Matrix &proj, const Matrix &view, float zNear, float zFar,
                                          const Matrix &pv, const Cadmo::Math::Tuple<float, 4> &rect,
                                          const Cadmo::Math::Tuple<float, 4> &colour)
{
  const Matrix inv = pv.inverse();
  // Corners in the order (xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax);
  // taken as world points without a division by w.
  const float xs[4] = {rect[0], rect[2], rect[2], rect[0]};
  const float ys[4] = {rect[1], rect[1], rect[3], rect[3]};
  v4f nearC[4], farC[4];
  for (int i = 0; i < 4; ++i) {
    // Clip coordinates are device coordinates times w, with w the plane's distance under a
    // perspective projection. For zNear = 1, zFar = 100 and x = 0.5, the near corner has x = 0.5
    // and the far one x = 50. The inverse then gives w = 1, provided both distances are those of
    // pv.
    nearC[i] = inv.mul(v4f(xs[i] * zNear, ys[i] * zNear, -zNear, zNear));
    farC[i] = inv.mul(v4f(xs[i] * zFar, ys[i] * zFar, zFar, zFar));
  }
  auto segment = [this](const v4f &a, const v4f &b) {
    m_Geometry->mesh()->vertex(Vec3(a[0], a[1], a[2]));
    m_Geometry->mesh()->vertex(Vec3(b[0], b[1], b[2]));
  };
  m_Geometry->mesh()->begin(GL_LINES);
  // The modulo closes each ring by joining corner 3 to corner 0.
  for (int i = 0; i < 4; ++i) {
    segment(nearC[i], nearC[(i + 1) % 4]);
  }
  for (int i = 0; i < 4; ++i) {
    segment(farC[i], farC[(i + 1) % 4]);
  }
  for (int i = 0; i < 4; ++i) {
    segment(nearC[i], farC[i]);
  }
  m_Geometry->mesh()->end();
  m_Geometry->setTransform(view);
  m_Geometry->setProjection(proj);
  m_Geometry->setColor(colour[0], colour[1], colour[2], colour[3]);
  // The outline is drawn over the scene, even where surfaces lie in front of it.
  glDisable(GL_DEPTH_TEST);
  m_Geometry->draw();
  glEnable(GL_DEPTH_TEST);
}

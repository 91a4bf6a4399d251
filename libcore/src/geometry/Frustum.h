// Frustum: the projection and view matrices of a camera, with the questions
// the GPU passes ask about the view volume (orthographic or not, near and far
// distances, the orthographic volume's corners in eye space, scene units).
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"

class Frustum
{
public:
  Frustum();

  // Copies the matrix; orthographic when its row 3, column 2 is not negative.
  void setProjection(const m4x4f &projection);
  void setView(const m4x4f &view);
  // Recomputes the orthographic flag from the stored projection.
  void updateProjectionKind();

  // Perspective: the near and far distances; otherwise both 1.
  void nearFar(float &nearDist, float &farDist) const;
  // The eye-space corners of an orthographic volume: (left, bottom, -near)
  // as the first corner and (right, top, -far) as the second, unsorted.
  Cadmo::Geometry::AAB<3, float> orthoBox() const;

  // The same questions about any projection matrix.
  static void nearFar(const m4x4f &projection, float &nearDist, float &farDist);
  static Cadmo::Geometry::AAB<3, float> orthoBox(const m4x4f &projection);

  bool isOrthographic() const { return m_Orthographic; }
  m4x4f &projection() { return m_Projection; }
  const m4x4f &projection() const { return m_Projection; }
  m4x4f &view() { return m_View; }
  const m4x4f &view() const { return m_View; }

private:
  m4x4f m_Projection;
  m4x4f m_View;
  bool m_Orthographic;
};

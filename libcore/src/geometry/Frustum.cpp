/*
 * Recovers the view volume by solving for it from entries of the projection matrix; near, far and
 * corners are not stored. Only the orthographic flag is cached, and the member queries pass the
 * stored matrix to their static versions.
 */
#include "geometry/Frustum.h"

#include "Cadmo/Errors/Assert.h"

namespace {

// A[r][c]: row r, column c.
inline float el(const m4x4f &m, int r, int c) { return m.at(c, r); }

// Not negative, NaN included.
inline bool orthographicKind(const m4x4f &m) { return !(el(m, 3, 2) < 0.0f); }

} // namespace

Frustum::Frustum()
    : m_Projection(m4x4f::identity()), m_View(m4x4f::identity()), m_Orthographic(true)
{
}

void Frustum::setProjection(const m4x4f &projection)
{
  m_Projection = projection;
  m_Orthographic = orthographicKind(m_Projection);
}

void Frustum::setView(const m4x4f &view) { m_View = view; }

// Needed after a write through the mutable projection() reference, which leaves the cached flag
// unchanged.
void Frustum::updateProjectionKind() { m_Orthographic = orthographicKind(m_Projection); }

void Frustum::nearFar(float &nearDist, float &farDist) const { nearFar(m_Projection, nearDist, farDist); }

Cadmo::Geometry::AAB<3, float> Frustum::orthoBox() const { return orthoBox(m_Projection); }

void Frustum::nearFar(const m4x4f &a, float &nearDist, float &farDist)
{
  if (el(a, 3, 2) < 0.0f) {
    // For near 1 and far 3 the entries are -2 (column 2) and -3 (column 3): -3 / -3 = 1 and -3 /
    // -1 = 3.
    nearDist = el(a, 2, 3) / (el(a, 2, 2) - 1.0f);
    farDist = el(a, 2, 3) / (el(a, 2, 2) + 1.0f);
  } else {
    nearDist = 1.0f;
    farDist = 1.0f;
  }
}

Cadmo::Geometry::AAB<3, float> Frustum::orthoBox(const m4x4f &mat)
{
  CADMO_ASSERT(mat.at(2, 3) == 0.0f);
  const float x0 = -(el(mat, 0, 3) + 1.0f) / el(mat, 0, 0);
  const float x1 = (el(mat, 0, 0) * x0 + 2.0f) / el(mat, 0, 0);
  const float y0 = -(el(mat, 1, 3) + 1.0f) / el(mat, 1, 1);
  const float y1 = (el(mat, 1, 1) * y0 + 2.0f) / el(mat, 1, 1);
  // For near 1 and far 3 the scale is -1 and the offset -2, so c = 1, z0 = -1 and z1 = -3.
  const float c = (el(mat, 2, 3) + 1.0f) / el(mat, 2, 2);
  const float z0 = -c;
  const float z1 = -((el(mat, 2, 2) * c - 2.0f) / el(mat, 2, 2));
  Cadmo::Geometry::AAB<3, float> box;
  box.mins = v3f(x0, y0, z0);
  box.maxs = v3f(x1, y1, z1);
  return box;
}

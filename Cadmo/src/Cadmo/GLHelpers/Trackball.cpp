/*
 * Turns mouse drags into a rotation quaternion and a translation, and composes both into a view
 * matrix on request. A button press sets a motion bit and stores the reference position; update
 * then runs the handler of each set bit, which measures the drag from that reference and moves it
 * along when it applies the motion. The window size must be nonzero before a drag, since the
 * handlers divide by it.
 */
#include "Cadmo/GLHelpers/Trackball.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <cmath>

using Cadmo::Math::m4x4f;
using Cadmo::Math::Quaternion;
using Cadmo::Math::v3f;

namespace {

float clamp100(float v)
{
  return std::max(-100.0f, std::min(100.0f, v));
}

// q v q^-1 for a unit quaternion.
v3f rotateVector(const Quaternion &q, const v3f &v)
{
  Quaternion p(v[0], v[1], v[2], 0.0f);
  Quaternion r = q * p * Quaternion(-q.x, -q.y, -q.z, q.w);
  return v3f(r.x, r.y, r.z);
}

} // namespace

void Trackball::init(unsigned width, unsigned height)
{
  m_Width = width;
  m_Height = height;
  // Reads the current m_Radius, so a different radius has to be set before init.
  m_Translation = v3f(0.0f, 0.0f, -m_Radius);
  m_Rotation = Quaternion();
  m_Center = v3f(0.0f);
}

void Trackball::setWindowSize(unsigned width, unsigned height)
{
  m_Width = width;
  m_Height = height;
}

void Trackball::setCenter(const v3f &translation, const v3f &center, const Quaternion &rotation)
{
  m_Translation = translation;
  m_Center = center;
  m_Rotation = rotation;
}

v3f Trackball::upVector() const
{
  switch (m_Up) {
  case 0: return v3f(1.0f, 0.0f, 0.0f);
  case 1: return v3f(-1.0f, 0.0f, 0.0f);
  case 2: return v3f(0.0f, 1.0f, 0.0f);
  case 3: return v3f(0.0f, -1.0f, 0.0f);
  case 4: return v3f(0.0f, 0.0f, 1.0f);
  case 5: return v3f(0.0f, 0.0f, -1.0f);
  default: return v3f(0.0f);
  }
}

void Trackball::buttonPressed(unsigned button, int x, int y)
{
  if (m_ForceZoom)
    m_Status |= Zoom;
  else if (button == 1)
    m_Status |= Rotate;
  else if (button == 2)
    m_Status |= Zoom;
  else if (button == 4)
    m_Status |= Pan;
  else
    return;
  m_PrevX = x;
  m_PrevY = y;
}

void Trackball::buttonReleased(unsigned button)
{
  // A forced zoom lasts for one drag: the first release, whatever the button, ends it and clears
  // the flag.
  if (m_ForceZoom) {
    m_Status &= ~Zoom;
    m_ForceZoom = false;
  } else if (button == 1) {
    m_Status &= ~Rotate;
  } else if (button == 2) {
    m_Status &= ~Zoom;
  } else if (button == 4) {
    m_Status &= ~Pan;
  }
}

float Trackball::speed() const
{
  if (m_ZoomSpeed == 0.0f)
    return m_Radius;
  // Grows with distance: radius 1, zoom speed 1 and translation length 1 give (1 + 1) * 1 = 2, so
  // a 100-pixel pan across an 800-pixel width moves 0.25 units.
  return (Cadmo::Math::length(m_Translation) / m_Radius + 1.0f) * (m_ZoomSpeed * m_Radius);
}

void Trackball::update(int x, int y)
{
  if (m_Locked)
    return;
  if (m_Status & Pan)
    pan(x, y);
  if (m_Status & Rotate)
    rotate(x, y);
  if (m_Status & Zoom)
    zoom(x, y);
}

void Trackball::pan(int x, int y)
{
  if (m_WalkThrough)
    return;
  float s = speed();
  float dx = float(x - m_PrevX) * s / float(m_Width);
  float dy = float(y - m_PrevY) * s / float(m_Height);
  m_PrevX = x;
  m_PrevY = y;
  m_Translation[0] += clamp100(dx);
  m_Translation[1] -= clamp100(dy);
}

void Trackball::rotate(int x, int y)
{
  float ax = 3.0f * float(x - m_PrevX) / float(m_Width);
  float ay = 3.0f * float(y - m_PrevY) / float(m_Height);
  m_PrevX = x;
  m_PrevY = y;
  if (m_FreeRotation && !m_WalkThrough) {
    float a2 = ax * ax + ay * ay;
    // Without movement the axis (ay, ax, 0) has no direction, so such drags are skipped.
    if (a2 > 1e-10f)
      m_Rotation = Quaternion::fromAxisAngle(v3f(ay, ax, 0.0f), std::sqrt(a2)) * m_Rotation;
    return;
  }
  if (m_Up < 0 || m_Up > 5)
    Cadmo::Errors::assertFailed("false", __FILE__, __LINE__);
  // Carries the up axis through the current rotation, because the new turn is applied after it.
  v3f up = rotateVector(m_Rotation, upVector());
  m_Rotation = Quaternion::fromAxisAngle(up, -ax) * m_Rotation;
  if (ay * ay > 1e-10f)
    m_Rotation = Quaternion::fromAxisAngle(v3f(1.0f, 0.0f, 0.0f), ay) * m_Rotation;
}

void Trackball::zoom(int x, int y)
{
  float d = clamp100(-float(y - m_PrevY) * speed() / float(m_Width));
  m_PrevX = x;
  m_PrevY = y;
  v3f direction = m_WalkThrough ? upVector() : v3f(0.0f, 0.0f, 1.0f);
  m_Translation += direction * d;
}

m4x4f Trackball::matrix() const
{
  m4x4f r = m_Rotation.toMatrix();
  if (m_WalkThrough)
    return r * Cadmo::Math::translationMatrix(-m_Translation);
  // Read right to left: the centre moves to the origin, the scene turns, moves back and is then
  // translated, so turning leaves the centre in place.
  return Cadmo::Math::translationMatrix(m_Translation) * Cadmo::Math::translationMatrix(m_Center) * r *
         Cadmo::Math::translationMatrix(-m_Center);
}

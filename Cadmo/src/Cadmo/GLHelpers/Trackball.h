// Trackball: turns mouse drags in the window into a view matrix. Rotation is a
// unit quaternion; translation and centre are in scene units; mouse positions
// and the window size in pixels. Buttons: 1 rotates, 2 zooms, 4 pans.
#pragma once

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Quaternion.h"
#include "Cadmo/Math/Tuple.h"

#include <cstdint>

class Trackball
{
public:
  enum Motion
  {
    Pan = 1,
    Rotate = 2,
    Zoom = 4
  };

  Trackball() = default;

  // Window size; translation (0, 0, -radius), identity rotation, centre 0.
  void init(unsigned width, unsigned height);
  void setWindowSize(unsigned width, unsigned height);
  void setCenter(const Cadmo::Math::v3f &translation, const Cadmo::Math::v3f &center,
                 const Cadmo::Math::Quaternion &rotation);
  void setFreeRotation(bool free) { m_FreeRotation = free; }
  // The unit vector of the up axis (0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z); zero otherwise.
  Cadmo::Math::v3f upVector() const;

  void buttonPressed(unsigned button, int x, int y);
  void buttonReleased(unsigned button);
  // Applies the motion to the new mouse position.
  void update(int x, int y);
  Cadmo::Math::m4x4f matrix() const;

  int32_t m_PrevX = 0, m_PrevY = 0;
  uint32_t m_Width = 0, m_Height = 0;
  Cadmo::Math::Quaternion m_Rotation;
  Cadmo::Math::v3f m_Translation = Cadmo::Math::v3f(0.0f);
  Cadmo::Math::v3f m_Center = Cadmo::Math::v3f(0.0f);
  int32_t m_Status = 0;
  float m_Radius = 1.0f;
  bool m_WalkThrough = false;
  bool m_FreeRotation = true;
  float m_ZoomSpeed = 1.0f;
  bool m_Locked = false;
  bool m_ForceZoom = false;
  int32_t m_Up = 4;

private:
  float speed() const;
  void pan(int x, int y);
  void rotate(int x, int y);
  void zoom(int x, int y);
};

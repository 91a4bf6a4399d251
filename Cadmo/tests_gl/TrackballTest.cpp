// The trackball's mouse motions and view matrix.
#include "Cadmo/GLHelpers/Trackball.h"

#include <gtest/gtest.h>

#include <cmath>

using Cadmo::Math::v3f;

namespace {

// Works in a 200 x 100 window. init() places the view at minus the radius along z, so the
// translation is zeroed to let tests compare pans and zooms as plain offsets.
Trackball makeTrackball()
{
  Trackball t;
  t.init(200, 100);
  t.m_Translation = v3f(0.0f);
  return t;
}

float rotationAngle(const Trackball &t)
{
  // The w of a unit quaternion is cos(angle / 2). q and -q are the same rotation, hence abs; min
  // keeps a w rounded above 1 from making acos return NaN.
  return 2.0f * std::acos(std::min(1.0f, std::abs(t.m_Rotation.w)));
}

} // namespace

TEST(Trackball, InitAndConstruction)
{
  Trackball t;
  EXPECT_EQ(t.m_Up, 4);
  EXPECT_TRUE(t.m_FreeRotation);
  t.m_Radius = 5.0f;
  t.init(64, 32);
  EXPECT_EQ(t.m_Width, 64u);
  EXPECT_EQ(t.m_Translation, v3f(0.0f, 0.0f, -5.0f));
  EXPECT_EQ(t.m_Rotation.w, 1.0f);
  const v3f ups[] = {v3f(1, 0, 0), v3f(-1, 0, 0), v3f(0, 1, 0), v3f(0, -1, 0), v3f(0, 0, 1), v3f(0, 0, -1), v3f(0.0f)};
  for (int up = 0; up <= 6; ++up) {
    t.m_Up = up;
    EXPECT_EQ(t.upVector(), ups[up]) << up;
  }
}

TEST(Trackball, FullWidthDragRotatesThreeRadians)
{
  Trackball t = makeTrackball();
  t.buttonPressed(1, 0, 50);
  t.update(200, 50);
  EXPECT_NEAR(rotationAngle(t), 3.0f, 1e-4f);
  // About the screen's vertical axis.
  EXPECT_NEAR(std::abs(t.m_Rotation.y), std::sin(1.5f), 1e-5f);
  t.buttonReleased(1);
  // After the release a motion must leave the rotation as it was.
  t.update(0, 0);
  EXPECT_NEAR(rotationAngle(t), 3.0f, 1e-4f);
}

TEST(Trackball, PanMovesWithTheSpeedAndAtMostHundredUnits)
{
  Trackball t = makeTrackball();
  t.buttonPressed(4, 10, 0);
  t.update(10, 100); // one window height down
  EXPECT_NEAR(t.m_Translation[1], -1.0f, 1e-6f);
  t = makeTrackball();
  t.m_Radius = 1000.0f;
  t.buttonPressed(4, 0, 0);
  // Over this width 200 pixels would pan 1 unit at the default radius; the radius of 1000 raises
  // that until the limit of 100 holds.
  t.update(200, 0);
  EXPECT_FLOAT_EQ(t.m_Translation[0], 100.0f);
}

TEST(Trackball, ZoomSpeedZeroUsesTheRadius)
{
  Trackball t = makeTrackball();
  t.m_Translation = v3f(0.0f, 0.0f, -50.0f);
  t.m_ZoomSpeed = 0.0f;
  t.m_Radius = 2.0f;
  t.buttonPressed(2, 0, 100);
  t.update(0, 0); // upwards by half the width
  // The 100 pixels are divided by the width, 200, not by the height: -50 + 100 * 2 / 200 = -49.
  EXPECT_NEAR(t.m_Translation[2], -50.0f + 100.0f * 2.0f / 200.0f, 1e-5f);
}

TEST(Trackball, ForcedZoomTakesAnyButtonOnce)
{
  Trackball t = makeTrackball();
  t.m_ForceZoom = true;
  t.buttonPressed(4, 0, 0);
  EXPECT_EQ(t.m_Status, Trackball::Zoom);
  t.buttonReleased(4);
  EXPECT_EQ(t.m_Status, 0);
  EXPECT_FALSE(t.m_ForceZoom);
  // The forced zoom ended with the release, so button 3 starts nothing and its position is not
  // stored either.
  t.buttonPressed(3, 7, 7); // no such button
  EXPECT_EQ(t.m_Status, 0);
  EXPECT_EQ(t.m_PrevX, 0);
}

TEST(Trackball, LockedUpdateKeepsThePreviousPosition)
{
  Trackball t = makeTrackball();
  t.buttonPressed(4, 0, 0);
  t.m_Locked = true;
  t.update(50, 50);
  EXPECT_EQ(t.m_PrevX, 0);
  EXPECT_EQ(t.m_Translation, v3f(0.0f));
  t.m_Locked = false;
  // The drag still counts from x = 0: 100 / 200 = 0.5. Had the locked update stored x = 50, this
  // would be 0.25.
  t.update(100, 0);
  EXPECT_NEAR(t.m_Translation[0], 0.5f, 1e-6f);
}

TEST(Trackball, WalkThroughDoesNotPanAndInvertsTheMatrixOrder)
{
  Trackball t = makeTrackball();
  t.m_WalkThrough = true;
  t.m_Translation = v3f(1.0f, 2.0f, 3.0f);
  t.buttonPressed(4, 0, 0);
  t.update(50, 50);
  EXPECT_EQ(t.m_PrevX, 0);
  EXPECT_EQ(t.m_Translation, v3f(1.0f, 2.0f, 3.0f));
  Cadmo::Math::m4x4f m = t.matrix();
  // Elements 3, 7 and 11 hold the translation, here negated.
  EXPECT_FLOAT_EQ(m[3], -1.0f);
  EXPECT_FLOAT_EQ(m[7], -2.0f);
  EXPECT_FLOAT_EQ(m[11], -3.0f);
}

TEST(Trackball, MatrixRotatesAboutTheCentre)
{
  Trackball t = makeTrackball();
  t.setCenter(v3f(0.0f, 0.0f, -10.0f), v3f(1.0f, 0.0f, 0.0f),
              Cadmo::Math::Quaternion::fromAxisAngle(v3f(0.0f, 0.0f, 1.0f), float(M_PI / 2)));
  v3f p = t.matrix().mulPoint(v3f(1.0f, 0.0f, 0.0f));
  EXPECT_NEAR(p[0], 1.0f, 1e-5f);
  EXPECT_NEAR(p[2], -10.0f, 1e-5f);
  // The offset (1, 0, 0) from the centre turns by 90 degrees to (0, 1, 0); adding the centre back
  // gives x = 1, y = 1.
  p = t.matrix().mulPoint(v3f(2.0f, 0.0f, 0.0f));
  EXPECT_NEAR(p[0], 1.0f, 1e-5f);
  EXPECT_NEAR(p[1], 1.0f, 1e-5f);
}

TEST(Trackball, TurntableRotatesAboutTheUpAxis)
{
  Trackball t = makeTrackball();
  t.setFreeRotation(false);
  t.m_Up = 5;
  t.buttonPressed(1, 0, 0);
  t.update(100, 0); // 1.5 rad about -Z, turned by -ax
  EXPECT_NEAR(rotationAngle(t), 1.5f, 1e-4f);
  EXPECT_NEAR(t.m_Rotation.z, std::sin(0.75f), 1e-5f);
  // Codes 0 to 6 name an up vector; 9 must stop at the assertion, which EXPECT_DEATH runs in a
  // child process.
  t.m_Up = 9;
  EXPECT_DEATH(t.update(150, 0), "ASSERT FAILED\\*\\* false");
}

// The transform and math functions of the scene language: the matrix and
// vector constructors, the placements (translate, rotate, scale, mirror, frame,
// inverse), the vector helpers, the trigonometry in degrees and float2str.
// Pure functions in 32-bit floats; angles in degrees.
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Vector.h"
#include "Cadmo/System/Sprint.h"

#include <cmath>
#include <string>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

namespace {

// Takes the entries row by row, as a matrix is written on paper, and stores entry i at index i.
// The translation is therefore arguments a3, a7 and a11, the last of the first three rows.
lua_Matrix rows(float a0, float a1, float a2, float a3, float a4, float a5, float a6, float a7, float a8, float a9,
                float a10, float a11, float a12, float a13, float a14, float a15)
{
  lua_Matrix r;
  const float values[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  for (int i = 0; i < 16; ++i) {
    r.m[i] = values[i];
  }
  return r;
}

// Degrees to radians and back, the floats nearest to pi/180 and 180/pi.
constexpr float k_DegToRad = 0.017453292f;
constexpr float k_RadToDeg = 57.29578f;

} // namespace

lua_Matrix lua_m(float a1, float a2, float a3, float a4, float a5, float a6, float a7, float a8, float a9, float a10,
                 float a11, float a12, float a13, float a14, float a15, float a16)
{
  return rows(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16);
}

lua_Matrix lua_translate(const lua_Vector &t)
{
  return rows(1, 0, 0, t.x, 0, 1, 0, t.y, 0, 0, 1, t.z, 0, 0, 0, 1);
}

lua_Matrix lua_scale(const lua_Vector &s)
{
  return rows(s.x, 0, 0, 0, 0, s.y, 0, 0, 0, 0, s.z, 0, 0, 0, 0, 1);
}

// Builds I - 2nn^T, the reflection in the plane through the origin with normal n. The normal must
// have unit length, as it is not normalised here: (0,0,1) turns z into -z and leaves x and y
// alone.
lua_Matrix lua_mirror(const lua_Vector &n)
{
  const float a = n.x, b = n.y, c = n.z;
  return rows(1 - 2 * a * a, -2 * a * b, -2 * a * c, 0, -2 * a * b, 1 - 2 * b * b, -2 * b * c, 0, -2 * a * c,
              -2 * b * c, 1 - 2 * c * c, 0, 0, 0, 0, 1);
}

lua_Matrix lua_rotate(float angle, const lua_Vector &axis)
{
  const float a = angle;
  // Whole turns, zero included, return the identity before the axis is looked at, so a zero axis
  // raises no error for them.
  if (std::fmod(a, 360.0f) == 0.0f) {
    return lua_Matrix();
  }
  if (std::fmod(a, 90.0f) == 0.0f) {
    // Quarter turns about a principal axis are exact.
    int c, s;
    // Picks cosine and sine as integers. For 270 the remainder by 180 is 90, then 270 + 90 = 360
    // passes the second test and gives c = 0, s = -1; -90 ends there too, while 90 falls through
    // to s = 1.
    if (std::fmod(a, 180.0f) == 0.0f) {
      c = -1;
      s = 0;
    } else if (std::fmod(a + 90.0f, 360.0f) == 0.0f) {
      c = 0;
      s = -1;
    } else {
      c = 0;
      s = 1;
    }
    const float fc = float(c), fs = float(s), fns = float(-s);
    // The axis must match exactly. A quarter turn about (0,0,2) or (0,0,-1) matches none of the
    // three cases and continues with the general formula below.
    if (axis.x == 1.0f && axis.y == 0.0f && axis.z == 0.0f) {
      return rows(1, 0, 0, 0, 0, fc, fns, 0, 0, fs, fc, 0, 0, 0, 0, 1);
    }
    if (axis.x == 0.0f && axis.y == 1.0f && axis.z == 0.0f) {
      return rows(fc, 0, fs, 0, 0, 1, 0, 0, fns, 0, fc, 0, 0, 0, 0, 1);
    }
    if (axis.x == 0.0f && axis.y == 0.0f && axis.z == 1.0f) {
      return rows(fc, fns, 0, 0, fs, fc, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    }
  }
  const double x = axis.x, y = axis.y, z = axis.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0.0) {
    throw Cadmo::Errors::Fatal("[rotate] rotation axis has zero length");
  }
  // The general case goes through a unit quaternion in doubles, hence the half angle, and rounds
  // to float at the end. For 120 degrees about (1,1,1), w, qx, qy and qz are all 0.5, and the
  // first row becomes 0, 0, 1: the new x is the old z.
  const double h = double(a) * 3.141592653589793 / 180.0 * 0.5;
  const double sh = std::sin(h);
  const double w = std::cos(h), qx = sh * x / length, qy = sh * y / length, qz = sh * z / length;
  return rows(float(1 - 2 * (qy * qy + qz * qz)), float(2 * (qx * qy - w * qz)), float(2 * (qx * qz + w * qy)), 0,
              float(2 * (qx * qy + w * qz)), float(1 - 2 * (qx * qx + qz * qz)), float(2 * (qy * qz - w * qx)), 0,
              float(2 * (qx * qz - w * qy)), float(2 * (qy * qz + w * qx)), float(1 - 2 * (qx * qx + qy * qy)), 0, 0,
              0, 0, 1);
}

lua_Matrix lua_inverse(const lua_Matrix &m)
{
  try {
    return lua_Matrix(m.m.inverse());
  } catch (const Cadmo::Errors::Fatal &) {
    // A singular matrix gives the zero matrix, silently.
    return rows(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
}

// Vectors of length 1e-9 or less give the zero vector instead of a division by almost nothing; a
// NaN length fails the test and ends there as well. The fourth component of the result is 0.
lua_Vector lua_normalize(const lua_Vector &a)
{
  const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  if (double(length) > 1e-9) {
    return lua_Vector(a.x / length, a.y / length, a.z / length, 0.0f);
  }
  return lua_Vector(0.0f, 0.0f, 0.0f, 0.0f);
}

// The normalised direction becomes the third column, so the matrix takes the z axis to d; the
// first two columns are the tangent vectors. After lua_normalize the squared length is either
// about 1 or 0, so the test singles out a direction too short to use, which gives the identity.
lua_Matrix lua_frame(const lua_Vector &d)
{
  const lua_Vector n = lua_normalize(d);
  if (n.x * n.x + n.y * n.y + n.z * n.z < 1e-9f) {
    return lua_Matrix();
  }
  const auto [t, b] = Cadmo::Math::Vector::frame(v3f(n.x, n.y, n.z));
  return rows(t.x(), b.x(), n.x, 0, t.y(), b.y(), n.y, 0, t.z(), b.z(), n.z, 0, 0, 0, 0, 1);
}

float lua_dot(const lua_Vector &a, const lua_Vector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right-handed: (1,0,0) with (0,1,0) gives (0,0,1). The fourth component is not used and comes
// back as 0.
lua_Vector lua_cross(const lua_Vector &a, const lua_Vector &b)
{
  return lua_Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

float lua_length(const lua_Vector &a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The angle is rounded in radians, so a result such as the cosine of 90 need not be exactly 0;
// lua_rotate has its own exact path for quarter turns.
float lua_cos(float x) { return cosf(x * k_DegToRad); }
float lua_sin(float x) { return sinf(x * k_DegToRad); }
float lua_tan(float x) { return tanf(x * k_DegToRad); }
// Arguments outside -1 to 1 give NaN, here and in lua_asin, without an error.
float lua_acos(float x) { return acosf(x) * k_RadToDeg; }
float lua_asin(float x) { return asinf(x) * k_RadToDeg; }
float lua_atan(float x) { return atanf(x) * k_RadToDeg; }
float lua_atan2(float y, float x) { return atan2f(y, x) * k_RadToDeg; }

std::string lua_float2str(float x, int n)
{
  // The widest text, 4000 decimals after the 39 digits of the largest float,
  // still fits the shared buffer.
  if (n < 0 || n > 4000) {
    throw Cadmo::Errors::Fatal("[float2str] number of decimals must lie in 0-4000");
  }
  // Works in two steps: the first print writes n into a format string, the second uses it. With n
  // = 2 the format is "%0.2f", and 3.14159 becomes "3.14".
  const std::string format = Cadmo::System::sprint("%%0.%df", n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return Cadmo::System::sprint(format.c_str(), double(x));
#pragma GCC diagnostic pop
}

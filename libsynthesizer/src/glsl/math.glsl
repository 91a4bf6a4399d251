const float PI = 3.1415926535897932384626433832795;

float LengthSquared(vec3 v) { return dot(v, v); }

// Some unit vector perpendicular to v.
vec3 GetOrthogonalVector(vec3 v)
{
  if (v.y != 0.0 || v.z != 0.0)
    return normalize(vec3(0.0, -v.z, v.y));
  return normalize(vec3(-v.z, 0.0, v.x));
}

// v rotated by 'angle' radians about the unit 'axis'.
vec3 Rotate3D(vec3 v, vec3 axis, float angle)
{
  float r = cos(angle * 0.5);
  vec3 q = axis * sin(angle * 0.5);
  return v + cross(2.0 * q, cross(q, v) + r * v);
}

vec2 Rotate2D(vec2 v, float angle)
{
  float c = cos(angle);
  float s = sin(angle);
  return vec2(v.x * c - v.y * s, v.y * c + v.x * s);
}

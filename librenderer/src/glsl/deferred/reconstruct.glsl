// The world point of a texel at texture coordinates uv whose stored depth d
// runs from 0 at the near to 1 at the far distance of the camera's
// perspective projection: d gives the clip z, which gives the clip w.
vec3 reconstructWorld(vec2 uv, float d)
{
  float n = u_ZNear;
  float f = u_ZFar;
  float zv = d * (f + n) - n;
  float w = -((zv - 2.0 * f * n / (n - f)) * (n - f) / (n + f));
  return (u_InvViewProj * vec4((2.0 * uv.x - 1.0) * w, (2.0 * uv.y - 1.0) * w, zv, w)).xyz;
}

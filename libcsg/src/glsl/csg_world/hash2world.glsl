
// The world point of p = (x, y in [0,1] of the viewport, normalised distance
// from the near plane). A perspective projection (near != far) inverts its
// linear depth; an orthographic one (near = far = 1) maps p straight to
// normalised device coordinates.
vec3 hash2world(vec3 p)
{
  float n = u_ZNear;
  float f = u_ZFar;
  if (n == f) {
    vec4 q = u_InvViewProj * vec4(p * 2.0 - 1.0, 1.0);
    return q.xyz / q.w;
  }
  float zc = p.z * (f + n) - n;
  float z = (zc - 2.0 * f * n / (n - f)) * (n - f) / (n + f);
  float w = -z;
  return (u_InvViewProj * vec4((p.xy * 2.0 - 1.0) * w, zc, w)).xyz;
}
